#pragma once
// Holds the keyboard of the X display for one top-level window of this program, so that the
// window manager's own bindings (Super, Alt+Tab, its passive key grabs) reach the window
// instead of the window manager while the window is in front.
//
// The grab is made on the program's own X connection (the one Qt reads its events from):
// an active grab reports every key to the grabbing client only, so a grab on a connection
// of our own would take the keys away from the window it is meant for. Hence the
// user-interface thread only, and nothing without Qt's X11 platform (offscreen, Wayland).
//
// The X server drops the grab by itself when the window stops being viewable (unmapped,
// minimised by the window manager, destroyed); release() after that is harmless.

#include <QString>
#include <cstdint>

class TX11KeyboardGrab {
 public:
  TX11KeyboardGrab() = default;
  ~TX11KeyboardGrab();
  TX11KeyboardGrab(const TX11KeyboardGrab&) = delete;
  TX11KeyboardGrab& operator=(const TX11KeyboardGrab&) = delete;

  // Grabs the keyboard for `window` (again when already held: Qt's own popups take the
  // program's grab over and drop it when they close). Keys for the program's other windows
  // still go to them. False with *error when there is no X11 connection, the window is not
  // viewable, or another client holds the keyboard.
  bool grab(uint64_t window, QString* error = nullptr);
  // Lets the keyboard go when this object holds it.
  void release();
  bool held() const { return window_ != 0; }
  // Whether the program runs on an X11 connection at all (a refused grab may be tried again).
  static bool available();

 private:
  uint64_t window_ = 0;
};
