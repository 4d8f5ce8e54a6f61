// Contributions: donating a file, adding a category, sending a comment, and the ping.
#include "ops/contrib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell.h"
#include "app/yield.h"
#include "log/actlog.h"
#include "net/bulk.h"
#include "net/connect.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/text/utf8.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

namespace {

// Shared notices: the first two serve the donate, add category and comment requests, while the
// ping words its own connection and send failures. BUSY is used by all four.
const char CONNECTFAILED[] = "Unable to make connection to server. Check the address and port and try again later.";
const char SENDFAILED[] = "Unable to send request to server. Please try again later.";
const char NORECEIPT[] = "Unable to receive confirmation from server. Please try again later.";
const char BUSY[] = "The Zorvik server you're attached to is busy.";
const char UNABLE[] = "The server was unable to handle your request.";

// What one operation tells the user when the request itself fails.
struct FrameTexts {
  // The two notice kinds go to error() for the user, the log texts to mclog. A failed connection
  // uses connectnotice with connectlog; later failures pair sendnotice or recvnotice with faillog.
  const char *connectnotice;
  const char *connectlog;
  const char *sendnotice;
  const char *recvnotice;
  const char *faillog;  // after a failed send or receive
};

// Connects, sends m and reads the reply into m, with hwndDlg locked meanwhile. The
// connected socket; or -1 after a failed connection, -2 after a failed or cancelled send
// or receive (the notice shown, unless the user cancelled, and the line logged).
int exchangerequestblock(HWND hwndDlg, Zorvikblock *m, const FrameTexts &t) {
  // Each path below calls message(nullptr, hwndDlg) to end this lock before it shows a notice or
  // returns; a new exit must do the same, or the dialog stays locked.
  message("Connecting to server.", hwndDlg);
  int s = makeconnection();
  if (s < 0) {
    message(nullptr, hwndDlg);
    error(t.connectnotice);
    mclog(t.connectlog);
    return -1;
  }
  if (msend(s, m) < 0) {
    message(nullptr, hwndDlg);
    error(t.sendnotice);
    soclose(s);
    mclog(t.faillog);
    explainnetfailure();
    return -2;
  }
  // A stop during the send skips the wait for a reply altogether. Otherwise the reply overwrites
  // the request in m, so callers must keep their own copy of what they still need, such as the
  // name or type they sent.
  if (stoptransfer != 1 && mrecv(s, m) < 0) {
    message(nullptr, hwndDlg);
    error(t.recvnotice);
    soclose(s);
    mclog(t.faillog);
    explainnetfailure();
    return -2;
  }
  message(nullptr, hwndDlg);
  // "Cancel Transfer" ends the send or the receive early as if it were done: the block is
  // not the server's reply then (its status would read as success). The user stopped it,
  // so no notice, only the line.
  if (stoptransfer == 1) {
    soclose(s);
    mclog(t.faillog);
    return -2;
  }
  // The socket now belongs to the caller, which must soclose it. The reply's status has not been
  // judged here: a busy or refusing server also ends up at this return.
  return s;
}

// The item type of the ticked type button (Quote 1, Sound 3, Picture 2), or 0.
LONG checkedtype(HWND hwndDlg, const char **pattern) {
  // The first ticked button in table order wins. The pattern is the file dialog's filter, so a
  // caller without a file dialog passes null; when nothing is ticked, *pattern is left as it was.
  static const struct {
    ULONG id;
    LONG type;
    const char *pattern;
  } buttons[] = {{IDC_TYPE_QUOTE, KIND_QUOTE, "*.TXT"}, {IDC_TYPE_SOUND, KIND_SOUND, "*.WAV"}, {IDC_TYPE_PICTURE, KIND_PICTURE, "*.BMP"}};
  for (const auto &b : buttons) {
    if (WinQueryButtonCheckstate(hwndDlg, b.id) == 1) {
      if (pattern) *pattern = b.pattern;
      return b.type;
    }
  }
  return 0;
}

// The whole text of a field of the dialog, as the user typed it (UTF-8).
std::string fieldtext(HWND hwndDlg, ULONG id) {
  HWND field = WinWindowFromID(hwndDlg, id);
  // One byte more than the reported length leaves room for the terminator, and a negative length
  // counts as 0. For "News" the length is 4, the buffer 5 bytes, and the resize below brings the
  // string back to 4 without the zero.
  std::string text((size_t)std::max<LONG>(WinQueryWindowTextLength(field), 0) + 1, '\0');
  WinQueryWindowText(field, (LONG)text.size(), &text[0]);
  text.resize(strlen(text.c_str()));
  return text;
}

}  // namespace

