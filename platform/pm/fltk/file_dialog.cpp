// The file dialog: FLTK's native chooser, opened at the folder and pattern asked for.
#include <FL/Fl_Native_File_Chooser.H>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/text.h"

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

namespace {

// "*.TXT" as "*.[Tt][Xx][Tt]": FLTK's patterns (also behind the GTK chooser) tell case.
std::string anyCase(const std::string &pattern) {
  std::string out;
  int depth = 0;  // inside a [...] set or a {...} list the pattern is left alone
  for (char c : pattern) {
    if (c == '[' || c == '{') depth++;
    if (c == ']' || c == '}') depth = depth > 0 ? depth - 1 : 0;
    unsigned char u = static_cast<unsigned char>(c);
    if (depth == 0 && u < 0x80 && std::isalpha(u)) {
      out += '[';
      out += char(std::toupper(u));
      out += char(std::tolower(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool FltkBackend::fileDialog(const pm::FileDialogRequest &req, std::string *hostPath) {
  syncAll();
  Fl_Native_File_Chooser fc(req.save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE : Fl_Native_File_Chooser::BROWSE_FILE);
  // FLTK's own chooser keeps pointers to these texts: they live until show() returns.
  std::string title = shownText(req.title.empty() ? std::string("Open") : req.title);
  fc.title(title.c_str());
  std::string dir = req.initial, pattern;
  size_t slash = dir.rfind('/');
  std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  if (name.find_first_of("*?") != std::string::npos) {
    pattern = name;
    name.clear();
  }
  // Host paths are bytes, handed over and back as they are.
  std::string dirU = dir, nameU = name, patternU = pattern;
  if (!dirU.empty()) fc.directory(dirU.c_str());
  if (!nameU.empty()) fc.preset_file(nameU.c_str());
  // File names of the window system's programs are matched without regard to case (as
  // the drive-letter paths are): the pattern is shown as given and matched with each
  // letter in either case.
  std::string filterU;
  if (!patternU.empty() && patternU != "*" && patternU != "*.*") filterU = patternU + "\t" + anyCase(patternU);
  if (!filterU.empty()) fc.filter(filterU.c_str());
  int r;
  {
    ModalLoop modal(this);
    r = fc.show();  // 0 chosen, 1 cancelled, -1 failed
  }
  if (r != 0 || !fc.filename() || !*fc.filename()) return false;
  *hostPath = fc.filename();
  return true;
}

}  // namespace pmfltk
