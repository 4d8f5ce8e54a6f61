// The one reading of a decimal number in what zorvik-server is given: its options and
// the ports of a PROXY protocol header.
#pragma once
#include <string_view>

// True with *v set when text is one or more decimal digits and nothing else (no sign,
// no blank, no base prefix) and its value lies within lo..hi (0 <= lo <= hi); false
// otherwise, *v untouched.
inline bool parsenumber(std::string_view text, long long lo, long long hi, long long *v) {
  if (text.empty()) return false;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > hi) return false;  // stops long before n could overflow
  }
  if (n < lo) return false;
  *v = n;
  return true;
}
