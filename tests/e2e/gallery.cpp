// A small pm program for the end-to-end tests of the FLTK backend: one frame with a
// menu bar and a client holding one control of every class, a dialog from a template
// and a message box. It prints each message it receives as one line on standard output
// ("COMMAND 30", "CONTROL 21 1", ...) and, once shown, the screen rectangle of every
// control ("RECT <id> <x> <y> <w> <h>", X coordinates: origin top left), so that a test
// can click them and check what arrived.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pm/backend.h"
#include "platform/pm/fltk/fltk_backend.h"
#include "platform/pm/pm.h"
#include "tests/e2e/galleryids.h"

namespace {

// These globals are shared by main and the window procedures, which run on one thread. second
// stays 0 until the second frame is created, and that zero is what lets the menu command create
// it.
HAB hab;
HWND frame, client, second;
// Set by the command of button 30 in ClientProc and polled by the busy loop there. The loop
// dispatches that command itself, on the same thread, so a plain long is enough.
long stopFlag = 0;

// The conversions are %ld, so callers cast their values to long; arguments that the format doesn't
// use are ignored. The flush matters because standard output to a pipe or file is buffered, and a
// waiting reader would not see the line.
void say(const char *fmt, long a = 0, long b = 0, long c = 0) {
  printf(fmt, a, b, c);
  printf("\n");
  fflush(stdout);
}

// The first number is the depth: rows of depth 1 belong to the submenu row above them. The tilde
// marks the mnemonic, which must differ within a submenu; Clipboard uses L because Configure
// already has C.
const MENUITEMDEF kMenuBar[] = {
    {0, MIS_TEXT | MIS_SUBMENU, 0, GID_FILE, "~File"},
    {1, MIS_TEXT, 0, GID_CONFIGURE, "~Configure"},
    {1, MIS_TEXT, 0, GID_DIALOG, "~Dialog"},
    {1, MIS_TEXT, 0, GID_MESSAGEBOX, "~Message box"},
    {1, MIS_TEXT, 0, GID_BUSY, "~Busy loop"},
    {1, MIS_TEXT, 0, GID_CLIPBOARD, "C~lipboard"},
    {1, MIS_TEXT, 0, GID_OPENFILE, "~Open file"},
    {1, MIS_TEXT, 0, GID_SECONDWINDOW, "Second ~window"},
    {1, MIS_TEXT, 0, GID_EXIT, "E~xit"},
    {0, MIS_TEXT | MIS_SUBMENU, 0, GID_HELP, "~Help"},
    {1, MIS_TEXT, 0, GID_ABOUT, "~About"},
};
const MENUITEMDEF kPopup[] = {
    {0, MIS_TEXT, 0, GID_COPY, "~Copy Text"},
    {0, MIS_TEXT, 0, GID_GETQUOTE, "~Get New Quote"},
};

// Positions count from the bottom left corner of the dialog, so the Close button at y 6 lies below
// the label at y 70.
const DLGCONTROLDEF kDlgControls[] = {
    {WC_BUTTON, "~Close", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, GID_DLG_CLOSE, 5, 6, 42, 12},
    {WC_STATIC, "Item to change", WS_VISIBLE | SS_TEXT | DT_LEFT, GID_DLG_LABEL, 5, 70, 60, 8},
    {WC_ENTRYFIELD, "", WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, GID_DLG_ENTRY, 5, 50, 80, 8},
    {WC_SPINBUTTON, "", WS_VISIBLE | WS_TABSTOP | SPBS_NUMERICONLY | SPBS_READONLY | SPBS_MASTER | SPBS_JUSTCENTER,
     GID_DLG_SPIN, 5, 28, 28, 12},
    {WC_BUTTON, "Enable", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, GID_DLG_CHECK, 60, 28, 50, 11},
};
const DLGTEMPLATEDEF kDlg = {GID_DLG, "Gallery Dialog", FS_DLGBORDER, FCF_TITLEBAR, "8.Helv", 20, 20, 160, 90,
                             kDlgControls, sizeof kDlgControls / sizeof kDlgControls[0]};

// Prints the screen rectangle of a window in X coordinates (origin top left).
void rect(HWND w, long id) {
  // Only the size is taken from swp. The position comes from mapping the window's own point (0,
  // 0), its bottom left corner, to the desktop, which works at whatever depth the window is
  // nested.
  SWP swp;
  WinQueryWindowPos(w, &swp);
  POINTL p{0, 0};
  WinMapWindowPoints(w, HWND_DESKTOP, &p, 1);
  LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // The y axis is flipped here, from the bottom edge counted upwards to the top edge counted
  // downwards. On a screen 768 high, a window with its bottom at 100 and a height of 60 gives 768
  // - (100 + 60) = 608.
  printf("RECT %ld %ld %ld %ld %ld\n", id, long(p.x), long(sh - (p.y + swp.cy)), long(swp.cx), long(swp.cy));
  fflush(stdout);
}

MRESULT DlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      // The upper limit goes first, then the lower, so the field runs from 0 to 23.
      WinSendDlgItemMsg(dlg, GID_DLG_SPIN, SPBM_SETLIMITS, MPFROMLONG(23), MPFROMLONG(0));
      WinSendDlgItemMsg(dlg, GID_DLG_ENTRY, EM_SETTEXTLIMIT, MPFROMSHORT(10), MPVOID);
      // The rectangles go out before the INITDLG line, so a reader that has seen INITDLG already
      // has them.
      for (ULONG id : {GID_DLG_LABEL, GID_DLG_ENTRY, GID_DLG_SPIN, GID_DLG_CLOSE, GID_DLG_CHECK}) rect(WinWindowFromID(dlg, id), long(id));
      say("INITDLG");
      return 0;
    case WM_FOCUSCHANGE: {
      // The default procedure handles the focus change before the line is printed, and its result
      // is handed back unchanged.
      MRESULT r = WinDefDlgProc(dlg, msg, mp1, mp2);
      say("FOCUSLOST %ld", long(WinQueryWindowUShort(HWNDFROMMP(mp1), QWS_ID)));
      return r;
    }
    case WM_CONTROL:
      say("DLGCONTROL %ld %ld", long(SHORT1FROMMP(mp1)), long(SHORT2FROMMP(mp1)));
      return 0;
    case WM_COMMAND:
      say("DLGCOMMAND %ld", long(SHORT1FROMMP(mp1)));
      // The entry and the spin value are read while the dialog's controls still exist, before
      // WinDismissDlg. The ENTRY line has no flush of its own; the say for SPIN that follows
      // flushes both.
      if (SHORT1FROMMP(mp1) == GID_DLG_CLOSE) {
        char buf[32];
        WinQueryDlgItemText(dlg, GID_DLG_ENTRY, sizeof buf, buf);
        printf("ENTRY %s\n", buf);
        LONG v = 0;
        WinSendDlgItemMsg(dlg, GID_DLG_SPIN, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
        say("SPIN %ld", long(v));
        // The 1 becomes the result of WinDlgBox, so ClientProc then prints "DIALOG 1".
        WinDismissDlg(dlg, 1);
      }
      return 0;  // Escape (DID_CANCEL) does not end it
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// Font metrics and a text's measured width, as the program's drawing code sees them.
void printFont(const char *font) {
  HWND probe = WinWindowFromID(client, 10);
  // The length includes the terminating zero: "12.Helv" is 7 characters, so 8 is passed. The font
  // stays set on the control after the measurement.
  WinSetPresParam(probe, PP_FONTNAMESIZE, ULONG(strlen(font) + 1), const_cast<char *>(font));
  HPS hps = WinGetPS(probe);
  FONTMETRICS fm;
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  const char *text = "Static text here";
  POINTL pos[32];
  // This fills one position more than there are characters. The 16 characters of the text give
  // pos[0] to pos[16], and pos[16].x, where the text ends, is its width.
  GpiQueryCharStringPos(hps, 0, LONG(strlen(text)), text, nullptr, pos);
  WinReleasePS(hps);
  printf("FONT %s %ld %ld %ld\n", font, long(fm.lMaxAscender + fm.lMaxDescender), long(pos[strlen(text)].x),
         long(fm.lAveCharWidth));
}

void printRects() {
  // The order matters: both calls change the font of control 10, and ending with 8.Helv leaves it
  // with the font that child gave it.
  printFont("12.Helv");
  printFont("8.Helv");
  rect(client, 0);
  // These ids must match the controls main creates. READY comes last, so whoever waits for it has
  // the FONT and RECT lines too.
  for (ULONG id : {10, 20, 21, 22, 23, 24, 25, 30, 31, 32, 33}) rect(WinWindowFromID(client, id), long(id));
  say("READY");
}

// The frames' subclass: which one became active ("ACTIVATE 1" the first, "ACTIVATE 2" the
// second).
PFNWP oldFrame = nullptr;
MRESULT FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_ACTIVATE && SHORT1FROMMP(mp1)) say("ACTIVATE %ld", hwnd == frame ? 1 : 2);
  // Both frames share this one saved procedure, so the subclassing relies on both having had the
  // same procedure before.
  return oldFrame(hwnd, msg, mp1, mp2);
}