// Type, category and file name are all checked before a connection is made. Once the server has
// replied, the result is 1 whatever the status or the outcome of the transfer; 0 is left for input
// to correct and for a failed or cancelled exchange.
LONG godonatefile(HWND hwndDlg) {
  const char *pattern = nullptr;
  LONG type = checkedtype(hwndDlg, &pattern);
  if (type == 0) {
    error("You must select an item type.");
    return 0;
  }
  // An empty category list also ends here, since getcatlist inserts no line for it and nothing can
  // be selected.
  LONG category = WinQueryLboxSelectedItem(WinWindowFromID(hwndDlg, IDC_CATEGORIES));
  if (category == LIT_NONE) {
    error("You must select a category to donate to.");
    return 0;
  }

  FILEDLG fd;
  memset(&fd, 0, sizeof fd);
  fd.cbSize = sizeof fd;
  fd.fl = FDS_CENTER | FDS_OPEN_DIALOG;
  fd.pszTitle = "Select file to donate...";
  fd.pszOKButton = "Donate";
  // This field is both input and output: it starts as the filter, for example C:\*.TXT for a
  // quote, and holds the chosen path after DID_OK.
  snprintf(fd.szFullFile, sizeof fd.szFullFile, "C:\\%s", pattern);
  if (!WinFileDlg(HWND_DESKTOP, hwndDlg, &fd)) {
    error("Unable to display file dialog.");
    return 1;
  }
  if (fd.lReturn != DID_OK) {
    error("No file will be sent to the Zorvik server.");
    return 1;
  }
  // The server knows the file by its name alone, which the block carries whole or not
  // at all: a name that does not fit is refused rather than sent cut short.
  const char *name = strrchr(fd.szFullFile, '\\');
  // The part after the last backslash, so C:\SND\BELL.WAV gives BELL.WAV; a path without one is
  // taken whole. The pointer leads into fd.szFullFile, which must stay unchanged while name is
  // used.
  name = name ? name + 1 : fd.szFullFile;
  // 49 bytes pass and 50 are refused, because the 50-byte wire field also has to hold the
  // terminating zero.
  if (strlen(name) > ZDATASIZE - 1) {
    error("The name of this file is too long for the Zorvik server: a donated file's name may have at most 49 "
          "characters. Rename the file or choose another one.");
    return 0;
  }

  Zorvikblock mdata;
  memset(&mdata, 0, sizeof mdata);
  mdata.request = REQ_DONATE;
  // A donation carries the category number here and the item type in misc; an add category request
  // puts the item type in category instead.
  mdata.category = category;
  mdata.misc = type;
  strcopy(mdata.datablock, sizeof mdata.datablock, name);
  static const FrameTexts texts = {CONNECTFAILED, "Donate file request Cancelled", SENDFAILED,
                                   "Server not responding to donate request. Please try again later.",
                                   "Donate file request Cancelled"};
  int s = exchangerequestblock(hwndDlg, &mdata, texts);
  // Only a failed connection closes the dialog; after a failed or cancelled send or receive it
  // stays open.
  if (s == -1) return 1;
  if (s < 0) return 0;

  char line[400];
  switch (mdata.request) {
    case ST_OK: {
      message("Sending file to server. Please wait.", hwndDlg);
      statwndon();
      // The file follows on the same connection. The full path is for opening it locally; the
      // server was given the bare name in the block.
      long rc = blocksendfile(s, fd.szFullFile, dispcallback);
      message(nullptr, hwndDlg);
      statwndoff();
      if (rc == 0) {
        error("Donate file transfer complete.");
        snprintf(line, sizeof line, "File %s was added successfully to the server.", fd.szFullFile);
        mclog(line);
      } else if (rc == -11) {
        // Cancelling is recognised here by -11, whereas gosendcomment compares the result of
        // blocksenddata with ST_CANCELLED, which is 11.
        error("Transfer Cancelled.");
        mclog("File transfer cancelled by user request");
      } else {
        error("Error during file transfer.");
        snprintf(line, sizeof line, "File transfer of file %s failed. Error: %ld", fd.szFullFile, rc);
        mclog(line);
        explainnetfailure();
      }
      break;
    }
    case ST_UNABLE:
      error(UNABLE);
      break;
    case ST_BUSY:
      error(BUSY);
      break;
    case ST_FILEERROR:
      error("There was a problem creating the file on the Zorvik server.");
      // The reply has replaced the request, so category is now the server's error code and no
      // longer the category chosen above.
      snprintf(line, sizeof line, "File error on server. Errorcode: %d", (int)mdata.category);
      mclog(line);
      break;
    case ST_EXISTS:
      error("There is already a file by this name on the zorvik server. Please donate a unique file.");
      snprintf(line, sizeof line, "File %s on server already exists",
               hosttext::shown(mdata.datablock, strnlen(mdata.datablock, sizeof mdata.datablock)).c_str());
      mclog(line);
      break;
    default:
      mclog2("Error from server ", mdata.request);
      explainstatus(mdata.request);
      break;
  }
  soclose(s);
  return 1;
}

