/*
 * Binds an optional sound library at run time, so the program still works without it. Loading
 * fills a shared module handle and two entry points; playback tests the entry points, and release
 * clears all three.
 */
#include "install/soundlib.h"

#include "install/drivescan.h"
#include "log/actlog.h"
#include "resources/sounds/soundres.h"
#include "settings/routines.h"

HMODULE mmpm2dll = 0;
PFNMCIPLAYFILE pmciPlayFile = nullptr;
PFNMCIPLAYRESOURCE pmciPlayResource = nullptr;

void loadmmpm2() {
  char failname[100];
  char dllname[200];
  LONG rc;

  pmciPlayFile = nullptr;
  pmciPlayResource = nullptr;
  strcopy(dllname, sizeof dllname, "c:\\mmos2\\dll\\mciapi.dll");
  rc = drivescan(dllname);
  if (rc == -1) rc = (LONG)DosLoadModule(failname, sizeof failname, dllname, &mmpm2dll);
  if (rc != 0) {
    mclog2("Could not load sound support. Error: ", rc);
    // A zero handle makes freemmpm2 skip the release after a failed load.
    mmpm2dll = 0;
    mclog("Zorvik will not play any sounds.");
    return;
  }
  APIRET rc1 = DosQueryProcAddr(mmpm2dll, 0, "mciPlayFile", reinterpret_cast<PFN *>(&pmciPlayFile));
  APIRET rc2 = DosQueryProcAddr(mmpm2dll, 0, "mciPlayResource", reinterpret_cast<PFN *>(&pmciPlayResource));
  // The library stays loaded even when a lookup fails, so freemmpm2 still has to release it.
  if (rc1 != 0 || rc2 != 0) mclog2("Could not load sound functions. Error: ", (LONG)(rc1 + rc2));
}

void freemmpm2() {
  if (mmpm2dll != 0) {
    // The entry points go with the library.
    pmciPlayFile = nullptr;
    pmciPlayResource = nullptr;
    DosFreeModule(mmpm2dll);
    mmpm2dll = 0;
  }
}

void introexit(int which) {
  // Any nonzero value, not just 1, selects the exit sound.
  ULONG id = which == 0 ? IDS_START_SOUND : IDS_EXIT_SOUND;
  if (pmciPlayFile == nullptr || pmciPlayResource == nullptr) return;
  if (!ZorvikQueryResource(RT_ZORVIK_SOUND, id, nullptr, nullptr)) return;
  (void)pmciPlayResource(0, 0, RT_ZORVIK_SOUND, id, 0, nullptr, 0);
}
