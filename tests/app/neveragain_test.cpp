// zorvik --never-again ITEM run by a script against zorvik-server: the content shown now
// goes, the one before comes back, and a later fetch that brings it asks again, three
// times at most; a quote by its text, a picture and a sound; the usage errors, and a
// never-again list that cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/cmdlinetest.h"
#include "tests/support/jpegtools.h"
#include "tests/support/wavetools.h"

namespace {

class NeverAgainCommandTest : public CommandLineTest {
 protected:
  void SetUp() override {
    CommandLineTest::SetUp();
    unsetenv("ZORVIK_DESKTOP");
    unsetenv("ZORVIK_BACKGROUND_COMMAND");
    setenv("ZORVIK_SOUND_THEME", "none", 1);
    content = hostPath("content");
    list = driveC + "/Zorvik/neveragain/banned";
  }
  void TearDown() override {
    unsetenv("ZORVIK_DESKTOP");
    unsetenv("ZORVIK_BACKGROUND_COMMAND");
    unsetenv("ZORVIK_SOUND_THEME");
    CommandLineTest::TearDown();
  }
  // zorvik-server on content with its access log.
  void serveLogged() {
    writeFile(content + "/quotes/Alpha", "The only quote\n%\n");
    server = std::make_unique<ServerProcess>(content, hostPath("server.log"),
                                             std::vector<std::string>{"--access-log", hostPath("access.log")});
    ASSERT_GT(server->port(), 0);
    Write_Config("MServerID", "127.0.0.1", "zorvik.cfg");
    Write_Config("Port", std::to_string(server->port()).c_str(), "zorvik.cfg");
  }
  // The access log's lines for request, once the server has logged a request of the
  // marker item's (markerRequest) made after everything before: a line comes when its
  // connection ends.
  int served(const char *request, const char *marker, const char *markerRequest) {
    std::string want = std::string(" ") + markerRequest + " ";
    std::string log = fileExists(hostPath("access.log")) ? readFile(hostPath("access.log")) : "";
    int seen = count(log, want);
    run({"--trigger", marker});
    for (int i = 0; i < 1000 && count(log, want) == seen; i++) {
      usleep(10000);
      log = readFile(hostPath("access.log"));
    }
    EXPECT_GT(count(log, want), seen) << log;
    return count(log, std::string(" ") + request + " ");
  }
  static int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    return out;
  }
  // The copies the item's history holds, oldest first.
  std::vector<std::string> history(const char *item) {
    std::vector<std::string> names, out;
    std::string folder = driveC + "/Zorvik/history/" + item;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto &d : std::filesystem::directory_iterator(folder)) {
      std::string n = d.path().filename().string();
      if (n != "index" && n != "lock") names.push_back(n);
    }
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return atol(a.c_str()) < atol(b.c_str()); });
    for (const auto &n : names) out.push_back(readFile(folder + "/" + n));
    return out;
  }
  std::string jpeg(unsigned seed) {
    writeFile(hostPath("p.ppm"), makePpm(64, 48, seed));
    EXPECT_EQ(runProgram({"cjpeg", hostPath("p.ppm")}, hostPath("p.jpg")), 0);
    return readFile(hostPath("p.jpg"));
  }
  std::string content, list;
};

std::string tryline(const char *item, int n) {
  char line[200];
  snprintf(line, sizeof line, "-\tThe %s from the server is on the never-again list (try %d of 3).\n", item, n);
  return line;
}

TEST_F(NeverAgainCommandTest, UsageErrorsEndWithTwoAndTheHelpTellsIt) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--never-again"},
                                        std::vector<std::string>{"--never-again", "Nothing"},
                                        std::vector<std::string>{"--never-again", "Quote", "--pass"},
                                        std::vector<std::string>{"--pass", "--never-again", "Quote"},
                                        std::vector<std::string>{"--never-again", "Quote", "--trigger", "Quote"},
                                        std::vector<std::string>{"--keep", "Quote", "--never-again", "Background"},
                                        std::vector<std::string>{"--never-again", "Quote", "--previous", "Quote"}}) {
    std::string all;
    for (const auto &a : args) all += a + " ";
    SCOPED_TRACE(all);
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(err.empty());
  }
  run({"--never-again", "Nothing"});
  EXPECT_NE(err.find("zorvik: --never-again needs one of these item names"), std::string::npos) << err;
  for (const char *item : kItems) EXPECT_NE(err.find(item), std::string::npos) << item;
  EXPECT_FALSE(fileExists(cwd + "/zorvik.cfg"));
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out.find("zorvik --never-again ITEM\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  --never-again ITEM\n"), std::string::npos) << out;
}

