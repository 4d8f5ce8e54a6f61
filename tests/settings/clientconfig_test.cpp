/*
 * Checks what a client start does with its settings: getclientconfig fills globals from zorvik.cfg
 * in the working directory, appends defaults for missing entries, and takes userid from the user
 * profile or derives it from a folder's timestamp. The tests prepare file, profile and folder
 * stamp first, since getclientconfig reads them when called, then compare globals, file and
 * profile. The last test covers findfile on its own.
 */
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "settings/clientconfig.h"
#include "settings/clientglobals.h"
#include "tests/support/testenv.h"

namespace {

class ClientConfigTest : public ZorvikTest {
 protected:
  // The stamp goes on after mkdir, because creating the folder sets its modification time to now.
  void stampSystemFolder(int y, int mo, int d, int h, int mi, int s) {
    std::string dir = driveC + "/os2/system";
    std::string cmd = "mkdir -p " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    time_t t = (time_t)utcTime(y, mo, d, h, mi, s);
    struct utimbuf ub = {t, t};
    ASSERT_EQ(utime(dir.c_str(), &ub), 0);
  }
  std::string storedId() {
    char buf[40] = "";
    PrfQueryProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", "", buf, sizeof buf);
    return buf;
  }
};

TEST_F(ClientConfigTest, FirstStartStoresTheDefaultsInOrder) {
  stampSystemFolder(1998, 2, 28, 14, 37, 6);
  writeFile(cwd + "/zorvik.cfg", "WindowLeft  =  10\r\n");
  getclientconfig("zorvik.cfg");
  EXPECT_EQ(readFile(cwd + "/zorvik.cfg"),
            "WindowLeft  =  10\r\nDirectory  =  C:\\Zorvik\r\nPort  =  1123\r\nMServerID  =  localhost\r\n"
            "SaveLogToDisk  =  No\r\n");
  // The file keeps the folder without a final backslash; the global gets one added.
  EXPECT_STREQ(DIRECTORY, "C:\\Zorvik\\");
  EXPECT_STREQ(PORT, "1123");
  EXPECT_STREQ(MSERVERID, "localhost");
  EXPECT_STREQ(SAVELOGTODISK, "No");
  EXPECT_STREQ(userid, "232837" "18");
  EXPECT_EQ(storedId(), "23283718");
}

TEST_F(ClientConfigTest, StoredValuesAreUsedAndCutToTheirFields) {
  writeFile(cwd + "/zorvik.cfg",
            "DIRECTORY=D:\\data\\\r\nport=123456789012\r\nmserverid=zorvik.example.org\r\nSaveLogToDisk=yes\r\n");
  // Five characters are enough for a stored id to be kept, while four are not.
  PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", "12345");
  std::string before = readFile(cwd + "/zorvik.cfg");
  getclientconfig("zorvik.cfg");
  EXPECT_STREQ(DIRECTORY, "D:\\data\\");
  // Twelve digits are cut to the first nine.
  EXPECT_STREQ(PORT, "123456789");
  EXPECT_STREQ(MSERVERID, "zorvik.example.org");
  EXPECT_STREQ(SAVELOGTODISK, "yes");
  EXPECT_STREQ(userid, "12345");
  EXPECT_EQ(readFile(cwd + "/zorvik.cfg"), before);  // nothing written on a later start
}

struct IdCase {
  int y, mo, d, h, mi, s;
  const char *id;
};

// The id joins month, seconds halved, day, minute and years since 1980, without padding; the hour
// plays no part. So 2005-11-07 09:05:58 gives 11, 29, 7, 5, 25.
TEST_F(ClientConfigTest, IdentityComesFromTheSystemFolderStamp) {
  const IdCase cases[] = {
      {2005, 11, 7, 9, 5, 58, "11297525"},
      {2001, 1, 1, 0, 0, 0, "101021"},
      {1998, 2, 28, 14, 37, 6, "23283718"},
  };
  for (const IdCase &c : cases) {
    // Reset each round, or the id stored by the previous case would be long enough to be kept.
    PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", "1234");  // too short: replaced
    stampSystemFolder(c.y, c.mo, c.d, c.h, c.mi, c.s);
    getclientconfig("zorvik.cfg");
    EXPECT_STREQ(userid, c.id);
    EXPECT_EQ(storedId(), c.id);
  }
}

TEST_F(ClientConfigTest, IdentityWithoutSystemFolderUsesTheBootDriveRoot) {
  struct utimbuf ub = {0, 0};
  ub.actime = ub.modtime = (time_t)utcTime(2010, 6, 15, 8, 30, 20);
  ASSERT_EQ(utime(driveC.c_str(), &ub), 0);
  getclientconfig("zorvik.cfg");
  // Month 6, 20 seconds halved to 10, day 15, minute 30, and 2010 - 1980 = 30.
  EXPECT_STREQ(userid, "61015" "30" "30");
  // and it stays: a later start reads it back
  std::string first = userid;
  getclientconfig("zorvik.cfg");
  EXPECT_EQ(first, userid);
}

TEST_F(ClientConfigTest, FindfileSeesFoldersAndHiddenFiles) {
  writeFile(driveC + "/Zorvik/.hidden", "abc");
  FILEFINDBUF3 f;
  EXPECT_TRUE(findfile("C:\\zorvik\\.HIDDEN", &f));
  EXPECT_EQ(f.cbFile, 3u);
  EXPECT_TRUE(findfile("C:\\ZORVIK", &f));
  EXPECT_TRUE(f.attrFile & FILE_DIRECTORY);
  EXPECT_FALSE(findfile("C:\\nothing", &f));
}

}  // namespace
