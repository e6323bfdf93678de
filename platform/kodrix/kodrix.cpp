// The stand-in over OpenJPEG: the code stream is read through the host's procs into memory, the
// JP2 boxes that the decoder's image model needs (channel definitions, palettes) are read here,
// and tiles are decoded one at a time at the reduced resolution.
#include "platform/kodrix/kodrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/kodrix/kodrix_openjpeg.h"

namespace {

// Default allocator behind KodrixMemFuncs(), used while no host functions are installed. A buffer
// handle here is the address itself, so GetBufferAddress hands its argument back.
class MallocFuncs final : public JP2KMemFuncs {
 public:
  // A size of zero still asks for one byte, so a null result means out of memory even for a tile
  // with no samples; Decode reports null as kNoMemory.
  void* NewBuffer(size_t size) override { return std::malloc(size ? size : 1); }
  void* GetBufferAddress(void* buffer) override { return buffer; }
  int32_t RegisterContext() override { return 0; }
  int32_t DeleteBuffer(void* buffer) override { return std::free(buffer), 0; }
  void* Malloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void* Memcpy(void* to, const void* from, size_t size) override {
    return std::memcpy(to, from, size);
  }
  void* Memset(void* to, int value, size_t size) override { return std::memset(to, value, size); }
};

MallocFuncs gMallocFuncs;
// Borrowed from the host through KodrixInit; null makes KodrixMemFuncs() fall back to
// gMallocFuncs.
JP2KMemFuncs* gFuncs = nullptr;

// The error codes of InitDecoder and DecodeImage.
enum : int32_t {
  // Success has to stay zero: InitDecoder tests the results of ReadAll and ReadBoxes as plain
  // conditions and returns whatever is nonzero.
  kOk = 0,
  kNoStream = 1,
  kBadHeader = 2,
  kUnsupported = 3,
  kTooLarge = 4,
  kDecodeFailed = 5,
  kNoMemory = 6,
  // Not a failure: the tiles have all been handed out.
  kDone = 7,
};

// Limit on one tile's decoded samples at 32 bits each, used unless the options give a nonzero
// limit of their own.
constexpr uint64_t kDefaultMaxTileBytes = uint64_t{1} << 30;
// Limit on the compressed bytes that ReadAll gathers in memory.
constexpr int64_t kMaxCodeStreamBytes = int64_t{1} << 31;

// Read cursor that the OpenJPEG callbacks share. It points at the vector rather than at its data,
// so the vector may still grow after the cursor is set up. The callbacks keep position between 0
// and the vector's size.
struct MemoryStream {
  const std::vector<uint8_t>* bytes;
  size_t position;
};

OPJ_SIZE_T MemRead(void* buffer, OPJ_SIZE_T count, void* data) {
  auto* m = static_cast<MemoryStream*>(data);
  const size_t left = m->bytes->size() - m->position;
  // OpenJPEG takes -1, not 0, as the end of the stream.
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(count, left);
  std::memcpy(buffer, m->bytes->data() + m->position, n);
  m->position += n;
  return n;
}
OPJ_OFF_T MemSkip(OPJ_OFF_T count, void* data) {
  auto* m = static_cast<MemoryStream*>(data);
  const auto size = static_cast<OPJ_OFF_T>(m->bytes->size());
  // The move is cut at both ends of the data and the distance really moved is returned: at
  // position 90 of 100 bytes, a skip of 20 moves to 100 and gives 10.
  const OPJ_OFF_T target =
      std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(m->position) + count, 0, size);
  const OPJ_OFF_T moved = target - static_cast<OPJ_OFF_T>(m->position);
  m->position = static_cast<size_t>(target);
  return moved;
}
OPJ_BOOL MemSeek(OPJ_OFF_T position, void* data) {
  auto* m = static_cast<MemoryStream*>(data);
  // The position just past the last byte is allowed; a refused seek leaves the cursor where it
  // was.
  if (position < 0 || static_cast<uint64_t>(position) > m->bytes->size()) return OPJ_FALSE;
  m->position = static_cast<size_t>(position);
  return OPJ_TRUE;
}
// Drops OpenJPEG's messages; failures reach the caller through return codes.
void Quiet(const char*, void*) {}

uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// One JP2 box without its header. The body points into the bytes that were scanned, so it is valid
// while those stay in place.
struct Box {
  uint32_t type;
  const uint8_t* body;
  size_t size;
};
// The boxes in [p, end): false when a box header runs past the end.
bool Boxes(const uint8_t* p, const uint8_t* end, std::vector<Box>* out) {
  // Fewer than eight bytes left over cannot hold a header and are ignored. Boxes found before a
  // bad header stay in the output even when the result is false, which ReadBoxes and HasPaletteBox
  // rely on at the top level.
  while (end - p >= 8) {
    uint64_t length = Big32(p);
    const uint32_t type = Big32(p + 4);
    size_t header = 8;
    // A length of 1 means that the real length is in the next eight bytes, which makes the header
    // 16 bytes long; a length of 0 means that the box runs to the end.
    if (length == 1) {
      if (end - p < 16) return false;
      length = (uint64_t{Big32(p + 8)} << 32) | Big32(p + 12);
      header = 16;
    } else if (length == 0) {
      length = static_cast<uint64_t>(end - p);
    }
    // The length counts the header too, so a smaller one is malformed. This check also keeps the
    // loop moving forward, by at least eight bytes a turn.
    if (length < header || length > static_cast<uint64_t>(end - p)) return false;
    out->push_back(Box{type, p + header, static_cast<size_t>(length - header)});
    p += length;
  }
  return true;
}

constexpr uint32_t kBoxHeader = 0x6A703268;    // jp2h
constexpr uint32_t kBoxChannels = 0x63646566;  // cdef
constexpr uint32_t kBoxPalette = 0x70636C72;   // pclr
constexpr uint32_t kBoxColour = 0x636F6C72;    // colr

// Division by 2^b rounded up, as JPEG 2000 does for reduced grids: 5 with b = 1 gives (5 + 1) >> 1
// = 3, and b = 0 leaves the value as it is.
int64_t CeilDivPow2(int64_t a, int32_t b) { return (a + (int64_t{1} << b) - 1) >> b; }

// Packs v (0..2^bits - 1) at sample index i of a high-bit-first row.
void PutSample(uint8_t* row, size_t i, int32_t bits, uint32_t v) {
  // Samples of 16 bits are stored in the machine's own byte order.
  if (bits == 16) {
    const auto s = static_cast<uint16_t>(v);
    std::memcpy(row + 2 * i, &s, 2);
  } else if (bits == 8) {
    row[i] = static_cast<uint8_t>(v);
  } else {
    // For 1, 2 or 4 bits a sample stays within one byte. With 2 bits and i = 5, bit is 10 and
    // shift is 8 - 2 - 2 = 4, so the value lands in bits 5 and 4 of byte 1. The value is ORed in,
    // so the row must be zeroed first.
    const size_t bit = i * static_cast<size_t>(bits);
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (v << shift));
  }
}

}  // namespace

// State behind JP2KImage. Several members point into others: memory into bytes, geometry into
// depths, palette into the palette vectors, and colour specifications into bytes or the OpenJPEG
// image. Copying this struct or resizing those vectors would leave such pointers stale.
struct JP2KImagePrivate {
  std::vector<uint8_t> bytes;
  MemoryStream memory{&bytes, 0};
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  JP2KImageGeometry geometry;
  std::vector<int32_t> depths;
  // Channel type per component: 0 for colour, other values as the channel-definition box gives
  // them.
  std::vector<int32_t> types;
  std::vector<JP2KTileComponent> tileComponents;
  JP2KColorSpecList colorSpecs;
  std::vector<JP2KColorSpec> colorSpecStore;
  // The palette of the header, as read from its box.
  JP2KPalette palette;
  std::vector<int32_t> paletteDepths;
  std::vector<std::vector<int32_t>> paletteColumns;
  std::vector<int32_t*> paletteColumnPointers;
  // Number of resolutions that every component has. Level maxRes is full size, and each level
  // below it halves both sides.
  int32_t maxRes = 0;
  // Next tile to decode, counted along the rows of the tile grid.
  int32_t nextTile = 0;
  // Tile whose extra channels are held in tileComponents, or -1 when there is none.
  int32_t lastTile = -1;
  uint64_t maxTileBytes = kDefaultMaxTileBytes;

  // Frees the OpenJPEG objects and the channel buffers, and clears the pointers so that a second
  // call does no harm. ICC profiles borrowed from the image end with it.
  void Release() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    image = nullptr;
    codec = nullptr;
    stream = nullptr;
    for (JP2KTileComponent& c : tileComponents) c.output.FreeImageBuffer();
  }
  int32_t ReadAll(JP2KCodeStm* stm);
  int32_t ReadBoxes();
  void ReadColourSpec(const uint8_t* body, size_t size);
  bool ReadPalette(const uint8_t* body, size_t size);
  bool HasPaletteBox() const;
  int32_t Decode(int32_t level, int32_t bits, JP2KImageData* data, int32_t rect[4]);
};

int32_t KodrixInit(JP2KMemFuncs* funcs) {
  // The pointer is kept, not copied, so the object must live until KodrixShutDown or the next
  // KodrixInit.
  gFuncs = funcs;
  return 0;
}
void KodrixShutDown() { gFuncs = nullptr; }
JP2KMemFuncs& KodrixMemFuncs() { return gFuncs ? *gFuncs : gMallocFuncs; }

