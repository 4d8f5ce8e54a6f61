/*
 * Carries out item commands that arrive over the session bus, and sends a separate run's command
 * to the client already running. oncommand checks a call, queues it in pending and posts a
 * message; runpending later takes it from the message loop, and carryout runs it and replies with
 * the activity lines it logged. The hold kept by handlingtimer stops commands and fetches from
 * overlapping. controlstart must have made the window before calls are served, because oncommand
 * posts to it. controlforward is the calling side and uses none of this state.
 */
#include "app/control.h"

#include <strings.h>

#include <cstdio>
#include <deque>
#include <string>

#include "app/shell.h"
#include "app/startup.h"
#include "app/yield.h"
#include "history/favourites.h"
#include "history/hook.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "platform/session/session.h"
#include "scheduler/itemtable.h"

namespace {

// What a command does in the running client; *shown takes what a run of its own prints
// after its activity lines.
struct ItemCommand {
  const char *name;
  int (*run)(LONG item, std::string *shown);
};

int runprevious(LONG item, std::string *shown) { return zorvikprevious(item, shown); }
int runkeep(LONG item, std::string *) { return keepcurrent(item); }
int runtrigger(LONG item, std::string *) { return zorviktrigger(item); }
int runneveragain(LONG item, std::string *shown) { return zorvikneveragain(item, shown); }

const ItemCommand kCommands[] = {
    {"previous", runprevious},
    {"keep", runkeep},
    {"never-again", runneveragain},
    {"trigger", runtrigger},
};

// The result points into the constant table, so a queued Pending can keep it without owning it.
const ItemCommand *findcommand(const char *name) {
  for (const ItemCommand &c : kCommands)
    if (strcasecmp(c.name, name) == 0) return &c;
  return nullptr;
}

// The row number is the item's index in configtbl, whose end is marked by a null itemname; -1
// means no such name.
LONG finditem(const char *name) {
  for (LONG k = 0; configtbl[k].itemname != nullptr; k++)
    if (strcasecmp(name, configtbl[k].itemname) == 0) return k;
  return -1;
}

// A call waiting for its turn.
struct Pending {
  unsigned long call;
  LONG item;
  const ItemCommand *command;
  int64_t since;  // DosQuerySysMsec when it came
};

const char kWindowClass[] = "ZorvikControl";
const ULONG WM_CONTROLRUN = WM_USER + 1;
const ULONG kHoldTimer = 1;
const ULONG kHoldRetryMs = 1000;

HWND controlwnd = NULLHANDLE;
std::deque<Pending> pending;
// The activity lines of the command carried out now, as a run of its own echoes them.
std::string *capturing = nullptr;

// Installed as mclogshown by controlstart, so it sees lines logged at other times too; with no
// capture under way it drops them.
void capture(const char *line) {
  if (!capturing) return;
  *capturing += line;
  *capturing += "\n";
}

// Logs line and answers call with code, the line as the text.
void answerwithline(unsigned long call, int code, const char *line) {
  // The capture under way is put aside and restored afterwards, because this can run from a
  // message loop inside another command, whose reply must not pick up this line.
  std::string text, *outer = capturing;
  capturing = &text;
  mclog(line);
  capturing = outer;
  SesCommandReply(call, code, text);
}

void carryout(const Pending &p) {
  std::string text, shown, *outer = capturing;
  capturing = &text;
  // The hold is taken before the command runs: if the command serves messages while it waits, a
  // nested runpending finds the hold and leaves the queue waiting.
  handlingtimer(1);
  int rc = p.command->run(p.item, &shown);
  handlingtimer(0);
  capturing = outer;
  // Activity lines come first, then what the command put in shown, the order in which a run of its
  // own prints them.
  SesCommandReply(p.call, rc, text + shown);
}

// Carries out the waiting commands in turn; while the timer is held (a fetch, a dialog,
// another command) they wait, each at most CONTROL_HOLD_MS.
void runpending() {
  while (!pending.empty()) {
    // The hold is asked for again before each command, as the one just carried out may have let
    // other work start.
    if (handlingtimer(3) != 0) {
      int64_t now = DosQuerySysMsec();
      // Calls are queued in order of arrival, so the front one has waited longest and the loop can
      // stop at the first that is still in time. A call from 10000 is given up at 70000, as 70000
      // - 10000 reaches the 60000 limit.
      while (!pending.empty() && now - pending.front().since >= CONTROL_HOLD_MS) {
        Pending p = pending.front();
        pending.pop_front();
        char line[200];
        snprintf(line, sizeof line, "Zorvik was busy for a minute: %s %s was not carried out.", p.command->name,
                 configtbl[p.item].itemname);
        answerwithline(p.call, 1, line);
      }
      // No message announces the end of the hold, so the timer brings runpending back in a second.
      if (!pending.empty()) WinStartTimer(hab, controlwnd, kHoldTimer, kHoldRetryMs);
      return;
    }
    WinStopTimer(hab, controlwnd, kHoldTimer);
    Pending p = pending.front();
    // Taken off the queue before it runs, so that a nested runpending cannot meet the same call
    // again and answer it twice.
    pending.pop_front();
    carryout(p);
  }
}

// A new call's posted message and the retry timer both lead to runpending, so it makes no
// difference which of them finds the hold released.
MRESULT controlproc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTROLRUN || (msg == WM_TIMER && static_cast<ULONG>(SHORT1FROMMP(mp1)) == kHoldTimer)) {
    runpending();
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A call from the bus (it must not wait): a usage error is answered at once, anything
// else waits for the message loop.
void oncommand(void *, unsigned long call, const char *item, const char *command) {
  // The command is checked before the item, so a call with both wrong hears only about the
  // command. Code 2 marks a usage error, as against 1 for a command given up after waiting.
  const ItemCommand *c = findcommand(command);
  if (!c) {
    std::string text = std::string("Unknown command \"") + command + "\": it is one of";
    for (const ItemCommand &k : kCommands) text += std::string(" ") + k.name;
    SesCommandReply(call, 2, text + ".\n");
    return;
  }
  LONG row = finditem(item);
  if (row < 0) {
    std::string text = std::string("Unknown item \"") + item + "\": it is one of these names (letter case ignored):";
    for (LONG k = 0; configtbl[k].itemname != nullptr; k++) text += std::string(" ") + configtbl[k].itemname;
    SesCommandReply(call, 2, text + "\n");
    return;
  }
  // The arrival time is taken here, so time spent behind other queued commands counts towards the
  // limit as well.
  pending.push_back({call, row, c, DosQuerySysMsec()});
  WinPostMsg(controlwnd, WM_CONTROLRUN, MPVOID, MPVOID);
}

void tellchanged(LONG item, const char *hostfile) { SesCommandChanged(configtbl[item].itemname, hostfile); }

}  // namespace

