// The ids of the program's resources and windows, each number written once: the
// templates in resources.cpp, the windows the program makes and every call that
// addresses one of them by id use these names.
#pragma once

// The icon and the main frame (its menu bar is menu 1).
#define IDR_MAIN 1

// Menus.
#define IDR_MAINMENU 1     // the main window's menu bar
#define IDR_QUOTEMENU 2    // pop-up of the quote pane
#define IDR_COMMENTMENU 4  // pop-up of the comment dialog's text field

// Submenu headings of the menu bar.
#define IDM_FILE 8001
#define IDM_INTERACTION 8002
#define IDM_HELP 8003

// Commands (WM_COMMAND ids of menu items).
#define IDM_COPY 500  // "~Copy Text" (quote pane), "~Copy to clipboard" (comment field)
#define IDM_HELP_ABOUT 501
#define IDM_FILE_EXIT 502
#define IDM_FILE_CONFIGURE 503
#define IDM_GETNEWQUOTE 504
#define IDM_INTERACTION_DONATE 505
#define IDM_INTERACTION_ADDCATEGORY 506
#define IDM_INTERACTION_COMMENT 507
#define IDM_HELP_NEWS 509
#define IDM_HELP_TIPS 510
#define IDM_CUT 511
#define IDM_PASTE 512

// Dialogs.
#define IDD_ADDCATEGORY 100
#define IDD_DONATE 200
#define IDD_COMMENT 300
#define IDD_CONFIGURE 400

// Controls shared by the contribution dialogs (add category 100, donate 200).
#define IDC_TYPE_QUOTE 101
#define IDC_TYPE_SOUND 102
#define IDC_TYPE_PICTURE 103
#define IDC_CATEGORYNAME 104        // add category: the new name
#define IDC_CATEGORYNAME_LABEL 105  // add category
#define IDC_TYPE_LABEL 106

// The comment dialog (300).
#define IDC_COMMENT 301
#define IDC_COMMENT_LABEL 302

// The configuration dialog (400); IDC_CATEGORIES, IDC_CATEGORIES_LABEL, IDC_REFRESH,
// IDC_CANCEL and IDC_OK also in the contribution dialogs.
#define IDC_PING 401
#define IDC_STARTHOUR_LABEL 402
#define IDC_ITEMS_LABEL 403
#define IDC_ITEMS 404
#define IDC_CATEGORIES 405
#define IDC_CATEGORIES_LABEL 406
#define IDC_INTERVAL_LABEL 407
#define IDC_DAYS_LABEL 408
#define IDC_HOURS_LABEL 409
#define IDC_MINUTES_LABEL 410
#define IDC_SERVER 411
#define IDC_DAYS 412
#define IDC_HOURS 413
#define IDC_MINUTES 414
#define IDC_STARTMINUTE_LABEL 415
#define IDC_SERVER_LABEL 416
#define IDC_REFRESH 417
#define IDC_RESETTIMER 418
#define IDC_CANCEL 419
#define IDC_OK 420
#define IDC_CLOSE IDC_OK  // the configuration dialog's "~Close"
#define IDC_STARTHOUR 421
#define IDC_TRIGGERNOW 422
#define IDC_PORT_LABEL 423
#define IDC_PORT 424
#define IDC_STARTMINUTE 425
#define IDC_STARTTIME_LABEL 426
#define IDC_ENABLESTART 427
#define IDC_ENDHOUR_LABEL 428
#define IDC_ENDMINUTE_LABEL 429
#define IDC_ENDHOUR 430
#define IDC_ENDMINUTE 431
#define IDC_ENDTIME_LABEL 432
#define IDC_DARK 433  // "For a dark desktop": the Background item's second selection

// The main window's client and its panes.
#define IDW_QUOTE 1     // the quote pane (multi-line entry field)
#define IDW_LOG 2       // the activity list (owner-drawn list box)
#define IDW_VERSION 11  // the version field
#define IDT_SCHEDULER 1 // the one-minute timer

// The transfer status window ("Zorvik Transfer Message").
#define IDW_XFERTEXT 3
#define IDW_XFERCANCEL 6  // "Cancel Transfer"

// The ids the program gives its message boxes: the about box and the start-up
// failures; the notices (DisplayMessage).
#define IDD_MESSAGEBOX 1001
#define IDD_NOTICE 263

// Numbers the layers share that are not resources: the kinds of item (the numbers the
// server's requests carry too) and the installers' "file only" result.
#define KIND_QUOTE 1
#define KIND_PICTURE 2
#define KIND_SOUND 3
#define KIND_SYSSOUND 4     // a system event's sound (the category lists keep it apart)
#define INSTALL_FILEONLY 2002  // installed in the data directory, the system setting unchanged
