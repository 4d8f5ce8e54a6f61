// The settings file "zorvik.cfg".
#pragma once
#include <cstddef>

#include "platform/os2def.h"

// Looks up the entry whose key equals searchstr (case ignored); copies its value,
// cut to fit destsize, into dest. FALSE (dest unchanged) when absent or unreadable.
BOOL Read_Config(char *dest, size_t destsize, const char *searchstr, const char *configfile);
// Sets the entry option to value, replacing every line with that key or appending one.
void Write_Config(const char *option, const char *value, const char *configfile);
// The longest value Write_Config stores for option that Read_Config reads back whole (a
// line of the file holds at most 499 characters).
size_t configvalueroom(const char *option);
// Reads a setting with a default that is also stored when missing.
void RWConfig(char *valuein, size_t size, const char *option, const char *def, const char *cname);
