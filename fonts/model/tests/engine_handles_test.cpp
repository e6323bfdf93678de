// Engine font handles: numbering per thread, classification, the style flags and advances of
// TrueType builds (through the test's converter) and the name of the font used.
#include <thread>

#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/model/pd_text_convert.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "support/core/as_atoms.h"

namespace {

using engine_env::EngineDocTest;

// The converter hands back the font it is told to.
struct FakeConverter {
  // The state is static because the converter is a table of plain functions with no context
  // argument. It outlives a test, so SetUp and TearDown have to reset it.
  static inline CKVFontDict answer;
  static inline bool own = true;
  static inline ASInt32 flag = 7;
  // Holds raw pointers for comparison only; an entry does not keep its font or encoding alive.
  static inline std::vector<std::pair<KVObject, KVObject>> released;
  static void ReleasePair(const CKVFontDict& font, const CKVObjectRef& encoding) {
    released.emplace_back(font.Get(), encoding.Get());
  }
  static CKVFontDict Build(const CKVFontDict& font, const CKVObjectRef&, ASInt32,
                           const EngineFontShownString*,
                           ASInt32, ASInt32, ASInt32, ASInt32* resultFlag) {
    *resultFlag = flag;
    // With own set the record's font comes back unchanged; otherwise the result is answer, which
    // may be empty to stand for a failed build.
    return own ? font : answer;
  }
  static const EngineFontConverterProcs* Procs() {
    static const EngineFontConverterProcs procs = {Build, ReleasePair};
    return &procs;
  }
};

// Puts the fake converter in place for each test and takes it out again. Tests install further
// faces and then call StartFontSet themselves, since faces must be in the folder before the first
// lookup.
class EngineHandlesTest : public EngineDocTest {
 protected:
  void SetUp() override {
    EngineDocTest::SetUp();
    // A skip in the base SetUp only returns from that function, so the derived one has to stop
    // here itself, before it uses a folder that was not made.
    if (IsSkipped()) return;
    InstallFile(engine_env::kDejaVu);
    FakeConverter::own = true;
    FakeConverter::flag = 7;
    FakeConverter::released.clear();
    EngineFontSetConverterProcs(FakeConverter::Procs());
  }
  void TearDown() override {
    // The static holder must let go of its font before the base class stops the engine, because
    // the base TearDown expects no live engine objects.
    FakeConverter::answer = CKVFontDict();
    EngineFontSetConverterProcs(nullptr);
    EngineDocTest::TearDown();
  }
  // The record passes to the handle table through EngineFontHandleNew, so it is made with new and
  // not deleted here. The encoding is left unset.
  static ASInt32 NewHandle(ASUns32 flags, ASInt32 technology, CKVFontDict font = {}) {
    auto* record = new EngineFontRecord;
    record->flags = flags;
    record->technology = technology;
    record->font = font;
    return EngineFontHandleNew(record);
  }
};

TEST_F(EngineHandlesTest, HandlesCountFromOneOnEachThread) {
  ASInt32 handles[3];
  for (ASInt32& h : handles) ASSERT_EQ(RaisedBy([&] { h = NewHandle(0, 1); }), 0u);
  EXPECT_EQ(handles[0], 1);
  EXPECT_EQ(handles[1], 2);
  EXPECT_EQ(handles[2], 3);
  EXPECT_NE(EngineFontHandleFind(1), nullptr);
  EXPECT_EQ(EngineFontHandleFind(4), nullptr);
  EXPECT_EQ(EngineFontHandleFind(-1), nullptr);
  // Starts as true so that the check passes only if the other thread really looked and found
  // nothing. The join makes the value ready before it is read.
  bool known = true;
  std::thread([&] { known = EngineFontHandleFind(1) != nullptr; }).join();
  EXPECT_FALSE(known);
}

// Releasing a handle tells the converter once about the font and encoding pair of its record. The
// record has no encoding, so the second half is null, and a second release of the same handle
// reports nothing.
TEST_F(EngineHandlesTest, ReleasingARecordReleasesWhatWasBuiltForItsPair) {
  StartFontSet();
  CKVFontDict font = Find("DejaVuSans");
  ASSERT_TRUE(font.IsSet());
  const ASInt32 handle = NewHandle(0, 1, font);
  EXPECT_TRUE(FakeConverter::released.empty());
  EngineFontReleaseHandle(handle);
  ASSERT_EQ(FakeConverter::released.size(), 1u);
  EXPECT_EQ(FakeConverter::released[0].first, font.Get());
  EXPECT_EQ(FakeConverter::released[0].second, nullptr);
  EngineFontReleaseHandle(handle);  // gone already
  EXPECT_EQ(FakeConverter::released.size(), 1u);
}

TEST_F(EngineHandlesTest, Classification) {
  // Written before StartFontSet so that the font set sees the bitmap face.
  engine_env::WriteBitmapFace(folder_);
  StartFontSet();
  CKVFontDict outline = Find("DejaVuSans"), bitmap = Find("Tiny", kKVTechOther);
  ASSERT_TRUE(outline.IsSet() && bitmap.IsSet());
  const ASAtom type3 = ASAtomFromString("Type3"), cid2 = ASAtomFromString("CIDFontType2");
  // A given subtype decides the kind over the record: Type3 ignores the record's flags 0x7, and
  // CIDFontType2 gives 8 for them. Without a subtype the technology decides, and for 3 the font
  // itself separates Bitmap from OCFFont. Record bit 2 gives 1 and bit 1 gives 2, but with both
  // set the result is 1, so bit 2 wins.
  const struct {
    ASInt32 handle;  // 0: a new record
    ASAtom subtype;
    ASInt32 technology;
    const CKVFontDict* font;
    ASUns32 recordFlags;
    const char* kind;
    ASUns32 flags;
  } cases[] = {
      {-1, 0, 0, nullptr, 0, "", 0},
      {0, type3, 1, nullptr, 0x7, "Type3", 0},
      {0, cid2, 0, nullptr, 0x7, "CIDFontType2", 8},
      {0, 0, 0, nullptr, 0, "Type1", 0},
      {0, 0, 1, nullptr, 0, "TrueType", 0},
      {0, 0, 3, &bitmap, 0, "Bitmap", 0},
      {0, 0, 3, &outline, 0, "OCFFont", 0},
      {0, 0, 1, nullptr, 1u << 2, "TrueType", 1},
      {0, 0, 1, nullptr, 1u << 1, "TrueType", 2},
      {0, 0, 1, nullptr, (1u << 1) | (1u << 2), "TrueType", 1},
      {0, 0, 1, nullptr, 1u << 10, "TrueType", 0x10},
      {0, 0, 1, nullptr, 1u << 0, "TrueType", 4},
  };
  for (const auto& c : cases) {
    ASInt32 handle = c.handle;
    if (handle == 0) handle = NewHandle(c.recordFlags, c.technology, c.font ? *c.font : CKVFontDict());
    // Starts at a non-zero value so that the row with handle -1 shows that the kind is cleared,
    // not left untouched.
    ASAtom kind = 1;
    const ASUns32 flags = EngineFontClassify(handle, c.subtype, &kind);
    EXPECT_EQ(flags, c.flags) << c.kind << " " << c.recordFlags;
    EXPECT_STREQ(kind ? ASAtomGetString(kind) : "", c.kind) << c.recordFlags;
  }
}

TEST_F(EngineHandlesTest, TrueTypeBuildsCarryStyleFlagsAndAdvances) {
  StartFontSet();
  CKVFontDict font = Find("DejaVuSans");
  ASSERT_TRUE(font.IsSet());
  // Each row sets one record bit and expects the whole style word. The mapping is not one to one:
  // bits 3 and 9 both give 1, and bit 5 gives 3.
  const struct {
    ASUns32 recordFlags;
    ASUns32 styleFlags;
  } cases[] = {{1u << 4, 4},    {1u << 3, 1},    {1u << 9, 1},   {1u << 5, 3},
               {1u << 6, 8},    {1u << 7, 0x10}, {1u << 8, 0x20}, {0, 0}};
  for (const auto& c : cases) {
    const ASInt32 handle = NewHandle(c.recordFlags, 1, font);
    EngineFontStyleRecord style{};
    CKVFontDict built;
    // The converter's own flag, 7, is the return value as long as the record's own font comes
    // back.
    EXPECT_EQ(PDFontBuildTrueType(handle, 0, &built, nullptr, &style, nullptr, 0, 0, 0), 7);
    EXPECT_EQ(style.flags, c.styleFlags) << c.recordFlags;
    EXPECT_EQ(built.Get(), font.Get());
  }
  // Another font than the record's is reported as 1, no font as 0, an unknown handle as 0.
  const ASInt32 handle = NewHandle(0, 1, font);
  FakeConverter::own = false;
  FakeConverter::answer = Find("DejaVuSans");
  EXPECT_EQ(PDFontBuildTrueType(handle, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 1);
  FakeConverter::answer = CKVFontDict();
  EXPECT_EQ(PDFontBuildTrueType(handle, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(PDFontBuildTrueType(999, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0);
  // Advances in 16.16, at most the caller's count; flags from record bits 3 and 4.
  FakeConverter::own = true;
  auto* record = new EngineFontRecord;
  record->font = font;
  record->advances = {0.5f, 0.25f};
  record->flags = (1u << 3) | (1u << 4) | 1u;
  const ASInt32 withAdvances = EngineFontHandleNew(record);
  // The values are 16.16 fixed point: 0.5 times 65536 is 0x8000 and 0.25 times 65536 is 0x4000.
  ASFixed advances[2] = {};
  ASInt32 count = 2;
  ASUns32 flags = 0;
  CKVFontDict built;
  EXPECT_EQ(EngineFontGetTrueType(withAdvances, nullptr, &built, nullptr, advances, &count, &flags),
            2);
  EXPECT_EQ(advances[0], 0x8000);
  EXPECT_EQ(advances[1], 0x4000);
  // The record has bits 0, 3 and 4 set, which is 0x19; bit 0 is masked out, leaving 0x18.
  EXPECT_EQ(flags, 0x18u);
  // The second entry is a marker. With room for one advance the call must leave it alone, yet
  // count comes back as 2, the number the record has, so a caller can tell that its buffer was too
  // short.
  ASFixed one[2] = {0, 0x7777};
  count = 1;
  EngineFontGetTrueType(withAdvances, nullptr, nullptr, nullptr, one, &count, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(one[1], 0x7777);
  // The build of a simple font has no components: it stays in the holder.
  CKVFontDict component;
  EXPECT_FALSE(EngineFontGetComponent(withAdvances, &component, 0));
  EXPECT_EQ(component.Get(), font.Get());
}

// The script follows the font that was built: the face with code page 932 gives 1 and the plain
// one 0. A font without a build, such as the Type 3 one, and a null font both give kASScriptNone.
TEST_F(EngineHandlesTest, TrueTypeWritingScriptOfTheBuild) {
  Install({engine_env::Face("KanaFace", "KanaFace", "Regular", 1)});  // code page 932
  StartFontSet();
  CKVFontDict kana = Find("KanaFace"), plain = Find("DejaVuSans");
  ASSERT_TRUE(kana.IsSet() && plain.IsSet());
  PDDoc doc = Open({"<< /Type /Font /Subtype /TrueType /BaseFont /KanaFace >>",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans >>",
                    "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /CharProcs << >> "
                    "/Encoding << /Differences [] >> /FontBBox [0 0 0 0] >>"});
  ASSERT_TRUE(doc);
  const struct {
    ASInt32 object;
    const CKVFontDict* build;
    ASScript script;
  } cases[] = {{10, &kana, 1}, {11, &plain, 0}, {12, nullptr, kASScriptNone}};
  for (const auto& c : cases) {
    PDFont font = AcquireOk(doc, c.object);
    ASSERT_TRUE(font);
    if (c.build) {
      auto* record = new EngineFontRecord;
      record->font = *c.build;
      record->technology = 1;
      font->engineFont = EngineFontHandleNew(record);
      // The handle and this flag are set together, as the flag is what marks engineFont as holding
      // a build.
      font->flags |= kPDFontEngineBuilt;
    }
    EXPECT_EQ(PDFontGetTrueTypeWritingScript(font), c.script) << c.object;
  }
  EXPECT_EQ(PDFontGetTrueTypeWritingScript(nullptr), kASScriptNone);
}

TEST_F(EngineHandlesTest, TheNameOfTheFontUsed) {
  StartFontSet();
  CKVFontDict base = Find("DejaVuSans");
  ASSERT_TRUE(base.IsSet());
  PDDoc doc = Open({"<< /Type /Font /Subtype /TrueType /BaseFont /Doc,Italic >>"});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  ASSERT_TRUE(font);
  // Gives the PDF font a new record by hand, so that one document font can go through all the
  // naming cases.
  auto use = [&](EngineFontRecord* record) {
    font->engineFont = EngineFontHandleNew(record);
    font->flags |= kPDFontEngineBuilt;
  };
  char name[64];
  ASAtom kind = 0;
  // Represented by another font, named by the override, with a synthesized bold.
  auto* overridden = new EngineFontRecord;
  overridden->font = base;
  overridden->flags = 1u << 2;
  overridden->technology = 1;
  overridden->nameOverride = "X";
  overridden->synthStyle = 2;
  use(overridden);
  EXPECT_EQ(PDFontGetUsedFontName(font, name, sizeof name, &kind), 1u);
  EXPECT_STREQ(name, "X,Bold");
  EXPECT_STREQ(ASAtomGetString(kind), "TrueType");
  // A vertical TrueType font: "@" and the host face name of its build, blanks removed.
  static const char* const kNames[] = {"FirstName", nullptr};
  // Static because the record stores only a pointer to the names.
  static const EngineFontNames vertical = {kNames, true};
  auto* record = new EngineFontRecord;
  record->font = base;
  record->flags = 1u << 2;
  record->technology = 1;
  record->names = &vertical;
  use(record);
  EXPECT_EQ(PDFontGetUsedFontName(font, name, sizeof name, &kind), 1u);
  EXPECT_STREQ(name, "FirstName");  // no host font-name callback yet
  HostFontNameCallbackSet(HostFontNameCallbackNew());
  EXPECT_EQ(PDFontGetUsedFontName(font, name, sizeof name, &kind), 1u);
  EXPECT_STREQ(name, "@DejaVuSans");
  // Not represented by another font: the override or the alias, cut to the buffer.
  auto* plain = new EngineFontRecord;
  plain->font = base;
  plain->technology = 1;
  plain->nameOverride = "LongOverrideName";
  use(plain);
  // Room for four characters and the terminating null, so "LongOverrideName" is cut to "Long".
  char small[5];
  EXPECT_EQ(PDFontGetUsedFontName(font, small, sizeof small, &kind), 0u);
  EXPECT_STREQ(small, "Long");
}

// A refresh drops the engine font that stood in for a missing program, so that it can be chosen
// anew, and leaves the one of an embedded program in place.
TEST_F(EngineHandlesTest, AFontRefreshReleasesTheStandInsOfProgramsTheFileLacks) {
  const std::string body = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  PDDoc doc = Open({body, body, body});
  ASSERT_TRUE(doc);
  // A stand-in for a missing program, the engine font of an embedded one, and no engine font.
  const ASUns32 kinds[3] = {kPDFontNotEmbeddedCached, kPDFontEmbeddedCached, 0};
  std::vector<PDFont> fonts;
  for (int i = 0; i < 3; ++i) {
    PDFont font = AcquireOk(doc, 10 + i);
    ASSERT_TRUE(font);
    // Clears both cached bits first, so that each font carries exactly the state its row asks for,
    // whatever loading it had set.
    font->flags = (font->flags & ~(kPDFontEmbeddedCached | kPDFontNotEmbeddedCached)) | kinds[i];
    if (i < 2) {
      font->engineFont = EngineFontHandleNew(new EngineFontRecord);
      font->flags |= kPDFontEngineBuilt;
    }
    fonts.push_back(font);
  }
  // The handles are copied before the refresh, since the released one must still be looked up by
  // number afterwards.
  const ASInt32 standIn = fonts[0]->engineFont, embedded = fonts[1]->engineFont;
  ASSERT_EQ(RaisedBy([&] { PDDocRefreshFonts(doc); }), 0u);
  EXPECT_FALSE(fonts[0]->flags & kPDFontEngineBuilt);
  // Only the build goes; the cached answer that the program is not embedded stays.
  EXPECT_TRUE(fonts[0]->flags & kPDFontNotEmbeddedCached);
  EXPECT_EQ(EngineFontHandleFind(standIn), nullptr);
  EXPECT_TRUE(fonts[1]->flags & kPDFontEngineBuilt);
  EXPECT_NE(EngineFontHandleFind(embedded), nullptr);
  EXPECT_FALSE(fonts[2]->flags & kPDFontEngineBuilt);
  EXPECT_EQ(RaisedBy([] { PDDocRefreshFonts(nullptr); }), 0u);
}

}  // namespace
