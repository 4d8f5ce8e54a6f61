// The server's log records as JSON objects: which fields a record has, and text that
// must be escaped or is not UTF-8.
#include "server/jsonlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "net/zorvikblock.h"

namespace {

// One log record and the JSON expected for it. A null peer means the record has no connection; -1
// marks a number that is not set and must not appear, whereas 0 is a real value and is written, as
// category and status in AccessRecord show.
struct RecordCase {
  const char *name;
  const char *peer, *via;
  int request, category, status;
  long long bytes, ms;
  Level level;
  const char *message;
  const char *expected;  // after the time
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecordCase; a failure then prints the case's name.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class JsonRecordTest : public ::testing::TestWithParam<RecordCase> {};

// Builds a Conn and a Record from the case and compares the whole line after the time, so a
// missing, extra or reordered field fails.
TEST_P(JsonRecordTest, HasItsFieldsInOrder) {
  const RecordCase &c = GetParam();
  Conn conn;
  if (c.peer) snprintf(conn.peer, sizeof conn.peer, "%s", c.peer);
  snprintf(conn.via, sizeof conn.via, "%s", c.via);
  conn.request = c.request;
  conn.category = c.category;
  conn.status = c.status;
  Record r;
  r.level = c.level;
  r.conn = c.peer ? &conn : nullptr;
  r.bytes = c.bytes;
  r.durationms = c.ms;
  r.message = c.message;
  std::string line = jsonrecord(r);
  std::smatch m;
  // The time differs on each run, so just its shape is checked and the rest is captured. The dot
  // does not match a line break, so an unescaped one in the message fails here.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",(.*))")))
      << line;
  EXPECT_EQ(m[1].str(), c.expected);
}

// With via set, as in BehindABalancer, via is written as client and peer moves to proxied_client;
// with via empty, peer itself is the client.
INSTANTIATE_TEST_SUITE_P(
    Records, JsonRecordTest,
    ::testing::Values(
        RecordCase{"NoConnection", nullptr, "", -1, -1, -1, -1, -1, Level::info, "stopping",
                   R"("level":"info","message":"stopping"})"},
        RecordCase{"AccessRecord", "127.0.0.1:5000", "", REQ_PING, 0, ST_OK, 90, 3, Level::info, "ping answered",
                   R"("level":"info","client":"127.0.0.1:5000","request":"ping","category":0,"status":0,)"
                   R"("bytes":90,"duration_ms":3,"message":"ping answered"})"},
        RecordCase{"BehindABalancer", "[2001:db8::1]:443", "127.0.0.1:40000", REQ_QUOTE, 2, ST_EMPTY, -1, -1,
                   Level::warning, "empty",
                   R"("level":"warning","client":"127.0.0.1:40000","proxied_client":"[2001:db8::1]:443",)"
                   R"("request":"quote","category":2,"status":2,"message":"empty"})"},
        RecordCase{"NoRequestYet", "10.0.0.1:1", "", -1, -1, -1, -1, -1, Level::error, "no request in time",
                   R"("level":"error","client":"10.0.0.1:1","message":"no request in time"})"},
        RecordCase{"Escapes", nullptr, "", -1, -1, -1, -1, -1, Level::info, "a \"name\"\\ with\ttab\nand line",
                   R"("level":"info","message":"a \"name\"\\ with\u0009tab\u000aand line"})"},
        // Bytes that are not UTF-8 are read as code page 850 (0x81 is u-umlaut).
        RecordCase{"NotUtf8", nullptr, "", -1, -1, -1, -1, -1, Level::info, "donation M\x81SIC.TXT",
                   "\"level\":\"info\",\"message\":\"donation M\xc3\xbcSIC.TXT\"}"}),
    [](const ::testing::TestParamInfo<RecordCase> &i) { return std::string(i.param.name); });

}  // namespace
