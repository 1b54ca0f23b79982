#pragma once
// Brings a top-level window of this X display forward, as a pager or task bar does when the
// user picks a window: the window manager is asked through _NET_ACTIVE_WINDOW, and the
// window is raised for a display without one. Windows that are not shown stay hidden.
// Opens a display connection of its own for the call; any thread.

#include <QString>
#include <cstdint>

// False with *error when there is no display or no such window.
bool X11ActivateWindow(uint64_t window, QString* error = nullptr);
