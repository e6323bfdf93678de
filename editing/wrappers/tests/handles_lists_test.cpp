// Handles over counted bodies, the item lists and their iterators, and how raised codes become
// PDFError and back.
#include <vector>

#include "editing/wrappers/pdf_filter.h"
#include "editing/wrappers/pdf_geometry.h"
#include "editing/wrappers/pdf_resource.h"
#include "editing/wrappers/pdf_stream.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

// Reads a body's count through a handle of the same body.
class CountProbe : public PDFSmartObj {
 public:
  explicit CountProbe(const PDFSmartObj& other) : PDFSmartObj(other) {}
  ASInt32 Count() const { return body_ ? body_->RefCount() - 1 : 0; }  // less the probe's own
};

float LowOf(const PDFBound& bound) {
  float low = -1.0f;
  bound.GetValues(&low, nullptr);
  return low;
}

PDFBoundList ListOf(int n) {
  PDFBoundList list;
  for (int i = 0; i < n; ++i) list.Append(PDFBound(static_cast<float>(i), 0.0f));
  return list;
}

using WrapperHandleTest = WrapperTest;

TEST_F(WrapperHandleTest, HandlesShareCountAndSurviveSelfAssignment) {
  PDFBound a(1.0f, 2.0f);
  EXPECT_EQ(CountProbe(a).Count(), 1);
  {
    PDFBound b = a;
    EXPECT_EQ(CountProbe(a).Count(), 2);
    b = a;  // another handle of the same body
    EXPECT_EQ(CountProbe(a).Count(), 2);
  }
  PDFBound& self = a;
  a = self;
  EXPECT_EQ(CountProbe(a).Count(), 1);
  EXPECT_EQ(LowOf(a), 1.0f);

  // Empty handles copy, assign over full ones and die; a full handle assigned over an empty one.
  PDFBound empty;
  EXPECT_FALSE(empty.IsValid());
  PDFBound copy = empty;
  EXPECT_FALSE(copy.IsValid());
  copy = a;
  EXPECT_EQ(CountProbe(a).Count(), 2);
  copy = empty;
  EXPECT_FALSE(copy.IsValid());
  EXPECT_EQ(CountProbe(a).Count(), 1);
  EXPECT_EQ(LowOf(empty), 0.0f);
}

// A body whose count can be set below 1, as a body released once too often has it.
class ZeroBody : public PDFObject {
 public:
  void SetCount(ASInt32 n) { refCount_ = n; }
};

TEST_F(WrapperHandleTest, ReleaseBelowOneThrowsGeneralErrorAndFreesNothing) {
  auto* body = new ZeroBody;
  body->SetCount(0);
  EXPECT_PDF_ERROR([&] { body->Release(); }, 0x40000001);
  EXPECT_EQ(body->RefCount(), 0);  // still there: the sanitizer would see a second free
  body->SetCount(1);
  body->Release();
}

TEST_F(WrapperHandleTest, ListLimitsIndexesAndIterators) {
  PDFBoundList full = ListOf(kPDFListMaxItems);
  EXPECT_EQ(full.Count(), 501);
  EXPECT_PDF_ERROR([&] { full.Append(PDFBound(9.0f, 9.0f)); }, 0xFFFF0000);
  EXPECT_EQ(full.Count(), 501);
  EXPECT_EQ(LowOf(full.GetAt(500)), 500.0f);

  struct Case {
    int items;
    ASInt32 index;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, false}, {3, -1, false}, {3, 3, false}, {3, 0, true}, {3, 2, true}}) {
    const PDFBoundList list = ListOf(c.items);
    const PDFItem<PDFBound> item = list.ItemAt(c.index);
    EXPECT_EQ(item.IsValid(), c.valid) << c.items << " " << c.index;
    if (c.valid) EXPECT_EQ(LowOf(item.GetValue()), static_cast<float>(c.index));
    EXPECT_EQ(list.GetAt(c.index).IsValid(), c.valid);
  }

  PDFBoundIter none{PDFBoundList()};
  EXPECT_FALSE(none.HasMore());
  EXPECT_PDF_ERROR([&] { none.Next(); }, 0xFFFF0000);

  PDFBoundIter three(ListOf(3));
  std::vector<float> seen;
  while (three.HasMore()) seen.push_back(LowOf(three.Next()));
  EXPECT_EQ(seen, (std::vector<float>{0.0f, 1.0f, 2.0f}));
  EXPECT_PDF_ERROR([&] { three.Next(); }, 0xFFFF0000);
  three.Reset();
  EXPECT_EQ(LowOf(three.Next()), 0.0f);
}