LONG goaddcategory(HWND hwndDlg) {
  LONG type = checkedtype(hwndDlg, nullptr);
  if (type == 0) {
    error("You must select an item type.");
    return 0;
  }
  // As much as the block's text holds, cut before a character that would not fit whole.
  char name[ZDATASIZE];
  // At most 49 bytes are kept. With 48 ASCII letters followed by a two-byte character, only the 48
  // letters remain.
  hosttext::copyFit(name, sizeof name, fieldtext(hwndDlg, IDC_CATEGORYNAME).c_str());
  trim(name);
  // Trimming comes first, so a name of blanks is refused as empty. The length is in bytes: a lone
  // "a" is refused, a lone two-byte character passes.
  if (strlen(name) < 2) {
    error("Please enter a category name.");
    return 0;
  }

  Zorvikblock mdata;
  memset(&mdata, 0, sizeof mdata);
  mdata.request = REQ_ADDCATEGORY;
  mdata.category = type;
  strcopy(mdata.datablock, sizeof mdata.datablock, name);
  static const FrameTexts texts = {CONNECTFAILED, "Add category request Cancelled", SENDFAILED, NORECEIPT,
                                   "Add category request Cancelled"};
  int s = exchangerequestblock(hwndDlg, &mdata, texts);
  if (s < 0) return 0;

  switch (mdata.request) {
    case ST_BUSY:
      error(BUSY);
      break;
    case ST_UNABLE: {
      error(UNABLE);
      char line[200];
      // The local name is used because mdata.datablock now holds whatever the reply carried.
      snprintf(line, sizeof line,
               "Category %s was not added: the server refused it (a category of that name may exist already).",
               name);
      mclog(line);
      break;
    }
    case ST_OK: {
      char line[120];
      error("Add category request was successful.");
      snprintf(line, sizeof line, "Category %s was added successfully to the server.", name);
      mclog(line);
      break;
    }
    default:
      mclog2("Error from server ", mdata.request);
      explainstatus(mdata.request);
      break;
  }
  soclose(s);
  return 1;
}

