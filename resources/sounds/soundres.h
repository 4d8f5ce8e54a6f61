// The program's own sound resources (type 102): id 1 the start sound, id 2 the
// exit sound, each a RIFF WAVE file (PCM, mono, 11025 Hz, 8 bits).
//
// ZorvikQueryResource is exported from the executable (the link option comes with
// the zorvik_res_sounds target), so that the sound module, loaded at run time,
// finds the program's resources the way it would look in the program's own file.
#pragma once

#define RT_ZORVIK_SOUND 102
#define IDS_START_SOUND 1
#define IDS_EXIT_SOUND 2

extern "C" {
// Gives the bytes of resource (type, id): 1 and *data/*size set, or 0 when the
// program carries no such resource.
int ZorvikQueryResource(unsigned long type, unsigned long id, const void **data, unsigned long *size);
}

typedef int (*PFNZORVIKQUERYRESOURCE)(unsigned long, unsigned long, const void **, unsigned long *);

struct ZORVIKRESOURCE {
  unsigned long type;
  unsigned long id;
  const unsigned char *data;
  unsigned long size;
};
// The table made at build time by makesounds; ends with an all-zero entry.
extern const ZORVIKRESOURCE zorvik_sound_resources[];
