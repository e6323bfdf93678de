// Text objects and text lists: binder containers that keep what they were made of, so the
// graphics-manager stand-in and tests can read it back, and the client data attached to them.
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

// The outlines of a font instance's text, glyph by glyph at their positions; the clip and the
// option are not needed by the one caller (everything, as curves).
TesselErr GetOutlines(TesselContainer text, int32_t, const int32_t*, int32_t,
                      TesselContainer path, uint8_t* appended) {
  TextRec* rec = RecOf(text);
  if (appended) *appended = 0;
  if (!rec || rec->isList || !path) return BadArgument();
  if (!rec->instance || !rec->glyphs) return nullptr;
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
    if (TesselErr error = AppendGlyphOutline(*rec->instance->font, g.glyph,
                                             rec->instance->matrix, g.h, g.v, path, &drew))
      return error;
    if (drew && appended) *appended = 1;
  }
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

}  // namespace

void AddTextMembers(Members& m) {
  m["KVNewTextInterface/NewText"] = Raw(&NewText);
  m["KVNewTextInterface/NewFontInstText"] = Raw(&NewFontInstText);
  m["KVTextImpl/GetOutlines"] = Raw(&GetOutlines);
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
