// Font download over a test font engine whose generator writes one marker line per procset, font
// and glyph: procsets by bit, the download decision and its reuse, permissions, the multiple-master
// base, VM estimates and accounting, undefining at the last use and selectfont.
#include "postscript/job/ps_font_download.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fonts/model/pd_font_private.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/fontengine/tests/kv_env.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_font_callbacks.h"
#include "postscript/job/ps_job_stages.h"
#include "support/streams/as_stm_proc.h"

namespace kd = kernova_double;

namespace {

// ---- The test engine ----
struct FakeFont {
  // Decides which download path a font takes. The tests send 0 as Type 1, 1 as TrueType and 2 as a
  // CID font, while 3 cannot be downloaded. FakeFont is built by position in most tests, so the
  // order of these fields matters.
  int32_t technology = 0;
  bool cff = false;
  int32_t glyphs = 100;
  int32_t axes = 0;
  // A bit mask with the three low bits set by default. The permission test takes one away at a
  // time: 3 lacks bit 4 and 5 lacks bit 2.
  int32_t permissions = 7;
  // Borrowed: the reference belongs to the shadow font's own entry in the engine's font map, so
  // this field is not released separately.
  KVObject shadow = nullptr;
};

// What one generator has already written. Repeated requests write nothing, so the text a test
// takes shows just what a download added. Flags, mode and kind are kept for the tests to check.
struct FakeGenerator {
  std::string font;
  int32_t flags = 0, mode = 0, kind = 0;
  CTesselContainerRef stream;  // the engine keeps its output stream with the generator
  // Glyph ids already written. ClearIncr empties this set and leaves fontSent alone, so after a
  // page end glyphs go out again without a second font line.
  std::set<int32_t> sent;
  bool fontSent = false;  // a generator defines its font once
};

// All the state of the test engine. SetUp replaces it whole, so counters and switches start afresh
// in each test.
struct Engine {
  // Each key carries the one reference made by Font(), which TearDown gives back.
  std::map<KVObject, FakeFont> fonts;
  std::map<KVObject, FakeGenerator> generators;
  std::map<KVObject, KVObject> instances;  // instance -> font
  int32_t genericFailures = 0;             // next whole-font-first downloads that fail
  int32_t generatorsMade = 0;
  int32_t wholeDownloads = 0;
  bool noGenerator = false;  // the engine answers no generator interface
};
// Global because the engine procs are plain function pointers and get no context argument through
// which a fixture could be reached.
Engine gEngine;

// Looks up without inserting, so asking about an unknown handle adds no entry that TearDown would
// then try to release. Null means the handle is not a test font, and the procs below then answer a
// default.
FakeFont* FontOf(KVObject font) {
  auto it = gEngine.fonts.find(font);
  return it == gEngine.fonts.end() ? nullptr : &it->second;
}

// Puts marker text on the engine stream through its simple write proc. When the stream cannot be
// bound the text is dropped silently, which a test notices as a missing line in Take().
void Write(TesselContainer stream, const std::string& text) {
  TesselStreamRef held(stream, false);
  if (!TesselStreamRefBindSimple(held)) return;
  TesselErrorNote(
      TesselSlot<TesselSimpleStreamWriteProc>(held.Simple(), TesselSimpleStreamMethod::Write)(
          held.Get(), text.data(), static_cast<int32_t>(text.size())));
}

// Builds a real engine error object through the binder, so the code under test can read its
// message and component. The binder must be running, which SetUp sees to.
TesselErr EngineError(const char* message, const char* component) {
  auto make = reinterpret_cast<TesselNewErrorProc>(
      TesselGetProcAddress("TesselErrorInterface", "NewError", "TesselNewErrorProc"));
  return make(message, component, 0, 0, 0);
}

// An unknown handle answers 3, the technology that the download tests expect to be refused.
TesselErr Technology(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->technology : 3;
  return nullptr;
}
TesselErr IsCFF(KVObject font, uint8_t* out) {
  *out = FontOf(font) && FontOf(font)->cff;
  return nullptr;
}
TesselErr NumGlyphs(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->glyphs : 0;
  return nullptr;
}
TesselErr NumAxes(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->axes : 0;
  return nullptr;
}
// An unknown handle has no permission bits at all, so it is never taken for an unrestricted font.
TesselErr Permissions(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->permissions : 0;
  return nullptr;
}
TesselErr Shadow(KVObject font, KVObject* out) {
  *out = nullptr;
  if (FontOf(font) && FontOf(font)->shadow) {
    *out = FontOf(font)->shadow;
    // The caller receives a reference of its own. Without this increment its release would use up
    // the one held for the font map, and TearDown would release the shadow font once too often.
    ++kd::Find(*out)->refs;
  }
  return nullptr;
}
// Writes 100, 200, 300 and 400 for any font, whatever its axis count, so the caller's array needs
// room for at least four floats.
TesselErr DefaultVector(KVObject, float* vector, uint8_t* set) {
  for (int i = 0; i < 4; ++i) vector[i] = 100.0f * static_cast<float>(i + 1);
  *set = 1;
  return nullptr;
}

// Makes a new counted object for each call. The reference goes to the caller, and an instance that
// is not released shows up in the live count at TearDown.
TesselErr NewInstance(KVObject* out, KVObject font, const float*, KVObject, const void*) {
  *out = kd::New(kd::Kind::Other, "instance");
  gEngine.instances[*out] = font;
  return nullptr;
}
// Capital letters have glyphs 1 to 26; every other code has none.
TesselErr GlyphID(KVObject, uint32_t code, int32_t* glyph) {
  *glyph = code >= 'A' && code <= 'Z' ? static_cast<int32_t>(code - 'A' + 1) : 0;
  return nullptr;
}

// The font must be a live test object, as its name is read here. The name is copied into the
// generator, so later marker lines do not need the font any more.
TesselErr NewGenerator(KVObject* out, KVObject font, TesselContainer stream, int32_t flags,
                       TesselAtom, int32_t mode, const float*, int32_t, int32_t kind, void*,
                       int32_t, void*) {
  ++gEngine.generatorsMade;
  *out = kd::New(kd::Kind::Generator, kd::Find(font)->name);
  // A released generator's address may come back for this one: nothing of its state carries over.
  FakeGenerator& g = gEngine.generators[*out] = FakeGenerator{};
  g.font = kd::Find(font)->name;
  g.flags = flags;
  g.mode = mode;
  g.kind = kind;
  // Keeps the stream with the generator, since DownloadIncr gets no stream argument. This hold
  // lasts until the entry is replaced or the map is cleared, which is why TearDown clears the
  // generators before it closes the stream.
  g.stream.Attach(stream, false);
  return nullptr;
}
// The reported VM tells the kinds apart: kind 0 gives 1000, kind 3 gives 4000 and kind 4 gives
// 5000. The value is assigned, not added, so a caller passing the same variable for several
// procsets ends with the last one's figure.
TesselErr StreamProcSet(TesselContainer stream, int32_t kind, int32_t* vm, uint8_t level1) {
  Write(stream, "%procset " + std::to_string(kind) + (level1 ? " L1" : "") + "\n");
  if (vm) *vm = 1000 * (kind + 1);
  return nullptr;
}
// Null ids ask for the font itself and a list asks for single glyphs. For the font, count 1 is the
// checked form, which can be made to fail, and count 0 the unchecked whole form. The count is
// printed in the marker line so that tests can tell the two apart.
TesselErr DownloadIncr(KVObject generator, const int32_t* ids, int32_t count,
                       const char* const* names, int32_t, int32_t* vm) {
  FakeGenerator& g = gEngine.generators[generator];
  if (!ids) {
    // Comes before the fontSent test, so a failed attempt writes nothing and leaves the generator
    // unmarked. Requests with count 0 neither fail nor use up the counter, which lets a whole
    // retry succeed even while failures remain.
    if (count == 1 && gEngine.genericFailures > 0) {
      --gEngine.genericFailures;
      return EngineError("KV generic: Download failed", "VAV");
    }
    ++gEngine.wholeDownloads;
    // Asking again succeeds without text and without touching vm, so a caller that reads vm must
    // have set it beforehand.
    if (g.fontSent) return nullptr;
    g.fontSent = true;
    Write(g.stream.Get(), "%font " + g.font + " " + std::to_string(count) + "\n");
    if (vm) *vm = 4000;
    return nullptr;
  }
  // This path leaves vm alone, so the caller has to rely on its own estimate for glyphs sent piece
  // by piece.
  for (int32_t i = 0; i < count; ++i) {
    // The insert fails for an id already in the set, so a glyph listed twice, or sent by an
    // earlier call, gives one line.
    if (!g.sent.insert(ids[i]).second) continue;
    // Names run parallel to ids, by position in the list and not by glyph id. A null array leaves
    // the name out of the marker.
    Write(g.stream.Get(), "%glyph " + g.font + " " + std::to_string(ids[i]) +
                              (names ? std::string(" ") + names[i] : std::string()) + "\n");
  }
  return nullptr;
}
// Forgets the glyphs but not the font, so the next download repeats glyph lines and no font line.
TesselErr ClearIncr(KVObject generator) {
  gEngine.generators[generator].sent.clear();
  return nullptr;
}

// Lets procs of different signatures share one map. The binder's users cast each pointer back to
// its real type before calling, so every fake's signature has to match the engine's proc type
// exactly.
template <class P>
void* Raw(P proc) {
  return reinterpret_cast<void*>(proc);
}

// The binder's lookup function. It answers from the table of fakes by interface and member name
// and hands everything else to the general test double, so only the font procs need replacing
// here.
void* GetProc(const char* interfaceName, const char* member, const char* procType) {
  static const std::map<std::string, void*> procs = {
      {"KVFontDictInterface/GetFontTechnology", Raw(&Technology)},
      {"KVFontDictInterface/IsCFF", Raw(&IsCFF)},
      {"KVFontDictInterface/GetNumGlyphs", Raw(&NumGlyphs)},
      {"KVFontDictInterface/GetNumDesignAxes", Raw(&NumAxes)},
      {"KVFontDictInterface/GetPermissions", Raw(&Permissions)},
      {"KVFontDictInterface/GetShadowFont", Raw(&Shadow)},
      {"KVFontDictInterface/GetDefaultDesignVector", Raw(&DefaultVector)},
      {"KVFontInstanceInterface/NewFontInstance", Raw(&NewInstance)},
      {"KVFontInstanceInterface/GetGlyphID", Raw(&GlyphID)},
      {"KVPSFontGeneratorInterface/NewPSFontGenerator", Raw(&NewGenerator)},
      {"KVPSFontGeneratorInterface/StreamProcSet", Raw(&StreamProcSet)},
      {"KVPSFontGeneratorInterface/DownloadIncr", Raw(&DownloadIncr)},
      {"KVPSFontGeneratorInterface/ClearIncrGlyphList", Raw(&ClearIncr)},
  };
  // Has to come before the table lookup, as the table does hold the generator procs and would
  // otherwise answer them. It hides the whole interface, not one member.
  if (gEngine.noGenerator && interfaceName &&
      std::string(interfaceName) == "KVPSFontGeneratorInterface")
    return nullptr;
  if (interfaceName && member) {
    auto it = procs.find(std::string(interfaceName) + "/" + member);
    if (it != procs.end()) return it->second;
  }
  return kd::GetProc(interfaceName, member, procType);
}

// ---- The job side ----
class FontDownloadTest : public ::testing::Test {
 protected:
  // Order matters here. Old state is dropped before the library starts, the lookup function is
  // bound before any engine call, and the client has its params before the font state is made from
  // it. Client and state then point at each other, and the stream is set last.
  void SetUp() override {
    gEngine = Engine{};
    kd::Reset();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&GetProc));
    params_ = PDPrintParams{};
    params_.psLevel = 3;
    client_ = PDPrintClient{};
    client_.params = &params_;
    state_ = PSFontDownloadStateNew(&client_);
    client_.fontState = state_;
    // The lambda captures nothing, so it converts to a plain callback pointer. It reaches the
    // buffer through its data argument, which is the address of out_, so that member must outlive
    // the stream.
    stream_ = ASStmOpenOnWriteProc(
        [](const uint8_t* bytes, int32_t count, void* data) {
          static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes),
                                                  static_cast<size_t>(count));
        },
        nullptr, &out_);
    state_->stream = stream_;
  }
  // Releases in order of dependence: the state with the fonts and generators it holds, then the
  // fake generators that hold the stream, then the stream, then the fonts. Only after that can the
  // live count be expected to be zero.
  void TearDown() override {
    PSFontDownloadStateFree(state_);
    gEngine.generators.clear();
    ASStmClose(stream_);
    // Taking over the reference made by Font() and letting the temporary go out of scope releases
    // it. The map itself is cleared afterwards because its keys are no longer valid.
    for (auto& [font, info] : gEngine.fonts) CKVObjectRef dropped(font, true);
    gEngine.fonts.clear();
    // The leak check for every test in this file: a reference the download code kept too long
    // leaves an object alive here.
    EXPECT_EQ(kd::Live(), 0);
    StopBinderForTest();
    TesselTestClearHooks();
    kd::Reset();
  }

  // Returns a borrowed handle, as the fixture keeps the reference until TearDown. Fonts are told
  // apart by handle, so two may share a name, which the undefine test uses.
  KVObject Font(const std::string& name, FakeFont info) {
    KVObject font = kd::New(kd::Kind::FontDict, name);
    gEngine.fonts[font] = info;
    return font;
  }
  // What was written since the last call.
  std::string Take() {
    // Bytes still held in the stream's buffer would otherwise be missing now and turn up in the
    // next call's text.
    ASStmFlush(stream_);
    std::string text;
    text.swap(out_);
    return text;
  }
  // A source with an encoding and no glyph names. Which codes have glyphs is decided by the fake
  // GlyphID, not by this encoding.
  PSFontDownloadSource Latin() {
    PSFontDownloadSource source;
    source.encoding = encoding_;
    return source;
  }

  ThreadEnv env_{true};
  PDPrintParams params_{};
  PDPrintClient client_{};
  PSFontDownloadState* state_ = nullptr;
  ASStm stream_ = nullptr;
  std::string out_;
  KVObject encoding_ = reinterpret_cast<KVObject>(&gEngine);  // only passed along
};

