// FLTK's own preference files, kept from stopping the program.
#pragma once

namespace pmfltk {

// Applies the FLTK options of the user's preference file (~/.fltk/fltk.org/fltk.prefs)
// with a reader that skips whatever it cannot read; FLTK itself was shown no user file.
void applyUserFltkOptions();

}  // namespace pmfltk
