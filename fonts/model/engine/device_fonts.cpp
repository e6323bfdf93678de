// Device fonts: font files of the host's resource folders, read through the stream procedures
// that the PostScript job's client data carries, one engine font per resource path and thread.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_errors.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

// One provider serves the whole process, while the fonts opened through it are kept per thread in
// the engine thread state.
DeviceFontProvider g_provider = nullptr;

// The file name after the resource folder must stay inside that folder.
bool StaysInFolder(const char* path) {
  std::string_view text(path);
  for (std::string_view folder : {"Resource/CIDFont/", "fonts/"}) {
    if (text.substr(0, folder.size()) != folder) continue;
    const std::string_view file = text.substr(folder.size());
    return !file.empty() && file != "." && file != ".." &&
           file.find_first_of("/\\:") == std::string_view::npos;
  }
  return false;
}

}  // namespace

struct DeviceFontRecord {
  const DeviceFontStreamProcs* procs = nullptr;
  void* handle = nullptr;
  CKVFontDict font;
  ASInt32 error = 0;
};

namespace {

// The engine reads the font file through this store, 512 bytes at a time.
class PSDevFontStmDataStoreAdaptor : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  explicit PSDevFontStmDataStoreAdaptor(DeviceFontRecord* record) : record_(record) {}
  // The outputs are cleared first, so a missing handle, a failed seek or an empty read all report
  // a block of size 0. The data points into block_, which the next call overwrites.
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override {
    *data = nullptr;
    *size = 0;
    // Computed in 64 bits because the seek offset is 32 bits wide: index 3 gives 1536, while index
    // 8388608 gives 4294967296 and is answered as empty instead of wrapping to 0.
    const ASUns64 position = ASUns64{index} * kFontProgramBlockSize;
    if (!record_->handle || position > 0xFFFFFFFFu) return;
    if (record_->procs->seek(record_->handle, static_cast<ASUns32>(position)) != 0) return;
    ASInt32 error = 0;
    const ASInt32 n =
        record_->procs->read(block_, 1, kFontProgramBlockSize, record_->handle, &error);
    // The error is kept on the record because this method has no result to return it by.
    // PDFontOpenDeviceFont reads it once the font is made.
    if (error) record_->error = error;
    if (n <= 0) return;
    *data = block_;
    *size = static_cast<uint32_t>(std::min<ASInt32>(n, kFontProgramBlockSize));
  }
  uint64_t GetSize() override { return 0; }  // unknown until read

 private:
  DeviceFontRecord* record_;  // outlives the store: the font is made while the caller holds it
  ASUns8 block_[kFontProgramBlockSize];
};

void CloseRecord(DeviceFontRecord* record) {
  if (record->handle) record->procs->close(record->handle);
  delete record;
}

}  // namespace

// Fonts already open are unaffected, since each record keeps the procedures it was opened with.
void PDFontSetDeviceFontProvider(DeviceFontProvider provider) { g_provider = provider; }

DeviceFontEntry* DeviceFontListFind(const char* path) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || !path) return nullptr;
  for (DeviceFontEntry* entry : state->deviceFonts)
    if (std::strcmp(entry->path, path) == 0) return entry;
  return nullptr;
}

// Gives an unset font for a null entry or an entry without a record.
CKVFontDict DeviceFontEntryFont(const DeviceFontEntry* entry) {
  return entry && entry->record ? entry->record->font : CKVFontDict();
}

// Each success adds one use to the path's entry, to be given back through PDFontReleaseDeviceFont.
// An unset font means the file is absent or unusable; only lack of memory is raised here.
CKVFontDict PDFontOpenDeviceFont(PDFont font, const char* name) {
  char path[kDeviceFontPathSize] = {};
  PDFontGetResourcePath(font, path, name);
  if (!StaysInFolder(path)) return {};
  if (DeviceFontEntry* entry = DeviceFontListFind(path)) {
    ++entry->useCount;
    return entry->record->font;
  }
  const DeviceFontStreamProcs* procs = g_provider ? g_provider(PDFontGetClientData(font)) : nullptr;
  // All four procedures are checked once here, so GetBlock and CloseRecord call them without
  // testing.
  if (!procs || !procs->open || !procs->close || !procs->seek || !procs->read) return {};
  void* handle = nullptr;
  if (procs->open(path, "rb", &handle) != 0 || !handle) return {};
  auto* record = new (std::nothrow) DeviceFontRecord{procs, handle, {}, 0};
  if (!record) {
    procs->close(handle);
    ASRaise(kASErrNoMemory);
  }
  PSDevFontStmDataStoreAdaptor* adaptor = nullptr;
  try {
    adaptor = new PSDevFontStmDataStoreAdaptor(record);
  } catch (const std::bad_alloc&) {
    CloseRecord(record);
    ASRaise(kASErrNoMemory);
  }
  // A font the engine cannot make counts as absent.
  ASCatchToCode([&] { record->font = EngineFontFromStore(adaptor, nullptr); });
  // A font made despite a read error is dropped too, because it may rest on incomplete data.
  // Nothing is listed yet, so closing the record is enough.
  if (!record->font.IsSet() || record->error) {
    CloseRecord(record);
    return {};
  }
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  auto* entry = new (std::nothrow) DeviceFontEntry{{}, 1, record};
  if (!entry) {
    CloseRecord(record);
    ASRaise(kASErrNoMemory);
  }
  // Copies the whole zero-filled buffer, so the entry's path stays terminated for the strcmp in
  // DeviceFontListFind.
  std::memcpy(entry->path, path, sizeof path);
  state.deviceFonts.insert(state.deviceFonts.begin(), entry);
  return record->font;
}

// With a count of 2 the first call only lowers it to 1; the second reaches 0, takes the entry off
// the list, closes the stream and frees the entry. The pointer must not be used after that.
void PDFontReleaseDeviceFont(DeviceFontEntry* entry) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || !entry || --entry->useCount > 0) return;
  auto it = std::find(state->deviceFonts.begin(), state->deviceFonts.end(), entry);
  if (it != state->deviceFonts.end()) state->deviceFonts.erase(it);
  CloseRecord(entry->record);
  delete entry;
}

// Frees the entries whatever their use counts, so entry pointers still held by callers on this
// thread become invalid.
void DeviceFontsFree() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return;
  for (DeviceFontEntry* entry : state->deviceFonts) {
    CloseRecord(entry->record);
    delete entry;
  }
  state->deviceFonts.clear();
}
