// Temporary-file streams of the font toolkit and its client context.
#include "fonts/programs/pdmf_stm.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "support/streams/as_stm_adaptor.h"

// Gives the font toolkit byte streams over a temporary file or a vector in memory, and uses them
// to merge two programs. PDMFMergePrograms copies both programs into memory, lets the merge
// procedure fill a third stream and writes that to a temporary file only when the procedure
// accepts. PDMFUseKVContext makes views of such streams and passes them to the toolkit through
// procedure tables, whose callbacks cast the handle back to PDMFStm. File calls mostly run inside
// ASCatchToCode, which turns raised errors into return values; here a failed open ends as a null
// file.
ASFile PDMFNewTempFile() {
  ASFile file = nullptr;
  ASCatchToCode([&] {
    ASFileSys fs = ASGetTempFileSys();
    ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
    if (path == nullptr) return;
    const ASUns16 mode = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
    if (ASFileSysOpenFile(fs, path, mode, &file) != 0) {
      file = nullptr;
      // The name may already exist as a placeholder; it is ours to take away.
      ASFileSysRemoveFile(fs, path);
    }
    ASFileSysReleasePathName(fs, path);
  });
  return file;
}

PDMFStm::PDMFStm(ASStm source) {
  file_ = PDMFNewTempFile();
  ownsFile_ = file_ != nullptr;
  // Without a source the stream starts over an empty file; without a file it is left unusable and
  // nothing is copied.
  if (source == nullptr || file_ == nullptr) return;
  try {
    char block[kBufferSize];
    for (;;) {
      const ASUns32 got = ASStmRead(block, 1, kBufferSize, source);
      if (got == 0) break;
      ASInt32 written = 0;
      const ASErrorCode err =
          ASCatchToCode([&] { written = ASFileWrite(file_, block, static_cast<ASInt32>(got)); });
      // The file layer reports a short write as its own code; a short copy is a general failure.
      if (err != 0 && err != kASErrFileWrite) ASRaise(err);
      // When the write raised, written is still 0, so that case ends here too.
      if (written != static_cast<ASInt32>(got)) ASRaise(kASErrGeneral);
    }
    // A source that failed part way must not pass for a whole program.
    if (source->flags & kASStmError) ASRaise(kASErrGeneral);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the file has to be dropped
    // here. Catching errors of the close keeps them from replacing the one being rethrown.
    ASCatchToCode([&] { DropFile(); });
    throw;
  }
}

PDMFStm::PDMFStm(ASFile file, bool ownsFile)
    : ownsFile_(ownsFile && file != nullptr), file_(file) {}

PDMFStm* PDMFStm::InMemory(ASStm source) {
  std::unique_ptr<PDMFStm> stm(new PDMFStm(nullptr, false));
  stm->memory_ = std::make_shared<std::vector<char>>();
  if (source != nullptr) {
    char block[kBufferSize];
    for (;;) {
      const ASUns32 got = ASStmRead(block, 1, kBufferSize, source);
      if (got == 0) break;
      // Positions and lengths are handed out as ASInt32, so the bytes must not outgrow that type.
      if (stm->memory_->size() + got > static_cast<size_t>(std::numeric_limits<ASInt32>::max()))
        ASRaise(kASErrGeneral);
      stm->memory_->insert(stm->memory_->end(), block, block + got);
    }
    if (source->flags & kASStmError) ASRaise(kASErrGeneral);
  }
  // As the position is at the end, a caller that wants to read the copy back has to seek to 0
  // first. The caller owns the returned stream.
  stm->position_ = stm->memory_->size();
  return stm.release();
}

// A view over memory starts at position 0 wherever the other stream stands, and keeps the bytes
// alive by sharing them. A view over a file uses the same ASFile and hence its position, and must
// not be used after the owner has closed it.
PDMFStm* PDMFStm::ViewOf(const PDMFStm* other) {
  auto* view = new PDMFStm(other ? other->file_ : nullptr, false);
  if (other != nullptr) view->memory_ = other->memory_;
  return view;
}

ASUns32 PDMFStm::Size() const {
  if (memory_) return static_cast<ASUns32>(memory_->size());
  if (file_ == nullptr) return 0;
  ASUns32 size = 0;
  ASCatchToCode([&] { size = ASFileGetEOF32(file_); });
  return size;
}

PDMFStm::~PDMFStm() {
  ASFree(buffer_);
  // An error must not leave a destructor, as that would end the process.
  ASCatchToCode([&] { DropFile(); });
}

void PDMFStm::DropFile() {
  ASFile file = file_;
  const bool owned = ownsFile_;
  // The members are cleared before the close, so when the close raises, a later call from the
  // destructor does not close the file again.
  file_ = nullptr;
  ownsFile_ = false;
  if (owned && file != nullptr) {
    if (const ASErrorCode err = ASFileCloseRemove(file)) ASRaise(err);
  }
}

