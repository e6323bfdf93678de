// Local improvement passes applied to the search's best tour when it stalls.
// They keep the tour's cost current by adding the change of each accepted
// move, so the cost can differ from what TourCost would give.
#pragma once

#include <cstdint>

#include "cutpath/detail/cut_model.h"

namespace sequora {

// One pass of exchanges of neighbouring nodes (positions 2 .. n-4).
void AdjacentExchangePass(Tour& tour, const CutNodes& nodes);

// Tries reversing positions min(i,j)+1 .. max(i,j); returns the cost after.
int32_t TwoOptMove(const CutNodes& nodes, int32_t i, int32_t j, Tour& tour, int32_t end);

// Makes the first reversal starting after position i that lowers the cost;
// returns the tour's cost.
int32_t TwoOptFromPosition(Tour& tour, int32_t i, const CutNodes& nodes, int32_t n, int32_t end);

// One sweep of TwoOptFromPosition over positions 1 .. n-1.
void TwoOptSweep(Tour& tour, const CutNodes& nodes, int32_t end);

}  // namespace sequora
