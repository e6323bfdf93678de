// Colours taken from one space into another through the colour engine once each. A colour is
// known by its 8-bit samples, compared whole (never by a hash alone); the colours gathered since
// the last Convert go to the engine in one call, so its profiles and transform are made once for
// them all rather than once a colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/grafon/grafon_probed_table.h"
#include "platform/tessel/tessel.h"

namespace grafon {

class SampleConverter;

class ColourCache {
 public:
  // Colours of in samples of space from into out samples of space to (a reference to each held).
  ColourCache(TesselContainer from, int32_t in, TesselContainer to, int32_t out);
  ~ColourCache();
  ColourCache(const ColourCache&) = delete;
  ColourCache& operator=(const ColourCache&) = delete;

  // The colour's index, the colour added when new: its result waits for Convert.
  uint32_t Add(const uint8_t* samples);
  // Add for count colours of in samples each, one after another (a picture's row): the places
  // they are looked up at are fetched ahead, since a table of a photo's colours lies far out of
  // the processor's caches.
  void AddRow(const uint8_t* samples, size_t count, uint32_t* indices);
  // Room for about so many more colours, made at once.
  void Expect(size_t more) { packed_.Reserve(more); }
  // Converts the colours added since the last call. A colour the engine refuses gets zeros and is
  // marked failed.
  void Convert();
  // The out samples of a converted colour (borrowed until the next Add).
  const uint8_t* Result(uint32_t index) const { return &results_[size_t{index} * out_]; }
  bool Failed(uint32_t index) const { return failed_[index] != 0; }
  size_t Size() const { return count_; }
  // Bytes the cache holds, about.
  size_t Bytes() const;

 private:
  TesselContainer from_, to_;
  int32_t in_, out_;
  // The engine's profiles and transform, kept from one Convert to the next.
  std::unique_ptr<SampleConverter> engine_;
  size_t count_ = 0, converted_ = 0;
  std::vector<uint8_t> samples_, results_, failed_;
  uint32_t Append(const uint8_t* samples);
  // Colours of up to 4 samples are known by their samples packed into 32 bits (every pixel of a
  // picture is looked up), others by their bytes.
  ProbedTable<uint32_t> packed_;
  std::unordered_map<std::string, uint32_t> long_;
};

}  // namespace grafon
