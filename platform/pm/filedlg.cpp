// The file dialog: names mapped between the program's drive letters and the host's
// paths, shown by the backend with its owner disabled meanwhile.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

HWND WinFileDlg(HWND, HWND owner, FILEDLG *fd) {
  State *s = windowSystem();
  if (!s || !fd) return 0;
  FileDialogRequest r;
  r.owner = findWindow(owner) ? owner : 0;
  r.title = fd->pszTitle ? fd->pszTitle : "";
  r.save = (fd->fl & FDS_SAVEAS_DIALOG) != 0;
  std::string init(fd->szFullFile, strnlen(fd->szFullFile, sizeof fd->szFullFile));
  if (!init.empty()) {
    // A pattern keeps its last component; the folder part is mapped to the host.
    size_t cut = init.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string(".") : init.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? init : init.substr(cut + 1);
    std::string hostDir = DosHostPath(dir.c_str());
    if (!hostDir.empty() && hostDir.back() != '/') hostDir += '/';
    r.initial = hostDir + name;
  }
  bool disabled = false;
  if (r.owner && WinIsWindowEnabled(r.owner)) {
    WinEnableWindow(r.owner, FALSE);
    disabled = true;
  }
  std::string host;
  bool ok = s->backend->fileDialog(r, &host);
  if (disabled && findWindow(r.owner)) WinEnableWindow(r.owner, TRUE);
  fd->lSRC = 0;
  if (ok && !host.empty() && host[0] == '/') {
    std::string name = "Z:" + host;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.size() >= sizeof fd->szFullFile) {
      fd->lReturn = DID_CANCEL;  // cannot be named within the record
    } else {
      copyOut(fd->szFullFile, (LONG)sizeof fd->szFullFile, name);
      fd->lReturn = DID_OK;
    }
  } else {
    fd->lReturn = DID_CANCEL;
  }
  return (HWND)1;
}
