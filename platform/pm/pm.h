// The window system: windows, classes and procedures, the message queue, timers,
// built-in controls, menus, dialogs, message boxes, the clipboard, the open-file
// dialog, painting and text measuring.
//
// Conventions of this layer:
// - Handles (HWND, HPS, HAB, HMQ) are small integers, 0 (NULLHANDLE) meaning none.
//   A window handle is never reused within a process, so a stale handle is simply
//   not a window any more.
// - Positions and sizes are pixels relative to the parent window, origin at the
//   lower left corner, y growing upward. Top-level windows (children of
//   HWND_DESKTOP) are placed on a screen whose size the backend gives.
// - Everything runs on one thread, the thread that called WinInitialize; only
//   WinPostMsg and WinPostQueueMsg may also be called from other threads.
// - What reaches the screen goes through the Backend (platform/pm/backend.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os2def.h"

struct pollfd;

typedef ULONG HWND;
typedef ULONG HAB;
typedef ULONG HMQ;
typedef ULONG HPS;
typedef ULONG HPOINTER;
#ifndef NULLHANDLE
#define NULLHANDLE 0
#endif
typedef ULONG HMODULE;  // same as platform/dos; NULLHANDLE is the program's own resources

typedef void *MPARAM;
typedef void *MRESULT;
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- packing of message parameters and results
#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(ULONG)(h))
#define MPFROMCHAR(c) ((MPARAM)(uintptr_t)(UCHAR)(c))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) \
  ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MPFROMLONG(l) ((MPARAM)(intptr_t)(LONG)(l))
#define PVOIDFROMMP(mp) ((void *)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define CHAR1FROMMP(mp) ((UCHAR)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)(((uintptr_t)(mp)) >> 16))
#define LONGFROMMP(mp) ((LONG)(intptr_t)(mp))
#define ULONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))

#define MRVOID ((MRESULT)0)
#define MRFROMP(p) ((MRESULT)(p))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) \
  ((MRESULT)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MRFROMLONG(l) ((MRESULT)(intptr_t)(LONG)(l))
#define PVOIDFROMMR(mr) ((void *)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(uintptr_t)(mr))
#define SHORT2FROMMR(mr) ((USHORT)(((uintptr_t)(mr)) >> 16))
#define LONGFROMMR(mr) ((LONG)(intptr_t)(mr))

// ---- geometry
struct POINTL {
  LONG x;
  LONG y;
};
struct RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;  // exclusive
  LONG yTop;    // exclusive
};
// Window position record (WinQueryWindowPos / WinSetWindowPos).
struct SWP {
  ULONG fl;  // SWP_* state: SWP_MINIMIZE / SWP_MAXIMIZE when the frame is so
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
};

// ---- special window handles
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

// ---- window classes of the built-in controls
#define WC_FRAME ((PCSZ) "#1")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_MENU ((PCSZ) "#4")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
#define WC_TITLEBAR ((PCSZ) "#9")
#define WC_MLE ((PCSZ) "#10")
#define WC_SPINBUTTON ((PCSZ) "#32")

// ---- window styles (high 16 bits; the low 16 bits belong to the class)
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_TABSTOP 0x00020000UL
#define WS_GROUP 0x00010000UL

// class styles (WinRegisterClass)
#define CS_MOVENOTIFY 0x00000001UL
#define CS_SIZEREDRAW 0x00000004UL
#define CS_HITTEST 0x00000008UL
#define CS_PUBLIC 0x00000010UL
#define CS_FRAME 0x00000020UL
#define CS_CLIPCHILDREN 0x20000000UL
#define CS_CLIPSIBLINGS 0x10000000UL
#define CS_PARENTCLIP 0x08000000UL
#define CS_SAVEBITS 0x04000000UL
#define CS_SYNCPAINT 0x02000000UL

// static styles
#define SS_TEXT 0x0001UL
#define SS_GROUPBOX 0x0002UL
#define SS_ICON 0x0003UL
#define SS_HALFTONERECT 0x000aUL
#define SS_AUTOSIZE 0x0040UL
// text alignment (statics and buttons)
#define DT_LEFT 0x0000UL
#define DT_QUERYEXTENT 0x0002UL
#define DT_UNDERSCORE 0x0010UL
#define DT_STRIKEOUT 0x0020UL
#define DT_TEXTATTRS 0x0040UL
#define DT_EXTERNALLEADING 0x0080UL
#define DT_CENTER 0x0100UL
#define DT_RIGHT 0x0200UL
#define DT_TOP 0x0000UL
#define DT_VCENTER 0x0400UL
#define DT_BOTTOM 0x0800UL
#define DT_HALFTONE 0x1000UL
#define DT_MNEMONIC 0x2000UL
#define DT_WORDBREAK 0x4000UL