// Just a read proc is required; ReadAll does without seek when it is null. The four flags are
// ignored.
int32_t JP2KCodeStm::InitJP2KCodeStm(int64_t start, bool, bool, bool, bool,
                                     const JP2KStreamProcs* p) {
  if (p == nullptr || p->read == nullptr) return kNoStream;
  procs = *p;
  offset = start;
  position = 0;
  return 0;
}

void JP2KDecOpt::InitToDefaults() {
  flags = 1;
  encodeOptions = nullptr;
  maxTileBytes = kDefaultMaxTileBytes;
}

JP2KImageData::~JP2KImageData() { FreeImageBuffer(); }
void JP2KImageData::FreeImageBuffer() {
  // The buffer goes back to whichever functions are installed now, so these must be the ones that
  // allocated it.
  if (buffer_) KodrixMemFuncs().DeleteBuffer(buffer_);
  buffer_ = nullptr;
}

void JP2KImageGeometry::GetImageResolutionBoundingBox(int32_t level, int32_t maxRes, int32_t* left,
                                                      int32_t* right, int32_t* top,
                                                      int32_t* bottom) const {
  // Levels above maxRes count as full size. With maxRes 6 and level 4, reduce is 2, and a right
  // edge of 1001 becomes (1001 + 3) >> 2 = 251.
  const int32_t reduce = std::max(0, maxRes - level);
  *left = static_cast<int32_t>(CeilDivPow2(imageLeft, reduce));
  *right = static_cast<int32_t>(CeilDivPow2(imageRight, reduce));
  *top = static_cast<int32_t>(CeilDivPow2(imageTop, reduce));
  *bottom = static_cast<int32_t>(CeilDivPow2(imageBottom, reduce));
}

void JP2KImageGeometry::GetTileResolutionBoundingBox(int32_t column, int32_t row, int32_t level,
                                                     int32_t maxRes, int32_t* left, int32_t* right,
                                                     int32_t* top, int32_t* bottom) const {
  const int32_t reduce = std::max(0, maxRes - level);
  // Tiles at the edge are cut to the image: with origin 0, tile width 256 and image right 1000,
  // column 3 covers 768 to 1000, not 1024. The sums are 64-bit because a tile's far edge can pass
  // the int32_t range. Edges are rounded rather than widths, so neighbouring tiles still meet
  // after reduction.
  const int64_t x0 = std::max<int64_t>(tileOriginX + int64_t{column} * tileWidth, imageLeft);
  const int64_t x1 = std::min<int64_t>(tileOriginX + int64_t{column + 1} * tileWidth, imageRight);
  const int64_t y0 = std::max<int64_t>(tileOriginY + int64_t{row} * tileHeight, imageTop);
  const int64_t y1 = std::min<int64_t>(tileOriginY + int64_t{row + 1} * tileHeight, imageBottom);
  *left = static_cast<int32_t>(CeilDivPow2(x0, reduce));
  *right = static_cast<int32_t>(CeilDivPow2(x1, reduce));
  *top = static_cast<int32_t>(CeilDivPow2(y0, reduce));
  *bottom = static_cast<int32_t>(CeilDivPow2(y1, reduce));
}

JP2KImage::JP2KImage() : p_(new JP2KImagePrivate) {}
JP2KImage::~JP2KImage() {
  p_->Release();
  delete p_;
}
// Ends decoding but keeps the object: afterwards GetGeometryParams gives null and
// CompletedDecoding gives true.
void JP2KImage::Die() { p_->Release(); }

int32_t JP2KImagePrivate::ReadAll(JP2KCodeStm* stm) {
  const JP2KStreamProcs& procs = stm->procs;
  // Without a seek proc, reading begins wherever the source stands.
  if (procs.seek && procs.seek(procs.source, 0, stm->offset) < 0) return kNoStream;
  constexpr int32_t kPiece = 65536;
  for (;;) {
    const size_t had = bytes.size();
    // The piece about to be read is counted in, so the buffer does not grow past the limit.
    if (static_cast<int64_t>(had) + kPiece > kMaxCodeStreamBytes) return kTooLarge;
    bytes.resize(had + kPiece);
    const int32_t n = procs.read(procs.source, bytes.data() + had, kPiece);
    // Trims the buffer to what arrived. A short read goes on to another; zero or a negative count
    // ends the loop and keeps the bytes gathered so far.
    bytes.resize(had + static_cast<size_t>(std::max(n, 0)));
    if (n <= 0) break;
  }
  stm->position = static_cast<int64_t>(bytes.size());
  return bytes.empty() ? kNoStream : kOk;
}

