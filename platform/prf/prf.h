// Profiles: files of applications, each holding keys with byte-string values.
// The user profile is the file named by USER_INI (default $ZORVIK_HOME/os2.ini).
#pragma once
#include "platform/os2def.h"

typedef ULONG HINI;
#define HINI_USERPROFILE ((HINI)0xFFFFFFFF)
#define HINI_PROFILE HINI_USERPROFILE

// Opens a profile file (program name); created at the first write. 0 on failure.
HINI PrfOpenProfile(ULONG hab, const char *filename);
BOOL PrfCloseProfile(HINI hini);

// Queries a value. With app null: the application names; with key null: the key
// names of app; each name NUL-terminated, the list ended by one more NUL. *pcb is
// in: the room in buf, out: bytes copied (cut to the room). FALSE when absent.
BOOL PrfQueryProfileData(HINI hini, const char *app, const char *key, void *buf, ULONG *pcb);
// Size of a value (or name list, as above); FALSE when absent.
BOOL PrfQueryProfileSize(HINI hini, const char *app, const char *key, ULONG *pcb);
// Copies a string value (NUL-terminated, cut to fit cb) or else the default into buf;
// returns the length copied including the NUL, 0 when nothing was copied.
ULONG PrfQueryProfileString(HINI hini, const char *app, const char *key, const char *def, char *buf,
                            ULONG cb);
// Writes a string value (NUL stored too); a null value deletes the key, a null key the
// whole application. The file is rewritten atomically.
BOOL PrfWriteProfileString(HINI hini, const char *app, const char *key, const char *value);
BOOL PrfWriteProfileData(HINI hini, const char *app, const char *key, const void *data, ULONG cb);
