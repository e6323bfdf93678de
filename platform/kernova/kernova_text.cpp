// Text objects and text lists: binder containers that keep what they were made of, so the
// graphics-manager stand-in and tests can read it back, and the client data attached to them.
#include <freetype/ftadvanc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

constexpr const char* kTextImpl = "KVTextImpl";
constexpr const char* kTextListImpl = "KVTextListImpl";

struct Attachment {
  TesselAtom key;
  void* data;
  void (*release)(void*);
};

struct TextRec : Object {
  TextRec() : Object(Kind::Other) {}
  ~TextRec() override;
  TesselContainer container = nullptr;
  bool isList = false;
  KernovaTestText seen;
  TesselSharedBuff glyphs = nullptr;   // one reference, shared with the maker
  std::vector<TesselContainer> items;  // a list's texts, each with one reference
  std::vector<Attachment> attachments;
  FontInstance* instance = nullptr;  // counted; texts of a font instance
  // Counted when they are the engine's own, so that what GetFont and GetEncoding lend stays live.
  Object* font = nullptr;
  Object* encoding = nullptr;
};

TesselSharedBuff BufferAddRef(TesselSharedBuff buffer) {
  auto add = BinderMember<TesselSharedBuffAddRefProc>("TesselSharedBuffInterface", "AddRef",
                                                      "TesselSharedBuffAddRefProc");
  return buffer && add ? add(buffer) : nullptr;
}
void BufferRelease(TesselSharedBuff buffer) {
  auto release = BinderMember<TesselSharedBuffReleaseProc>("TesselSharedBuffInterface", "Release",
                                                           "TesselSharedBuffReleaseProc");
  if (buffer && release) release(buffer);
}
void ContainerRelease(TesselContainer container) {
  auto release = BinderMember<TesselReleaseContainerProc>("TesselContainerInterface", "Release",
                                                          "TesselReleaseContainerProc");
  if (container && release) release(container);
}

TextRec::~TextRec() {
  // Client data goes first: it may still read the text.
  for (auto it = attachments.rbegin(); it != attachments.rend(); ++it) {
    if (it->release) it->release(it->data);
    TesselStringAtomDelete(it->key);
  }
  for (TesselContainer item : items) ContainerRelease(item);
  BufferRelease(glyphs);
  ReleaseObject(instance);
  ReleaseObject(font);
  ReleaseObject(encoding);
}

std::mutex& RecsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<TesselContainer, TextRec*>& Recs() {
  static auto* recs = new std::map<TesselContainer, TextRec*>;
  return *recs;
}

TextRec* RecOf(TesselContainer container) {
  std::lock_guard<std::mutex> hold(RecsLock());
  auto it = Recs().find(container);
  return it == Recs().end() ? nullptr : it->second;
}

void DeleteRec(void* object) {
  auto* rec = static_cast<TextRec*>(object);
  {
    std::lock_guard<std::mutex> hold(RecsLock());
    Recs().erase(rec->container);
  }
  ReleaseObject(rec);
}

TesselErr Wrap(TextRec* rec, const char* impl, KVObject* out) {
  auto make = BinderMember<TesselNewFullContainerV5Proc>(
      "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc");
  if (!make) {
    delete rec;
    return Error("KV: no binder");
  }
  TesselAtom name = TesselStringAtomNew(impl);
  TesselContainer container = nullptr;
  TesselErr error = make(&container, rec, name, &DeleteRec, name, 0, 0, 0);
  TesselStringAtomDelete(name);
  if (error || !container) {
    delete rec;
    return error ? error : Error("KV: no container");
  }
  rec->container = container;
  Track(rec);
  {
    std::lock_guard<std::mutex> hold(RecsLock());
    Recs()[container] = rec;
  }
  *out = container;
  return nullptr;
}

TesselErr NewText(KVObject font, void* callbacks, int32_t kind, int32_t vertical, KVObject* out) {
  if (!out) return BadArgument();
  *out = nullptr;
  if (HookFails("NewText")) return Error("KV: text refused", 0, 3);
  auto* rec = new TextRec;
  KernovaTestText& seen = rec->seen;
  seen.font = font;
  seen.kind = kind;
  seen.vertical = vertical;
  if (const auto* run = static_cast<const KVTextGlyphRun*>(callbacks)) {
    std::memcpy(seen.matrix, run->matrix, sizeof seen.matrix);
    seen.encoding = run->encoding;
    seen.warningCollector = run->warningCollector;
    seen.warningMask = run->warningMask;
    if (run->values && run->valueCount > 0)
      seen.values.assign(run->values, run->values + run->valueCount);
    rec->glyphs = BufferAddRef(run->glyphs);
    seen.glyphCount = rec->glyphs ? run->glyphCount : 0;
  }
  rec->font = As<Font>(font, Kind::Font);
  rec->encoding = As<Encoding>(seen.encoding, Kind::Encoding);
  AddRefObject(rec->font);
  AddRefObject(rec->encoding);
  return Wrap(rec, kTextImpl, out);
}

