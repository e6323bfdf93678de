// The image producer the graphics manager pulls an image's samples from: one state record per
// drawing instance of the image, each producing its region whole, band by band through an
// iterator, or from a reduced copy, through a data producer over the image cache.  Errors met
// while producing are recorded, never handed to the graphics manager.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frame/binder/tessel_client.h"
#include "frame/grafon_client/grafon_callbacks.h"
#include "images/model/image_data_producers.h"
#include "imaging/ip_machine.h"

// Flags of ProduceImage.
enum : uint32_t {
  kProduceWhole = 1,                          // the region in one piece, no iterator
  kProduceOrderedTiles = 2,                   // passed to the tile iterator
  kProduceSixteenBit = 4,                     // 16-bit samples are accepted
  kProduceReadOnce = kGrafonProduceReadOnce,  // the reader keeps a copy of what it reads
};

// Regions below this many bytes come in one piece.
constexpr int64_t kProduceWholeBelow = 500000;
constexpr uint32_t kBandBudget = 8388608;
constexpr uint32_t kArrivingBandBudget = 51200;
// The graphics manager's colour-space family that is never reduced.
constexpr int32_t kNeverReducedFamily = 6;

struct ImageInstanceRec {
  float scaleX = -1.0f, scaleY = -1.0f;
  int32_t requested[4] = {1, 1, 0, 0};
  int32_t state = 0;
  uint8_t fullResolution = 0;
  uint8_t finished = 1;
  uint8_t produced = 0;
  uint8_t wholeAtOnce = 0;
  uint8_t readOnce = 0;  // asked with kProduceReadOnce
  int32_t source[4] = {};
  int32_t production[4] = {};
  float effectiveScale = 1.0f;
  int32_t tile[4] = {};
  uint32_t rowsPerBand = 0;
  uint32_t bytesPerRow = 0;
  ImageDataProducer* dataProducer = nullptr;  // owned
  int32_t firstRow = 0, lastRow = 0;
  int32_t level = 0;
  int32_t levelExtentX = 0, levelExtentY = 0;
  int32_t tileCursorX = 0, tileCursorY = 0;
  int32_t tileIndex = -1;
  ImageInstanceRec* next = nullptr;
  std::vector<ASUns32> key;
};

using ImageCancelProc = ASInt32 (*)(void* clientData);

class LarkVirtualImageProducer : public Tessel_NT_MT::GrafonVirtualImageProducer {
 public:
  virtual bool IsFullResolution() = 0;
  virtual ImageInstanceRec* ClearProducedFlag() = 0;
  virtual void GetProducedRows(int32_t* first, int32_t* last) = 0;
  virtual void SetDeadline(ASUns32 ticks) = 0;
  virtual void DisableReduction() = 0;
  virtual int32_t SetCancelProc(ImageCancelProc proc, void* clientData) = 0;
  virtual bool IsFinished() = 0;
  virtual void SelectInstance(const ImageInstanceKey* key) = 0;
  virtual void SetDataProducer(ImageDataProducer* producer) = 0;
  virtual ImageDataProducer* GetDataProducer() = 0;
};

class CosImageProducer : public LarkVirtualImageProducer {
 public:
  // A placeholder: answers every call with an empty result.
  CosImageProducer();
  explicit CosImageProducer(ImageXObject* image);
  ~CosImageProducer() override;

  // flags: the kProduce bits; region: four int32 x0, y0, x1, y1 (rows only are honoured);
  // scale: two floats or 0; produced: four int32 written when the output spans the whole width
  // (or 0).
  void ProduceImage(Tessel_NT_MT::CTesselError& error, CTesselContainerRef& image, intptr_t flags,
                    intptr_t region, intptr_t scale, intptr_t ignored,
                    Tessel_NT_MT::CGrafonVirtualImageIterator& iterator, intptr_t produced,
                    intptr_t* word) override;
  void GetExistingCompressionParameters(Tessel_NT_MT::CTesselError& error,
                                        CTesselContainerRef& out) override;
  void GetExistingCompressionStream(Tessel_NT_MT::CTesselError& error,
                                    CTesselContainerRef& out) override;

