// The FLTK backend of the window system: one FLTK window per top-level frame, one
// widget per control, positions flipped between pm's lower-left origin and FLTK's
// upper-left one; user input handed to the window system as pmUser* input.
#pragma once
#include "platform/pm/backend.h"

// A new FLTK backend, or null when no display can be opened.
pm::Backend *pmCreateFltkBackend();
