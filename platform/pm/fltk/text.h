// Text between the window system and FLTK. The program's text is UTF-8; what the screen
// shows of it is hosttext::shown (UTF-8 as it is, anything else read as code page 850), and
// what the user types reaches the program as the UTF-8 typed. Labels mark mnemonics and
// symbols differently.
#pragma once
#include <cstddef>
#include <string>

namespace pmfltk {

// The program's text as FLTK shows it.
std::string shownText(const std::string &s);
std::string shownText(const char *s, size_t n);
// Text from FLTK (typed, pasted, chosen) for the program: its UTF-8 as it is; bytes that are
// not UTF-8 (another program's clipboard) read as code page 850.
std::string programText(const char *s, size_t n);
// A label for FLTK: "~" marks the mnemonic ("&" in FLTK), a literal "&" doubles, and
// "@" is escaped so that FLTK does not read it as a symbol.
std::string labelText(const std::string &s);
std::string withoutTilde(const std::string &s);

// Offsets between a program text and the text FLTK shows of it (shownText): the same
// bytes when the program's text is UTF-8; otherwise each program byte is one shown
// character.
int shownOffset(const std::string &program, const std::string &shown, long offset);
long programOffset(const std::string &program, const std::string &shown, int offset);

}  // namespace pmfltk
