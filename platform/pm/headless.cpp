// The headless backend: fixed metrics and screen, logged message boxes, scripted input.
#include "platform/pm/headless.h"

#include <poll.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pm/internal.h"
#include "platform/text/utf8.h"

namespace pm::headless {

// Stands in for a screen and a user so that a program can run without either. The Headless object
// holds queues of prepared answers, file choices and steps, and logs of the requests made; the
// free functions reach it through H() and do nothing, or return empty results, when another
// backend is installed. Waits of the window system arrive in pump() or pumpFds(). Drawing goes to
// a RecordingSurface, which lists the operations in order and measures text with the same
// charWidth() as the backend, so both agree.
LONG charWidth(const FontSpec &f) { return (f.points * 3 + 2) / 4; }

void metrics(const FontSpec &f, FONTMETRICS *fm) {
  *fm = FONTMETRICS{};
  std::snprintf(fm->szFamilyname, sizeof fm->szFamilyname, "%s",
                f.face.empty() ? "System Proportional" : f.face.c_str());
  std::snprintf(fm->szFacename, sizeof fm->szFacename, "%s", fm->szFamilyname);
  // Integer division throughout: 10 points give an ascender of 12, a descender of 4 and a line of
  // 16.
  fm->lMaxAscender = f.points + f.points / 4;
  fm->lMaxDescender = (f.points + 2) / 3;
  fm->lEmHeight = f.points;
  fm->lXHeight = f.points / 2;
  fm->lLowerCaseAscent = fm->lMaxAscender;
  fm->lLowerCaseDescent = fm->lMaxDescender;
  fm->lAveCharWidth = charWidth(f);
  fm->lMaxCharInc = charWidth(f);
  fm->lMaxBaselineExt = fm->lMaxAscender + fm->lMaxDescender;
  // In tenths of a point, so 10 points become 100.
  fm->sNominalPointSize = (SHORT)(f.points * 10);
}

namespace {

// Characters of the text as the screen would show it (each one the same width).
LONG shownChars(const char *text, LONG len) {
  if (!text || len <= 0) return 0;
  LONG n = 0;
  // UTF-8 continuation bytes (binary 10xxxxxx) are not counted, so a two-byte letter such as C3 A9
  // counts as one character.
  for (unsigned char c : hosttext::shown(text, (size_t)len))
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

class RecordingSurface : public Surface {
 public:
  std::vector<DrawOp> ops;
  FontSpec font;
  void fillRect(const RECTL &r, ULONG rgb) override {
    DrawOp o;
    o.type = DrawOp::Fill;
    o.rect = r;
    o.rgb = rgb;
    ops.push_back(o);
  }
  void drawText(LONG x, LONG y, const char *text, LONG len, ULONG rgb) override {
    DrawOp o;
    o.type = DrawOp::Text;
    o.x = x;
    o.y = y;
    // Copies exactly len bytes; the text needs no terminating zero.
    o.text.assign(text, (size_t)len);
    o.rgb = rgb;
    ops.push_back(o);
  }
  LONG textWidth(const char *text, LONG len) override { return shownChars(text, len) * charWidth(font); }
  void fontMetrics(FONTMETRICS *fm) override { metrics(font, fm); }
  void invertRect(const RECTL &r) override {
    DrawOp o;
    o.type = DrawOp::Invert;
    o.rect = r;
    ops.push_back(o);
  }
  void setFont(const FontSpec &f) override { font = f; }
};

class Headless : public Backend {
 public:
  std::vector<BoxRecord> boxes;
  std::deque<ULONG> answers;
  std::deque<std::string> files;
  std::vector<FileDialogRequest> fileRequests;
  std::deque<std::function<void()>> steps;
  std::function<void()> stall;
  std::string clip;
  bool haveClip = false;
  size_t reads = 0;

  const char *name() const override { return "headless"; }
  bool isHeadless() const override { return true; }

  void pump(int64_t deadline) override {
    // Tested before the steps, so merely reading the queue never runs one.
    if (deadline == PUMP_NOWAIT) {
      reads++;
      return;
    }
    if (!steps.empty()) {
      // Taken off the queue before it runs: a step that opens a modal loop comes back into pump(),
      // which must then find the following step and not this one again.
      auto f = std::move(steps.front());
      steps.pop_front();
      f();
      return;
    }
    int64_t now = DosQuerySysMsec();
    if (DosFakeClockActive()) {
      if (deadline == PUMP_FOREVER) {
        if (stall) {
          // pump() returns after the handler, so the handler has to provide something that lets
          // the waiting loop go on, or the wait may come straight back here.
          stall();
        } else {
          std::fprintf(stderr, "headless: the program waits for input that no test step provides\n");
          std::abort();
        }
        return;
      }
      // At 1000 with a deadline of 1250 the clock moves on by 250; a deadline already reached
      // leaves it alone.
      if (deadline > now) DosFakeClockAdvanceMs(deadline - now);
      return;
    }
    int timeout = -1;
    if (deadline != PUMP_FOREVER) {
      int64_t left = deadline - now;
      // A deadline already past polls without sleeping; one too far off for an int is cut to
      // INT_MAX, which only ends this wait early.
      timeout = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : (int)left);
    }
    struct pollfd p {};
    p.fd = pmWakeFd();
    p.events = POLLIN;
    // Without a wake descriptor poll() gets no descriptors and just sleeps for the timeout.
    poll(&p, p.fd >= 0 ? 1 : 0, timeout);
  }

  // A real wait on the descriptors and the wake descriptor, on either clock: the window
  // system bounds it on a fake clock. Scripted steps are left to the modal loops.
  int pumpFds(int64_t deadline, struct pollfd *fds, int count) override {
    std::vector<struct pollfd> p(fds, fds + count);
    // Added last, so the first count entries keep the caller's indexes when the results are copied
    // back.
    p.push_back(pollfd{pmWakeFd(), POLLIN, 0});
    int timeout = -1;
    if (deadline != PUMP_FOREVER) {
      int64_t left = deadline - DosQuerySysMsec();
      timeout = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : (int)left);
    }
    // On a timeout or an error the caller's revents are left as they were.
    if (poll(p.data(), p.size(), timeout) <= 0) return 0;
    int ready = 0;
    // The wake descriptor is left out of the count, so a wake-up alone returns 0.
    for (int i = 0; i < count; i++) {
      fds[i].revents = p[(size_t)i].revents;
      if (fds[i].revents) ready++;
    }
    return ready;
  }

