// The small routines the whole program shares. Nothing here uses the logs or the
// settings file: they are the lowest layer of the program's own code.
#pragma once
#include <cstddef>

#include "platform/os2def.h"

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
