// The program's resources: icon 1, menus 1, 2 and 4, dialogs 100, 200, 300 and 400.
#pragma once

// Registers them with the window system (may be called more than once).
void registerresources();