  void screenSize(LONG *cx, LONG *cy) override {
    *cx = SCREEN_CX;
    *cy = SCREEN_CY;
  }
  LONG textWidth(const FontSpec &f, const char *text, LONG len) override { return shownChars(text, len) * charWidth(f); }
  void fontMetrics(const FontSpec &f, FONTMETRICS *fm) override { metrics(f, fm); }

  ULONG messageBox(const MessageBoxRequest &req) override {
    std::fprintf(stderr, "[message box] %s: %s\n", req.title.c_str(), req.text.c_str());
    ULONG a;
    if (!answers.empty()) {
      // A queued answer is used as it is, without checking that the box has such a button.
      a = answers.front();
      answers.pop_front();
    } else {
      switch (req.style & 0x000f) {
        case MB_OKCANCEL: a = MBID_OK; break;
        case MB_RETRYCANCEL: a = MBID_RETRY; break;
        case MB_ABORTRETRYIGNORE: a = MBID_ABORT; break;
        case MB_YESNO:
        case MB_YESNOCANCEL: a = MBID_YES; break;
        case MB_CANCEL: a = MBID_CANCEL; break;
        case MB_ENTER:
        case MB_ENTERCANCEL: a = MBID_ENTER; break;
        default: a = MBID_OK; break;
      }
    }
    // Recorded once the answer is known, so each record holds the request together with its reply.
    boxes.push_back(BoxRecord{req, a});
    return a;
  }

  bool fileDialog(const FileDialogRequest &req, std::string *hostPath) override {
    // Logged before the outcome is decided, so cancelled dialogs appear in the list too.
    fileRequests.push_back(req);
    if (files.empty()) return false;
    std::string f = files.front();
    files.pop_front();
    // The empty entry has been used up by now, so it cancels this one dialog and the next call
    // takes the following choice.
    if (f.empty()) return false;
    *hostPath = f;
    return true;
  }

