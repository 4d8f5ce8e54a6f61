// Text between the window system and FLTK: program texts are single-byte (Latin-1),
// FLTK's are UTF-8; labels mark mnemonics and symbols differently.
#pragma once
#include <FL/Fl_Text_Buffer.H>

#include <cstddef>
#include <string>

namespace pmfltk {

std::string toUtf8(const std::string &s);
std::string fromUtf8(const char *s, size_t n);
// A label for FLTK: "~" marks the mnemonic ("&" in FLTK), a literal "&" doubles, and
// "@" is escaped so that FLTK does not read it as a symbol.
std::string labelText(const std::string &s);
std::string withoutTilde(const std::string &s);
// Byte offset in UTF-8 text of character offset n, and back.
int byteOfChar(const std::string &utf8, long n);
long charOfByte(Fl_Text_Buffer *b, int pos);

}  // namespace pmfltk
