#include "platform/grafon/grafon_colour_cache.h"

#include <algorithm>
#include <bit>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {
constexpr uint32_t kEmpty = ~uint32_t{0};

// A key's first slot, from the top bits of its hash: a table twice the size puts it at twice
// the place (or one on), so growing walks the old table in order and fills the new one in order.
size_t SlotOf(uint32_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - std::popcount(mask)));
}
}  // namespace

ColourCache::ColourCache(TesselContainer from, int32_t in, TesselContainer to, int32_t out)
    : from_(from),
      to_(to),
      in_(std::clamp(in, 1, 32)),
      out_(std::clamp(out, 1, 32)),
      engine_(std::make_unique<SampleConverter>()) {
  if (from_) Retain(from_);
  if (to_) Retain(to_);
}

ColourCache::~ColourCache() {
  if (from_) Release(from_);
  if (to_) Release(to_);
}

void ColourCache::Reserve(size_t more) {
  // Kept at most three quarters full, so probes stay short (a slot holds its key, so a probe
  // reads one place, eight to a cache line) and a photo's table stays small.
  if (4 * (count_ + more) > 3 * slots_.size()) {
    size_t size = std::max<size_t>(64, 2 * slots_.size());
    while (3 * size < 4 * (count_ + more)) size *= 2;
    std::vector<Slot> slots(size, Slot{0, kEmpty});
    const size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
      if (old.index == kEmpty) continue;
      size_t at = SlotOf(old.key, mask);
      while (slots[at].index != kEmpty) at = (at + 1) & mask;
      slots[at] = old;
    }
    slots_.swap(slots);
  }
}

uint32_t ColourCache::AddPacked(uint32_t key) {
  Reserve(1);
  const size_t mask = slots_.size() - 1;
  size_t at = SlotOf(key, mask);
  for (; slots_[at].index != kEmpty; at = (at + 1) & mask)
    if (slots_[at].key == key) return slots_[at].index;
  slots_[at] = Slot{key, static_cast<uint32_t>(count_)};
  return kEmpty;
}

uint32_t ColourCache::Add(const uint8_t* samples) {
  const auto index = static_cast<uint32_t>(count_);
  if (in_ <= 4) {
    uint32_t key = 0;
    for (int32_t i = 0; i < in_; ++i) key = key << 8 | samples[i];
    if (const uint32_t found = AddPacked(key); found != kEmpty) return found;
  } else {
    const auto [it, added] =
        long_.emplace(std::string(reinterpret_cast<const char*>(samples), in_), index);
    if (!added) return it->second;
  }
  return Append(samples);
}

uint32_t ColourCache::Append(const uint8_t* samples) {
  const auto index = static_cast<uint32_t>(count_);
  samples_.insert(samples_.end(), samples, samples + in_);
  results_.resize(results_.size() + out_, 0);
  failed_.push_back(0);
  ++count_;
  return index;
}

void ColourCache::AddRow(const uint8_t* samples, size_t count, uint32_t* indices) {
  if (in_ > 4) {
    for (size_t i = 0; i < count; ++i) indices[i] = Add(samples + i * in_);
    return;
  }
  // The table cannot grow within the row, so the places fetched ahead stay its own.
  Reserve(count);
  const size_t mask = slots_.size() - 1;
  const auto keyOf = [&](size_t i) {
    uint32_t key = 0;
    for (int32_t c = 0; c < in_; ++c) key = key << 8 | samples[i * in_ + c];
    return key;
  };
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < std::min(count, kAhead); ++i)
    __builtin_prefetch(&slots_[SlotOf(keyOf(i), mask)]);
  uint32_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&slots_[SlotOf(keyOf(i + kAhead), mask)]);
    const uint32_t key = keyOf(i);
    // Runs of one colour are common even in photos.
    if (i > 0 && key == previous) {
      indices[i] = indices[i - 1];
      continue;
    }
    previous = key;
    size_t at = SlotOf(key, mask);
    for (; slots_[at].index != kEmpty; at = (at + 1) & mask)
      if (slots_[at].key == key) break;
    if (slots_[at].index == kEmpty) {
      slots_[at] = Slot{key, static_cast<uint32_t>(count_)};
      Append(samples + i * in_);
    }
    indices[i] = slots_[at].index;
  }
}

void ColourCache::Convert() {
  if (converted_ == count_) return;
  const size_t n = count_ - converted_;
  const uint8_t* in = &samples_[converted_ * in_];
  uint8_t* out = &results_[converted_ * out_];
  TesselErr error = engine_->Convert(from_, in, in_, to_, out, out_, static_cast<int32_t>(n));
  if (error) {
    // The engine stopped at a colour it refused: each is tried alone, as a colour converted by
    // itself would be.
    ReleaseError(error);
    for (size_t i = 0; i < n; ++i)
      if (TesselErr one = engine_->Convert(from_, in + i * in_, in_, to_, out + i * out_, out_, 1)) {
        ReleaseError(one);
        std::fill_n(out + i * out_, out_, uint8_t{0});
        failed_[converted_ + i] = 1;
      }
  }
  converted_ = count_;
}

size_t ColourCache::Bytes() const {
  // A node of the map of long colours costs about its key, its value and two pointers.
  constexpr size_t kNode = 32;
  return samples_.size() + results_.size() + failed_.size() + slots_.size() * sizeof(Slot) +
         long_.size() * (kNode + static_cast<size_t>(in_));
}

}  // namespace grafon
