#pragma once
// The X11 calls of the platform layer, kept in their own unit: Xlib's macros
// (None, Status, Bool) would otherwise collide with our own names.

// Seconds since the last keyboard or mouse input on $DISPLAY; 0 when unknown.
int x11IdleSeconds();
// True when $DISPLAY names a display that accepts a connection.
bool x11DisplayReachable();
