// The history's crash test, shared by the test of the program's writer and by the test
// that shows it finds a writer that is not crash-safe. Rounds in which a child records
// pictures in a loop and is killed with SIGKILL at a random moment; after each the index
// must name only whole copies, among them the last one recorded, and no more than
// HistorySize (4) of them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "history/history.h"
#include "platform/dos/dos.h"
#include "settings/config.h"
#include "tests/support/killloop.h"
#include "tests/support/testenv.h"

// A new file in path's place, as the installers make one: written beside it and renamed
// over it (never rewritten in place).
inline void replaceFile(const std::string &path, const std::string &contents) {
  writeFile(path + ".new", contents);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

struct HistoryKillResult {
  int lost = 0;    // rounds after which something recorded was gone or torn
  long last = -1;  // the last picture whose recording returned
};

// Rounds of kills against the history of item (a picture's), on drive C below
// driveC; what each round found lost is told through report. With untilLost the rounds
// end at the first that finds something lost.
inline HistoryKillResult historykillrounds(LONG item, const std::string &driveC, int rounds,
                                           void (*report)(const std::string &what), bool untilLost = false) {
  HistoryKillResult res;
  std::filesystem::create_directories(driveC + "/Zorvik");
  Write_Config("HistorySize", "4", CONFIGFILE);
  std::string picture = driveC + "/Zorvik/Backgrou.bmp";
  // Copies told apart by their first line; large enough that a kill lands inside.
  auto content = [](long n) { return "picture " + std::to_string(n) + "\n" + std::string(300000, char('a' + n % 26)); };
  std::mt19937 gen = killRandom();
  std::uniform_real_distribution<double> later(0, 2);
  long next = 0;
  for (int round = 0; round < rounds; round++) {
    KillRound r = killDuringWrites(next, later(gen), [&](long n) {
      replaceFile(picture, content(n));
      return !historyrecord(item, picture.c_str(), nullptr, "Nature").empty();
    });
    EXPECT_TRUE(r.killed) << "round " << round << ": status " << r.status;
    if (!r.done.empty()) res.last = r.done.back();
    long inflight = r.done.empty() ? next : r.done.back() + 1;
    next = inflight + 1;
    std::string what;
    ItemHistory h(historyfolder(item));
    bool newest = false;
    if (!h.load(false)) {
      what = "the history cannot be read";
    } else if (h.entries().size() > 4) {
      what = std::to_string(h.entries().size()) + " entries";
    } else {
      for (const auto &e : h.entries()) {
        std::string data = readFile(h.path(e));
        long n = atol(data.c_str() + 8);
        if (data != content(n)) what = e.file + " is torn";
        newest = newest || n == res.last || n == inflight;
      }
      if (what.empty() && res.last >= 0 && !newest) what = "the last recorded copy is gone";
    }
    if (!what.empty()) {
      res.lost++;
      report("round " + std::to_string(round) + ": " + what);
      if (untilLost) break;
    }
  }
  return res;
}
