// The sound module "mciapi": a shared library loaded at run time (DosLoadModule)
// that plays RIFF WAVE sounds through the host's sound server (PulseAudio's simple
// API; PipeWire serves it too). Both calls return once the sound's stream is open;
// the sound then plays on a worker thread of the module. When the module is
// unloaded, sounds still playing are given up to 5 seconds to end.
#pragma once
#include "platform/mci/mcierr.h"  // results: 0, or one of the MCIERR_ codes
#include "platform/os2def.h"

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
