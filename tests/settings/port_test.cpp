// The Port setting's check and the line that refuses a port.
#include <gtest/gtest.h>

#include <string>

#include "settings/port.h"

namespace {

TEST(PortSetting, OnlyDecimalPortsFromOneTo65535AreTaken) {
  const struct {
    const char *text;
    unsigned port;
  } cases[] = {
      {"1123", 1123},  {"1", 1},          {"65535", 65535}, {"000001123", 1123},
      {"", 0},         {"0", 0},          {"65536", 0},     {"99999999", 0},  // not the low 16 bits (57599)
      {"44171abc", 0}, {"abc", 0},        {"-1", 0},        {"+80", 0},
      {" 80", 0},      {"80 ", 0},        {"8 0", 0},       {"99999999999999999999999", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(portnumber(c.text), c.port) << '"' << c.text << '"';
  EXPECT_EQ(portnumber(nullptr), 0u);
}

TEST(PortSetting, TheRefusalNamesTheKeyAndTheValueOrSaysItIsEmpty) {
  char line[200];
  portrefusal(line, sizeof line, "44171abc");
  EXPECT_STREQ(line, "The setting Port is \"44171abc\", which is no port: enter a number from 1 to 65535 (File, "
                     "Configure Zorvik).");
  portrefusal(line, sizeof line, "");
  EXPECT_STREQ(line, "The setting Port is empty: enter the server's port, a number from 1 to 65535 (File, "
                     "Configure Zorvik).");
  portrefusal(line, sizeof line, "\x81" "1");  // a hand-edited byte that is not UTF-8 shows as code page 850
  EXPECT_EQ(std::string(line).find("The setting Port is \"\xc3\xbc" "1\", which"), 0u);
}

}  // namespace