// Channel types from the channel-definition box; a palette is not supported yet.
int32_t JP2KImagePrivate::ReadBoxes() {
  std::vector<Box> top;
  // The result is ignored on purpose of tolerance: a broken box after the header box does not
  // spoil the boxes already listed. Inside the header box a broken length is an error.
  Boxes(bytes.data(), bytes.data() + bytes.size(), &top);
  for (const Box& b : top) {
    if (b.type != kBoxHeader) continue;
    std::vector<Box> inner;
    if (!Boxes(b.body, b.body + b.size, &inner)) return kBadHeader;
    for (const Box& i : inner) {
      if (i.type == kBoxPalette && !ReadPalette(i.body, i.size)) return kBadHeader;
      if (i.type == kBoxColour) ReadColourSpec(i.body, i.size);
      if (i.type != kBoxChannels || i.size < 2) continue;
      const uint16_t n = Big16(i.body);
      // Two bytes of count, then six per entry: channel, type and association. Three entries need
      // 2 + 18 = 20 bytes.
      if (i.size < 2 + size_t{n} * 6) return kBadHeader;
      for (uint16_t k = 0; k < n; ++k) {
        const uint8_t* e = i.body + 2 + size_t{k} * 6;
        const uint16_t channel = Big16(e);
        // Entries for channels that the image lacks are skipped. The types vector must have its
        // size before this runs, or every entry would be dropped.
        if (channel < types.size()) types[channel] = Big16(e + 2);
      }
    }
  }
  return kOk;
}