TEST_F(WrapperHandleTest, ListsAndIteratorsKeepWhatTheyHoldAlive) {
  PDFBoundIter* iter = nullptr;
  {
    PDFBoundList list;
    {
      PDFBound bound(7.0f, 8.0f);
      list.Append(bound);
      list.Append(PDFBound(9.0f, 10.0f));
    }  // the caller's handles to the values go
    const PDFItem<PDFBound> first = list.ItemAt(0);
    EXPECT_EQ(CountProbe(first).Count(), 2);  // the list's head and this handle
    iter = new PDFBoundIter(list);
  }  // the caller's list handle goes
  EXPECT_TRUE(iter->HasMore());
  EXPECT_EQ(LowOf(iter->Next()), 7.0f);
  EXPECT_EQ(LowOf(iter->Next()), 9.0f);
  delete iter;

  // A chain far longer than a list allows is released without one nested call per item.
  PDFItem<PDFBound> head(PDFBound(0.0f, 0.0f));
  PDFItem<PDFBound> tail = head;
  for (int i = 0; i < 200000; ++i) {
    const PDFItem<PDFBound> next{PDFBound()};
    tail.SetNext(next);
    tail = next;
  }
}

TEST_F(WrapperHandleTest, RaisedCodesBecomePDFErrorAndEdgesRaiseThemAgain) {
  // Framed: the object layer's raise comes out as PDFError of the same code.
  EXPECT_PDF_ERROR([] { PDFFramed([] { CosArrayLength(CosNewNull()); }); }, 0x2001000F);
  // Without a frame it reaches the caller's frame as it was raised.
  const WrapperOutcome plain = WrapperRun([] { PDFBoundList(CosNewInteger(nullptr, 0, 3)); });
  EXPECT_FALSE(plain.pdfError);
  EXPECT_EQ(plain.code, 0x2001000Fu);
  // Edges: a PDFError is raised with its code, or every exception as 0x20070008.
  const WrapperOutcome edge =
      WrapperRun([] { PDFRaiseAtEdge([] { throw PDFError(0xFFFF0000); }); });
  EXPECT_FALSE(edge.pdfError);
  EXPECT_EQ(edge.code, 0xFFFF0000u);
  const WrapperOutcome any = WrapperRun([] { PDFRaiseAnyAtEdge([] { throw PDFError(7); }); });
  EXPECT_FALSE(any.pdfError);
  EXPECT_EQ(any.code, 0x20070008u);
  // The library's boundary keeps a PDFError's code.
  EXPECT_EQ(ASCatchToCode([] { throw PDFError(0x40000003); }), 0x40000003u);
}

// On LP64 a handle is a table pointer and a body pointer; a body is the base's table pointer and
// 32-bit count (12 bytes, its padding reused), then its fields at their native alignment.
TEST_F(WrapperHandleTest, LayoutsOnLP64) {
  EXPECT_EQ(sizeof(PDFSmartObj), 16u);
  EXPECT_EQ(sizeof(PDFBound), 16u);
  EXPECT_EQ(sizeof(PDFBoundList), 16u);
  EXPECT_EQ(sizeof(PDFObject), 16u);
  EXPECT_EQ(sizeof(PDFError), 16u);
  EXPECT_EQ(sizeof(PDFDocObj), 24u);
  EXPECT_EQ(sizeof(PDFItemObj<PDFBound>), 48u);
  EXPECT_EQ(sizeof(PDFListObj<PDFBound>), 48u);
  EXPECT_EQ(sizeof(PDFIteratorObj<PDFBound>), 56u);
  EXPECT_EQ(sizeof(PDFFilterObj), 48u);
  EXPECT_EQ(sizeof(PDFBufferObj), 32u);
  EXPECT_EQ(sizeof(PDFResourceObj), 40u);
  EXPECT_EQ(sizeof(PDFStreamObj), 40u);
  EXPECT_EQ(sizeof(PDFStmObj), 40u);
  EXPECT_EQ(sizeof(PDFMatrixObj), 40u);
  EXPECT_EQ(sizeof(PDFBBoxObj), 32u);
  EXPECT_EQ(sizeof(PDFBoundObj), 24u);
}

}  // namespace
