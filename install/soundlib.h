// The optional sound library: bound at start-up, released by the exit routine.
#pragma once
#include "platform/dos/dos.h"
#include "platform/mci/mciapi.h"

extern HMODULE mmpm2dll;                      // the loaded sound library, or 0
extern PFNMCIPLAYFILE pmciPlayFile;           // its entry points, or null
extern PFNMCIPLAYRESOURCE pmciPlayResource;

// Finds "c:\mmos2\dll\mciapi.dll" on drives C to Y and binds its two entry points;
// without it the activity log says that no sounds will be played.
void loadmmpm2();
// Releases the sound library if it is loaded.
void freemmpm2();
// Plays the start sound (which 0) or the exit sound (which 1) from the program's
// resources, when the sound library is bound.
void introexit(int which);