// The matrix comes in with y pointing down, so c and d change sign on output: c 2 becomes -2.0 and
// d -10 becomes 10.0. The short form needs equal scales, no skew and no offset; an offset of 5
// alone is enough for the bracketed form.
TEST_F(FontDownloadTest, SelectFontShortAndBracketedForms) {
  const struct {
    float m[6];
    const char* text;
  } cases[] = {
      {{10, 0, 0, -10, 0, 0}, "/F 10.0 selectfont\n"},
      {{10, 0, 2, -10, 0, 0}, "/F [10.0 0.0 -2.0 10.0 0.0 0.0] selectfont\n"},
      {{10, 0, 0, -10, 5, 0}, "/F [10.0 0.0 0.0 10.0 5.0 0.0] selectfont\n"},
  };
  for (const auto& c : cases) {
    PSFontEmitSelectFont(stream_, c.m, "F");
    EXPECT_EQ(Take(), c.text);
  }
  // A name that is no regular PostScript name cannot end the name token early.
  const float m[6] = {1, 0, 0, -1, 0, 0};
  PSFontEmitSelectFont(stream_, m, "A B{x}");
  EXPECT_EQ(Take(), "(A B{x}) cvn cvlit 1.0 selectfont\n");
}

// Bits 1, 2, 4 and 8 stand for engine kinds 3, 0, 2 and 4. Bit 16 maps to none and fails. The last
// row asks for bit 2 again, which succeeds without writing.
TEST_F(FontDownloadTest, ProcsetBitsStreamTheirEngineKindsOnce) {
  const struct {
    ASUns32 bit;
    ASBool result;
    const char* text;
  } cases[] = {
      {1, 1, "%procset 3\n"},
      {2, 1, "%procset 0\n"},
      {4, 1, "%procset 2\n"},
      {8, 1, "%procset 4\n"},
      {16, 0, ""},
      {2, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PSFontStreamEngineProcSet(state_, c.bit, 3, stream_), c.result) << c.bit;
    EXPECT_EQ(Take(), c.text) << c.bit;
  }
  // 1 + 2 + 4 + 8 = 15, so the refused bit 16 was not recorded as sent.
  EXPECT_EQ(state_->procsetBits, 15u);
  // The VM of the last streamed procset is the client's.
  EXPECT_EQ(client_.vmUsed, 5000);
}

