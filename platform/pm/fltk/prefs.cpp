// FLTK reads ~/.fltk/fltk.org/printers.prefs while its library loads and fltk.prefs at
// its first option lookup, and a malformed file makes it crash (a group line "[/]" is
// enough); it also writes fltk.prefs back on every start. The program has to start
// whatever those files hold and writes nothing of FLTK's, so FLTK is shown no user file:
// from before any library's start-up code until FLTK has read its options, HOME names a
// path under /dev/null, where nothing can be read or made. The user's own FLTK options
// are then taken from the file by the lenient reader below. (The system-wide file in
// /etc/fltk, which only the administrator can change, is still FLTK's to read.)
#include "platform/pm/fltk/prefs.h"

#include <FL/Fl.H>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char **environ;

namespace {

char hiddenHome[] = "HOME=/dev/null/home";
char *userHome = nullptr;  // the process's own "HOME=..." entry while hidden

// Runs before every shared library's start-up code (FLTK's reads printers.prefs). The C
// library takes its environment from this very array afterwards, so the entry is swapped
// in place; nothing is allocated this early.
void hideHome(int, char **, char **envp) {
  for (char **e = envp; e && *e; e++)
    if (strncmp(*e, "HOME=", 5) == 0) {
      userHome = *e;
      *e = hiddenHome;
      return;
    }
}
__attribute__((section(".preinit_array"), used)) void (*const hideHomeEntry)(int, char **, char **) = hideHome;

// Runs after the libraries' start-up code and before the program's own: FLTK reads its
// options now, while HOME is hidden, and never again; then HOME is the user's again.
__attribute__((constructor(101))) void readFltkOptions() {
  if (!userHome) return;
  Fl::option(Fl::OPTION_VISIBLE_FOCUS);
  for (char **e = environ; e && *e; e++)
    if (*e == hiddenHome) {
      *e = userHome;
      return;
    }
  setenv("HOME", userHome + 5, 1);  // the environment was copied meanwhile
}

}  // namespace

namespace pmfltk {

void applyUserFltkOptions() {
  const char *home = getenv("HOME");
  if (!home || !*home) return;
  std::ifstream in(std::string(home) + "/.fltk/fltk.org/fltk.prefs", std::ios::binary);
  static const struct {
    const char *name;
    Fl::Fl_Option option;
  } known[] = {{"ArrowFocus", Fl::OPTION_ARROW_FOCUS},
               {"VisibleFocus", Fl::OPTION_VISIBLE_FOCUS},
               {"DNDText", Fl::OPTION_DND_TEXT},
               {"ShowTooltips", Fl::OPTION_SHOW_TOOLTIPS},
               {"FNFCUsesGTK", Fl::OPTION_FNFC_USES_GTK}};
  std::string line;
  bool inOptions = false;
  // Only "Name:value" lines of the group "[./options]" count; a value below 0 means unset.
  for (int lines = 0; lines < 10000 && std::getline(in, line); lines++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inOptions = line == "[./options]";
      continue;
    }
    size_t colon = line.find(':');
    if (!inOptions || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    char *end = nullptr;
    long v = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < 0) continue;
    for (const auto &k : known)
      if (name == k.name) Fl::option(k.option, v != 0);
  }
}

}  // namespace pmfltk
