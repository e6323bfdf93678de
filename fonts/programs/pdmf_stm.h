// Font program streams: temporary files that the font toolkit reads and writes through its
// numbered streams, and the client context that binds them to those numbers.
#pragma once

#include <memory>
#include <vector>

#include "fonts/programs/toolkit/toolkit_frame.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_record.h"

// A stream over a temporary file of the calling thread's temporary file system, or over bytes in
// memory. Its operations answer failures as values (Close excepted, which lets file errors
// through).
class PDMFStm : public LarkStdBase {
 public:
  // Creates a temporary file (none when that fails, without an error) and copies source into it,
  // leaving the position at the end; a short write raises 0x40000001.
  explicit PDMFStm(ASStm source = nullptr);
  // Around a file made elsewhere (may be null); ownsFile: close and delete it at the end.
  PDMFStm(ASFile file, bool ownsFile);
  // Copies source into memory, leaving the position at the end; a source that fails part way
  // raises 0x40000001. No file is made.
  static PDMFStm* InMemory(ASStm source);
  // A stream over the same file or bytes with a position of its own; owns neither.
  static PDMFStm* ViewOf(const PDMFStm* other);
  ~PDMFStm() override;
  PDMFStm(const PDMFStm&) = delete;
  PDMFStm& operator=(const PDMFStm&) = delete;

  // 0, or the file layer's error code.
  ASErrorCode Seek(ASInt32 position);
  // -1 on failure.
  ASInt32 Tell();
  // Up to 4096 bytes at the position, in the stream's buffer (valid until the next Read); 0 on
  // failure or at the end.
  ASInt32 Read(char** bytes);
  // Bytes written; 0 on failure.
  ASInt32 Write(size_t count, const char* bytes);
  // 1 when the file system reports a status for the file (or fails), 2 at the end, else 0.
  ASInt32 Status();
  // Closes and deletes an owned file, else flushes it; 0. File errors are raised.
  ASInt32 Close();
  // Replaces an owned file by a new temporary file; false when none could be made.
  bool NewTempFile();

  ASFile File() const { return file_; }
  bool OwnsFile() const { return ownsFile_; }
  // Whether there is a file or bytes to read and write.
  bool Usable() const { return file_ != nullptr || memory_ != nullptr; }
  // The length of the file or bytes; 0 when there are none.
  ASUns32 Size() const;

  static constexpr ASInt32 kBufferSize = 4096;

 private:
  void DropFile();

  bool ownsFile_ = false;
  ASFile file_ = nullptr;
  char* buffer_ = nullptr;
  ASInt32 bufferSize_ = 0;
  // In memory: the bytes, shared with views, and this stream's position in them.
  std::shared_ptr<std::vector<char>> memory_;
  size_t position_ = 0;
};

// The font toolkit's client context: memory through the thread's allocator, the source and
// destination streams shared with the merge driver, and a temporary stream made on request.
class PDMFUseKVContext : public LarkStdBase {
 public:
  // The streams share the files of source and destination (either may be null) without owning
  // them.
  PDMFUseKVContext(PDMFStm* source, PDMFStm* destination);
  ~PDMFUseKVContext() override;
  PDMFUseKVContext(const PDMFUseKVContext&) = delete;
  PDMFUseKVContext& operator=(const PDMFUseKVContext&) = delete;

  // The records every toolkit constructor takes; borrowed for the context's life.
  ToolkitMemProcs* MemProcs() { return &mem_; }
  ToolkitStreamProcs* StreamProcs() { return &stm_; }
  PDMFStm* TemporaryStream() { return temporary_; }

 private:
  static ToolkitStream Open(ToolkitStreamProcs* stm, int32_t id, int32_t sizeHint);

  PDMFStm* source_ = nullptr;
  PDMFStm* destination_ = nullptr;
  PDMFStm* temporary_ = nullptr;
  ToolkitMemProcs mem_{};
  ToolkitStreamProcs stm_{};
};

// A new file of the calling thread's temporary file system, open for reading and writing; null
// when it cannot be made (never an error).
ASFile PDMFNewTempFile();

// Releases a merged program handed out as a read stream over a temporary file: closes the
// stream, then closes and deletes the file behind it.
void PDMFReleaseProgramStm(ASStm stm);

// Writes the merge of two programs into a new temporary file. merge gets copies of both and the
// destination, all in memory; it answers false when the programs cannot be merged and raises
// when writing failed. Only a merged program is written to the file.
using PDMFMergeProc = bool (*)(PDMFStm* first, PDMFStm* second, PDMFStm* destination);
// A read stream over the merged program (its length in *length), to be released with
// PDMFReleaseProgramStm; null when merge refused or anything raised. Never raises; every
// temporary file but the answer's is deleted.
ASStm PDMFMergePrograms(ASStm first, ASStm second, ASInt32* length, PDMFMergeProc merge);
