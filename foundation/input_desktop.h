#pragma once
// Keeps input and capture on the desktop that currently receives input. An X11
// session has one desktop per display and no per-thread desktops, so the switch
// has nothing to move; it keeps its lock so callers on several threads (frame
// callbacks, the input worker, the cursor thread) stay serialised as before.

void SwitchToInputDesktop();
void AttachToInteractiveWindowStation();
void RestoreWindowStation();

// How many switches ran (tests).
long long InputDesktopSwitchCount();
