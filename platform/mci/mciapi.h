// The sound module "mciapi": a shared library loaded at run time (DosLoadModule)
// that plays RIFF WAVE sounds through the host's sound server (PulseAudio's simple
// API; PipeWire serves it too). Both calls return once the sound's stream is open;
// the sound then plays on a worker thread of the module. When the module is
// unloaded, sounds still playing are given up to 5 seconds to end.
#pragma once
#include "platform/os2def.h"

// Results: 0, or one of these.
#define MCIERR_INVALID_PARAMETER 5001   // no file name, or an unknown module handle
#define MCIERR_FILE_NOT_FOUND 5002      // the file cannot be opened
#define MCIERR_INVALID_FILE 5003        // not a RIFF WAVE file, or damaged
#define MCIERR_UNSUPPORTED_FORMAT 5004  // not PCM with 8 or 16 bits, 1 or 2 channels
#define MCIERR_NO_DEVICE 5005           // no sound server, or it refused the stream
#define MCIERR_RESOURCE_NOT_FOUND 5006  // the program carries no such resource
#define MCIERR_OUT_OF_MEMORY 5007

// Flags: every value plays without waiting for the end; 0x10 names that wish.
#define MCI_PLAY_ASYNC 0x0010

extern "C" {
// Plays a wave file (a program name: drive letters allowed). The owner window,
// title and viewport window are accepted and not used.
ULONG mciPlayFile(ULONG hwndOwner, const char *pszFile, ULONG ulFlags, const char *pszTitle, ULONG hwndViewport);
// Plays a wave resource of the program (hmod 0): looked up with the program's
// ZorvikQueryResource (see platform/dos/resource.h).
ULONG mciPlayResource(ULONG hwndOwner, ULONG hmod, ULONG resType, ULONG resId, ULONG ulFlags, const char *pszTitle,
                      ULONG hwndViewport);
}

typedef ULONG (*PFNMCIPLAYFILE)(ULONG, const char *, ULONG, const char *, ULONG);
typedef ULONG (*PFNMCIPLAYRESOURCE)(ULONG, ULONG, ULONG, ULONG, ULONG, const char *, ULONG);
