// Font-engine warnings: item kinds and flags from the engine's errors, the non-recoverable mark,
// and dispatching as kind 32 with the codes of the glyph each item concerns.
#include "fonts/model/engine/font_warnings.h"

#include "fonts/model/tests/engine_binding_env.h"
#include "support/core/as_warnings.h"

namespace {

using engine_env::EngineDocTest;

struct Sent {
  ASUns32 kind = 0, itemKind = 0, number = 0, generation = 0;
  void* doc = nullptr;
  ASUns32 flags = 0;
  PDFont font = nullptr;
  ASInt32 glyph = 0;
  std::vector<ASFontWarningCodePosition> entries;
};

void Capture(ASUns32 kind, ASUns32 value1, void* pointer1, ASUns32 value2, ASUns32 value3,
             void* pointer2, void* client) {
  auto* sent = static_cast<std::vector<Sent>*>(client);
  const auto* values = static_cast<const FontWarningValues*>(pointer2);
  Sent s{kind, value1, value2, value3, pointer1, values->flags, values->font, values->glyph, {}};
  s.entries.assign(values->entries, values->entries + values->count);
  sent->push_back(s);
}

class FontWarningsTest : public EngineDocTest {
 protected:
  void TearDown() override {
    ASExternalWarningHandlerUnregister(&Capture, &sent_);
    EngineDocTest::TearDown();
  }
  std::vector<Sent> sent_;
};

TEST_F(FontWarningsTest, ItemsTakeTheirKindAndFlagsFromTheEngineError) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_NE(doc, nullptr);
  FontWarning warning(AcquireOk(doc, 10));
  EXPECT_EQ(warning.number, 10u);
  EXPECT_EQ(warning.doc, PDDocGetCosDoc(doc));

  auto* recoverable = new FontWarningItem();
  recoverable->flags = kFontWarningRecoverable;
  FontWarningAddItem(&warning, recoverable);
  EXPECT_EQ(warning.nonRecoverable, 0);

  const std::pair<int32_t, ASInt32> kinds[] = {{4, 1}, {5, 2}, {6, 3}, {7, 0}};
  for (const auto& [id, kind] : kinds) {
    Tessel_NT_MT::CTesselError error("problem", "KV", id, 0, 0);
    EXPECT_EQ(FontWarningReport(&warning, error.Get()), 1);
    EXPECT_EQ(warning.items.back()->kind, kind) << id;
    EXPECT_EQ(warning.items.back()->flags & kFontWarningEngineError, 0u) << id;
  }
  // Without a raster warning behind them the items are not recoverable.
  EXPECT_EQ(warning.nonRecoverable, 1);
  Tessel_NT_MT::CTesselError engine("failed", "KV", 3, 0, 0), other("failed", "XY", 3, 0, 0);
  FontWarningReport(&warning, engine.Get());
  EXPECT_NE(warning.items.back()->flags & kFontWarningEngineError, 0u);
  EXPECT_STREQ(warning.items.back()->message.Text(), "failed");
  FontWarningReport(&warning, other.Get());
  EXPECT_EQ(warning.items.back()->flags & kFontWarningEngineError, 0u);
  // A disabled collector keeps nothing.
  warning.disabled = 1;
  const size_t count = warning.items.size();
  FontWarningReport(&warning, engine.Get());
  EXPECT_EQ(warning.items.size(), count);
}

TEST_F(FontWarningsTest, DispatchSendsKind32WithTheCodesOfTheItemsGlyph) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_NE(doc, nullptr);
  PDFont font = AcquireOk(doc, 10);
  FontWarning warning(font);
  EXPECT_EQ(FontWarningDispatch(&warning), 0);  // no items
  auto* item = new FontWarningItem();
  item->kind = 1;
  item->flags = kFontWarningRecoverable;
  item->glyph = 36;
  item->text = {'A', 'B'};
  item->glyphs = {{35, 100, 200}, {36, 700, 800}};
  FontWarningAddItem(&warning, item);
  // Nobody wants kind 32: nothing is sent.
  ASExternalWarningHandlerRegister(&Capture, 0x10, &sent_);
  EXPECT_EQ(FontWarningDispatch(&warning), 0);
  EXPECT_TRUE(sent_.empty());

  ASExternalWarningHandlerSetMask(&Capture, kFontWarningKind, &sent_);
  EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(FontWarningDispatch(&warning), 1); }), 0u);
  ASSERT_EQ(sent_.size(), 1u);
  const Sent& s = sent_[0];
  EXPECT_EQ(s.kind, kFontWarningKind);
  EXPECT_EQ(s.itemKind, 1u);
  EXPECT_EQ(s.doc, PDDocGetCosDoc(doc));
  EXPECT_EQ(s.number, 10u);
  EXPECT_EQ(s.generation, 0u);
  EXPECT_EQ(s.font, font);
  EXPECT_EQ(s.glyph, 36);
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].code, 66u);
  EXPECT_EQ(s.entries[0].x, 700);
  EXPECT_EQ(s.entries[0].y, 800);

  // An item without a glyph has no entries.
  ASFontWarningCodePosition* entries = nullptr;
  item->flags |= kFontWarningNoGlyph;
  EXPECT_EQ(FontWarningItemCodes(*item, &entries, nullptr), 0);
  EXPECT_EQ(entries, nullptr);
}

}  // namespace

namespace {

// A text show's warnings land on the document: an engine error item as the limit warning, any
// other as the font's extraction or creation warning (one font warning per document).
TEST_F(FontWarningsTest, FlushedItemsBecomeDocumentWarnings) {
  const struct {
    const char* font;
    ASUns32 flags;
    ASErrorCode code;
  } cases[] = {
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", kFontWarningEngineError,
       0x20030071},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", kFontWarningRecoverable,
       0x20030032},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Prog /FontDescriptor 11 0 R >>", 0, 0x20030031},
  };
  for (const auto& c : cases) {
    PDDoc doc = Open({c.font,
                      "<< /Type /FontDescriptor /FontName /Prog /Flags 32 /FontBBox [0 0 1 1] "
                      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                      "/FontFile 12 0 R >>",
                      "stream:/Length1 1 /Length2 0 /Length3 0|x"});
    ASSERT_NE(doc, nullptr);
    FontWarning warning(AcquireOk(doc, 10));
    ASSERT_NE(warning.font, nullptr);
    TextFontWarningsFlush(&warning);  // nothing collected, nothing recorded
    EXPECT_TRUE(Problems(doc).empty());
    auto* item = new FontWarningItem();
    item->flags = c.flags;
    FontWarningAddItem(&warning, item);
    ASSERT_EQ(RaisedBy([&] { TextFontWarningsFlush(&warning); }), 0u);
    EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{c.code}) << c.code;
    if (c.code != 0x20030071) {
      EXPECT_NE(ProblemText(doc, 0).find(c.code == 0x20030031 ? "Prog" : "Helvetica"),
                std::string::npos);
    }
  }
}

}  // namespace