MRESULT ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, 0, &r);
      WinFillRect(hps, &r, SYSCLR_WINDOW);
      WinEndPaint(hps);
      return 0;
    }
    case WM_SIZE:
      say("SIZE %ld %ld", long(SHORT1FROMMP(mp2)), long(SHORT2FROMMP(mp2)));
      return 0;
    case WM_CLOSE:
      say("CLOSE");
      // Leaves the switch instead of returning, so that the default procedure still gets WM_CLOSE
      // and can end the message loop.
      break;
    case WM_CONTROL:
      say("CONTROL %ld %ld", long(SHORT1FROMMP(mp1)), long(SHORT2FROMMP(mp1)));
      if (SHORT1FROMMP(mp1) == 21 && SHORT2FROMMP(mp1) == LN_SELECT) {
        // The selection is a zero-based index: a click on "beta" prints "SELECTED 1", after its
        // CONTROL line.
        LONG sel = LONGFROMMR(WinSendDlgItemMsg(hwnd, 21, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
        say("SELECTED %ld", long(sel));
      }
      if (SHORT1FROMMP(mp1) == 31)
        say("CHECKED %ld", LONGFROMMR(WinSendDlgItemMsg(hwnd, 31, BM_QUERYCHECK, MPVOID, MPVOID)));
      return 0;
    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      say("COMMAND %ld", long(id));
      if (id == 30) stopFlag = 1;
      // Posted to the frame, not sent, so this command finishes first and the program then ends
      // the way it does when the user closes the window.
      if (id == GID_EXIT) WinPostMsg(frame, WM_CLOSE, MPVOID, MPVOID);
      // WinDlgBox returns only once the dialog is dismissed, so the DIALOG line follows everything
      // DlgProc printed.
      if (id == GID_DIALOG) say("DIALOG %ld", long(WinDlgBox(HWND_DESKTOP, frame, DlgProc, 0, GID_DLG, nullptr)));
      if (id == GID_MESSAGEBOX) say("MB %ld", long(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Ping done. Mail admin@zorvik.example & friends.", "Gallery Box", 263,
                                                    MB_OK | MB_SYSTEMMODAL | MB_MOVEABLE)));
      if (id == GID_CLIPBOARD) {
        // The quote pane's first word through its copy command, then a text in code page
        // 850 (as older servers sent it) set directly; each read back, as UTF-8.
        HWND pane = WinWindowFromID(hwnd, 23);
        // Selects characters 0 to 5, which is "Quote" in the text that main gave the pane.
        WinSendMsg(pane, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
        WinSendMsg(pane, MLM_COPY, MPVOID, MPVOID);
        char buf[64];
        WinQueryClipbrdText(hab, buf, sizeof buf);
        printf("CLIP %s\n", buf);
        // Byte 0x82 is é in code page 850. It takes two bytes in UTF-8, so these 12 bytes become
        // 13.
        WinSetClipbrdText(hab, "caf\x82 au lait");
        LONG n = WinQueryClipbrdText(hab, buf, sizeof buf);
        printf("CLIP %s (%ld)\n", buf, long(n));
        fflush(stdout);
      }
      if (id == GID_OPENFILE) {
        // The open-file dialog from a folder and pattern given in drive-letter form.
        FILEDLG fd;
        // Zeroing first leaves the fields not set below at null or 0 instead of stack garbage.
        memset(&fd, 0, sizeof fd);
        fd.cbSize = sizeof fd;
        fd.fl = FDS_OPEN_DIALOG | FDS_CENTER;
        fd.pszTitle = "Choose a sound";
        const char *start = getenv("GALLERY_FILE_START");
        snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s", start ? start : "C:\\*.wav");
        HWND ran = WinFileDlg(HWND_DESKTOP, frame, &fd);
        // A dash stands in for the name unless a file was chosen, so the line keeps its three
        // values.
        printf("FILE %ld %ld %s\n", long(ran != 0), long(fd.lReturn), fd.lReturn == DID_OK ? fd.szFullFile : "-");
        fflush(stdout);
      }
      if (id == GID_SECONDWINDOW && !second) {
        // A second frame beside the first, for the activation between the two.
        ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
        second = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "Gallery Two", 0, 0, 0, nullptr);
        oldFrame = WinSubclassWindow(second, FrameProc);
        // The first frame is placed from x 60 with a width of 520 and so ends at 580; starting at
        // 620 keeps the two from overlapping.
        WinSetWindowPos(second, HWND_TOP, 620, 100, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
      }
      if (id == GID_BUSY) {
        // A long operation that keeps serving the queue, as the transfers do.
        stopFlag = 0;
        say("BUSY");
        while (!stopFlag) {
          QMSG q;
          // WinGetMsg would block on an empty queue, so it is called only after the peek has found
          // a message. The peek leaves the message in place for WinGetMsg to remove.
          if (WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE)) {
            WinGetMsg(hab, &q, 0, 0, 0);
            WinDispatchMsg(hab, &q);
          }
        }
        say("STOPPED");
      }
      return 0;
    }
    case WM_CONTEXTMENU: {
      say("CONTEXT %ld %ld", long(SHORT1FROMMP(mp1)), long(SHORT2FROMMP(mp1)));
      // Menu 2 is the popup template registered in main. The client is its owner, so a choice
      // comes back to this procedure as WM_COMMAND.
      HWND menu = WinLoadMenu(hwnd, 0, 2);
      WinPopupMenu(hwnd, hwnd, menu, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), 0,
                   PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1);
      return 0;
    }
    case WM_DRAWITEM: {
      auto *oi = static_cast<OWNERITEM *>(PVOIDFROMMP(mp2));
      WinFillRect(oi->hps, &oi->rclItem, CLR_PALEGRAY);
      char text[64];
      // The low half is the item's index, the high half the size of the buffer.
      WinSendMsg(oi->hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(oi->idItem, sizeof text), MPFROMP(text));
      // Two fields: the first from x 5, the second from x 120.
      char *tab = strchr(text, '\t');
      // Cuts the text in two at the tab: "one\tfirst" is drawn as "one" at x 5 and "first" at x
      // 120.
      if (tab) *tab = 0;
      GpiSetColor(oi->hps, CLR_BLACK);
      POINTL p{5, oi->rclItem.yTop - 13};
      GpiCharStringAt(oi->hps, &p, LONG(strlen(text)), text);
      if (tab) {
        p.x = 120;
        GpiCharStringAt(oi->hps, &p, LONG(strlen(tab + 1)), tab + 1);
      }
      oi->fsState = oi->fsState != oi->fsStateOld ? 1 : 0;
      // TRUE tells the list box that the item is drawn, so it doesn't draw the text itself.
      return MRFROMLONG(TRUE);
    }
    case WM_MEASUREITEM:
      // The row height of the owner-drawn list; the drawing above subtracts the same 13 from yTop,
      // so the two must change together.
      return MRFROMLONG(13);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The quote pane's subclass: the context-menu request reaches it first (as in the
