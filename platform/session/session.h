// The desktop session's services over D-Bus: notifications, a tray icon (a
// StatusNotifierItem with its com.canonical.dbusmenu menu), the machine waking from
// sleep, a metered network connection, the network coming back, and the power profile.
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
// afterwards. TRUE when the session bus was reached.
BOOL SesInitializeOnce(HAB hab, ULONG msec);
// Where a refused call of ours is told, one line each (a diagnostic log); none by default.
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
