// Menu and dialog templates and the icon, registered with the window system.
#include "resources/resources.h"

#include "platform/pm/pm.h"
#include "resources/icon/zorvik_icon.xpm"

namespace {

// Submenu headings carry ids of their own, apart from the commands.
const MENUITEMDEF menu1[] = {
    {0, MIS_TEXT | MIS_SUBMENU, 0, 8001, "~File"},
    {1, MIS_TEXT, 0, 503, "~Configure Zorvik"},
    {1, MIS_TEXT, 0, 502, "E~xit"},
    {0, MIS_TEXT | MIS_SUBMENU, 0, 8002, "~Interaction"},
    {1, MIS_TEXT, 0, 505, "~Donate a file to the Zorvik server"},
    {1, MIS_TEXT, 0, 506, "~Add a category to the Zorvik server"},
    {1, MIS_TEXT, 0, 507, "~Send a comment or tip to the Zorvik server"},
    {0, MIS_TEXT | MIS_SUBMENU, 0, 8003, "~Help"},
    {1, MIS_TEXT, 0, 509, "~Get news from the Zorvik server"},
    {1, MIS_TEXT, 0, 510, "~Get tips from the Zorvik server"},
    {1, MIS_TEXT, 0, 501, "~About"},
};

const MENUITEMDEF menu2[] = {
    {0, MIS_TEXT, 0, 500, "~Copy Text"},
    {0, MIS_TEXT, 0, 504, "~Get New Quote"},
};

const MENUITEMDEF menu4[] = {
    {0, MIS_TEXT, 0, 500, "~Copy to clipboard"},
    {0, MIS_TEXT, 0, 511, "Cu~t to clipboard"},
    {0, MIS_TEXT, 0, 512, "~Paste from clipboard"},
};

constexpr ULONG VIS = WS_VISIBLE;
constexpr ULONG TAB = WS_VISIBLE | WS_TABSTOP;
constexpr ULONG STATIC = WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_MNEMONIC;
constexpr ULONG PUSH = TAB | BS_PUSHBUTTON;
constexpr ULONG SPIN = TAB | SPBS_MASTER | SPBS_NUMERICONLY | SPBS_READONLY | SPBS_JUSTCENTER;
constexpr ULONG ENTRY = TAB | ES_AUTOSCROLL | ES_MARGIN;
constexpr ULONG RADIO1 = TAB | WS_GROUP | BS_AUTORADIOBUTTON;
constexpr ULONG RADIO = VIS | BS_AUTORADIOBUTTON;
constexpr ULONG DLGSTYLE = FS_DLGBORDER | WS_CLIPSIBLINGS | WS_SAVEBITS;

// Dialog 400: configuration.
const DLGCONTROLDEF dlg400controls[] = {
    {WC_BUTTON, "~Close", PUSH | BS_DEFAULT, 420, 5, 6, 42, 12},
    {WC_STATIC, "Item to change", STATIC, 403, 44, 170, 48, 8},
    {WC_STATIC, "Catorgies to select from", STATIC, 406, 169, 170, 74, 8},
    {WC_STATIC, "Schedule change. Attempt to load new item every...", STATIC, 407, 7, 82, 164, 8},
    {WC_STATIC, "Days", STATIC, 408, 40, 65, 17, 8},
    {WC_STATIC, "Hours", STATIC, 409, 104, 65, 20, 8},
    {WC_STATIC, "Minutes", STATIC, 410, 161, 65, 26, 8},
    {WC_BUTTON, "Reset this item's timer", PUSH, 418, 53, 6, 78, 12},
    {WC_SPINBUTTON, "", SPIN, 412, 7, 65, 28, 12},
    {WC_SPINBUTTON, "", SPIN, 413, 71, 65, 28, 12},
    {WC_SPINBUTTON, "", SPIN, 414, 129, 65, 28, 12},
    {WC_BUTTON, "Refresh Category List", PUSH, 417, 191, 71, 83, 14},
    {WC_LISTBOX, "", TAB, 404, 8, 99, 123, 70},
    {WC_LISTBOX, "", TAB | LS_MULTIPLESEL, 405, 142, 99, 132, 70},
    {WC_ENTRYFIELD, "", ENTRY, 411, 97, 184, 103, 8},
    {WC_STATIC, "Location of Zorvik Server:", STATIC, 416, 7, 183, 84, 8},
    {WC_BUTTON, "Trigger this item now", PUSH, 422, 137, 6, 76, 12},
    {WC_STATIC, "Port", STATIC, 423, 211, 183, 14, 8},
    {WC_ENTRYFIELD, "", ENTRY, 424, 233, 184, 33, 8},
    {WC_BUTTON, "Ping the Zorvik Server", PUSH, 401, 191, 46, 83, 14},
    {WC_STATIC, "Start time", STATIC, 426, 7, 39, 30, 8},
    {WC_BUTTON, "Enable start time", TAB | BS_AUTOCHECKBOX, 427, 7, 50, 66, 11},
    {WC_STATIC, "Hour", STATIC, 402, 104, 39, 16, 8},
    {WC_STATIC, "Minute", STATIC, 415, 161, 39, 22, 8},
    {WC_SPINBUTTON, "", SPIN, 421, 71, 39, 28, 12},
    {WC_SPINBUTTON, "", SPIN, 425, 129, 39, 28, 12},
    {WC_STATIC, "Hour", STATIC, 428, 104, 24, 16, 8},
    {WC_STATIC, "Minute", STATIC, 429, 161, 24, 22, 8},
    {WC_SPINBUTTON, "", SPIN, 430, 71, 24, 28, 12},
    {WC_SPINBUTTON, "", SPIN, 431, 129, 24, 28, 12},
    {WC_STATIC, "End time", STATIC, 432, 7, 24, 28, 8},
};
const DLGTEMPLATEDEF dlg400 = {400, "Configure Zorvik", DLGSTYLE, FCF_TITLEBAR | FCF_DLGBORDER, "8.Helv",
                               79, -7, 284, 200, dlg400controls,
                               sizeof dlg400controls / sizeof dlg400controls[0]};

// Dialog 200: donate a file.
const DLGCONTROLDEF dlg200controls[] = {
    {WC_BUTTON, "Quote", RADIO1, 101, 13, 48, 33, 10},
    {WC_BUTTON, "Sound", RADIO, 102, 13, 38, 35, 10},
    {WC_BUTTON, "Picture", RADIO, 103, 13, 28, 36, 10},
    {WC_STATIC, "Type of file to donate:", STATIC | WS_GROUP, 106, 13, 63, 68, 8},
    {WC_BUTTON, "Cancel", PUSH, 419, 69, 8, 40, 14},
    {WC_BUTTON, "OK", PUSH, 420, 13, 8, 40, 14},
    {WC_STATIC, "Cateorgy to donate to", STATIC, 406, 169, 73, 74, 8},
    {WC_BUTTON, "Refresh Category List", PUSH, 417, 61, 39, 76, 14},
    {WC_LISTBOX, "", TAB, 405, 142, 9, 132, 63},
};
const DLGTEMPLATEDEF dlg200 = {200, "Donate a file to a Zorvik server", DLGSTYLE,
                               FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "8.Helv", 81, 60, 287, 84,
                               dlg200controls, sizeof dlg200controls / sizeof dlg200controls[0]};

// Dialog 100: add a category.
const DLGCONTROLDEF dlg100controls[] = {
    {WC_BUTTON, "Quote", RADIO1, 101, 11, 60, 33, 10},
    {WC_BUTTON, "Sound", RADIO, 102, 54, 60, 35, 10},
    {WC_BUTTON, "Picture", RADIO, 103, 98, 60, 36, 10},
    {WC_ENTRYFIELD, "", ENTRY | WS_GROUP, 104, 13, 26, 119, 8},
    {WC_STATIC, "Category name to add:", STATIC, 105, 13, 43, 72, 8},
    {WC_STATIC, "Item type to add category to:", STATIC, 106, 11, 72, 91, 8},
    {WC_BUTTON, "Cancel", PUSH, 419, 67, 3, 40, 14},
    {WC_BUTTON, "OK", PUSH, 420, 11, 3, 40, 14},
};
const DLGTEMPLATEDEF dlg100 = {100, "Add Category", DLGSTYLE, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "8.Helv",
                               115, 54, 147, 87, dlg100controls,
                               sizeof dlg100controls / sizeof dlg100controls[0]};

// Dialog 300: send a comment.
const DLGCONTROLDEF dlg300controls[] = {
    {WC_MLE, "", TAB | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL, 301, 6, 23, 300, 92},
    {WC_BUTTON, "Cancel", PUSH, 419, 62, 3, 40, 14},
    {WC_BUTTON, "OK", PUSH, 420, 6, 3, 40, 14},
    {WC_STATIC, "Please include your eddress so that the admin can respond to you.", STATIC, 302, 6, 120, 210, 8},
};
const DLGTEMPLATEDEF dlg300 = {300, "Send comment to Zorvik Server", DLGSTYLE, FCF_TITLEBAR | FCF_DLGBORDER,
                               "8.Helv", 65, 24, 311, 132, dlg300controls,
                               sizeof dlg300controls / sizeof dlg300controls[0]};

}  // namespace

void registerresources() {
  WinAddIconTemplate(1, zorvik_icon_xpm);
  WinAddMenuTemplate(1, menu1, sizeof menu1 / sizeof menu1[0]);
  WinAddMenuTemplate(2, menu2, sizeof menu2 / sizeof menu2[0]);
  WinAddMenuTemplate(4, menu4, sizeof menu4 / sizeof menu4[0]);
  WinAddDlgTemplate(&dlg100);
  WinAddDlgTemplate(&dlg200);
  WinAddDlgTemplate(&dlg300);
  WinAddDlgTemplate(&dlg400);
}