// button styles
#define BS_PUSHBUTTON 0UL
#define BS_CHECKBOX 1UL
#define BS_AUTOCHECKBOX 2UL
#define BS_RADIOBUTTON 3UL
#define BS_AUTORADIOBUTTON 4UL
#define BS_3STATE 5UL
#define BS_AUTO3STATE 6UL
#define BS_PRIMARYSTYLES 0x000fUL
#define BS_HELP 0x0100UL
#define BS_SYSCOMMAND 0x0200UL
#define BS_DEFAULT 0x0400UL
#define BS_NOPOINTERFOCUS 0x0800UL
#define BS_NOBORDER 0x1000UL
#define BS_NOCURSORSELECT 0x2000UL
#define BS_AUTOSIZE 0x4000UL

// list box styles
#define LS_MULTIPLESEL 0x0001UL
#define LS_OWNERDRAW 0x0002UL
#define LS_NOADJUSTPOS 0x0004UL
#define LS_HORZSCROLL 0x0008UL
#define LS_EXTENDEDSEL 0x0010UL

// multi-line entry field styles
#define MLS_WORDWRAP 0x0001UL
#define MLS_BORDER 0x0002UL
#define MLS_VSCROLL 0x0004UL
#define MLS_HSCROLL 0x0008UL
#define MLS_READONLY 0x0010UL
#define MLS_IGNORETAB 0x0020UL
#define MLS_DISABLEUNDO 0x0040UL

// entry field styles
#define ES_LEFT 0x0000UL
#define ES_CENTER 0x0001UL
#define ES_RIGHT 0x0002UL
#define ES_AUTOSCROLL 0x0004UL
#define ES_MARGIN 0x0008UL
#define ES_AUTOTAB 0x0010UL
#define ES_READONLY 0x0020UL
#define ES_COMMAND 0x0040UL
#define ES_UNREADABLE 0x0080UL

// spin button styles
#define SPBS_ALLCHARACTERS 0x0000UL
#define SPBS_NUMERICONLY 0x0001UL
#define SPBS_READONLY 0x0002UL
#define SPBS_MASTER 0x0010UL
#define SPBS_SERVANT 0x0000UL
#define SPBS_JUSTDEFAULT 0x0000UL
#define SPBS_JUSTLEFT 0x0008UL
#define SPBS_JUSTRIGHT 0x0004UL
#define SPBS_JUSTCENTER 0x000cUL
#define SPBS_NOBORDER 0x0020UL
#define SPBS_FASTSPIN 0x0100UL
#define SPBS_PADWITHZEROS 0x0080UL

// frame styles (flStyle of WinCreateStdWindow, style of a dialog template)
#define FS_ICON 0x0001UL
#define FS_ACCELTABLE 0x0002UL
#define FS_SHELLPOSITION 0x0004UL
#define FS_TASKLIST 0x0008UL
#define FS_NOBYTEALIGN 0x0010UL
#define FS_NOMOVEWITHOWNER 0x0020UL
#define FS_SYSMODAL 0x0040UL
#define FS_DLGBORDER 0x0080UL
#define FS_BORDER 0x0100UL
#define FS_SCREENALIGN 0x0200UL
#define FS_MOUSEALIGN 0x0400UL
#define FS_SIZEBORDER 0x0800UL
#define FS_AUTOICON 0x1000UL

// frame creation flags: which frame controls a frame has
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX 0x00000030UL
#define FCF_VERTSCROLL 0x00000040UL
#define FCF_HORZSCROLL 0x00000080UL
#define FCF_DLGBORDER 0x00000100UL
#define FCF_BORDER 0x00000200UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_SYSMODAL 0x00010000UL
#define FCF_SCREENALIGN 0x00020000UL
#define FCF_MOUSEALIGN 0x00040000UL
#define FCF_AUTOICON 0x40000000UL
#define FCF_STANDARD 0x0000CC3FUL

// frame control ids (children of a frame; WinWindowFromID(frame, FID_CLIENT))
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

// ---- WinSetWindowPos flags
#define SWP_SIZE 0x0001UL
#define SWP_MOVE 0x0002UL
#define SWP_ZORDER 0x0004UL
#define SWP_SHOW 0x0008UL
#define SWP_HIDE 0x0010UL
#define SWP_NOREDRAW 0x0020UL
#define SWP_NOADJUST 0x0040UL
#define SWP_ACTIVATE 0x0080UL
#define SWP_DEACTIVATE 0x0100UL
#define SWP_EXTSTATECHANGE 0x0200UL
#define SWP_MINIMIZE 0x0400UL
#define SWP_MAXIMIZE 0x0800UL
#define SWP_RESTORE 0x1000UL

