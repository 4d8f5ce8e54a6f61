// The program's text on Linux is UTF-8. Text that came from elsewhere (a server, a
// file) is taken as it is when it is well-formed UTF-8 and read as code page 850 (what
// servers of the program's first platform wrote) when it is not. Limits count bytes,
// and a cut never splits a character.
#pragma once
#include <cstddef>
#include <string>

namespace hosttext {

// True when the n bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF). With partialEnd, a sequence cut short by the end still counts.
bool isUtf8(const char *s, size_t n, bool partialEnd = false);

// The n bytes read as code page 850, in UTF-8.
std::string fromCp850(const char *s, size_t n);

// The text to show or hand out: well-formed UTF-8 as it is (a character cut short at the
// very end, as a fixed buffer leaves it, is dropped), anything else read as code page 850.
std::string shown(const char *s, size_t n);
std::string shown(const std::string &s);
std::string shown(const char *s);

// The number of bytes of the longest start of s (n bytes) that holds at most max bytes
// and ends on a character boundary. Text that is not UTF-8 is cut at max.
size_t fitLength(const char *s, size_t n, size_t max);

// Copies s into dst (cap bytes, the terminating zero included) cut by fitLength; returns
// the bytes copied. cap 0 writes nothing.
size_t copyFit(char *dst, size_t cap, const char *s);

// shown(s) copied into dst (cap bytes, the terminating zero included), cut by fitLength;
// the bytes copied. For callers that keep std::string out of their own objects.
size_t shownInto(char *dst, size_t cap, const char *s);

// s cut to at most max bytes on a character boundary.
std::string fit(const std::string &s, size_t max);

// A host path as a file URI: every byte other than letters, digits and "/-_.~" escaped
// as %XX, so any path (UTF-8 or not) goes into a script's string or onto the bus whole.
std::string fileUri(const std::string &path);

}  // namespace hosttext
