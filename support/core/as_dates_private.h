// Calendar helpers shared by the date files.
#pragma once

#include "support/core/as_dates.h"

// Days since 1970-01-01 of a proleptic Gregorian date (month 0-11, day 0-based, may overflow the
// month: the excess rolls into the following months).
ASInt64 ASDaysFromCivil(ASInt64 year, ASInt64 month, ASInt64 day);
// Sets every field of the date from its seconds.
void ASDateRecompute(ASDate date);
// The system's offset east of UTC, in minutes, at the given instant (0 when unknown).
ASInt32 ASSystemOffsetMinutes(ASInt64 seconds);
