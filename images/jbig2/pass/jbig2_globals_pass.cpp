// The JBIG2Globals pass: page scans over the XObject resources, the optimiser's fetch and store
// procs over the document's streams, and the three entries of insertion, deletion and save.
#include "images/jbig2/pass/jbig2_globals_pass.h"

#include <algorithm>
#include <memory>

#include "cos/cos.h"
#include "cos/cos_streams.h"
#include "document/pd_insert_pages.h"
#include "document/pd_neighbours.h"
#include "document/pd_page.h"
#include "document/pd_page_delete.h"
#include "document/pd_services.h"
#include "images/jbig2/jbig2_globals_optimizer.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

constexpr ASErrorCode kProgressText = 0x3003006F;
// When these first pages show nothing to work on, the rest of the document is not read;
// kFirstCollectPages does the same for collecting.
constexpr ASInt32 kFirstLookPages = 100;
constexpr ASInt32 kFirstCollectPages = 1000;
constexpr uint32_t kReadPiece = 4096;

// What one entry's scan needs; lives for that call.
struct PassState {
  ASUns16 collectOnly = 0;
  ASUns16 markedOnly = 0;
  ASUns16 found = 0;
  CosDoc cosDoc = nullptr;
  CosObj newGlobals{};
};

PassState* StateOf(JBIG2GlobalsOptimizer* o) { return static_cast<PassState*>(o->clientData); }

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// Globals are read decoded, while image data is only decrypted, so the optimiser gets its JBIG2
// coded bytes. A failed append is raised only after the stream is closed.
int32_t FetchStream(JBIG2GlobalsOptimizer* o, uint32_t number, bool isGlobals) {
  const CosObj stream = CosDocGetObjByID(StateOf(o)->cosDoc, number);
  ASStm stm = CosStreamOpenStm(stream, isGlobals ? kCosOpenDecoded : kCosOpenDecrypted);
  if (!stm) ASRaise(kJBIG2ErrPass);
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kReadPiece]);
  bool failed = false;
  for (;;) {
    const uint32_t n = ASStmRead(piece.get(), 1, kReadPiece, stm);
    const int32_t code = isGlobals ? JBIG2ByteBufferPutBytes(o->OldGlobals(), piece.get(), n)
                                   : o->AppendImageData(piece.get(), n);
    if (code != kJBIG2Ok) {
      failed = true;
      break;
    }
    // A short read ends the data. A stream of 8192 bytes takes three reads, 4096, 4096 and 0, and
    // the empty piece goes through the append as well.
    if (n < kReadPiece) break;
  }
  ASStmClose(stm);
  if (failed) ASRaise(kJBIG2ErrPass);
  return kJBIG2Ok;
}

// Copies the new globals into a buffer, wraps it in a memory stream and makes a Cos stream from
// that. The buffer has to outlive the memory stream, so it is freed after the close on both paths.
// If the memory stream cannot be opened, the null object comes back and
// JBIG2GlobalsStoreNewGlobals raises.
CosObj JBIG2GlobalsMakeStream(JBIG2GlobalsOptimizer* o, CosDoc doc) {
  const uint32_t length = o->NewGlobalsLength();
  auto* bytes = static_cast<uint8_t*>(ASMalloc(length ? length : 1));
  if (!bytes) ASRaise(kJBIG2ErrPass);
  if (o->CopyNewGlobals(bytes) != kJBIG2Ok) {
    ASFree(bytes);
    ASRaise(kJBIG2ErrPass);
  }
  CosObj made = CosNewNull();
  ASStm stm = ASMemStmOpenRead(bytes, static_cast<int32_t>(length));
  if (stm) {
    try {
      made = CosNewStream(doc, 1, stm, 0, 0, CosNewNull(), CosNewNull(),
                          static_cast<ASInt32>(length));
    } catch (...) {
      ASStmClose(stm);
      ASFree(bytes);
      throw;
    }
    ASStmClose(stm);
  }
  ASFree(bytes);
  return made;
}