// program's own quote pane), then the field's own procedure.
PFNWP oldPane = nullptr;
MRESULT PaneProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTEXTMENU) {
    say("CONTEXT %ld %ld", long(SHORT1FROMMP(mp1)), long(SHORT2FROMMP(mp1)));
    HWND menu = WinLoadMenu(client, 0, 2);
    // The pane is the parent, so the position is relative to it, but the client is the owner and
    // receives the chosen command.
    WinPopupMenu(hwnd, client, menu, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1);
  }
  return oldPane(hwnd, msg, mp1, mp2);
}

HWND child(PCSZ cls, const char *text, ULONG style, ULONG id, LONG x, LONG y, LONG cx, LONG cy) {
  // The client is both parent and owner, so the controls' notifications arrive in ClientProc.
  HWND h = WinCreateWindow(client, cls, text, style | WS_VISIBLE, x, y, cx, cy, client, HWND_TOP, id, nullptr, nullptr);
  WinSetPresParam(h, PP_FONTNAMESIZE, 7, const_cast<char *>("8.Helv"));
  return h;
}

}  // namespace

int main(int argc, char **argv) {
  bool iconic = argc > 1 && strcmp(argv[1], "/N") == 0;
  // The backend has to be in place before the first window call. Without a usable one named "fltk"
  // the program ends with status 2.
  pm::WinSetBackend(pmCreateFltkBackend());
  if (!pm::WinQueryBackend() || strcmp(pm::WinQueryBackend()->name(), "fltk") != 0) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  // Templates are registered before use: 1 is the resource id passed to WinCreateStdWindow below,
  // 2 the one given to WinLoadMenu.
  WinAddMenuTemplate(1, kMenuBar, sizeof kMenuBar / sizeof kMenuBar[0]);
  WinAddMenuTemplate(2, kPopup, sizeof kPopup / sizeof kPopup[0]);
  WinAddDlgTemplate(&kDlg);
  WinRegisterClass(hab, "Gallery", ClientProc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 0);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_TASKLIST;
  frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Gallery", "Gallery", WS_VISIBLE, 0, 1, &client);
  WinSetPresParam(frame, PP_FONTNAMESIZE, 7, const_cast<char *>("8.Helv"));
  oldFrame = WinSubclassWindow(frame, FrameProc);
  child(WC_STATIC, "Static text here", SS_TEXT | DT_LEFT, 10, 10, 260, 200, 13);
  HWND owner = child(WC_LISTBOX, "", LS_OWNERDRAW, 20, 10, 150, 250, 60);
  for (const char *line : {"one\tfirst", "two\tsecond", "three\tthird"})
    WinSendMsg(owner, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line));
  HWND plain = child(WC_LISTBOX, "", 0, 21, 270, 150, 100, 60);
  for (const char *line : {"alpha", "beta", "gamma"})
    WinSendMsg(plain, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line));
  child(WC_LISTBOX, "", LS_MULTIPLESEL, 22, 380, 150, 100, 60);
  HWND mle = child(WC_MLE, "Quote pane text\r\nsecond line\r\n", MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL | MLS_READONLY,
                   23, 10, 90, 250, 50);
  oldPane = WinSubclassWindow(mle, PaneProc);
  HWND entry = child(WC_ENTRYFIELD, "entry", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, 24, 270, 120, 100, 16);
  WinSendMsg(entry, EM_SETTEXTLIMIT, MPFROMSHORT(12), MPVOID);
  HWND spin = child(WC_SPINBUTTON, "", SPBS_NUMERICONLY | SPBS_READONLY | SPBS_MASTER | SPBS_JUSTCENTER, 25, 270, 90, 60, 20);
  WinSendMsg(spin, SPBM_SETLIMITS, MPFROMLONG(5), MPFROMLONG(0));
  child(WC_BUTTON, "~Push", BS_PUSHBUTTON, 30, 10, 50, 80, 25);
  child(WC_BUTTON, "Check", BS_AUTOCHECKBOX, 31, 100, 50, 80, 20);
  child(WC_BUTTON, "Radio A", BS_AUTORADIOBUTTON | WS_GROUP, 32, 190, 55, 80, 20);
  child(WC_BUTTON, "Radio B", BS_AUTORADIOBUTTON, 33, 190, 35, 80, 20);
  WinSetWindowPos(frame, HWND_TOP, 60, 100, 520, 320, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  if (iconic) WinSetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_MINIMIZE | SWP_ZORDER);
  // Let the window reach the screen before telling where the controls are.
  QMSG q;
  // Handles at most 20 waiting messages and stops early once the queue is empty, so a steady flow
  // of messages can't hold up the rectangles.
  for (int i = 0; i < 20 && WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE); ++i) WinDispatchMsg(hab, &q);
  printRects();
  while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  say("QUIT");
  WinDestroyWindow(frame);
  WinTerminate(hab);
  return 0;
}
