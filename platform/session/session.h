// The desktop session's services over D-Bus: notifications, a tray icon (a
// StatusNotifierItem with its com.canonical.dbusmenu menu), the machine waking from
// sleep, a metered network connection, the network coming back, the power profile, and
// the desktop's light or dark scheme.
//
// Built on sd-bus: one descriptor per bus, watched by the window system's own wait
// (WinWatchFd), so an idle client sleeps in that one wait. Nothing here waits for a
// peer: calls are sent and their replies handled when they come; a missing bus or
// service only means that nothing is shown. All calls happen on the window thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

// Connects to the session bus and the system bus, those that can be reached, and starts
// watching for wake-ups; what cannot be reached is left out. onWake(ctx) runs (on the
// window thread, from a wait of the window system) after the machine wakes from sleep
// (logind's PrepareForSleep(false), or the boot-time clock running ahead of the
// monotonic one) or after the wall clock is set. TRUE when either bus was reached.
BOOL SesInitialize(HAB hab, void (*onWake)(void *ctx), void *ctx);
// For a run of one pass, instead of SesInitialize: the session bus (notifications), and
// NetworkManager asked once whether the connection is metered and power-profiles-daemon
// for its profile, waiting at most msec for both answers together (without a system bus,
// a service or its answer in time: not metered, not power saver); nothing is followed
// afterwards; then the Settings portal asked for the desktop's scheme within the same
// time. TRUE when the session bus was reached.
BOOL SesInitializeOnce(HAB hab, ULONG msec);
// For a run of one command (--trigger), instead: the session bus alone, with the Settings
// portal asked once for the desktop's scheme, waiting at most msec for its answer; nothing
// else is asked or followed. TRUE when the session bus was reached.
BOOL SesInitializeScheme(HAB hab, ULONG msec);
// Where a refused call of ours is told, one line each (a diagnostic log); none by default.
// Set before SesInitialize, SesInitializeOnce or SesInitializeScheme, it is told already
// what their own waits read; SesTerminate ends it.
void SesSetDiagnostic(void (*line)(const char *text));
// Closes the buses and ends the tray item; harmless when not initialized.
void SesTerminate();

// TRUE when NetworkManager says the connection is metered (Metered 1 "yes" or 3 "guessed
// yes"); FALSE when it says otherwise or cannot be asked.
BOOL SesMetered();

// onReturn(ctx) runs (on the window thread, from a wait of the window system) when
// NetworkManager's State becomes 70 (connected globally) after a lower State of the same
// NetworkManager; its first State, and a State that stays 70, are no return. Null: none.
void SesOnNetworkReturn(void (*onReturn)(void *ctx), void *ctx);
// TRUE when NetworkManager's last State is below 70 (not connected globally); FALSE when
// it is 70 or not known.
BOOL SesNetworkDown();

// TRUE when power-profiles-daemon's ActiveProfile is "power-saver"; FALSE when it is
// another profile, is not a string, or cannot be asked.
BOOL SesPowerSaver();

// The desktop's scheme, from the Settings portal (org.freedesktop.portal.Desktop,
// org.freedesktop.portal.Settings: ReadOne, on older portals Read, of
// org.freedesktop.appearance color-scheme), asked when a portal appears and followed
// through its SettingChanged signal (only the portal's own). TRUE when it prefers dark
// (1); FALSE for no preference or light, without a session bus or a portal, and for an
// answer that is no such number (told on the diagnostic line).
BOOL SesPrefersDark();
// changed(ctx) runs on the window thread, from a wait of the window system, whenever
// SesPrefersDark's answer changes (also when the first answer is dark).
void SesOnSchemeChange(void (*changed)(void *ctx), void *ctx);

// Shows a notification (org.freedesktop.Notifications.Notify) from app "Zorvik":
// summary, body, and a picture file (a host path, "" for none) as its image. FALSE
// without a session bus or when the call cannot be made; whether a notification service
// shows it is not waited for, and its refusal goes to the diagnostic line.
//
// Every text handed to the bus here and below (the notification's, the tray item's, its
// tooltip and menu labels) goes out as UTF-8: as it is when it is UTF-8, else read as
// code page 850.
BOOL SesNotify(const std::string &summary, const std::string &body, const std::string &imagePath);

// The tray item.
struct SesTrayItem {
  std::string id;        // "zorvik"
  std::string title;     // "Zorvik"
  std::string iconName;  // the icon theme's name for the program
  int iconWidth = 0, iconHeight = 0;
  std::vector<uint32_t> iconArgb;  // ARGB, row by row
  struct MenuEntry {
    int id;             // > 0, passed to onMenu
    std::string label;
  };
  std::vector<MenuEntry> menu;
  void (*onActivate)(void *ctx) = nullptr;       // a left click on the icon
  void (*onMenu)(void *ctx, int id) = nullptr;   // a menu entry chosen
  void *ctx = nullptr;
};
// Puts the item in the tray: registers it with org.kde.StatusNotifierWatcher as soon as
// a watcher is there, and again whenever one appears later. FALSE without a session bus.
BOOL SesTrayShow(const SesTrayItem &item);
// TRUE while a watcher has taken the item.
BOOL SesTrayPresent();
// The tooltip's text (the last activity line).
void SesTraySetToolTip(const std::string &text);

// The running client's own interface on the session bus, for the commands of a run of
// its own and for scripts: the name org.zorvik.Client, the object /org/zorvik/Client,
// interface org.zorvik.Client1 with the method Command(s item, s command) -> (i code,
// s text) and the signal Changed(s item, s file).
//
// Takes the name (a client that finds it owned waits in the bus's queue and gets it only
// when its owner goes; the owner is never replaced) and serves Command: onCommand(ctx,
// call, item, command) runs on the window thread, from a wait of the window system (so it
// must not wait), for each call from a connection of this process's own user; callers of
// another user get the error org.freedesktop.DBus.Error.AccessDenied. The program answers
// each call once with SesCommandReply, at once or later. FALSE without a session bus.
BOOL SesCommandServe(void (*onCommand)(void *ctx, unsigned long call, const char *item, const char *command),
                     void *ctx);
// Answers call with code and text; a call answered already (or whose client has gone
// with the bus) is ignored.
void SesCommandReply(unsigned long call, int code, const std::string &text);
// Emits Changed(item, file) while Command is served.
void SesCommandChanged(const std::string &item, const std::string &file);

// The other side: a run of its own hands its command to the client that owns
// org.zorvik.Client, on a session bus connection of its own. It waits (not for the
// window thread): the client must answer a ping within answerMs, then, while it goes on
// answering pings every answerMs, the command's answer may take up to mostMs.
enum SesCallStatus {
  SES_CALL_NOTRUNNING,  // no session bus, or nobody owns the name: the command was not given
  SES_CALL_ANSWERED,    // code and text are the client's answer
  SES_CALL_REFUSED,     // the client refused the caller (text: why)
  SES_CALL_NOANSWER,    // the client does not answer (its ping timed out): it never had the command
  SES_CALL_LOST,        // it stopped answering pings after it had taken the command
  SES_CALL_TOOLONG,     // it answered pings but not the command within mostMs
  SES_CALL_ENDED,       // the client or the bus went before the answer came
  SES_CALL_NOBUS,       // the session bus itself does not answer
  SES_CALL_FAILED,      // another error (text: the bus's)
};
struct SesCallResult {
  SesCallStatus status = SES_CALL_NOTRUNNING;
  int code = 0;
  std::string text;
};
SesCallResult SesCommandCall(const char *item, const char *command, ULONG answerMs, ULONG mostMs);