// The DecodeParms dictionary that names the globals (an array's first such element).
CosObj ParmsWithGlobals(CosObj parms) {
  // A lone dictionary is returned without a look at its keys, unlike an array element, so
  // VisitXObject still tests the globals entry itself.
  if (CosObjGetType(parms) == CosDict) return parms;
  if (CosObjGetType(parms) != CosArray) return CosNewNull();
  const ASInt32 n = CosArrayLength(parms);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj e = CosArrayGet(parms, i);
    if (CosObjGetType(e) == CosDict && CosDictKnown(e, Key("JBIG2Globals"))) return e;
  }
  return CosNewNull();
}

// The call with first set makes the new stream; later calls reuse it from the state, so a group's
// first image has to come before its others.
void JBIG2GlobalsStoreNewGlobals(JBIG2GlobalsOptimizer* o, uint32_t image, uint32_t, bool first) {
  PassState* state = StateOf(o);
  const CosObj stream = CosDocGetObjByID(state->cosDoc, image);
  const CosObj parms = ParmsWithGlobals(CosDictGet(CosStreamDict(stream), Key("DecodeParms")));
  if (CosObjGetType(parms) != CosDict) ASRaise(kJBIG2ErrPass);
  if (first) state->newGlobals = JBIG2GlobalsMakeStream(o, state->cosDoc);
  if (CosObjGetType(state->newGlobals) == CosNull) ASRaise(kJBIG2ErrPass);
  CosDictPut(parms, Key("JBIG2Globals"), state->newGlobals);
}

// Returning true even for entries of no interest keeps the enumeration going. What happens to a
// JBIG2 image depends on the two mode flags in PassState.
ASBool VisitXObject(CosObj key, CosObj value, void* clientData) {
  auto* o = static_cast<JBIG2GlobalsOptimizer*>(clientData);
  PassState* state = StateOf(o);
  if (CosObjGetType(key) != CosName || CosObjGetType(value) != CosStream) return true;
  const CosObj dict = CosStreamDict(value);
  const CosObj subtype = CosDictGet(dict, Key("Subtype"));
  if (CosObjGetType(subtype) != CosName || CosNameValue(subtype) != Key("Image")) return true;
  if (!CosDictKnown(dict, Key("DecodeParms"))) return true;
  const ASAtom mark = Key("MRVA_JBIG2Unoptimized");
  if (state->markedOnly) {
    const CosObj marked = CosDictGet(dict, mark);
    if (CosObjGetType(marked) != CosBoolean || !CosBooleanValue(marked)) return true;
    // The mark is turned off before the image is added, so the same image met again on a later
    // page is passed over and not added twice. found is set even when the image turns out to have
    // no globals.
    CosDictPut(dict, mark, CosNewBoolean(state->cosDoc, 0, 0));
    state->found = 1;
  }
  const CosObj parms = ParmsWithGlobals(CosDictGet(dict, Key("DecodeParms")));
  if (CosObjGetType(parms) != CosDict) return true;
  const CosObj globals = CosDictGet(parms, Key("JBIG2Globals"));
  if (CosObjGetType(globals) != CosStream) return true;
  state->found = 1;
  const uint32_t g = CosObjGetID(globals), m = CosObjGetID(value);
  if (state->markedOnly) {
    o->AddImage(m, g);
  } else if (state->collectOnly) {
    o->MarkGlobalsSeen(g);
  } else if ((!o->Restricted() || o->IsGlobalsSeen(g)) &&
             CosStreamLength(globals) > kJBIG2LargeGlobals) {
    CosDictPut(dict, mark, CosNewBoolean(state->cosDoc, 0, 1));
  } else {
    o->AddImage(m, g);
  }
  return true;
}