// At level 1 the engine gets its level-one flag, seen as the L1 suffix, and kind 4 is not sent.
// The VM is 3000, the figure of kind 2 that came last, and not the sum of the three.
TEST_F(FontDownloadTest, JobProcsetsAtLevelOneAndWithoutState) {
  params_.psLevel = 1;
  EXPECT_EQ(PSFontEmitJobProcSets(stream_, &client_), 1);
  EXPECT_EQ(Take(), "%procset 3 L1\n%procset 0 L1\n%procset 2 L1\n");
  EXPECT_EQ(client_.vmUsed, 3000);
  // A client without a font state is answered with 0 and nothing is written.
  PDPrintClient bare{};
  EXPECT_EQ(PSFontEmitJobProcSets(stream_, &bare), 0);
  EXPECT_EQ(Take(), "");
}

// The fake font has 100 glyphs. With counting, technology 0 gives (100 + 200) * 100 = 30000;
// without it, 200 * 100 = 20000. Technology 1 depends on the CID flag, 70000 with it and 30000
// without, and technology 3 costs nothing.
TEST_F(FontDownloadTest, EstimatesByTechnology) {
  const struct {
    int32_t technology;
    ASBool count, cid;
    ASInt32 vm;
  } cases[] = {
      {0, 1, 0, 30000}, {0, 0, 0, 20000}, {1, 1, 1, 70000}, {1, 1, 0, 30000},
      {2, 1, 0, 70000}, {4, 0, 0, 20000}, {3, 1, 0, 0},
  };
  for (const auto& c : cases) {
    KVObject font = Font("F", {c.technology});
    EXPECT_EQ(PSFontEstimateVM(font, c.count, c.cid, 0), c.vm) << c.technology;
  }
}