// ---- WinQueryWindow
#define QW_NEXT 0    // the sibling below
#define QW_PREV 1    // the sibling above
#define QW_TOP 2     // the topmost child
#define QW_BOTTOM 3  // the bottom child
#define QW_OWNER 4
#define QW_PARENT 5
#define QW_NEXTTOP 6
#define QW_PREVTOP 7
#define QW_FRAMEOWNER 8

// window words
#define QWL_USER 0
#define QWS_ID (-1)
#define QWL_STYLE (-2)

// ---- presentation parameters
#define PP_FOREGROUNDCOLOR 1UL
#define PP_BACKGROUNDCOLOR 3UL
#define PP_FONTNAMESIZE 15UL  // "points.face", e.g. "8.Helv", passed with its NUL
#define QPF_NOINHERIT 0x0001UL

// ---- colours: indices; the backend's surfaces take RGB (pmColorToRGB in backend.h)
#define CLR_NOINDEX (-254L)
#define CLR_DEFAULT (-3L)
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_DARKBLUE 9L
#define CLR_DARKRED 10L
#define CLR_DARKPINK 11L
#define CLR_DARKGREEN 12L
#define CLR_DARKCYAN 13L
#define CLR_BROWN 14L
#define CLR_PALEGRAY 15L
#define SYSCLR_WINDOW (-40L)
#define SYSCLR_WINDOWTEXT (-41L)
#define SYSCLR_HILITEBACKGROUND (-42L)
#define SYSCLR_HILITEFOREGROUND (-43L)
#define SYSCLR_DIALOGBACKGROUND (-44L)
#define SYSCLR_BUTTONMIDDLE (-45L)

// ---- system values (WinQuerySysValue)
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXBORDER 4
#define SV_CYBORDER 5
#define SV_CXSIZEBORDER 6
#define SV_CYSIZEBORDER 7
#define SV_CXDLGFRAME 10
#define SV_CYDLGFRAME 11
#define SV_CYTITLEBAR 30
#define SV_CYMENU 31

// ---- messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007  // mp1 old cx/cy, mp2 new cx (low 16 bits) and cy (high 16 bits)
#define WM_ACTIVATE 0x000d
#define WM_SETFOCUS 0x000f  // mp1 the other window, mp2 TRUE when gaining
#define WM_COMMAND 0x0020   // mp1 command id (low 16), mp2 CMDSRC_* (low 16), TRUE when by pointer (high 16)
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024  // mp1 timer id (low 16)
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002a  // QMSG.hwnd is the window it was posted to
#define WM_CONTROL 0x0030  // mp1 control id (low 16) and notification code (high 16), mp2 the control
#define WM_MEASUREITEM 0x0036  // mp1 control id, mp2 item index; result height (low 16), width (high 16)
#define WM_DRAWITEM 0x0037     // mp1 control id, mp2 OWNERITEM*; result TRUE when drawn
#define WM_INITDLG 0x003b      // mp1 the control that gets the focus, mp2 create parameters
#define WM_FOCUSCHANGE 0x0045  // see WinSetFocus
#define WM_MINMAXFRAME 0x0046  // mp1 SWP* of the frame's new state
#define WM_CONTEXTMENU 0x0041  // mp1 pointer x (low 16) and y (high 16) in the window, mp2 TRUE by keyboard
#define WM_MENUEND 0x0043      // mp1 menu id, mp2 the menu window: a menu was dismissed
#define WM_CHAR 0x007a
#define WM_PRESPARAMCHANGED 0x005e
#define WM_USER 0x1000

// command sources
#define CMDSRC_OTHER 0
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3

// system commands (WM_SYSCOMMAND mp1)
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_RESTORE 0x8008

// dialog results and standard command ids
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xffff

// button messages and notifications
#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYHILITE 0x0122
#define BM_SETHILITE 0x0123
#define BM_QUERYCHECK 0x0124  // result 0, 1 or 2
#define BM_SETCHECK 0x0125    // mp1 new state; result the previous one
#define BM_SETDEFAULT 0x0126
#define BN_CLICKED 1
#define BN_DBLCLICKED 2
#define BN_PAINT 3

// entry field messages and notifications
#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143  // mp1 limit in characters
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147
#define EM_QUERYFIRSTCHAR 0x0148
#define EM_SETFIRSTCHAR 0x0149
#define EM_QUERYREADONLY 0x014a
#define EM_SETREADONLY 0x014b
#define EM_SETINSERTMODE 0x014c
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_SCROLL 0x0008
#define EN_MEMERROR 0x0010
#define EN_OVERFLOW 0x0020