// Looks at the page's own XObject resources only; images inside form XObjects are not followed. A
// page without resources or XObjects is passed over without an error.
void ScanPage(PDDoc doc, ASInt32 index, JBIG2GlobalsOptimizer* o) {
  PDPageRef page(doc, index);
  const CosObj resources = PDPageGetResources(page.Get());
  if (CosObjGetType(resources) != CosDict) return;
  const CosObj xobjects = CosDictGet(resources, Key("XObject"));
  if (CosObjGetType(xobjects) != CosDict) return;
  if (!CosObjEnum(xobjects, VisitXObject, o)) ASRaise(kJBIG2ErrPass);
}

void ScanPages(PDDoc doc, ASInt32 first, ASInt32 last, JBIG2GlobalsOptimizer* o) {
  for (ASInt32 i = first; i <= last; ++i) ScanPage(doc, i, o);
}

// The optimiser of one entry with its state, finished on every path.
struct Run {
  explicit Run(PDDoc doc, ASUns16 collectOnly, ASUns16 markedOnly) {
    state.collectOnly = collectOnly;
    state.markedOnly = markedOnly;
    state.cosDoc = PDDocGetCosDoc(doc);
    state.newGlobals = CosNewNull();
    // The optimiser points at state inside the same object, so a Run must stay where it was built.
    // state is declared first and therefore outlives optimizer in destruction.
    optimizer.clientData = &state;
    optimizer.Start(FetchStream, JBIG2GlobalsStoreNewGlobals);
  }
  void Finish() {
    if (optimizer.Finish() != kJBIG2Ok) ASRaise(kJBIG2ErrPass);
  }
  PassState state;
  JBIG2GlobalsOptimizer optimizer;
};

// Holds a reference to the document for the entry's duration.
class DocHold {
 public:
  explicit DocHold(PDDoc doc) : doc_(doc) { PDDocAcquire(doc); }
  // This may run while a raise unwinds the stack; letting a second exception escape would end the
  // program, so failures of the close are dropped.
  ~DocHold() {
    try {
      PDDocClose(doc_);
    } catch (...) {
    }
  }
  DocHold(const DocHold&) = delete;
  DocHold& operator=(const DocHold&) = delete;

 private:
  PDDoc doc_;
};

}  // namespace

void JBIG2GlobalsOptimizeMarked(PDDoc doc, const ASProgressMonitorRec* monitor, void* monitorData,
                                ASCancelProc cancel, void* cancelData) {
  if (!doc) return;
  const ASInt32 n = PDDocGetNumPages(doc);
  Run run(doc, 0, 1);
  std::unique_ptr<ASProgressMonitorC> progress;
  if (monitor) progress.reset(new ASProgressMonitorC(monitor, monitorData, nullptr, nullptr, 0));
  PMScope scope(progress.get());
  if (progress) {
    progress->SetTextFromCode(kProgressText);
    // Pages take the first n steps and groups the next n, capped when 2 * n would not fit. With
    // 200 pages and 4 groups, group 1 shows 200 + 50 = 250.
    progress->SetDuration(n > INT32_MAX / 2 ? INT32_MAX : 2 * n);
  }
  // The range is half open, unlike that of ScanPages: 250 pages are scanned as 0 to 99 and 100 to
  // 249. The cancel proc is asked before each page, but not between groups.
  auto scan = [&](ASInt32 from, ASInt32 to) {
    for (ASInt32 i = from; i < to; ++i) {
      if (progress) progress->SetCurrentValue(i);
      if (cancel && cancel(cancelData)) ASRaise(kJBIG2ErrCancelled);
      ScanPage(doc, i, &run.optimizer);
    }
  };
  const ASInt32 firstLook = std::min(n, kFirstLookPages);
  scan(0, firstLook);
  if (run.state.found) {
    scan(firstLook, n);
    const uint32_t groups = uint32_t(run.optimizer.Groups().size());
    for (uint32_t j = 0; j < groups; ++j) {
      if (progress && n != 0) progress->SetCurrentValue(n + ASInt32(int64_t(j) * n / groups));
      if (run.optimizer.OptimizeGroup(j) != kJBIG2Ok) ASRaise(kJBIG2ErrPass);
    }
  }
  run.Finish();
}

