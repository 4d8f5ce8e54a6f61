// The client run from the command line by a script: --help, --version, --trigger ITEM, --pass,
// --previous ITEM and --keep ITEM against zorvik-server, and the usage errors.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/cmdlinetest.h"

namespace {

TEST_F(CommandLineTest, HelpNamesTheSwitchesAndItems) {
  EXPECT_EQ(run({"--help"}), 0);
  for (const char *s : {"/N", "/Q", "--headless", "--trigger ITEM", "--pass", "--previous ITEM", "--keep ITEM", "--help",
                        "--version"}) {
    EXPECT_NE(out.find(s), std::string::npos) << s;
  }
  // The leading space stops a name from matching the tail of a longer one: " Error" is not found
  // in " PrinterError".
  for (const char *item : kItems) EXPECT_NE(out.find(std::string(" ") + item), std::string::npos) << item;
  EXPECT_NE(out.find("--trigger and --pass end with 3 when zorvik.cfg could not store"), std::string::npos);
  EXPECT_FALSE(fileExists(cwd + "/zorvik.cfg"));  // nothing was started
}

TEST_F(CommandLineTest, VersionIsPrintedAndNothingStarts) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out, std::string("zorvik ") + ZORVIK_VERSION + "\n");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fileExists(cwd + "/zorvik.cfg"));
}