  void setClipboardText(const std::string &text) override {
    clip = text;
    haveClip = true;
  }
  bool clipboardText(std::string *text) override {
    // The flag tells a clipboard that was never set from one holding an empty text.
    if (!haveClip) return false;
    *text = clip;
    return true;
  }
};

// Null when another backend is installed, as the dynamic_cast then fails; callers must test it.
Headless *H() { return dynamic_cast<Headless *>(WinQueryBackend()); }

// boxes() and fileDialogs() return references, so they need a lasting empty list for the case
// without a headless backend.
const std::vector<BoxRecord> noBoxes;
const std::vector<FileDialogRequest> noFiles;

std::string plain(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c != '~') r += c;
  }
  return r;
}

HWND findIn(HWND h, const std::string &text) {
  WindowInfo i;
  if (!pmQueryWindow(h, &i)) return 0;
  // Only the window's text loses its "~", so look for "Open" to find "~Open"; a search text
  // containing "~" matches nothing.
  if (plain(i.text) == text) return h;
  // A window is tested before its children, and the children from last to first.
  for (auto it = i.children.rbegin(); it != i.children.rend(); ++it) {
    if (HWND f = findIn(*it, text)) return f;
  }
  return 0;
}

}  // namespace

bool active() { return H() != nullptr; }
const std::vector<BoxRecord> &boxes() { return H() ? H()->boxes : noBoxes; }
void clearBoxes() {
  if (H()) H()->boxes.clear();
}
void answerNextBox(ULONG mbid) {
  if (H()) H()->answers.push_back(mbid);
}
void chooseNextFile(const std::string &hostPath) {
  if (H()) H()->files.push_back(hostPath);
}
const std::vector<FileDialogRequest> &fileDialogs() { return H() ? H()->fileRequests : noFiles; }
void script(std::function<void()> step) {
  if (H()) H()->steps.push_back(std::move(step));
}
size_t queueReads() { return H() ? H()->reads : 0; }
size_t scriptPending() { return H() ? H()->steps.size() : 0; }
void onStall(std::function<void()> handler) {
  if (H()) H()->stall = std::move(handler);
}

int dispatchPending() {
  int n = 0;
  QMSG q;
  // Looks without removing first, so that WM_QUIT can stay in the queue for the program's own
  // loop. Messages posted by the handlers are dispatched in the same run, so a handler that keeps
  // posting keeps this loop going.
  while (WinPeekMsg(0, &q, 0, 0, 0, PM_NOREMOVE)) {
    if (q.msg == WM_QUIT) break;
    WinPeekMsg(0, &q, 0, 0, 0, PM_REMOVE);
    WinDispatchMsg(0, &q);
    n++;
  }
  return n;
}

std::vector<DrawOp> drawListItem(HWND list, LONG index, const RECTL &rect, bool selected, bool *cut) {
  RecordingSurface s;
  bool c = pmDrawListItem(list, index, s, rect, selected);
  if (cut) *cut = c;
  return s.ops;
}

std::vector<DrawOp> paintWindow(HWND hwnd) {
  RecordingSurface s;
  // Stays empty if the window doesn't exist; pmPaintWindow then returns at once and the result has
  // no operations.
  RECTL r{0, 0, 0, 0};
  WinQueryWindowRect(hwnd, &r);
  pmPaintWindow(hwnd, s, r);
  return s.ops;
}

HWND findByText(const std::string &text) {
  std::vector<HWND> top = pmTopLevelWindows();
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    if (HWND f = findIn(*it, text)) return f;
  }
  return 0;
}

HWND findTopLevel(USHORT id) {
  for (HWND h : pmTopLevelWindows()) {
    WindowInfo i;
    if (pmQueryWindow(h, &i) && i.id == id) return h;
  }
  return 0;
}

HWND poppedMenu() {
  if (!detail::windowSystem()) return 0;
  // Looks among the children of HWND_OBJECT, not among the top-level windows.
  for (HWND h : detail::windowSystem()->objects) {
    WindowInfo i;
    if (pmQueryWindow(h, &i) && i.kind == Kind::Menu && i.poppedUp) return h;
  }
  return 0;
}

std::string clipboard() { return H() && H()->haveClip ? H()->clip : std::string(); }

}  // namespace pm::headless

namespace pm {
Backend *pmCreateHeadlessBackend() { return new headless::Headless(); }
}  // namespace pm
