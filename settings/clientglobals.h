// The client's settings as the whole program reads them: process-wide values that
// getclientconfig (settings/clientconfig.h) fills once at start-up. They are a unit
// of their own, holding no code, so that the diagnostic log below the settings file
// can name the data directory without depending on the code that loads it.
#pragma once

#define CONFIGFILE "zorvik.cfg"
#define DEFAULT_SERVER "localhost"

extern char DIRECTORY[100];    // data directory, always ending in "\"
extern char PORT[10];          // server port, decimal text
extern char MSERVERID[100];    // server host name or dotted address
extern char SAVELOGTODISK[10]; // "Yes"/"No"
extern char userid[20];        // identity sent in every request