TEST_F(CommandLineTest, UsageErrorsEndWithTwo) {
  // The cases are a missing item, an unknown item, two actions in one call, and arguments that are
  // no known switch, including two switches run together.
  for (std::vector<std::string> args : {std::vector<std::string>{"--trigger", "Nothing"},
                                        std::vector<std::string>{"--trigger"},
                                        std::vector<std::string>{"--trigger", "Quote", "--pass"},
                                        std::vector<std::string>{"--previous"},
                                        std::vector<std::string>{"--previous", "Nothing"},
                                        std::vector<std::string>{"--previous", "Quote", "--pass"},
                                        std::vector<std::string>{"--trigger", "Quote", "--previous", "Quote"},
                                        std::vector<std::string>{"--keep"},
                                        std::vector<std::string>{"--keep", "Quote", "--previous", "Quote"},
                                        std::vector<std::string>{"--keep", "Quote", "--pass"},
                                        // Every argument is a switch: one the client does not
                                        // know never starts the window.
                                        std::vector<std::string>{"--bogus"},
                                        std::vector<std::string>{"-N"},
                                        std::vector<std::string>{"/N/Q"},
                                        std::vector<std::string>{"/Q", "other"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(err.empty());
  }
  // Run once more because err now holds the message of the loop's last case, which is not about an
  // item.
  run({"--trigger", "Nothing"});
  for (const char *item : kItems) EXPECT_NE(err.find(item), std::string::npos) << item;
  EXPECT_FALSE(fileExists(cwd + "/zorvik.cfg"));
}

TEST_F(CommandLineTest, TriggerFetchesOneItemAndLeavesItsScheduleAlone) {
  serve();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  // The item is given in lower case here and in capitals further down: case does not matter.
  EXPECT_EQ(run({"--trigger", "quote"}), 0);
  // An activity line starts with the time, followed by "-" and a tab. Searching from the "-"
  // leaves the changing time out of the comparison.
  EXPECT_NE(out.find("-\tNew Quote Available.\n"), std::string::npos) << out;
  EXPECT_EQ(cfg("TimeQuote"), "<missing>");

  // No category selected: said on standard error, and the run fails.
  EXPECT_EQ(run({"--trigger", "Background"}), 1);
  EXPECT_NE(err.find("You must select at least one category from the list in the right hand list box in order to "
                     "get a resource."),
            std::string::npos)
      << err;
  // A failed fetch fails the run too.
  Write_Config("SelectQuote", "7", "zorvik.cfg");
  EXPECT_EQ(run({"--trigger", "QUOTE"}), 1);
  EXPECT_NE(out.find("-\tThe Zorvik server was unable to obtain the information you requested.\n"), std::string::npos)
      << out;
}

TEST_F(CommandLineTest, PassRunsTheDueItemsOnce) {
  serve();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  // No TimeQuote is stored yet, and with an interval set the first pass treats the item as due.
  Write_Config("IntervalQuote", "10", "zorvik.cfg");
  EXPECT_EQ(run({"--pass"}), 0);
  size_t a = out.find("-\tEvent triggered: Quote\n"), b = out.find("-\tNew Quote Available.\n"),
         c = out.find("-\tEvent ended: Quote\n");
  ASSERT_NE(a, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Needed besides the order checks: npos is the largest size_t, so b < c would also hold if the
  // "Event ended" line were absent. A missing b already fails b < c.
  EXPECT_NE(c, std::string::npos);
  EXPECT_NE(cfg("TimeQuote"), "<missing>");
  // Not due again at once.
  EXPECT_EQ(run({"--pass"}), 0);
  EXPECT_EQ(out.find("Event triggered"), std::string::npos) << out;
}

// A run for a script looks for the sound library only where it may play a sound: a
// quote's or a picture's run says nothing of sounds, an item of sounds and a pass say
// that none will be played (there is no sound module here).
TEST_F(CommandLineTest, OnlyARunThatMayPlayASoundLooksForTheSoundLibrary) {
  serve();
  setenv("ZORVIK_MCIAPI_MODULE", hostPath("no-such-module.so").c_str(), 1);
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  const char kNoSounds[] = "-\tZorvik will not play any sounds.\n";
  EXPECT_EQ(run({"--trigger", "Quote"}), 0);
  EXPECT_EQ(out.find(kNoSounds), std::string::npos) << out;
  EXPECT_EQ(run({"--trigger", "Background"}), 1);  // nothing selected
  EXPECT_EQ(out.find(kNoSounds), std::string::npos) << out;
  EXPECT_EQ(run({"--trigger", "Randomsound"}), 1);
  EXPECT_NE(out.find(kNoSounds), std::string::npos) << out;
  EXPECT_EQ(run({"--pass"}), 0);
  EXPECT_NE(out.find(kNoSounds), std::string::npos) << out;
  unsetenv("ZORVIK_MCIAPI_MODULE");
}

// A settings file that cannot store what a run changed: the run says so in its activity
// lines and ends with 3, so a script knows that the next run does not know of it.
TEST_F(CommandLineTest, ARunWhoseChangesCannotBeStoredSaysSoAndEndsWithThree) {
  serve();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  Write_Config("IntervalQuote", "10", "zorvik.cfg");
  EXPECT_EQ(run({"--pass"}), 0);  // stores the defaults and the trigger time
  const std::string path = cwd + "/zorvik.cfg";
  const std::string told = "-\tThe settings could not be stored in zorvik.cfg (the file is read-only): they are kept "
                           "until Zorvik ends.\n";
  // Nothing due, nothing to store.
  chmod(path.c_str(), 0444);
  EXPECT_EQ(run({"--pass"}), 0);
  EXPECT_EQ(out.find(told), std::string::npos) << out;
  // Due: fetched, but its time cannot be stored.
  chmod(path.c_str(), 0644);
  // The file must be writable for this line, or the value would stay in the test's memory and the
  // client would never see it. A time of 0 makes the quote due again.
  Write_Config("TimeQuote", "0", "zorvik.cfg");
  chmod(path.c_str(), 0444);
  const std::string before = readFile(path);
  EXPECT_EQ(run({"--pass"}), 3);
  size_t fetched = out.find("-\tNew Quote Available.\n"), said = out.find(told);
  ASSERT_NE(fetched, std::string::npos) << out;
  ASSERT_NE(said, std::string::npos) << out;
  // The search restarts one character after the first hit, so it finds only a second copy of the
  // message.
  EXPECT_EQ(out.find(told, said + 1), std::string::npos) << out;  // once
  EXPECT_EQ(readFile(path), before);
  // A trigger stores nothing of its own; one that fails keeps its 1.
  EXPECT_EQ(run({"--trigger", "Quote"}), 0);
  chmod(path.c_str(), 0644);
  Write_Config("SelectQuote", "7", "zorvik.cfg");
  chmod(path.c_str(), 0444);
  EXPECT_EQ(run({"--trigger", "Quote"}), 1);
  chmod(path.c_str(), 0644);
}

TEST_F(CommandLineTest, PreviousPutsBackTheQuoteBeforeAndRunsTheHook) {
  serve();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  // The history names the category as the selection kept it: the run holds no list.
  Write_Config("SelectNamesQuote", "0:Alpha", "zorvik.cfg");
  // A hook that takes its time: the run ends after it, not before.
  Write_Config("HookQuote", recorder(hostPath("hook"), hostPath("hook.log"), "$ZORVIK_TEXT", true).c_str(),
               "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  writeFile(hostPath("content") + "/quotes/Alpha", "The second quote\n%\n");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  EXPECT_EQ(readFile(hostPath("hook.log")), "The only quote\nThe second quote\n");
  // A fetch that fails runs no hook and keeps nothing.
  Write_Config("SelectQuote", "7", "zorvik.cfg");
  EXPECT_EQ(run({"--trigger", "Quote"}), 1);
  EXPECT_EQ(readFile(hostPath("hook.log")), "The only quote\nThe second quote\n");

  server.reset();  // no server from here on
  EXPECT_EQ(run({"--previous", "quote"}), 0) << out << err;
  EXPECT_NE(out.find("-\tThe Quote of 2"), std::string::npos) << out;
  EXPECT_NE(out.find(" is back (Alpha).\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nThe only quote\n"), std::string::npos) << out;
  EXPECT_EQ(readFile(hostPath("hook.log")), "The only quote\nThe second quote\nThe only quote\n");
  // Again goes further back: there is nothing before the first.
  EXPECT_EQ(run({"--previous", "Quote"}), 1);
  EXPECT_NE(out.find("-\tThere is no earlier Quote to go back to.\n"), std::string::npos) << out;
}

TEST_F(CommandLineTest, PreviousPutsBackThePictureOnTheDesktop) {
  serve();
  std::string pictures = hostPath("content") + "/pictures/Nature";
  writeFile(pictures + "/a.bmp", "BM first picture");
  setenv("ZORVIK_DESKTOP", "command", 1);
  setenv("ZORVIK_BACKGROUND_COMMAND", (recorder(hostPath("setter"), hostPath("setter.log"), "$1") + " %f").c_str(), 1);
  Write_Config("SelectBackground", "0", "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Background"}), 0) << out;
  writeFile(pictures + "/a.bmp", "BM second picture");
  ASSERT_EQ(run({"--trigger", "Background"}), 0) << out;
  EXPECT_EQ(run({"--previous", "Background"}), 0) << out;
  // No name kept for the category: the line says so.
  EXPECT_NE(out.find(" is back (category 1, its name not known).\n"), std::string::npos) << out;
  std::string log = readFile(hostPath("setter.log"));
  unsetenv("ZORVIK_DESKTOP");
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  std::vector<std::string> set;
  for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) set.push_back(log.substr(at, end - at));
  ASSERT_EQ(set.size(), 3u) << log;
  EXPECT_NE(set[2], set[1]);  // a name of its own, as with every installation
  EXPECT_EQ(readFile(set[2]), "BM first picture");
  EXPECT_EQ(run({"--previous", "Background"}), 1);
  EXPECT_NE(out.find("-\tThere is no earlier Background to go back to.\n"), std::string::npos) << out;
}

TEST_F(CommandLineTest, PreviousWithoutHistory) {
  EXPECT_EQ(run({"--previous", "Shred"}), 1);
  EXPECT_NE(out.find("-\tThere is no earlier Shred to go back to.\n"), std::string::npos) << out;
  // A history switched off gets its own message, different from that of an empty one.
  Write_Config("HistorySize", "0", "zorvik.cfg");
  EXPECT_EQ(run({"--previous", "Quote"}), 1);
  EXPECT_NE(out.find("-\tThe history of Quote is off (HistorySize=0): there is nothing to go back to.\n"),
            std::string::npos)
      << out;
}

TEST_F(CommandLineTest, KeepCopiesTheContentShownNowIntoTheFavourites) {
  EXPECT_EQ(run({"--keep", "Quote"}), 1);
  EXPECT_NE(out.find("-\tThere is no Quote to keep.\n"), std::string::npos) << out;
  serve();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  EXPECT_EQ(run({"--keep", "quote"}), 0);
  std::string folder = driveC + "/Zorvik/favourites/Quote";
  EXPECT_NE(out.find("-\tThe Quote is kept in " + folder + "/"), std::string::npos) << out;
  // Kept again after the history has moved on: favourites are never pruned.
  Write_Config("HistorySize", "1", "zorvik.cfg");
  writeFile(hostPath("content") + "/quotes/Alpha", "The second quote\n%\n");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  EXPECT_EQ(run({"--keep", "Quote"}), 0);
  std::vector<std::string> kept;
  for (const auto &d : std::filesystem::directory_iterator(folder)) kept.push_back(readFile(d.path().string()));
  // Directory order is unspecified, so the contents are sorted before comparing; the file names
  // are not checked.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"The only quote", "The second quote"}));
}

}  // namespace
