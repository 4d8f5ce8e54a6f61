// The contribution dialogs: 200 donates a file, 100 adds a category, 300 sends a comment.
// OK runs the operation and closes the dialog when it says so; Cancel closes it at once.
#pragma once
#include "platform/os2def.h"
#include "platform/pm/pm.h"

MRESULT DonateDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT AddCatDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT SendCommentDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// Fills list 405 of hDlg with the categories of typegroup (unless initting is 1).
void loadupforthisbutton(HWND hDlg, LONG typegroup);
