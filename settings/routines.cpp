// The small routines the whole program shares: bounded copies, guarded memory
// blocks, the line reader, blanks, numbers, paths, a file probe and a random number.
// They sit below everything else in the program (the calendar, the logs and the
// settings file all use them), so they use nothing but the platform's files and clock.
#include "settings/routines.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"

void strcopy(char *dest, size_t size, const char *src) {
  if (!dest || size == 0) return;
  size_t n = src ? strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) memmove(dest, src, n);
  dest[n] = 0;
}

// ---- guarded memory

void *getmem(LONG m) {
  if (m < 0) return nullptr;
  unsigned char *p = (unsigned char *)calloc(1, (size_t)m + 8);
  if (!p) return nullptr;
  uint32_t size = (uint32_t)m;
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(size >> (8 * i));
  memcpy(p + 4 + m, "Kvl.", 4);
  return p + 4;
}

void freemem(void *m) {
  if (!m) return;
  unsigned char *area = (unsigned char *)m;
  unsigned char *block = area - 4;
  uint32_t size = 0;
  for (int i = 0; i < 4; i++) size |= (uint32_t)block[i] << (8 * i);
  if (memcmp(area + size, "Kvl.", 4) != 0) {
    printf("[Memory Overrun Error.]\n");
    fflush(stdout);
  }
  free(block);
}

// ---- the line reader

static const char *pos = nullptr;

BOOL readfrommem(char *g, size_t gsize, const char *filedata) {
  if (!g) {
    pos = nullptr;
    return FALSE;
  }
  if (!pos) pos = filedata;
  size_t n = 0;
  while (*pos && *pos != '\r') {
    if (n + 1 < gsize) g[n++] = *pos;  // a longer line is cut to fit
    pos++;
  }
  if (gsize) g[n] = 0;
  if (*pos == '\r') {
    pos++;
    if (*pos == '\n') pos++;
    return TRUE;
  }
  pos = nullptr;
  return FALSE;
}

// ---- blanks, numbers, paths

int rtrim(char *s) {
  int n = (int)strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = 0;
  return n;
}

char *ltrim(char *s) {
  size_t i = 0;
  while (s[i] == ' ') i++;
  if (i) memmove(s, s + i, strlen(s + i) + 1);
  return s;
}

char *trim(char *s) {
  rtrim(s);
  return ltrim(s);
}

LONG val(const char *s) {
  if (!s) return 0;
  errno = 0;
  long long v = strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (LONG)v;
}

void addslash(char *s, size_t size) {
  size_t n = strlen(s);
  if (n > 0 && s[n - 1] == '\\') return;
  if (n + 1 < size) {
    s[n] = '\\';
    s[n + 1] = 0;
  }
}

int exist(const char *filename) {
  HFILE hf;
  ULONG action;
  if (DosOpen(filename, &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
    return 0;
  DosClose(hf);
  return 1;
}

int rnd(int max) {
  if (max < 1) return 0;
  uint32_t state = (uint32_t)(DosTime() % 100000);
  state = state * 1103515245u + 12345u;
  int r = (int)((state / 65536u) % 32768u);
  return r % max;
}