// Reads the whole stream, recognises its format, lets OpenJPEG parse the header, then fills in
// geometry, channel types, palette and colour specifications. No tile is decoded here; DecodeImage
// does that, one tile a call. Returns kOk or the code of the first step that fails.
int32_t JP2KImage::InitDecoder(JP2KCodeStm* stm, JP2KDecOpt* options, void*) {
  JP2KImagePrivate& p = *p_;
  p.Release();
  p.colorSpecStore.clear();
  options_ = options;
  if (stm == nullptr) return kNoStream;
  if (options && options->maxTileBytes) p.maxTileBytes = options->maxTileBytes;
  if (const int32_t code = p.ReadAll(stm)) return code;
  // A JP2 file starts with its signature box, 12 bytes long and of type "jP" with two spaces; a
  // bare code stream starts with the marker FF 4F.
  static const uint8_t kJP2[8] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  static const uint8_t kJ2K[2] = {0xFF, 0x4F};
  OPJ_CODEC_FORMAT format;
  if (p.bytes.size() >= 8 && std::memcmp(p.bytes.data(), kJP2, 8) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (p.bytes.size() >= 2 && std::memcmp(p.bytes.data(), kJ2K, 2) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    return kBadHeader;
  }
  // This must succeed before the opj_ calls that follow.
  if (!KodrixOpenJpeg()) return kUnsupported;
  p.stream = opj_stream_create(65536, OPJ_TRUE);
  p.codec = opj_create_decompress(format);
  if (!p.stream || !p.codec) return kNoMemory;
  // The null argument is the function to free the user data: the cursor belongs to this object,
  // not to the stream.
  opj_stream_set_user_data(p.stream, &p.memory, nullptr);
  opj_stream_set_user_data_length(p.stream, p.bytes.size());
  opj_stream_set_read_function(p.stream, MemRead);
  opj_stream_set_skip_function(p.stream, MemSkip);
  opj_stream_set_seek_function(p.stream, MemSeek);
  opj_set_error_handler(p.codec, Quiet, nullptr);
  opj_set_warning_handler(p.codec, Quiet, nullptr);
  opj_set_info_handler(p.codec, Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // A palette is reported rather than applied, so the decoder hands out the indexes.
  p.palette = JP2KPalette{};
  // The box is looked for ahead of opj_read_header because the flag has to be in the parameters
  // when the decoder is set up. Its contents are read later, in ReadBoxes.
  if (format == OPJ_CODEC_JP2 && p.HasPaletteBox())
    params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(p.codec, &params) || !opj_read_header(p.stream, p.codec, &p.image)) {
    return kBadHeader;
  }
  const opj_image_t& im = *p.image;
  // An empty image is refused, and so are edges above the int32_t range, since the geometry stores
  // them as int32_t.
  if (im.numcomps == 0 || im.x1 <= im.x0 || im.y1 <= im.y0 ||
      im.x1 > static_cast<OPJ_UINT32>(std::numeric_limits<int32_t>::max()) ||
      im.y1 > static_cast<OPJ_UINT32>(std::numeric_limits<int32_t>::max())) {
    return kBadHeader;
  }
  for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) {
    // Subsampled components would need resampling to share a pixel grid.
    if (im.comps[c].dx != 1 || im.comps[c].dy != 1) return kUnsupported;
    // Decode works on samples of at most 31 bits, held in OpenJPEG's 32-bit integers.
    if (im.comps[c].prec < 1 || im.comps[c].prec > 31) return kBadHeader;
    p.depths.push_back(static_cast<int32_t>(im.comps[c].prec));
  }
  // Every component counts as colour until a channel-definition box says otherwise; this comes
  // before ReadBoxes, which overwrites single entries.
  p.types.assign(im.numcomps, 0);
  if (format == OPJ_CODEC_JP2) {
    if (const int32_t code = p.ReadBoxes()) return code;
    // Naming the components to decode keeps the decoder from applying the palette per tile.
    if (p.palette.entries > 0) {
      std::vector<OPJ_UINT32> all(im.numcomps);
      for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) all[c] = c;
      if (!opj_set_decoded_components(p.codec, im.numcomps, all.data(), OPJ_FALSE))
        return kUnsupported;
    }
  }
  opj_codestream_info_v2_t* info = opj_get_cstr_info(p.codec);
  if (!info) return kBadHeader;
  JP2KImageGeometry& g = p.geometry;
  g.numComponents = static_cast<int32_t>(im.numcomps);
  g.paletteUsable = 1;
  g.componentDepths = p.depths.data();
  g.imageLeft = static_cast<int32_t>(im.x0);
  g.imageTop = static_cast<int32_t>(im.y0);
  g.imageRight = static_cast<int32_t>(im.x1);
  g.imageBottom = static_cast<int32_t>(im.y1);
  g.tileWidth = static_cast<int32_t>(std::min<OPJ_UINT32>(info->tdx, INT32_MAX));
  g.tileHeight = static_cast<int32_t>(std::min<OPJ_UINT32>(info->tdy, INT32_MAX));
  g.tileOriginX = static_cast<int32_t>(std::min<OPJ_UINT32>(info->tx0, INT32_MAX));
  g.tileOriginY = static_cast<int32_t>(std::min<OPJ_UINT32>(info->ty0, INT32_MAX));
  g.tileColumns = static_cast<int32_t>(std::min<OPJ_UINT32>(info->tw, 65535));
  g.tileRows = static_cast<int32_t>(std::min<OPJ_UINT32>(info->th, 65535));
  // JPEG 2000 allows up to 32 decomposition levels, hence 33 resolutions. The smallest count among
  // the components is taken, so that each level exists in all of them.
  OPJ_UINT32 resolutions = 33;
  if (info->m_default_tile_info.tccp_info) {
    for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c) {
      resolutions = std::min(resolutions, info->m_default_tile_info.tccp_info[c].numresolutions);
    }
  }
  opj_destroy_cstr_info(&info);
  if (resolutions < 1 || resolutions > 33 || g.tileWidth <= 0 || g.tileHeight <= 0 ||
      g.tileColumns <= 0 || g.tileRows <= 0) {
    return kBadHeader;
  }
  // Five decompositions give 6 resolutions: level 6 is full size and level 1 is reduced by 2^5 =
  // 32.
  p.maxRes = static_cast<int32_t>(resolutions);
  // Largest tile: its decoded samples, 32 bits each, must fit the limit.
  const uint64_t tileBytes = uint64_t{4} * im.numcomps *
                             std::min<uint64_t>(g.tileWidth, im.x1 - im.x0) *
                             std::min<uint64_t>(g.tileHeight, im.y1 - im.y0);
  // Tile sides are cut to the image first, since a stream may declare tiles larger than its
  // picture. Three components in tiles of 1024 by 1024 need 4 * 3 * 1024 * 1024 = 12,582,912
  // bytes.
  if (tileBytes > p.maxTileBytes) return kTooLarge;
  p.tileComponents = std::vector<JP2KTileComponent>(im.numcomps);

  // Sources in order of preference: the file's colour boxes, then the ICC profile that OpenJPEG
  // found, then its colour space. If none applies, the list is empty with a null first entry.
  if (!p.colorSpecStore.empty()) {
    // The header's own colour specifications, as read from its boxes.
  } else if (im.icc_profile_buf && im.icc_profile_len > 0) {
    p.colorSpecStore.push_back(JP2KColorSpec{});
    p.colorSpecStore.back().method = 2;
    // Borrowed from the OpenJPEG image, so it is valid until Release.
    p.colorSpecStore.back().profile = im.icc_profile_buf;
    p.colorSpecStore.back().profileSize = im.icc_profile_len;
  } else {
    static const struct {
      OPJ_COLOR_SPACE space;
      int32_t code;
    } kSpaces[] = {{OPJ_CLRSPC_SRGB, 16},
                   {OPJ_CLRSPC_GRAY, 17},
                   {OPJ_CLRSPC_SYCC, 18},
                   {OPJ_CLRSPC_EYCC, 24},
                   {OPJ_CLRSPC_CMYK, 12}};
    // Turns OpenJPEG's colour space into the number that a JP2 colour box would use for it, such
    // as 16 for sRGB.
    for (const auto& s : kSpaces) {
      if (im.color_space != s.space) continue;
      p.colorSpecStore.push_back(JP2KColorSpec{});
      p.colorSpecStore.back().method = 1;
      p.colorSpecStore.back().enumeratedSpace = s.code;
    }
  }
  p.colorSpecs.count = static_cast<int32_t>(p.colorSpecStore.size());
  // Linked once the vector is complete, because push_back may move its elements and break earlier
  // links.
  for (size_t i = 0; i + 1 < p.colorSpecStore.size(); ++i)
    p.colorSpecStore[i].next = &p.colorSpecStore[i + 1];
  p.colorSpecs.first = p.colorSpecStore.empty() ? nullptr : &p.colorSpecStore[0];
  return kOk;
}