// The old file is given up before the new one is made; if that fails, the stream is left without a
// file.
bool PDMFStm::NewTempFile() {
  ASCatchToCode([&] { DropFile(); });
  file_ = PDMFNewTempFile();
  ownsFile_ = file_ != nullptr;
  return file_ != nullptr;
}

ASErrorCode PDMFStm::Seek(ASInt32 position) {
  if (memory_) {
    if (position < 0) return kASErrGeneral;
    // A position past the end is accepted: Read then returns 0, and Write fills the gap with
    // zeros.
    position_ = static_cast<size_t>(position);
    return 0;
  }
  if (file_ == nullptr) return kASErrGeneral;
  return ASCatchToCode([&] { ASFileSetPos(file_, position); });
}

ASInt32 PDMFStm::Tell() {
  if (memory_) return static_cast<ASInt32>(position_);
  ASInt32 position = -1;
  if (file_ == nullptr) return -1;
  if (ASCatchToCode([&] { position = ASFileGetPos(file_); }) != 0) return -1;
  return position;
}

ASInt32 PDMFStm::Read(char** bytes) {
  if (memory_) {
    if (position_ >= memory_->size()) return 0;
    const size_t got = std::min(memory_->size() - position_, static_cast<size_t>(kBufferSize));
    *bytes = memory_->data() + position_;
    position_ += got;
    return static_cast<ASInt32>(got);
  }
  ASInt32 got = 0;
  if (file_ == nullptr) return 0;
  const ASErrorCode err = ASCatchToCode([&] {
    // Only file streams need the buffer; it is made at the first read and kept until the
    // destructor. A failed allocation is caught here and reads as 0 bytes.
    if (buffer_ == nullptr) {
      buffer_ = static_cast<char*>(ASMallocOrRaise(kBufferSize));
      bufferSize_ = kBufferSize;
    }
    got = ASFileRead(file_, buffer_, bufferSize_);
  });
  if (err != 0 || got <= 0) return 0;
  *bytes = buffer_;
  return got;
}

