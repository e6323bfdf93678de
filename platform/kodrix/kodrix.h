// The JPEG 2000 library stand-in: the entry points the decoding glue calls, with OpenJPEG inside.
// Images decode tile by tile, in row order, at a chosen resolution level (1 = lowest, GetMaxRes()
// = full size) and output depth. Samples are rescaled to the output depth as
// out = (v * (2^out - 1) + (2^in - 1) / 2) / (2^in - 1), signed samples first shifted by
// 2^(in - 1). Rows are packed, components interleaved, samples of up to 8 bits high bit first,
// 16-bit samples in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Memory services the library uses for what it allocates itself; the host supplies them.
class JP2KMemFuncs {
 public:
  virtual ~JP2KMemFuncs() = default;
  virtual void* NewBuffer(size_t size) = 0;  // a buffer object of size bytes, null when short
  virtual void* GetBufferAddress(void* buffer) = 0;
  virtual int32_t RegisterContext() = 0;
  virtual int32_t DeleteBuffer(void* buffer) = 0;
  virtual void* Malloc(size_t size) = 0;
  virtual void Free(void* block) = 0;
  virtual void* Memcpy(void* to, const void* from, size_t size) = 0;
  virtual void* Memset(void* to, int value, size_t size) = 0;
};

// Borrowed: funcs stays alive until KodrixShutDown. Without it the library uses malloc.
int32_t KodrixInit(JP2KMemFuncs* funcs);
void KodrixShutDown();

// How the library reads its code stream. read gives the bytes read or -1; seek gives the new
// position or -1.
struct JP2KStreamProcs {
  void* source;
  int32_t (*read)(void* source, uint8_t* buffer, int32_t count);
  int32_t (*write)(void* source, const uint8_t* buffer, int32_t count);
  int64_t (*seek)(void* source, int32_t reserved, int64_t position);
};

class JP2KCodeStm {
 public:
  // The code stream starts at offset of the procs' source.
  int32_t InitJP2KCodeStm(int64_t offset, bool readable, bool seekable, bool buffered,
                          bool writable, const JP2KStreamProcs* procs);
  JP2KStreamProcs procs{};
  int64_t offset = 0;
  int64_t position = 0;  // relative to offset
};

class JP2KEncOpt {
 public:
  void Die() {}
};

class JP2KDecOpt {
 public:
  void InitToDefaults();
  void Die() {}
  uint8_t flags = 0;
  JP2KEncOpt* encodeOptions = nullptr;
  // A tile whose decoded samples would take more bytes than this fails to decode.
  uint64_t maxTileBytes = 0;
};

// A buffer of decoded samples: the colour components of a region, or one further component.
class JP2KImageData {
 public:
  ~JP2KImageData();
  void* GetImageBuffer() const { return buffer_; }  // a buffer object of the memory services
  void FreeImageBuffer();
  void SetImageBuffer(void* buffer) { buffer_ = buffer; }
  int32_t width = 0, height = 0, components = 0, bits = 0;

 private:
  void* buffer_ = nullptr;
};

class JP2KTileComponent {
 public:
  // Borrowed: the component's samples of the last decoded tile.
  JP2KImageData* GetOutputImage() { return &output; }
  JP2KImageData output;
};

class JP2KImageGeometry {
 public:
  // Level from 1 (lowest) to maxRes (full size).
  void GetImageResolutionBoundingBox(int32_t level, int32_t maxRes, int32_t* left, int32_t* right,
                                     int32_t* top, int32_t* bottom) const;
  void GetTileResolutionBoundingBox(int32_t column, int32_t row, int32_t level, int32_t maxRes,
                                    int32_t* left, int32_t* right, int32_t* top,
                                    int32_t* bottom) const;
  int32_t GetTileNum(int32_t column, int32_t row) const { return row * tileColumns + column; }

  int32_t numComponents = 0;
  int32_t paletteUsable = 0;  // 1 when a palette may be used
  int32_t* componentDepths = nullptr;
  int32_t imageLeft = 0, imageTop = 0, imageRight = 0, imageBottom = 0;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t tileOriginX = 0, tileOriginY = 0;
  int32_t tileColumns = 0, tileRows = 0;
};

// Colour specifications of a JP2 file, in file order.
struct JP2KColorSpec {
  int32_t method = 0;  // 1 enumerated, 2 and 3 ICC profile, 4 vendor
  int32_t precedence = 0;
  int32_t enumeratedSpace = 0;
  int32_t labParams[6] = {};
  int32_t illuminant = 0;
  const uint8_t* profile = nullptr;
  uint32_t profileSize = 0;
  JP2KColorSpec* next = nullptr;
};
struct JP2KColorSpecList {
  int32_t count = 0;
  JP2KColorSpec* first = nullptr;
};

// A palette: channelValues[c][e] is channel c of entry e.
struct JP2KPalette {
  int32_t entries = 0;
  int32_t channels = 0;
  int32_t* channelDepths = nullptr;
  int32_t** channelValues = nullptr;
};

struct JP2KRegionSize {
  int32_t width;
  int32_t rows;
};

struct JP2KImagePrivate;

class JP2KImage {
 public:
  JP2KImage();
  ~JP2KImage();
  JP2KImage(const JP2KImage&) = delete;
  JP2KImage& operator=(const JP2KImage&) = delete;

  // 0 when the headers were read and the image can be decoded.
  int32_t InitDecoder(JP2KCodeStm* stm, JP2KDecOpt* options, void* clientProcs);
  bool TransparencyChannelPresent() const;
  int32_t GetGlobalTransparencyChannelNum() const;
  // Borrowed, null before a successful InitDecoder.
  JP2KImageGeometry* GetGeometryParams();
  int32_t GetNumComponents() const;
  // 0 colour, 1 opacity, 2 premultiplied opacity, 0xFFFF unspecified.
  int32_t GetComponentType(int32_t component) const;
  int32_t GetMaxRes() const;
  JP2KColorSpecList* GetColorSpecList();
  // A JP2 palette is reported, not applied: the decoded component holds the indexes.
  bool PalettePresent() const;
  // Borrowed, null without a palette.
  JP2KPalette* GetPalette();
  // Rows of the tallest tile row at that level.
  JP2KRegionSize EstimateSizeofRegionToDecode(int32_t level, uint64_t memoryLimit) const;
  bool CompletedDecoding() const;
  // Decodes the next tile into data (the colour components) and the tile components (the
  // others); rect receives left, top, right, bottom. 0 on success.
  int32_t DecodeImage(int32_t level, int32_t bits, int32_t maxValue, int32_t flags,
                      JP2KImageData* data, int32_t rect[4]);
  // Borrowed: a component of the last decoded tile, null for any other tile.
  JP2KTileComponent* GetTileComponent(int32_t tile, int32_t component);
  void* GetClientData() { return nullptr; }
  bool XMLPresent() const { return false; }
  void* GetXMLBoxes() { return nullptr; }
  int32_t GetNumXMLBoxes() const { return 0; }
  bool UUIDPresent() const { return false; }
  void* GetUUIDBoxes() { return nullptr; }
  int32_t GetNumUUIDBoxes() const { return 0; }
  JP2KDecOpt* GetDecodeOptions() { return options_; }
  JP2KEncOpt* GetEncodeOptions() { return nullptr; }
  // Releases the decoder; the object stays until deleted.
  void Die();

 private:
  JP2KImagePrivate* p_;
  JP2KDecOpt* options_ = nullptr;
};

// The library's memory services (the registered ones, else malloc-based).
JP2KMemFuncs& KodrixMemFuncs();
