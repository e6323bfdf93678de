// The font engine's NewFont over any bytes (served in blocks of a size the first byte picks; its
// lowest bit makes the store one the engine reads again, with the face closed between the queries
// and the programs), then every font query, the glyph ids of codes 0 to 255 under the built-in,
// WinAnsi and Unicode cmap encodings, the programs written for PDF documents (name-keyed and
// CID-keyed subsets, read again when they are CFF, and the whole font) and the glyph access
// paths; nothing may stay alive afterwards.
#include <cstdlib>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_client.h"
#include "fuzz/harness.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"

namespace {

// The static initialiser runs once per process and its result is kept, so after a failed start
// every input is skipped. The order matters: TesselStart yields the proc getter that both the
// engine and the binder are started with, and each step runs only if the one before succeeded.
bool Started() {
  static const bool started = [] {
    FuzzSetUp();
    setenv("LARK_FONT_DIRS", "", 1);  // no host fonts
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    return g && KernovaStart(g, 240, 0, 0) && TesselBindStart(g);
  }();
  return started;
}

// The slot number alone picks the entry and Proc is taken on trust, so the type given must match
// the signature of that slot.
template <class Proc>
Proc Dict(uint32_t slot) {
  return TesselSlot<Proc>(GetKVFontDictProcs(), slot);
}

// An error is an acceptable answer to a damaged font, so it is released and the run goes on.
// Dropping it unreleased would lose what it holds.
void Drop(TesselErr error) { TesselErrorRelease(error); }

// Keeps what the engine writes.
class Sink : public Tessel_NT_MT::TesselClientSimpleStream {
 public:
  // Only the pointer is kept, so the vector must outlive every write made through the stream.
  explicit Sink(std::vector<uint8_t>* out) : out_(out) {}
  // The sink is for writing only; a read reports zero bytes and no error.
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void*, int32_t) override {
    if (outCount) *outCount = 0;
    return {};
  }
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override {
    FuzzCheck(count >= 0, "the engine writes whole buffers");
    // An empty write is skipped, so no pointer arithmetic is done on a buffer that may be null.
    if (count > 0) out_->insert(out_->end(), static_cast<const uint8_t*>(buffer),
                                static_cast<const uint8_t*>(buffer) + count);
    return {};
  }

 private:
  std::vector<uint8_t>* out_;
};

// The PDF program of a few glyphs; false when the engine answered an error.
bool Subset(KVObject font, uint8_t cidKeyed, std::vector<uint8_t>* out) {
  CTesselContainerRef stream;
  stream.Attach(TesselNewClientSimpleStream(new Sink(out)), true);
  // Mixes ordinary ids with -1 and 70000, which is past the 16-bit range. The count of 6 in the
  // call must follow any change to this list.
  const int32_t glyphs[] = {0, 1, 3, 36, 70000, -1};
  TesselErr error = Dict<KVFontDictStreamForPDFProc>(KVFontDictSlot::StreamForPDF)(
      font, stream.Get(), glyphs, 6, "ABCDEF+Fuzz", cidKeyed, nullptr, 0);
  Drop(error);
  // Only the pointer's value is tested here; the error is already released and must not be read.
  return error == nullptr;
}

// Without a set or flags: a font of its own, holding its bytes.
KVObject NewFont(const std::vector<uint8_t>& bytes, uint32_t block, KVObject set = nullptr,
                 int32_t flags = 0);

