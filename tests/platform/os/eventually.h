#pragma once
// The platform tests' name for the kit's wait (tests/support/wait_until.h).

#include "tests/support/wait_until.h"

namespace platformtest {

inline bool eventually(const std::function<bool()>& done, int limitMs = 10000) { return testsupport::waitUntil(done, limitMs); }

}  // namespace platformtest