// list box messages, index values and notifications
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161  // mp1 index or LIT_*, mp2 text; result the index, or LIT_ERROR
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163  // mp1 index; result the count left
#define LM_SELECTITEM 0x0164  // mp1 index (LIT_NONE: deselect all), mp2 TRUE select / FALSE deselect
#define LM_QUERYSELECTION 0x0165  // mp1 LIT_FIRST or the index to search after; result index or LIT_NONE
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168  // mp1 index (low 16) and buffer size (high 16), mp2 buffer; result length
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016a
#define LM_SEARCHSTRING 0x016b
#define LM_SETITEMHEIGHT 0x016c
#define LM_QUERYTOPINDEX 0x016d
#define LM_DELETEALL 0x016e
#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)
#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_SCROLL 4
#define LN_ENTER 5

// multi-line entry field messages and notifications
#define MLM_SETTEXTLIMIT 0x01b0
#define MLM_QUERYTEXTLIMIT 0x01b1
#define MLM_SETREADONLY 0x01b8
#define MLM_QUERYREADONLY 0x01b9
#define MLM_QUERYTEXTLENGTH 0x01c0
#define MLM_SETSEL 0x01ca    // mp1 anchor, mp2 cursor (character offsets)
#define MLM_QUERYSEL 0x01cb  // mp1 MLFQS_*
#define MLM_INSERT 0x01cc    // mp1 text: replaces the selection
#define MLM_DELETE 0x01d1    // mp1 start, mp2 count
#define MLM_CUT 0x01d4
#define MLM_COPY 0x01d5
#define MLM_PASTE 0x01d6
#define MLM_CLEAR 0x01d7
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4
#define MLN_OVERFLOW 0x0001
#define MLN_CHANGE 0x0004
#define MLN_SETFOCUS 0x000a
#define MLN_KILLFOCUS 0x000b

// spin button messages and notifications
#define SPBM_OVERRIDESETLIMITS 0x0200
#define SPBM_QUERYLIMITS 0x0201  // mp1 LONG* upper, mp2 LONG* lower
#define SPBM_SETTEXTLIMIT 0x0202
#define SPBM_SPINUP 0x0203
#define SPBM_SPINDOWN 0x0204
#define SPBM_QUERYVALUE 0x0205  // mp1 LONG* value, mp2 (low 16) buffer size 0, (high 16) SPBQ_*
#define SPBM_SETLIMITS 0x0207   // mp1 upper, mp2 lower
#define SPBM_SETCURRENTVALUE 0x0208
#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3
#define SPBN_UPARROW 0x020a
#define SPBN_DOWNARROW 0x020b
#define SPBN_ENDSPIN 0x020c
#define SPBN_CHANGE 0x020d
#define SPBN_SETFOCUS 0x020e
#define SPBN_KILLFOCUS 0x020f

// menu messages
#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181  // mp1 id (low 16), TRUE to search submenus (high 16)
#define MM_QUERYITEMCOUNT 0x0184
#define MM_QUERYITEMTEXT 0x018b  // mp1 id (low 16) and buffer size (high 16), mp2 buffer
#define MM_SETITEMTEXT 0x018e
#define MM_SETITEMATTR 0x0192  // mp1 id, TRUE to search submenus; mp2 mask (low 16), values (high 16)
#define MM_QUERYITEMATTR 0x0193
#define MM_ISITEMVALID 0x0196
#define MIT_END (-1)
#define MIT_NONE (-1)
#define MIT_ERROR (-1)
#define MIS_TEXT 0x0001UL
#define MIS_SEPARATOR 0x0004UL
#define MIS_SUBMENU 0x0010UL
#define MIA_NODISMISS 0x0020UL
#define MIA_FRAMED 0x1000UL
#define MIA_CHECKED 0x2000UL
#define MIA_DISABLED 0x4000UL
#define MIA_HILITED 0x8000UL

// WinPopupMenu options
#define PU_NONE 0x0000UL
#define PU_POSITIONONITEM 0x0001UL
#define PU_HCONSTRAIN 0x0002UL
#define PU_VCONSTRAIN 0x0004UL
#define PU_MOUSEBUTTON1DOWN 0x0008UL
#define PU_MOUSEBUTTON2DOWN 0x0010UL
#define PU_SELECTITEM 0x0020UL
#define PU_MOUSEBUTTON1 0x0040UL
#define PU_MOUSEBUTTON2 0x0080UL
#define PU_MOUSEBUTTON3 0x0100UL
#define PU_KEYBOARD 0x0200UL

