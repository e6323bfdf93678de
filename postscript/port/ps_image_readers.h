// Readers: image stages that read whole rows from the stage before them, transform each row and
// offer the result through their own stream, about 10 KB of input rows per batch. Lookup tables
// replace per-sample arithmetic where the input has at most 2^b codes.
#pragma once

#include <cstdint>

#include "images/model/image_converters.h"
#include "postscript/port/ps_image_source.h"

struct PDPrintClient;

class Reader : public Source {
 public:
  // Takes a share of the upstream; every subclass then calls Init.
  Reader(const SourcePtr& upstream, int32_t rows);
  ~Reader() override;

  // Raises 0x2007001E when the upstream's rows are empty (the batch size would be undefined).
  virtual void Init(const CTesselContainerRef& space, CosObj cosSpace, int32_t componentsOverride,
                    int32_t extraBytesPerRow);
  virtual void TransformRow(const uint8_t* in, uint8_t* out) = 0;

  int32_t RowsPerBuffer() const { return rowsPerBuffer_; }

 protected:
  // Sample i, component j of a row of the upstream.
  uint32_t UpSample(const uint8_t* row, int32_t i, int32_t j) const;
  // The upstream's sample decoded with the pair (lo, hi) in 32-bit floating point.
  float DecodeWith(uint32_t sample, float lo, float hi) const;

  SourcePtr upstream_;
  int32_t rowsPerBuffer_ = 0;
  uint8_t* inBuffer_ = nullptr;
  uint8_t* outBuffer_ = nullptr;

 private:
  static int32_t Fill(uint8_t** base, int32_t bytesUsed, int closing, void* clientData);
};

class ImageReader : public Reader {
 public:
  ImageReader(const SourcePtr& upstream, int32_t rows);
  void TransformRow(const uint8_t* in, uint8_t* out) override;
};

class DecodingReader : public Reader {
 public:
  DecodingReader(const SourcePtr& upstream, int32_t rows);
  ~DecodingReader() override;
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 private:
  uint8_t* table_ = nullptr;
};

class ExpandIndexReader : public Reader {
 public:
  ExpandIndexReader(const SourcePtr& upstream, int32_t rows);
  ~ExpandIndexReader() override;
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 private:
  uint8_t* table_ = nullptr;
};

class TintTransformReader : public Reader {
 public:
  TintTransformReader(const SourcePtr& upstream, int32_t rows);
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 private:
  CTesselContainerRef function_;
};

class DataConverterReader : public Reader {
 public:
  DataConverterReader(const SourcePtr& upstream, int32_t rows,
                      const ImageDataConverterPtr& converter, bool wideSamples);
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 private:
  ImageDataConverterPtr converter_;
  [[maybe_unused]] uint8_t wideSamples_;  // the record keeps it; rows are converted as given
};

// The separable level-1 forms: gray bytes, four ink planes and a gray plane, inverted tints of a
// spot colour and of one ink of a duotone.
class GraySepReader : public Reader {
 public:
  GraySepReader(const SourcePtr& upstream, int32_t rows);
  void TransformRow(const uint8_t* in, uint8_t* out) override;
};

class CMYKSepReader : public Reader {
 public:
  CMYKSepReader(const SourcePtr& upstream, int32_t rows);
  void TransformRow(const uint8_t* in, uint8_t* out) override;
};

class SpotSepReader : public Reader {
 public:
  SpotSepReader(const SourcePtr& upstream, int32_t rows);
  void TransformRow(const uint8_t* in, uint8_t* out) override;
};

class DuotoneSepReader : public Reader {
 public:
  DuotoneSepReader(const SourcePtr& upstream, int32_t rows, int32_t ink);
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 private:
  int32_t ink_;
};

// Copies rows rows of the source to output in batches; a batch that yields no rows raises
// 0x2007001E, a cancel asked of the job's client every 50 batches raises 0x20070000.
void PumpSourceRows(const SourcePtr& source, ASStm output, int32_t rows, PDPrintClient* job);
