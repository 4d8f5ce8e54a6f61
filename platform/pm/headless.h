// The headless backend and its test driver.
//
// Fixed metrics: a font of p points has characters (3p + 2) / 4 pixels wide (every character
// the same, counted in the text as shown: UTF-8, else code page 850), a maximum ascender of
// p + p / 4 and a maximum descender of (p + 2) / 3 ("8.Helv": 6 pixels a character, 10 + 3 =
// 13 high); the default font has 10 points. The screen is 1024 x 768.
//
// Message boxes are written to standard error ("[message box] title: text") and answered
// with the next queued answer, else with their first button (OK for MB_OK). The file dialog
// takes the next queued choice, else it is cancelled. The clipboard is kept in memory.
//
// Driving: the pmUser* calls of backend.h queue input like a user would; dispatchPending()
// runs the queue until it is empty. A modal loop (dialog, nested WinGetMsg) that waits runs
// the next scripted step (script()) first; with no step left it waits: on the real clock it
// sleeps until the deadline, on the fake clock it advances the clock to the deadline, and
// with no deadline on the fake clock it calls the stall handler (the default one prints a
// note and aborts, as the test could never go on). A wait with descriptors (WinWaitMsgFds)
// runs no step and moves no clock: it waits for real, for the descriptors, the wake
// descriptor (posts from other threads, signals) and the deadline.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/pm/backend.h"

namespace pm::headless {

constexpr LONG SCREEN_CX = 1024;
constexpr LONG SCREEN_CY = 768;

LONG charWidth(const FontSpec &f);
void metrics(const FontSpec &f, FONTMETRICS *fm);

struct BoxRecord {
  MessageBoxRequest request;
  ULONG answer = 0;
};

// What a headless drawing recorded.
struct DrawOp {
  enum Type { Fill, Text, Invert } type = Fill;
  RECTL rect{0, 0, 0, 0};  // Fill, Invert
  LONG x = 0, y = 0;       // Text: start of the baseline
  std::string text;
  ULONG rgb = 0;
};

// False when the installed backend is not the headless one.
bool active();

// Message boxes shown so far, oldest first.
const std::vector<BoxRecord> &boxes();
void clearBoxes();
void answerNextBox(ULONG mbid);
// File dialogs: the next one chooses this host path (or is cancelled with an empty path).
void chooseNextFile(const std::string &hostPath);
const std::vector<FileDialogRequest> &fileDialogs();

// Steps run one at a time whenever a loop waits for input.
void script(std::function<void()> step);
size_t scriptPending();
void onStall(std::function<void()> handler);

// How often the queue has been read so far (the backend pumped without waiting): a thread
// that sleeps while it waits reads it a few times, one that polls reads it without end.
size_t queueReads();

// Runs the queue until nothing is pending (WM_QUIT is left in the queue); returns the
// number of messages dispatched.
int dispatchPending();

// Draws an owner-drawn list item (pmDrawListItem) on a recording surface; *cut (when given)
// tells whether its text was shown cut short.
std::vector<DrawOp> drawListItem(HWND list, LONG index, const RECTL &rect, bool selected, bool *cut = nullptr);
// Paints a window (pmPaintWindow) on a recording surface.
std::vector<DrawOp> paintWindow(HWND hwnd);

// The first window (depth first from the top-level windows) whose text is `text`
// (mnemonic "~" ignored), or 0.
HWND findByText(const std::string &text);
// The top-level window with this window id, or 0.
HWND findTopLevel(USHORT id);
// The pop-up menu currently shown, or 0.
HWND poppedMenu();
// The clipboard's text.
std::string clipboard();

}  // namespace pm::headless
