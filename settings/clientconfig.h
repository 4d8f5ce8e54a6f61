// Loading the client's settings (settings/clientglobals.h) and its identity, once at start-up.
#pragma once
#include "platform/dos/dos.h"

// Reads Directory, Port, MServerID and SaveLogToDisk from the settings file cname (storing
// the defaults of missing ones) and the identity from the user profile, making one when
// there is none.
void getclientconfig(const char *cname);
BOOL findfile(const char *name, FILEFINDBUF3 *ff3b);
