// Drivers of the TrueType writer: merging two programs into a temporary file, and writing one
// program into a file under a new name.
#include <cstring>
#include <memory>

#include "fonts/programs/tt_write.h"
#include "support/core/as_atoms.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

constexpr size_t kMaxPathLength = 520;

// A Windows map GDI can show the program through: Unicode, or symbol codes in the private area.
bool HasUsableWindowsMap(TTFRead& program) {
  if (program.failed || !program.LoadCmaps() || program.winMap == nullptr ||
      program.winMap->empty())
    return false;
  return program.winKind == kTTKindWinUnicode ||
         (program.winKind == kTTKindWinSymbol && program.winMap->begin()->first > 0xEFFF);
}

}  // namespace

ASStm MergeTrueTypePrograms(ASStm first, ASStm second, ASInt32* length) {
  return PDMFMergePrograms(first, second, length, [](PDMFStm* copyA, PDMFStm* copyB, PDMFStm* out) {
    std::unique_ptr<TTFRead> a(new TTFRead(copyA, 0));
    std::unique_ptr<TTFRead> b(new TTFRead(copyB, 0));
    if (!a->CanMergeWith(*b)) return false;
    std::unique_ptr<TTFWrite> writer(new TTFWrite(a.get(), b.get(), out));
    if (!writer->Finish()) ASRaise(kASErrGeneral);
    return true;
  });
}

bool WriteTrueTypeFileUnderName(ASStm program, const char* newName, const char* path) {
  if (program == nullptr || path == nullptr || std::strlen(path) > kMaxPathLength) return false;
  bool written = false;
  ASFile file = nullptr;
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName pathName = nullptr;
  const ASErrorCode err = ASCatchToCode([&] {
    std::unique_ptr<PDMFStm> copy(new PDMFStm(program));
    std::unique_ptr<TTFRead> reader(new TTFRead(copy.get(), 0));
    pathName = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path, nullptr);
    if (pathName == nullptr || !HasUsableWindowsMap(*reader)) return;
    const ASUns16 mode = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
    if (ASFileSysOpenFile(fs, pathName, mode, &file) != 0) {
      file = nullptr;
      return;
    }
    // An older, longer file at the path must not leave its tail behind.
    ASFileSetEOF32(file, 0);
    std::unique_ptr<PDMFStm> out(new PDMFStm(file, false));
    std::unique_ptr<TTFWrite> writer(new TTFWrite(reader.get(), newName, out.get()));
    if (!writer->Finish()) return;
    writer.reset();
    out.reset();
    ASFile done = file;
    file = nullptr;
    written = ASFileClose(done) == 0;
    if (!written) ASFileSysRemoveFile(fs, pathName);
  });
  if (file != nullptr) ASFileCloseRemove(file);
  if (pathName != nullptr) ASFileSysReleasePathName(fs, pathName);
  return err == 0 && written;
}
