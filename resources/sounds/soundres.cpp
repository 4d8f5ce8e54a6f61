/*
 * Answers resource lookups by walking the generated table to its null-data entry, returning 1 with
 * the requested outputs filled, or 0 with them untouched.
 */
#include "resources/sounds/soundres.h"

extern "C" __attribute__((visibility("default"))) int ZorvikQueryResource(unsigned long type, unsigned long id,
                                                                        const void **data, unsigned long *size) {
  for (const ZORVIKRESOURCE *r = zorvik_sound_resources; r->data != nullptr; r++) {
    if (r->type == type && r->id == id) {
      if (data) *data = r->data;
      if (size) *size = r->size;
      return 1;
    }
  }
  return 0;
}
