// The program's own sound resources (type RT_ZORVIK_SOUND): id 1 the start sound,
// id 2 the exit sound, each a RIFF WAVE file (PCM, mono, 11025 Hz, 8 bits). They are
// found through the platform's resource lookup (platform/dos/resource.h), which
// soundres.cpp fills; the link option that exports it comes with the
// zorvik_res_sounds target.
#pragma once
#include "platform/dos/resource.h"

#define IDS_START_SOUND 1
#define IDS_EXIT_SOUND 2

struct ZORVIKRESOURCE {
  unsigned long type;
  unsigned long id;
  const unsigned char *data;
  unsigned long size;
};
// The table made at build time by makesounds; ends with an all-zero entry.
extern const ZORVIKRESOURCE zorvik_sound_resources[];
