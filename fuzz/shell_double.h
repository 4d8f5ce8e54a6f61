// Stand-ins for the shell's yield and the activity log in the fuzz targets.
#pragma once

extern long fuzzActivityLines;  // activity lines written so far
// Called at every yield when set: a target's stand-in for the other end of a connection.
extern void (*fuzzAtYield)();
