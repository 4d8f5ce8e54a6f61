// The system sound installer: the item's wave file, and its entry in MMPM/2's
// system sound table ("MMPM2_AlarmSounds" in mmpm.ini: keys "0", "1", ...,
// values "file#description#volume").
#include "install/installsound.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "install/drivescan.h"
#include "install/soundlib.h"
#include "log/actlog.h"
#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "platform/mci/mcierr.h"
#include "platform/prf/prf.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

#define RANDOMSOUND_ITEM 2
#define ALARMSOUNDS_APP "MMPM2_AlarmSounds"

static int sameletters(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
  }
  return *a == *b;
}

LONG installsoundfile(LONG item, char *infile) {
  char base[9];
  char destname[200];
  char profname[200];
  char keytext[20];
  char value[201];
  char newvalue[300];
  APIRET rc;
  LONG adjcount;

  strcopy(base, sizeof base, configtbl[item].itemname);
  snprintf(destname, sizeof destname, "%s%s.wav", DIRECTORY, base);

  // One rename over the old wave file rather than a delete and a move: a kill or a
  // crash between the two would leave the event's table entry without its file.
  rc = DosReplaceFile(infile, destname);
  if (rc != NO_ERROR) return (LONG)rc;
  strcopy(infile, 200, destname);

  if (item == RANDOMSOUND_ITEM) {
    if (pmciPlayFile == nullptr) return 0;
    ULONG playrc = pmciPlayFile(hwndMain, destname, MCI_PLAY_ASYNC, nullptr, 0);
    if (playrc != 0) mclog2("Error playing wav file ", (LONG)playrc);
    if (playrc == MCIERR_NO_DEVICE)
      mclog("Nothing was heard: no PulseAudio or PipeWire sound server was reached. Start one "
            "(systemctl --user start pipewire-pulse).");
    return 0;
  }

  strcopy(profname, sizeof profname, "C:\\mmos2\\mmpm.ini");
  if (drivescan(profname) != -1) return INSTALL_FILEONLY;

  HINI hini = PrfOpenProfile(hab, profname);
  if (hini == 0) {
    notelog2("Cannot open the system sound table", profname);
    return INSTALL_FILEONLY;
  }

  // The entry of this event, or else the first free key number.
  for (adjcount = 0;; adjcount++) {
    snprintf(keytext, sizeof keytext, "%ld", (long)adjcount);
    ULONG size = sizeof value - 1;
    if (!PrfQueryProfileData(hini, ALARMSOUNDS_APP, keytext, value, &size)) break;
    value[size < sizeof value - 1 ? size : sizeof value - 1] = '\0';
    char *desc = strchr(value, '#');
    if (desc == nullptr) continue;
    desc++;
    char *last = strrchr(desc, '#');
    if (last != nullptr) *last = '\0';
    if (sameletters(desc, configtbl[item].displayname)) break;
  }

  snprintf(newvalue, sizeof newvalue, "%s#%s#70", destname, configtbl[item].displayname);
  PrfWriteProfileString(hini, ALARMSOUNDS_APP, keytext, newvalue);
  PrfCloseProfile(hini);
  return 0;
}
