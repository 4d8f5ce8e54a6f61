// TEMPORARY until the scheduler's item table lands: the table's rows with a recording
// trigger operation, forcetrigger and setitemtriggertime.
#include <cstdio>

#include "scheduler/itemtable.h"
#include "settings/config.h"

LONG forcetrigger = 0;
// Both start at -1, which is no row's index, so an item that was never triggered can be told from
// item 0.
LONG wiptriggered = -1, wipforced = -1;

// Copies forcetrigger during the call, so a later change to it does not alter the record.
static LONG record(LONG item) {
  wiptriggered = item;
  wipforced = forcetrigger;
  return 0;
}

// Item 0 with 500 writes the key TimeQuote with the value 500. itemnum must not be the last row,
// whose name is null.
void setitemtriggertime(LONG itemnum, LONG timetoset) {
  char key[60], value[20];
  snprintf(key, sizeof key, "Time%s", configtbl[itemnum].itemname);
  snprintf(value, sizeof value, "%ld", (long)timetoset);
  Write_Config(key, value, "zorvik.cfg");
}

// A row's position is its item number, so the order matters. The null name marks the end.
const CHANGETABLE configtbl[] = {
    {"Quote", 1, record, "Zorvik Quote"},
    {"Background", 2, record, "Background Picture"},
    {"Randomsound", 3, record, "Random Sound"},
    {"SystemStartup", 3, record, "Alarm Clock"},
    {"SystemShutdown", 3, record, "System shutdown"},
    {"Lockup", 3, record, "Lockup"},
    {"Warning", 3, record, "Warning"},
    {"Information", 3, record, "Information"},
    {"Error", 3, record, "Error"},
    {"PrinterError", 3, record, "Printer error"},
    {"OpenWindow", 3, record, "Opening window (Animated)"},
    {"CloseWindow", 3, record, "Closing window (Animated)"},
    {"BeginDrag", 3, record, "Begin drag"},
    {"EndDrag", 3, record, "End drag"},
    {"Shred", 3, record, "Shred"},
    {nullptr, 0, nullptr, nullptr},
};