// One font is downloaded four times: first in full, then with nothing new, then after its glyph
// list was cleared, then with the whole-font flag. Each call adds a use, and all four share the
// first call's generator.
TEST_F(FontDownloadTest, Type1ReuseSendsOnlyNewGlyphs) {
  KVObject font = Font("Foo", {0, /*cff=*/true});
  CKVObjectRef generator;
  // Neither 0 nor 1, so the check below proves that the download writes the flag even when nothing
  // went wrong.
  ASBool generic = 7;
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), &generator, 0, 0, &generic), 1);
  EXPECT_EQ(generic, 0);
  std::string first = Take();
  // A search limited to position 0 is a test for the beginning of the text: procset, then font,
  // then glyphs. Glyph 0 comes once although many codes map to it.
  EXPECT_EQ(first.rfind("%procset 0\n%font Foo 1\n%glyph Foo 0\n%glyph Foo 1\n", 0), 0u) << first;
  EXPECT_NE(first.find("%glyph Foo 26\n"), std::string::npos);
  ASSERT_TRUE(generator.IsSet());
  EXPECT_EQ(gEngine.generators[generator.Get()].kind, 2);
  EXPECT_EQ(gEngine.generators[generator.Get()].flags & 8, 8);
  // VM: the procset's value, then the counting estimate, as the engine reported none for the
  // piecewise glyphs.
  EXPECT_EQ(client_.vmUsed, 1000 + (100 + 200) * 100);

  // Again: the font stays, the glyphs are known; only what the page end cleared is sent again.
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, font)->uses, 2);
  // Reaches ClearIncr through the kept generator, so the engine forgets its glyphs while the table
  // entry and its uses remain.
  PSFontClearIncrGlyphLists(&client_);
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_NE(Take().find("%glyph Foo 1\n"), std::string::npos);
  // With the whole-font flag nothing is written.
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 0, 1, nullptr), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, font)->uses, 4);
  EXPECT_EQ(gEngine.generatorsMade, 1);
}

// Names are looked up by character code. A and B carry theirs, while C has glyph 3 but no name and
// so gets the default. Codes 1 to 64 have no glyph either, and they add no line between glyph 0
// and glyph 1.
TEST_F(FontDownloadTest, GlyphNamesSkipRepeatedNotdefs) {
  KVObject font = Font("Foo", {1});
  static const char* names[256] = {};
  names[size_t{'A'}] = "A";
  names[size_t{'B'}] = "B";
  PSFontDownloadSource source = Latin();
  source.glyphNames = names;
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, source, nullptr, 0, 0, nullptr), 1);
  // Code 0 has no glyph and becomes the one .notdef, named by the default "space".
  std::string text = Take();
  EXPECT_NE(text.find("%glyph Foo 0 space\n%glyph Foo 1 A\n%glyph Foo 2 B\n%glyph Foo 3 space\n"),
            std::string::npos)
      << text;
}

// A simple TrueType font goes out glyph by glyph, and a repeat writes nothing. Used as a CID font
// it is sent as a single font line with no glyph lines.
TEST_F(FontDownloadTest, TrueTypeReuseAndCidUse) {
  KVObject simple = Font("Tt", {1});
  CKVObjectRef generator;
  EXPECT_EQ(PSFontDownloadFontDict(state_, simple, Latin(), &generator, 0, 0, nullptr), 1);
  EXPECT_NE(Take().find("%glyph Tt 1\n"), std::string::npos);
  EXPECT_EQ(PSFontDownloadFontDict(state_, simple, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, simple)->uses, 2);

  // Used as a CID font: the CID procset first, mode 2, the font sent once whatever the codes.
  KVObject cid = Font("Cid", {1});
  EXPECT_EQ(PSFontDownloadFontDict(state_, cid, Latin(), &generator, 1, 0, nullptr), 1);
  EXPECT_EQ(Take(), "%procset 3\n%font Cid 1\n");
  EXPECT_EQ(gEngine.generators[generator.Get()].mode, 2);
  EXPECT_EQ(PSFontDownloadFontDict(state_, cid, Latin(), nullptr, 1, 0, nullptr), 1);
  EXPECT_EQ(Take(), "");
}

