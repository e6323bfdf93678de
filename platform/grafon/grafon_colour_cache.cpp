#include "platform/grafon/grafon_colour_cache.h"

#include <algorithm>

#include "platform/grafon/grafon_private.h"

namespace grafon {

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

uint32_t ColourCache::Add(const uint8_t* samples) {
  const auto index = static_cast<uint32_t>(count_);
  if (in_ <= 4) {
    uint32_t key = 0;
    for (int32_t i = 0; i < in_; ++i) key = key << 8 | samples[i];
    if (const auto [found, added] = packed_.Emplace(key, index); !added) return found;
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
  packed_.Reserve(count);
  const auto keyOf = [&](size_t i) {
    uint32_t key = 0;
    for (int32_t c = 0; c < in_; ++c) key = key << 8 | samples[i * in_ + c];
    return key;
  };
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < std::min(count, kAhead); ++i) packed_.Prefetch(keyOf(i));
  uint32_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) packed_.Prefetch(keyOf(i + kAhead));
    const uint32_t key = keyOf(i);
    // Runs of one colour are common even in photos.
    if (i > 0 && key == previous) {
      indices[i] = indices[i - 1];
      continue;
    }
    previous = key;
    const auto [index, added] = packed_.Emplace(key, static_cast<uint32_t>(count_));
    if (added) Append(samples + i * in_);
    indices[i] = index;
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
  return samples_.size() + results_.size() + failed_.size() + packed_.Bytes() +
         long_.size() * (kNode + static_cast<size_t>(in_));
}

}  // namespace grafon