ASInt32 PDMFStm::Write(size_t count, const char* bytes) {
  if (count > static_cast<size_t>(std::numeric_limits<ASInt32>::max())) return 0;
  if (memory_) {
    // Writing 5 bytes at position 10 of an 8 byte stream gives an end of 15; the vector grows to
    // 15 and bytes 8 and 9 are zero. Bytes inside the old length are overwritten in place.
    const size_t end = position_ + count;
    if (end > static_cast<size_t>(std::numeric_limits<ASInt32>::max())) return 0;
    if (ASCatchToCode([&] {
          if (end > memory_->size()) memory_->resize(end);
        }) != 0)
      return 0;
    std::copy(bytes, bytes + count, memory_->begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = end;
    return static_cast<ASInt32>(count);
  }
  if (file_ == nullptr) return 0;
  ASInt32 written = 0;
  if (ASCatchToCode([&] { written = ASFileWrite(file_, bytes, static_cast<ASInt32>(count)); }) != 0)
    return 0;
  return written;
}

ASInt32 PDMFStm::Status() {
  if (memory_) return position_ >= memory_->size() ? 2 : 0;
  if (file_ == nullptr) return 1;
  // Starts as a failure, so an error raised by one of the calls below is reported as 1.
  ASInt32 status = 1;
  ASCatchToCode([&] {
    if (ASFileGetStatus(file_) != 0)
      status = 1;
    else if (static_cast<ASUns32>(ASFileGetPos(file_)) == ASFileGetEOF32(file_))
      status = 2;
    else
      status = 0;
  });
  return status;
}

ASInt32 PDMFStm::Close() {
  // The context's source and destination are views, so closing them merely flushes the shared
  // file, while its temporary stream owns its file and loses it here. A memory stream has nothing
  // to close.
  if (ownsFile_)
    DropFile();
  else if (file_ != nullptr)
    ASFileFlush(file_);
  return 0;
}

// ---- The client context ------------------------------------------------------------------------

namespace {

PDMFStm* Stream(ToolkitStream handle) { return static_cast<PDMFStm*>(handle); }

// One procedure serves all memory requests: size 0 frees the block, a null block allocates, and
// anything else resizes.
void* Manage(ToolkitMemProcs*, void* block, size_t size) {
  if (size == 0) {
    ASFree(block);
    return nullptr;
  }
  return block != nullptr ? ASRealloc(block, size) : ASMalloc(size);
}

int32_t SeekProc(ToolkitStreamProcs*, ToolkitStream h, int32_t offset) {
  return static_cast<int32_t>(Stream(h)->Seek(offset));
}
int32_t TellProc(ToolkitStreamProcs*, ToolkitStream h) { return Stream(h)->Tell(); }
size_t ReadProc(ToolkitStreamProcs*, ToolkitStream h, char** bytes) {
  return static_cast<size_t>(Stream(h)->Read(bytes));
}
size_t WriteProc(ToolkitStreamProcs*, ToolkitStream h, size_t count, const char* bytes) {
  return static_cast<size_t>(Stream(h)->Write(count, bytes));
}
int32_t StatusProc(ToolkitStreamProcs*, ToolkitStream h) { return Stream(h)->Status(); }
int32_t CloseProc(ToolkitStreamProcs*, ToolkitStream h) { return Stream(h)->Close(); }

}  // namespace

PDMFUseKVContext::PDMFUseKVContext(PDMFStm* source, PDMFStm* destination) {
  // The three streams stay in unique_ptrs until all exist; were a later allocation to throw, the
  // destructor would not run and plain members would leak.
  std::unique_ptr<PDMFStm> src(PDMFStm::ViewOf(source));
  std::unique_ptr<PDMFStm> dst(PDMFStm::ViewOf(destination));
  std::unique_ptr<PDMFStm> tmp(new PDMFStm(nullptr, false));
  source_ = src.release();
  destination_ = dst.release();
  temporary_ = tmp.release();
  mem_ = ToolkitMemProcs{nullptr, Manage};
  // Open finds the context again through this pointer, so the context must stay at its address and
  // outlive the toolkit objects that use it.
  stm_ = ToolkitStreamProcs{{this, nullptr}, Open,      SeekProc,   TellProc,
                            ReadProc,        WriteProc, StatusProc, CloseProc};
}

PDMFUseKVContext::~PDMFUseKVContext() {
  delete source_;
  delete destination_;
  delete temporary_;
}

ToolkitStream PDMFUseKVContext::Open(ToolkitStreamProcs* stm, int32_t id, int32_t) {
  auto* self = static_cast<PDMFUseKVContext*>(stm->clientData[0]);
  PDMFStm* stream = nullptr;
  switch (id) {
    case kToolkitStreamCFFSource:
    case kToolkitStreamSfntSource:
      stream = self->source_;
      break;
    case kToolkitStreamCFFDestination:
    case kToolkitStreamSfntDestination:
      stream = self->destination_;
      break;
    case kToolkitStreamCFFTemporary:
      // Each request replaces the previous temporary file, so the toolkit starts with an empty
      // one.
      if (!self->temporary_->NewTempFile()) return nullptr;
      stream = self->temporary_;
      break;
    default:  // message streams: the toolkit writes no messages here
      return nullptr;
  }
  return stream->Usable() ? stream : nullptr;
}

void PDMFReleaseProgramStm(ASStm stm) {
  if (stm == nullptr) return;
  // The file has to be fetched while the stream is still open; the stream is closed first because
  // it reads from that file.
  ASFile file = ASStmGetASFile(stm);
  ASStmClose(stm);
  if (file != nullptr) {
    if (const ASErrorCode err = ASFileCloseRemove(file)) ASRaise(err);
  }
}

ASStm PDMFMergePrograms(ASStm first, ASStm second, ASInt32* length, PDMFMergeProc merge) {
  // Declared outside the lambda so that the cleanup below still sees what had been created when an
  // error was raised.
  ASStm result = nullptr;
  ASFile destination = nullptr;
  bool merged = false;
  const ASErrorCode err = ASCatchToCode([&] {
    // The two programs are read and the merged one written in memory; only a merged program
    // goes to a file, so a refused pair makes none.
    std::unique_ptr<PDMFStm> copyA(PDMFStm::InMemory(first));
    std::unique_ptr<PDMFStm> copyB(PDMFStm::InMemory(second));
    std::unique_ptr<PDMFStm> out(PDMFStm::InMemory(nullptr));
    merged = merge(copyA.get(), copyB.get(), out.get());
    // A refusal leaves err at 0 and result null, which leads to the null answer below.
    if (!merged) return;
    destination = PDMFNewTempFile();
    if (destination == nullptr) return;
    // The merge leaves the position wherever its last write ended, so the output is rewound before
    // it is copied in pieces of up to 4096 bytes.
    if (out->Seek(0) != 0) ASRaise(kASErrGeneral);
    char* bytes = nullptr;
    for (ASInt32 n; (n = out->Read(&bytes)) > 0;)
      if (ASFileWrite(destination, bytes, n) != n) ASRaise(kASErrGeneral);
    const ASUns32 size = ASFileGetEOF32(destination);
    // The length in the file must match the merged bytes before the stream is handed out.
    if (size != out->Size()) ASRaise(kASErrGeneral);
    ASFileSetPos(destination, 0);
    result = ASFileStmOpenRead(destination, 4096);
    if (length != nullptr) *length = static_cast<ASInt32>(size);
  });
  if (err == 0 && result != nullptr) return result;
  // Once the read stream exists, it and the file are released together; before that only the file
  // has to be closed and deleted.
  if (result != nullptr)
    ASCatchToCode([&] { PDMFReleaseProgramStm(result); });
  else if (destination != nullptr)
    ASFileCloseRemove(destination);
  return nullptr;
}
