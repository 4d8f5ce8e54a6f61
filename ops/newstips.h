// The server's news and tips, shown in the quote pane in place of the quote.
// Everything they have to report goes to the activity log.
#pragma once

void getnews();
void gettips();