// With type42Fonts set and the whole-font flag given, the font goes out unchecked, with count 0,
// behind procset kind 2. The VM comes to 3000 + 4000 + 20000 = 27000.
TEST_F(FontDownloadTest, Type42NeedsItsProcset) {
  params_.type42Fonts = 1;
  KVObject font = Font("Tt", {1});
  CKVObjectRef generator;
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), &generator, 0, 1, nullptr), 1);
  EXPECT_EQ(Take(), "%procset 2\n%font Tt 0\n");
  EXPECT_EQ(gEngine.generators[generator.Get()].mode, 1);
  // The procset's VM, then the whole download's (4,000) plus the uncounted estimate.
  EXPECT_EQ(client_.vmUsed, 3000 + 4000 + 200 * 100);
}

// Two separate refusals. Permissions 3 lacks bit 4 and is refused because permissions are
// honoured; 5 lacks bit 2 and is refused as a CID font even when they are not. Both happen before
// the font enters the table.
TEST_F(FontDownloadTest, PermissionsWhenHonoured) {
  state_->honourPermissions = 1;
  KVObject locked = Font("Locked", {0, false, 100, 0, /*permissions=*/3});
  EXPECT_EQ(PSFontDownloadFontDict(state_, locked, Latin(), nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, locked), nullptr);
  // A CID font needs outline permission (bit 2) whether or not permissions are honoured.
  state_->honourPermissions = 0;
  KVObject cid = Font("Cid", {2, false, 100, 0, /*permissions=*/5});
  EXPECT_EQ(PSFontDownloadFontDict(state_, cid, Latin(), nullptr, 1, 0, nullptr), 0);
  EXPECT_EQ(PSFontDownloadTableFind(state_, cid), nullptr);
  // Technology 3 fails after its (absent) procsets; nothing is kept.
  KVObject other = Font("Bitmap", {3});
  EXPECT_EQ(PSFontDownloadFontDict(state_, other, Latin(), nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(PSFontDownloadTableFind(state_, other), nullptr);
}

// The first attempt asks with count 1 and uses up the one planned failure. The font is then sent
// with count 0 by a second generator, and the table keeps that one. The procset is not repeated
// for the retry.
TEST_F(FontDownloadTest, CffGenericFailureRetriesWholeWithAFreshGenerator) {
  KVObject font = Font("Cff", {0, true});
  gEngine.genericFailures = 1;
  CKVObjectRef generator;
  ASBool generic = 0;
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), &generator, 0, 0, &generic), 1);
  EXPECT_EQ(generic, 1);
  EXPECT_EQ(gEngine.generatorsMade, 2);
  EXPECT_EQ(Take(), "%procset 0\n%font Cff 0\n");
  ASSERT_TRUE(generator.IsSet());
  EXPECT_EQ(PSFontDownloadTableFind(state_, font)->generator, generator.Get());
  // Twice generic: the retry is whole and unchecked, so one retry only.
  KVObject again = Font("Cff2", {0, true});
  // Five failures are planned, but the checked attempt uses one and the retry does not look at the
  // counter. Two more generators bring the total from 2 to 4.
  gEngine.genericFailures = 5;
  EXPECT_EQ(PSFontDownloadFontDict(state_, again, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(gEngine.generatorsMade, 4);
  EXPECT_EQ(Take(), "%font Cff2 0\n");
  // A checked whole download that fails fails the download and keeps nothing.
  KVObject failing = Font("Failing", {0});
  EXPECT_EQ(PSFontDownloadFontDict(state_, failing, Latin(), nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(PSFontDownloadTableFind(state_, failing), nullptr);
  // Failures are still pending at this point, and one of them would make the plain download below
  // fail.
  gEngine.genericFailures = 0;
  // Plain Type 1 is sent once, whole and checked; its generator is not kept.
  KVObject plain = Font("Plain", {0});
  EXPECT_EQ(PSFontDownloadFontDict(state_, plain, Latin(), &generator, 0, 0, nullptr), 1);
  // The reference still held the CFF generator from the first download, so the call must also
  // empty it when it has no generator to give.
  EXPECT_FALSE(generator.IsSet());
  EXPECT_EQ(Take(), "%font Plain 1\n");
}

// An instance needs its base font first. The first user of a base pays for both, and later ones
// only for themselves. The total for SerifA is 133509, where 100509 is the serif base's extra
// amount; the sans base has 80106.
TEST_F(FontDownloadTest, MultipleMasterBaseOncePerJob) {
  KVObject serifBase = Font("MorvaSerifMM", {0});
  KVObject sansBase = Font("MorvaSansMM", {0});
  FakeFont serifInstance{0};
  serifInstance.shadow = serifBase;
  FakeFont sansInstance{0};
  sansInstance.shadow = sansBase;
  KVObject a = Font("SerifA", serifInstance);
  KVObject b = Font("SerifB", serifInstance);
  KVObject c = Font("SansC", sansInstance);
  EXPECT_EQ(PSFontDownloadFontDict(state_, a, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(Take(), "%procset 0\n%procset 4\n%font MorvaSerifMM 1\n%font SerifA 1\n");
  EXPECT_EQ(client_.vmUsed, 5000 + 4000 + 100509 + 4000 + 20000);
  // Reset so that the next figure shows one download's cost: SerifB adds 4000 + 20000 = 24000, and
  // nothing for the base already sent.
  client_.vmUsed = 0;
  EXPECT_EQ(PSFontDownloadFontDict(state_, b, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(Take(), "%font SerifB 1\n");
  EXPECT_EQ(client_.vmUsed, 4000 + 20000);
  EXPECT_EQ(PSFontDownloadTableFind(state_, serifBase)->uses, 2);
  client_.vmUsed = 0;
  EXPECT_EQ(PSFontDownloadFontDict(state_, c, Latin(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(client_.vmUsed, 4000 + 80106 + 4000 + 20000);
  Take();
  // The base's last use undefines it and its substitute.
  EXPECT_EQ(PSFontUndefine(state_, stream_, sansBase, 1, 0), 1);
  EXPECT_EQ(Take(), "/MorvaSansMM /Font _pdfUndefineResource\n/@SUB /Font _pdfUndefineResource\n");
}

// Two fonts share the name Foo, one simple and one CID, and each keeps its own uses. The first
// undefine of a font used twice only counts down, the second writes, and a further one still
// returns 1 without writing.
TEST_F(FontDownloadTest, UndefineAtTheLastUse) {
  KVObject font = Font("Foo", {0});
  KVObject cid = Font("Foo", {2});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(PSFontDownloadFontDict(state_, cid, Latin(), nullptr, 1, 0, nullptr), 1);
  }
  Take();
  EXPECT_EQ(PSFontUndefine(state_, stream_, font, 1, 1), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontUndefine(state_, stream_, font, 1, 1), 1);
  EXPECT_EQ(Take(), "/Foo /Font _pdfUndefineResource\n");
  EXPECT_EQ(PSFontDownloadTableFind(state_, font), nullptr);
  EXPECT_EQ(PSFontUndefine(state_, stream_, font, 1, 1), 1);
  EXPECT_EQ(Take(), "");
  // A CID font needs two resources removed at its last use: the CIDFont itself and the composed
  // font with the Identity-H suffix.
  PSFontUndefine(state_, stream_, cid, 1, 1);
  PSFontUndefine(state_, stream_, cid, 1, 1);
  EXPECT_EQ(Take(),
            "/Foo /CIDFont _pdfUndefineResource\n/Foo-Identity-H /Font _pdfUndefineResource\n");
  // Without emission (level 1) the uses still go.
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 0, 0, nullptr), 1);
  Take();
  PSFontUndefine(state_, stream_, font, 0, 0);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, font), nullptr);
  // The last argument is the language level. Level 1 writes nothing and answers 0; level 2 writes
  // the line. The Take() below covers both calls and finds one line.
  EXPECT_EQ(PSFontUndefineResourceName(stream_, "Foo", 1), 0);
  EXPECT_EQ(PSFontUndefineResourceName(stream_, "Foo", 2), 1);
  EXPECT_EQ(Take(), "/Foo /Font _pdfUndefineResource\n");
}

TEST_F(FontDownloadTest, WithoutAGeneratorNothingIsKept) {
  // GetProc reads this switch at each lookup, so it has to be set before the first call that needs
  // a generator proc.
  gEngine.noGenerator = true;
  KVObject font = Font("Foo", {1});
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(PSFontDownloadTableFind(state_, font), nullptr);
  // Answers 1 although the engine has no generator interface, so the result does not tell whether
  // procset text was written.
  EXPECT_EQ(PSFontStreamEngineProcSet(state_, 2, 3, stream_), 1);
}

}  // namespace

// ---- The print client's font callbacks over font views ----
namespace {

// Adds font views to the download fixture. The table finds a download by its font and counts uses,
// while records are found by the view's engine key and remember which font was really sent.
class FontCallbacksTest : public FontDownloadTest {
 protected:
  // The key is a small number turned into a pointer and serves as an identity. Views of different
  // fonts in one test need different keys, or they would share a record.
  PSFontView View(KVObject font, intptr_t key) {
    PSFontView view;
    view.fontDict = font;
    view.engineKey = reinterpret_cast<const void*>(key);
    view.source = Latin();
    return view;
  }
};

// A resident font counts as success without text and without a table entry, so a result of 1 does
// not mean that the font was sent. ZapfDingbats is not one of the thirteen and goes out even under
// the policy.
TEST_F(FontCallbacksTest, StandardFontPolicyLeavesTheThirteenResident) {
  params_.resPolicy[0] = 2;
  KVObject bold = Font("Helvetica-Bold", {0});
  KVObject dingbats = Font("ZapfDingbats", {0});
  EXPECT_EQ(PSFontDownloadView(View(bold, 1), state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, bold), nullptr);
  EXPECT_EQ(PSFontDownloadView(View(dingbats, 2), state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "%procset 0\n%font ZapfDingbats 1\n");
  // Without the policy the standard font is sent too.
  params_.resPolicy[0] = 0;
  EXPECT_EQ(PSFontDownloadView(View(bold, 1), state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "%font Helvetica-Bold 1\n");
}

// Instances whose shadow font stands for them (info kind 2 or 3) are sent as that font, once;
// other instances, and those whose shadow has no name, go the multiple-master way.
TEST_F(FontCallbacksTest, AnInstanceIsSentAsItsShadowFont) {
  KVObject base = Font("MorvaSerifMM", {0, false, 100, 2});
  FakeFont instance{0};
  instance.shadow = base;
  PSFontView a = View(Font("SerifA", instance), 1), b = View(Font("SerifB", instance), 2);
  a.infoKind = 2;
  b.infoKind = 3;
  EXPECT_EQ(PSFontDownloadView(a, state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "%procset 0\n%font MorvaSerifMM 1\n");
  EXPECT_EQ(PSFontDownloadView(b, state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, base)->uses, 2);
  EXPECT_EQ(PSFontDownloadTableFind(state_, a.fontDict), nullptr);
  // The record is filed under the instance's key but names the base font. Release depends on this,
  // as the view itself still points at the instance.
  ASSERT_NE(PSFontRecordFind(state_, a.engineKey), nullptr);
  EXPECT_EQ(PSFontRecordFind(state_, a.engineKey)->entries[0].font.Get(), base);
  // Released through their records: the shadow font goes with its last use.
  PSFontReleaseView(stream_, a, 1, &client_);
  EXPECT_EQ(Take(), "");
  PSFontReleaseView(stream_, b, 1, &client_);
  EXPECT_EQ(Take(), "/MorvaSerifMM /Font _pdfUndefineResource\n/@SUB /Font _pdfUndefineResource\n");

  // No info kind is set, so the base is sent and then the instance. The base goes out again
  // because its last use was released above, while procset 0 is not repeated.
  PSFontView plain = View(Font("SerifC", instance), 3);
  FakeFont unnamed{0};
  unnamed.shadow = Font("", {0});
  PSFontView nameless = View(Font("SerifD", unnamed), 4);
  nameless.infoKind = 2;
  EXPECT_EQ(PSFontDownloadView(plain, state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "%procset 4\n%font MorvaSerifMM 1\n%font SerifC 1\n");
  EXPECT_EQ(PSFontDownloadView(nameless, state_, stream_, 0), 1);
  EXPECT_EQ(Take(), "%font  1\n%font SerifD 1\n");
}

// Each download of a view puts a new record in place of the old one and adds a use in the table,
// so uses and records do not run in step: three downloads leave three uses and one record.
TEST_F(FontCallbacksTest, ASecondSimpleDownloadReplacesTheRecord) {
  KVObject font = Font("Foo", {1});
  PSFontView view = View(font, 7);
  view.encodingIndex = 2;
  EXPECT_EQ(PSFontDownloadView(view, state_, stream_, 0), 1);
  PSFontRecord* first = PSFontRecordFind(state_, view.engineKey);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->flags, 0x18u);
  ASSERT_EQ(first->entries.size(), 1u);
  EXPECT_TRUE(first->entries[0].generator.IsSet());
  // A record with an extra use only loses that use.
  first->extraUses = 1;
  EXPECT_EQ(PSFontDownloadView(view, state_, stream_, 0), 1);
  PSFontRecord* second = PSFontRecordFind(state_, view.engineKey);
  EXPECT_NE(second, first);
  EXPECT_EQ(first->extraUses, 0);
  // The table no longer leads to this record once the second one has taken its place, so the test
  // has to release it itself.
  PSFontRecordRelease(view.engineKey, nullptr, first);
  EXPECT_EQ(PSFontDownloadView(view, state_, stream_, 0), 1);
  EXPECT_NE(PSFontRecordFind(state_, view.engineKey), nullptr);
  EXPECT_EQ(PSFontDownloadTableFind(state_, font)->uses, 3);
  Take();
  // Release: one undefine per use; the record goes at once.
  for (int i = 0; i < 2; ++i) PSFontReleaseView(stream_, view, 1, &client_);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontRecordFind(state_, view.engineKey), nullptr);
  // No record is left for this key, so the release works from the view's own font and takes the
  // third and last use.
  PSFontReleaseView(stream_, view, 1, &client_);
  EXPECT_EQ(Take(), "/Foo /Font _pdfUndefineResource\n");
}

// The level comes from the client's params. The release still returns 1 and removes the table
// entry, because printers at this level get no undefine lines but the bookkeeping must stay right.
TEST_F(FontCallbacksTest, ReleaseAtLevelOneDropsUsesSilently) {
  params_.psLevel = 1;
  KVObject font = Font("Foo", {0, true});
  PSFontView view = View(font, 3);
  EXPECT_EQ(PSFontDownloadView(view, state_, stream_, 0), 1);
  Take();
  EXPECT_EQ(PSFontReleaseView(stream_, view, 1, &client_), 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadTableFind(state_, font), nullptr);
}

// Three refusals: an unsupported technology, a font without a name and a composite view. The
// closing check covers all of them and shows that not even a procset went out.
TEST_F(FontCallbacksTest, FailedDownloadsKeepNoRecord) {
  KVObject bitmap = Font("Bitmap", {3});
  PSFontView view = View(bitmap, 4);
  EXPECT_EQ(PSFontDownloadView(view, state_, stream_, 0), 0);
  EXPECT_EQ(PSFontRecordFind(state_, view.engineKey), nullptr);
  // No name, no download; composite fonts are not sent here.
  KVObject nameless = Font("", {0});
  EXPECT_EQ(PSFontDownloadView(View(nameless, 5), state_, stream_, 0), 0);
  PSFontView composite = View(Font("Comp", {2}), 6);
  composite.type0 = 1;
  EXPECT_EQ(PSFontDownloadView(composite, state_, stream_, 0), 0);
  EXPECT_EQ(Take(), "");
}

// A Type 0 font's composite resources: item 0 under the resource name, the others with
// "Component" and their decimal number (item 10 too), items without a composite name skipped.
TEST_F(FontCallbacksTest, UndefineDownloadedNamesComponentsByTheirNumber) {
  // Static because the callback below captures nothing and can still name a static. Static data
  // outlives the test, hence the reset on the next line.
  static PSCJKFontItem items[11];
  for (PSCJKFontItem& item : items) item = PSCJKFontItem{};
  for (int i : {0, 2, 10}) items[i].compositeName = "X";
  items[1].compositeName = "";
  // Answers the same eleven items for any font. The simple font further down still gives one line,
  // so the subtype decides whether the items are used.
  client_.cjkFontResource = [](PDFont, PSCJKFontResource* out, PDPrintClient*) {
    out->count = 11;
    out->items = items;
  };
  PDFontRec type0{}, simple{};
  type0.subtype = PDFontNames().type0;
  simple.subtype = PDFontNames().type1;
  PSFontUndefineDownloaded(stream_, &type0, "R", &client_);
  EXPECT_EQ(Take(),
            "/R /Font _pdfUndefineResource\n/RComponent2 /Font _pdfUndefineResource\n"
            "/RComponent10 /Font _pdfUndefineResource\n");
  PSFontUndefineDownloaded(stream_, &simple, "S", &client_);
  EXPECT_EQ(Take(), "/S /Font _pdfUndefineResource\n");
  params_.psLevel = 1;
  PSFontUndefineDownloaded(stream_, &type0, "R", &client_);
  EXPECT_EQ(Take(), "");
}

// Page ends release the fonts downloaded at the page's save level (global VM only unmarks them);
// the job's end releases what is left, once.
TEST_F(FontCallbacksTest, PageAndJobEndsReleaseDownloadedFonts) {
  // Static for the same reason as the item table: the release callback is a plain function
  // pointer. It is cleared first in case the test runs more than once in a process.
  static std::vector<std::string> released;
  released.clear();
  client_.releaseFont = [](ASStm, PDFontRec* font, ASBool emit, PDPrintClient*) {
    released.push_back(ASAtomGetString(font->name) + std::string(emit ? "" : " silent"));
  };
  PDFontRec fonts[3] = {};
  const char* names[3] = {"Job", "Page", "Recorded"};
  // The save level at which each font was downloaded. Job at level 0 has to outlive the page,
  // while the other two belong to level 1.
  const ASInt32 levels[3] = {0, 1, 1};
  const ASUns16 flags[3] = {kPSPageFontSeen | kPSPageFontDownloaded,
                            kPSPageFontSeen | kPSPageFontDownloaded,
                            kPSPageFontSeen | kPSPageFontRecorded};
  _t_PDPrintController controller;
  controller.client = &client_;
  controller.stream = stream_;
  controller.pageFonts = ASHashTableNew(13, sizeof(void*), sizeof(void*), nullptr, nullptr);
  PSPageFontEntry* entries[3];
  for (int i = 0; i < 3; ++i) {
    fonts[i].subtype = PDFontNames().type1;
    fonts[i].name = ASAtomFromString(names[i]);
    // Allocated here and handed over to the table; the release calls and PSFreeFontUsage dispose
    // of the entries.
    entries[i] = new PSPageFontEntry{fonts[i].name, &fonts[i], levels[i], 1, flags[i]};
    void* key = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    ASHashTableAdd(controller.pageFonts, &key, &entries[i]);
  }
  // Asks the table by key and leaves the entries array alone, since an entry may be gone once the
  // page's fonts are released.
  auto held = [&](int i) {
    void* key = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    return ASHashTableFind(controller.pageFonts, &key) != nullptr;
  };
  controller.saveLevel = 1;
  // With 4 the call takes the seen mark from all three entries and releases none. The next call,
  // with 5, does the releasing, and Page goes although its mark is already cleared.
  PSReleasePageFonts(&controller, 4);
  EXPECT_EQ(Take(), "");
  EXPECT_TRUE(released.empty());
  for (PSPageFontEntry* entry : entries) EXPECT_EQ(entry->flags & kPSPageFontSeen, 0);

  PSReleasePageFonts(&controller, 5);
  // Recorded leaves the table as well, but without a callback or an undefine line, because it was
  // never marked as downloaded.
  EXPECT_EQ(released, std::vector<std::string>{"Page"});
  EXPECT_EQ(Take(), "/Page /Font _pdfUndefineResource\n");
  EXPECT_TRUE(held(0));
  EXPECT_FALSE(held(1));
  EXPECT_FALSE(held(2));

  controller.saveLevel = 0;
  // The second round finds nothing more to release. Job's entry stays in the table even so, until
  // the font usage is freed.
  for (int round = 0; round < 2; ++round) PSReleaseJobFonts(&controller);
  EXPECT_EQ(released, (std::vector<std::string>{"Page", "Job"}));
  EXPECT_EQ(Take(), "/Job /Font _pdfUndefineResource\n");
  EXPECT_TRUE(held(0));
  PSFreeFontUsage(&controller);
  // The fixture closes this stream in TearDown, so the controller must not keep hold of it when it
  // goes out of scope.
  controller.stream = nullptr;
}

// A composite view with a CID font gets procset kinds 0, 3 and 4, and the VM is that of kind 4,
// 5000. Marking the view as Type 3 makes the call answer 0 without text.
TEST_F(FontCallbacksTest, ProcsetsCallbackAndPageEnd) {
  KVObject font = Font("Foo", {2});
  PSFontView view = View(font, 8);
  view.type0 = 1;
  EXPECT_EQ(PSFontEmitViewProcSets(stream_, view, &client_), 1);
  EXPECT_EQ(Take(), "%procset 0\n%procset 3\n%procset 4\n");
  EXPECT_EQ(client_.vmUsed, 5000);
  view.type3 = 1;
  EXPECT_EQ(PSFontEmitViewProcSets(stream_, view, &client_), 0);

  // A page without glyph-run fonts ends silently; a glyph-run font is undefined at its end.
  PSFontUndefinePageFonts(stream_, 1, &client_);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PSFontDownloadFontDict(state_, font, Latin(), nullptr, 1, 0, nullptr), 1);
  Take();
  // The list owns a reference for each font. Detach hands over the one taken here, the page end
  // releases it, and the fixture's own reference remains for TearDown.
  state_->pageFonts.push_back(CKVObjectRef(font, false).Detach());
  PSFontUndefinePageFonts(stream_, 1, &client_);
  EXPECT_EQ(Take(),
            "/Foo /CIDFont _pdfUndefineResource\n/Foo-Identity-H /Font _pdfUndefineResource\n");
  EXPECT_TRUE(state_->pageFonts.empty());
}

}  // namespace
