// The TrueType reader over any bytes: locations, names and maps loaded, merge compatibility with
// itself and with a small program of its own (which the consolidation's digests must not refuse), the program written under a new name and merged
// with that small program, every temporary file in the in-memory file system.
#include <string>

#include "fonts/programs/pdmf_program_digest.h"
#include "fonts/programs/tt_write.h"
#include "fuzz/harness.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

std::string Be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v); }

// Eight glyphs, glyph i being 2i bytes of i, and a (3,1) map of 0x41 to glyph 5.
std::string SmallProgram() {
  std::string glyf, loca = Be16(0);
  for (uint32_t i = 0; i < 8; ++i) {
    glyf += std::string(2 * i, char(i));
    loca += Be16(static_cast<uint32_t>(glyf.size() / 2));
  }
  std::string head = Be32(0x10000) + Be32(0x10000) + Be32(0) + Be32(0x5F0F3CF5) + Be16(0) +
                     Be16(1000) + std::string(34, '\0');
  const std::string cmap = Be16(0) + Be16(1) + Be16(3) + Be16(1) + Be32(12) + Be16(4) + Be16(32) +
                           Be16(0) + Be16(4) + Be16(4) + Be16(1) + Be16(0) + Be16(0x41) +
                           Be16(0xFFFF) + Be16(0) + Be16(0x41) + Be16(0xFFFF) + Be16(0xFFC4) +
                           Be16(1) + Be16(0) + Be16(0);
  const std::pair<const char*, std::string> tables[] = {
      {"cmap", cmap},
      {"glyf", glyf},
      {"head", head},
      {"hhea", Be32(0x10000) + std::string(30, '\0') + Be16(8)},
      {"hmtx", std::string(32, '\x01')},
      {"loca", loca},
      {"maxp", Be32(0x5000) + Be16(8)},
  };
  const uint32_t n = sizeof tables / sizeof tables[0];
  std::string out = Be32(0x10000) + Be16(n) + Be16(64) + Be16(2) + Be16(16 * n - 64);
  std::string body;
  uint32_t offset = 12 + 16 * n;
  for (const auto& [tag, data] : tables) {
    out += std::string(tag, 4) + Be32(0) + Be32(offset + static_cast<uint32_t>(body.size())) +
           Be32(static_cast<uint32_t>(data.size()));
    body += data + std::string(-data.size() & 3, '\0');
  }
  return out + body;
}

// The in-memory file system, counting temporary names handed out, opens, closes and removals,
// so that a file left behind shows at once.
struct CountedRam {
  static inline ASFileSysProcs procs{};
  static inline long names = 0, opens = 0, closes = 0, removes = 0;
  static void Install() {
    procs = *ASGetRamFileSys();
    procs.getTempPathName = [](ASPathName near) {
      ++names;
      return ASGetRamFileSys()->getTempPathName(near);
    };
    procs.open = [](ASPathName path, ASUns16 mode, ASMDFile* out) {
      const ASErrorCode err = ASGetRamFileSys()->open(path, mode, out);
      if (err == 0) ++opens;
      return err;
    };
    procs.close = [](ASMDFile f) {
      ++closes;
      return ASGetRamFileSys()->close(f);
    };
    procs.remove = [](ASPathName path) {
      const ASErrorCode err = ASGetRamFileSys()->remove(path);
      if (err == 0) ++removes;
      return err;
    };
    ASSetTempFileSys(&procs);
  }
};

const std::string& Small() {
  static const std::string* small = new std::string(SmallProgram());
  return *small;
}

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
  const std::string input(reinterpret_cast<const char*>(data), size);
  const ASErrorCode err = ASCatchToCode([&] {
    ASStm source = Over(input);
    PDMFStm copy(source);
    ASStmClose(source);
    TTFRead program(&copy, 0);
    const bool wasFailed = program.failed;
    program.LoadLocations();
    program.LoadNames();
    program.LoadCmaps();
    if (program.locations != nullptr)
      for (uint32_t i = 0; i < program.numGlyphs; ++i)
        FuzzCheck(program.GlyphOffset(i) <= program.GlyphOffset(i + 1), "locations ascend");
    FuzzCheck(!wasFailed || program.failed, "failed is sticky");

    ASStm again = Over(input);
    PDMFStm copy2(again);
    ASStmClose(again);
    TTFRead twin(&copy2, 0);
    const bool selfMerge = program.CanMergeWith(twin);
    FuzzCheck(!selfMerge || !program.failed, "a failed program merges with nothing");

    ASStm small = Over(Small());
    PDMFStm smallCopy(small);
    ASStmClose(small);
    TTFRead smallProgram(&smallCopy, 0);
    FuzzCheck(!smallProgram.failed, "the small program reads");
    const bool intoSmall = smallProgram.CanMergeWith(program);
    const bool withSmall = program.CanMergeWith(smallProgram);

    // The consolidation's digests refuse only what the full check refuses too.
    const std::string& smallBytes = Small();
    const auto digest = PDMFProgramDigest::OfTrueType(data, size);
    const auto smallDigest = PDMFProgramDigest::OfTrueType(
        reinterpret_cast<const uint8_t*>(smallBytes.data()), smallBytes.size());
    FuzzCheck(!selfMerge || PDMFTrueTypeMayMerge(*digest, *digest), "digest refuses itself");
    FuzzCheck(!withSmall || PDMFTrueTypeMayMerge(*digest, *smallDigest), "digest refuses a merge");
    FuzzCheck(!intoSmall || PDMFTrueTypeMayMerge(*smallDigest, *digest), "digest refuses a merge");

    // Under a new name, into a file of the in-memory file system. A directory may name the
    // whole input again in every entry; a few dozen copies show as much as hundreds.
    if (program.Tables().size() > 24) return;
    PDMFStm out;
    {
      TTFWrite writer(&program, "Fuzz-Name", &out);
      writer.Finish();
    }
  });
  // A file-layer or memory failure may end the run; nothing may be left behind either way.
  (void)err;

  ASStm a = Over(input);
  ASStm b = Over(Small());
  ASInt32 length = 0;
  ASStm merged = MergeTrueTypePrograms(a, b, &length);
  ASStmClose(a);
  ASStmClose(b);
  if (merged != nullptr) {
    FuzzCheck(length > 0, "a merged program has bytes");
    ASCatchToCode([&] { PDMFReleaseProgramStm(merged); });
  }
  FuzzCheck(CountedRam::opens == CountedRam::closes, "every file opened is closed");
  FuzzCheck(CountedRam::names == CountedRam::removes, "every temporary file is removed");
  return 0;
}
