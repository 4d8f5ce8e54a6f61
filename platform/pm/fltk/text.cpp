// Text between the program (UTF-8, or code page 850 from older servers) and FLTK (UTF-8),
// and label marks.
#include "platform/pm/fltk/text.h"

#include <algorithm>

#include "platform/text/utf8.h"

namespace pmfltk {

// Converts text, label marks and cursor offsets between the program's strings and FLTK's UTF-8.
// The two offset functions mirror each other and need a matching pair: the program text and the
// shown text made from it.
std::string shownText(const std::string &s) { return hosttext::shown(s); }
std::string shownText(const char *s, size_t n) { return hosttext::shown(s, n); }

std::string programText(const char *s, size_t n) { return hosttext::shown(s, n); }

std::string labelText(const std::string &s) {
  std::string out;
  // Marks are replaced in one pass, so an "&" made from "~" is not doubled: "~A&B" becomes
  // "&A&&B".
  for (char c : s) {
    if (c == '~')
      out += '&';
    else if (c == '&')
      out += "&&";
    else if (c == '@')
      out += "@@";
    else
      out += c;
  }
  return shownText(out);
}

std::string withoutTilde(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != '~') out += c;
  return out;
}

namespace {
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

int shownOffset(const std::string &program, const std::string &shown, long offset) {
  if (offset < 0) offset = 0;
  if (hosttext::isUtf8(program.data(), program.size(), true)) return int(std::min<size_t>(size_t(offset), shown.size()));
  size_t i = 0;
  // Each program byte skips one whole shown character: if the first is shown as a two-byte "é",
  // offset 1 gives 2.
  for (long c = 0; i < shown.size() && c < offset; ++c) {
    ++i;
    while (i < shown.size() && continuation(shown[i])) ++i;
  }
  return int(i);
}

long programOffset(const std::string &program, const std::string &shown, int offset) {
  if (offset < 0) offset = 0;
  if (hosttext::isUtf8(program.data(), program.size(), true)) return long(std::min<size_t>(size_t(offset), program.size()));
  long c = 0;
  // Only lead bytes count, so an offset inside a character counts that character as passed.
  for (size_t i = 0; i < size_t(offset) && i < shown.size(); ++i)
    if (!continuation(shown[i])) ++c;
  return c;
}

}  // namespace pmfltk
