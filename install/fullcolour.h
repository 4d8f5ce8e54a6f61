// Full colour: the fetched JPEG itself is the desktop's picture (the 8-bit bitmap was
// the old desktop's format).
#pragma once
#include <cstddef>

#include "platform/os2def.h"

// The item's two alternating names for a picture with the given extension (".jpg",
// ".bmp"): DIRECTORY, the item's base name (cut to eight characters) and the extension,
// the second with its first letter replaced by 'A'. A dark desktop's picture (dark true)
// has "Dark-" before the base name, alternating with "Aark-".
void itempicturenames(LONG item, const char *ext, bool dark, char *plain, char *aname, size_t size);

// The result for a JPEG that is not whole (the system's "bad format" error number).
const LONG INSTALL_NOTWHOLE = 11;

// BackgroundColours: "full" or "256". Missing or anything else: full, except on a plain
// X11 root of 8 bits or less.
bool fullcolour();

// Keeps the downloaded JPEG infile (a 200-byte buffer holding its program name) under
// the item's next name as a JPEG: DIRECTORY, the item's base name (cut to eight
// characters), ".jpg", alternating with the A-name as the bitmaps do; the other name's
// file goes once the new one is in place. infile then holds the destination's name.
// -1: infile is not a JPEG (left as it is: the caller converts it as before);
// INSTALL_NOTWHOLE: a JPEG that is not whole (cut short, or a block that claims more
// than the file holds), removed with a line in the activity list, the pictures kept
// so far untouched; otherwise 0 or the error of the failed delete or rename.
// dark: the picture for a dark desktop, under its names.
LONG keepjpeg(LONG item, char *infile, bool dark = false);

// Keeps the downloaded JPEG infile under the program name dest, as keepjpeg does (-1,
// INSTALL_NOTWHOLE, 0 or the error of the failed delete or rename).
LONG keepjpegas(const char *infile, const char *dest);

// The kept pictures of the item that the desktop no longer uses once one of the other
// form was installed: the bitmaps after a JPEG (jpeg true), the JPEGs after a bitmap.
void dropotherform(LONG item, bool jpeg, bool dark = false);