  bool IsFullResolution() override;
  ImageInstanceRec* ClearProducedFlag() override;
  void GetProducedRows(int32_t* first, int32_t* last) override;
  void SetDeadline(ASUns32 ticks) override;
  void DisableReduction() override;
  int32_t SetCancelProc(ImageCancelProc proc, void* clientData) override;
  bool IsFinished() override;
  void SelectInstance(const ImageInstanceKey* key) override;
  void SetDataProducer(ImageDataProducer* producer) override;
  ImageDataProducer* GetDataProducer() override;

  // Borrowed: the current instance, or null.
  ImageInstanceRec* Current() const { return current_; }
  bool IsPlaceholder() const { return placeholder_; }
  // Whether production may go on now (deadline and cancel proc).
  bool MayGoOn() const;
  // After "Bytes not ready.": the data producer starts again and the JPEG 2000 stream reopens.
  void ResetAfterBytesNotReady(ImageInstanceRec* instance);
  // Ends an instance's production: finished, state 1 to 2 and others to 4, data producer gone.
  static void Complete(ImageInstanceRec* instance);
  // After an instance read with kProduceReadOnce: what this producer decoded leaves the cache.
  void ForgetReadOnce(ImageInstanceRec* instance);

  uint8_t deadlineSet = 0;
  ASUns32 deadline = 0;
  ASErrorCode productionError = 0;
  uint8_t reduceAllowed = 0;
  ImageCancelProc cancelProc = nullptr;
  void* cancelData = nullptr;
  int32_t width = 0, height = 0;
  int32_t bitsPerComponent = 0;
  int32_t sourceBitsPerComponent = 0;
  int32_t components = 0;
  int32_t bytesPerRow = 0;
  CosObj imageStream{};
  uint8_t neverReduce = 0;
  ASUns32 docSerial = 0;
  uint32_t bandBudget = kBandBudget;
  uint16_t fileArriving = 0;
  uint16_t maskIsStream = 0;
  uint8_t fullWidthOutput = 0;
  uint8_t rowsMode = 1;
  ImageDataConverterPtr converter;
  uint8_t hasLevels = 0;
  uint8_t jpxFlag = 0;
  int32_t lastLevel = 0;
  std::vector<int32_t> levelWidth, levelHeight;
  std::vector<std::array<int32_t, 4>> levelRect;
  int32_t levelOriginX = 0, levelOriginY = 0;

 private:
  void Produce(CTesselContainerRef& image, uint32_t flags, const int32_t* region,
               const float* scale, Tessel_NT_MT::CGrafonVirtualImageIterator& iterator,
               int32_t* produced);
  void Prepare(ImageInstanceRec* inst, bool whole, TesselContainer colorSpace);
  void ChooseDataProducer(ImageInstanceRec* inst, bool whole, TesselContainer colorSpace,
                          int32_t stateOnEntry);
  void ComputeBands(ImageInstanceRec* inst, bool whole);
  ImageDataProducer* MakeFullDataProducer();
  ImageDataProducer* MakeFullJP2KDataProducer();
  void ChooseLevel(ImageInstanceRec* inst, TesselContainer colorSpace);
  ImageXObjectInfo Record() const;
  // The placeholder virtual image of the production rectangle over the incoming image's
  // attributes, replacing the holder's image.
  void MakePlaceholderImage(CTesselContainerRef& image, const int32_t* bounds);
  // Takes the image's decoded data, full and reduced, out of the image cache.
  void RemoveDecoded();

  // The image-with-alpha producer gives the colour instance its full-image data producer.
  friend class CosPremattedImageProducer;

  bool placeholder_ = false;
  // Whether the cache entries of the image are this producer's alone, to remove at its end.
  bool ownsDecoded_ = false;
  ImageInstanceRec* instances_ = nullptr;
  ImageInstanceRec* current_ = nullptr;
};

// Test hook: every full data producer made is handed to wrap, which returns the producer to use
// (null: none installed).
void CosImageProducerTestWrapFullProducer(ImageDataProducer* (*wrap)(ImageDataProducer* made));

