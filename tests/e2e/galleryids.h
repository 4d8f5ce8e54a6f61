// The gallery's own ids: a small pm program of the tests (gallery.cpp) that shows every
// control class, not the client, so its ids are its own.
#pragma once

enum GalleryId {
  // Menu bar: File and Help, and their commands.
  GID_FILE = 700,
  GID_HELP = 701,
  GID_ABOUT = 501,
  GID_EXIT = 502,
  GID_CONFIGURE = 503,
  GID_DIALOG = 504,
  GID_MESSAGEBOX = 505,
  GID_BUSY = 506,
  GID_CLIPBOARD = 507,
  GID_OPENFILE = 508,
  GID_SECONDWINDOW = 509,
  // The quote pane's pop-up menu.
  GID_COPY = 600,
  GID_GETQUOTE = 601,
  // The dialog and its controls.
  GID_DLG = 400,
  GID_DLG_LABEL = 403,
  GID_DLG_ENTRY = 411,
  GID_DLG_SPIN = 412,
  GID_DLG_CLOSE = 420,
  GID_DLG_CHECK = 427,
};
