// Font-engine text objects and text lists made from glyph runs, and the text binder: the chunk's
// source text attached to a shown text object under "LARKTXT", alive as long as the object is.
#include <atomic>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"
#include "imaging/text/ie_text_draw.h"
#include "platform/kernova/kernova.h"

namespace {

std::atomic<ASInt32> gLiveBinders{0};

void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

void DeleteBinder(void* data) { delete static_cast<TextBinder*>(data); }

TesselAtom BinderKey() {
  static Tessel_NT_MT::CachedTesselStringAtom* const key = TesselCachedAtomFor("LARKTXT");
  return key->Get().Atom();
}

// The member every shown text object is asked for, made once while the binder is bound.
Tessel_NT_MT::CachedTesselStringAtom gAttachData("AttachData");
Tessel_NT_MT::CachedTesselStringAtom gAttachDataType("KVTextAttachDataProc");

}  // namespace

// Attaches client data to a binder object under a key, with the proc that releases it when the
// object goes; false (the error pending) when the object takes no client data.
bool TesselAttachData(TesselContainer object, TesselAtom key, void* data, void (*release)(void*)) {
  TesselProcs container = GetTesselContainerProcs();
  if (!object || !key || !container) return false;
  TesselAtom member = gAttachData.Get().Atom();
  TesselAtom type = gAttachDataType.Get().Atom();
  void* method = nullptr;
  TesselErr error = TesselSlot<TesselGetMethodV3Proc>(container, TesselContainerSlot::GetMethod)(
      &method, object, member, type, 1);
  if (!error && !method)
    error = Tessel_NT_MT::CTesselError("no client data", "Tessel", 5, 0, 0).Detach();
  if (!error) error = reinterpret_cast<KVTextAttachDataProc>(method)(object, key, data, release);
  Note(error);
  return error == nullptr;
}

TextBinder::TextBinder(const CTesselContainerRef& target, const SmartPointer<IETextInstance>& given)
    : instance(given) {
  ++gLiveBinders;
  attached = TesselAttachData(target.Get(), BinderKey(), this, &DeleteBinder);
}

TextBinder::~TextBinder() {
  instance = SmartPointer<IETextInstance>();
  --gLiveBinders;
}

void IEAttachTextBinder(const CTesselContainerRef& text,
                        const SmartPointer<IETextInstance>& instance, const IEGlyphRun* run) {
  if (text.Empty()) return;
  auto* binder = new TextBinder(text, instance);
  if (run) {
    binder->hasRun = true;
    for (int i = 0; i < 6; ++i) binder->matrix[i] = run->matrix[i];
    binder->glyphs = run->glyphs;
    binder->glyphCount = run->glyphs.Get() ? run->glyphCount : 0;
    binder->vertical = run->vertical;
  }
  // Refused, the binder has no owner but this call.
  if (!binder->attached) delete binder;
}

ASInt32 IETextBinderLiveCount() { return gLiveBinders.load(); }

TextBinder* IETextBinderOf(const CTesselContainerRef& text) {
  if (text.Empty()) return nullptr;
  return static_cast<TextBinder*>(TesselContainerGetInstance(text.Get(), BinderKey()));
}

CTesselContainerRef IENewKVText(const IEGlyphRun& run, const IETextWarningClosure* warnings,
                                ASInt32 kind) {
  CTesselContainerRef text;
  TesselProcs procs = GetKVNewTextProcs();
  if (!procs) return text;
  KVTextGlyphRun glyphs{};
  if (warnings) {
    glyphs.warningCallback = warnings->callback;
    glyphs.warningMask = warnings->mask;
    glyphs.warningCollector = warnings->collector;
  }
  for (int i = 0; i < 6; ++i) glyphs.matrix[i] = run.matrix[i];
  glyphs.glyphs = run.glyphs.Get();
  glyphs.glyphCount = run.glyphs.Get() ? run.glyphCount : 0;
  glyphs.encoding = run.encoding.Get();
  glyphs.values = run.fontValues;
  glyphs.valueCount = run.fontValues ? run.fontValueCount : 0;
  KVObject made = nullptr;
  Note(TesselSlot<KVNewTextProcV3>(procs, KVNewTextSlot::NewText)(run.fontDict.Get(), &glyphs, kind,
                                                                  run.vertical, &made));
  if (made) text.Attach(made, true);
  return text;
}

CTesselContainerRef IENewKVTextList() {
  CTesselContainerRef list;
  TesselProcs procs = GetKVNewTextListProcs();
  if (!procs) return list;
  KVObject made = nullptr;
  Note(TesselSlot<KVNewTextListEmptyProc>(procs, KVNewTextListSlot::NewEmptyTextList)(&made));
  if (made) list.InitFromVTabList(made, true, TesselCaches::KVTextList);
  return list;
}