// A text of a font instance: its font, matrix and encoding are the instance's.
TesselErr NewFontInstText(KVObject instanceHandle, void* callbacks, int32_t kind, int32_t vertical,
                          KVObject* out) {
  if (!out) return BadArgument();
  *out = nullptr;
  auto* instance = As<FontInstance>(instanceHandle, Kind::FontInstance);
  if (!instance) return BadArgument();
  if (HookFails("NewFontInstText")) return Error("KV: text refused", 0, 3);
  auto* rec = new TextRec;
  AddRefObject(instance);
  rec->instance = instance;
  KernovaTestText& seen = rec->seen;
  seen.font = instance->font;
  seen.kind = kind;
  seen.vertical = vertical;
  std::memcpy(seen.matrix, instance->matrix, sizeof seen.matrix);
  seen.encoding = instance->encoding;
  if (const auto* run = static_cast<const KVTextGlyphRun*>(callbacks)) {
    rec->glyphs = BufferAddRef(run->glyphs);
    seen.glyphCount = rec->glyphs ? run->glyphCount : 0;
  }
  return Wrap(rec, kTextImpl, out);
}

// The outlines of a text, glyph by glyph at their positions; the clip and the option are not
// needed by the callers (everything, as curves). A font instance's text is laid out as the instance
// places it; a text made over a font (a page's glyph run) maps glyph space, which runs downward,
// through its matrix into the space of its glyph positions.
TesselErr GetOutlines(TesselContainer text, int32_t, const int32_t*, int32_t,
                      TesselContainer path, uint8_t* appended) {
  TextRec* rec = RecOf(text);
  if (appended) *appended = 0;
  if (!rec || rec->isList || !path) return BadArgument();
  const Font* font = rec->instance ? rec->instance->font : static_cast<const Font*>(rec->font);
  if (!font || !rec->glyphs) return nullptr;
  // The page's form X = a x - c y + h, Y = b x - d y + v in the instance's terms.
  const float* m = rec->seen.matrix;
  const float pageForm[6] = {m[0], -m[1], -m[2], m[3], 0, 0};
  const float* matrix = rec->instance ? rec->instance->matrix : pageForm;
  const float flipV = rec->instance ? 1.0f : -1.0f;
  auto get = BinderMember<TesselSharedBuffGetBufferProc>("TesselSharedBuffInterface", "GetBuffer",
                                                         "TesselSharedBuffGetBufferProc");
  auto size = BinderMember<TesselSharedBuffGetSizeProc>("TesselSharedBuffInterface", "GetSize",
                                                        "TesselSharedBuffGetSizeProc");
  if (!get || !size) return Error("KV: no shared buffers");
  const auto* bytes = static_cast<const uint8_t*>(get(rec->glyphs));
  size_t n = bytes ? size(rec->glyphs) / sizeof(KernovaTestGlyph) : 0;
  if (rec->seen.glyphCount >= 0 && static_cast<size_t>(rec->seen.glyphCount) < n)
    n = static_cast<size_t>(rec->seen.glyphCount);
  for (size_t i = 0; i < n; ++i) {
    KernovaTestGlyph g;
    std::memcpy(&g, bytes + i * sizeof g, sizeof g);
    bool drew = false;
    if (TesselErr error = AppendGlyphOutline(*font, g.glyph, matrix, g.h, flipV * g.v, path, &drew))
      return error;
    if (drew && appended) *appended = 1;
  }
  return nullptr;
}

// The glyph of a character through the font's Unicode cmaps, the full-range one first.
uint32_t GlyphOfCharacter(const Font& font, uint32_t character) {
  Encoding full, basic;
  full.source = basic.source = Encoding::Source::Cmap;
  full.platform = basic.platform = 3;
  full.encoding = 10;
  basic.encoding = 1;
  if (uint32_t glyph = GlyphOf(font, &full, character)) return glyph;
  return character <= 0xFFFF ? GlyphOf(font, &basic, character) : 0;
}

