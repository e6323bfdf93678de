// The time-bounded genetic search behind execute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cutpath/detail/cut_model.h"
#include "cutpath/detail/random_source.h"

namespace sequora {

inline constexpr int kPopulationSize = 20;
inline constexpr int64_t kTimeLimitTicks = 400000;

// What the search needs from outside: a clock and a place for progress lines.
class SearchEnvironment {
 public:
  virtual ~SearchEnvironment() = default;
  // Elapsed time, 1000 ticks a second.
  virtual int64_t Ticks() = 0;
  virtual void Write(const char* text, size_t length) = 0;
};

// A steady clock and the process's standard output.
class StandardEnvironment final : public SearchEnvironment {
 public:
  int64_t Ticks() override;
  void Write(const char* text, size_t length) override;
};

// The state of one search: the model, the generator, the fixed endpoints,
// the seed ordering and scratch space reused by the operators.
struct SearchContext {
  explicit SearchContext(const CutNodes& model);

  const CutNodes& nodes;
  int32_t n;
  RandomSource rng{0};
  Endpoints ends;
  std::vector<int32_t> seed;
  PermutationCheck check;
  std::vector<int32_t> counts;
  std::vector<uint8_t> seen;
  std::vector<int32_t> segment;
  std::vector<int32_t> buffer;
};

// Runs the search and leaves n indices in `order`; returns 1 when the time
// limit ended it, else 0.
int32_t RunSearch(const CutNodes& nodes, std::vector<int32_t>& order, SearchEnvironment& env);

// What the search hands back for its best tour: the tour's order, or the
// seed ordering when the tour is not a valid order.
std::vector<int32_t> ResultOrder(SearchContext& ctx, Tour& best);

// Replaces the population by its next generation.
void Breed(SearchContext& ctx, std::vector<Tour>& population, std::vector<Tour>& children,
           int phase);

// One child of parent1 and the better ranked parent2, written to `child`.
// True when the child is an unchanged copy of parent1.
bool Crossover(SearchContext& ctx, const Tour& parent1, const Tour& parent2, int phase,
               std::vector<int32_t>& child);

void SegmentCrossover(std::span<const int32_t> parent1, std::span<const int32_t> parent2,
                      int32_t cut, int32_t n, int32_t start, int32_t end, RandomSource& rng,
                      std::vector<int32_t>& child);

// True when the child is an unchanged copy of parent1.
bool TransplantCrossover(SearchContext& ctx, const std::vector<int32_t>& parent1,
                         const std::vector<int32_t>& parent2, std::vector<int32_t>& child);

// The distinct values among the first n entries in first-occurrence order,
// then the missing ones ascending, a missing 0 last: always a permutation.
void RepairOrder(std::span<const int32_t> order, int32_t n, std::vector<int32_t>& result,
                 std::vector<uint8_t>& seen);
std::vector<int32_t> RepairOrder(std::span<const int32_t> order, int32_t n);

// Swaps two positions or, one time in three, resets the tour to the seed.
void MutateTour(Tour& tour, std::span<const int32_t> seed, int32_t n, RandomSource& rng);

}  // namespace sequora
