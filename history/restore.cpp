/*
 * Shows a kept copy again by sending it through the installers that downloads use. The picture
 * installer renames or deletes the file it is given, so the kept copy is first duplicated to
 * previous.bin under DIRECTORY, and the duplicate is what gets used up. An entry with pictures for
 * several monitors has them converted one after another through that same working file, and then
 * the desktop is set once for all of them.
 */
#include "history/restore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/shell.h"
#include "install/installpicture.h"
#include "install/installsound.h"
#include "platform/dos/dos.h"
#include "platform/wps/wps.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"

LONG restorecontent(LONG item, const std::string &copy, std::string *installed, std::string *text) {
  *installed = copy;
  text->clear();
  if (configtbl[item].typegroup == KIND_QUOTE) {
    std::ifstream in(copy, std::ios::binary);
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    WinSetDlgItemText(hwndMain, IDW_QUOTE, text->c_str());
    return 0;
  }
  char infile[200];
  snprintf(infile, sizeof infile, "%sprevious.bin", DIRECTORY);
  std::string host = DosHostPath(infile);
  std::error_code ec;
  std::filesystem::copy_file(copy, host, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return DosErrorFromErrno(ec.value());
  // installpicturefile writes the installed picture's name back into infile, so after success the
  // path computed below is its final place, not previous.bin.
  LONG r = configtbl[item].typegroup == KIND_PICTURE ? installpicturefile(item, infile, 0)
                                                     : installsoundfile(item, infile);
  // INSTALL_FILEONLY still means an installed file, so only other failures clear the working copy.
  if (r != 0 && r != INSTALL_FILEONLY) std::filesystem::remove(host, ec);
  *installed = DosHostPath(infile);
  return r;
}

LONG restoreentry(LONG item, const ItemHistory &h, const HistoryEntry &e, std::string *installed, std::string *text) {
  std::vector<WpsMonitor> monitors;
  if (!e.monitors.empty()) monitors = WpsMonitors();
  if (e.monitors.empty() || monitors.empty() || !backgroundpermonitor(monitors.size()))
    return restorecontent(item, h.path(e), installed, text);
  text->clear();
  bool named = false;
  for (const auto &m : monitors)
    for (const auto &p : e.monitors) named = named || p.monitor == m.name;
  char infile[200];
  snprintf(infile, sizeof infile, "%sprevious.bin", DIRECTORY);
  std::string host = DosHostPath(infile);
  for (size_t i = 0; i < monitors.size(); i++) {
    // When no connected monitor is named, pictures are dealt out by position: two pictures on
    // three monitors go 0, 1, 0.
    const HistoryPart *part = named ? nullptr : &e.monitors[i % e.monitors.size()];
    for (const auto &p : e.monitors)
      if (p.monitor == monitors[i].name) part = &p;
    if (!part) continue;
    std::error_code ec;
    std::filesystem::copy_file(h.path(*part), host, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return DosErrorFromErrno(ec.value());
    LONG r = convertmonitorpicture(infile, monitors[i]);
    if (r != 0) {
      std::filesystem::remove(host, ec);
      return r;
    }
  }
  // Reached only when no copy or conversion failed; monitors is not empty here, so monitors[0]
  // below is valid.
  LONG r = installmonitorpictures(monitors);
  std::string first = monitorpicture(monitors[0]);
  *installed = first.empty() ? "" : DosHostPath(first.c_str());
  return r;
}
