// The pass after the network comes back: when NetworkManager says the machine is
// connected again (platform/session), a scheduler pass runs a few seconds later, at most
// one such pass a minute, and the items whose last scheduled fetch failed are due in it
// although their interval has not run out.
#pragma once
#include "platform/os2def.h"

// Follows the network's return (after SesInitialize) and joins the pass's choice of due
// items (itemdueearly).
void netreturnstart();
// Ends it: no pass pending, nothing remembered.
void netreturnstop();
// After a trigger of item (its row in the item table) with its result: 1 marks the item
// as failed until a trigger of it succeeds.
void netreturnitemdone(LONG item, LONG rc);
