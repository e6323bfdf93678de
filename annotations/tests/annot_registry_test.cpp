// The thread's annotation handler registry: replacement, the size rules of the record's later
// members, copying and pasting through handlers, and clearing.
#include <cstddef>
#include <vector>

#include "annotations/pd_handler_registries.h"
#include "annotations/tests/annot_doc_env.h"
#include "frame/core/core_globals.h"
#include "optional-content/pd_watermark.h"

namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

// The end of a member: the smallest record size that holds it.
#define END_OF(member) (offsetof(PDAnnotHandlerRec, member) + sizeof(PDAnnotHandlerRec::member))

// A record whose procedures count their calls; its owner word leads back to it.
struct Fake {
  // Zeroed first, so a procedure that the constructor does not set stays null.
  PDAnnotHandlerRec rec{};
  ASAtom type = ASAtomNull;
  // The freed counter has a second use: its address is the data that Copy hands out, so
  // FreeCopyData can recognise its own data when it comes back.
  int destroyed = 0, freed = 0;
  // A nonzero value makes the matching procedure raise that error instead of answering.
  ASErrorCode copyRaises = 0, canPasteRaises = 0;
  static Fake& Of(PDAnnotHandler h) { return *static_cast<Fake*>(h->clientData); }

  // A smaller size declares that the later members do not exist, although the constructor fills
  // them in all the same. Tests can thus tell that the size decides, and not a null pointer.
  explicit Fake(const char* subtype, ASUns32 size = sizeof(PDAnnotHandlerRec)) {
    type = ASAtomFromString(subtype);
    rec.size = size;
    // The record points back at this object, so a Fake must stay where it was made. The record in
    // a copy would still count in the original.
    rec.clientData = this;
    rec.GetType = [](PDAnnotHandler h) { return Of(h).type; };
    rec.CanCopy = [](PDAnnotHandler, PDPage, PDAnnot) -> ASBool { return 1; };
    rec.Copy = [](PDAnnotHandler h, PDPage, PDAnnot) -> void* {
      if (Of(h).copyRaises) ASRaise(Of(h).copyRaises);
      return &Of(h).freed;
    };
    rec.CanPaste = [](PDAnnotHandler h, PDPage, const ASFixedPoint*, void*) -> ASBool {
      if (Of(h).canPasteRaises) ASRaise(Of(h).canPasteRaises);
      return 1;
    };
    rec.Paste = [](PDAnnotHandler, PDPage, const ASFixedPoint*, void*) { return CosNewNull(); };
    // Counts only when the very pointer given out by Copy comes back, so other data would show as
    // a missing count.
    rec.FreeCopyData = [](PDAnnotHandler h, void* data) {
      if (data == &Of(h).freed) ++Of(h).freed;
    };
    rec.Destroy = [](PDAnnotHandler h) { ++Of(h).destroyed; };
  }
};

using AnnotRegistryTest = AnnotHandlerDocTest;

TEST_F(AnnotRegistryTest, NewestRegistrationWinsAndClearingDestroysWhatIsRegistered) {
  Fake first("Link"), second("Link"), circle("Circle"), shortRec("Ink", END_OF(FreeCopyData));
  EXPECT_EQ(PDRegisterAnnotHandler(nullptr), nullptr);
  // An empty record has no GetType to say which subtype it serves, and registering it gives null.
  PDAnnotHandlerRec noType{};
  EXPECT_EQ(PDRegisterAnnotHandler(&noType), nullptr);
  for (Fake* f : {&first, &circle, &second, &shortRec})
    ASSERT_NE(PDRegisterAnnotHandler(&f->rec), nullptr);
  // The caller's own record comes back, not a copy of it, so the pointers can be compared.
  EXPECT_EQ(PDAnnotHandlerFind(A("Link")), &second.rec);
  EXPECT_EQ(PDAnnotHandlerFind(A("Circle")), &circle.rec);
  EXPECT_EQ(PDAnnotHandlerFind(A("Square")), nullptr);
  EXPECT_EQ(first.destroyed, 0) << "a replaced record is not destroyed";

  PDAnnotHandlerListClear();
  EXPECT_EQ(first.destroyed, 0);
  // Clearing reaches each record still registered once. The first Link record was replaced before,
  // so its count stays 0.
  EXPECT_EQ(second.destroyed, 1);
  EXPECT_EQ(circle.destroyed, 1);
  EXPECT_EQ(shortRec.destroyed, 0) << "a record too short for Destroy";
  EXPECT_EQ(PDAnnotHandlerFind(A("Link")), nullptr);
  // The list stays for new registrations.
  ASSERT_NE(PDRegisterAnnotHandler(&first.rec), nullptr);
  EXPECT_EQ(PDAnnotHandlerFind(A("Link")), &first.rec);
}