void JBIG2GlobalsOptimizePages(PDDoc doc, const std::vector<uint32_t>* list, ASInt32 first,
                               ASInt32 last, ASBool allPages) {
  if (!doc) return;
  Run run(doc, 0, 0);
  if (list) run.optimizer.SetRestrictionList(*list);
  DocHold hold(doc);
  const ASInt32 n = PDDocGetNumPages(doc);
  if (allPages) {
    first = 0;
    last = n - 1;
  } else if (first < 0 || first > last || last > n - 1) {
    ASRaise(kJBIG2ErrBadRange);
  }
  // A document without pages gives last = -1 under allPages and ends here.
  if (last < first) return;
  // Both ends are included, so the first look spans up to 101 pages: for 0 to 500 it takes 0 to
  // 100, and 101 to 500 follow only if something was found. The 64-bit sum keeps a first near the
  // top of the range from overflowing.
  const ASInt32 firstEnd = int64_t(first) + kFirstLookPages < last ? first + kFirstLookPages : last;
  ScanPages(doc, first, firstEnd, &run.optimizer);
  if (run.state.found) {
    ScanPages(doc, firstEnd + 1, last, &run.optimizer);
    if (run.optimizer.OptimizeAll() != kJBIG2Ok) ASRaise(kJBIG2ErrPass);
  }
  run.Finish();
}

std::vector<uint32_t> JBIG2GlobalsCollect(PDDoc doc, ASInt32 first, ASInt32 last) {
  std::vector<uint32_t> result;
  if (!doc) return result;
  Run run(doc, 1, 0);
  DocHold hold(doc);
  const ASInt32 firstEnd =
      int64_t(first) + kFirstCollectPages < last ? first + kFirstCollectPages : last;
  ScanPages(doc, first, firstEnd, &run.optimizer);
  result = run.optimizer.GetSeenList();
  if (run.state.found) {
    ScanPages(doc, firstEnd + 1, last, &run.optimizer);
    result = run.optimizer.GetSeenList();
  }
  run.Finish();
  return result;
}

// ---- The document layer's entries ----------------------------------------------------------

void* PDDocCollectJBIG2Globals(PDDoc doc, ASInt32 first, ASInt32 last) {
  std::vector<uint32_t> seen = JBIG2GlobalsCollect(doc, first, last);
  return seen.empty() ? nullptr : new std::vector<uint32_t>(std::move(seen));
}

void PDDocReleaseJBIG2Globals(PDDoc doc, void* globals) {
  // Ownership is taken first, so the list is freed even when the optimisation raises. The two page
  // numbers passed on are ignored because allPages is set.
  std::unique_ptr<std::vector<uint32_t>> list(static_cast<std::vector<uint32_t>*>(globals));
  if (list) JBIG2GlobalsOptimizePages(doc, list.get(), 0, 0, true);
}

void PDDocScanJBIG2Globals(PDDoc doc, ASInt32, ASInt32 first, ASInt32 last, ASInt32) {
  JBIG2GlobalsOptimizePages(doc, nullptr, first, last, false);
}

void PDDocOptimizeJBIG2(PDDoc doc, const ASProgressMonitorRec* monitor, void* monitorData,
                        ASCancelProc cancel, void* cancelData) {
  JBIG2GlobalsOptimizeMarked(doc, monitor, monitorData, cancel, cancelData);
}

void JBIG2PassFillDocNeighbours() {
  // Static storage keeps the table's address valid after this function returns.
  static const PDJBIG2Neighbours kJBIG2 = {&PDDocOptimizeJBIG2, &PDDocScanJBIG2Globals,
                                           &PDDocCollectJBIG2Globals, &PDDocReleaseJBIG2Globals};
  PDSetJBIG2Neighbours(&kJBIG2);
}
