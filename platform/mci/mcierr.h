// Result codes of the sound module, apart from its entry points so that the
// wave reader can return them without depending on the module's interface.
#pragma once

// Results: 0, or one of these.
#define MCIERR_INVALID_PARAMETER 5001   // no file name, or an unknown module handle
#define MCIERR_FILE_NOT_FOUND 5002      // the file cannot be opened
#define MCIERR_INVALID_FILE 5003        // not a RIFF WAVE file, or damaged
#define MCIERR_UNSUPPORTED_FORMAT 5004  // not PCM with 8 or 16 bits, 1 or 2 channels
#define MCIERR_NO_DEVICE 5005           // no sound server, or it refused the stream
#define MCIERR_RESOURCE_NOT_FOUND 5006  // the program carries no such resource
#define MCIERR_OUT_OF_MEMORY 5007
