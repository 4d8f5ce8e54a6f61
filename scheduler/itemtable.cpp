// The item table's rows, bound to the operations that fetch each item's content.
#include "scheduler/itemtable.h"

#include "ops/fetch.h"

const CHANGETABLE configtbl[] = {
    {"Quote", 1, tripquote, "Zorvik Quote"},
    {"Background", 2, tripbackground, "Background Picture"},
    {"Randomsound", 3, tripsound, "Random Sound"},
    // Named SystemStartup, but the system lists the sound it replaces as "Alarm Clock".
    {"SystemStartup", 3, tripsound, "Alarm Clock"},
    {"SystemShutdown", 3, tripsound, "System shutdown"},
    {"Lockup", 3, tripsound, "Lockup"},
    {"Warning", 3, tripsound, "Warning"},
    {"Information", 3, tripsound, "Information"},
    {"Error", 3, tripsound, "Error"},
    {"PrinterError", 3, tripsound, "Printer error"},
    {"OpenWindow", 3, tripsound, "Opening window (Animated)"},
    {"CloseWindow", 3, tripsound, "Closing window (Animated)"},
    {"BeginDrag", 3, tripsound, "Begin drag"},
    {"EndDrag", 3, tripsound, "End drag"},
    {"Shred", 3, tripsound, "Shred"},
    {nullptr, 0, nullptr, nullptr},
};