bool JP2KImage::TransparencyChannelPresent() const {
  return GetGlobalTransparencyChannelNum() >= 0;
}

// Finds the first channel of type 1 (opacity) or 2 (premultiplied opacity). Channel 0 is a valid
// answer, so absence is -1.
int32_t JP2KImage::GetGlobalTransparencyChannelNum() const {
  for (size_t c = 0; c < p_->types.size(); ++c) {
    if (p_->types[c] == 1 || p_->types[c] == 2) return static_cast<int32_t>(c);
  }
  return -1;
}

JP2KImageGeometry* JP2KImage::GetGeometryParams() { return p_->image ? &p_->geometry : nullptr; }
int32_t JP2KImage::GetNumComponents() const { return static_cast<int32_t>(p_->types.size()); }
int32_t JP2KImage::GetComponentType(int32_t c) const {
  // An index out of range gives 0xFFFF, which is also JP2's number for an unspecified type.
  return c >= 0 && static_cast<size_t>(c) < p_->types.size() ? p_->types[c] : 0xFFFF;
}
int32_t JP2KImage::GetMaxRes() const { return p_->maxRes; }
JP2KColorSpecList* JP2KImage::GetColorSpecList() { return &p_->colorSpecs; }

// Gives the size of the largest tile at this level, not of the whole image. Tiles at the edges may
// be smaller, so the maximum is taken over all rows and columns; one column suffices for heights
// and one row for widths, as the grid is regular.
JP2KRegionSize JP2KImage::EstimateSizeofRegionToDecode(int32_t level, uint64_t) const {
  const JP2KImageGeometry& g = p_->geometry;
  JP2KRegionSize size{0, 0};
  for (int32_t row = 0; row < g.tileRows; ++row) {
    int32_t l, r, t, b;
    g.GetTileResolutionBoundingBox(0, row, level, p_->maxRes, &l, &r, &t, &b);
    size.rows = std::max(size.rows, b - t);
  }
  for (int32_t column = 0; column < g.tileColumns; ++column) {
    int32_t l, r, t, b;
    g.GetTileResolutionBoundingBox(column, 0, level, p_->maxRes, &l, &r, &t, &b);
    size.width = std::max(size.width, r - l);
  }
  return size;
}

bool JP2KImage::CompletedDecoding() const {
  const JP2KImageGeometry& g = p_->geometry;
  // Also true without an image, so a loop that decodes until completion ends after a failed start.
  return !p_->image || p_->nextTile >= g.tileColumns * g.tileRows;
}

int32_t JP2KImage::DecodeImage(int32_t level, int32_t bits, int32_t, int32_t, JP2KImageData* data,
                               int32_t rect[4]) {
  return p_->Decode(level, bits, data, rect);
}

