#pragma once
// How often the main window looks for a promotion to show.

// 900 s; MORVANE_PROMO_SHOW_PERIOD_MS (at least 1000) when set, so a test of
// the whole program sees a promotion without waiting a quarter of an hour.
int GF_PromotionShowPeriodMs();