void Programs(KVObject font) {
  // Name-keyed and CID-keyed subsets; a CFF subset the engine wrote it reads again.
  for (uint8_t cidKeyed : {0, 1}) {
    std::vector<uint8_t> program;
    // A CFF program starts with its major and minor version, 1 and 0. Other formats, failed
    // subsets and programs too short for the four-byte header skip the second pass.
    if (!Subset(font, cidKeyed, &program) || program.size() < 4 || program[0] != 1 ||
        program[1] != 0)
      continue;
    KVObject again = NewFont(program, 4096);
    // Clears whatever a refused font left pending, so that it does not stay behind for later
    // calls.
    TesselErrorRelease(TesselTakePendingError());
    std::vector<uint8_t> twice;
    // The engine may refuse the program as a font, but once it opens it, subsetting with the same
    // keying has to succeed.
    if (again) FuzzCheck(Subset(again, cidKeyed, &twice), "a CFF subset reads as a CFF program");
    // The temporary takes over the reference and gives it back at the end of the statement, once
    // per keying.
    CKVObjectRef{again, true};
  }
  std::vector<uint8_t> whole;
  CTesselContainerRef stream;
  stream.Attach(TesselNewClientSimpleStream(new Sink(&whole)), true);
  Drop(Dict<KVFontDictStreamFontProc>(KVFontDictSlot::StreamFont)(font, stream.Get()));
  auto access = GetKVGlyphAccessProcs();
  KVObject made = nullptr;
  Drop(TesselSlot<KVGlyphAccessNewGlyphAccessProc>(access, KVGlyphAccessSlot::NewGlyphAccess)(
      &made, font, 0x64666C74));
  CKVObjectRef held(made, true);
  // Ends at once when no access object was made. The limits of 64 glyphs and 8 paths bound the
  // work, since the path count comes from the font.
  for (int32_t glyph = 0; glyph < 64 && made; ++glyph) {
    int32_t paths = 0;
    Drop(TesselSlot<KVGlyphAccessGetNumAccessPathsProc>(
        access, KVGlyphAccessSlot::GetNumAccessPaths)(made, glyph, &paths));
    for (int32_t n = 0; n < paths && n < 8; ++n) {
      // The room for 8 bytes and 2 features goes into the call with the buffers, so a longer path
      // has to be kept within them.
      uint8_t text[8];
      uint32_t features[2];
      int32_t length = 0, count = 0;
      Drop(TesselSlot<KVGlyphAccessGetNthAccessPathProc>(
          access, KVGlyphAccessSlot::GetNthAccessPath)(made, glyph, n, text, 8, &length, features,
                                                       2, &count));
    }
  }
}

void Query(KVObject font) {
  // These slots share one signature with a single int32_t result, which is what lets one loop call
  // them all. HasOutlines writes a single byte and is called separately.
  static const uint32_t kInts[] = {KVFontDictSlot::GetFontTechnology,
                                   KVFontDictSlot::GetPermissions,
                                   KVFontDictSlot::GetWritingScript,
                                   KVFontDictSlot::GetNumCodePages,
                                   KVFontDictSlot::GetNumGlyphs,
                                   KVFontDictSlot::GetNotdefGlyphID,
                                   KVFontDictSlot::GetNumAvailablecmaps,
                                   KVFontDictSlot::GetWeightClass,
                                   KVFontDictSlot::GetStyle,
                                   KVFontDictSlot::GetNumComposedComponents};
  int32_t value = 0;
  for (uint32_t slot : kInts) Drop(Dict<KVFontDictGetInt32Proc>(slot)(font, &value));
  int32_t pages = 0, cmaps = 0;
  Drop(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumCodePages)(font, &pages));
  // The bound is inclusive to ask for one index past the end as well; a font with no code pages is
  // still asked for index 0.
  for (int32_t i = 0; i <= pages; ++i)
    Drop(Dict<KVFontDictGetNthCodePageProc>(KVFontDictSlot::GetNthCodePage)(font, i, &value));
  Drop(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumAvailablecmaps)(font, &cmaps));
  for (int32_t i = 0; i <= cmaps; ++i) {
    int32_t p, e, f, l;
    Drop(Dict<KVFontDictGetNthAvailablecmapProc>(KVFontDictSlot::GetNthAvailablecmap)(font, i, &p,
                                                                                      &e, &f, &l));
  }
  // Passing false leaves the reference with the caller, which still needs the font for Programs
  // and releases it at the end.
  Tessel_NT_MT::CKVFontDict dict(font, false);
  dict.GetFontName();
  char buffer[64];
  dict.GetFamilyName(buffer, sizeof buffer, 0);
  dict.GetStyleName(buffer, sizeof buffer, 0);
  dict.GetFullName(buffer, sizeof buffer, 0);
  Tessel_NT_MT::CKVROS ros;
  dict.GetROS(&ros);
  uint8_t outlines = 0;
  Drop(Dict<KVFontDictHasOutlinesProc>(KVFontDictSlot::HasOutlines)(font, &outlines));
  float box[4];
  Drop(Dict<KVFontDictGetFontBBoxProc>(KVFontDictSlot::GetFontBBox)(font, box));
  KVLogFontA logFont;
  Drop(Dict<KVFontDictGetWinLOGFONTProc>(KVFontDictSlot::GetWinLOGFONT)(font, &logFont));
  // Steps of 17 reach both ends of the range: 0, 17, 34 and so on up to 255, 16 codes in all.
  for (int32_t code = 0; code < 256; code += 17) {
    TesselAtom name = nullptr;
    Drop(Dict<KVFontDictGetNthDefaultT1EncGlyphNameProc>(
        KVFontDictSlot::GetNthDefaultT1EncGlyphName)(font, code, &name));
    TesselStringAtomDelete(name);
  }
  // Each reference owns its encoding until Query returns, so the encodings outlive the instances
  // made from them below.
  CKVObjectRef encodings[3] = {CKVObjectRef(KVEncodingNewFromPreDefEncoding(0), true),
                               CKVObjectRef(KVEncodingNewFromPreDefEncoding(2), true),
                               CKVObjectRef(KVEncodingNewFromcmap(3, -1, -1, -1), true)};
  auto procs = GetKVFontInstanceProcs();
  for (const CKVObjectRef& encoding : encodings) {
    KVObject instance = nullptr;
    Drop(
        TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
            &instance, font, nullptr, encoding.Get(), nullptr));
    CKVObjectRef held(instance, true);
    // The loop does not look at whether the instance was made, so after a refusal the engine is
    // asked with a null instance.
    for (uint32_t code = 0; code < 256; ++code) {
      int32_t glyph = 0;
      Drop(TesselSlot<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID)(
          instance, code, &glyph));
    }
  }
  // Glyph boxes across and down a column, including ids past the font's glyphs.
  const KVFontInstanceOptions vertical{1};
  // The cast gives both list elements the same type; with a bare nullptr the list's type could not
  // be deduced.
  for (const KVFontInstanceOptions* options :
       {static_cast<const KVFontInstanceOptions*>(nullptr), &vertical}) {
    KVObject instance = nullptr;
    Drop(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(
        procs, KVFontInstanceSlot::NewFontInstance)(&instance, font, nullptr, nullptr, options));
    CKVObjectRef held(instance, true);
    for (int32_t glyph : {-1, 0, 1, 2, 3, 100, 65535, 70000}) {
      float box[4];
      Drop(TesselSlot<KVFontInstanceGetBBoxProc>(procs, KVFontInstanceSlot::GetBBox)(instance,
                                                                                     glyph, box));
    }
  }
}

