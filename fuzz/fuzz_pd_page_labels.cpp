// Page label trees built from the input (nodes with Kids pointing anywhere, cycles included,
// Limits and Nums of any keys, labels of any style, prefix and start) over a document of up to 40
// pages; then label texts, finding pages by label and the range shifts of page insertion,
// deletion and moves. Every failure must be an error code, and nothing may hang or leak.
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_document.h"
#include "document/pd_page_label.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "fuzz/harness.h"

namespace {

// Builds a document of 1 to 40 pages with a page label tree from the input, then runs up to 48
// label operations chosen by the bytes that remain. NewDoc makes a well-formed page tree and hangs
// the first node filled by BuildTree under PageLabels, so the irregular data is confined to the
// labels. Reading and changing operations mix in input order, so lookups also meet trees that were
// already shifted or trimmed. The page count is read once before the operations and bounds every
// page a lookup returns. LLVMFuzzerInitialize has to set up the thread's records first.
void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The top two bits choose the range and the low six the distance into it: 0x05 gives 5, 0x45
  // gives -5, 0x85 gives 0x7FFFFFFA and 0xC5 gives -2147483643.
  ASInt32 Int() {
    const uint8_t b = Byte();
    // Mostly small numbers, sometimes the edges of 32 bits.
    switch (b >> 6) {
      case 0:
        return b & 0x3F;
      case 1:
        return -static_cast<ASInt32>(b & 0x3F);
      case 2:
        return 0x7FFFFFFF - (b & 0x3F);
      default:
        // The sum is made in unsigned arithmetic, where passing the largest signed value is no
        // overflow.
        return static_cast<ASInt32>(0x80000000u + (b & 0x3F));
    }
  }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

ASAtom A(const char* name) { return ASAtomFromString(name); }

// A body may fail, but only with a code that has one of its top four bits set.
template <class Body>
void Check(Body&& body, const char* what) {
  const ASErrorCode code = ASCatchToCode(body);
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

CosObj NewLabel(CosDoc doc, Input& in) {
  // The first five are the numbering styles PDF defines; "None" and "Q" are not among them, and
  // the null entry leaves S out altogether.
  static const char* const kStyles[] = {"D", "R", "r", "A", "a", "None", "Q", nullptr};
  const uint8_t shape = in.Byte();
  // Puts a number where a label dictionary belongs. Without this test 0xFF would give a label with
  // no S but with a prefix and a start.
  if (shape == 0xFF) return CosNewInteger(doc, 0, 3);
  CosObj label = CosNewDict(doc, 0);
  if (const char* style = kStyles[shape % 8])
    CosDictPut(label, A("S"), CosNewName(doc, 0, A(style)));
  if (shape & 8) {
    // Elements in braces are evaluated left to right, so the two bytes are taken in input order.
    // The array has no terminator and is passed with a length of 1 to 3; a length byte of 4 gives
    // 2 and drops the dash.
    const char prefix[] = {static_cast<char>(in.Byte()), static_cast<char>(in.Byte()), '-'};
    CosDictPut(label, A("P"), CosNewString(doc, 0, prefix, 1 + in.Byte() % 3));
  }
  // The start value can be zero, negative or at either end of 32 bits, so numbering from it can
  // meet overflow.
  if (shape & 16) CosDictPut(label, A("St"), CosNewInteger(doc, 0, in.Int()));
  return label;
}

void BuildTree(CosDoc doc, Input& in, std::vector<CosObj>& nodes) {
  const int count = 1 + in.Byte() % 6;
  for (int i = 0; i < count; ++i) nodes.push_back(CosNewDict(doc, 1));
  for (CosObj node : nodes) {
    const uint8_t shape = in.Byte();
    if (shape & 1) {
      CosObj nums = CosNewArray(doc, 0, 8);
      // Up to ten elements, with keys in no order. Shape 0x1F gives nine: five keys and four
      // labels, the last key having none.
      for (int e = 0; e < shape % 11; ++e)
        CosArrayInsert(nums, e, e % 2 == 0 ? CosNewInteger(doc, 0, in.Int()) : NewLabel(doc, in));
      CosDictPut(node, A("Nums"), nums);
    }
    if (shape & 2) {
      CosObj kids = CosNewArray(doc, 0, 4);
      // Up to three kids from all nodes, so a node can hold itself or the same kid twice.
      for (int k = 0; k < (shape >> 4) % 4; ++k)
        CosArrayInsert(kids, k, nodes[in.Byte() % nodes.size()]);
      CosDictPut(node, A("Kids"), kids);
    }
    if (shape & 4) {
      // The two limits are drawn independently, so they may be reversed or disagree with the keys
      // below the node.
      CosObj limits = CosNewArray(doc, 0, 2);
      CosArrayInsert(limits, 0, CosNewInteger(doc, 0, in.Int()));
      CosArrayInsert(limits, 1, CosNewInteger(doc, 0, in.Int()));
      CosDictPut(node, A("Limits"), limits);
    }
  }
}

PDDoc NewDoc(Input& in) {
  CosDoc cos = CosDocCreate(1);
  CosObj catalog = CosNewDict(cos, 1);
  CosDictPut(catalog, A("Type"), CosNewName(cos, 0, A("Catalog")));
  CosObj pages = CosNewDict(cos, 1);
  CosDictPut(pages, A("Type"), CosNewName(cos, 0, A("Pages")));
  CosObj kids = CosNewArray(cos, 0, 4);
  // The same count drives the loop and the Count entry, so the page tree agrees with itself.
  const ASInt32 count = 1 + in.Byte() % 40;
  for (ASInt32 i = 0; i < count; ++i) {
    CosObj page = CosNewDict(cos, 1);
    CosDictPut(page, A("Type"), CosNewName(cos, 0, A("Page")));
    CosDictPut(page, A("Parent"), pages);
    CosArrayInsert(kids, i, page);
  }
  CosDictPut(pages, A("Kids"), kids);
  CosDictPut(pages, A("Count"), CosNewInteger(cos, 0, count));
  CosDictPut(catalog, A("Pages"), pages);
  CosDocSetRoot(cos, catalog);
  PDDoc doc = PDDocNewFromCosDoc(cos);
  doc->root = catalog;
  doc->pageTreeRoot = pages;
  std::vector<CosObj> nodes;
  BuildTree(cos, in, nodes);
  // BuildTree makes at least one node or raises, so the first element exists here.
  CosDictPut(catalog, A("PageLabels"), nodes[0]);
  return doc;
}

// Kept reachable for the leak check: the thread's record lives as long as the process.
CoreThreadGlobals* gThreadGlobals = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  // The object layer starts before the core record, and the pointer is fetched only after that
  // record has been ensured.
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CoreEnsureThreadGlobals();
    Notify_Init();
    CoreSetPrefPageLabelFlag(1);
    gThreadGlobals = CoreGetThreadGlobals();
  });
  FuzzCheck(code == 0, "the object layer starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Input in(data, size);
  PDDoc doc = nullptr;
  Check([&] { doc = NewDoc(in); }, "building fails only with an error code");
  // A build that failed with an accepted code leaves no document, so there is nothing to operate
  // on or close.
  if (!doc) return 0;
  const ASInt32 pages = PDDocGetNumPages(doc);
  // Each operation takes at least two bytes, one for its kind and one for the page.
  for (int op = 0; op < 48 && !in.Done(); ++op) {
    const uint8_t kind = in.Byte() % 7;
    // Not limited to the document's pages, so negative and huge page numbers reach every
    // operation.
    const ASInt32 page = in.Int();
    Check(
        [&] {
          char buffer[64];
          switch (kind) {
            case 0: {
              // The result is not assumed to fit: the lookup below runs only for a length under
              // 64, when the text is in the buffer whole.
              const ASInt32 length = PDDocGetPageLabelString(doc, page, buffer, sizeof buffer);
              FuzzCheck(length >= 0, "a label text has a length");
              // The label of a page finds that page or an earlier one with the same label.
              if (page >= 0 && page < pages && length > 0 && length < 64) {
                const ASInt32 found = PDDocFindPageByLabelString(doc, buffer, length);
                FuzzCheck(found >= -1 && found < pages, "a found page lies in the document");
              }
              break;
            }
            case 1: {
              char text[6];
              // The string has 17 characters, so the remainder never picks its terminator. All six
              // places are filled whatever length is then passed, and the text is not terminated.
              for (char& c : text) c = "ivxlcdmIVXA-a(1) "[in.Byte() % 17];
              const ASInt32 found = PDDocFindPageByLabelString(doc, text, 1 + in.Byte() % 6);
              FuzzCheck(found >= -1 && found < pages, "a found page lies in the document");
              break;
            }
            case 2:
              PDDocSetPageLabel(doc, page, NewLabel(PDDocGetCosDoc(doc), in));
              break;
            case 3:
              PDDocRemovePageLabel(doc, page);
              break;
            case 4:
              PDDocPageLabelsPagesInserted(doc, page, 1 + in.Byte() % 4);
              break;
            case 5:
              // Trimming follows the shift directly, so the two are exercised as a pair.
              PDDocShiftPageLabels(doc, in.Byte() & 1 ? kPDLabelShiftMove : kPDLabelShiftDelete,
                                   page, 1 + in.Byte() % 4);
              PDDocTrimPageLabels(doc);
              break;
            default:
              PDDocPageLabelsPageMoved(doc, page, in.Int());
          }
        },
        "a label operation fails only with an error code");
  }
  const ASErrorCode closed = ASCatchToCode([&] { PDDocClose(doc); });
  FuzzCheck(closed == 0, "the document closes");
  return 0;
}