TesselErr NewCPText(KVObject fontHandle, void* callbacks, int32_t kind, int32_t vertical,
                    KVObject* out) {
  if (!out) return BadArgument();
  *out = nullptr;
  const auto* run = static_cast<const KVTextCharRun*>(callbacks);
  Font* font = As<Font>(fontHandle, Kind::Font);
  if (!font || !run || run->length < 0 || (run->length > 0 && !run->text)) return BadArgument();
  if (HookFails("NewCPText")) return Error("KV: text refused", 0, 3);
  std::vector<uint32_t> characters;
  for (int32_t i = 0; i + 1 < run->length; i += 2) {
    uint32_t unit = static_cast<uint32_t>(run->text[i] << 8 | run->text[i + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < run->length) {
      const uint32_t low = static_cast<uint32_t>(run->text[i + 2] << 8 | run->text[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    characters.push_back(unit);
  }
  auto make = BinderMember<TesselSharedBuffNewBufferV2Proc>(
      "TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc");
  if (!make) return Error("KV: no binder");
  const size_t bytes = characters.size() * sizeof(KernovaTestGlyph);
  auto* records = static_cast<KernovaTestGlyph*>(std::malloc(bytes ? bytes : 1));
  if (!records) return Error("KV: out of memory");
  float x = 0, y = 0;
  const float* m = run->matrix;
  for (size_t i = 0; i < characters.size(); ++i) {
    const uint32_t glyph = GlyphOfCharacter(*font, characters[i]);
    records[i] = {glyph, x, y};
    // The pen moves by the advance through the matrix: along the baseline, or down a line.
    const float dx = vertical ? 0.0f : AdvanceOf(*font, glyph), dy = vertical ? -1.0f : 0.0f;
    x += dx * m[0] + dy * m[2];
    y += dx * m[1] + dy * m[3];
  }
  TesselSharedBuff glyphs = make(bytes, records, &std::free, 0);
  if (!glyphs) {
    std::free(records);
    return Error("KV: out of memory");
  }
  auto* rec = new TextRec;
  KernovaTestText& seen = rec->seen;
  seen.font = fontHandle;
  seen.kind = kind;
  seen.vertical = vertical;
  std::memcpy(seen.matrix, run->matrix, sizeof seen.matrix);
  rec->glyphs = glyphs;  // the maker's reference
  seen.glyphCount = static_cast<int32_t>(characters.size());
  return Wrap(rec, kTextImpl, out);
}

// A text as a data store: its glyph records in block 0, then the end.
TesselErr GetBlock(TesselContainer text, uint32_t index, const void** data, uint32_t* size) {
  TextRec* rec = RecOf(text);
  if (!rec || rec->isList || !data || !size) return BadArgument();
  *data = nullptr;
  *size = 0;
  auto get = BinderMember<TesselSharedBuffGetBufferProc>("TesselSharedBuffInterface", "GetBuffer",
                                                         "TesselSharedBuffGetBufferProc");
  auto bufferSize = BinderMember<TesselSharedBuffGetSizeProc>(
      "TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc");
  if (index != 0 || !rec->glyphs || !get || !bufferSize) return nullptr;
  // No more records than the text was made with, nor than the buffer holds.
  const size_t records = std::min(bufferSize(rec->glyphs) / sizeof(KernovaTestGlyph),
                                  static_cast<size_t>(std::max(rec->seen.glyphCount, 0)));
  *data = get(rec->glyphs);
  *size = static_cast<uint32_t>(std::min<size_t>(records * sizeof(KernovaTestGlyph), UINT32_MAX));
  return nullptr;
}

TesselErr NewEmptyTextList(KVObject* out) {
  if (!out) return BadArgument();
  *out = nullptr;
  if (HookFails("NewEmptyTextList")) return Error("KV: text list refused", 0, 3);
  auto* rec = new TextRec;
  rec->isList = true;
  return Wrap(rec, kTextListImpl, out);
}

TesselErr AddText(TesselContainer list, TesselContainer text) {
  TextRec* rec = RecOf(list);
  auto add = BinderMember<TesselAddRefContainerV2Proc>("TesselContainerInterface", "AddRef",
                                                       "TesselAddRefContainerV2Proc");
  if (!rec || !rec->isList || !RecOf(text) || !add || !add(text)) return BadArgument();
  rec->items.push_back(text);
  return nullptr;
}

TesselErr GetNumText(TesselContainer list, int32_t* count) {
  TextRec* rec = RecOf(list);
  if (!rec || !count) return BadArgument();
  *count = static_cast<int32_t>(rec->items.size());
  return nullptr;
}

TesselErr GetNthText(TesselContainer list, int32_t n, TesselContainer* out) {
  TextRec* rec = RecOf(list);
  if (!rec || !out || n < 0 || static_cast<size_t>(n) >= rec->items.size()) return BadArgument();
  *out = rec->items[static_cast<size_t>(n)];
  return nullptr;
}

TesselErr AttachData(TesselContainer object, TesselAtom key, void* data, void (*release)(void*)) {
  TextRec* rec = RecOf(object);
  if (!rec || !key) return BadArgument();
  auto registerInstance = BinderMember<TesselRegisterInstanceV2Proc>(
      "TesselContainerInterface", "RegisterInstance", "TesselRegisterInstanceV2Proc");
  if (!registerInstance) return Error("KV: no binder");
  if (TesselErr error = registerInstance(object, key, data)) return error;
  rec->attachments.push_back({TesselStringAtomNew(TesselStringAtomText(key)), data, release});
  return nullptr;
}

// The glyph-space matrix the text was made with (six values).
TesselErr GetCharMatrix(TesselContainer text, float* matrix) {
  TextRec* rec = RecOf(text);
  if (!rec || rec->isList || !matrix) return BadArgument();
  std::memcpy(matrix, rec->seen.matrix, sizeof rec->seen.matrix);
  return nullptr;
}

// The font and the encoding the text was made with, lent (the text keeps them).
TesselErr GetFont(TesselContainer text, KVObject* font) {
  TextRec* rec = RecOf(text);
  if (!rec || rec->isList || !font) return BadArgument();
  *font = rec->seen.font;
  return nullptr;
}
TesselErr GetEncoding(TesselContainer text, KVObject* encoding) {
  TextRec* rec = RecOf(text);
  if (!rec || rec->isList || !encoding) return BadArgument();
  *encoding = rec->seen.encoding;
  return nullptr;
}

// The text's glyph records (a reference for the caller) and their count.
TesselErr GetGlyphs(TesselContainer text, TesselSharedBuff* glyphs, int32_t* count) {
  TextRec* rec = RecOf(text);
  if (!rec || rec->isList || !glyphs || !count) return BadArgument();
  *glyphs = BufferAddRef(rec->glyphs);
  *count = *glyphs ? rec->seen.glyphCount : 0;
  return nullptr;
}

}  // namespace

// The advance alone: a Type 1 or CFF glyph is read only as far as its metrics, where loading it
// ran its whole charstring (most of the time a font made for the GDI stand-in took).
float AdvanceOf(const Font& font, uint32_t glyph) {
  if (!font.face) return 0;
  std::lock_guard<std::mutex> hold(font.face->library->lock);
  FT_Face face = font.face->OpenLocked();
  FT_Fixed advance = 0;
  if (!face || !FT_IS_SCALABLE(face) ||
      FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0)
    return 0;
  const float units = face->units_per_EM ? face->units_per_EM : 1000.0f;
  return static_cast<float>(advance) / units;
}

void AddTextMembers(Members& m) {
  m["KVTextImpl/GetFont"] = Raw(&GetFont);
  m["KVTextImpl/GetEncoding"] = Raw(&GetEncoding);
  m["KVTextImpl/GetCharMatrix"] = Raw(&GetCharMatrix);
  m["KVTextImpl/GetGlyphs"] = Raw(&GetGlyphs);
  m["KVNewTextInterface/NewText"] = Raw(&NewText);
  m["KVNewTextInterface/NewFontInstText"] = Raw(&NewFontInstText);
  m["KVTextImpl/GetOutlines"] = Raw(&GetOutlines);
  m["KVNewTextInterface/NewCPText"] = Raw(&NewCPText);
  m["KVTextImpl/GetBlock"] = Raw(&GetBlock);
  m["KVNewTextListInterface/NewEmptyTextList"] = Raw(&NewEmptyTextList);
  m["KVTextImpl/AttachData"] = Raw(&AttachData);
  m["KVTextListImpl/AttachData"] = Raw(&AttachData);
  m["KVTextListImpl/AddText"] = Raw(&AddText);
  m["KVTextListImpl/GetNumText"] = Raw(&GetNumText);
  m["KVTextListImpl/GetNthText"] = Raw(&GetNthText);
}

}  // namespace kernova

using namespace kernova;

bool KernovaTestTextOf(TesselContainer text, KernovaTestText* out) {
  TextRec* rec = RecOf(text);
  if (!rec || rec->isList || !out) return false;
  *out = rec->seen;
  out->glyphs.clear();
  auto get = BinderMember<TesselSharedBuffGetBufferProc>("TesselSharedBuffInterface", "GetBuffer",
                                                         "TesselSharedBuffGetBufferProc");
  auto size = BinderMember<TesselSharedBuffGetSizeProc>("TesselSharedBuffInterface", "GetSize",
                                                        "TesselSharedBuffGetSizeProc");
  if (rec->glyphs && get && size) {
    const auto* bytes = static_cast<const uint8_t*>(get(rec->glyphs));
    const size_t n = size(rec->glyphs) / sizeof(KernovaTestGlyph);
    out->glyphs.resize(n);
    if (n) std::memcpy(out->glyphs.data(), bytes, n * sizeof(KernovaTestGlyph));
  }
  return true;
}

std::vector<TesselContainer> KernovaTestTextListItems(TesselContainer list) {
  TextRec* rec = RecOf(list);
  return rec && rec->isList ? rec->items : std::vector<TesselContainer>{};
}