// message boxes
#define MB_OK 0x0000UL
#define MB_OKCANCEL 0x0001UL
#define MB_RETRYCANCEL 0x0002UL
#define MB_ABORTRETRYIGNORE 0x0003UL
#define MB_YESNO 0x0004UL
#define MB_YESNOCANCEL 0x0005UL
#define MB_CANCEL 0x0006UL
#define MB_ENTER 0x0007UL
#define MB_ENTERCANCEL 0x0008UL
#define MB_NOICON 0x0000UL
#define MB_CUANOTIFICATION 0x0000UL
#define MB_ICONQUESTION 0x0010UL
#define MB_ICONEXCLAMATION 0x0020UL
#define MB_ICONASTERISK 0x0030UL
#define MB_ICONHAND 0x0040UL
#define MB_ERROR MB_ICONHAND
#define MB_WARNING MB_ICONEXCLAMATION
#define MB_INFORMATION MB_ICONASTERISK
#define MB_QUERY MB_ICONQUESTION
#define MB_DEFBUTTON1 0x0000UL
#define MB_DEFBUTTON2 0x0100UL
#define MB_DEFBUTTON3 0x0200UL
#define MB_APPLMODAL 0x0000UL
#define MB_SYSTEMMODAL 0x1000UL
#define MB_HELP 0x2000UL
#define MB_MOVEABLE 0x4000UL
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xffff

// WinPeekMsg
#define PM_NOREMOVE 0x0000UL
#define PM_REMOVE 0x0001UL

// ---- the queue
struct QMSG {
  HWND hwnd;  // target window; for WM_QUIT the window it was posted to (0: none)
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;  // milliseconds of the platform clock when the message was made
  POINTL ptl;
  ULONG reserved;
};

// ---- owner drawing
struct OWNERITEM {
  HWND hwnd;        // the control (list box)
  HPS hps;          // presentation space to draw into (the control's coordinates)
  ULONG fsState;    // new state: 1 selected; the list inverts the item when fsState != fsStateOld on return
  ULONG fsAttribute;
  ULONG fsStateOld;
  ULONG fsAttributeOld;
  RECTL rclItem;  // the item's rectangle in the control
  LONG idItem;    // item index
  ULONG hItem;    // item handle
};

// fsAttribute bit set by the owner: the item's text did not fit and is shown cut short; the
// list then offers its whole text (a tooltip on the screen).
#define LIA_TEXTCUT 0x0001

#define FACESIZE 32
struct FONTMETRICS {
  char szFamilyname[FACESIZE];
  char szFacename[FACESIZE];
  LONG lEmHeight;
  LONG lXHeight;
  LONG lMaxAscender;
  LONG lMaxDescender;
  LONG lLowerCaseAscent;
  LONG lLowerCaseDescent;
  LONG lInternalLeading;
  LONG lExternalLeading;
  LONG lAveCharWidth;
  LONG lMaxCharInc;
  LONG lMaxBaselineExt;
  SHORT sNominalPointSize;
};

// GpiQueryCharStringPos options
#define CHS_VECTOR 0x0001UL

// ---- the open-file dialog
#define FDS_CENTER 0x00000001UL
#define FDS_HELPBUTTON 0x00000004UL
#define FDS_OPEN_DIALOG 0x00000100UL
#define FDS_SAVEAS_DIALOG 0x00000200UL
#define FDS_MULTIPLESEL 0x00000400UL
struct FILEDLG {
  ULONG cbSize;
  ULONG fl;        // FDS_*
  ULONG ulUser;
  LONG lReturn;    // DID_OK or DID_CANCEL
  LONG lSRC;       // 0 when the dialog ran
  PCSZ pszTitle;   // null: a default title
  PCSZ pszOKButton;
  PCSZ pszIType;
  // in: the initial file name or pattern ("*.wav", "C:\Zorvik\*"); out: the chosen file as a
  // program name (a host file /a/b comes back as "Z:\a\b")
  char szFullFile[CCHMAXPATH];
};

