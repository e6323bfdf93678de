// Image data converters: samples an image cannot hand to the graphics manager as they are
// (16-bit samples, YCC or CIELab JPEG 2000 data, palettes above 256 entries) pass through one of
// these on their way out.  Colour work is the colour engine's; converters never raise, they
// return the engine's status.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "platform/hueko/hueko.h"
#include "support/core/as_memory.h"
#include "support/files/as_file_classes.h"

class ImageDataConverter : public LarkStdBase {
 public:
  // nativeOrder 0: 16-bit source samples are big-endian as stored and are swapped in place
  // first.  0 or a colour-engine status.
  virtual int32_t Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                          int32_t nativeOrder) = 0;
  virtual int64_t DestinationSize(int64_t sourceBytes) = 0;
  virtual int64_t SourceSize(int64_t destinationBytes) = 0;
  // One byte per component; only the 16-bit converter keeps them.
  virtual void SetDestinationDepths(const uint8_t* depths) { (void)depths; }
  virtual int32_t GetSourceDepth() { return 8; }
};

using ImageDataConverterPtr = ASFileClasses::SmartPointer<ImageDataConverter>;

// The engine's general status, also returned when the bit-depth interface cannot be bound.
constexpr int32_t kImageConverterNoEngine = 0x67656E20;

// A colour-engine converter from interleaved native sourceDepth-bit samples of `channels`
// channels in the source profile to destinationDepth-bit samples of the destination profile,
// attached to the holder.  Only 16 to 8 bits is made; other depths and channel counts outside 1
// to 64 answer kHuekoErrParam.  A non-zero status is also the thread's pending binder error.
int32_t HuekoBitDepthConverterNew(CTesselContainerRef& holder, HuekoProfileRef source,
                                  HuekoProfileRef destination, int32_t sourceDepth,
                                  int32_t destinationDepth, int32_t channels);

class YCCtoRGBConverter : public ImageDataConverter {
 public:
  YCCtoRGBConverter(uint32_t sourceCode, HuekoProfileRef destination);
  ~YCCtoRGBConverter() override;
  int32_t Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                  int32_t nativeOrder) override;
  int64_t DestinationSize(int64_t n) override { return n; }
  int64_t SourceSize(int64_t n) override { return n; }

 private:
  HuekoHandle transform_ = 0;
};

// A four-character profile code, apart from profile handles (both are 32-bit words).
struct HuekoProfileCode {
  uint32_t value;
};

class MetaImageConverter : public ImageDataConverter {
 public:
  static constexpr int32_t kMaxComponents = 4;
  // More than kMaxComponents components raise 0x40000003.
  MetaImageConverter(HuekoProfileCode sourceCode, HuekoProfileRef destination, const uint8_t* depths,
                     int32_t components, int32_t sourceDepth);
  MetaImageConverter(HuekoProfileRef source, HuekoProfileRef destination, const uint8_t* depths,
                     int32_t components, int32_t sourceDepth);
  ~MetaImageConverter() override;
  int32_t Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                  int32_t nativeOrder) override;
  int64_t DestinationSize(int64_t n) override;
  int64_t SourceSize(int64_t n) override;
  void SetDestinationDepths(const uint8_t* depths) override;
  int32_t GetSourceDepth() override { return sourceDepthValue_; }

 private:
  void Init(HuekoProfileRef destination, const uint8_t* depths, int32_t components,
            int32_t sourceDepth);
  int32_t ConvertTo8(uint8_t* source, uint8_t* destination, int32_t pixels);
  int32_t ConvertTo16(uint8_t* source, uint8_t* destination, int32_t pixels);

  int32_t components_ = 0;
  uint32_t sourceCode_ = 0;
  HuekoProfileRef sourceProfile_ = 0;
  HuekoProfileRef destinationProfile_ = 0;
  uint8_t sourceDepths_[kMaxComponents] = {};
  CTesselContainerRef bitDepthConverter_;
  HuekoBufferLayout sourceLayout_{};
  HuekoBufferLayout destinationLayout_{};
  HuekoHandle transform_ = 0;
  int32_t sourceDepthValue_ = 16;
  uint8_t destinationDepths_[kMaxComponents] = {8, 8, 8, 8};
};

class LabImageConverter : public ImageDataConverter {
 public:
  static constexpr int32_t kRoundPixels = 1024;
  LabImageConverter(HuekoProfileRef lab, HuekoProfileRef destination, const uint8_t* depths);
  int32_t Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                  int32_t nativeOrder) override;
  int64_t DestinationSize(int64_t n) override { return n; }
  int64_t SourceSize(int64_t n) override { return n; }

 private:
  CTesselContainerRef bitDepthConverter_;
  uint16_t scratch_[kRoundPixels * 3] = {};
};

class LargePaletteConverter : public ImageDataConverter {
 public:
  // The table is copied (zeros when none is given); raises 0x40000002 when it cannot be.
  LargePaletteConverter(const uint8_t* table, int32_t entries, int32_t components);
  ~LargePaletteConverter() override;
  int32_t Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                  int32_t nativeOrder) override;
  int64_t DestinationSize(int64_t n) override;
  int64_t SourceSize(int64_t n) override;

 private:
  int32_t entries_;
  int32_t components_;
  uint8_t* table_ = nullptr;
};
