// Text conversion between Latin-1 program texts and FLTK's UTF-8, and label marks.
#include <FL/fl_utf8.h>

#include <string>

#include "platform/pm/fltk/text.h"

namespace pmfltk {

// Program texts are single-byte (Latin-1); FLTK draws UTF-8.
std::string toUtf8(const std::string &s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string fromUtf8(const char *s, size_t n) {
  std::string out;
  out.reserve(n);
  const char *end = s + n;
  while (s < end) {
    int len = 0;
    unsigned cp = fl_utf8decode(s, end, &len);
    if (len <= 0) len = 1;
    out += cp < 0x100 ? char(cp) : '?';
    s += len;
  }
  return out;
}

std::string labelText(const std::string &s) {
  std::string out;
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
  return toUtf8(out);
}

std::string withoutTilde(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != '~') out += c;
  return out;
}

int byteOfChar(const std::string &utf8, long n) {
  size_t i = 0;
  long c = 0;
  while (i < utf8.size() && c < n) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    ++c;
  }
  return int(i);
}

long charOfByte(Fl_Text_Buffer *b, int pos) {
  long c = 0;
  for (int i = 0; i < pos && i < b->length(); ++i)
    if ((static_cast<unsigned char>(b->byte_at(i)) & 0xC0) != 0x80) ++c;
  return c;
}

}  // namespace pmfltk