// ---- resources: menu and dialog templates compiled into the program
// A menu template is an array of items in order; `level` 0 is the top row, an item with
// MIS_SUBMENU opens a submenu made of the following items of level + 1.
struct MENUITEMDEF {
  int level;
  ULONG style;  // MIS_*
  ULONG attr;   // MIA_*
  USHORT id;
  const char *text;  // "~" marks the mnemonic
};
// A dialog template: frame and controls, positions and sizes in dialog units from the lower
// left corner (x: a quarter of the system default font's average character width, y: an
// eighth of its height), mapped to pixels when the dialog is made. A dialog with a title
// bar gets it on top of the template's height.
struct DLGCONTROLDEF {
  PCSZ cls;    // WC_* or a registered class name
  const char *text;
  ULONG style;  // WS_* | class style
  USHORT id;
  SHORT x, y, cx, cy;
};
struct DLGTEMPLATEDEF {
  USHORT id;
  const char *title;
  ULONG flStyle;    // FS_* | WS_*
  ULONG flCreate;   // FCF_* frame controls
  const char *font; // presentation parameter "8.Helv", or null
  SHORT x, y, cx, cy;
  const DLGCONTROLDEF *controls;
  ULONG count;
};
// Registers a template under its id (a later registration of the same id replaces it).
BOOL WinAddMenuTemplate(ULONG id, const MENUITEMDEF *items, ULONG count);
BOOL WinAddDlgTemplate(const DLGTEMPLATEDEF *tmpl);
const DLGTEMPLATEDEF *WinQueryDlgTemplate(ULONG id);
// An icon resource: the lines of an XPM picture (its C array), registered under its id. A
// frame made with FCF_ICON shows the icon whose id is its resource id (the frame's id).
BOOL WinAddIconTemplate(ULONG id, const char *const *xpm);
const char *const *WinQueryIconTemplate(ULONG id);  // null when none

// ---- anchor block and queue
// Starts the window system on the calling thread. Installs the headless backend when no
// backend was set (see backend.h). Returns the anchor block.
HAB WinInitialize(ULONG options);
// Destroys every window, the queue and the timers, and releases the backend.
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);

// ---- classes and windows
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
// hwndParent HWND_DESKTOP makes a top-level window. hwndInsertBehind HWND_TOP / HWND_BOTTOM
// or a sibling. WM_CREATE is sent before the window is shown.
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams);
// A frame with the frame controls of *pflCreateFlags and a client of pszClientClass (none when
// null). FCF_MENU loads menu template idResources. The frame is shown when flStyle has
// WS_VISIBLE.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG *pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        HWND *phwndClient);
// Destroys the window and its descendants (children first get WM_DESTROY after their parent),
// the windows it owns that are top-level, and its timers.
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);
// Replaces the window's procedure; returns the former one, which the new one calls for what
// it does not handle.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
PFNWP WinQueryWindowProc(HWND hwnd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
// Gives hwnd a new owner (0: none). A top-level frame stays above its owner's frame on the
// screen (as the backend shows it from then on) and is destroyed with it.
BOOL WinSetOwner(HWND hwnd, HWND newOwner);
ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
// The class name of the window into buf (WC_* names for the built-in ones); result its length.
LONG WinQueryClassName(HWND hwnd, LONG cchMax, char *buf);

BOOL WinSetWindowText(HWND hwnd, PCSZ text);
// Copies at most cchBufferMax - 1 characters and a NUL; returns the count copied.
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, char *buf);
LONG WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ text);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, char *buf);
BOOL WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT value, BOOL fSigned);
BOOL WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, SHORT *pResult, BOOL fSigned);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinEnableControl(HWND hwndDlg, ULONG id, BOOL fEnable);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
// TRUE when the window and all its ancestors are visible.
BOOL WinIsWindowVisible(HWND hwnd);

// Moves the keyboard focus. When it passes from window A to window B, A gets WM_SETFOCUS
// (mp1 B, mp2 FALSE) and its control notification (EN_KILLFOCUS, LN_KILLFOCUS,
// SPBN_KILLFOCUS, MLN_KILLFOCUS to its owner), then B gets WM_SETFOCUS (mp1 A, mp2 TRUE) and
// its notification, and then the top-level frame (or dialog) that holds A gets
// WM_FOCUSCHANGE with mp1 = A (the window that lost the focus) and mp2 = B.
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndFocus);
HWND WinQueryFocus(HWND hwndDesktop);
HWND WinQueryActiveWindow(HWND hwndDesktop);

// Position, size, order, visibility and the minimised/maximised state. A change of size
// sends WM_SIZE to the window (mp1 old, mp2 new cx/cy); a frame then lays out its frame
// controls and client (the client gets its own WM_SIZE).
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
// For a minimised frame, x/y/cx/cy are the placement it is restored to and fl has SWP_MINIMIZE.
BOOL WinQueryWindowPos(HWND hwnd, SWP *pswp);
// The window's own rectangle: (0, 0, cx, cy).
BOOL WinQueryWindowRect(HWND hwnd, RECTL *prcl);
// Maps points from one window's coordinates to another's (HWND_DESKTOP: the screen).
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, POINTL *aptl, LONG cwpt);
// Dialog units to pixels (fCalcWindowCoords TRUE) or back: the units of the system default
// font, the same for every dialog.
BOOL WinMapDlgPoints(HWND hwndDlg, POINTL *aptl, ULONG cwpt, BOOL fCalcWindowCoords);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);

