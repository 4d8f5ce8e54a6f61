// Menu and dialog templates and the icon, registered with the window system.
#include "resources/resources.h"

#include "platform/pm/pm.h"
#include "resources/icon/zorvik_icon.xpm"
#include "resources/ids.h"

namespace {

// Submenu headings carry ids of their own, apart from the commands.
const MENUITEMDEF menu1[] = {
    {0, MIS_TEXT | MIS_SUBMENU, 0, IDM_FILE, "~File"},
    {1, MIS_TEXT, 0, IDM_FILE_CONFIGURE, "~Configure Zorvik"},
    {1, MIS_TEXT, 0, IDM_FILE_EXIT, "E~xit"},
    {0, MIS_TEXT | MIS_SUBMENU, 0, IDM_INTERACTION, "~Interaction"},
    {1, MIS_TEXT, 0, IDM_INTERACTION_DONATE, "~Donate a file to the Zorvik server"},
    {1, MIS_TEXT, 0, IDM_INTERACTION_ADDCATEGORY, "~Add a category to the Zorvik server"},
    {1, MIS_TEXT, 0, IDM_INTERACTION_COMMENT, "~Send a comment or tip to the Zorvik server"},
    {0, MIS_TEXT | MIS_SUBMENU, 0, IDM_HELP, "~Help"},
    {1, MIS_TEXT, 0, IDM_HELP_NEWS, "~Get news from the Zorvik server"},
    {1, MIS_TEXT, 0, IDM_HELP_TIPS, "~Get tips from the Zorvik server"},
    {1, MIS_TEXT, 0, IDM_HELP_ABOUT, "~About"},
};

// Both rows are at level 0 with no MIS_SUBMENU heading, so they are the pop-up's own items; in
// menu1 level 0 holds the headings and level 1 the items under them. IDM_COPY is also in menu4, so
// the command id alone does not tell which pop-up it came from.
const MENUITEMDEF menu2[] = {
    {0, MIS_TEXT, 0, IDM_COPY, "~Copy Text"},
    {0, MIS_TEXT, 0, IDM_GETNEWQUOTE, "~Get New Quote"},
};

// The tilde marks the mnemonic: cut uses T ("Cu~t") because C already belongs to copy. Keep the
// letters distinct within a menu when adding a row.
const MENUITEMDEF menu4[] = {
    {0, MIS_TEXT, 0, IDM_COPY, "~Copy to clipboard"},
    {0, MIS_TEXT, 0, IDM_CUT, "Cu~t to clipboard"},
    {0, MIS_TEXT, 0, IDM_PASTE, "~Paste from clipboard"},
};

constexpr ULONG VIS = WS_VISIBLE;
// The dark desktop check box spells out WS_TABSTOP instead of using this, because TAB would also
// make it visible from the start.
constexpr ULONG TAB = WS_VISIBLE | WS_TABSTOP;
// Has no WS_TABSTOP, so the keyboard passes over labels.
constexpr ULONG STATIC = WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_MNEMONIC;
// BS_DEFAULT is left out and added per button; of these templates only the configuration dialog's
// Close has it.
constexpr ULONG PUSH = TAB | BS_PUSHBUTTON;
// SPBS_MASTER makes each spin button stand alone, and SPBS_READONLY means its value is changed
// with the arrows, not typed. A control row has no place for a range, so the limits have to be set
// by code once the dialog exists.
constexpr ULONG SPIN = TAB | SPBS_MASTER | SPBS_NUMERICONLY | SPBS_READONLY | SPBS_JUSTCENTER;
// ES_AUTOSCROLL lets the text grow wider than the field, which matters for one as narrow as the
// port's (33 units).
constexpr ULONG ENTRY = TAB | ES_AUTOSCROLL | ES_MARGIN;
// For the first button of a radio group. WS_GROUP opens the group, which runs through the
// following rows up to the next one with WS_GROUP: the type label in dialog 200, the name field in
// dialog 100. Moving rows can therefore change which buttons exclude each other.
constexpr ULONG RADIO1 = TAB | WS_GROUP | BS_AUTORADIOBUTTON;
// The group's other buttons have neither WS_GROUP nor a tab stop: Tab enters at the RADIO1 button
// and the arrow keys move within the group.
constexpr ULONG RADIO = VIS | BS_AUTORADIOBUTTON;
// WS_VISIBLE is absent, unlike in the control styles, so the template does not itself ask for the
// dialog to be shown.
constexpr ULONG DLGSTYLE = FS_DLGBORDER | WS_CLIPSIBLINGS | WS_SAVEBITS;

// Dialog 400: configuration.
const DLGCONTROLDEF dlg400controls[] = {
    {WC_BUTTON, "~Close", PUSH | BS_DEFAULT, IDC_CLOSE, 5, 6, 42, 12},
    {WC_STATIC, "Item to change", STATIC, IDC_ITEMS_LABEL, 44, 170, 48, 8},
    {WC_STATIC, "Catorgies to select from", STATIC, IDC_CATEGORIES_LABEL, 169, 170, 74, 8},
    {WC_STATIC, "Schedule change. Attempt to load new item every...", STATIC, IDC_INTERVAL_LABEL, 7, 82, 164, 8},
    {WC_STATIC, "Days", STATIC, IDC_DAYS_LABEL, 40, 65, 17, 8},
    {WC_STATIC, "Hours", STATIC, IDC_HOURS_LABEL, 104, 65, 20, 8},
    {WC_STATIC, "Minutes", STATIC, IDC_MINUTES_LABEL, 161, 65, 26, 8},
    {WC_BUTTON, "Reset this item's timer", PUSH, IDC_RESETTIMER, 53, 6, 78, 12},
    {WC_SPINBUTTON, "", SPIN, IDC_DAYS, 7, 65, 28, 12},
    {WC_SPINBUTTON, "", SPIN, IDC_HOURS, 71, 65, 28, 12},
    {WC_SPINBUTTON, "", SPIN, IDC_MINUTES, 129, 65, 28, 12},
    {WC_BUTTON, "Refresh Category List", PUSH, IDC_REFRESH, 191, 71, 83, 14},
    {WC_LISTBOX, "", TAB, IDC_ITEMS, 8, 99, 123, 70},
    {WC_LISTBOX, "", TAB | LS_MULTIPLESEL, IDC_CATEGORIES, 142, 111, 132, 58},
    // Shown for the Background item only.
    {WC_BUTTON, "For a dark desktop", WS_TABSTOP | BS_AUTOCHECKBOX, IDC_DARK, 142, 99, 100, 11},
    {WC_ENTRYFIELD, "", ENTRY, IDC_SERVER, 97, 184, 103, 8},
    {WC_STATIC, "Location of Zorvik Server:", STATIC, IDC_SERVER_LABEL, 7, 183, 84, 8},
    {WC_BUTTON, "Trigger this item now", PUSH, IDC_TRIGGERNOW, 137, 6, 76, 12},
    {WC_STATIC, "Port", STATIC, IDC_PORT_LABEL, 211, 183, 14, 8},
    {WC_ENTRYFIELD, "", ENTRY, IDC_PORT, 233, 184, 33, 8},
    {WC_BUTTON, "Ping the Zorvik Server", PUSH, IDC_PING, 191, 46, 83, 14},
    {WC_STATIC, "Start time", STATIC, IDC_STARTTIME_LABEL, 7, 39, 30, 8},
    {WC_BUTTON, "Enable start time", TAB | BS_AUTOCHECKBOX, IDC_ENABLESTART, 7, 50, 66, 11},
    {WC_STATIC, "Hour", STATIC, IDC_STARTHOUR_LABEL, 104, 39, 16, 8},
    {WC_STATIC, "Minute", STATIC, IDC_STARTMINUTE_LABEL, 161, 39, 22, 8},
    {WC_SPINBUTTON, "", SPIN, IDC_STARTHOUR, 71, 39, 28, 12},
    {WC_SPINBUTTON, "", SPIN, IDC_STARTMINUTE, 129, 39, 28, 12},
    {WC_STATIC, "Hour", STATIC, IDC_ENDHOUR_LABEL, 104, 24, 16, 8},
    {WC_STATIC, "Minute", STATIC, IDC_ENDMINUTE_LABEL, 161, 24, 22, 8},
    {WC_SPINBUTTON, "", SPIN, IDC_ENDHOUR, 71, 24, 28, 12},
    {WC_SPINBUTTON, "", SPIN, IDC_ENDMINUTE, 129, 24, 28, 12},
    {WC_STATIC, "End time", STATIC, IDC_ENDTIME_LABEL, 7, 24, 28, 8},
};
// Positions are dialog units counted from the lower left corner, with y growing upwards. The item
// list starts at y 99 and is 70 high, so it ends at 169 and its label at 170 sits just above it;
// the buttons at y 6 form the bottom row. The row count comes from the array's size, so a control
// can be added without touching this.
const DLGTEMPLATEDEF dlg400 = {IDD_CONFIGURE, "Configure Zorvik", DLGSTYLE, FCF_TITLEBAR | FCF_DLGBORDER, "8.Helv",
                               79, -7, 284, 200, dlg400controls,
                               sizeof dlg400controls / sizeof dlg400controls[0]};

// Dialog 200: donate a file.
const DLGCONTROLDEF dlg200controls[] = {
    {WC_BUTTON, "Quote", RADIO1, IDC_TYPE_QUOTE, 13, 48, 33, 10},
    {WC_BUTTON, "Sound", RADIO, IDC_TYPE_SOUND, 13, 38, 35, 10},
    {WC_BUTTON, "Picture", RADIO, IDC_TYPE_PICTURE, 13, 28, 36, 10},
    {WC_STATIC, "Type of file to donate:", STATIC | WS_GROUP, IDC_TYPE_LABEL, 13, 63, 68, 8},
    {WC_BUTTON, "Cancel", PUSH, IDC_CANCEL, 69, 8, 40, 14},
    {WC_BUTTON, "OK", PUSH, IDC_OK, 13, 8, 40, 14},
    {WC_STATIC, "Cateorgy to donate to", STATIC, IDC_CATEGORIES_LABEL, 169, 73, 74, 8},
    {WC_BUTTON, "Refresh Category List", PUSH, IDC_REFRESH, 61, 39, 76, 14},
    {WC_LISTBOX, "", TAB, IDC_CATEGORIES, 142, 9, 132, 63},
};
// The rows' order is also the keyboard's order: the type buttons, Cancel, OK, Refresh, then the
// category list.
const DLGTEMPLATEDEF dlg200 = {IDD_DONATE, "Donate a file to a Zorvik server", DLGSTYLE,
                               FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "8.Helv", 81, 60, 287, 84,
                               dlg200controls, sizeof dlg200controls / sizeof dlg200controls[0]};

// Dialog 100: add a category.
const DLGCONTROLDEF dlg100controls[] = {
    {WC_BUTTON, "Quote", RADIO1, IDC_TYPE_QUOTE, 11, 60, 33, 10},
    {WC_BUTTON, "Sound", RADIO, IDC_TYPE_SOUND, 54, 60, 35, 10},
    {WC_BUTTON, "Picture", RADIO, IDC_TYPE_PICTURE, 98, 60, 36, 10},
    {WC_ENTRYFIELD, "", ENTRY | WS_GROUP, IDC_CATEGORYNAME, 13, 26, 119, 8},
    {WC_STATIC, "Category name to add:", STATIC, IDC_CATEGORYNAME_LABEL, 13, 43, 72, 8},
    {WC_STATIC, "Item type to add category to:", STATIC, IDC_TYPE_LABEL, 11, 72, 91, 8},
    {WC_BUTTON, "Cancel", PUSH, IDC_CANCEL, 67, 3, 40, 14},
    {WC_BUTTON, "OK", PUSH, IDC_OK, 11, 3, 40, 14},
};
// Shares the type buttons, their label, OK and Cancel with dialog 200 by id, but has no category
// list or Refresh button, so code serving both dialogs must not count on those.
const DLGTEMPLATEDEF dlg100 = {IDD_ADDCATEGORY, "Add Category", DLGSTYLE, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "8.Helv",
                               115, 54, 147, 87, dlg100controls,
                               sizeof dlg100controls / sizeof dlg100controls[0]};

// Dialog 300: send a comment.
const DLGCONTROLDEF dlg300controls[] = {
    {WC_MLE, "", TAB | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL, IDC_COMMENT, 6, 23, 300, 92},
    {WC_BUTTON, "Cancel", PUSH, IDC_CANCEL, 62, 3, 40, 14},
    {WC_BUTTON, "OK", PUSH, IDC_OK, 6, 3, 40, 14},
    {WC_STATIC, "Please include your eddress so that the admin can respond to you.", STATIC, IDC_COMMENT_LABEL, 6, 120, 210, 8},
};
// The text field comes first, which makes it the first tab stop. There is no FCF_SYSMENU, as in
// the configuration dialog, so the template offers OK and Cancel as the ways out.
const DLGTEMPLATEDEF dlg300 = {IDD_COMMENT, "Send comment to Zorvik Server", DLGSTYLE, FCF_TITLEBAR | FCF_DLGBORDER,
                               "8.Helv", 65, 24, 311, 132, dlg300controls,
                               sizeof dlg300controls / sizeof dlg300controls[0]};

}  // namespace

// The tables handed over are constants with static lifetime, so their addresses stay valid for the
// whole run. This has to come before anything asks for a menu, dialog or icon by id.
void registerresources() {
  // The icon and the menu bar both have number 1; they are registered by separate calls, as
  // different kinds of resource.
  WinAddIconTemplate(IDR_MAIN, zorvik_icon_xpm);
  WinAddMenuTemplate(IDR_MAINMENU, menu1, sizeof menu1 / sizeof menu1[0]);
  WinAddMenuTemplate(IDR_QUOTEMENU, menu2, sizeof menu2 / sizeof menu2[0]);
  WinAddMenuTemplate(IDR_COMMENTMENU, menu4, sizeof menu4 / sizeof menu4[0]);
  // A dialog template carries its own id and control count, so its address is enough; the menus
  // are bare arrays and need both passed along.
  WinAddDlgTemplate(&dlg100);
  WinAddDlgTemplate(&dlg200);
  WinAddDlgTemplate(&dlg300);
  WinAddDlgTemplate(&dlg400);
}
