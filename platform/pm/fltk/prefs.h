// FLTK's own preference files, kept from stopping the program.
#pragma once

namespace pmfltk {

// Has FLTK read its options without showing it a user file, then applies the FLTK
// options of the user's preference file (~/.fltk/fltk.org/fltk.prefs) with a reader that
// skips whatever it cannot read. Called once, when the backend starts.
void readFltkOptions();

}  // namespace pmfltk
