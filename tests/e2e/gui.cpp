/*
 * Runs each GUI test against its own X server and reads the program's results from a file. Set-up
 * fixes the output path and brings up the display, and launch then starts the program on it with
 * that file as its output. The waiting helpers poll either that file or the screen, because the
 * program works at its own pace. The two free functions at the end turn settings text and output
 * lines into values to compare.
 */
#include "tests/e2e/gui.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

void GuiTest::SetUp() {
  ZorvikTest::SetUp();
  outPath = hostPath("out.txt");
  startDisplay(1024, 768);
}

void GuiTest::startDisplay(int width, int height) {
  wm.stop();
  screen.close();
  ASSERT_TRUE(xvfb.start(width, height)) << "Xvfb did not start";
  ASSERT_TRUE(screen.open(xvfb.display()));
  std::string wanted = xh::windowManagerWanted();
  underWm = !wanted.empty();
  if (underWm) {
    ASSERT_EQ(wanted, "openbox") << "ZORVIK_E2E_WM names a window manager the tests do not know";
    ASSERT_TRUE(wm.start(xvfb.display(), root + "/wm", hostPath("openbox.txt")))
        << "openbox did not start: " << readFile(hostPath("openbox.txt"));
  }
}

void GuiTest::TearDown() {
  // A failed case leaves a picture of the screen as it was, where the run asks for one
  // (scripts/test-under-load does).
  const char *shots = std::getenv("ZORVIK_E2E_FAILSHOTS");
  if (shots && *shots && HasFailure()) {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name() + (underWm ? ".openbox" : "");
    // Names of parameterised cases contain slashes, which would otherwise be taken as folders:
    // "Closes/X.Y/Signal" becomes "Closes_X.Y_Signal".
    for (char &c : name)
      if (c == '/') c = '_';
    std::filesystem::create_directories(shots);
    screen.grab().savePpm(std::string(shots) + "/" + name + ".ppm");
  }
  // The program goes first and the X server last, since the others are all connected to it.
  child.kill();
  wm.stop();
  screen.close();
  xvfb.stop();
  ZorvikTest::TearDown();
}

void GuiTest::launch(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  // HOME inside the test's folder, unless given; it exists, as a user's home does (GTK's
  // file chooser complains about a missing one).
  std::filesystem::create_directories(root + "/home");
  std::vector<std::string> e{"HOME=" + root + "/home"};
  e.insert(e.end(), env.begin(), env.end());
  e.push_back("DISPLAY=" + xvfb.display());
  ASSERT_TRUE(child.start(argv, e, cwd, outPath));
}

std::string GuiTest::output() const { return readFile(outPath); }

std::string GuiTest::waitLine(const std::string &prefix, int timeoutMs) {
  std::string found;
  xh::waitUntil(
      [&] {
        std::istringstream in(output());
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
          // Each poll rereads the file from its start, so n counts all lines and the first `taken`
          // are passed over. With taken at 2 and a match on the fifth line, taken becomes 5: lines
          // three and four cannot match later. Without a match it stays 2.
          if (n++ < taken) continue;
          if (line.rfind(prefix, 0) == 0) {
            taken = n;
            found = line;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

bool GuiTest::waitTopLevelsAbove(int count, int timeoutMs) {
  return xh::waitUntil([&] { return screen.viewableTopLevels() > count; }, timeoutMs);
}

bool GuiTest::menuKeys(const char *menuKey, const char *itemKey) {
  // Counted before the key is pressed, or a quick menu would already be in the count and the wait
  // would fail.
  int before = screen.viewableTopLevels();
  screen.key(menuKey, true);
  if (!waitTopLevelsAbove(before)) return false;
  if (itemKey) screen.key(itemKey);
  return true;
}

bool GuiTest::keyboardIn(unsigned long window) {
  xh::Rect d = screen.geometry(window);
  screen.pointTo(d.x + d.w / 2, d.y + 10);
  grabWhen([&](const xh::Shot &s) { return s.at(d.x + 4, d.y + d.h - 4) != 0u; });
  return !underWm || screen.waitFocus(window);
}

int GuiTest::waitExit(int timeoutMs) {
  int code = -1;
  if (!child.wait(timeoutMs, code)) return -1;
  return code;
}

std::string settingValue(const std::string &text, const std::string &key) {
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += key.size()) {
    size_t p = at + key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    // The key must begin a line and be followed by optional blanks and "=". Looking for "Port"
    // thus passes over "MyPort=1" and "Ports=2", and takes "7" from "Port  = 7". An empty value
    // gives "", not "<missing>".
    if ((at == 0 || text[at - 1] == '\n') && p < text.size() && text[p] == '=') {
      size_t e = text.find_first_of("\r\n", p + 1);
      std::string v = text.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      return v;
    }
  }
  return "<missing>";
}

std::map<int, xh::Rect> parseRects(const std::string &out) {
  std::map<int, xh::Rect> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string tag;
    int id;
    xh::Rect r;
    // Other output and incomplete lines are skipped; a repeated id keeps its last rectangle.
    if (l >> tag >> id >> r.x >> r.y >> r.w >> r.h && tag == "RECT") m[id] = r;
  }
  return m;
}
