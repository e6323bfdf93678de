// Reading every stream, decrypted and decoded, of a large document that qpdf encrypted with
// AES-128 (user password "u"), opened through the document open with the standard handler;
// against qpdf --password=u --decrypt of the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/cos_large_file.h"
#include "bench/pd_bench_util.h"
#include "cos/cos_streams.h"
#include "document/pd_security.h"
#include "frame/core/core_globals.h"
#include "security/standard/std_security.h"

namespace {

// The large file encrypted by qpdf; empty when qpdf is missing.
const std::string& EncryptedFile() {
  // The lambda runs on the first call and its result is kept, so both benchmarks share one
  // encrypted file and qpdf encrypts once per process.
  static const std::string path = [] {
    const std::string& plain = cos_bench::LargeFile();
    if (plain.empty()) return std::string();
    const std::string out = "/tmp/lark_pd_crypt_bench_aes.pdf";
    // User password u, owner password o and a 128-bit key; the bare -- ends the encryption
    // options. Exit status 0 alone yields the path, so a qpdf run that ends with warnings counts
    // as a failure too.
    const std::string command = "qpdf --encrypt u o 128 --use-aes=y -- " + plain + " " + out +
                                " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void SetUp() {
  pd_bench::SetUp();
  static const bool started = [] {
    // Stored in the core globals of the calling thread, so pd_bench::SetUp has to come first.
    CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
    PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew, PDSecurityHandlerRecFree);
    PDSecurityHandlerRegistryInit();
    return true;
  }();
  (void)started;
}

// Hands over the password that EncryptedFile sets; an answer other than kPermGranted becomes 0.
ASBool GiveUserPassword(PDDoc doc, void*, ASInt32) {
  return PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, const_cast<char*>("u")) ==
         kPermGranted;
}

void BM_OpenAndReadEveryStream(benchmark::State& state) {
  SetUp();
  const std::string& file = EncryptedFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    // Reset each round, so the counter shows the decoded bytes of one pass, not the sum over the
    // iterations.
    bytes = 0;
    const ASErrorCode code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      PDDoc doc = PDDocOpen(path, fs, GiveUserPassword, nullptr, 0);
      ASFileSysReleasePathName(fs, path);
      struct Reader {
        int64_t bytes = 0;
        char chunk[65536];
      } reader;
      CosDocEnumIndirect(
          PDDocGetCosDoc(doc),
          [](CosObj obj, CosObj, void* data) -> ASBool {
            // The lambda captures nothing; the running total and the 64 KB buffer reach it through
            // data.
            auto* r = static_cast<Reader*>(data);
            // Other objects get the same answer, 1, as a stream read to its end, so the walk goes
            // on past them.
            if (CosObjGetType(obj) != CosStream) return 1;
            const ASIOStm stream = CosStreamOpenIOStm(obj, kCosOpenDecoded);
            for (;;) {
              const ASInt32 got = stream->Read(r->chunk, sizeof r->chunk)->lastCount;
              // A count of zero or less ends the stream. With full reads, 150,000 decoded bytes
              // arrive as 65,536, 65,536 and 18,928, then 0.
              if (got <= 0) break;
              r->bytes += got;
            }
            return 1;
          },
          &reader);
      bytes = reader.bytes;
      PDDocClose(doc);
    });
    if (code != 0) {
      state.SkipWithError("the open failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OpenAndReadEveryStream)->Unit(benchmark::kMillisecond);

void BM_QpdfDecrypt(benchmark::State& state) {
  const std::string& file = EncryptedFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed");
    return;
  }
  const std::string command =
      "qpdf --password=u --decrypt " + file + " /tmp/lark_pd_crypt_bench_out.pdf > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --decrypt failed");
}
BENCHMARK(BM_QpdfDecrypt)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