// Decodes the next tile at the given level. Colour channels go interleaved into data, each other
// channel into its own tile component, and rect receives left, top, right and bottom on the
// reduced grid.
int32_t JP2KImagePrivate::Decode(int32_t level, int32_t bits, JP2KImageData* data,
                                 int32_t rect[4]) {
  if (!image || !data) return kNoStream;
  const JP2KImageGeometry& g = geometry;
  if (nextTile >= g.tileColumns * g.tileRows) return kDone;
  if (level < 1 || level > maxRes) return kUnsupported;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return kUnsupported;
  // The channels of the previous tile end here, so callers must be finished with them before the
  // next call.
  for (JP2KTileComponent& c : tileComponents) c.output.FreeImageBuffer();
  // Advanced before decoding, so a tile that fails is passed over rather than tried again.
  const int32_t tile = nextTile++;
  lastTile = -1;
  // The factor is the number of resolutions to leave out: maxRes 6 and level 4 give 2, a quarter
  // of each side.
  if (!opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(maxRes - level)) ||
      !opj_get_decoded_tile(codec, stream, image, static_cast<OPJ_UINT32>(tile))) {
    return kDecodeFailed;
  }
  // A palette or channel mapping applied by the decoder would change the components.
  if (image->numcomps != depths.size()) return kDecodeFailed;
  // The decoder leaves the components' origin at full size: the region comes from the grid.
  int32_t box[4];
  // With 3 columns, tile 7 is column 1 of row 2. The box is kept as left, top, right, bottom,
  // which is why the arguments are not in index order.
  g.GetTileResolutionBoundingBox(tile % g.tileColumns, tile / g.tileColumns, level, maxRes, &box[0],
                                 &box[2], &box[1], &box[3]);
  const size_t w = static_cast<size_t>(box[2] - box[0]), h = static_cast<size_t>(box[3] - box[1]);
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    // The loops below index each component by w and h from the grid, so a component of another
    // size or without data must be refused first.
    if (comp.w != w || comp.h != h || static_cast<int32_t>(comp.prec) != depths[c] ||
        (comp.data == nullptr && w * h != 0)) {
      return kDecodeFailed;
    }
  }
  JP2KMemFuncs& mem = KodrixMemFuncs();
  // Fills one buffer object with the listed components, interleaved.
  auto fill = [&](JP2KImageData* out, const std::vector<OPJ_UINT32>& comps) -> bool {
    // Rows are padded to whole bytes: 10 pixels of 3 components at 1 bit are 30 bits, so 4 bytes.
    const size_t rowBytes = (static_cast<size_t>(bits) * w * comps.size() + 7) / 8;
    void* buffer = mem.NewBuffer(rowBytes * h);
    if (!buffer) return false;
    auto* base = static_cast<uint8_t*>(mem.GetBufferAddress(buffer));
    // PutSample ORs small samples into their bytes, and the padding bits should be zero as well.
    mem.Memset(base, 0, rowBytes * h);
    out->SetImageBuffer(buffer);
    out->width = static_cast<int32_t>(w);
    out->height = static_cast<int32_t>(h);
    out->components = static_cast<int32_t>(comps.size());
    out->bits = bits;
    const uint64_t outMax = (uint64_t{1} << bits) - 1;
    for (size_t y = 0; y < h; ++y) {
      uint8_t* row = base + y * rowBytes;
      size_t i = 0;
      for (size_t x = 0; x < w; ++x) {
        for (OPJ_UINT32 c : comps) {
          const opj_image_comp_t& comp = image->comps[c];
          const int64_t inMax = (int64_t{1} << comp.prec) - 1;
          int64_t v = comp.data[y * w + x];
          // Signed samples are moved up to start at zero: at 8 bits, -128 becomes 0 and 127
          // becomes 255.
          if (comp.sgnd) v += int64_t{1} << (comp.prec - 1);
          v = std::clamp<int64_t>(v, 0, inMax);
          // Rescales to the full output range, rounded to nearest. From 12 to 8 bits, 2048 gives
          // (2048 * 255 + 2047) / 4095 = 128, and 4095 gives 255. Equal depths skip the division.
          const uint64_t scaled =
              inMax == static_cast<int64_t>(outMax)
                  ? static_cast<uint64_t>(v)
                  : (static_cast<uint64_t>(v) * outMax + static_cast<uint64_t>(inMax) / 2) /
                        static_cast<uint64_t>(inMax);
          // The index counts samples rather than pixels, which interleaves the components: with
          // three, the second one of pixel 2 is sample 7.
          PutSample(row, i++, bits, static_cast<uint32_t>(scaled));
        }
      }
    }
    return true;
  };
  // Palette indexes count as colour too, unless their channel type says otherwise, and they pass
  // through the same scaling.
  std::vector<OPJ_UINT32> colour;
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    if (types[c] == 0) colour.push_back(c);
  }
  data->FreeImageBuffer();
  if (!fill(data, colour)) return kNoMemory;
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    if (types[c] != 0 && !fill(&tileComponents[c].output, {c})) return kNoMemory;
  }
  // Set after every buffer is filled, so GetTileComponent does not offer a half-finished tile.
  lastTile = tile;
  std::memcpy(rect, box, sizeof box);
  return kOk;
}

// Answers for the tile decoded last; other tile numbers give null. The index is the image's
// component number, and components of type 0 have no buffer here because their samples went into
// the interleaved output.
JP2KTileComponent* JP2KImage::GetTileComponent(int32_t tile, int32_t component) {
  if (tile != p_->lastTile || component < 0 ||
      static_cast<size_t>(component) >= p_->tileComponents.size()) {
    return nullptr;
  }
  return &p_->tileComponents[component];
}