// The store reference is dropped as soon as the font is made, so a font that reads its bytes later
// must hold the store itself. Callers must expect null and clear the pending error.
KVObject NewFont(const std::vector<uint8_t>& bytes, uint32_t block, KVObject set, int32_t flags) {
  TesselContainer store = kernova_store::NewStore(bytes, block);
  KVObject font = KVFontDictNewFont(store, nullptr, set, flags);
  kernova_store::ReleaseStore(store);
  return font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Started() || size < 1) return 0;
  // The bit also counts towards the block size, so stores read again have sizes such as 65 or 193.
  // Over all first bytes, sizes run from 1 (byte 0) to 255 * 64 + 1 = 16321.
  const bool reread = (data[0] & 1) != 0;
  CKVFontSet set = reread ? KVFontSetNew(0) : CKVFontSet();
  KVObject font = NewFont(std::vector<uint8_t>(data + 1, data + size), 1 + data[0] * 64u, set.Get(),
                          reread ? kKVNewFontStoreRereadable : 0);
  TesselErrorRelease(TesselTakePendingError());
  if (font) {
    Query(font);
    // With no face allowed to stay open, Programs has to work from the store again. Setting this
    // before Query would close faces during the queries too.
    if (reread) KernovaTestSetOpenFaceLimit(set.Get(), 0);
    Programs(font);
  }
  // The font goes before the set it was made in, and the pending error last, so that nothing held
  // here is still alive when the engine's objects are counted.
  CKVObjectRef{font, true};
  set = CKVFontSet();
  TesselErrorRelease(TesselTakePendingError());
  // The count is compared with zero, not with a value taken at the start, so an object carried
  // over from one input to the next also fails the run.
  FuzzCheck(KernovaTestLive() == 0, "engine objects left alive");
  return 0;
}