void controlstart() {
  if (controlwnd) return;
  if (!WinRegisterClass(hab, kWindowClass, controlproc, 0, 0)) return;
  controlwnd =
      WinCreateWindow(HWND_OBJECT, kWindowClass, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
  if (!controlwnd) return;
  // When serving fails the window goes again and controlwnd is cleared, so controlstop has nothing
  // to undo and a later controlstart can try afresh.
  if (!SesCommandServe(oncommand, nullptr)) {
    WinDestroyWindow(controlwnd);
    controlwnd = NULLHANDLE;
    return;
  }
  // The two hooks are set last, once calls are really being served.
  mclogshown = capture;
  itemchangedtold = tellchanged;
}

void controlstop() {
  if (!controlwnd) return;
  // The hooks go first, so no change or activity line is passed on while the rest is taken down.
  itemchangedtold = nullptr;
  mclogshown = nullptr;
  // The waiting calls are answered as the session's bus goes.
  pending.clear();
  WinStopTimer(hab, controlwnd, kHoldTimer);
  WinDestroyWindow(controlwnd);
  controlwnd = NULLHANDLE;
}

BOOL controlforward(LONG item, const char *command, int *rc) {
  // Blocks until there is an answer or a limit is reached. The result code starts as 1 and only an
  // answered call replaces it, so the other outcomes that return TRUE end the run with 1.
  SesCallResult r = SesCommandCall(configtbl[item].itemname, command, CONTROL_ANSWER_MS, CONTROL_MOST_MS);
  const char *client = "zorvik: the Zorvik client running in this session";
  *rc = 1;
  switch (r.status) {
    // The one outcome that returns FALSE: the caller then does the work itself. In the others it
    // must not, since the client may have done it or may still do it.
    case SES_CALL_NOTRUNNING:
      return FALSE;
    case SES_CALL_ANSWERED:
      // Written by its size, not as a format, so percent signs in a quote come out as they are.
      fwrite(r.text.data(), 1, r.text.size(), stdout);
      fflush(stdout);
      *rc = r.code;
      break;
    case SES_CALL_REFUSED:
      fprintf(stderr, "%s refused the command: %s\n", client, r.text.c_str());
      break;
    case SES_CALL_NOANSWER:
      // The limits are in milliseconds: 5000 / 1000 prints 5 seconds here, and 1800000 / 60000
      // prints 30 minutes below.
      fprintf(stderr, "%s does not answer (for %lu seconds): the command was not carried out.\n", client,
              CONTROL_ANSWER_MS / 1000);
      break;
    case SES_CALL_LOST:
      fprintf(stderr, "%s stopped answering (for %lu seconds) while it carried out the command; it may still "
              "carry it out.\n", client, CONTROL_ANSWER_MS / 1000);
      break;
    case SES_CALL_TOOLONG:
      fprintf(stderr, "%s did not finish the command within %lu minutes; it may still carry it out.\n", client,
              CONTROL_MOST_MS / 60000);
      break;
    case SES_CALL_ENDED:
      fprintf(stderr, "%s ended before it answered: the command may not have been carried out.\n", client);
      break;
    case SES_CALL_NOBUS:
      fprintf(stderr, "zorvik: the session bus does not answer: the command was not carried out.\n");
      break;
    case SES_CALL_FAILED:
      fprintf(stderr, "zorvik: the command could not be given to the Zorvik client running in this session: %s\n",
              r.text.c_str());
      break;
  }
  return TRUE;
}