// A colour specification box: method, precedence, approximation, then an enumerated space (with
// the Lab range and offset parameters and illuminant when given) or an ICC profile.  A profile
// whose own size runs past the box is skipped.
void JP2KImagePrivate::ReadColourSpec(const uint8_t* body, size_t size) {
  // A box too short for its method is skipped and the image still opens.
  if (size < 3) return;
  JP2KColorSpec spec;
  spec.method = body[0];
  spec.precedence = static_cast<int8_t>(body[1]);
  if (spec.method == 1) {
    if (size < 7) return;
    spec.enumeratedSpace = static_cast<int32_t>(Big32(body + 3));
    // Seven fields of four bytes follow the space number, so 35 bytes in all; a shorter box keeps
    // the defaults.
    if (size >= 7 + 7 * 4) {
      for (int i = 0; i < 6; ++i) spec.labParams[i] = static_cast<int32_t>(Big32(body + 7 + 4 * i));
      spec.illuminant = static_cast<int32_t>(Big32(body + 7 + 24));
    }
  } else if (spec.method == 2 || spec.method == 3) {
    const size_t length = size - 3;
    // An ICC profile starts with a 128-byte header whose first four bytes are its own size. In a
    // box body of 603 bytes, length is 600, so a stated size of 560 is accepted and the last 40
    // bytes are left out.
    if (length < 128 || Big32(body + 3) > length || Big32(body + 3) < 128) return;
    // Points into the stream's bytes, which must stay in place as long as the specification is
    // used.
    spec.profile = body + 3;
    spec.profileSize = Big32(body + 3);
  }
  colorSpecStore.push_back(spec);
}

// Tests for presence alone, so that InitDecoder can choose the decoder's flags before the header
// is parsed.
bool JP2KImagePrivate::HasPaletteBox() const {
  std::vector<Box> top;
  Boxes(bytes.data(), bytes.data() + bytes.size(), &top);
  for (const Box& b : top) {
    if (b.type != kBoxHeader) continue;
    std::vector<Box> inner;
    if (!Boxes(b.body, b.body + b.size, &inner)) return false;
    for (const Box& i : inner)
      if (i.type == kBoxPalette) return true;
  }
  return false;
}

// A palette box: entry count (at most 1,024), channel count, one depth byte per channel (low
// seven bits: depth - 1), then per entry per channel the value in its whole bytes, big-endian.
bool JP2KImagePrivate::ReadPalette(const uint8_t* body, size_t size) {
  if (size < 3) return false;
  const int32_t entries = Big16(body);
  const int32_t channels = body[2];
  if (entries < 1 || entries > 1024 || channels < 1 || size < 3 + size_t(channels)) return false;
  paletteDepths.assign(static_cast<size_t>(channels), 0);
  size_t entryBytes = 0;
  for (int32_t c = 0; c < channels; ++c) {
    // The top bit, which marks signed values, is dropped: 0x87 gives 7 + 1 = 8 bits.
    paletteDepths[c] = (body[3 + c] & 0x7F) + 1;
    if (paletteDepths[c] > 32) return false;
    // Each value takes whole bytes, so a 10-bit channel adds 2.
    entryBytes += (static_cast<size_t>(paletteDepths[c]) + 7) / 8;
  }
  const uint8_t* q = body + 3 + channels;
  // Checks the whole table at once, so the loops below can advance q without testing. The
  // subtraction cannot wrap, as the size was compared with 3 + channels above.
  if (size - 3 - channels < entryBytes * static_cast<size_t>(entries)) return false;
  paletteColumns.assign(static_cast<size_t>(channels),
                        std::vector<int32_t>(static_cast<size_t>(entries), 0));
  for (int32_t e = 0; e < entries; ++e)
    for (int32_t c = 0; c < channels; ++c) {
      uint32_t v = 0;
      for (int32_t b = 0; b < (paletteDepths[c] + 7) / 8; ++b) v = (v << 8) | *q++;
      paletteColumns[c][e] = static_cast<int32_t>(v);
    }
  paletteColumnPointers.clear();
  // Taken after every column has its final size; resizing a column later would leave its pointer
  // stale.
  for (std::vector<int32_t>& column : paletteColumns) paletteColumnPointers.push_back(column.data());
  // Filled in at the end, so a palette that fails a check leaves entries unchanged and
  // PalettePresent does not report it.
  palette.entries = entries;
  palette.channels = channels;
  palette.channelDepths = paletteDepths.data();
  palette.channelValues = paletteColumnPointers.data();
  return true;
}

bool JP2KImage::PalettePresent() const { return p_->palette.entries > 0; }

JP2KPalette* JP2KImage::GetPalette() { return PalettePresent() ? &p_->palette : nullptr; }
