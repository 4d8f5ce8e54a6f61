// Drawing of the activity list: fields at the tab stops, right alignment, selection,
// lines wider than the list, the line height.
#include "app/logdraw.h"

#include "tests/support/clienttest.h"
#include "resources/ids.h"

namespace {

using pm::headless::DrawOp;

class LogDrawTest : public AppTest {
 protected:
  // Draws `line` as item 0 of the activity list into a 13-pixel rectangle whose top is 100.
  std::vector<DrawOp> draw(const std::string &line, bool selected = false) {
    HWND list = child(IDW_LOG);
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
    return pm::headless::drawListItem(list, 0, RECTL{0, 87, 438, 100}, selected);
  }
  // The text drawn, as (x, text) pairs; the baseline is checked on the way.
  std::vector<std::pair<LONG, std::string>> texts(const std::vector<DrawOp> &ops) {
    std::vector<std::pair<LONG, std::string>> r;
    for (auto &o : ops) {
      if (o.type != DrawOp::Text) continue;
      EXPECT_EQ(o.y, 100 - 13);
      EXPECT_EQ(o.rgb, 0x000000u);
      r.emplace_back(o.x, o.text);
    }
    return r;
  }
};

using Fields = std::vector<std::pair<LONG, std::string>>;

TEST_F(LogDrawTest, FieldsGoToTheirStops) {
  // 8.Helv: 6 pixels a character
  struct Case {
    std::string line;
    Fields expected;
  } cases[] = {
      {"12/16/2025  7:52:38a-\tEvent triggered: Quote",
       {{5, "12/16/2025  7:52:38a-"}, {120, "Event triggered: Quote"}}},
      {"no tab at all", {{5, "no tab at all"}}},
      {"a\t\tb", {{5, "a"}, {200, "b"}}},                            // the empty field keeps its stop
      {"a\tb\tc\tabcd", {{5, "a"}, {120, "b"}, {200, "c"}, {276, "abcd"}}},  // ends at 300
      {"a\tb\t", {{5, "a"}, {120, "b"}}},                            // a trailing tab starts nothing
      {"0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13",
       {{5, "0"}, {120, "1"}, {200, "2"}, {294, "3"}, {169, "4"}, {216, "5"}, {223, "6"}, {282, "7"},
        {320, "8"}, {380, "9"}, {400, "10"}, {420, "11"}, {0, "12"}, {0, "13"}}},
      // past the fourteenth stop the fields follow one another from the last stop
      {"0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\tab\tcde\tf",
       {{5, "0"}, {120, "1"}, {200, "2"}, {294, "3"}, {169, "4"}, {216, "5"}, {223, "6"}, {282, "7"},
        {320, "8"}, {380, "9"}, {400, "10"}, {420, "11"}, {0, "12"}, {0, "ab"}, {12, "cde"}, {30, "f"}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(texts(draw(c.line)), c.expected);
  }
}

TEST_F(LogDrawTest, BackgroundAndSelection) {
  auto plain = draw("a\tb");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.front().type, DrawOp::Fill);
  EXPECT_EQ(plain.front().rgb, 0xCCCCCCu);  // pale grey for the default background
  EXPECT_EQ(plain.front().rect.yTop, 100);
  for (auto &o : plain) EXPECT_NE(o.type, DrawOp::Invert);

  auto sel = draw("a\tb", true);
  ASSERT_FALSE(sel.empty());
  EXPECT_EQ(sel.back().type, DrawOp::Invert);  // a selected line shows inverted
  EXPECT_EQ(sel.back().rect.xRight, 438);
}

// The whole line is drawn; one wider than the list ends in "…" where the list ends (never
// inside a character) and is marked cut, so that the list offers its whole text.
TEST_F(LogDrawTest, LinesAreDrawnWholeOrEndInAnEllipsisWhereTheListEnds) {
  const std::string e = "\xE2\x80\xA6", ue = "\xC3\xBC";  // "…", "ü"
  auto times = [](const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  struct Case {
    const char *what;
    std::string line;
    LONG right;
    Fields expected;
    bool cut;
  } cases[] = {
      // 6 pixels a character: from x 5, 71 characters and the ellipsis end by 438
      {"150 characters, list 438 wide", std::string(150, 'x'), 438, {{5, std::string(71, 'x') + e}}, true},
      {"150 characters, list 1000 wide", std::string(150, 'x'), 1000, {{5, std::string(150, 'x')}}, false},
      {"exactly as wide as the list", std::string(72, 'x'), 437, {{5, std::string(72, 'x')}}, false},
      {"the message cut, UTF-8", "7:52:38a-\t" + times(ue, 60), 438,
       {{5, "7:52:38a-"}, {120, times(ue, 52) + e}}, true},
      {"fields after the cut are not drawn", "a\t" + std::string(60, 'y') + "\tc", 438,
       {{5, "a"}, {120, std::string(52, 'y') + e}}, true},
      {"code page 850 is shown as UTF-8", "a\tCaf\x82", 438, {{5, "a"}, {120, "Caf\xC3\xA9"}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HWND list = child(IDW_LOG);
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(c.line.c_str()));
    bool cut = !c.cut;
    auto ops = pm::headless::drawListItem(list, 0, RECTL{0, 87, c.right, 100}, false, &cut);
    EXPECT_EQ(texts(ops), c.expected);
    EXPECT_EQ(cut, c.cut);
    // The list keeps the line as it was.
    char stored[300];
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof stored), MPFROMP(stored));
    EXPECT_EQ(stored, c.line);
  }
}

TEST_F(LogDrawTest, PieceByPiece) {
  char sub[220];
  const char *text = "ab\tcd";
  const char *rest = pullsub(sub, sizeof sub, text);
  EXPECT_STREQ(sub, "ab");
  EXPECT_EQ(rest, text + 3);
  rest = pullsub(sub, sizeof sub, rest);
  EXPECT_STREQ(sub, "cd");
  EXPECT_EQ(*rest, '\0');
  char small[3];
  pullsub(small, sizeof small, "abcdef");
  EXPECT_STREQ(small, "ab");

  HPS hps = WinGetPS(child(IDW_LOG));
  EXPECT_EQ(textwidth(hps, "abcd"), 24);
  EXPECT_EQ(textwidth(hps, ""), 0);
  WinReleasePS(hps);
}

TEST_F(LogDrawTest, LineHeightIsTheFontsAscenderAndDescender) {
  EXPECT_EQ(SHORT1FROMMR(mesize(hwndMain)), 13);
  EXPECT_EQ(SHORT2FROMMR(mesize(hwndMain)), 0);
  pm::WindowInfo info;
  pm::pmQueryWindow(child(IDW_LOG), &info);
  EXPECT_EQ(info.itemHeight, 13);
}

}  // namespace
