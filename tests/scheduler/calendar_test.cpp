/*
 * Checks the calendar arithmetic from three sides: stunixtime and humantime against fixed dates
 * and gmtime_r, the wall clock readings against a fake clock in a set time zone, and the
 * conversion between a count of minutes and days, hours and minutes, in both directions.
 */
#include <cstring>
#include <ctime>

#include "platform/dos/dos.h"
#include "scheduler/calendar.h"
#include "tests/support/testenv.h"

namespace {

TEST(Calendar, SecondCountsOfKnownDates) {
  EXPECT_EQ(stunixtime(1, 1, 1970, 0, 0, 0), 0);
  // Two years of 365 days, then 31 days of January and 29 of February 1972: 790.
  EXPECT_EQ(stunixtime(3, 1, 1972, 0, 0, 0), 790LL * 86400);
  EXPECT_EQ(stunixtime(3, 1, 2000, 0, 0, 0) - stunixtime(2, 28, 2000, 0, 0, 0), 2 * 86400);  // 2000 is leap
  // Beyond 2038 the count keeps going instead of wrapping.
  EXPECT_EQ(stunixtime(1, 19, 2038, 3, 14, 8), 2147483648LL);
  EXPECT_EQ(stunixtime(12, 31, 2099, 23, 59, 59), 4102444799LL);
}

// The 47482 days are 130 years of 365 plus 32 leap days (1972 to 2096). The range stops before
// 2100, which is divisible by four but not a leap year.
TEST(Calendar, AgreesWithTheCLibraryFrom1970To2099) {
  // Every day at a few times of day: the Gregorian rule and every fourth year agree here.
  for (int64_t day = 0; day < 47482; day += 1) {
    // Midnight, 12:34:56 and the last second of the day.
    for (int64_t secs : {0LL, 45296LL, 86399LL}) {
      int64_t t = day * 86400 + secs;
      time_t tt = (time_t)t;
      struct tm tm;
      gmtime_r(&tt, &tm);
      ASSERT_EQ(stunixtime(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec), t);
      int mo, da, yr, h, m, s;
      humantime(t, &mo, &da, &yr, &h, &m, &s);
      ASSERT_EQ(mo, tm.tm_mon + 1);
      ASSERT_EQ(da, tm.tm_mday);
      ASSERT_EQ(yr, tm.tm_year + 1900);
      ASSERT_EQ(h, tm.tm_hour);
      ASSERT_EQ(m, tm.tm_min);
      ASSERT_EQ(s, tm.tm_sec);
    }
  }
  int mo, da, yr, h, m, s;
  humantime(stunixtime(1, 1, 1996, 13, 45, 7), &mo, &da, &yr, &h, &m, &s);
  EXPECT_EQ(mo * 1000000 + da * 10000 + yr, 1011996);
  EXPECT_EQ(h * 10000 + m * 100 + s, 134507);
  humantime(stunixtime(12, 31, 1996, 0, 0, 0), &mo, &da, &yr, &h, &m, &s);
  EXPECT_EQ(da, 31);
  EXPECT_EQ(mo, 12);
}

class ClockTest : public ZorvikTest {};

// The fake clock is set in UTC seconds while the readings are local: 82800 plus the zone's 3600
// gives 86400 seconds, or 1440 minutes.
TEST_F(ClockTest, CountsFollowTheLocalWallClock) {
  setenv("TZ", "CET-1", 1);  // one hour east of UTC, no summer time
  tzset();
  DosFakeClockSet(86400 - 3600);  // 1970-01-02 00:00 local
  EXPECT_EQ(timenow(), 1440);
  EXPECT_EQ(unixtime(), 86400);
  DosFakeClockSet(1234567890);
  EXPECT_EQ(timenow(), (LONG)(unixtime() / 60));
  DosFakeClockSet(2200000000LL);  // past 2038
  EXPECT_EQ(unixtime(), 2200000000LL + 3600);
}

// Each text is split and joined again: 1510 is 1440 + 60 + 10, so 1 day, 1 hour, 10 minutes. An
// empty text splits into zeros and therefore comes back as "0".
TEST(Calendar, IntervalTexts) {
  struct {
    const char *text;
    int d, h, m;
  } cases[] = {{"1440", 1, 0, 0}, {"1510", 1, 1, 10}, {"", 0, 0, 0}, {"59", 0, 0, 59}, {"10081", 7, 0, 1}};
  for (auto &c : cases) {
    int d, h, m;
    stringto3(c.text, &d, &h, &m);
    EXPECT_EQ(d, c.d) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
    EXPECT_EQ(m, c.m) << c.text;
    char back[12];
    threetostring(back, sizeof back, d, h, m);
    EXPECT_STREQ(back, *c.text ? c.text : "0");
  }
  char buf[12];
  threetostring(buf, sizeof buf, 0, 0, 10);
  EXPECT_STREQ(buf, "10");
}

}  // namespace
