// Article threads and bead rings built from the input: beads whose N, V, T, P and R point
// anywhere (loops that skip the first bead included), hold wrong kinds or are missing, threads
// whose F is any of them. Counting, unlinking, destroying, thread removal and the repairs must
// end, fail only with error codes and leak nothing.
#include <vector>

#include "cos/cos.h"
#include "cos/cos_typed_values.h"
#include "document/pd_thread.h"
#include "fuzz/doc_harness.h"

namespace {

constexpr size_t kBeads = 10;
constexpr size_t kThreads = 3;
constexpr ASInt32 kPages = 2;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// One value from a byte: null, a number, a bead, a thread, a page or an array of beads.
CosObj Value(CosDoc cos, Reader& in, const std::vector<CosObj>& beads,
             const std::vector<CosObj>& threads, const std::vector<CosObj>& pages) {
  const uint8_t b = in.Next();
  switch (b % 7) {
    case 0:
      return CosNewNull();
    case 1:
      return CosNewInteger(cos, 0, static_cast<int8_t>(in.Next()));
    case 2:
      return threads[in.Next() % threads.size()];
    case 3:
      return pages[in.Next() % pages.size()];
    case 4: {
      CosObj array = CosNewArray(cos, 0, 4);
      for (int i = 0; i < (b >> 4) % 5; ++i) CosArrayInsert(array, i, beads[in.Next() % kBeads]);
      return array;
    }
    default:
      return beads[in.Next() % kBeads];
  }
}

void Run(PDDoc doc, Reader& in) {
  CosDoc cos = PDDocGetCosDoc(doc);
  std::vector<CosObj> beads, threads, pages;
  for (size_t i = 0; i < kBeads; ++i) beads.push_back(CosNewDict(cos, 1));
  for (size_t i = 0; i < kThreads; ++i) threads.push_back(CosNewDict(cos, 1));
  for (ASInt32 i = 0; i < kPages; ++i) pages.push_back(PDDocGetPageObjByNum(doc, i));
  for (CosObj bead : beads) {
    for (const char* key : {"N", "V", "T", "P"})
      if (in.Next() & 1) CosDictPut(bead, Key(key), Value(cos, in, beads, threads, pages));
    if (in.Next() & 1) {
      ASFixedRect r{0, 0x10000, 0x10000, 0};
      CosDictPutRect(cos, bead, Key("R"), &r);
    }
  }
  for (CosObj page : pages)
    if (in.Next() & 1) CosDictPut(page, Key("B"), Value(cos, in, beads, threads, pages));
  CosObj list = CosNewArray(cos, 1, kThreads);
  for (size_t i = 0; i < kThreads; ++i) {
    if (in.Next() & 1) CosDictPut(threads[i], Key("F"), Value(cos, in, beads, threads, pages));
    CosArrayInsert(list, static_cast<ASInt32>(i), in.Next() % 5 ? threads[i] : CosNewNull());
  }
  CosDictPut(doc->root, Key("Threads"), list);

  for (CosObj thread : threads)
    FuzzCheckCode(ASCatchToCode([&] { PDThreadCountBeads(thread); }), "count");
  for (CosObj bead : beads) {
    FuzzCheckCode(ASCatchToCode([&] { PDBeadGetThread(bead); }), "thread of a bead");
    FuzzCheckCode(ASCatchToCode([&] { PDBeadGetIndex(bead); }), "index of a bead");
  }
  FuzzCheckCode(ASCatchToCode([&] { PDDocSetThreadOnAllBeads(doc); }), "T on every bead");
  FuzzCheckCode(ASCatchToCode([&] { PDDocBeadArraysMissing(doc); }), "bead arrays");
  FuzzCheckCode(ASCatchToCode([&] { PDDocAddBeadsToPages(doc); }), "beads onto pages");
  FuzzCheckCode(ASCatchToCode([&] { PDBeadUnlink(beads[in.Next() % kBeads]); }), "unlink");
  FuzzCheckCode(ASCatchToCode([&] { PDBeadDestroy(beads[in.Next() % kBeads]); }), "destroy");
  FuzzCheckCode(ASCatchToCode([&] { PDBeadInsert(beads[0], beads[1]); }), "insert");
  FuzzCheckCode(ASCatchToCode([&] { PDDocRemoveThread(doc, in.Next() % (kThreads + 1)); }),
                "removal");
  FuzzCheckCode(ASCatchToCode([&] { PDDocRemoveThread(doc, 0); }), "removal of the first");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader in{data, size};
  PDDoc doc = nullptr;
  FuzzCheck(ASCatchToCode([&] { doc = FuzzNewDocument(kPages); }) == 0 && doc,
            "an empty document is made");
  FuzzCheckCode(ASCatchToCode([&] { Run(doc, in); }), "the thread operations");
  FuzzCheck(ASCatchToCode([&] { PDDocClose(doc); }) == 0, "the document closes");
  return 0;
}
