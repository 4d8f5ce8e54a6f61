// Category lists: the server's ordered category names of each item type, fetched once
// and kept for the run (until a refresh drops them), and the filling of list boxes.
#pragma once
#include "platform/os2def.h"
#include "platform/pm/pm.h"

// One category name; the node owns its text. Nodes keep the order of the server's reply.
struct tagcatlist {
  char *text;
  tagcatlist *next;
};
typedef tagcatlist *CATLIST;

// Binds an item type to the list head it fills.
struct tagcatdata {
  LONG itemtype;  // KIND_QUOTE, KIND_PICTURE, KIND_SOUND or KIND_SYSSOUND (resources/ids.h)
  CATLIST *cl;    // the head of that type
};
typedef tagcatdata CATDATA;

// The kept lists, empty at start, one per item type.
extern CATLIST clQuote;
extern CATLIST clPicture;
extern CATLIST clSound;
extern CATLIST clSyschange;

// Points cd at the head of itemtype (1 to 4); any other type leaves cd->cl as it was.
void setcatdatatype(CATDATA *cd, LONG itemtype);
// Empties list box lbtofill and fills it with the names of itemtype, fetching the list
// from the server first (with tolock disabled) when it is not kept yet.
void getcatlist(HWND tolock, HWND lbtofill, LONG itemtype);
// Drops the list cd points at and fetches it again under the transfer status window;
// the fetch's result.
LONG getcatlistforthis(CATDATA *cd, HWND tolock);
// One category list request; builds the list into *cdin->cl. 1 on success, 0 on failure
// (logged).
LONG getcatlistfromserver(CATDATA *cdin);
// Releases the list held by the head tokill points at and empties the head (null: nothing).
void killcd(CATDATA *tokill);
// True when the list holds no category: none fetched, or the server listed none (kept
// as one empty name).
bool catlistempty(CATLIST list);
// Releases every node and its text.
void killcl(CATLIST tokill);
