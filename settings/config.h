// The settings file and the small routines the whole program shares.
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

// Guarded memory blocks: size in front, "Kvl." behind, area zeroed.
void *getmem(LONG m);
void freemem(void *m);

// Line reader over a CR-ended text; g null resets the cursor. gsize is g's room.
BOOL readfrommem(char *g, size_t gsize, const char *filedata);

char *trim(char *s);
char *ltrim(char *s);
int rtrim(char *s);
LONG val(const char *s);
// Appends "\" unless present; size is the room of s.
void addslash(char *s, size_t size);
int exist(const char *filename);
int rnd(int max);

// Bounded copy: at most size-1 bytes, always NUL-terminated (size > 0).
void strcopy(char *dest, size_t size, const char *src);
