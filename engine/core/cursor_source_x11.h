#pragma once
// The XFixes cursor source lives with the other platform backends (platform/x11); a host
// start-up that picks the X backend includes this header and links platform_x11.

#include "engine/core/mrtc_utils.h"
#include "platform/x11/cursor_source_x11.h"