// The iterators of an instance: what each tile is made with.
class LarkVirtualImageIterator : public Tessel_NT_MT::GrafonVirtualImageIterator {
 protected:
  LarkVirtualImageIterator(ImageInstanceRec* instance, CosImageProducer* producer,
                           const CTesselContainerRef& colorSpace, int32_t bitsPerPixel)
      : instance_(instance),
        producer_(producer),
        colorSpace_(colorSpace),
        bitsPerPixel_(bitsPerPixel) {}
  ImageInstanceRec* instance_;
  CosImageProducer* producer_;
  CTesselContainerRef colorSpace_;
  int32_t bitsPerPixel_;
};

// Band by band over an instance's data producer.
class CosVirtualImageIterator : public LarkVirtualImageIterator {
 public:
  CosVirtualImageIterator(ImageInstanceRec* instance, CosImageProducer* producer,
                          const CTesselContainerRef& colorSpace, int32_t bitsPerPixel,
                          bool exhausted)
      : LarkVirtualImageIterator(instance, producer, colorSpace, bitsPerPixel),
        exhausted_(exhausted) {}
  void NextTile(Tessel_NT_MT::CTesselError& error, CTesselContainerRef& out) override;

 private:
  bool exhausted_;
};

// Tile by tile over an instance's JPEG 2000 tiles producer.
class JP2KVirtualImageIterator : public LarkVirtualImageIterator {
 public:
  JP2KVirtualImageIterator(ImageInstanceRec* instance, CosImageProducer* producer,
                           const CTesselContainerRef& colorSpace, int32_t bitsPerPixel,
                           bool orderedRequest)
      : LarkVirtualImageIterator(instance, producer, colorSpace, bitsPerPixel),
        orderedRequest_(orderedRequest) {}
  void NextTile(Tessel_NT_MT::CTesselError& error, CTesselContainerRef& out) override;

 private:
  bool orderedRequest_;
};

// A tile over rows of a shared buffer: an image of the colour space with the bounds and byte
// width, wrapped as a virtual-image tile; empty when either cannot be made.
CTesselContainerRef MakeVirtualImageTile(const CTesselContainerRef& colorSpace,
                                         int32_t bitsPerPixel, const ImageBufferHolder& buffer,
                                         const int32_t bounds[4], int32_t byteWidth);
// An image over the producer container (NewImageProducer); empty when that cannot be made.
CTesselContainerRef NewVirtualImageFromProducer(const CTesselContainerRef& producer,
                                                TesselContainer colorSpace, const int32_t bounds[4],
                                                int32_t bitsPerPixel, int32_t byteWidth,
                                                int32_t encoding, const float* decode,
                                                TesselContainer opi, const float* matte);
// What the graphics manager's image says of itself; zeros for what it cannot answer. Borrowed.
struct IncomingImage {
  TesselContainer colorSpace = nullptr;
  int32_t encoding = 0;
  const float* decode = nullptr;
  const void* chromaKey = nullptr;
  TesselContainer opi = nullptr;
  const float* matte = nullptr;
};
IncomingImage ImageIncomingAttributes(const CTesselContainerRef& image);
// Holds a new image (its creation reference taken over) with the image table.
CTesselContainerRef ImageHoldNew(TesselContainer made);
// The image's OPI object, held; empty when it has none.
CTesselContainerRef ImageGetOPI(const CTesselContainerRef& image);
// The producer of an image with a premultiplied soft mask (delivering alpha first).
CTesselContainerRef CosPremattedImageProducerNew(ImageXObject* image, SoftMaskImage* softMask);
// The producer behind the image's graphics-manager image (borrowed), or null.
LarkVirtualImageProducer* ProducerOfImage(const Image* image);

// The stored bytes of an image stream, filters not applied.
class CompressedDataStream : public Tessel_NT_MT::TesselClientSimpleStream {
 public:
  explicit CompressedDataStream(CosObj stream);
  ~CompressedDataStream() override;
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void* buffer, int32_t count) override;
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override;
  bool IsOpen() const { return stream_ != nullptr; }

 private:
  ASStm stream_ = nullptr;
};
