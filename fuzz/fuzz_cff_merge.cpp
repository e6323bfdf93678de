// Two fuzzed CFF programs merged: the answer is a stream over a program the CFF reader accepts,
// or null; no raise leaves the merge, and every temporary file is deleted.
// Input: a 2-byte big-endian length of the first program, the first program, then the second.
#include <algorithm>
#include <string>

#include "fonts/programs/cff_merge.h"
#include "fonts/programs/toolkit/cff_reader.h"
#include "fuzz/harness.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// The in-memory file system, counting temporary files made and removed.
struct CountedRam {
  static inline ASFileSysProcs procs{};
  static inline long opens = 0, removes = 0;
  static void Install() {
    procs = *ASGetRamFileSys();
    procs.open = [](ASPathName path, ASUns16 mode, ASMDFile* out) {
      const ASErrorCode err = ASGetRamFileSys()->open(path, mode, out);
      if (err == 0) ++opens;
      return err;
    };
    procs.remove = [](ASPathName path) {
      const ASErrorCode err = ASGetRamFileSys()->remove(path);
      if (err == 0) ++removes;
      return err;
    };
    ASSetTempFileSys(&procs);
  }
};

ASStm Over(const std::string& bytes) {
  return ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  CountedRam::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
  const std::string first(reinterpret_cast<const char*>(data) + 2, split);
  const std::string second(reinterpret_cast<const char*>(data) + 2 + split, size - 2 - split);
  const long opensBefore = CountedRam::opens, removesBefore = CountedRam::removes;
  ASStm a = Over(first);
  ASStm b = Over(second);
  ASStm merged = nullptr;
  ASInt32 length = -1;
  // Half the inputs merge as if no font read the second program's built-in encoding.
  const bool secondCodesUsed = (size & 1) == 0;
  const ASErrorCode err =
      ASCatchToCode([&] { merged = MergeCFFPrograms(a, b, &length, secondCodesUsed); });
  FuzzCheck(err == 0, "the merge never raises");
  ASStmClose(a);
  ASStmClose(b);
  if (merged != nullptr) {
    std::string out;
    char block[4096];
    while (const ASUns32 n = ASStmRead(block, 1, sizeof block, merged)) out.append(block, n);
    FuzzCheck(length >= 0 && out.size() == static_cast<size_t>(length),
              "the length told is the program's");
    FuzzCheck(ASCatchToCode([&] { PDMFReleaseProgramStm(merged); }) == 0, "released");
    // What the merge wrote reads back.
    ASStm back = Over(out);
    const ASErrorCode readErr = ASCatchToCode([&] {
      PDMFStm copy(back);
      CFFRead reader(&copy, 0);
      FuzzCheck(reader.ok, "the merged program reads");
    });
    ASStmClose(back);
    FuzzCheck(readErr == 0, "reading back raises nothing");
  }
  FuzzCheck(CountedRam::opens - opensBefore == CountedRam::removes - removesBefore,
            "every temporary file is deleted");
  return 0;
}
