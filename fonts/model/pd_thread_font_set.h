// The thread's font sets and the resource folders added to them.
#pragma once

#include <memory>
#include <vector>

#include "frame/fontengine/kv_client.h"
#include "support/core/as_types.h"
#include "support/files/as_files.h"

// The engine's path specification of one folder: the platform path of type "Cstring", its text,
// and the same path in UTF-16.
class KVPathSpecFromASPathName {
 public:
  KVPathSpecFromASPathName(ASFileSys fileSys, ASPathName path);
  ~KVPathSpecFromASPathName();
  KVPathSpecFromASPathName(const KVPathSpecFromASPathName&) = delete;
  KVPathSpecFromASPathName& operator=(const KVPathSpecFromASPathName&) = delete;

  // The NUL-terminated platform path, or null when none was acquired.
  const char* Path() const { return cString_; }
  const std::vector<ASUns16>& UnicodePath() const { return unicode_; }

 private:
  ASFileSys fileSys_ = nullptr;
  [[maybe_unused]] ASPathName path_ = nullptr;  // kept with the file system it belongs to
  ASPlatformPath platformPath_ = nullptr;
  const char* cString_ = nullptr;
  std::vector<ASUns16> unicode_;
};

// The thread's font set (PDThreadFontSetGet, pd_font_services.h) and document font set, each
// with a reference for the caller (PDThreadFontSetRelease drops it); null when the thread has no
// font-engine record.
void* PDThreadDocFontSetGet();
// Adds a resource folder (and optionally a second path) to the thread's font set when the
// thread's font-folder switch is on; false without a folder or with the switch off.
ASBool PDThreadFontSetAddFolder(ASFileSys fileSys, ASPathName folder, ASFileSys secondFileSys,
                                ASPathName second, ASInt32 option);
