// The never-again list: the hashes, its bounds and damaged or unreadable files, the
// check a fetch makes, the downloads behind converted pictures, and the favourites.
#include "history/neveragain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "history/favourites.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"
#include "tests/support/actlog_double.h"
#include "tests/support/testenv.h"

namespace {

// The numbers follow the names in the expected activity lines: 0 is Quote, 1 is Background.
// kWarning serves only as another item, to show that a ban of a picture does not reach beyond its
// own item.
const LONG kQuote = 0, kBackground = 1, kWarning = 6;

// Each test starts with the data folder made but no never-again folder in it, so a test can tell
// from the files alone whether a call created something.
class NeverAgainTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    std::filesystem::create_directories(driveC + "/Zorvik");
    strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
    // actlogLines is one global for the whole test program. The tests compare it whole, so a line
    // left by an earlier test would fail them.
    actlogLines.clear();
    // Only the path is set here; the file appears with the first ban that succeeds.
    list = driveC + "/Zorvik/neveragain/banned";
  }
  std::string list;
};

// quotehash drops white space at both ends before hashing, so a quote matches whatever line ends
// surround it. Spaces inside the text and upper or lower case still count.
TEST(ContentHash, Sha256OfTheBytesAndQuotesByTheirText) {
  EXPECT_EQ(contenthash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(contenthash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const char *same : {"To be or not", "  To be or not\n", "\r\nTo be or not \t\r\n"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(quotehash(same), contenthash("To be or not"));
  }
  EXPECT_NE(quotehash("To be or  not"), quotehash("To be or not"));
  EXPECT_NE(quotehash("to be or not"), quotehash("To be or not"));
}

TEST_F(NeverAgainTest, AFilesHashByItsItemsKind) {
  writeFile(hostPath("q.txt"), "\nWisdom\n");
  EXPECT_EQ(itemcontenthash(kQuote, hostPath("q.txt")), contenthash("Wisdom"));
  EXPECT_EQ(itemcontenthash(kBackground, hostPath("q.txt")), contenthash("\nWisdom\n"));
  std::string big(300000, 'x');
  // The single different byte, deep inside, makes the digest depend on the order of the pieces as
  // well as on their total length.
  big[123456] = 'y';
  writeFile(hostPath("big.bmp"), big);  // read in pieces
  EXPECT_EQ(itemcontenthash(kBackground, hostPath("big.bmp")), contenthash(big));
  // A file that cannot be read gives an empty string, which no real digest equals, not the digest
  // of empty content.
  EXPECT_EQ(itemcontenthash(kBackground, hostPath("none")), "");
  // The same file renamed keeps its digest; one rewritten in place (same size) gets its
  // new one, and so does another file.
  ASSERT_EQ(std::rename(hostPath("big.bmp").c_str(), hostPath("Backgrou.bmp").c_str()), 0);
  EXPECT_EQ(itemcontenthash(kBackground, hostPath("Backgrou.bmp")), contenthash(big));
  big[123456] = 'z';
  writeFile(hostPath("Backgrou.bmp"), big);
  // The first entry is the access time, left alone; the second is the modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // a write's new time, whatever the clock's steps
  ASSERT_EQ(utimensat(AT_FDCWD, hostPath("Backgrou.bmp").c_str(), times, 0), 0);
  EXPECT_EQ(itemcontenthash(kBackground, hostPath("Backgrou.bmp")), contenthash(big));
  writeFile(hostPath("other.bmp"), big + "!");
  EXPECT_EQ(itemcontenthash(kBackground, hostPath("other.bmp")), contenthash(big + "!"));
}

TEST_F(NeverAgainTest, BoundedTheOldestGoFirstAndEditedLinesAreNotFollowed) {
  std::string folder = neveragainfolder();
  EXPECT_EQ(folder, driveC + "/Zorvik/neveragain");
  {
    // load(true) comes before adding and saving; the readers further down use load(false). The
    // block ends this object's life before the file is edited by hand and loaded anew.
    NeverAgainList l(folder, NeverAgainList::kBanned);
    ASSERT_TRUE(l.load(true));
    // The last argument is the bound, and add returns how many entries it pushed out. Entries 0, 1
    // and 2 fit; 3 pushes out 0 and 4 pushes out 1, so 2, 3 and 4 stay, with times 102 to 104.
    for (int i = 0; i < 5; i++) EXPECT_EQ(l.add("Quote", contenthash(std::to_string(i)), "", 100 + i, 3), i < 3 ? 0u : 1u);
    // The list is full, so a repeated hash counted as new would push out entry 2 and return 1.
    EXPECT_EQ(l.add("Quote", contenthash("4"), "", 200, 3), 0u);  // known: not again
    EXPECT_EQ(l.size(), 3u);
    ASSERT_TRUE(l.save());
  }
  std::string text = readFile(list);
  // rfind with position 0 tests the start of the text: the header, then the oldest entry left. The
  // empty source given to add leaves no extra field on the line.
  EXPECT_EQ(text.rfind("zorvik never again 1\nQuote\t" + contenthash("2") + "\t102\n", 0), 0u) << text;
  // Three bad lines: a hash that is not one, an item name shaped like a path, and a line without
  // fields. Each is passed over and the good entries around them still load, so the size stays 3.
  writeFile(list, text + "Quote\tnot-a-hash\t1\n../x\t" + contenthash("9") + "\t1\nnoise\n");
  NeverAgainList l(folder, NeverAgainList::kBanned);
  ASSERT_TRUE(l.load(false));
  EXPECT_EQ(l.size(), 3u);
  EXPECT_FALSE(l.has("Quote", contenthash("0")));
  EXPECT_TRUE(l.has("Quote", contenthash("4")));
  EXPECT_FALSE(l.has("Background", contenthash("4")));  // each item its own
}

TEST_F(NeverAgainTest, ABanOfAConvertedPictureBansItsDownload) {
  writeFile(hostPath("Backgrou.bmp"), "BM the converted picture");
  // The bitmap's digest can never match the next fetch, which brings the JPEG. The download's
  // digest is therefore tied to the converted file first, and the ban then covers both.
  neveragainsource(kBackground, contenthash("JPEG download"), hostPath("Backgrou.bmp"));
  ASSERT_EQ(neveragainban(kBackground, hostPath("Backgrou.bmp")), 0);
  EXPECT_TRUE(actlogLines.empty());
  EXPECT_TRUE(neveragainbanned(kBackground, hostPath("Backgrou.bmp")));
  // The next download of it is refused, and said so.
  writeFile(hostPath("import.bin"), "JPEG download");
  std::string hash;
  // A picture is checked by its file, with no text; a quote below by its text, with no file. The 2
  // is the try named in the activity line, and hash receives the digest of what was refused.
  EXPECT_TRUE(neveragainrefused(kBackground, hostPath("import.bin").c_str(), nullptr, 2, &hash));
  EXPECT_EQ(hash, contenthash("JPEG download"));
  EXPECT_EQ(actlogLines, std::vector<std::string>{"The Background from the server is on the never-again list (try 2 of 3)."});
  // Another picture, or the same for another item, is not.
  writeFile(hostPath("import.bin"), "JPEG another");
  EXPECT_FALSE(neveragainrefused(kBackground, hostPath("import.bin").c_str(), nullptr, 1, &hash));
  writeFile(hostPath("import.bin"), "JPEG download");
  EXPECT_FALSE(neveragainrefused(kWarning, hostPath("import.bin").c_str(), nullptr, 1, &hash));
  // A quote by its text.
  writeFile(hostPath("q.txt"), "Never this one\n");
  ASSERT_EQ(neveragainban(kQuote, hostPath("q.txt")), 0);
  // The banned file ends in a newline and the fetched text begins with a space; both trim to the
  // same words.
  EXPECT_TRUE(neveragainrefused(kQuote, nullptr, " Never this one", 1, &hash));
}

// A list that cannot be read, or is not one: a clear line, and it is never written over.
TEST_F(NeverAgainTest, AnUnreadableListIsLeftAsItIs) {
  writeFile(hostPath("q.txt"), "A quote");
  struct Case {
    const char *what;
    std::string line;
  };
  // The first case fails in reading, and the line carries the system's error text. The second
  // reads well but lacks the header, so even its well-formed Quote line does not make it a list.
  for (const Case &c : {Case{"a folder", "Is a directory"}, Case{"foreign", "it is not a never-again list"}}) {
    SCOPED_TRACE(c.what);
    // The first case leaves a folder at this path, which must go before the second can write a
    // file there.
    std::filesystem::remove_all(list);
    if (std::string(c.what) == "a folder") writeFile(list + "/inside", "kept");
    else writeFile(list, "my own notes\nQuote\t" + contenthash("x") + "\t1\n");
    actlogLines.clear();
    EXPECT_EQ(neveragainban(kQuote, hostPath("q.txt")), 1);
    EXPECT_EQ(actlogLines, std::vector<std::string>{"The never-again list " + list + " cannot be read (" + c.line +
                                                    "): it is left as it is, and the Quote stays."});
    if (std::string(c.what) == "a folder") EXPECT_EQ(readFile(list + "/inside"), "kept");
    else EXPECT_EQ(readFile(list), "my own notes\nQuote\t" + contenthash("x") + "\t1\n");
    // A fetch goes on, and says that it was not checked.
    actlogLines.clear();
    std::string hash;
    EXPECT_FALSE(neveragainrefused(kQuote, nullptr, "A quote", 1, &hash));
    EXPECT_EQ(actlogLines, std::vector<std::string>{"The never-again list " + list + " cannot be read (" + c.line +
                                                    "): the new Quote is not checked against it."});
  }
}

TEST_F(NeverAgainTest, NothingToReadNothingBanned) {
  EXPECT_EQ(neveragainban(kQuote, hostPath("none")), 1);
  EXPECT_EQ(actlogLines, std::vector<std::string>{"The Quote shown now cannot be read in " + hostPath("none") +
                                                  ": it is not put on the never-again list."});
  EXPECT_FALSE(fileExists(list));
  // Several pictures (one per monitor) go on the list together or not at all.
  writeFile(hostPath("left.bmp"), "BM left");
  actlogLines.clear();
  // The readable picture comes first on purpose: were its hash saved before the second file was
  // read, the list would exist afterwards.
  EXPECT_EQ(neveragainban(kBackground, std::vector<std::string>{hostPath("left.bmp"), hostPath("none")}), 1);
  EXPECT_EQ(actlogLines, std::vector<std::string>{"The Background shown now cannot be read in " + hostPath("none") +
                                                  ": it is not put on the never-again list."});
  EXPECT_FALSE(fileExists(list));
  std::string hash;
  EXPECT_FALSE(neveragainrefused(kQuote, nullptr, "text", 1, &hash));
  EXPECT_FALSE(fileExists(driveC + "/Zorvik/neveragain"));  // a check makes nothing
}

TEST_F(NeverAgainTest, AFavouriteOnTheListIsNeverShown) {
  Write_Config("FavouritesShare", "100", CONFIGFILE);
  // This is the only favourite the test makes, so once it is banned there is none left to choose.
  std::string kept = favouritesfolder(kQuote) + "/20250101-120000.txt";
  writeFile(kept, "A kept quote");
  ASSERT_EQ(neveragainban(kQuote, kept), 0);
  // The ban itself logs nothing when it succeeds, so the one line expected comes from this call.
  favouriteafterfailure(kQuote);
  EXPECT_EQ(actlogLines, std::vector<std::string>{"The server could not be reached: there is no favourite Quote to show."});
}

}  // namespace
