// Dialog 400 "Configure Zorvik": per item its categories, schedule and daily window, the
// server's address and port, and four actions. Every value is stored when the keyboard
// focus leaves its control; "~Close" only ends the dialog.
#pragma once
#include "platform/os2def.h"
#include "platform/pm/pm.h"

// 1 while the dialogs' own code fills controls: nothing is stored and no category list
// is fetched for the contribution dialogs meanwhile.
extern LONG initting;

MRESULT ConfigDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// Loads every control for the item selected in list 404.
void loadupforthisleftitem(HWND hDlg);
// Store the interval, and the daily window with its switch, of the selected item.
void savespins(HWND hDlg);
void savest(HWND hDlg);
// Store and restore the selection of category list 405 for a row of the item table.
void saveselections(HWND hDlg, LONG row);
void loadselections(HWND hDlg, LONG row);
// Enables the four window spin buttons exactly when box 427 is ticked.
void fixgrey(HWND hwnd);
