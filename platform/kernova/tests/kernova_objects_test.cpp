// The engine's objects: tables bound whole, failing makers, copies, faux and composite fonts,
// damaged data, IDs, rescans of changed folders and a Type1C program from a PDF writer.
#include <array>
#include <cstring>
#include <sstream>

#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

using Tessel_NT_MT::CKVFontDict;
using Tessel_NT_MT::CTesselError;

// Makes a font over a data store of the bytes; the block size goes to the store, so a test can
// have the engine read in small pieces. The store reference is dropped before returning, so a font
// in use must live without the caller holding its data. The result carries a reference the caller
// must release, or is null when the engine refuses the data.
KVObject FontFromBytes(std::vector<uint8_t> bytes, uint32_t block = 4096) {
  TesselContainer store = NewStore(std::move(bytes), block);
  KVObject font = KVFontDictNewFont(store, nullptr, nullptr, 0);
  ReleaseStore(store);
  return font;
}

// Takes the pending error, so a second call doesn't see the same one again; the holder owns and
// frees it. Call it straight after the call under test, since it answers an empty string when
// nothing is pending.
std::string PendingComponent() {
  CTesselError error(TesselTakePendingError());
  return error.Empty() ? "" : error.GetComponent().Text();
}

// The value starts at -1 because 0 is a real answer, the one these tests expect of Type 1 faces;
// an output left unwritten can't pass for it.
int32_t Technology(KVObject font) {
  int32_t value = -1;
  EXPECT_EQ(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetFontTechnology)(font, &value), nullptr);
  return value;
}

using ObjectsTest = EngineTest;

TEST_F(ObjectsTest, AMissingMemberMakesItsWholeTableUnavailable) {
  // Shows that the table is there on an ordinary start, so the null seen later comes from the
  // dropped member.
  ASSERT_NE(GetKVFontDictProcs(), nullptr);
  KernovaStop();
  // The hook is set while the engine is stopped, because the tables are bound on start; the next
  // start then meets a font dictionary interface lacking one member.
  KernovaTestDropMember("KVFontDictInterface/GetStyle");
  ASSERT_EQ(KernovaStart(TesselGetGetProc(), 240, 0, 0), 1);
  EXPECT_EQ(GetKVFontDictProcs(), nullptr);
  // The loss stays within one interface: the font set table is still bound whole.
  EXPECT_NE(GetKVFontSetProcs(), nullptr);
  // With its table unavailable the wrapper must answer null instead of calling through a slot.
  EXPECT_EQ(KVFontDictNewFont(nullptr, nullptr, nullptr, 0), nullptr);
}

// A binder that takes no interface resolvers gets every member registered one by one, and the
// engine answers the same.
TEST_F(ObjectsTest, MembersAreRegisteredOneByOneWhereTheBinderTakesNoResolvers) {
  KernovaStop();
  // Two hooks are in force for this start: the binder lacks its resolver registration, which
  // forces the one-by-one path, and one member is dropped, which must still take away its whole
  // table on that path.
  TesselTestOmitMember("Tessel", "TesselRegisterInterfaceResolver");
  KernovaTestDropMember("KVFontDictInterface/GetStyle");
  ASSERT_EQ(KernovaStart(TesselGetGetProc(), 240, 0, 0), 1);
  // The binder's hook has served once the start is over. The engine's own hook stays until the
  // next stop, so the checks below see the start made with both.
  TesselTestClearHooks();
  EXPECT_EQ(GetKVFontDictProcs(), nullptr);
  EXPECT_NE(GetKVFontSetProcs(), nullptr);
  KernovaStop();
  // Cleared between stop and start, so that the last start registers every member again and the
  // font dictionary table comes back.
  KernovaTestClearHooks();
  ASSERT_EQ(KernovaStart(TesselGetGetProc(), 240, 0, 0), 1);
  EXPECT_NE(GetKVFontDictProcs(), nullptr);
}

// Handles a thread has just seen live are answered without the live set; one released since must
// be refused all the same, among several the thread keeps.
TEST_F(ObjectsTest, AReleasedHandleIsRefusedAfterItWasSeenLive) {
  // The procedures are called through their slots because the test needs AddRef's answer: 1 for a
  // handle taken as live, 0 for one refused. It is no reference count, since a font fresh from its
  // maker, already holding one reference, also answers 1.
  auto addRef = TesselSlot<KVBaseAddRefProc>(GetKVBaseProcs(), KVBaseSlot::AddRef);
  auto release = TesselSlot<KVBaseReleaseProc>(GetKVBaseProcs(), KVBaseSlot::Release);
  ASSERT_TRUE(addRef && release);
  const std::vector<uint8_t> bytes = ReadFile(Fixture("DejaVuSans.ttf"));
  std::vector<KVObject> fonts;
  // Three fonts rather than one, so that the thread has several handles to remember and the
  // released one sits between two that stay live.
  for (int i = 0; i < 3; ++i) fonts.push_back(FontFromBytes(bytes));
  for (KVObject font : fonts) ASSERT_NE(font, nullptr);
  // The first round lets the thread see each handle live, the second asks again for handles it has
  // just seen. Each AddRef is paired with a release, so every font leaves the loop with its
  // maker's reference alone.
  for (int round = 0; round < 2; ++round)
    for (KVObject font : fonts) {
      ASSERT_EQ(addRef(font), 1);
      release(font);
    }
  // Gives up the maker's reference, the last one. From here the pointer serves as a mere value to
  // ask about, and no object is made before the check, as a new one could be given the same
  // address.
  release(fonts[1]);
  EXPECT_EQ(addRef(fonts[1]), 0);
  // The neighbours must still be accepted after the middle one went. The first release pairs with
  // the AddRef above it, the second gives up the maker's reference.
  for (KVObject font : {fonts[0], fonts[2]}) {
    EXPECT_EQ(addRef(font), 1);
    release(font);
    release(font);
  }
  EXPECT_EQ(addRef(fonts[0]), 0);
}

