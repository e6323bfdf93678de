// The colours that transforms between the engine's built-in profiles gave, kept in the user's
// cache folder ("lark/hueko-colours.cache"). Making such a transform costs Little CMS tens of
// milliseconds (it samples the whole pipeline into a table), most of a small conversion, while a
// document of a few flat CMYK colours converts only those. Only the built-in profiles' transforms
// are kept: their bytes never come from a document, so no document can leave colours in the cache
// that a later one would read, and a colour kept is the transform's own answer, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

class HuekoColourMemo {
 public:
  // Calls of more colours than this (pictures) are neither looked up nor kept.
  static constexpr int32_t kMaxCallColours = 256;

  // A transform between built-in profiles (0 sRGB, 1 CMYK) of 8-bit interleaved samples.
  static uint32_t KeyOf(int32_t from, int32_t to, uint32_t intent, int32_t inChannels,
                        int32_t outChannels);

  // Fills out with the colours kept for in (count colours of inChannels bytes each, out of
  // outChannels) and answers true when every one was kept; the cache is read on first use.
  bool Find(uint32_t key, const uint8_t* in, int32_t inChannels, uint8_t* out, int32_t outChannels,
            int32_t count);
  // Keeps what the transform gave, up to the cache's bound; a full cache first lets go of the
  // colours this process has not used.
  void Keep(uint32_t key, const uint8_t* in, int32_t inChannels, const uint8_t* out,
            int32_t outChannels, int32_t count);
  // Writes the cache when colours were added since it was read; forgets them either way.
  void Save();

 private:
  struct Kept {
    uint32_t out;
    bool used;  // by this process
  };
  using Colours = std::unordered_map<uint32_t, Kept>;
  void Load();
  void MakeRoom();
  bool loaded_ = false, added_ = false, madeRoom_ = false;
  size_t count_ = 0;
  std::map<uint32_t, Colours> transforms_;
};
