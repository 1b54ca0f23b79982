#pragma once
// Time as the session component waits: "now" comes from the program's clock (so expiry
// logic and these waits agree in tests), and every wait of a retry loop or a pause goes
// through sleepMs, which a test can replace by a step of its fake clock.

#include <QtGlobal>
#include <functional>

namespace SessionTime {
qint64 nowMs();
void sleepMs(int ms);
// fn replaces every sleepMs until reset (nullptr); fn may be called from any thread.
void setSleepForTesting(std::function<void(int)> fn);
}  // namespace SessionTime