TEST_F(ObjectsTest, UnansweredMembersAndFailingMakersReturnEngineErrors) {
  // The bytes passed next are those of a good face, so the null font and its error come from the
  // hook and not from the data.
  KernovaTestFailMaker("NewFont");
  EXPECT_EQ(FontFromBytes(ReadFile(Fixture("DejaVuSans.ttf"))), nullptr);
  EXPECT_EQ(PendingComponent(), "KV");
  // Without this the font needed by the rest of the test could not be made either.
  KernovaTestClearHooks();
  // Takes over the returned error, so the checks below leak nothing, and asks for both an error
  // and the engine's own component name. An error raised by another component would not pass.
  auto isEngineError = [](TesselErr error) {
    CTesselError holder(error);
    return !holder.Empty() && std::string(holder.GetComponent().Text()) == "KV";
  };
  // Each through the type its callers use: the sanitizer's function check fails the test when
  // the registered procedure has another type.
  CKVObjectRef font(FontFromBytes(ReadFile(Fixture("DejaVuSans.ttf"))), true);
  ASSERT_TRUE(font.IsSet());
  char name[64];
  uint8_t success = 9;
  EXPECT_TRUE(isEngineError(Dict<KVFontDictGetPlatformMenuNameProc>(
      KVFontDictSlot::GetPlatformMenuName)(font.Get(), 1, 0, name, sizeof name, &success)));
  // No character-to-font mapping data: answered, empty.
  int32_t size = 5;
  // Both outputs start at nonzero values, 5 and 1, so the zeros checked below prove that the call
  // wrote them.
  uint8_t present = 1;
  EXPECT_EQ(Dict<KVFontDictGetComposedCFMAProc>(KVFontDictSlot::GetComposedCFMA)(
                font.Get(), nullptr, &size, &present),
            nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(present, 0);
  // This member is bound under a type without parameters, so it is called with none; it still has
  // to return an error.
  EXPECT_TRUE(isEngineError(Dict<KVUnpublishedProc>(KVFontDictSlot::GetVersionString)()));
  KVObject found = nullptr;
  EXPECT_TRUE(isEngineError(TesselSlot<KVFontSetFindFontProc>(
      GetKVFontSetProcs(), KVFontSetSlot::FindFont)(nullptr, nullptr, &found, nullptr)));
  // A refused search leaves the output null, so a caller that looks at the result before the error
  // finds no font.
  EXPECT_EQ(found, nullptr);
}

// Line metrics in 1/1000 em against the horizontal header fontTools reads.
TEST_F(ObjectsTest, HorizontalMetricsFollowTheHorizontalHeader) {
  if (!HaveFontTools()) GTEST_SKIP() << "python3-fonttools is missing";
  for (const char* file : {"DejaVuSans.ttf", "LiberationSans-Regular.ttf"}) {
    // A face that is not installed is passed over, so the test checks whichever of the two are
    // present.
    if (!fs::exists(Fixture(file))) continue;
    std::string facts;
    // The script prints units per em, descent, ascent and line gap in that order, and the stream
    // below reads them in the same order. The engine's three outputs follow it too: descent,
    // ascent, gap.
    ASSERT_TRUE(kernova_test::Run(
        "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; f = TTFont('" + Fixture(file) +
            "'); h = f['hhea']; "
            "print(f['head'].unitsPerEm, h.descent, h.ascent, h.lineGap)\"",
        &facts));
    std::istringstream in(facts);
    double em = 0, descent = 0, ascent = 0, gap = 0;
    in >> em >> descent >> ascent >> gap;
    CKVObjectRef font(FontFromBytes(ReadFile(Fixture(file))), true);
    ASSERT_TRUE(font.IsSet());
    int32_t units = 0;
    ASSERT_EQ(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetUnitsPerEm)(font.Get(), &units),
              nullptr);
    EXPECT_EQ(units, em) << file;
    float values[3] = {};
    ASSERT_EQ(Dict<KVFontDictGetHorizontalMetricsProc>(KVFontDictSlot::GetHorizontalMetrics)(
                  font.Get(), &values[0], &values[1], &values[2]),
              nullptr);
    // The expected values are fractions of an em: a descent of -512 units in a face of 2048 units
    // to the em is expected as -0.25. Descent keeps its sign.
    EXPECT_NEAR(values[0], descent / em, 1e-5) << file;
    EXPECT_NEAR(values[1], ascent / em, 1e-5) << file;
    EXPECT_NEAR(values[2], gap / em, 1e-5) << file;
  }
  float unused = 0;
  // A null font has to give an error. One variable serves for the three outputs because none of
  // them is read.
  CTesselError error(Dict<KVFontDictGetHorizontalMetricsProc>(KVFontDictSlot::GetHorizontalMetrics)(
      nullptr, &unused, &unused, &unused));
  EXPECT_FALSE(error.Empty());
}

