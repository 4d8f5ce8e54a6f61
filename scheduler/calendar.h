// Minute and second counts since 1970-01-01 00:00 of the local wall clock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os2def.h"

LONG timenow();
int64_t unixtime();
int64_t stunixtime(int mo, int da, int yr, int hr, int min, int sec);
void humantime(int64_t l, int *mo, int *da, int *yr, int *h, int *m, int *s);
void stringto3(const char *intbuf, int *days, int *hours, int *minutes);
// intbuf needs room for 12 bytes.
void threetostring(char *intbuf, size_t size, int days, int hours, int minutes);
