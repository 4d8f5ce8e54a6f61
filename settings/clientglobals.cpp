// The client's settings as process-wide values (empty until getclientconfig runs).
#include "settings/clientglobals.h"

char DIRECTORY[100];
char PORT[10];
char MSERVERID[100];
char SAVELOGTODISK[10];
char userid[20];
