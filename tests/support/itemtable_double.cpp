// Test double of the item table (scheduler/itemtable.h): the real names, no trigger
// operations. A test target takes it with zorvik_add_test(... DOUBLES itemtable); the
// program defines the real table where it wires the operations in.
#include "scheduler/itemtable.h"

const CHANGETABLE configtbl[] = {
    {"Quote", 1, nullptr, "Zorvik Quote"},
    {"Background", 2, nullptr, "Background Picture"},
    {"Randomsound", 3, nullptr, "Random Sound"},
    {"SystemStartup", 3, nullptr, "Alarm Clock"},
    {"SystemShutdown", 3, nullptr, "System shutdown"},
    {"Lockup", 3, nullptr, "Lockup"},
    {"Warning", 3, nullptr, "Warning"},
    {"Information", 3, nullptr, "Information"},
    {"Error", 3, nullptr, "Error"},
    {"PrinterError", 3, nullptr, "Printer error"},
    {"OpenWindow", 3, nullptr, "Opening window (Animated)"},
    {"CloseWindow", 3, nullptr, "Closing window (Animated)"},
    {"BeginDrag", 3, nullptr, "Begin drag"},
    {"EndDrag", 3, nullptr, "End drag"},
    {"Shred", 3, nullptr, "Shred"},
    {nullptr, 0, nullptr, nullptr},
};
