// Shared by the files of the resource module: the reader of a resource file, its data-store
// adaptor and the thread's state.
#pragma once

#include <cstdint>

#include "frame/resources/frame_resources.h"
#include "support/core/as_containers.h"

// An open resource file and the font dictionary made of it.
struct PSResourceReader {
  ASFileSys fileSys = nullptr;
  ASMDFile file = nullptr;
  CKVObjectRef fontDict;
  ASErrorCode error = 0;  // of a failed read, or of a raise while the dictionary was made
};

// Closes the file when open and frees the reader (its font dictionary reference goes too).
void PSResourceReaderFree(PSResourceReader* reader);

// The reader's file in blocks of 512 bytes, block i at position 512 i.
class PSDevResStmDataStoreAdaptor : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  static constexpr uint32_t kBlockSize = 512;
  explicit PSDevResStmDataStoreAdaptor(PSResourceReader* reader) : reader_(reader) {}
  bool IsValid() const { return reader_ != nullptr; }
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override;
  uint64_t GetSize() override;

 private:
  PSResourceReader* reader_;
  uint8_t block_[kBlockSize] = {};
};

// ASThreadContext::client: the thread's PostScript resource cache, newest entry first.
struct ClientThreadState {
  ASList* psResourceCache;
};

// True when a name taken from a document can be put after a folder's name: no separator, no
// drive colon and not "." or "..".
bool ResourceNameIsSafe(const char* name);