LONG gosendcomment(HWND hwndDlg) {
  // A guarded block that each return below must release with freemem.
  char *comment = (char *)getmem(5005);
  if (!comment) return 0;
  // At most 4999 bytes, cut before a character that would not fit whole.
  hosttext::copyFit(comment, 5000, fieldtext(hwndDlg, IDC_COMMENT).c_str());
  trim(comment);
  if (strlen(comment) < 2) {
    error("You can not send an empty comment.");
    freemem(comment);
    return 0;
  }

  Zorvikblock mdata;
  memset(&mdata, 0, sizeof mdata);
  mdata.request = REQ_COMMENT;
  static const FrameTexts texts = {CONNECTFAILED, "Send comment request Cancelled", SENDFAILED, NORECEIPT,
                                   "Send comment request Cancelled"};
  // This block only announces the comment; the text itself is sent after the server answers ST_OK.
  int s = exchangerequestblock(hwndDlg, &mdata, texts);
  if (s < 0) {
    freemem(comment);
    return 0;
  }

  // Becomes 1 only when the whole text was sent, so any other outcome keeps the dialog open with
  // the typed comment.
  LONG result = 0;
  switch (mdata.request) {
    case ST_OK: {
      // The fixed words take 17 bytes, the line break 2 and the terminator 1, which leaves 180 of
      // the 200 for userid. snprintf cuts anything longer.
      long room = (long)strlen(comment) + 200;
      char *text = (char *)getmem(room);
      if (!text) {
        error("An error occured sending your comment to the server.");
        break;
      }
      snprintf(text, (size_t)room, "Comment from id: %s\r\n%s", userid, comment);
      statwndon();
      // The length leaves out the terminating zero, so only the text's own bytes are sent.
      long rc = blocksenddata(s, text, (long)strlen(text), dispcallback);
      statwndoff();
      freemem(text);
      if (rc == 0) {
        error("Comment sent successfully.");
        mclog("Your comment was sent to the Zorvik server");
        result = 1;
      } else if (rc == ST_CANCELLED) {
        error("Transfer Cancelled.");
        mclog("Cancel request sending comment");
      } else {
        char line[60];
        error("An error occured sending your comment to the server.");
        snprintf(line, sizeof line, "Error sending comment: %ld", rc);
        mclog(line);
        explainnetfailure();
      }
      break;
    }
    case ST_BUSY:
      error(BUSY);
      break;
    case ST_UNABLE:
      error(UNABLE);
      break;
    default:
      mclog2("Error from server ", mdata.request);
      explainstatus(mdata.request);
      break;
  }
  soclose(s);
  freemem(comment);
  return result;
}

// Any reply shows that the connection works, so a busy server counts as an answer too and gets a
// second notice saying so.
void goping(HWND hwndDlg) {
  Zorvikblock mdata;
  memset(&mdata, 0, sizeof mdata);
  mdata.request = REQ_PING;
  static const FrameTexts texts = {
      "Ping failed. Unable to make connection to server. Check the address and port and try again later.",
      "Ping failed.", "Ping failed. Unable to send request to server. Please try again later.",
      "Ping receive failed. Please try again later.", "Ping failed"};
  int s = exchangerequestblock(hwndDlg, &mdata, texts);
  if (s < 0) return;
  switch (mdata.request) {
    case ST_OK:
      error("The Zorvik Server responded successfully to your ping.");
      break;
    case ST_BUSY:
      error(BUSY);
      error("But since you were trying to ping, it was aware enough to say it was busy, so I guess the ping "
            "worked.");
      break;
    // ST_UNABLE has no case of its own here, unlike in the other requests, and is reported as an
    // unknown reply.
    default: {
      mclog2("Error from server ", mdata.request);
      explainstatus(mdata.request);
      // The user asked whether the server answers: the answer is a notice too.
      char notice[200];
      snprintf(notice, sizeof notice,
               "Ping failed. The reply (status %d) was not one the client knows: check that the address and port "
               "are those of a Zorvik server.",
               (int)mdata.request);
      error(notice);
      break;
    }
  }
  soclose(s);
}
