// The desktop behind MMPM/2's system sound table: a freedesktop sound theme of our own.
//
// The table (application "MMPM2_AlarmSounds" of mmpm.ini) holds one entry per system
// event, "file#description#volume". The profile service hands every change of it here.
// An entry whose description names an event we know is mirrored into the sound theme
// "zorvik" in ${XDG_DATA_HOME:-$HOME/.local/share}/sounds/zorvik: its file under the
// event's sound naming name (stereo/<name>.wav, or .oga for an Ogg file), and an
// index.theme that inherits the theme the desktop had before ours (else freedesktop),
// so that events without a sound of ours still sound. Files are replaced atomically.
//
// The theme is then selected on the desktop that WpsHostDesktop names:
//   GNOME family, Cinnamon, MATE  gsettings: org.gnome.desktop.sound, org.cinnamon.desktop.sound,
//                                 org.mate.sound, key theme-name
//   XFCE                          xfconf-query, channel xsettings, /Net/SoundThemeName
//   KDE Plasma                    kwriteconfig6 (or 5): kdeglobals, group Sounds, key Theme
//   sway, plain X11               GTK's own settings file, $XDG_CONFIG_HOME/gtk-3.0/settings.ini,
//                                 gtk-sound-theme-name (read when no settings daemon runs)
// Programs run with an argument vector and the adapters' time limit, never a shell.
// ZORVIK_SOUND_THEME=none: nothing is written and the desktop's theme is left alone.
#pragma once
#include <string>
#include <vector>

#include "platform/os2def.h"

// The application of the system sound table in an MMPM/2 profile.
#define WPS_SOUND_TABLE_APP "MMPM2_AlarmSounds"
// The name (folder) of our sound theme.
#define WPS_SOUND_THEME "zorvik"

// The sound naming name of an event's description (letter case ignored); null when
// the event has none.
const char *WpsEventSoundName(const char *description);

// A table entry was written (value as stored, "file#description#volume"): its file
// goes into the theme and the theme is selected. TRUE when the desktop's sound theme
// setting names our theme afterwards; FALSE when the event has no sound name, the file
// is not a WAVE or Ogg sound, the theme could not be written, or no desktop was told.
BOOL WpsEventSoundWritten(const std::string &value);

// Table entries were removed: each of their events takes the sound of the first
// remaining entry for it, or else its sound leaves the theme.
void WpsEventSoundsRemoved(const std::vector<std::string> &removed, const std::vector<std::string> &remaining);

// The theme's folder; empty when there is no home folder to put it in.
std::string WpsSoundThemeDir();
