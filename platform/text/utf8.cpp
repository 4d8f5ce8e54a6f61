// UTF-8 checks, code page 850 and cuts on character boundaries.
#include "platform/text/utf8.h"

#include <cctype>
#include <cstring>

namespace hosttext {

namespace {

// Code page 850's upper half, 0x80 to 0xFF.
const char16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Length of the well-formed sequence at s[i] (n bytes in all): 1 to 4; 0 when it is
// malformed; -1 when it is well-formed so far but runs past the end.
int sequenceAt(const unsigned char *s, size_t n, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + size_t(k) >= n) return -1;
    unsigned char b = s[i + size_t(k)];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

// Bytes of s that form whole well-formed characters from the start, and whether the
// rest is only a character cut short by the end.
size_t wholePrefix(const char *s, size_t n, bool *cutShort) {
  const auto *u = reinterpret_cast<const unsigned char *>(s);
  size_t i = 0;
  *cutShort = false;
  while (i < n) {
    int len = sequenceAt(u, n, i);
    if (len <= 0) {
      *cutShort = len < 0;
      break;
    }
    i += size_t(len);
  }
  return i;
}

void appendUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool isUtf8(const char *s, size_t n, bool partialEnd) {
  bool cutShort = false;
  size_t whole = wholePrefix(s, n, &cutShort);
  return whole == n || (partialEnd && cutShort);
}

std::string fromCp850(const char *s, size_t n) {
  std::string out;
  out.reserve(n + n / 2);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    appendUtf8(out, c < 0x80 ? c : kCp850[c - 0x80]);
  }
  return out;
}

std::string shown(const char *s, size_t n) {
  bool cutShort = false;
  size_t whole = wholePrefix(s, n, &cutShort);
  if (whole == n) return std::string(s, n);
  if (cutShort) return std::string(s, whole);
  return fromCp850(s, n);
}

std::string shown(const std::string &s) { return shown(s.data(), s.size()); }

std::string shown(const char *s) { return s ? shown(s, std::strlen(s)) : std::string(); }

size_t fitLength(const char *s, size_t n, size_t max) {
  if (n <= max) return n;
  if (!isUtf8(s, n, true)) return max;
  size_t i = max;
  // Step back over continuation bytes to the start of the character that would not fit.
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t copyFit(char *dst, size_t cap, const char *s) {
  if (cap == 0) return 0;
  size_t len = fitLength(s, std::strlen(s), cap - 1);
  std::memmove(dst, s, len);
  dst[len] = '\0';
  return len;
}

size_t shownInto(char *dst, size_t cap, const char *s) { return copyFit(dst, cap, shown(s).c_str()); }

std::string fit(const std::string &s, size_t max) { return s.substr(0, fitLength(s.data(), s.size(), max)); }

std::string fileUri(const std::string &path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace hosttext
