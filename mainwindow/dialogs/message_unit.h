#pragma once
// The main window's dialogs find the shared dialog kit here; it lives in the foundation so
// the desktop viewer uses the same boxes.
#include "foundation/message_unit.h"
