// The settings file "zorvik.cfg".
#pragma once
#include <cstddef>

#include "platform/os2def.h"

// Looks up the entry whose key equals searchstr (case ignored); copies its value,
// cut to fit destsize, into dest. FALSE (dest unchanged) when absent or unreadable.
// A setting held in memory (see Write_Config) is found before the file's.
BOOL Read_Config(char *dest, size_t destsize, const char *searchstr, const char *configfile);

// What became of a write.
enum {
  CONFIG_STORED = 0,    // the file holds it
  CONFIG_REJECTED = 1,  // a line break in the key or value, or "=" in the key: nothing changed
  CONFIG_HELD = 2,      // the file cannot take it (read-only, unwritable, no settings file):
                        // held in memory until the program ends or a later write stores it
};
// Sets the entry option to value, replacing every line with that key or appending one;
// every other line stays as it was, however long. A file that is plainly no settings
// file (a NUL byte in it, or text without one entry, blank line or "#" note) is never
// overwritten. Returns one of the CONFIG_ results.
int Write_Config(const char *option, const char *value, const char *configfile);
// Where the user is told, once until a write reaches the file again, that settings are
// held in memory only (the activity log puts itself here); none: nothing is said.
extern void (*configreport)(const char *line);
// TRUE while a setting is held in memory only.
BOOL configheld();
// Forgets the settings held in memory and what was told (a fresh start, for tests).
void configforget();
// The longest value Write_Config stores for option that fits a line of 499 characters,
// the longest the program writes.
size_t configvalueroom(const char *option);
// Reads a setting with a default that is also stored when missing.
void RWConfig(char *valuein, size_t size, const char *option, const char *def, const char *cname);