// Each row ends the record right after one member. With CanCopy alone nothing can be copied
// although that procedure would say yes, because Copy is out of reach. Up to Copy, a copy is made
// that cannot be pasted, and up to Paste its data is not handed back for freeing.
TEST_F(AnnotRegistryTest, CopyAndPasteFollowTheRecordsSize) {
  const CosObj circle = Parse("<< /Subtype /Circle /Rect [0 0 1 1] >>");
  struct Case {
    ASUns32 size;
    bool canCopy, copies, canPaste, frees;
  } cases[] = {
      {END_OF(CanCopy), false, false, false, false},
      {END_OF(Copy), true, true, false, false},
      {END_OF(Paste), true, true, true, false},
      {END_OF(FreeCopyData), true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fake fake("Circle", c.size);
    ASSERT_NE(PDRegisterAnnotHandler(&fake.rec), nullptr);
    EXPECT_EQ(PDAnnotCanCopy(nullptr, circle) != 0, c.canCopy);
    PDAnnotClipboardData* clip = nullptr;
    // The page only has to be non-null here, as the procedures of the Fake do not look at it. With
    // a null page the annotation's own document would be consulted, as the next test shows.
    ASSERT_EQ(RaisedBy([&] { clip = PDAnnotCopy(reinterpret_cast<PDPage>(1), circle); }), 0u);
    EXPECT_EQ(clip != nullptr, c.copies);
    // In the first case clip is null, so this question and the paste below are also tried without
    // any copied data.
    EXPECT_EQ(PDAnnotCanPaste(nullptr, nullptr, clip) != 0, c.canPaste);
    // A paste that is not possible raises error 3, while the question whether it is possible just
    // answers no.
    EXPECT_EQ(RaisedBy([&] { PDAnnotPaste(nullptr, nullptr, clip); }), c.canPaste ? 0u : 3u);
    PDAnnotDestroyClipboardData(clip);
    EXPECT_EQ(fake.freed, c.frees ? 1 : 0);
    // The registry holds the address of this round's record, so it is ended before fake goes out
    // of scope, and the next round begins with an empty one.
    PDAnnotHandlerRegistryEnd();
    CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
  }
  EXPECT_EQ(RaisedBy([] { PDAnnotPaste(nullptr, nullptr, nullptr); }), 3u) << "exactly 3";
  EXPECT_FALSE(PDAnnotCanPaste(nullptr, nullptr, nullptr));
  PDAnnotDestroyClipboardData(nullptr);
}

TEST_F(AnnotRegistryTest, RaisingHandlersAndDocumentsNotOpen) {
  const CosObj circle = Parse("<< /Subtype /Circle /Rect [0 0 1 1] >>");
  Fake fake("Circle");
  ASSERT_NE(PDRegisterAnnotHandler(&fake.rec), nullptr);
  // Copy's error frees the clip record (the leak check sees it) and comes back out.
  fake.copyRaises = 0x40000020;
  EXPECT_EQ(RaisedBy([&] { PDAnnotCopy(reinterpret_cast<PDPage>(1), circle); }), 0x40000020u);
  // Without a page the annotation's document must be open as a PDF document.
  fake.copyRaises = 0;
  EXPECT_EQ(RaisedBy([&] { PDAnnotCopy(nullptr, circle); }), 0x40030044u);
  PDAnnotClipboardData* clip = PDAnnotCopy(reinterpret_cast<PDPage>(1), circle);
  fake.canPasteRaises = 0x40000020;
  // An error raised while asking whether a paste is possible is swallowed and counts as no. An
  // error raised by Copy, in contrast, reaches the caller.
  EXPECT_FALSE(PDAnnotCanPaste(nullptr, nullptr, clip));
  PDAnnotDestroyClipboardData(clip);
}

TEST_F(AnnotRegistryTest, WatermarkRecordAnswersLayerZeroAndMayPrint) {
  PDWatermarkAnnotHandlerInit();
  PDAnnotHandler handler = PDAnnotHandlerFind(A("Watermark"));
  ASSERT_EQ(handler, PDWatermarkAnnotHandler());
  EXPECT_EQ(handler->size, sizeof(PDAnnotHandlerRec));
  const CosObj mark = Parse("<< /Subtype /Watermark /Rect [0 0 1 1] >>");
  // GetInfo is kept as an untyped pointer and has to be cast to its procedure type for the call.
  // FreeInfo and MayPrint below are handled the same way.
  void* info =
      reinterpret_cast<PDAnnotHandlerGetInfoProc>(handler->GetInfo)(handler, mark, nullptr);
  ASSERT_NE(info, nullptr);
  // The information is read as 4-byte words, so word 5 lies at byte 5 * 4 = 20.
  const auto* words = static_cast<const ASUns32*>(info);
  EXPECT_EQ(words[0], 24u);
  EXPECT_EQ(words[5], 0u) << "layer 0 at byte 20";
  // The information goes back to the handler that made it, and only after the words above have
  // been read.
  reinterpret_cast<PDAnnotHandlerFreeInfoProc>(handler->FreeInfo)(handler, info);
  EXPECT_TRUE(reinterpret_cast<PDAnnotHandlerMayPrintProc>(handler->MayPrint)(handler, mark));
  EXPECT_EQ(handler->TakesNumber, nullptr);
  EXPECT_EQ(handler->Copy, nullptr);
  EXPECT_EQ(handler->GetAppearance, nullptr);
}

}  // namespace