TEST_F(NeverAgainCommandTest, NothingToRemove) {
  EXPECT_EQ(run({"--never-again", "Shred"}), 1);
  EXPECT_NE(out.find("-\tThere is no Shred to remove.\n"), std::string::npos) << out;
  EXPECT_FALSE(fileExists(list));
}

// A quote by its text: the one before comes back (pane, standard output, hook), the banned
// one leaves the history, and a server that has only it is asked three times, then the
// quote shown stays, with no hook and no history entry for it.
TEST_F(NeverAgainCommandTest, AQuoteByItsTextAndThePreviousComesBack) {
  serveLogged();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  Write_Config("SelectNamesQuote", "0:Alpha", "zorvik.cfg");
  Write_Config("HookQuote", recorder(hostPath("hook"), hostPath("hook.log"), "$ZORVIK_TEXT").c_str(), "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  writeFile(content + "/quotes/Alpha", "Never this one\n%\n");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  ASSERT_EQ(history("Quote"), (std::vector<std::string>{"The only quote", "Never this one"}));

  EXPECT_EQ(run({"--never-again", "quote"}), 0) << out << err;
  EXPECT_NE(out.find("-\tThe Quote shown now is on the never-again list: it never comes again.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" is back (Alpha).\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nThe only quote\n"), std::string::npos) << out;
  EXPECT_EQ(readFile(hostPath("hook.log")), "The only quote\nNever this one\nThe only quote\n");
  EXPECT_EQ(history("Quote"), std::vector<std::string>{"The only quote"});
  EXPECT_NE(readFile(list).find("\nQuote\t"), std::string::npos);

  // The same text, other blanks around it: still the banned quote.
  writeFile(content + "/quotes/Alpha", "  Never this one\n%\n");
  const std::string index = readFile(driveC + "/Zorvik/history/Quote/index");
  // The marker for the access log: a picture fetch.
  writeFile(content + "/pictures/Nature/a.bmp", "BM picture");
  Write_Config("SelectBackground", "0", "zorvik.cfg");
  const int before = served("quote", "Background", "picture");
  EXPECT_EQ(run({"--trigger", "Quote"}), 1) << out;
  for (int n = 1; n <= 3; n++) EXPECT_NE(out.find(tryline("Quote", n)), std::string::npos) << out;
  EXPECT_EQ(out.find(tryline("Quote", 4)), std::string::npos) << out;
  EXPECT_NE(out.find("-\t3 tries brought only content on the never-again list: the Quote shown now stays.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("New Quote Available."), std::string::npos) << out;
  EXPECT_EQ(readFile(driveC + "/Zorvik/history/Quote/index"), index);
  EXPECT_EQ(readFile(hostPath("hook.log")), "The only quote\nNever this one\nThe only quote\n");
  EXPECT_EQ(served("quote", "Background", "picture") - before, 3);

  // Another quote comes as before.
  writeFile(content + "/quotes/Alpha", "A new one\n%\n");
  EXPECT_EQ(run({"--trigger", "Quote"}), 0) << out;
  EXPECT_EQ(history("Quote").back(), "A new one");
}

// A server with one picture (a JPEG, which the desktop gets as a converted bitmap): once
// it is banned, a fetch asks three times, installs nothing and the picture shown stays.
TEST_F(NeverAgainCommandTest, AServerWithOnlyABannedPictureIsAskedThreeTimes) {
  serveLogged();
  std::string pictures = content + "/pictures/Nature";
  writeFile(pictures + "/a.jpg", jpeg(1));
  setenv("ZORVIK_DESKTOP", "command", 1);
  setenv("ZORVIK_BACKGROUND_COMMAND", (recorder(hostPath("setter"), hostPath("setter.log"), "$1") + " %f").c_str(), 1);
  Write_Config("SelectBackground", "0", "zorvik.cfg");
  Write_Config("BackgroundColours", "256", "zorvik.cfg");
  Write_Config("SelectQuote", "0", "zorvik.cfg");  // the access log's marker
  Write_Config("HookBackground", recorder(hostPath("hook"), hostPath("hook.log"), "$ZORVIK_FILE").c_str(), "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Background"}), 0) << out;
  writeFile(pictures + "/a.jpg", jpeg(2));  // from now on the server's only picture
  ASSERT_EQ(run({"--trigger", "Background"}), 0) << out;
  std::vector<std::string> kept = history("Background");
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(kept[0].substr(0, 2), "BM");  // the bitmaps, not the downloads

  EXPECT_EQ(run({"--never-again", "Background"}), 0) << out;
  std::vector<std::string> set = lines(readFile(hostPath("setter.log")));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(readFile(set[2]), kept[0]);  // the first picture is back
  EXPECT_EQ(history("Background"), std::vector<std::string>{kept[0]});
  EXPECT_EQ(lines(readFile(hostPath("hook.log"))).size(), 3u);

  const int before = served("picture", "Quote", "quote");
  const std::string index = readFile(driveC + "/Zorvik/history/Background/index");
  EXPECT_EQ(run({"--trigger", "Background"}), 1) << out;
  for (int n = 1; n <= 3; n++) EXPECT_NE(out.find(tryline("Background", n)), std::string::npos) << out;
  EXPECT_NE(out.find("-\t3 tries brought only content on the never-again list: the Background shown now stays.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("New background picture has been loaded."), std::string::npos) << out;
  EXPECT_EQ(served("picture", "Quote", "quote") - before, 3);
  // Nothing of it reached the desktop, the history or the hook.
  EXPECT_EQ(lines(readFile(hostPath("setter.log"))).size(), 3u);
  EXPECT_EQ(readFile(set[2]), kept[0]);
  EXPECT_EQ(readFile(driveC + "/Zorvik/history/Background/index"), index);
  EXPECT_EQ(lines(readFile(hostPath("hook.log"))).size(), 3u);
  EXPECT_FALSE(fileExists(driveC + "/Zorvik/import.bin"));

  // Banned again with nothing earlier: it stays until the next fetch, which is not it.
  EXPECT_EQ(run({"--never-again", "Background"}), 1) << out;
  EXPECT_NE(out.find("-\tThere is no earlier Background to put back: the one shown stays until the next fetch.\n"),
            std::string::npos)
      << out;
  writeFile(pictures + "/a.jpg", jpeg(3));
  EXPECT_EQ(run({"--trigger", "Background"}), 0) << out;
  EXPECT_EQ(history("Background").size(), 1u);
}

TEST_F(NeverAgainCommandTest, ASoundComesBackAsItsEventsSound) {
  writeFile(driveC + "/mmos2/mmpm.ini", "");
  serveLogged();
  writeFile(content + "/sounds/Tone/t.wav", toneWave(0.3, 440));
  Write_Config("SelectWarning", "0", "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Warning"}), 0) << out;
  writeFile(content + "/sounds/Tone/t.wav", toneWave(0.3, 880));
  ASSERT_EQ(run({"--trigger", "Warning"}), 0) << out;
  EXPECT_EQ(run({"--never-again", "Warning"}), 0) << out;
  EXPECT_EQ(readFile(driveC + "/Zorvik/Warning.wav"), toneWave(0.3, 440));
  EXPECT_EQ(run({"--trigger", "Warning"}), 1) << out;
  EXPECT_NE(out.find(tryline("Warning", 3)), std::string::npos) << out;
  EXPECT_EQ(readFile(driveC + "/Zorvik/Warning.wav"), toneWave(0.3, 440));
}

// A never-again list that cannot be read (a folder in its place) or is not one: the
// command says so and changes nothing, a fetch goes on and says it was not checked.
TEST_F(NeverAgainCommandTest, AnUnreadableListLosesNothing) {
  serveLogged();
  Write_Config("SelectQuote", "0", "zorvik.cfg");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  writeFile(content + "/quotes/Alpha", "The second quote\n%\n");
  ASSERT_EQ(run({"--trigger", "Quote"}), 0);
  const std::string index = readFile(driveC + "/Zorvik/history/Quote/index");
  struct Case {
    const char *what, *why;
  };
  for (const Case &c : {Case{"folder", "Is a directory"}, Case{"foreign", "it is not a never-again list"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(list);
    if (std::string(c.what) == "folder") writeFile(list + "/mine", "kept");
    else writeFile(list, "notes of my own\n");
    EXPECT_EQ(run({"--never-again", "Quote"}), 1) << out;
    EXPECT_NE(out.find("-\tThe never-again list " + list + " cannot be read (" + c.why +
                       "): it is left as it is, and the Quote stays.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("is back"), std::string::npos) << out;
    EXPECT_EQ(readFile(driveC + "/Zorvik/history/Quote/index"), index);
    EXPECT_EQ(history("Quote"), (std::vector<std::string>{"The only quote", "The second quote"}));
    if (std::string(c.what) == "folder") EXPECT_EQ(readFile(list + "/mine"), "kept");
    else EXPECT_EQ(readFile(list), "notes of my own\n");
  }
  EXPECT_EQ(run({"--trigger", "Quote"}), 0);
  EXPECT_NE(out.find("-\tThe never-again list " + list +
                     " cannot be read (it is not a never-again list): the new Quote is not checked against it.\n"),
            std::string::npos)
      << out;
}

}  // namespace
