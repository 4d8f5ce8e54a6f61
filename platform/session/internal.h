// The state the session's services share, and the routines they share (grouped by the
// file that defines them).
#pragma once
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "platform/session/session.h"

namespace session::detail {

inline constexpr char kBusName[] = "org.freedesktop.DBus";
inline constexpr char kBusPath[] = "/org/freedesktop/DBus";

// A well-known name whose owner is followed: signals count only when they come from
// the owner, and changed() runs whenever the owner changes (owner "" when none).
struct Owner {
  const char *name;
  std::string owner;
  void (*changed)() = nullptr;
};

struct Session {
  HAB hab = 0;
  sd_bus *user = nullptr;    // the session bus
  sd_bus *system = nullptr;  // the system bus
  void (*onWake)(void *) = nullptr;
  void *wakeCtx = nullptr;
  int clockFd = -1;  // a wall-clock timer cancelled when that clock is set or the machine resumes
  Owner login{"org.freedesktop.login1", "", nullptr};
  Owner network{"org.freedesktop.NetworkManager", "", nullptr};
  Owner watcher{"org.kde.StatusNotifierWatcher", "", nullptr};
  Owner portal{"org.freedesktop.portal.Desktop", "", nullptr};
  uint32_t metered = 0;
  // NetworkManager's State, once known (its owner's first answer), and whom to tell when
  // it becomes 70 after a lower value.
  uint32_t networkState = 0;
  bool networkStateKnown = false;
  void (*onNetworkReturn)(void *) = nullptr;
  void *networkReturnCtx = nullptr;
  // power-profiles-daemon under its newer name and its older one; the profile comes from
  // the newer while it has an owner, else from the older (power.cpp).
  Owner power{"org.freedesktop.UPower.PowerProfiles", "", nullptr};
  Owner powerOld{"net.hadess.PowerProfiles", "", nullptr};
  std::string profile;  // its ActiveProfile; "" when unknown
  uint32_t scheme = 0;          // the portal's color-scheme: 0 none, 1 prefer dark, 2 prefer light
  bool schemeAnswered = false;  // the portal's answer (or refusal) to our question came
  void (*onScheme)(void *) = nullptr;
  void *schemeCtx = nullptr;
  void (*diagnostic)(const char *line) = nullptr;
  // The tray item.
  bool trayWanted = false;
  bool trayPresent = false;
  SesTrayItem tray;
  std::string trayName;  // the well-known name the item is registered under
  sd_bus_slot *registerCall = nullptr;  // the registration waiting for its answer
  HWND retryWindow = NULLHANDLE;        // its timer makes a refused registration again
  ULONG retryDelayMs = 0;               // the next retry's delay; 0: the first
  bool refusalTold = false;             // a refused registration was told
  std::string toolTip;
  uint32_t menuRevision = 1;
};

// The one session; null when not initialized.
extern Session *ses;

// bus.cpp
// Tells the diagnostic sink that a call of ours was refused: "<call> refused: <name>:
// <message>" (the error's name and text, either may be empty).
void refused(const char *call, const std::string &name, const std::string &message);
// What was sent goes out now: the wait watches for input only.
void flush(sd_bus *bus);
// Follows who owns o->name on bus: its changes from the bus itself, and its owner now.
void followOwner(sd_bus *bus, Owner *o);
// For a run of one pass: the system services asked once, together, on a system bus
// connection of their own, waiting at most msec for all the answers (see the ask*Once
// below: each counts in *pending what it still waits for).
void askOnce(ULONG msec);

// sleep.cpp
// Watches logind's PrepareForSleep on the system bus (when there is one) and the wall
// clock; unwatchClock ends the clock's watch.
void watchSleep();
void unwatchClock();

// metered.cpp
// Follows NetworkManager's Metered and State properties on the system bus.
void watchMetered();
// Asks NetworkManager once for Metered.
void askMeteredOnce(sd_bus *bus, int *pending);

// power.cpp
// Follows power-profiles-daemon's ActiveProfile on the system bus.
void watchPower();
// Asks the daemon once for ActiveProfile: the newer name, else the older.
void askPowerOnce(sd_bus *bus, int *pending);

// scheme.cpp
// Follows the Settings portal's color-scheme on the session bus.
void watchScheme();
// Asks the portal once, waiting at most msec for the answer.
void askSchemeOnce(ULONG msec);

// tray.cpp
// Ends the tray item's registration and its retries (the session bus goes).
void trayEnd();

// control.cpp
// Ends the client's interface: calls not answered yet are told that the client goes.
void controlEnd();

// menu.cpp
// Puts the tray item's com.canonical.dbusmenu object on the session bus at kMenuPath.
inline constexpr char kMenuPath[] = "/MenuBar";
int addMenuObject();

}  // namespace session::detail
