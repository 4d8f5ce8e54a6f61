// The item table's rows, bound to the operations that fetch each item's content.
#include "scheduler/itemtable.h"

#include "ops/fetch.h"
#include "resources/ids.h"

const CHANGETABLE configtbl[] = {
    {"Quote", KIND_QUOTE, tripquote, "Zorvik Quote"},
    {"Background", KIND_PICTURE, tripbackground, "Background Picture"},
    {"Randomsound", KIND_SOUND, tripsound, "Random Sound"},
    // Named SystemStartup, but the system lists the sound it replaces as "Alarm Clock".
    {"SystemStartup", KIND_SOUND, tripsound, "Alarm Clock"},
    {"SystemShutdown", KIND_SOUND, tripsound, "System shutdown"},
    {"Lockup", KIND_SOUND, tripsound, "Lockup"},
    {"Warning", KIND_SOUND, tripsound, "Warning"},
    {"Information", KIND_SOUND, tripsound, "Information"},
    {"Error", KIND_SOUND, tripsound, "Error"},
    {"PrinterError", KIND_SOUND, tripsound, "Printer error"},
    {"OpenWindow", KIND_SOUND, tripsound, "Opening window (Animated)"},
    {"CloseWindow", KIND_SOUND, tripsound, "Closing window (Animated)"},
    {"BeginDrag", KIND_SOUND, tripsound, "Begin drag"},
    {"EndDrag", KIND_SOUND, tripsound, "End drag"},
    {"Shred", KIND_SOUND, tripsound, "Shred"},
    {nullptr, 0, nullptr, nullptr},
};
