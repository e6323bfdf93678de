// Thread font sets: the sets of the thread's font-engine record and resource folders.
#include "fonts/model/pd_thread_font_set.h"

#include <cstring>

#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "frame/fontengine/kv_thread.h"
#include "support/core/as_atoms.h"
#include "support/text/as_text.h"

// Hands out the thread's font sets and adds resource folders to the main one.
// PDThreadFontSetAddFolder takes its own reference to the set, wraps each folder in a path object
// and passes the C strings to the engine's AddDirectories slot. Each path object holds its
// acquired platform path until it is destroyed, and the strings point into that path, so the
// objects must outlive the engine call.
KVPathSpecFromASPathName::KVPathSpecFromASPathName(ASFileSys fileSys, ASPathName path)
    : fileSys_(fileSys), path_(path) {
  if (!path) return;
  if (ASFileSysAcquirePlatformPath(fileSys, path, ASAtomFromString("Cstring"), &platformPath_) !=
          0 ||
      !platformPath_) {
    platformPath_ = nullptr;
    return;
  }
  cString_ = reinterpret_cast<ASPlatformPathRec*>(platformPath_)->path;
  if (!cString_) return;
  // unicode_ stays empty when an earlier step fails. From here on it ends with a zero, even if the
  // text yields no units.
  ASText text = ASTextFromEncoded(cString_, static_cast<ASHostEncoding>(CoreGetHostEncoding()));
  if (!text) return;
  if (const ASUns16* units = ASTextGetUnicode(text)) {
    for (const ASUns16* u = units; *u; ++u) unicode_.push_back(*u);
  }
  unicode_.push_back(0);
  ASTextDestroy(text);
}

KVPathSpecFromASPathName::~KVPathSpecFromASPathName() {
  if (platformPath_) ASFileSysReleasePlatformPath(fileSys_, platformPath_);
}

void* PDThreadFontSetGet() {
  ThreadFontEngineRec* record = ThreadFontEngineRecGet();
  // Detach leaves the reference with the caller, who drops it through PDThreadFontSetRelease.
  return record ? CKVFontSet(record->fontSet).Detach() : nullptr;
}

void* PDThreadDocFontSetGet() {
  ThreadFontEngineRec* record = ThreadFontEngineRecGet();
  return record ? CKVFontSet(record->docFontSet).Detach() : nullptr;
}

// The temporary adopts the caller's reference and drops it as the statement ends.
void PDThreadFontSetRelease(void* fontSet) { CKVObjectRef(fontSet, true); }

ASBool PDThreadFontSetAddFolder(ASFileSys fileSys, ASPathName folder, ASFileSys secondFileSys,
                                ASPathName second, ASInt32) {
  if (!folder || !KVThreadFontFolderSwitch()) return false;
  CKVFontSet set(PDThreadFontSetGet(), true);
  TesselProcs procs = GetKVFontSetProcs();
  if (!set.IsSet() || !procs) return false;
  KVPathSpecFromASPathName spec(fileSys, folder);
  if (!spec.Path()) return false;
  std::unique_ptr<KVPathSpecFromASPathName> secondSpec;
  if (second) secondSpec = std::make_unique<KVPathSpecFromASPathName>(secondFileSys, second);
  const char* paths[1] = {spec.Path()};
  // A second path that can't be acquired goes in as null and doesn't stop the first from being
  // added.
  const char* seconds[1] = {secondSpec ? secondSpec->Path() : nullptr};
  if (TesselErr error = TesselSlot<KVFontSetAddDirectoriesProc>(
          procs, KVFontSetSlot::AddDirectories)(set.Get(), 1, paths, seconds, 1, 0))
    TesselErrorNote(error);
  return true;
}
