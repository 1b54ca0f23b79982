#pragma once
// The one clock of the program. Everything that reads "now" for expiry, dates in file names,
// log times or timers asks it, so a test can move time without sleeping.

#include <QDateTime>
#include <functional>

namespace MorvaneClock {
// The current local date-time (or the test's clock).
QDateTime now();
// Milliseconds since the Unix epoch of now().
qint64 nowMsSinceEpoch();
// Replaces the clock until resetForTesting(); fn may be called from any thread.
void setForTesting(std::function<QDateTime()> fn);
void resetForTesting();
}  // namespace MorvaneClock
