// The stand-in's PostScript emitters: containers over a font and its encoding.
#include "platform/kernova/kernova_emitter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "fonts/model/cmap/cmap.h"
#include "platform/kernova/kernova_private.h"
#include "support/core/as_errors.h"

namespace kernova {
namespace {

// Turns the source code bytes of a font into the codes of its downloaded form, and publishes two
// entry points for that. EmitPS serves containers made by KernovaNewPSEmitter and finds their
// record in a map guarded by one mutex; TextEmitPS serves text objects and asks the text for its
// font and encoding. Both end in Emit, which does the conversion. A record holds counted
// references that DeleteEmitter, the container's delete callback, gives back.
constexpr const char* kEmitterImpl = "KVPSEmitterImpl";

struct EmitterRec {
  Font* font = nullptr;          // counted
  Encoding* encoding = nullptr;  // counted, may be null
};

// The mutex and the map below are allocated once and not destroyed at exit, so a container deleted
// late in shutdown can still use them.
std::mutex& EmittersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<TesselContainer, EmitterRec*>& Emitters() {
  static auto* live = new std::map<TesselContainer, EmitterRec*>;
  return *live;
}

// The lock covers the lookup alone, so the record found stays valid only while the caller keeps
// the container alive.
EmitterRec* EmitterOf(TesselContainer container) {
  std::lock_guard<std::mutex> hold(EmittersLock());
  auto it = Emitters().find(container);
  return it == Emitters().end() ? nullptr : it->second;
}

// The callback receives the record and not the container, hence the search by value. Finding
// nothing is normal: a record whose container could not be made was not entered in the map.
void DeleteEmitter(void* object) {
  auto* rec = static_cast<EmitterRec*>(object);
  {
    // The entry goes before the record is freed, so no lookup can return a dying record, and the
    // references are released after the lock is dropped.
    std::lock_guard<std::mutex> hold(EmittersLock());
    for (auto it = Emitters().begin(); it != Emitters().end(); ++it) {
      if (it->second == rec) {
        Emitters().erase(it);
        break;
      }
    }
  }
  ReleaseObject(rec->font);
  ReleaseObject(rec->encoding);
  delete rec;
}

// The bytes of the CMap code that starts the codes (1 to 4, at most what is there).
int32_t CodeLength(const CMap& cmap, const uint8_t* codes, int32_t length) {
  // One byte is the answer left standing if the procedure raises before it assigns n.
  ASInt32 n = 1;
  ASCatchToCode([&] { n = cmap.map->procs->CodeLength(cmap.map, codes, length); });
  // Needs length of at least 1, or the bounds of the clamp would cross. A two-byte code with one
  // byte left counts as 1, so the caller stays inside its input.
  return std::clamp<int32_t>(n, 1, std::min(length, 4));
}

// The codes of the font as the generator downloads it.
TesselErr Emit(const Font* font, const Encoding* encoding, const uint8_t* codes, int32_t length,
               uint8_t* out, int32_t room, int32_t* outLength, int32_t* consumed,
               int32_t* component, float* shift) {
  if (!font || !codes || length < 0 || !out || room < 0 || !outLength || !consumed || !component ||
      !shift)
    return BadArgument();
  if (HookFails("EmitPS")) return Error("KV: EmitPS refused");
  *component = 0;
  *shift = 0;
  int32_t read = 0, written = 0;
  if (encoding && encoding->source == Encoding::Source::CMap && encoding->cmap) {
    // A code is read only when its two output bytes fit, so consumed matches what was written and
    // the caller can go on from there. With room 5, two codes give 4 bytes and the third waits.
    while (read < length && written + 2 <= room) {
      const int32_t n = CodeLength(*encoding->cmap, codes + read, length - read);
      uint32_t code = 0;
      // Code bytes are big-endian: 0x12 0x34 becomes 0x1234.
      for (int32_t i = 0; i < n; ++i) code = (code << 8) | codes[read + i];
      const uint32_t glyph = GlyphOf(*font, encoding, code);
      out[written] = static_cast<uint8_t>(glyph >> 8);
      out[written + 1] = static_cast<uint8_t>(glyph);
      written += 2;
      read += n;
    }
  } else {
    // Codes pass through one to one, so the smaller of input and room is both the bytes read and
    // the bytes written.
    read = written = std::min(length, room);
    if (written > 0) std::memcpy(out, codes, static_cast<size_t>(written));
  }
  *outLength = written;
  *consumed = read;
  return nullptr;
}

TesselErr EmitPS(TesselContainer container, const uint8_t* codes, int32_t length, uint8_t* out,
                 int32_t room, int32_t* outLength, int32_t* consumed, int32_t* component,
                 float* shift) {
  EmitterRec* rec = EmitterOf(container);
  if (!rec) return BadArgument();
  return Emit(rec->font, rec->encoding, codes, length, out, room, outLength, consumed, component,
              shift);
}

// A text object's emitter: its font under its encoding.
TesselErr TextEmitPS(TesselContainer text, const uint8_t* codes, int32_t length, uint8_t* out,
                     int32_t room, int32_t* outLength, int32_t* consumed, int32_t* component,
                     float* shift) {
  KernovaTestText seen;
  if (!KernovaTestTextOf(text, &seen)) return BadArgument();
  const Font* font = As<Font>(seen.font, Kind::Font);
  const Encoding* encoding = seen.encoding ? As<Encoding>(seen.encoding, Kind::Encoding) : nullptr;
  if (!font) return Error("KV: text without a font");
  return Emit(font, encoding, codes, length, out, room, outLength, consumed, component, shift);
}

}  // namespace

void AddEmitterMembers(Members& m) {
  m[std::string(kEmitterImpl) + "/EmitPS"] = Raw(&EmitPS);
  m["KVTextImpl/EmitPS"] = Raw(&TextEmitPS);
}

}  // namespace kernova

using namespace kernova;

TesselContainer KernovaNewPSEmitter(KVObject fontHandle, KVObject encodingHandle) {
  auto* font = As<Font>(fontHandle, Kind::Font);
  auto* encoding = encodingHandle ? As<Encoding>(encodingHandle, Kind::Encoding) : nullptr;
  TesselGetProcFn g = BinderProc();
  // A null encoding handle is allowed, but a handle that is not an encoding is refused.
  if (!font || (encodingHandle && !encoding) || !g) return nullptr;
  auto make = reinterpret_cast<TesselNewFullContainerV5Proc>(
      g("TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc"));
  auto releaseError = reinterpret_cast<TesselErrorReleaseProc>(
      g("TesselErrorInterface", "Release", "TesselErrorReleaseProc"));
  if (!make) return nullptr;
  auto* rec = new EmitterRec;
  // The references are taken before the container is made, so DeleteEmitter can give them back
  // whatever the outcome.
  AddRefObject(font);
  rec->font = font;
  if (encoding) AddRefObject(encoding);
  rec->encoding = encoding;
  TesselAtom name = TesselStringAtomNew(kEmitterImpl);
  TesselContainer container = nullptr;
  TesselErr error = make(&container, rec, name, &DeleteEmitter, name, 0, 0, 0);
  TesselStringAtomDelete(name);
  if (error && releaseError) releaseError(error);
  if (error || !container) {
    // Without a container nothing else would run the delete callback, so the record is freed here.
    if (!container) DeleteEmitter(rec);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(EmittersLock());
  Emitters()[container] = rec;
  return container;
}
