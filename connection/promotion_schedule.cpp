/*
 * Chooses the promotion interval, letting an environment variable override the built-in default.
 */
#include "connection/promotion_schedule.h"

#include <QtGlobal>

namespace {

constexpr int kShowPeriodMs = 900000;
constexpr int kShortestShowPeriodMs = 1000;

}  // namespace

int GF_PromotionShowPeriodMs() {
  bool ok = false;
  const int configured = qEnvironmentVariableIntValue("MORVANE_PROMO_SHOW_PERIOD_MS", &ok);
  // Unset, non-numeric, zero or negative gives the default; 200 becomes 1000.
  if (!ok || configured <= 0) return kShowPeriodMs;
  return qMax(kShortestShowPeriodMs, configured);
}
