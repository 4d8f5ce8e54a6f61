// Stand-ins for the shell's yield and the activity log in the fuzz targets.
#pragma once

extern long fuzzActivityLines;  // activity lines written so far
