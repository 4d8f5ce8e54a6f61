// Contributions: a file donated to a category, a new category, a comment, and the ping.
// Each runs one request on its own connection and tells the user the outcome in a notice.
#pragma once
#include "platform/os2def.h"
#include "platform/pm/pm.h"

// The donate dialog's type buttons (101 Quote, 102 Sound, 103 Picture), its category list
// (405) and an open-file dialog give the request. 1 when the dialog is to close, 0 when
// it stays open.
LONG godonatefile(HWND hwndDlg);
// The add category dialog's type buttons and its name field (104). 1 to close, 0 to stay.
LONG goaddcategory(HWND hwndDlg);
// The comment dialog's field (301). 1 to close (the comment arrived), 0 to stay.
LONG gosendcomment(HWND hwndDlg);
// Pings the server; hwndDlg is locked while it is contacted.
void goping(HWND hwndDlg);