// Presentation parameters; PP_FONTNAMESIZE is inherited by children without one of their own.
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
// Copies the value into pbAttr (at most cbAttrMax bytes); result the bytes copied, 0 if none.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, ULONG *pulId, ULONG cbAttrMax, PVOID pbAttr,
                        ULONG fs);
BOOL WinInvalidateRect(HWND hwnd, const RECTL *prcl, BOOL fIncludeChildren);
// Puts the window system's state on the screen now (every window's, drawn, moved, shown
// or hidden), and returns once the screen shows it; input that came meanwhile is queued.
BOOL WinUpdateWindow(HWND hwnd);
BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

// ---- messages
// Posted messages are kept in order. WinSendMsg calls the procedure at once.
// Posting also works from another thread while the window system runs: the message joins
// the queue, in the order of posting, when the window thread next reads or posts, and a wait
// of that thread wakes for it. Such a post returns TRUE at once; a message for a window
// that no longer exists by then is dropped.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Reading the queue: input from the backend is turned into messages first; posted messages
// come in order; a timer that is due makes one WM_TIMER (at most one pending per timer) when
// no posted message is left. Filters: hwndFilter 0 and msgFilterFirst/Last 0 take any.
// WinPeekMsg never waits.
BOOL WinPeekMsg(HAB hab, QMSG *pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast,
                ULONG fl);
// Waits (using no processor) until a message is there; FALSE when it is WM_QUIT.
BOOL WinGetMsg(HAB hab, QMSG *pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
// Calls the target window's procedure; a message for no window or a destroyed one is dropped.
MRESULT WinDispatchMsg(HAB hab, const QMSG *pqmsg);
// Waits, in one system call and using no processor, until one of the descriptors is ready
// for its poll(2) events (its revents are set then), or the thread has something to read
// (a posted message, user input, a due timer, a signal of WinCloseOnSignal), or the platform
// clock reaches deadline (a DosQuerySysMsec time; WINWAIT_FOREVER for none). Returns at once
// when something is already there to read. Dispatches nothing: messages stay in the queue,
// in order, for WinPeekMsg / WinGetMsg. On a fake clock (DosFakeClockSet) a wait lasts at
// most WINWAIT_FAKESLICE real milliseconds, as nothing but the test moves that clock.
// Result: the number of ready descriptors, 0 when woken for another reason, -1 on error.
// Without a window system it waits for the descriptors and the deadline alone.
#define WINWAIT_FOREVER INT64_MAX
#define WINWAIT_FAKESLICE 10
LONG WinWaitMsgFds(HAB hab, struct pollfd *fds, ULONG count, int64_t deadline);
// Adds fd (for reading) to every wait of the window system, WinGetMsg's and
// WinWaitMsgFds's alike: when it is readable (or at its end), ready(ctx) runs on the
// window thread inside that wait, before it returns. ready reads what came and posts
// messages for the rest; it must not wait, and may call WinUnwatchFd. FALSE without a
// window system, for a negative fd, or when fd is watched already.
BOOL WinWatchFd(HAB hab, int fd, void (*ready)(void *ctx), void *ctx);
// TRUE once SIGINT or SIGTERM has asked the frame of WinCloseOnSignal to close: the
// WM_CLOSE that follows is the system's, not the user's.
BOOL WinSignalReceived();
// Ends the watch of fd; harmless when it is not watched.
void WinUnwatchFd(HAB hab, int fd);
// Default processing. WM_CLOSE posts WM_QUIT addressed to the top-level frame that holds the
// window; WM_PAINT validates; WM_SYSCOMMAND SC_CLOSE/SC_MINIMIZE/SC_MAXIMIZE/SC_RESTORE act on
// the frame; the rest returns 0. (A frame's own procedure hands WM_CLOSE, WM_COMMAND,
// WM_CONTROL, WM_DRAWITEM, WM_MEASUREITEM and WM_HELP to its client, so a control owned by
// the frame and a frame's menu bar reach the client.)
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- timers: run on the platform clock (DosQuerySysMsec), so a fake clock drives them
// Starts or restarts timer idTimer of hwnd with a period of dtTimeout ms; result idTimer
// (0 on failure). The first WM_TIMER comes one period after the start.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// ---- dialogs (nested message loops on the same thread)
// Makes dialog idDlg from its template: a frame (owner hwndOwner, which is disabled while
// the dialog runs) with its controls, WM_INITDLG sent to pfnDlgProc, then shows it and runs
// a modal loop until WinDismissDlg. A WM_QUIT read by the loop ends the dialog with DID_ERROR
// and is posted again for the outer loop. Result the value given to WinDismissDlg.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
ULONG WinProcessDlg(HWND hwndDlg);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
// Default dialog processing: WM_COMMAND DID_OK/DID_CANCEL dismisses with that id, WM_CLOSE
// becomes WM_COMMAND DID_CANCEL; the rest as WinDefWindowProc.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);

// The backend runs the box; posted messages wait in the queue meanwhile. The owner (when
// given) is disabled while the box is up. Result MBID_*.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);

// ---- menus
// A menu window (class WC_MENU) from menu template idMenu, owned by hwndOwner, not shown.
HWND WinLoadMenu(HWND hwndOwner, HMODULE hmod, ULONG idMenu);
// Shows the menu at (x, y) in hwndParent's coordinates. Returns at once; choosing an item
// posts WM_COMMAND (id, CMDSRC_MENU) to the menu's owner. fs PU_HCONSTRAIN / PU_VCONSTRAIN
// keep it inside the screen.
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);
BOOL WinEnableMenuItem(HWND hwndMenu, USHORT id, BOOL fEnable);
BOOL WinCheckMenuItem(HWND hwndMenu, USHORT id, BOOL fCheck);