// Character text: one glyph a character as fontTools' best cmap gives it, placed by the hmtx
// advances through the matrix, read back as a data store.
TEST_F(ObjectsTest, CharacterTextLaysOutTheCmapGlyphsAsADataStore) {
  if (!HaveFontTools()) GTEST_SKIP() << "python3-fonttools is missing";
  // Five characters in six UTF-16 units, since U+10300 lies beyond the basic plane and takes a
  // surrogate pair. Counting units instead of characters would give six glyphs, and the size check
  // below expects five.
  const std::u16string text = u"Hi \u041F\U00010300";
  std::string facts;
  // One line of output: units per em, then five glyph IDs, then five advances. A character the
  // cmap lacks prints 0 for both, so the reads below stay in step whatever the face covers.
  ASSERT_TRUE(kernova_test::Run(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; f = TTFont('" +
          Fixture("DejaVuSans.ttf") +
          "'); c = f.getBestCmap(); m = f['hmtx']; "
          "g = [c.get(u) for u in (0x48, 0x69, 0x20, 0x41F, 0x10300)]; "
          "print(f['head'].unitsPerEm, *[f.getGlyphID(n) if n else 0 for n in g], "
          "*[m[n][0] if n else 0 for n in g])\"",
      &facts));
  std::istringstream in(facts);
  double em = 0;
  in >> em;
  uint32_t ids[5];
  double advances[5];
  for (uint32_t& id : ids) in >> id;
  for (double& a : advances) in >> a;
  std::vector<uint8_t> bytes;
  // The run takes its text as big-endian UTF-16 bytes: U+041F becomes 04 1F and U+10300 becomes D8
  // 00 DF 00. The six units give 12 bytes, and the run's length below counts bytes, not
  // characters.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
    bytes.push_back(static_cast<uint8_t>(unit));
  }
  CKVObjectRef font(FontFromBytes(ReadFile(Fixture("DejaVuSans.ttf"))), true);
  ASSERT_TRUE(font.IsSet());
  // The matrix sets the text at size 10, which is where the factor 10 in the expected positions
  // comes from. The run points into the byte vector, which therefore has to outlive the call.
  KVTextCharRun run{{10, 0, 0, 10, 0, 0}, bytes.data(), static_cast<int32_t>(bytes.size())};
  CTesselContainerRef laid;
  laid.Attach(KVNewCPText(font.Get(), &run, 0, 0), true);
  ASSERT_FALSE(laid.Empty());
  // The text is a container, so its data is reached by asking for a method by name and type. The
  // method lookup itself comes from the binder's procedure table.
  auto getMethod = reinterpret_cast<TesselGetMethodV3Proc>(
      TesselGetGetProc()("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc"));
  ASSERT_NE(getMethod, nullptr);
  TesselAtom member = TesselStringAtomNew("GetBlock");
  TesselAtom type = TesselStringAtomNew("TesselDataStoreGetBlockProcV2");
  void* proc = nullptr;
  CTesselError found(getMethod(&proc, laid.Get(), member, type, 1));
  // The atoms were made here and are deleted before the assertions, which would otherwise return
  // early and leak them.
  TesselStringAtomDelete(member);
  TesselStringAtomDelete(type);
  ASSERT_TRUE(found.Empty());
  ASSERT_NE(proc, nullptr);
  auto getBlock = reinterpret_cast<TesselDataStoreGetBlockProcV2>(proc);
  const void* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(getBlock(laid.Get(), 0, &data, &size), nullptr);
  // Block 0 holds the whole text, one record for each of the five characters.
  ASSERT_EQ(size, 5 * sizeof(KernovaTestGlyph));
  std::vector<KernovaTestGlyph> records(5);
  // Copying the records out avoids relying on the alignment of a block that is known only as an
  // untyped pointer.
  std::memcpy(records.data(), data, size);
  double x = 0;
  // Each glyph is checked at the sum of the advances before it, so x grows after the checks and
  // the first glyph stands at 0. An advance of 1024 units in a 2048-unit em moves x by 1024 * 10 /
  // 2048 = 5.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].glyph, ids[i]) << i;
    EXPECT_NEAR(records[i].h, x, 0.001) << i;
    EXPECT_EQ(records[i].v, 0) << i;
    x += advances[i] * 10 / em;
  }
  // Reading past the last block is no error: it succeeds with size 0, which is how a reader of the
  // store finds its end.
  ASSERT_EQ(getBlock(laid.Get(), 1, &data, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // No font or no text is refused.
  EXPECT_EQ(KVNewCPText(nullptr, &run, 0, 0), nullptr);
  // Taking the error here also clears it, so the check after the next call can't pass on an error
  // left by this one.
  EXPECT_EQ(PendingComponent(), "KV");
  EXPECT_EQ(KVNewCPText(font.Get(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(PendingComponent(), "KV");
}

// A text lends back the font and encoding it was made with, and keeps them alive when its maker
// lets go of them.
TEST_F(ObjectsTest, TextsLendTheirFontAndEncoding) {
  // Counted before the font, the encoding and the text exist, so the comparison at the end shows
  // whether each of them was let go.
  const int32_t live = KernovaTestLive();
  KVObject font = FontFromBytes(ReadFile(Fixture("DejaVuSans.ttf")));
  ASSERT_NE(font, nullptr);
  KVObject encoding = KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsiCodes);
  KVTextGlyphRun run{};
  // The run has a size and an encoding but no glyphs, which is enough for a text that is asked
  // just for its font and encoding.
  run.matrix[0] = run.matrix[3] = 12;
  run.encoding = encoding;
  KVObject made = nullptr;
  ASSERT_EQ(TesselSlot<KVNewTextProcV3>(GetKVNewTextProcs(), KVNewTextSlot::NewText)(
                font, &run, 0, 0, &made),
            nullptr);
  CTesselContainerRef text;
  text.Attach(made, true);
  // Each of these temporaries adopts a maker's reference and drops it at the end of its statement.
  // From here the text's own references keep both objects alive, and the two raw pointers remain
  // for comparison.
  CKVObjectRef{font, true};
  CKVObjectRef{encoding, true};
  // Looks up a method of the text by name and type. The atoms are deleted whether or not it was
  // found, and a failed lookup gives null, which the assertions below catch before any call.
  auto method = [&](const char* name, const char* type) {
    void* proc = nullptr;
    TesselAtom member = TesselStringAtomNew(name), procType = TesselStringAtomNew(type);
    CTesselError found(reinterpret_cast<TesselGetMethodV3Proc>(TesselGetGetProc()(
        "TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc"))(
        &proc, text.Get(), member, procType, 1));
    TesselStringAtomDelete(member);
    TesselStringAtomDelete(procType);
    return found.Empty() ? proc : nullptr;
  };
  auto getFont = reinterpret_cast<KVTextGetFontProc>(method("GetFont", "KVTextGetFont"));
  auto getEncoding =
      reinterpret_cast<KVTextGetEncodingProc>(method("GetEncoding", "KVTextGetEncoding"));
  ASSERT_NE(getFont, nullptr);
  ASSERT_NE(getEncoding, nullptr);
  // Both are lent: the getters hand over no reference, so the test must not release them. A
  // release here would take away the one the text holds.
  KVObject lent = nullptr, lentEncoding = nullptr;
  ASSERT_EQ(getFont(text.Get(), &lent), nullptr);
  ASSERT_EQ(getEncoding(text.Get(), &lentEncoding), nullptr);
  EXPECT_EQ(lent, font);
  EXPECT_EQ(lentEncoding, encoding);
  // Still live: the font answers, and goes with the text.
  int32_t glyphs = 0;
  // A real question put to the lent font, since equal pointers alone would not show that the
  // object behind them still lives.
  EXPECT_EQ(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumGlyphs)(lent, &glyphs), nullptr);
  EXPECT_EQ(glyphs, 6253);
  EXPECT_FALSE(CTesselError(getFont(nullptr, &lent)).Empty());
  // Dropping the text drops the last references to the font and the encoding, so the count must
  // return to its starting value. The lent pointers are dead from here on.
  text = CTesselContainerRef();
  EXPECT_EQ(KernovaTestLive(), live);
}

// Glyph boxes of a horizontal and a vertical instance differ by the vertical origin: half the
// advance across and, from vmtx, the top side bearing above the glyph's top (fontTools' values).
TEST_F(ObjectsTest, VerticalInstancesPlaceGlyphsBelowTheirVerticalOrigin) {
  const std::string path = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  if (!HaveFontTools() || !fs::exists(path)) GTEST_SKIP() << "fontTools or the IPA font missing";
  std::string facts;
  // The script uses newlines because a Python loop can't follow other statements after a
  // semicolon. It prints a row for each of three characters, then the units per em, which is why
  // that value is read last.
  ASSERT_TRUE(kernova_test::Run(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; f = TTFont('" + path +
          "'); c = f.getBestCmap()\n"
          "for u in (0x3042, 0x41, 0x3002):\n"
          "  n = c[u]; g = f['glyf'][n]\n"
          "  print(f.getGlyphID(n), f['hmtx'][n][0], f['vmtx'][n][1] + g.yMax, g.xMin, g.yMin)\n"
          "print(f['head'].unitsPerEm)\"",
      &facts));
  std::istringstream in(facts);
  struct Glyph {
    int32_t id;
    double advance, originY, xMin, yMin;
  } glyphs[3];
  for (Glyph& g : glyphs) in >> g.id >> g.advance >> g.originY >> g.xMin >> g.yMin;
  double em = 0;
  in >> em;
  // The value is divided by further down, and it would still be 0 had the output been short or
  // unreadable.
  ASSERT_GT(em, 0);
  CKVObjectRef font(FontFromBytes(ReadFile(path)), true);
  ASSERT_TRUE(font.IsSet());
  const float matrix[6] = {1000, 0, 0, 1000, 0, 0};
  // Makes an instance of the same font and matrix with the given options; null options give the
  // horizontal one. It uses EXPECT because a fatal assertion can't be used in a function that
  // returns a value.
  auto instance = [&](const KVFontInstanceOptions* options) {
    KVObject out = nullptr;
    EXPECT_EQ(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                              KVFontInstanceSlot::NewFontInstance)(
                  &out, font.Get(), matrix, nullptr, options),
              nullptr);
    return CKVObjectRef(out, true);
  };
  const KVFontInstanceOptions vertical{1};
  CKVObjectRef across = instance(nullptr), down = instance(&vertical);
  ASSERT_TRUE(across.IsSet() && down.IsSet());
  auto direction = [](const CKVObjectRef& i) {
    int32_t value = -1;
    EXPECT_EQ(
        TesselSlot<KVFontInstanceGetWritingDirectionProc>(
            GetKVFontInstanceProcs(), KVFontInstanceSlot::GetWritingDirection)(i.Get(), &value),
        nullptr);
    return value;
  };
  EXPECT_EQ(direction(across), 0);
  EXPECT_EQ(direction(down), 1);
  // Gives the box of one glyph in the instance's space. Elements 0 and 1 are its left and bottom
  // edges, the two compared with xMin and yMin below.
  auto box = [](const CKVObjectRef& i, int32_t glyph) {
    std::array<float, 4> b{};
    EXPECT_EQ(TesselSlot<KVFontInstanceGetBBoxProc>(
                  GetKVFontInstanceProcs(), KVFontInstanceSlot::GetBBox)(i.Get(), glyph, b.data()),
              nullptr);
    return b;
  };
  // Turns font units into the instances' space, which the matrix makes 1000 to the em: with 2048
  // units to the em, 1024 units become 500.
  const double scale = 1000 / em;
  for (const Glyph& g : glyphs) {
    const auto h = box(across, g.id), v = box(down, g.id);
    EXPECT_NEAR(h[0], g.xMin * scale, 0.01) << g.id;
    EXPECT_NEAR(h[1], g.yMin * scale, 0.01) << g.id;
    EXPECT_NEAR(v[0] - h[0], g.advance * scale / 2, 0.01) << g.id;
    // The script's third number, top side bearing plus yMax, is the height of the vertical origin
    // above the baseline. The vertical box lies lower by that much, so the horizontal bottom minus
    // the vertical one is positive.
    EXPECT_NEAR(h[1] - v[1], g.originY * scale, 0.01) << g.id;
  }
  // Glyph -1 is the font's box, the same in both.
  EXPECT_EQ(box(across, -1), box(down, -1));
}

TEST_F(ObjectsTest, DamagedOrEmptyDataMakesNoFont) {
  std::vector<uint8_t> truncated = ReadFile(Fixture("DejaVuSans.ttf"));
  // The first 100 bytes keep the start of a valid TrueType file but not its tables, so the data
  // looks right at first and fails later than plain rubbish does.
  truncated.resize(100);
  const std::vector<uint8_t> cases[] = {
      {}, {'%', '!', 'P', 'S'}, truncated, std::vector<uint8_t>(5000, 0xFF)};
  for (const auto& bytes : cases) {
    // Blocks of 7 bytes make the engine meet the damage across block borders. Each refusal must
    // leave an engine error, and taking it readies the check of the next case.
    EXPECT_EQ(FontFromBytes(bytes, 7), nullptr) << bytes.size();
    EXPECT_EQ(PendingComponent(), "KV");
  }
}

TEST_F(ObjectsTest, CopiesAndFauxFontsShareAFaceAndCarryTheirValues) {
  CKVObjectRef base(FontFromBytes(ReadFile(Fixture("NimbusSans-Regular.t1")), 333), true);
  ASSERT_TRUE(base.IsSet());
  KVObject values = nullptr;
  ASSERT_EQ(Dict<KVFontValuesNewProc>(KVFontDictSlot::FontValuesNew)(&values), nullptr);
  CKVObjectRef valuesRef(values, true);
  // This values object is used for the copies and the faux font alike, so both are expected to
  // carry this name.
  ASSERT_EQ(Dict<KVFontValuesSetFontNameProc>(KVFontDictSlot::FontValuesSetFontName)(
                values, "ABCDEF+Renamed"),
            nullptr);
  CKVFontDict copy(KVFontDictNewCopiedFont(base.Get(), values), true);
  ASSERT_TRUE(copy.IsSet());
  EXPECT_STREQ(copy.GetFontName().Text(), "ABCDEF+Renamed");
  EXPECT_EQ(Technology(copy.Get()), 0);
  // A copy is no instance of its original: it answers the shadow font the original answers, so
  // a renamed copy of a plain font has none and one of a synthetic font has the synthetic's base.
  auto shadowOf = [](KVObject font) {
    // The getter hands over a reference, which the temporary drops at once. The pointer returned
    // is good for comparing with fonts the test still holds, not for use.
    KVObject shadow = nullptr;
    EXPECT_EQ(Dict<KVFontDictGetShadowFontProc>(KVFontDictSlot::GetShadowFont)(font, &shadow),
              nullptr);
    CKVObjectRef{shadow, true};
    return shadow;
  };
  EXPECT_EQ(shadowOf(copy.Get()), nullptr);
  CKVFontDict bold(KVFontDictNewSyntheticFont(base.Get(), 1.0f, 0.0f, 1), true);
  ASSERT_TRUE(bold.IsSet());
  // The synthetic font names the font it was made from, and its copy below must name that same
  // base rather than the synthetic font it was copied from.
  EXPECT_EQ(shadowOf(bold.Get()), base.Get());
  CKVFontDict boldCopy(KVFontDictNewCopiedFont(bold.Get(), values), true);
  ASSERT_TRUE(boldCopy.IsSet());
  EXPECT_EQ(shadowOf(boldCopy.Get()), base.Get());

  // A faux font stands on the host's Helvetica face under its own name.
  CKVFontDict faux(KVFontDictNewFauxFont(values, nullptr), true);
  ASSERT_TRUE(faux.IsSet());
  EXPECT_STREQ(faux.GetFontName().Text(), "ABCDEF+Renamed");
  int32_t glyphs = 0;
  Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumGlyphs)(faux.Get(), &glyphs);
  // The glyph count identifies the face that was chosen: the values carry a name but no program,
  // so the glyphs must come from the host's face.
  EXPECT_EQ(glyphs, 855);
  // Serif descriptions need Times-Roman, which the fixtures lack.
  KVFontDesc serif{};
  // The same values object now has a description asking for serifs, which leads to a face that
  // isn't there. The maker must then fail with an engine error instead of falling back to
  // Helvetica.
  serif.flags = 2;
  ASSERT_EQ(
      Dict<KVFontValuesSetFontDescProc>(KVFontDictSlot::FontValuesSetFontDesc)(values, &serif),
      nullptr);
  EXPECT_EQ(KVFontDictNewFauxFont(values, nullptr), nullptr);
  EXPECT_EQ(PendingComponent(), "KV");

  KVObject components = nullptr;
  ASSERT_EQ(Dict<KVComponentFontsNewProc>(KVFontDictSlot::ComponentFontsNew)(&components), nullptr);
  CKVObjectRef componentsRef(components, true);
  // Passing false makes the holder take a reference of its own, so base keeps the one it has.
  KVComponentFontsAdd(components, CKVFontDict(base.Get(), false), nullptr, nullptr);
  KVComponentFontsAdd(components, copy, nullptr, nullptr);
  CKVFontDict composite(KVFontDictNewCompositeFont(components, nullptr, 0), true);
  ASSERT_TRUE(composite.IsSet());
  EXPECT_EQ(Technology(composite.Get()), 4);
  // Components are numbered from 0 in the order they were added, so 1 is the renamed copy and not
  // the base font.
  CKVFontDict second = composite.GetNthComposedComponent(1);
  EXPECT_EQ(second.Get(), copy.Get());
}

// A font instance of a font under an encoding (may be null) scaled by ten.
CKVObjectRef Instance(KVObject font, KVObject encoding) {
  const float matrix[6] = {10, 0, 0, 10, 0, 0};
  KVObject made = nullptr;
  EXPECT_EQ(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(
                GetKVFontInstanceProcs(), KVFontInstanceSlot::NewFontInstance)(&made, font, matrix,
                                                                               encoding, nullptr),
            nullptr);
  return CKVObjectRef(made, true);
}
// Gives the glyph a code maps to, or -1 if the call wrote none. The error itself is not checked
// here, so callers compare the result with a known glyph or ask for one above 0.
int32_t GlyphOf(const CKVObjectRef& instance, uint32_t code) {
  int32_t glyph = -1;
  TesselSlot<KVFontInstanceGetGlyphIDProc>(
      GetKVFontInstanceProcs(), KVFontInstanceSlot::GetGlyphID)(instance.Get(), code, &glyph);
  return glyph;
}
float WidthOf(const CKVObjectRef& instance, uint32_t code) {
  float width = -1;
  EXPECT_EQ(
      TesselSlot<KVFontInstanceGetWidthProc>(
          GetKVFontInstanceProcs(), KVFontInstanceSlot::GetWidth)(instance.Get(), code, &width),
      nullptr);
  return width;
}
// An empty values object with a reference the caller adopts; filled or not, it can be handed to
// the faux font maker.
KVObject NewValues() {
  KVObject values = nullptr;
  EXPECT_EQ(Dict<KVFontValuesNewProc>(KVFontDictSlot::FontValuesNew)(&values), nullptr);
  return values;
}

TEST_F(ObjectsTest, AFauxFontTakesItsCodesAndAdvancesFromItsDescription) {
  CKVObjectRef plainValues(NewValues(), true);
  // Made from empty values, this font shows the face's own codes and advances, against which the
  // described font is compared below.
  CKVFontDict plain(KVFontDictNewFauxFont(plainValues.Get(), nullptr), true);
  ASSERT_TRUE(plain.IsSet()) << "the Helvetica face is missing";
  // Code 65 draws "B" at a quarter em; code 67 keeps the face's own advance.
  const char* names[256] = {};
  names[65] = "B";
  names[67] = "C";
  CKVObjectRef encoding(KVEncodingNewFromGlyphNames(names, 256, 0), true);
  ASSERT_TRUE(encoding.IsSet());
  CKVObjectRef values(NewValues(), true);
  KVFontDesc desc{};
  desc.encoding = encoding.Get();
  // Widths are in thousandths of an em, so 250 at the instance's size of 10 is 250 / 1000 * 10 =
  // 2.5. The other widths stay 0, which means none given: code 67 then takes the face's advance.
  desc.widths[65] = 250;
  ASSERT_EQ(
      Dict<KVFontValuesSetFontDescProc>(KVFontDictSlot::FontValuesSetFontDesc)(values.Get(), &desc),
      nullptr);
  CKVFontDict faux(KVFontDictNewFauxFont(values.Get(), nullptr), true);
  ASSERT_TRUE(faux.IsSet());
  // The description held a plain pointer to the encoding. Dropping both references before the font
  // is used shows that the font keeps them alive itself.
  values = CKVObjectRef();  // the font keeps what it was described with
  encoding = CKVObjectRef();

  CKVObjectRef fauxAt = Instance(faux.Get(), nullptr), plainAt = Instance(plain.Get(), nullptr);
  EXPECT_EQ(GlyphOf(fauxAt, 65), GlyphOf(plainAt, 66));
  // Guards the check above: were codes 65 and 66 both mapped to the same fallback glyph, it would
  // hold without the description having any effect.
  EXPECT_NE(GlyphOf(fauxAt, 65), GlyphOf(plainAt, 65));
  EXPECT_FLOAT_EQ(WidthOf(fauxAt, 65), 2.5f);
  // A failed or empty answer would be -1 or 0; ruling those out keeps the next comparison from
  // passing on two equal failures.
  EXPECT_GT(WidthOf(plainAt, 67), 0.0f);
  EXPECT_FLOAT_EQ(WidthOf(fauxAt, 67), WidthOf(plainAt, 67));
  TesselAtom name = nullptr;
  ASSERT_EQ(Dict<KVFontDictGetNthDefaultT1EncGlyphNameProc>(
                KVFontDictSlot::GetNthDefaultT1EncGlyphName)(faux.Get(), 65, &name),
            nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(TesselStringAtomText(name), "B");
  // The name came as an atom owned by the caller, so it is deleted once its text has been
  // compared.
  TesselStringAtomDelete(name);
  // A copy keeps the description.
  CKVFontDict copy(KVFontDictNewCopiedFont(faux.Get(), nullptr), true);
  EXPECT_FLOAT_EQ(WidthOf(Instance(copy.Get(), nullptr), 65), 2.5f);

  // Anything but an encoding is refused.
  desc.encoding = faux.Get();
  CKVObjectRef other(NewValues(), true);
  CTesselError refused(
      Dict<KVFontValuesSetFontDescProc>(KVFontDictSlot::FontValuesSetFontDesc)(other.Get(), &desc));
  EXPECT_FALSE(refused.Empty());
}

TEST_F(ObjectsTest, EncodingsAnswerTheNamesTheyWereMadeWith) {
  // Turns an answer into text: a null atom means the code has no name and reads "(none)". The text
  // is copied before the atom is deleted.
  auto nameOf = [](KVObject encoding, int32_t code) {
    TesselAtom name = nullptr;
    EXPECT_EQ(TesselSlot<KVEncodingGetNthNameProc>(
                  GetKVEncodingProcs(), KVEncodingSlot::GetNthName)(encoding, code, &name),
              nullptr);
    std::string text = name ? TesselStringAtomText(name) : "(none)";
    TesselStringAtomDelete(name);
    return text;
  };
  // A name of 300 characters has to come back whole, through a plain encoding and through an
  // instance over it.
  const std::string longName(300, 'g');
  const char* names[256] = {};
  names[0] = "space";
  names[1] = "";  // an empty name names nothing
  names[2] = longName.c_str();
  names[200] = "uni4E00";
  names[255] = "ydieresis";
  // Only the first count names are taken.
  CKVObjectRef shortList(KVEncodingNewFromGlyphNames(names, 3, 0), true);
  CKVObjectRef full(KVEncodingNewFromGlyphNames(names, 256, 0), true);
  CKVObjectRef winAnsi(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
  // An instance over a base without names of its own takes the base's.
  CKVObjectRef instance(KVEncodingNewInstance(full.Get(), 0, nullptr, 0, -1, -1, -1, -1, 0), true);
  ASSERT_TRUE(shortList.IsSet() && full.IsSet() && winAnsi.IsSet() && instance.IsSet());
  // The table holds bare handles, so the four references above must stay in scope until the loop
  // has run.
  const struct {
    KVObject encoding;
    int32_t code;
    std::string name;
  } cases[] = {
      {shortList.Get(), 0, "space"},      {shortList.Get(), 1, "(none)"},
      {shortList.Get(), 2, longName},     {shortList.Get(), 200, "(none)"},
      {full.Get(), 200, "uni4E00"},       {full.Get(), 255, "ydieresis"},
      {full.Get(), 3, "(none)"},          {winAnsi.Get(), 65, "A"},
      {winAnsi.Get(), 0, "(none)"},       {instance.Get(), 2, longName},
      {instance.Get(), 255, "ydieresis"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameOf(c.encoding, c.code), c.name) << c.code;
}

TEST_F(ObjectsTest, ComponentsKeepTheirMatricesAndEncodings) {
  CKVObjectRef base(FontFromBytes(ReadFile(Fixture("DejaVuSans.ttf"))), true);
  ASSERT_TRUE(base.IsSet());
  CKVObjectRef encoding(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
  ASSERT_TRUE(encoding.IsSet());
  KVObject components = nullptr;
  ASSERT_EQ(Dict<KVComponentFontsNewProc>(KVFontDictSlot::ComponentFontsNew)(&components), nullptr);
  CKVObjectRef componentsRef(components, true);
  // Scales by one half and raises by a quarter, so a lost or swapped matrix differs from the
  // identity in both scale and offset.
  const float half[6] = {0.5f, 0, 0, 0.5f, 0, 0.25f};
  const CKVFontDict font(base.Get(), false);
  KVComponentFontsAdd(components, font, nullptr, nullptr);
  KVComponentFontsAdd(components, font, half, encoding.Get());
  // Adding reports its failures through the pending error, so none pending means both components
  // were taken: one with nothing given, one with a matrix and an encoding.
  EXPECT_EQ(TakeError(), false);
  // A font given for the encoding is refused and adds nothing.
  KVComponentFontsAdd(components, font, nullptr, base.Get());
  EXPECT_EQ(TakeError(), true);
  CKVFontDict composite(KVFontDictNewCompositeFont(components, nullptr, 0), true);
  ASSERT_TRUE(composite.IsSet());
  // The list is let go before the composite is read, so the answers below have to come from what
  // the composite holds itself.
  componentsRef = CKVObjectRef();
  CKVFontDict copy(KVFontDictNewCopiedFont(composite.Get(), nullptr), true);
  for (const CKVFontDict* f : {&composite, &copy}) {
    int32_t count = 0;
    Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumComposedComponents)(f->Get(), &count);
    // Two, not three: the refused addition left nothing behind, neither in the composite nor in
    // its copy.
    EXPECT_EQ(count, 2);
    const float* wanted[2] = {nullptr, half};
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    for (int32_t n = 0; n < 2; ++n) {
      float m[6] = {};
      ASSERT_EQ(Dict<KVFontDictGetNthComposedMatrixProc>(KVFontDictSlot::GetNthComposedMatrix)(
                    f->Get(), n, m),
                nullptr);
      // A component added without a matrix reads back as the identity, not as zeros or an error.
      for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m[i], (wanted[n] ? wanted[n] : identity)[i]);
      KVObject got = nullptr;
      ASSERT_EQ(Dict<KVFontDictGetNthComposedEncodingProc>(KVFontDictSlot::GetNthComposedEncoding)(
                    f->Get(), n, &got),
                nullptr);
      // The getter hands over a reference, adopted here so that each round releases its own. For
      // the first component there is no encoding and the handle is null.
      CKVObjectRef held(got, true);
      EXPECT_EQ(got, n == 1 ? encoding.Get() : nullptr);
    }
    float m[6];
    // Index 2 is one past the last of two components and has to give an error rather than a
    // default matrix.
    CTesselError beyond(Dict<KVFontDictGetNthComposedMatrixProc>(
        KVFontDictSlot::GetNthComposedMatrix)(f->Get(), 2, m));
    EXPECT_FALSE(beyond.Empty());
  }
}

TEST_F(ObjectsTest, OnlyIDsOfScannedFontsAreOpened) {
  CKVFontSet set = KVFontSetNew(1);
  // An ID is a path, a '#' and a face index. This one is well formed and names a file that exists,
  // so the refusal can't rest on its form: the path was not among the scanned fonts.
  EXPECT_FALSE(set.FindFontByID("/etc/passwd#0").IsSet());
  EXPECT_EQ(PendingComponent(), "KV");
  // Fixtures are links: the scanned path is the link's.
  CKVFontDict font = set.FindFontByID((Fixture("DejaVuSans.ttf") + "#0").c_str());
  ASSERT_TRUE(font.IsSet());
  EXPECT_STREQ(font.GetFontName().Text(), "DejaVuSans");
  // The path is a scanned one, but the index asks for a second face in a file that has one.
  EXPECT_FALSE(set.FindFontByID((Fixture("DejaVuSans.ttf") + "#1").c_str()).IsSet());
  // Clears the error that the refused lookup left pending.
  TakeError();
}

// A font set over one folder; empty when the folder cannot be added.
CKVFontSet SetOverFolder(const fs::path& folder) {
  CKVFontSet set = KVFontSetNew(1);
  const char* paths[1] = {folder.c_str()};
  // The paths go in as an array of one, and the folder is scanned without any wait for a sync.
  // Callers assert that the set returned is not empty before they use it.
  if (TesselSlot<KVFontSetAddDirectoriesProc>(GetKVFontSetProcs(), KVFontSetSlot::AddDirectories)(
          set.Get(), 1, paths, nullptr, 1, 0) != nullptr)
    return CKVFontSet();
  return set;
}

TEST_F(ObjectsTest, SyncRescansAFolderThatChanged) {
  const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (!fs::exists(bold)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  // The process ID in the name keeps test processes running at the same time out of each other's
  // folders.
  const fs::path folder = fs::temp_directory_path() / ("kernova-sync-" + std::to_string(getpid()));
  fs::create_directories(folder);
  CKVFontSet set = SetOverFolder(folder);
  ASSERT_TRUE(set.IsSet());
  auto sets = GetKVFontSetProcs();
  // Starts at 9, neither of the two answers, so the 0 expected of the first sync must have been
  // written by it.
  uint8_t changed = 9;
  ASSERT_EQ(TesselSlot<KVFontSetSyncProc>(sets, KVFontSetSlot::Sync)(set.Get(), &changed), nullptr);
  EXPECT_EQ(changed, 0);
  // Not found before the copy, which shows that the set sees just the given folder and that the
  // later match is due to the rescan.
  EXPECT_FALSE(set.FindFontSimple("DejaVuSans-Bold", kKVAnyKind).font.IsSet());
  TakeError();
  // The file name differs from the font's name, so the match below shows that fonts are found by
  // the name inside the file.
  fs::copy_file(bold, folder / "sub.ttf");
  ASSERT_EQ(TesselSlot<KVFontSetSyncProc>(sets, KVFontSetSlot::Sync)(set.Get(), &changed), nullptr);
  EXPECT_EQ(changed, 1);
  auto match = set.FindFontSimple("DejaVuSans-Bold", kKVTechTrueType);
  EXPECT_TRUE(match.font.IsSet());
  // The kind asked for also counts: the same name under Type 1 finds nothing, as the file is
  // TrueType.
  EXPECT_FALSE(set.FindFontSimple("DejaVuSans-Bold", kKVTechType1).font.IsSet());
  TakeError();
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// A folder's fonts are taken in the order of their paths compared name by name, so the first of
// two faces of one name is the one std::filesystem orders first; links to folders are not
// followed, and a file is a font by its extension in any case.
TEST_F(ObjectsTest, AFolderScanOrdersPathsByNameAndFollowsNoFolderLinks) {
  const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (!fs::exists(bold)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const fs::path folder = fs::temp_directory_path() / ("kernova-order-" + std::to_string(getpid()));
  const fs::path elsewhere = folder.string() + "-linked";
  fs::create_directories(folder / "a");
  fs::create_directories(elsewhere);
  // These paths tell the two orders apart. As plain strings "a-b.ttf" comes before "a/b.ttf",
  // since '-' sorts below '/'. Compared name by name, "a" comes before "a-b.ttf", so a/b.ttf is
  // first.
  const std::vector<fs::path> copies = {folder / "ab.ttf", folder / "a-b.ttf",
                                        folder / "a" / "b.ttf"};
  for (const fs::path& copy : copies) fs::copy_file(bold, copy);
  // Were it taken for a font, it would come before the three copies, since '.' sorts below 'a',
  // and the first check would fail.
  fs::copy_file(bold, folder / ".ttf");  // a hidden file, no extension
  fs::copy_file(bold, elsewhere / "0.ttf");
  // The link's name sorts before "a", so if the scan followed it, its 0.ttf would be found first
  // instead of the expected copy.
  fs::create_directory_symlink(elsewhere, folder / "0");
  // std::filesystem::path compares element by element, so the smallest path is the one the scan
  // should reach first.
  const fs::path expected = *std::min_element(copies.begin(), copies.end());
  CKVFontSet set = SetOverFolder(folder);
  ASSERT_TRUE(set.IsSet());
  auto sets = GetKVFontSetProcs();
  // Each file is the same face under the same name, so the ID, which holds the path, tells which
  // copy was taken. A failure gives a text that no path matches. The buffer is read by its size
  // and freed by its holder.
  const auto firstFound = [&] {
    CKVFontDict font = set.FindFontSimple("DejaVuSans-Bold", kKVTechTrueType).font;
    TesselSharedBuff id = nullptr;
    if (!font.IsSet() ||
        Dict<KVFontDictGetFontIDProc>(KVFontDictSlot::GetFontID)(font.Get(), &id) != nullptr)
      return std::string("<none>");
    CTesselSharedBuffer holder(id);
    return std::string(static_cast<const char*>(holder.Data()), holder.Size());
  };
  EXPECT_EQ(firstFound(), expected.string() + "#0");
  // Sorts before the other copies and has its extension in capitals, so finding it first shows
  // both that the case is ignored and that a rescan puts new files in order, not at the end.
  fs::copy_file(bold, folder / "0.TTF");
  uint8_t changed = 0;
  ASSERT_EQ(TesselSlot<KVFontSetSyncProc>(sets, KVFontSetSlot::Sync)(set.Get(), &changed), nullptr);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(firstFound(), (folder / "0.TTF").string() + "#0");
  std::error_code ec;
  fs::remove_all(folder, ec);
  // Removed separately, since remove_all deletes the link in the first folder without following
  // it.
  fs::remove_all(elsewhere, ec);
}

TEST_F(ObjectsTest, ATypeOneCProgramOfAPDFWriterReadsAsType1) {
  if (!HaveFontTools() || !kernova_test::Run("command -v ps2pdf qpdf >/dev/null"))
    GTEST_SKIP() << "ps2pdf, qpdf or python3-fonttools is missing";
  const fs::path folder = fs::temp_directory_path() / ("kernova-cff-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string f = folder.string();
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the command below reads it.
  std::ofstream(f + "/t.ps") << "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto "
                                "(Hello AB) show showpage\n";
  // The prepress setting embeds Helvetica although it is a standard font. The second step rewrites
  // the PDF as plain text so that grep can find the object number of the font program, and the
  // last writes that stream, decoded, to a file. Number and stream must come from the same q.pdf.
  ASSERT_TRUE(
      kernova_test::Run("cd '" + f +
                        "' && ps2pdf -dPDFSETTINGS=/prepress t.ps t.pdf && "
                        "qpdf --qdf --object-streams=disable t.pdf q.pdf && "
                        "n=$(grep -a -o '/FontFile3 [0-9]*' q.pdf | head -1 | cut -d' ' -f2) && "
                        "qpdf --show-object=$n --filtered-stream-data q.pdf > font.cff"));
  std::string name;
  std::ofstream(f + "/name.py")
      << "import sys\nfrom fontTools.cffLib import CFFFontSet\nc = CFFFontSet()\n"
         "c.decompile(open(sys.argv[1], 'rb'), None)\nprint(c.fontNames[0], end='')\n";
  // The expected name is read from the program itself, because a PDF writer may put a subset tag
  // before it. The script prints no newline, so the output can be compared as it is.
  ASSERT_TRUE(
      kernova_test::Run("/usr/bin/python3 '" + f + "/name.py' '" + f + "/font.cff'", &name));
  CKVFontDict font(FontFromBytes(ReadFile(f + "/font.cff")), true);
  ASSERT_TRUE(font.IsSet());
  EXPECT_STREQ(font.GetFontName().Text(), name.c_str());
  // 0 is the answer that the copy of a Type 1 face gives as well: compact font data on its own
  // counts as Type 1.
  EXPECT_EQ(Technology(font.Get()), 0);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Encoding 3 at size 1000: DejaVuSans lists code page 1252, so codes are WinAnsiEncoding's and
// glyphs and advances are what fontTools reads; a Type 1 program without that code page keeps its
// own encoding.
TEST_F(ObjectsTest, WinAnsiCodesEncodingGivesFontToolsGlyphsAndAdvances) {
  std::string facts;
  // Prints a glyph ID and an advance in thousandths of an em for each of three names. Their order,
  // A, space, W, is that of the codes 65, 32, 87 read back below.
  ASSERT_TRUE(
      kernova_test::Run("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
                        "f = TTFont('" +
                            Fixture("DejaVuSans.ttf") +
                            "')\n"
                            "for g in ['A', 'space', 'W']: print(f.getGlyphID(g), "
                            "f['hmtx'][g][0] * 1000 / f['head'].unitsPerEm)\"",
                        &facts));
  std::istringstream in(facts);
  CKVFontDict font(FontFromBytes(ReadFile(Fixture("DejaVuSans.ttf"))), true);
  ASSERT_TRUE(font.IsSet());
  CKVObjectRef encoding(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsiCodes), true);
  ASSERT_TRUE(encoding.IsSet());
  const float matrix[6] = {1000, 0, 0, 1000, 0, 0};
  KVObject made = nullptr;
  ASSERT_EQ(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                            KVFontInstanceSlot::NewFontInstance)(
                &made, font.Get(), matrix, encoding.Get(), nullptr),
            nullptr);
  CKVObjectRef instance(made, true);
  for (uint32_t code : {65u, 32u, 87u}) {
    int32_t glyph = -1;
    double advance = 0;
    // Stops at the first missing pair and shows the script's output, so a failed script is not
    // mistaken for wrong glyphs.
    ASSERT_TRUE(in >> glyph >> advance) << facts;
    EXPECT_EQ(GlyphOf(instance, code), glyph) << code;
    EXPECT_NEAR(WidthOf(instance, code), advance, 0.01) << code;
  }

  CKVFontDict type1(FontFromBytes(ReadFile(Fixture("NimbusSans-Regular.t1"))), true);
  CKVObjectRef winAnsi(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
  CKVObjectRef builtin(KVEncodingNewFromPreDefEncoding(kKVEncodingBuiltin), true);
  // Three instances of one Type 1 face: by WinAnsi names, by the WinAnsi codes encoding, and by
  // the built-in encoding that the second should fall back to.
  const CKVObjectRef byNames = Instance(type1.Get(), winAnsi.Get());
  const CKVObjectRef own = Instance(type1.Get(), encoding.Get());
  const CKVObjectRef standard = Instance(type1.Get(), builtin.Get());
  // Shows that the face has a Euro and that WinAnsi names reach it at 0x80. The next check then
  // compares that same code with the built-in encoding's answer.
  EXPECT_GT(GlyphOf(byNames, 0x80), 0);  // the Euro
  EXPECT_EQ(GlyphOf(own, 0x80), GlyphOf(standard, 0x80));
  EXPECT_EQ(GlyphOf(own, 65), GlyphOf(standard, 65));
}

}  // namespace
}  // namespace kernova_test
