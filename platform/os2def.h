// Basic types and constants shared by the whole platform layer.
#pragma once
#include <cstdint>

typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int BOOL;
typedef ULONG APIRET;
typedef char *PSZ;
typedef const char *PCSZ;
typedef void *PVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256