// ---- painting and text
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
// Within WM_PAINT: the presentation space of the surface being painted; *prclPaint gets the
// area to paint.
HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL *prclPaint);
BOOL WinEndPaint(HPS hps);
BOOL WinFillRect(HPS hps, const RECTL *prcl, LONG lColor);
BOOL WinInvertRect(HPS hps, const RECTL *prcl);
BOOL GpiSetColor(HPS hps, LONG lColor);
LONG GpiQueryColor(HPS hps);
BOOL GpiSetBackColor(HPS hps, LONG lColor);
// CLR_DEFAULT unless set.
LONG GpiQueryBackColor(HPS hps);
BOOL GpiMove(HPS hps, const POINTL *pptl);
// Draws lCount characters with the baseline's start at the point; the current position moves
// behind them.
LONG GpiCharStringAt(HPS hps, const POINTL *pptl, LONG lCount, PCSZ pchString);
LONG GpiCharString(HPS hps, LONG lCount, PCSZ pchString);
// aptlPos gets lCount + 1 points: the start of each character and, last, the position after
// the last one, measured from x 0 (the current position is not added).
BOOL GpiQueryCharStringPos(HPS hps, ULONG flOptions, LONG lCount, PCSZ pchString, LONG *alXincrements,
                           POINTL *aptlPositions);
BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, FONTMETRICS *pfmMetrics);

// ---- clipboard (text only)
BOOL WinSetClipbrdText(HAB hab, PCSZ text);
// Copies the clipboard's text (at most cchMax - 1 characters and a NUL); result its length,
// 0 when the clipboard holds no text.
LONG WinQueryClipbrdText(HAB hab, char *buf, LONG cchMax);

// ---- the open-file dialog (run by the backend). Result: nonzero when the dialog ran;
// pfild->lReturn DID_OK with szFullFile set, or DID_CANCEL.
HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, FILEDLG *pfild);

// ---- process signals
// From the call on, SIGINT and SIGTERM close hwndFrame as the window list would: WM_CLOSE is
// posted to the frame (whose procedure hands it to its client) when the queue is next read,
// after the input the backend had queued by then is applied (the frame closes where the
// screen showed it), and a waiting WinGetMsg wakes for it. 0 stops it.
BOOL WinCloseOnSignal(HWND hwndFrame);

// ---- shorthands for control messages of dialog items
inline USHORT WinQueryButtonCheckstate(HWND hwndDlg, ULONG id) {
  return SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg, id, BM_QUERYCHECK, MPVOID, MPVOID));
}
inline USHORT WinCheckButton(HWND hwndDlg, ULONG id, USHORT state) {
  return SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg, id, BM_SETCHECK, MPFROMSHORT(state), MPVOID));
}
inline LONG WinQueryLboxCount(HWND hwndLbox) {
  return LONGFROMMR(WinSendMsg(hwndLbox, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}
// The first selected item at or after index + 1 (LIT_FIRST: from the start), or LIT_NONE.
inline LONG WinQueryLboxSelectedItem(HWND hwndLbox, SHORT after = LIT_FIRST) {
  return LONGFROMMR(WinSendMsg(hwndLbox, LM_QUERYSELECTION, MPFROMSHORT(after), MPVOID));
}
inline LONG WinInsertLboxItem(HWND hwndLbox, SHORT index, PCSZ text) {
  return LONGFROMMR(WinSendMsg(hwndLbox, LM_INSERTITEM, MPFROMSHORT(index), MPFROMP(text)));
}
inline LONG WinDeleteLboxItem(HWND hwndLbox, SHORT index) {
  return LONGFROMMR(WinSendMsg(hwndLbox, LM_DELETEITEM, MPFROMSHORT(index), MPVOID));
}
