#include "platform/hueko/hueko_colour_memo.h"

#include <lcms2.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/win32_scan_cache.h"

namespace {

// The file: magic, the Little CMS version that made the colours (another version's are not read),
// the number of transforms, then for each its key, its number of colours and each colour's input
// and output samples, packed first byte lowest, in 32-bit numbers.
constexpr char kMagic[] = "LARKHCM1";
constexpr char kName[] = "hueko-colours.cache";
// Bounds the cache at a quarter of a megabyte.
constexpr size_t kMaxColours = 32768;

uint32_t Pack(const uint8_t* bytes, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v |= uint32_t{bytes[i]} << (8 * i);
  return v;
}

void Unpack(uint32_t v, uint8_t* bytes, int32_t n) {
  for (int32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Fits(int32_t inChannels, int32_t outChannels, int32_t count) {
  return inChannels >= 1 && inChannels <= 4 && outChannels >= 1 && outChannels <= 4 && count >= 0 &&
         count <= HuekoColourMemo::kMaxCallColours;
}

}  // namespace

uint32_t HuekoColourMemo::KeyOf(int32_t from, int32_t to, uint32_t intent, int32_t inChannels,
                                int32_t outChannels) {
  return static_cast<uint32_t>(from) << 24 | static_cast<uint32_t>(to) << 16 |
         (intent & 0xFF) << 8 | static_cast<uint32_t>(inChannels) << 4 |
         static_cast<uint32_t>(outChannels);
}

void HuekoColourMemo::Load() {
  loaded_ = true;
  const std::string path = Win32ScanCachePath(kName);
  if (path.empty()) return;
  const std::optional<std::string> body = Win32ReadScanCache(path, std::string_view(kMagic, 8));
  if (!body) return;
  Win32CacheReader reader(*body);
  uint32_t version = 0, transforms = 0;
  if (!reader.Number(&version) || version != static_cast<uint32_t>(cmsGetEncodedCMMversion()) ||
      !reader.Number(&transforms))
    return;
  std::map<uint32_t, Colours> read;
  size_t total = 0;
  for (uint32_t t = 0; t < transforms; ++t) {
    uint32_t key = 0, count = 0;
    // Each colour takes 8 bytes: a count past what is left is damage, not a reason to allocate.
    if (!reader.Number(&key) || !reader.Number(&count) || count > reader.Left() / 8 ||
        total + count > kMaxColours)
      return;
    Colours& colours = read[key];
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t in = 0, out = 0;
      if (!reader.Number(&in) || !reader.Number(&out)) return;
      colours.emplace(in, Kept{out, false});
    }
    total += count;
  }
  if (reader.Left() != 0) return;
  transforms_ = std::move(read);
  count_ = total;
}

bool HuekoColourMemo::Find(uint32_t key, const uint8_t* in, int32_t inChannels, uint8_t* out,
                           int32_t outChannels, int32_t count) {
  if (!Fits(inChannels, outChannels, count)) return false;
  if (!loaded_) Load();
  const auto it = transforms_.find(key);
  if (it == transforms_.end()) return false;
  // All are read before any is written: the caller may convert in place.
  uint32_t found[kMaxCallColours];
  for (int32_t i = 0; i < count; ++i) {
    const auto colour = it->second.find(Pack(in + i * inChannels, inChannels));
    if (colour == it->second.end()) return false;
    colour->second.used = true;
    found[i] = colour->second.out;
  }
  for (int32_t i = 0; i < count; ++i) Unpack(found[i], out + i * outChannels, outChannels);
  return true;
}

void HuekoColourMemo::Keep(uint32_t key, const uint8_t* in, int32_t inChannels, const uint8_t* out,
                           int32_t outChannels, int32_t count) {
  if (!Fits(inChannels, outChannels, count)) return;
  if (!loaded_) Load();
  for (int32_t i = 0; i < count; ++i) {
    // Once full, the cache holds what the documents converted lately rather than the first ones'.
    if (count_ >= kMaxColours && !madeRoom_) MakeRoom();
    if (count_ >= kMaxColours) break;
    const auto [colour, added] =
        transforms_[key].emplace(Pack(in + i * inChannels, inChannels),
                                 Kept{Pack(out + i * outChannels, outChannels), true});
    colour->second.used = true;
    if (added) {
      ++count_;
      added_ = true;
    }
  }
}

void HuekoColourMemo::MakeRoom() {
  madeRoom_ = true;
  for (auto transform = transforms_.begin(); transform != transforms_.end();) {
    Colours& colours = transform->second;
    for (auto colour = colours.begin(); colour != colours.end();) {
      if (colour->second.used) {
        ++colour;
        continue;
      }
      colour = colours.erase(colour);
      --count_;
      added_ = true;  // the file changes
    }
    transform = colours.empty() ? transforms_.erase(transform) : std::next(transform);
  }
}

void HuekoColourMemo::Save() {
  if (added_) {
    std::string body;
    Win32PutNumber(body, static_cast<uint32_t>(cmsGetEncodedCMMversion()));
    Win32PutNumber(body, static_cast<uint32_t>(transforms_.size()));
    for (const auto& [key, colours] : transforms_) {
      Win32PutNumber(body, key);
      Win32PutNumber(body, static_cast<uint32_t>(colours.size()));
      for (const auto& [in, kept] : colours) {
        Win32PutNumber(body, in);
        Win32PutNumber(body, kept.out);
      }
    }
    const std::string path = Win32ScanCachePath(kName);
    if (!path.empty()) Win32WriteScanCache(path, std::string_view(kMagic, 8), body);
  }
  transforms_.clear();
  count_ = 0;
  loaded_ = added_ = madeRoom_ = false;
}
