// Text handed out of the program: UTF-8 kept, code page 850 read, cuts on boundaries.
#include "platform/text/utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// glibc's own converter as the reference for code page 850.
std::string iconvCp850(const std::string &in) {
  iconv_t cd = iconv_open("UTF-8", "CP850");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4, '\0');
  char *src = const_cast<char *>(in.data());
  char *dst = out.data();
  size_t left = in.size(), room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), size_t(-1));
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

TEST(Cp850, EveryByteMatchesTheSystemConverter) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  EXPECT_EQ(hosttext::fromCp850(all.data(), all.size()), iconvCp850(all));
}

TEST(Shown, KeepsUtf8AndReadsAnythingElseAsCp850) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
      {"Caf\x82", "Caf\xC3\xA9"},                          // code page 850
      {"\xE2\x98\xBA smile", "\xE2\x98\xBA smile"},      // three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // four bytes
      {"ab\xE2\x98", "ab"},                              // a character cut short at the end
      {"\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},              // overlong: not UTF-8
      {"\xED\xA0\x80", "\xC3\x9D\xC3\xA1\xC3\x87"},      // a surrogate: not UTF-8
      {"K\x94ln \xE2\x98\xBA", "K\xC3\xB6ln \xC3\x94\xC3\xBF\xE2\x95\x91"},  // mixed: all code page 850
  };
  for (const auto &c : cases) EXPECT_EQ(hosttext::shown(c.in), c.out) << c.in;
  EXPECT_TRUE(hosttext::isUtf8("ab\xE2\x98", 4, true));
  EXPECT_FALSE(hosttext::isUtf8("ab\xE2\x98", 4));
}

TEST(Fit, CutsBeforeACharacterThatDoesNotFitWhole) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\xC3\xBC", 3, "ab"},              // ü would need bytes 3 and 4
      {"ab\xC3\xBC", 4, "ab\xC3\xBC"},
      {"a\xE2\x98\xBA" "b", 3, "a"},
      {"a\xE2\x98\xBA" "b", 4, "a\xE2\x98\xBA"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"ab\x94\x94\x94", 3, "ab\x94"},      // not UTF-8: bytes are characters
  };
  for (const auto &c : cases) EXPECT_EQ(hosttext::fit(c.in, c.max), c.out) << c.in << " " << c.max;

  char buf[5];
  EXPECT_EQ(hosttext::copyFit(buf, sizeof buf, "ab\xE2\x98\xBA"), 2u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(hosttext::copyFit(buf, sizeof buf, "abcdef"), 4u);
  EXPECT_STREQ(buf, "abcd");
}

}  // namespace
