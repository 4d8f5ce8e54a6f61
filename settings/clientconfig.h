// The client's settings and identity, loaded once at start-up.
#pragma once
#include "platform/dos/dos.h"

#define CONFIGFILE "zorvik.cfg"
#define DEFAULT_SERVER "localhost"

extern char DIRECTORY[100];    // data directory, always ending in "\"
extern char PORT[10];          // server port, decimal text
extern char MSERVERID[100];    // server host name or dotted address
extern char SAVELOGTODISK[10]; // "Yes"/"No"
extern char userid[20];        // identity sent in every request

void getclientconfig(const char *cname);
BOOL findfile(const char *name, FILEFINDBUF3 *ff3b);
