// Engine font resolution over the real engine: names in use, hashed names and the CMaps that
// want a faux font, the standard-font alias order, embedded programs and their cache, fonts by
// name with synthetic bold, faux and last-resort fonts, CJK fallbacks and the thread start.
#include "fonts/model/engine/engine_resolve.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/font_list.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/job/ps_font_callbacks.h"
#include "postscript/job/ps_font_download_state.h"
#include "support/core/as_memory.h"
#include "support/fontcache/font_index_cache.h"
#include "support/streams/as_stm_formatter.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

namespace {

using engine_env::EngineDocTest;
using engine_env::Face;
namespace fs = std::filesystem;

// The expected text of a subset tag: six letters and a plus sign, without the terminator, ready to
// be joined with a base name.
std::string Tag(ASUns32 number) {
  char tag[8] = {};
  FontSubsetTagMake(tag, number, sizeof tag);
  return std::string(tag, 7);
}

// A file that can't be opened gives an empty string and no error, which is why callers check the
// result before building a document around it.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tests install font files, call Start, open a document from object bodies and build engine fonts
// from its objects. Open numbers the bodies from 10 upward, so the first is object 10 and a
// reference to 12 0 R means the third. Handles returned by Build are looked up through Record.
class EngineResolveTest : public EngineDocTest {
 protected:
  void SetUp() override {
    engine_env::ServeDataStores();
    EngineDocTest::SetUp();
  }
  void TearDown() override {
    // The thread is stopped before the base class takes down what it runs on. The code is dropped,
    // so a raise here doesn't keep the base TearDown from running.
    if (started_) RaisedBy([] { FontThreadTerminate(); });
    EngineDocTest::TearDown();
  }
  // The font set has to exist first: FontThreadInit raises kEngineErrNoFontSet without one.
  void Start() {
    StartFontSet();
    ASSERT_EQ(RaisedBy([] { FontThreadInit(); }), 0u);
  }
  // The engine font handle of object n of the document; 0 and the code when it raised.
  ASInt32 Build(PDDoc doc, int number, ASErrorCode* code = nullptr) {
    PDFont font = AcquireOk(doc, number);
    ASInt32 handle = 0;
    // The handle stays 0 when the call raises. A caller that passes code looks at the raise
    // itself; for the others any raise fails the test here.
    const ASErrorCode raised = RaisedBy([&] { handle = PDFontGetEngineFont(font); });
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    return handle;
  }
  static EngineFontRecord& Record(ASInt32 handle) {
    EngineFontRecord* record = EngineFontHandleFind(handle);
    EXPECT_NE(record, nullptr);
    // A handle without a record fails the expectation and then reads from this empty record, so
    // the test goes on without touching a null pointer. A real record goes away when its font
    // releases the handle, so values needed later have to be copied before that.
    static EngineFontRecord empty;
    return record ? *record : empty;
  }
  static std::string FontName(ASInt32 handle) { return font_engine::Name(Record(handle).font); }
  // A non-embedded font carries a descriptor of its own unless one is named.
  static std::string Simple(const char* subtype, const char* name, std::string descriptor = "") {
    // The descriptor goes into the font dictionary as it is written, so a caller may pass a whole
    // dictionary or a reference such as 12 0 R. The default one names no font program, which sends
    // resolution to fonts found by name.
    if (descriptor.empty())
      descriptor = std::string("<< /Type /FontDescriptor /FontName /") + name +
                   " /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
                   "/Descent -200 /CapHeight 700 /StemV 80 >>";
    return std::string("<< /Type /Font /Subtype /") + subtype + " /BaseFont /" + name +
           " /FirstChar 32 /LastChar 33 /Widths [500 500] /FontDescriptor " + descriptor + " >>";
  }
};

TEST_F(EngineResolveTest, UniqueNamesHashedNamesAndFauxCMaps) {
  char a[64], b[64], c[64];
  // The thread's counter gives each name the next tag, 0, 1 and 2, whatever the base name. A tag
  // already on the name is replaced, so ABCDEF+Bar keeps just Bar.
  ASSERT_EQ(RaisedBy([&] {
              FontNameMakeUnique(a, "Foo", sizeof a);
              FontNameMakeUnique(b, "Foo", sizeof b);
              FontNameMakeUnique(c, "ABCDEF+Bar", sizeof c);
            }),
            0u);
  EXPECT_EQ(std::string(a), Tag(0) + "Foo");
  EXPECT_EQ(std::string(b), Tag(1) + "Foo");
  EXPECT_EQ(std::string(c), Tag(2) + "Bar");
  // The counter's tag taken: the next try is the number plus 6221.
  FontEngineThreadStateEnsure().namesInUse.insert(Tag(3) + "Baz");
  ASSERT_EQ(RaisedBy([&] { FontNameMakeUnique(a, "Baz", sizeof a); }), 0u);
  // The number becomes 6224, which is 10 + 5 * 26 + 9 * 676, so the tag reads KFJAAA+.
  EXPECT_EQ(std::string(a), Tag(3 + 6221) + "Baz");
  // Forgetting takes the complete name with its tag, as it stands among the names in use.
  FontNameForget(a);
  EXPECT_FALSE(FontNameInUse(a));

  ASSERT_EQ(RaisedBy([&] { FontNameHashTag("ABCDEFGHI", a, sizeof a); }), 0u);
  // After the six letters and the plus sign come eight bytes in hex. The ninth letter is added
  // onto the first, 0x41 + 0x49 = 0x8a, while B to H stay as 42 to 48.
  EXPECT_EQ(std::string(a).substr(7), "#8a#42#43#44#45#46#47#48");
  EXPECT_EQ(std::string(a).substr(6, 1), "+");

  const std::pair<const char*, bool> cmaps[] = {
      {"90msp-RKSJ-H", true}, {"KSCms-UHC-V", true}, {"GBK-EUC-H", true},  {"90ms-RKSJ-H", false},
      {"KSC-Johab-V", false}, {"GB-EUC-H", false},   {"Identity-H", true}, {"UniJIS-UCS2-H", true}};
  // The names are told apart exactly: 90msp-RKSJ-H wants a faux font, and 90ms-RKSJ-H, one letter
  // shorter, doesn't.
  for (const auto& [name, wanted] : cmaps) EXPECT_EQ(CMapNeedsFauxFont(name) != 0, wanted) << name;
}

TEST_F(EngineResolveTest, AliasesTakeTheListedNameThenTheStandardNameThenTheGroupsOrder) {
  Install({{"FaceA", "Face A"}, {"FaceB", "Face B"}, {"FaceC", "Face C"}, {"FaceD", "Face D"}});
  Start();
  PDDoc doc = Open({Simple("Type1", "Helvetica,Bold"), Simple("Type1", "Zzz")});
  ASSERT_NE(doc, nullptr);
  PDFont font = AcquireOk(doc, 10);
  // Replaces the whole font index with the given rows, so each case sees just its own. A row is a
  // listed name, the installed face it leads to and the kind it is listed with.
  auto list = [&](std::vector<std::pair<const char*, std::pair<const char*, ASInt32>>> rows) {
    FontIndexCacheClear(*FontIndexCacheCreate());
    for (const auto& [name, face] : rows)
      ASSERT_EQ(RaisedBy([&, name = name, face = face] {
        FontListRegisterName(name, Find(face.first), 0, face.second);
      }),
                0u);
  };
  // Runs the alias search for a font and returns the face found and the name left in the buffer,
  // joined by a bar. The name goes in as the document's and may come back changed, so both results
  // matter.
  auto resolve = [&](PDFont f, const CKVFontDict& given = CKVFontDict()) {
    char name[128] = {};
    PDFontGetName(f, name, sizeof name);
    CKVFontDict found;
    EXPECT_EQ(RaisedBy([&] { found = StandardFontAliasFind(given, f, name); }), 0u);
    return found.IsSet() ? NameOf(found) + "|" + name : std::string("none");
  };
  // Listed under its own name with another kind.
  list({{"Helvetica,Bold", {"FaceA", 1}},
        {"Helvetica-Bold", {"FaceB", 0}},
        {"Arial,Bold", {"FaceD", 1}}});
  // The font's own listed name wins, although the group's standard name Helvetica-Bold is listed
  // as well, and although its kind is 1 and not 0.
  EXPECT_EQ(resolve(font), "FaceA|FaceA");
  // The group's standard font.
  list({{"Helvetica-Bold", {"FaceB", 0}},
        {"Arial-Bold", {"FaceC", 1}},
        {"Arial,Bold", {"FaceD", 1}}});
  // Without an entry of its own the standard name comes next, ahead of the two Arial names in the
  // same group.
  EXPECT_EQ(resolve(font), "FaceB|FaceB");
  // The first listed member in the group's order.
  list({{"Arial-Bold", {"FaceC", 1}}, {"Arial,Bold", {"FaceD", 1}}});
  // Arial-Bold was registered first, yet Arial,Bold is taken: the order inside the group decides,
  // not the order of registration.
  EXPECT_EQ(resolve(font), "FaceD|FaceD");
  // A refusing list takes nothing for groups 0 to 11.
  FontListSetAcceptProc([](const CKVFontDict&, void*) -> ASBool { return 0; });
  // The rows are still those that just gave FaceD, so the empty answer comes from the accept
  // procedure alone.
  EXPECT_EQ(resolve(font), "none");
  // The procedure is taken out again before the next lookup, which has to show the rule for names
  // outside the groups and not a refusal.
  FontListSetAcceptProc(nullptr);
  // A name outside every group keeps the font passed in.
  EXPECT_EQ(resolve(AcquireOk(doc, 11), Find("FaceC")), "FaceC|Zzz");
  EXPECT_EQ(StandardFontAliasGroup("Helvetica,Bold"), 5);
  EXPECT_STREQ(StandardFontAliasStandardName(5), "Helvetica-Bold");
}

TEST_F(EngineResolveTest, EmbeddedProgramsAreSharedThroughTheCacheAndGarbageGoesByName) {
  const std::string program = FileText(engine_env::MakeFace(Face{"EmbA", "Emb A"}));
  ASSERT_FALSE(program.empty());
  InstallFile(engine_env::kDejaVu);
  Start();
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /EmbA /Flags 32 /FontBBox [0 0 1000 1000] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 13 0 R >>";
  // Objects 10 and 11 are two fonts over the one descriptor 12 and its program 13. Object 14 has
  // descriptor 15, whose program 16 is a stream of plain text.
  PDDoc doc = Open({Simple("TrueType", "EmbA", "12 0 R"), Simple("TrueType", "EmbA", "12 0 R"),
                    descriptor, "stream:/Length1 " + std::to_string(program.size()) + "|" + program,
                    Simple("TrueType", "DejaVuSans", "15 0 R"),
                    "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 16 0 R "
                    "/FontBBox [0 0 1000 1000] >>",
                    "stream:|not a font program at all"});
  ASSERT_NE(doc, nullptr);
  const ASInt32 first = Build(doc, 10), second = Build(doc, 11);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_NE(Record(first).flags & kEngineFontEmbedded, 0u)
      << ::testing::PrintToString(Problems(doc)) << ProblemText(doc, 0);
  EXPECT_NE(Record(second).flags & kEngineFontEmbedded, 0u);
  // Two PDF fonts with the same descriptor keep separate handles but share one engine font, so the
  // program is loaded once.
  EXPECT_EQ(Record(first).font.Get(), Record(second).font.Get());
  // Named by its document's tag, then made unique.
  EXPECT_EQ(FontName(first).substr(6), "+EmbA");
  EXPECT_TRUE(FontNameInUse(FontName(first).c_str()));

  const ASInt32 garbage = Build(doc, 14);
  ASSERT_GT(garbage, 0);
  // The unusable program is passed over and the installed DejaVuSans is found by name. It is
  // therefore neither embedded nor a last resort, and the document gets one problem that names the
  // font.
  EXPECT_EQ(Record(garbage).flags & (kEngineFontEmbedded | kEngineFontLastResort), 0u);
  EXPECT_EQ(FontName(garbage), "DejaVuSans");
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030031});
  EXPECT_EQ(ProblemText(doc, 0).find("DejaVuSans") != std::string::npos, true);
}

TEST_F(EngineResolveTest, RecordsGiveBackWhatTheyHoldWithTheirFontAndTheirDocument) {
  const std::string program = FileText(engine_env::MakeFace(Face{"EmbB", "Emb B"}));
  ASSERT_FALSE(program.empty());
  InstallFile(engine_env::kDejaVu);
  Start();
  // The baseline is taken once the thread has started and before any document is open. What the
  // document's fonts create must be gone again when the count is compared at the end.
  const ASInt32 live = KernovaTestLive();
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /EmbB /Flags 32 /FontBBox [0 0 1000 1000] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 13 0 R >>";
  // Objects 10 and 11 share the embedded program in 13, object 14 needs a bold style and object 15
  // is a plain host font, so embedded and host fonts are all released in the same test.
  PDDoc doc = Open({Simple("TrueType", "EmbB", "12 0 R"), Simple("TrueType", "EmbB", "12 0 R"),
                    descriptor, "stream:/Length1 " + std::to_string(program.size()) + "|" + program,
                    Simple("TrueType", "DejaVuSans,Bold"), Simple("TrueType", "DejaVuSans")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 first = Build(doc, 10), second = Build(doc, 11);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_GT(Build(doc, 14), 0);
  EXPECT_GT(Build(doc, 15), 0);
  // The name is copied out now because the first record is gone by the time the name is looked up
  // again.
  const std::string embedded = FontName(first);
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  ASSERT_EQ(state.embeddedFonts.size(), 1u);
  // The use count follows the PDF fonts that share the program, here two, and is what decides when
  // the shared engine font, its name and its place in the set may go.
  EXPECT_EQ(state.embeddedFonts[0]->useCount, 2);
  EXPECT_FALSE(state.encodings.empty());
  EXPECT_EQ(EngineFontHandleCount(), 4);

  // One font letting its handle go: the other keeps the shared engine font, its name and its place
  // in the font set.
  ASSERT_EQ(RaisedBy([&] { PDFontReleaseEngineFont(AcquireOk(doc, 10)); }), 0u);
  // The old handle must find nothing, while the count drops from 4 to 3 and the cached program
  // stays for the second font.
  EXPECT_EQ(EngineFontHandleFind(first), nullptr);
  EXPECT_EQ(EngineFontHandleCount(), 3);
  ASSERT_EQ(state.embeddedFonts.size(), 1u);
  EXPECT_EQ(state.embeddedFonts[0]->useCount, 1);
  EXPECT_TRUE(FontNameInUse(embedded.c_str()));
  EXPECT_TRUE(PDFontFindInThreadSets(embedded.c_str(), kKVAnyKind));
  // The font builds again, through the cache.
  const ASInt32 again = Build(doc, 10);
  // The rebuilt font gets another handle, so a stale copy of the first one can't lead to the new
  // record.
  EXPECT_NE(again, first);
  EXPECT_EQ(Record(again).font.Get(), Record(second).font.Get());

  // Closing the document lets every record go with what it held.
  ASSERT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  // The document is closed already, so it leaves the fixture's list of open documents, which would
  // otherwise still name it at TearDown.
  std::erase(docs_, doc);
  EXPECT_EQ(EngineFontHandleCount(), 0);
  EXPECT_TRUE(state.embeddedFonts.empty());
  EXPECT_TRUE(state.encodings.empty());
  EXPECT_FALSE(FontNameInUse(embedded.c_str()));
  EXPECT_FALSE(PDFontFindInThreadSets(embedded.c_str(), kKVAnyKind));
  EXPECT_EQ(KernovaTestLive(), live) << KernovaTestAudit();
}

TEST_F(EngineResolveTest, EmbeddedProgramsAreGivenBackAndReadAgainThroughTheirFonts) {
  // TrueType programs are loaded into memory while the GDI context is on.
  ASSERT_EQ(RaisedBy([] { HostFontContextStart(); }), 0u);
  std::string programs[2];
  std::vector<std::string> bodies;
  // Each round adds three bodies, a font, its descriptor and its program: objects 10 to 12 for
  // EmbC and 13 to 15 for EmbD. The references are worked out from the number of the first.
  for (int i = 0; i < 2; ++i) {
    const std::string name = i ? "EmbD" : "EmbC";
    programs[i] = FileText(engine_env::MakeFace(Face{name, name}));
    ASSERT_FALSE(programs[i].empty());
    const int first = 10 + 3 * i;
    bodies.push_back(Simple("TrueType", name.c_str(), std::to_string(first + 1) + " 0 R"));
    bodies.push_back("<< /Type /FontDescriptor /FontName /" + name +
                     " /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent "
                     "-200 /CapHeight 700 /StemV 80 /FontFile2 " +
                     std::to_string(first + 2) + " 0 R >>");
    bodies.push_back("stream:/Length1 " + std::to_string(programs[i].size()) + "|" + programs[i]);
  }
  Start();
  PDDoc doc = Open(bodies);
  ASSERT_NE(doc, nullptr);
  const ASInt32 handles[2] = {Build(doc, 10), Build(doc, 13)};
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  ASSERT_EQ(state.embeddedFonts.size(), 2u);
  // Collects glyph and count for the letter A of each font, each entry ending in a blank, to be
  // compared once the faces have been closed and opened again.
  std::string open;
  for (ASInt32 handle : handles) {
    ASSERT_GT(handle, 0);
    ASSERT_NE(Record(handle).flags & kEngineFontEmbedded, 0u);
    ASSERT_NE(Record(handle).cached, nullptr);
    FontStmDataStoreAdaptor* adaptor = Record(handle).cached->adaptor;
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(adaptor->GetSize(), 0u);  // the engine has read it whole: it is given back
    ASInt32 glyph = -1, count = 0;
    ASSERT_TRUE(font_engine::CodeGlyphs(Record(handle).font, 'A', &glyph, &count));
    open += std::to_string(glyph) + "/" + std::to_string(count) + " ";
  }
  // With no face left open, each font's face opens again from its program, read through its font.
  void* set = PDThreadFontSetGet();
  // A limit of zero keeps no face open, so the next question to either font has to go back to its
  // program. The size of 0 checked above means that no copy is left in memory, and the bytes must
  // come from the document.
  KernovaTestSetOpenFaceLimit(set, 0);
  PDThreadFontSetRelease(set);
  // Writes its answer in the same form as the text gathered above, so the two can be compared as
  // strings.
  const auto answers = [](const CKVFontDict& font) {
    ASInt32 glyph = -1, count = 0;
    EXPECT_TRUE(font_engine::CodeGlyphs(font, 'A', &glyph, &count));
    return std::to_string(glyph) + "/" + std::to_string(count) + " ";
  };
  EXPECT_EQ(answers(Record(handles[0]).font) + answers(Record(handles[1]).font), open);

  // A font held past the last font of its descriptor, and past its document: the program is
  // loaded once more when the last font goes, and kept.
  CKVFontDict kept = Record(handles[0]).font;
  // The pointer is taken out of the record while the record exists. It can be used afterwards
  // because the kept font still needs the adaptor.
  FontStmDataStoreAdaptor* adaptor = Record(handles[0]).cached->adaptor;
  ASSERT_EQ(RaisedBy([&] { PDFontReleaseEngineFont(AcquireOk(doc, 10)); }), 0u);
  EXPECT_EQ(state.embeddedFonts.size(), 1u);
  // The size goes from 0 to the whole program: with the last PDF font gone there is nothing left
  // to read through, so the bytes were loaded again beforehand.
  EXPECT_EQ(adaptor->GetSize(), programs[0].size());
  // The other font's store ends with its font and the document.
  ASSERT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  std::erase(docs_, doc);
  EXPECT_TRUE(state.embeddedFonts.empty());
  // Cuts the first font's entry out of the text with its closing blank. The answer after the
  // document is closed must be the one given while it was open.
  EXPECT_EQ(answers(kept), open.substr(0, open.find(' ') + 1));
  EXPECT_EQ(adaptor->GetSize(), programs[0].size());
}

TEST_F(EngineResolveTest, AStyleSplitOffMakesABoldCopyOnlyWithoutARealBoldFace) {
  InstallFile(engine_env::kDejaVu);
  Start();
  PDDoc doc = Open({Simple("TrueType", "DejaVuSans,Bold")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 10);
  ASSERT_GT(handle, 0);
  // Just the regular face is installed, so the name with its style split off finds DejaVuSans and
  // the bold has to be made. The shadow font below is that regular face, which shows what the copy
  // was built from.
  EXPECT_NE(Record(handle).flags & kEngineFontSynthetic, 0u)
      << FontName(handle) << " " << Record(handle).flags;
  EXPECT_EQ(Record(handle).synthStyle, kFontStyleBold);
  EXPECT_EQ(font_engine::Name(font_engine::ShadowFont(Record(handle).font)), "DejaVuSans");
}

TEST_F(EngineResolveTest, ARealBoldFaceIsTakenAsItIs) {
  InstallFile(engine_env::kDejaVu);
  InstallFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  Start();
  PDDoc doc = Open({Simple("TrueType", "DejaVuSans,Bold")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 10);
  ASSERT_GT(handle, 0);
  // The document asks for the same name as in the test before; the one difference is the installed
  // bold face, which now answers without a synthetic copy.
  EXPECT_EQ(Record(handle).flags & kEngineFontSynthetic, 0u);
  EXPECT_EQ(FontName(handle), "DejaVuSans-Bold");
}

// The face the system's font map gives a standard name: the FontName of the .afm beside the
// mapped file, or "" when the map does not lead to one.
std::string MappedFace(const std::string& name) {
  std::ifstream map("/etc/ghostscript/fontmap.d/10fonts-urw-base35.conf");
  // A later line for the same name replaces an earlier one.
  std::map<std::string, std::string> entries;
  for (std::string line; std::getline(map, line);) {
    // An entry starts with a slash, and other lines are passed over. From /Helvetica
    // /NimbusSans-Regular ; the key is Helvetica and the value /NimbusSans-Regular, the text
    // between the first blank and the last blank with a semicolon.
    if (line.empty() || line[0] != '/') continue;
    const size_t space = line.find(' ');
    const size_t end = line.rfind(" ;");
    if (space == std::string::npos || end == std::string::npos || end <= space) continue;
    entries[line.substr(1, space - 1)] = line.substr(space + 1, end - space - 1);
  }
  std::string key = name;
  // A value may be another name, which is followed in turn. The limit of eight steps ends the
  // search when names lead round in a circle.
  for (int hops = 0; hops < 8; ++hops) {
    auto it = entries.find(key);
    if (it == entries.end()) return "";
    const std::string& target = it->second;
    if (target.rfind("/", 0) == 0) {
      key = target.substr(1);
      continue;
    }
    // A value that isn't a name is a path in parentheses. Both are cut off and the extension is
    // exchanged: (/a/b.t1) becomes /a/b.afm.
    std::string file = target.substr(1, target.size() - 2);
    file = file.substr(0, file.rfind('.')) + ".afm";
    std::ifstream afm(file);
    for (std::string line; std::getline(afm, line);)
      if (line.rfind("FontName ", 0) == 0) return line.substr(9);
    return "";
  }
  return "";
}

TEST_F(EngineResolveTest, StandardNamesResolveToTheMappedFacesWithTheirGlyphNames) {
  const fs::path urw = "/usr/share/fonts/opentype/urw-base35";
  if (!fs::exists(urw) || MappedFace("Helvetica").empty())
    GTEST_SKIP() << "fonts-urw-base35 or its font map is missing";
  for (const auto& entry : fs::directory_iterator(urw)) InstallFile(entry.path().string());
  Start();
  std::vector<std::string> bodies;
  // The standard names become objects 10 to 23 in the order of the list, and the styled name added
  // after them is object 24.
  for (const char* name : kFontBase14Names) bodies.push_back(Simple("Type1", name));
  bodies.push_back(Simple("Type1", "Helvetica,Bold"));
  PDDoc doc = Open(bodies);
  ASSERT_NE(doc, nullptr);
  for (int i = 0; i < 14; ++i) {
    const ASInt32 handle = Build(doc, 10 + i);
    ASSERT_GT(handle, 0) << kFontBase14Names[i];
    EXPECT_EQ(Record(handle).flags & kEngineFontLastResort, 0u) << kFontBase14Names[i];
    // The expected face is read from the system's own font map, so the test doesn't depend on
    // which faces a given installation assigns to the names.
    EXPECT_EQ(FontName(handle), MappedFace(kFontBase14Names[i])) << kFontBase14Names[i];
  }
  EXPECT_TRUE(Problems(doc).empty());
  // Not listed under its own name: the group's standard face, under that name.
  const ASInt32 bold = Build(doc, 24);
  EXPECT_EQ(FontName(bold), MappedFace("Helvetica-Bold"));
  EXPECT_EQ(Record(bold).nameOverride, "Helvetica-Bold");
  // Glyph names by code, built once.
  const ASInt32 helvetica = Build(doc, 10 + FontNameBase14Index(ASAtomFromString("Helvetica")));
  const char* const* names = EngineFontGlyphNames(helvetica);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[65], "A");
  EXPECT_STREQ(names[66], "B");
  EXPECT_STREQ(names[255], "");  // the standard encoding leaves it unnamed
  // A code without a glyph name has an empty string, never a null pointer, so callers may use the
  // 256 entries without checking.
  for (int code = 0; code < 256; ++code) ASSERT_NE(names[code], nullptr) << code;
  // The second call returns the same array, so the pointers stay good while the font keeps its
  // record.
  EXPECT_EQ(EngineFontGlyphNames(helvetica), names);
}

TEST_F(EngineResolveTest, UnknownLatinFontsGetAFauxFontOrTheLastResort) {
  const fs::path urw = "/usr/share/fonts/opentype/urw-base35";
  if (!fs::exists(urw / "NimbusSans-Regular.otf")) GTEST_SKIP() << "fonts-urw-base35 is missing";
  InstallFile((urw / "NimbusSans-Regular.otf").string());
  InstallFile((urw / "NimbusRoman-Regular.otf").string());
  Start();
  // With host fonts not allowed by name, an unknown name has to be served by a faux font.
  EngineFontSetHostFontsAllowed(false);
  PDDoc doc = Open({Simple("Type1", "MyFont_400_600")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 10);
  ASSERT_GT(handle, 0);
  // The mask covers both flags, so the comparison also proves that the last resort was not taken.
  EXPECT_EQ(Record(handle).flags & (kEngineFontSynthetic | kEngineFontLastResort),
            kEngineFontSynthetic);
  // The numbers of the name are written with letters for digits, 0 as A: 400 becomes EAA and 600
  // becomes GAA. The first six characters are the unique tag and are not compared.
  EXPECT_EQ(FontName(handle).substr(6), "+MyFont.EAA.GAA$");
}

// The advance of a code in an instance of the font under its own encoding, scaled by ten.
float Advance(const CKVFontDict& font, ASUns32 code) {
  const float matrix[6] = {10, 0, 0, 10, 0, 0};
  TesselProcs procs = GetKVFontInstanceProcs();
  KVObject made = nullptr;
  if (!procs ||
      TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
          &made, font.Get(), matrix, nullptr, nullptr))
    return -1;
  // The holder adopts the new instance and releases it on return; the raw pointer is used below
  // only while the holder lives.
  CKVObjectRef instance(made, true);
  // The width stays at -1 when the call fails, the same value as for an instance that can't be
  // made. No width in these tests is negative, so a failure can't pass for a result.
  float width = -1;
  TesselSlot<KVFontInstanceGetWidthProc>(procs, KVFontInstanceSlot::GetWidth)(made, code, &width);
  return width;
}

TEST_F(EngineResolveTest, AFauxFontDrawsTheFontsCodesWithItsAdvances) {
  const fs::path urw = "/usr/share/fonts/opentype/urw-base35";
  if (!fs::exists(urw / "NimbusSans-Regular.otf")) GTEST_SKIP() << "fonts-urw-base35 is missing";
  InstallFile((urw / "NimbusSans-Regular.otf").string());
  Start();
  EngineFontSetHostFontsAllowed(false);
  // Codes 65 and 66 both name "A": the second takes the first one's advance.
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Missing /FirstChar 65 /LastChar 67 "
            "/Widths [250 600 700] /Encoding << /BaseEncoding /WinAnsiEncoding "
            "/Differences [66 /A] >> /FontDescriptor 11 0 R >>",
            "<< /Type /FontDescriptor /FontName /Missing /Flags 32 /FontBBox [0 -200 1000 "
            "900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 10);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(Record(handle).flags & (kEngineFontSynthetic | kEngineFontLastResort),
            kEngineFontSynthetic);
  const CKVFontDict& faux = Record(handle).font;
  // Widths are in thousandths and the instance is scaled by ten: 250 gives 2.5 and 700 gives 7.
  // Code 66 has 600 in the document but must show 2.5, since it shares its glyph with code 65.
  EXPECT_FLOAT_EQ(Advance(faux, 65), 2.5f);
  EXPECT_FLOAT_EQ(Advance(faux, 66), 2.5f);
  EXPECT_FLOAT_EQ(Advance(faux, 67), 7.0f);
  ASInt32 a = -1, b = -1, c = -1, count = 0;
  ASSERT_TRUE(font_engine::CodeGlyphs(faux, 65, &a, &count));
  ASSERT_TRUE(font_engine::CodeGlyphs(faux, 66, &b, &count));
  ASSERT_TRUE(font_engine::CodeGlyphs(faux, 67, &c, &count));
  EXPECT_GT(a, 0);
  // Both codes lead to the glyph of A, and C has one of its own. The check above for a glyph over
  // 0 rules out that they agree merely because both are missing.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The font's encoding is the faux font's own.
  const char* const* names = EngineFontGlyphNames(handle);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[66], "A");
  EXPECT_STREQ(names[67], "C");
}

// Two faux fonts over one base font: a PostScript job sends the base font once, as it is, and
// knows both PDF fonts by its name; Ghostscript selects what was sent (a CFF program defines a
// FontType 2 font, the printer's own font of that name is FontType 1) and shows with it.
TEST_F(EngineResolveTest, FauxFontsAreSentAsTheirBaseFontUnderItsName) {
  const fs::path urw = "/usr/share/fonts/opentype/urw-base35";
  if (!fs::exists(urw / "NimbusSans-Regular.otf")) GTEST_SKIP() << "fonts-urw-base35 is missing";
  InstallFile((urw / "NimbusSans-Regular.otf").string());
  Start();
  EngineFontSetHostFontsAllowed(false);
  PDDoc doc = Open({Simple("Type1", "MyFont_400_600"), Simple("Type1", "OtherFont")});
  ASSERT_NE(doc, nullptr);
  PDFont fonts[2] = {AcquireOk(doc, 10), AcquireOk(doc, 11)};
  for (PDFont font : fonts) {
    const ASInt32 handle = Build(doc, font == fonts[0] ? 10 : 11);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(Record(handle).infoKind, 2);
    EngineFontInfoRecord info{};
    // The font is described through the same call for both fonts, and the description must carry
    // the record's kind 2 and its synthetic flag.
    PDFontBuildTrueType(handle, 0, nullptr, &info, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(info.kind, 2);
    EXPECT_NE(info.flags & kEngineFontSynthetic, 0u);
  }
  std::string job = "%!PS\n";
  {
    PDPrintParams params{};
    params.psLevel = 3;
    params.emitDSC = 1;
    params.allowBinary = 1;  // the CFF program as it is, through StartData
    PDPrintClient client{};
    client.params = &params;
    PSFontDownloadState* state = PSFontDownloadStateNew(&client);
    // The client and the download state refer to each other, so the client must outlive the state,
    // which is freed before this block ends.
    client.fontState = state;
    ASStm stream = lark_testing::OpenStringSink(&job);
    // Both fonts report that they were sent and both take the name Helvetica, although the program
    // is written just once, as the search of the job shows afterwards.
    for (PDFont font : fonts) {
      ASBool sent = 0;
      EXPECT_EQ(RaisedBy([&] { sent = PSFontDownloadPDFont(font, state, stream, 0); }), 0u);
      EXPECT_EQ(sent, 1);
      char name[128] = {};
      PDFontGetName(font, name, sizeof name);
      EXPECT_STREQ(name, "Helvetica");
    }
    const float matrix[6] = {24, 0, 0, -24, 0, 0};
    PSFontEmitSelectFont(stream, matrix, "Helvetica");
    // The job itself asks for the type of the selected font and prints it, then shows some text
    // with it, so a wrong or unusable font turns up in the output.
    ASStmPutString(stream,
                   "(FontType ) print currentfont /FontType get ==\n10 15 moveto (ABC) show\n"
                   "showpage\n");
    PSFontDownloadStateFree(state);
    ASStmClose(stream);
  }
  // The base font's program once, between resource comments under the name it defines; the
  // faux fonts' names nowhere.
  const size_t sent = job.find(" StartData ");
  ASSERT_NE(sent, std::string::npos) << job.substr(0, 400);
  EXPECT_EQ(job.find(" StartData ", sent + 1), std::string::npos);
  const size_t begin = job.find("%%BeginResource: font Helvetica\n");
  // If the comment were missing, find would give npos, the largest value, and this comparison
  // would fail, so no separate check is needed.
  EXPECT_LT(begin, sent);
  EXPECT_EQ(job.find("%%BeginResource:", begin + 1), std::string::npos);
  EXPECT_NE(job.find("\n%%EndResource\n", sent), std::string::npos);
  EXPECT_EQ(job.find("MyFont"), std::string::npos);
  EXPECT_EQ(job.find("OtherFont"), std::string::npos);
  // The checks on the job's text have run by now, so a system without Ghostscript skips just the
  // run itself.
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is missing";
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "job.ps", job);
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                      "-sDEVICE=nullpage", (dir / "job.ps").string()},
                                     "", &out),
            0)
      << out;
  // The whole output is compared. A warning or an error message would fail it, as would type 1,
  // which would mean that the printer's own font had been used.
  EXPECT_EQ(out, "FontType 2\n");
}

TEST_F(EngineResolveTest, WithoutAFauxBaseTheLastResortIsTakenAndMarked) {
  InstallFile(engine_env::kDejaVu);
  Start();
  PDDoc doc = Open({Simple("Type1", "MyFont_400_600")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 10);
  ASSERT_GT(handle, 0);
  // The same name as in the faux font test, but with DejaVuSans as the one installed font, which
  // doesn't serve as a base. The font is still built, and the document is told with a single
  // problem.
  EXPECT_NE(Record(handle).flags & kEngineFontLastResort, 0u);
  EXPECT_EQ(FontName(handle), "DejaVuSans");
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030032});
}

// No font is installed, so even the last resort is missing. This is the case where building raises
// instead of returning a handle with a notice.
TEST_F(EngineResolveTest, NothingAtAllRaisesNoLastResort) {
  Start();
  PDDoc doc = Open({Simple("Type1", "MyFont")});
  ASSERT_NE(doc, nullptr);
  ASErrorCode code = 0;
  Build(doc, 10, &code);
  EXPECT_EQ(code, kEngineErrNoLastResort);
}

TEST_F(EngineResolveTest, CJKFontsWithoutAHostFaceFallBackAndSayWhy) {
  InstallFile(engine_env::kDejaVu);
  Start();
  auto type0 = [](const char* cmap, int descendant) {
    return std::string("<< /Type /Font /Subtype /Type0 /BaseFont /Batang /Encoding /") + cmap +
           " /DescendantFonts [" + std::to_string(descendant) + " 0 R] >>";
  };
  auto cid = [](const char* ordering) {
    return std::string(
               "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Batang "
               "/CIDSystemInfo << /Registry (Adobe) /Ordering (") +
           ordering + ") /Supplement 1 >> /FontDescriptor 12 0 R >>";
  };
  // The last resort stands in and the document is told why; nothing is raised, so the text is
  // still drawn (or the printer asked for the font). The codes stay the document's, not the mark:
  // the job names the font for a printer that decodes them.
  const struct {
    const char* cmap;
    const char* ordering;
    ASErrorCode notice;
  } cases[] = {{"KSC-EUC-H", "Korea1", 0x20030052}, {"90ms-RKSJ-H", "Japan1", 0x20030053}};
  // Each round opens a document of its own with the Type 0 font as object 10, its descendant as 11
  // and the descriptor as 12. The notice differs by collection, 0x20030052 for Korea1 and
  // 0x20030053 for Japan1.
  for (const auto& c : cases) {
    PDDoc doc = Open({type0(c.cmap, 11), cid(c.ordering),
                      "<< /Type /FontDescriptor /FontName /Batang /Flags 4 "
                      "/FontBBox [0 0 1000 1000] >>"});
    ASSERT_NE(doc, nullptr);
    const ASInt32 handle = Build(doc, 10);
    ASSERT_GT(handle, 0) << c.ordering;
    EXPECT_NE(Record(handle).flags & kEngineFontLastResort, 0u) << c.ordering;
    // The last resort is kept like a properly resolved font: building again returns the same
    // handle.
    EXPECT_EQ(Build(doc, 10), handle) << "kept for the font";
    EXPECT_EQ(PDFontGetTextTranslation(AcquireOk(doc, 10), nullptr), 0) << c.ordering;
    const std::vector<ASErrorCode> problems = Problems(doc);
    // The notice is looked for among the problems because others may be recorded beside it.
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.notice), problems.end())
        << c.ordering << " " << ::testing::PrintToString(problems);
  }
}

TEST_F(EngineResolveTest, ADescendantOfAnotherCollectionIsNotServedByTheCollectionsFonts) {
  InstallFile(engine_env::kDejaVu);
  Start();
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type0 /BaseFont /Batang /Encoding /KSC-EUC-H "
            "/DescendantFonts [11 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Batang /CIDSystemInfo "
            "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 1 >> /FontDescriptor "
            "12 0 R >>",
            "<< /Type /FontDescriptor /FontName /Batang /Flags 4 /FontBBox [0 0 1000 "
            "1000] >>"});
  ASSERT_NE(doc, nullptr);
  // The records give a Type 0 font its descendant's collection; this one says Korea1.
  PDFont type0 = AcquireOk(doc, 10);
  ASSERT_NE(type0, nullptr);
  // The record now says Korea1 while the descendant's dictionary still says Japan1, and this
  // disagreement is what the test needs.
  type0->registryOrdering = ASAtomFromString("Adobe-Korea1");
  EXPECT_GT(Build(doc, 10), 0);
  // The order counts: first the mismatch of the collections, whose text names the font, then the
  // Korean notice that the last resort was taken.
  EXPECT_EQ(Problems(doc), (std::vector<ASErrorCode>{0x20030070, 0x20030052}));
  EXPECT_NE(ProblemText(doc, 0).find("Batang"), std::string::npos);
}

TEST_F(EngineResolveTest, ThreadStartWithoutAFontSetRaises) {
  EXPECT_EQ(RaisedBy([] { FontThreadInit(); }), kEngineErrNoFontSet);
}

TEST_F(EngineResolveTest, ThreadStopLeavesNoEngineObjectAlive) {
  InstallFile(engine_env::kDejaVu);
  Start();
  // The purge procedure frees nothing and says so, so a failed allocation does not loop.
  EXPECT_EQ(ASMemPurge(1), 0);
  PDDoc doc = Open({Simple("TrueType", "DejaVuSans,Bold"), Simple("Type1", "Helvetica")});
  ASSERT_NE(doc, nullptr);
  EXPECT_GT(Build(doc, 10), 0);
  EXPECT_GT(Build(doc, 11), 0);
  EXPECT_GT(KernovaTestLive(), 0);
  // The thread is stopped while the document and its built fonts are still open, so the stop
  // itself has to release their engine objects. The count before it proves that there was
  // something to release.
  ASSERT_EQ(RaisedBy([] { FontThreadTerminate(); }), 0u);
  EXPECT_EQ(KernovaTestLive(), 0) << KernovaTestAudit();
}

}  // namespace

namespace {

TEST_F(EngineResolveTest, ResolvedFontsKeepTheHalvesOfTheirDictionaryObject) {
  InstallFile(engine_env::kDejaVu);
  Start();
  PDDoc doc = Open({Simple("TrueType", "Other"), Simple("TrueType", "DejaVuSans")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 11);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Record(handle).flags & kEngineFontLastResort, 0u);
  const CosObj dict = AcquireOk(doc, 11)->fontDict;
  ASInt32 halves[2];
  // The object is copied bytewise into two 32-bit halves, the form in which the engine font keeps
  // it under its two keys.
  std::memcpy(halves, &dict, sizeof halves);
  ASInt32 a = 0, b = 0;
  ASSERT_TRUE(font_engine::GetValue(Record(handle).font, kEngineFontObjKeyA, &a));
  ASSERT_TRUE(font_engine::GetValue(Record(handle).font, kEngineFontObjKeyB, &b));
  EXPECT_EQ(a, halves[0]);
  EXPECT_EQ(b, halves[1]);
  // Keys are the font dict's own: a copy and another key know nothing.
  EXPECT_FALSE(font_engine::GetValue(Record(handle).font, "Qorl_Other", &a));
  // A failed lookup also clears the result; a held the first half until then.
  EXPECT_EQ(a, 0);
  CKVFontDict copy = font_engine::CopyNamed(Record(handle).font, "Copy");
  ASSERT_TRUE(copy.IsSet());
  EXPECT_FALSE(font_engine::GetValue(copy, kEngineFontObjKeyA, &a));
}

// A face GDI knows but the font set has not seen is read whole through the system.
TEST_F(EngineResolveTest, AHostTrueTypeFaceIsReadThroughTheSystem) {
  Start();  // over the empty host folder
  // The order matters: the face is installed after Start, so the font set doesn't know it and a
  // lookup by name there fails. The GDI faces are then reset so that the new file is found on that
  // side.
  Install({Face("HostTT", "HostTT")});
  Win32GdiResetFaces();
  PDDoc doc = Open({Simple("TrueType", "HostTT"), Simple("TrueType", "NoSuchFace")});
  ASSERT_NE(doc, nullptr);
  const ASInt32 handle = Build(doc, 10);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Record(handle).flags & (kEngineFontHostConverted | kEngineFontLastResort),
            kEngineFontHostConverted);
  // The converted font gets a tag of its own, like an embedded program, in front of the face's
  // name.
  EXPECT_EQ(FontName(handle).substr(6), "+HostTT");
  EXPECT_EQ(Record(handle).technology, kKVTechTrueType);
  EXPECT_GT(font_engine::NumGlyphs(Record(handle).font), 90);
  // A face GDI does not hold under that name is not taken for it.
  ASErrorCode code = 0;
  const ASInt32 other = Build(doc, 11, &code);
  // The second font may raise or fall back to something else; both are accepted. What must not
  // happen is that HostTT is taken for it.
  if (code == 0) {
    EXPECT_EQ(Record(other).flags & kEngineFontHostConverted, 0u);
  }
}

TEST_F(EngineResolveTest, AddedFoldersReachTheFontListAndTheThreadSets) {
  Start();
  KVThreadSetFontFolderSwitch(true);
  // The process number keeps test runs that go on at the same time out of each other's folders.
  const fs::path added = engine_env::Scratch() / ("added-" + std::to_string(::getpid()));
  fs::create_directories(added);
  const std::string file = engine_env::MakeFace(Face("AddedFace", "Added Face"));
  ASSERT_FALSE(file.empty());
  // The error code keeps a link left by an earlier run from throwing. The lookups below would show
  // it if the face weren't there.
  std::error_code ec;
  fs::create_symlink(file, added / "AddedFace.ttf", ec);
  EXPECT_FALSE(PDFontFindInThreadSets("AddedFace", kKVAnyKind));
  ASFileSys fileSys = ASGetDefaultFileSys();
  ASPathName path =
      ASFileSysCreatePathName(fileSys, ASAtomFromString("Cstring"), added.c_str(), nullptr);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(RaisedBy([&] { FontSetAddFolders(fileSys, &path, nullptr, 1, 0); }), 0u);
  ASFileSysReleasePathName(fileSys, path);
  // The list takes the folder's fonts when it is first read, not when the folder comes.
  EXPECT_EQ(FontIndexCacheFind(Tessel_NT_MT::CTesselStringAtom("AddedFace"), kKVTechTrueType),
            nullptr);
  CKVFontDict found;
  // This lookup is the first read, and it brings in the new folder's fonts that the check above
  // did not find in the index yet.
  EXPECT_TRUE(FontListLookup("AddedFace", kKVTechTrueType, &found));
  EXPECT_EQ(NameOf(found), "AddedFace");
  EXPECT_TRUE(PDFontFindInThreadSets("AddedFace", kKVAnyKind));
  EXPECT_FALSE(PDFontFindInThreadSets("NotAddedFace", kKVAnyKind));
  EXPECT_FALSE(PDFontFindInThreadSets("", kKVAnyKind));
}

TEST_F(EngineResolveTest, ASecondSyncInOneCycleChangesNothing) {
  Install({Face("SyncFace", "Sync Face")});
  Start();
  EXPECT_EQ(FontListSync(), 1);
  CKVFontDict first;
  ASSERT_TRUE(FontListLookup("SyncFace", kKVTechTrueType, &first));
  // Extra serves as a marker. No font file has that name, so a rebuild of the list would lose it,
  // and finding it after the second sync proves that the list was left alone.
  FontListRegisterName("Extra", first, 0, kKVTechTrueType);
  EXPECT_EQ(FontListSync(), 0);
  CKVFontDict kept;
  EXPECT_TRUE(FontListLookup("Extra", kKVTechTrueType, &kept));  // not cleared and rebuilt
  EXPECT_TRUE(FontListLookup("SyncFace", kKVTechTrueType, &kept));
}

}  // namespace

namespace {

// Every font of a file a PDF writer made from PostScript builds from its program, with the glyph
// count fontTools reads from the same program.
TEST_F(EngineResolveTest, FontsOfAWrittenFileBuildFromTheirPrograms) {
  if (!engine_env::Run("command -v ps2pdf qpdf >/dev/null"))
    GTEST_SKIP() << "ps2pdf or qpdf is missing";
  InstallFile(engine_env::kDejaVu);
  Start();
  const fs::path folder = engine_env::Scratch() / "written";
  fs::create_directories(folder);
  const std::string f = folder.string();
  // The stream is a temporary and closes at the end of the statement, so the script is complete on
  // disk before ps2pdf reads it. The two fonts it uses are the two counted at the end.
  std::ofstream(f + "/t.ps") << "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto "
                                "(Hello AB) show /Times-Bold findfont 20 scalefont setfont 72 650 "
                                "moveto (Other text) show showpage\n";
  ASSERT_TRUE(engine_env::Run("cd '" + f +
                              "' && ps2pdf -dPDFSETTINGS=/prepress t.ps t.pdf && "
                              "qpdf --qdf --object-streams=disable t.pdf q.pdf"));
  std::ofstream(f + "/count.py")
      << "import sys\nfrom fontTools.cffLib import CFFFontSet\nc = CFFFontSet()\n"
         "c.decompile(open(sys.argv[1], 'rb'), None)\nprint(len(c[c.fontNames[0]].CharStrings))\n";
  ASFileClasses::File file = CosTestFile(FileText(f + "/q.pdf"));
  files_.push_back(file);
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              doc = PDDocOpenFromASFile(ASFileClassesGetHandle(file), nullptr, nullptr, 1);
            }),
            0u);
  docs_.push_back(doc);
  int fonts = 0;
  // Object numbers are tried from 1 until looking one up raises, and 100 is just an upper bound.
  for (int number = 1; number < 100; ++number) {
    CosObj obj{};
    if (RaisedBy([&] { obj = Obj(doc, number); }) != 0) break;
    if (CosObjGetType(obj) != CosDict) continue;
    CosObj type = CosDictGetByString(obj, "Type");
    // Only dictionaries whose type is Font are taken; descriptors and other dictionaries are
    // passed over.
    if (CosObjGetType(type) != CosName || CosNameValue(type) != ASAtomFromString("Font")) continue;
    CosObj program = CosDictGetByString(CosDictGetByString(obj, "FontDescriptor"), "FontFile3");
    ASSERT_EQ(CosObjGetType(program), CosStream) << number;
    const std::string cff = f + "/" + std::to_string(number) + ".cff";
    // The document was opened from this same file, so the object number means the same program to
    // qpdf as it does here.
    ASSERT_TRUE(engine_env::Run("qpdf --show-object=" + std::to_string(CosObjGetID(program)) +
                                " --filtered-stream-data '" + f + "/q.pdf' > '" + cff + "'"));
    std::string count;
    ASSERT_TRUE(engine_env::Run("/usr/bin/python3 '" + f + "/count.py' '" + cff + "'", &count));
    const ASInt32 handle = Build(doc, number);
    ASSERT_GT(handle, 0) << number;
    EXPECT_NE(Record(handle).flags & kEngineFontEmbedded, 0u)
        << number << ::testing::PrintToString(Problems(doc)) << ProblemText(doc, 0);
    // The script's print ends its number with a line feed, so one is added to the engine's count
    // before comparing.
    EXPECT_EQ(std::to_string(font_engine::NumGlyphs(Record(handle).font)) + "\n", count) << number;
    ++fonts;
  }
  // Without this check the test would pass when the loop finds no font at all.
  EXPECT_EQ(fonts, 2);
}

}  // namespace

namespace {

// The temporary file system of the test's documents, whose files can be made to look as if they
// were still arriving: status bit 0 set and every read failing with "not yet available".
struct ArrivingFileSys {
  ArrivingFileSys() : saved(ASGetTempFileSys()) {
    // The table starts as a copy of the current one, and just reading and status are replaced. The
    // other procedures go on working on the same files.
    procs = *saved;
    read = saved->read;
    status = saved->getStatus;
    // The replacements are plain function pointers and can't capture anything, so the original
    // procedures and the switch are static members.
    procs.read = [](void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err) {
      if (!arriving) return read(buf, size, count, f, err);
      *err = 0x400A0013;
      return ASUns32{0};
    };
    procs.getStatus = [](ASMDFile f) -> ASUns32 {
      // The original status is kept and bit 0 is added to it. A file system without a status
      // procedure counts as 0.
      return (status ? status(f) : 0) | (arriving ? 1u : 0u);
    };
    arriving = false;
    ASSetTempFileSys(&procs);
  }
  // The switch goes off first, so files that still use this table read normally from then on; the
  // saved file system then becomes the temporary one again.
  ~ArrivingFileSys() {
    arriving = false;
    ASSetTempFileSys(saved);
  }
  ASFileSys saved;
  static inline ASFileSysProcs procs{};  // the test's files outlive the test body
  static inline ASUns32 (*read)(void*, ASUns32, ASUns32, ASMDFile, ASErrorCode*) = nullptr;
  static inline ASUns32 (*status)(ASMDFile) = nullptr;
  static inline bool arriving = false;
};

TEST_F(EngineResolveTest, AProgramStillArrivingRaisesNotYetAvailableAndBuildsLater) {
  const std::string program = FileText(engine_env::kDejaVu);
  ASSERT_GT(program.size(), 100000u);
  Start();
  ArrivingFileSys files;
  // This document is opened for its text: Open leaves the complete file in lastText_, which is
  // written below into a file of the arriving file system.
  ASSERT_NE(Open({Simple("TrueType", "DejaVuSans", "11 0 R"),
                  "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 0 "
                  "1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                  "/FontFile2 12 0 R >>",
                  "stream:/Length1 " + std::to_string(program.size()) + "|" + program}),
            nullptr);
  // The same text again, in a file of the arriving file system.
  ASFileClasses::TempPathName path(&files.procs, ASFileClasses::PathName());
  ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                           true);
  files_.push_back(file);
  ASFile handle = ASFileClassesGetHandle(file);
  ASFileWrite(handle, lastText_.data(), static_cast<ASInt32>(lastText_.size()));
  // Writing leaves the position at the end, and the document is to be read from the start.
  ASFileSetPos(handle, 0);
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocOpenFromASFile(handle, nullptr, nullptr, 1); }), 0u);
  docs_.push_back(doc);
  PDFont font = AcquireOk(doc, 10);
  ASSERT_NE(font, nullptr);
  // The document and the font are already open by now, so the failing reads meet the font program
  // and not the structure of the file.
  ArrivingFileSys::arriving = true;
  ASErrorCode code = 0;
  Build(doc, 10, &code);
  ArrivingFileSys::arriving = false;
  // The file system's own code has to come through unchanged. It tells the caller to try again,
  // where a problem on the document would mean a fallback font.
  EXPECT_EQ(code, 0x400A0013u);
  EXPECT_TRUE(Problems(doc).empty());  // not an unusable program
  // The failed attempt must not be remembered: the same call now finds the program and embeds it.
  const ASInt32 built = Build(doc, 10);
  ASSERT_GT(built, 0);
  EXPECT_NE(Record(built).flags & kEngineFontEmbedded, 0u);
}

}  // namespace

namespace {

// The poppler-data CMaps with Identity-H, as the start record's resource directories.
struct CMapFolders {
  CMapFolders() {
    static const CMapStartDirProcs procs = {Start, poppler_cmaps::Narrow};
    // The lists are static and may still hold the folders of an earlier test.
    dirs.clear();
    pointers.clear();
    for (const char* f : {"/usr/share/poppler/cMap", "/usr/share/poppler/cMap/Adobe-Japan1"})
      dirs.emplace_back(f, f + std::strlen(f));
    // The pointers are taken in a second loop, after the last string has been added. Growing the
    // vector can move the strings and would leave earlier pointers dangling.
    for (const std::u16string& d : dirs)
      pointers.push_back(reinterpret_cast<const ASUns16*>(d.c_str()));
    CMapSetStartDirProcs(&procs);
  }
  ~CMapFolders() {
    // The table read from these folders goes before the procedures that name them are taken out.
    CMapTableDestroy();
    CMapSetStartDirProcs(nullptr);
  }
  static const ASUns16* const* Start(ASInt32* count) {
    *count = static_cast<ASInt32>(pointers.size());
    return pointers.data();
  }
  static inline std::vector<std::u16string> dirs;
  static inline std::vector<const ASUns16*> pointers;
};

const HostCJKSourceEntry kJapanRows[] = {{"TestMin-W3", "Test Mincho", {1, 5, 2, 2, 3}, 0x00}};

// A Japanese Type 0 font over a CID font of the name (objects 10 to 12).
std::vector<std::string> JapanType0(const std::string& name) {
  return {"<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
              " /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + name +
              " /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> "
              "/FontDescriptor 12 0 R >>",
          "<< /Type /FontDescriptor /FontName /" + name +
              " /Flags 6 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 880 /Descent -120 "
              "/CapHeight 700 /StemV 80 >>"};
}

// The conversion layer's list stands in with one component face.
struct FakeComponents {
  // Counts the releases, so a test can check that the list handed out by List is given back
  // exactly once.
  static inline int released = 0;
  static inline const char* const names[] = {"TestMin-W3"};
  static inline const CompositeComponents list = {1, names, nullptr, nullptr};
  static const CompositeComponents* List(PDFont, const char*) { return &list; }
  static void Release(const CompositeComponents*) { ++released; }
};

TEST_F(EngineResolveTest, ACJKFontWithTheComponentListBecomesACompositeOverItsHostFont) {
  if (!fs::exists("/usr/share/poppler/cMap/Identity-H")) GTEST_SKIP() << "poppler-data is missing";
  HostCJKSetTableForTest(932, kJapanRows, 1);
  // The destructor takes the test table out again even when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { HostCJKSetTableForTest(932, nullptr, 0); }
  } restore;
  // Two faces are installed: the one the document names and IPAMincho.
  Install({Face("IPAMincho", "IPAMincho", "Regular", 0x1),
           Face("TestMin-W3", "Test Mincho", "Regular", 0x1)});
  Start();
  EngineFontSetHostFontsAllowed(false);  // not by name: through the CJK substitution
  CMapFolders cmaps;
  const EngineFontCompositeProcs procs = {FakeComponents::List, FakeComponents::Release, nullptr};
  FakeComponents::released = 0;
  EngineFontSetCompositeProcs(&procs);
  auto type0 = [](int descendant) {
    return "<< /Type /Font /Subtype /Type0 /BaseFont /TestMin-W3 /Encoding /Identity-H "
           "/DescendantFonts [" +
           std::to_string(descendant) + " 0 R] >>";
  };
  // Objects 10 and 13 are two Type 0 fonts over the descendants 11 and 14, which share descriptor
  // 12. The second stays unbuilt until the list has been taken away.
  PDDoc doc =
      Open({type0(11),
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /TestMin-W3 /CIDSystemInfo "
            "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> /FontDescriptor 12 0 R >>",
            "<< /Type /FontDescriptor /FontName /TestMin-W3 /Flags 6 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
            type0(14),
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /TestMin-W3 /CIDSystemInfo "
            "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> /FontDescriptor 12 0 R >>"});
  ASSERT_NE(doc, nullptr);
  ASErrorCode raised = 0;
  const ASInt32 handle = Build(doc, 10, &raised);
  // The procedures are taken out before the result is checked, so a failed ASSERT doesn't leave
  // them in place for later tests.
  EngineFontSetCompositeProcs(nullptr);
  ASSERT_EQ(raised, 0u) << ::testing::PrintToString(Problems(doc)) << " "
                        << FakeComponents::released;
  ASSERT_GT(handle, 0);
  EXPECT_EQ(
      Record(handle).flags & (kEngineFontSynthetic | kEngineFontCJKHost | kEngineFontLastResort),
      kEngineFontSynthetic | kEngineFontCJKHost);
  EXPECT_EQ(font_engine::NumComposedComponents(Record(handle).font), 1);
  // The composite carries the descendant's unique name, not its host component's.
  const std::string composite = NameOf(Record(handle).font);
  EXPECT_NE(composite.find("TestMin-W3"), std::string::npos) << composite;
  EXPECT_EQ(FakeComponents::released, 1);
  // The CJK builder alone makes such a font too, and none without the list.
  EngineFontSetCompositeProcs(&procs);
  const ASInt32 cjk = EngineFontBuildCJK(AcquireOk(doc, 10));
  // A table with null entries is not the same as no table: with a null table the engine uses its
  // own component list, and this one leaves it without a list.
  static const EngineFontCompositeProcs kNoList = {nullptr, nullptr, nullptr};
  EngineFontSetCompositeProcs(&kNoList);
  ASSERT_GT(cjk, 0);
  // The builder called directly makes a second font with a new handle instead of returning the one
  // kept for the PDF font.
  EXPECT_NE(cjk, handle);
  EXPECT_EQ(Record(cjk).flags & (kEngineFontSynthetic | kEngineFontCJKHost),
            kEngineFontSynthetic | kEngineFontCJKHost);
  EXPECT_EQ(EngineFontBuildCJK(AcquireOk(doc, 13)), 0);
  // Without the list the font falls back to the last resort and says why.
  EXPECT_NE(Record(Build(doc, 13)).flags & kEngineFontLastResort, 0u);
  const std::vector<ASErrorCode> problems = Problems(doc);
  EXPECT_NE(std::find(problems.begin(), problems.end(), 0x20030053u), problems.end());
  EngineFontSetCompositeProcs(nullptr);
}

// Without procedures of its own the engine composes the collection's host font record: the
// host-encoded record of the default TrueType font, five components of that font.
TEST_F(EngineResolveTest, ACJKFontWithTheRealComponentListComposesItsHostFontRecord) {
  ASSERT_TRUE(fs::exists("/usr/share/poppler/cMap/Adobe-Japan1/Adobe-Japan1-H-Host"))
      << "poppler-data is installed by scripts/deps.sh";
  HostCJKSetTableForTest(932, kJapanRows, 1);
  // Besides the table, the CMap encodings that composing set up are ended here, so they don't last
  // beyond the test.
  struct Restore {
    ~Restore() {
      HostCJKSetTableForTest(932, nullptr, 0);
      RaisedBy([] { CJKCMapEncodingsEnd(); });
    }
  } restore;
  Install({Face("IPAMincho", "IPAMincho", "Regular", 0x1),
           Face("TestMin-W3", "Test Mincho", "Regular", 0x1)});
  Start();
  EngineFontSetHostFontsAllowed(false);
  CMapFolders cmaps;
  PDDoc doc = Open(JapanType0("TestMin-W3"));
  ASSERT_NE(doc, nullptr);
  ASErrorCode raised = 0;
  const ASInt32 handle = Build(doc, 10, &raised);
  ASSERT_EQ(raised, 0u) << ::testing::PrintToString(Problems(doc));
  ASSERT_GT(handle, 0);
  EXPECT_EQ(
      Record(handle).flags & (kEngineFontSynthetic | kEngineFontCJKHost | kEngineFontLastResort),
      kEngineFontSynthetic | kEngineFontCJKHost);
  const CKVFontDict& composite = Record(handle).font;
  ASSERT_EQ(font_engine::NumComposedComponents(composite), 5);
  // The document names TestMin-W3, which is installed too, yet each of the five components is the
  // default font IPAMincho.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NameOf(composite.GetNthComposedComponent(i)), "IPAMincho");
  const std::vector<ASErrorCode> problems = Problems(doc);
  EXPECT_EQ(std::find(problems.begin(), problems.end(), 0x20030055u), problems.end());
}

// Hashed names in use (a faux font's for a CMap that wants one).
size_t HashedNames() {
  size_t n = 0;
  for (const std::string& name : FontEngineThreadStateEnsure().namesInUse)
    n += name.size() > 7 && name[7] == '#';
  return n;
}

TEST_F(EngineResolveTest, SomeCMapsAlsoGetAFauxFontUnderAHashedName) {
  if (!fs::exists("/usr/share/poppler/cMap/Adobe-Japan1/90msp-RKSJ-H"))
    GTEST_SKIP() << "poppler-data is missing";
  HostCJKSetTableForTest(932, kJapanRows, 1);
  struct Restore {
    ~Restore() {
      HostCJKSetTableForTest(932, nullptr, 0);
      EngineFontSetCompositeProcs(nullptr);
    }
  } restore;
  Install({Face("IPAMincho", "IPAMincho", "Regular", 0x1),
           Face("TestMin-W3", "Test Mincho", "Regular", 0x1)});
  Start();
  EngineFontSetHostFontsAllowed(false);
  CMapFolders cmaps;
  const EngineFontCompositeProcs procs = {FakeComponents::List, FakeComponents::Release, nullptr};
  EngineFontSetCompositeProcs(&procs);
  auto type0 = [](const char* cmap, int descendant) {
    return std::string("<< /Type /Font /Subtype /Type0 /BaseFont /TestMin-W3 /Encoding /") + cmap +
           " /DescendantFonts [" + std::to_string(descendant) + " 0 R] >>";
  };
  const std::string cid =
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /TestMin-W3 /CIDSystemInfo "
      "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> /FontDescriptor 14 0 R >>";
  // Object 10 uses the CMap that wants a faux font and object 12 the one that doesn't; both have
  // like descendants in 11 and 13 and share descriptor 14.
  PDDoc doc =
      Open({type0("90msp-RKSJ-H", 11), cid, type0("90ms-RKSJ-H", 13), cid,
            "<< /Type /FontDescriptor /FontName /TestMin-W3 /Flags 6 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"});
  ASSERT_NE(doc, nullptr);
  const size_t before = HashedNames();
  // The font that needs no extra name is built first and must leave the count as it was, so the
  // one added afterwards belongs to the other CMap.
  ASSERT_GT(Build(doc, 12), 0);
  EXPECT_EQ(HashedNames(), before);
  ASSERT_GT(Build(doc, 10), 0);
  EXPECT_EQ(HashedNames(), before + 1);
  // The hash is the descendant name's.
  char hashed[64] = {};
  // Hashing the same name again gives a new tag but the same hex part. The comparison therefore
  // starts at position 7 and leaves out the name made here, which may itself count as in use.
  FontNameHashTag("TestMin-W3", hashed, sizeof hashed);
  bool found = false;
  for (const std::string& name : FontEngineThreadStateEnsure().namesInUse)
    found = found || (name != hashed && name.substr(7) == std::string(hashed).substr(7));
  EXPECT_TRUE(found);
}

// A list naming the bold copy of the default host font, with a matrix and an encoding.
struct BoldComponents {
  static inline const char* const names[] = {"IPAMincho,Bold"};
  static inline const float matrices[1][6] = {{0.5f, 0, 0, 0.5f, 0, 0.125f}};
  // The encoding can be made only while the engine runs, so the slot is empty at first and the
  // test fills it after Start.
  static inline CKVObjectRef encodings[1];
  static inline const CompositeComponents list = {1, names, matrices, encodings};
  static const CompositeComponents* List(PDFont, const char*) { return &list; }
  static void Release(const CompositeComponents*) {}
};

TEST_F(EngineResolveTest, ABoldCJKFontComposesTheBoldDefaultFontWithTheListsMatrixAndEncoding) {
  if (!fs::exists("/usr/share/poppler/cMap/Identity-H")) GTEST_SKIP() << "poppler-data is missing";
  HostCJKSetTableForTest(932, kJapanRows, 1);
  struct Restore {
    ~Restore() {
      HostCJKSetTableForTest(932, nullptr, 0);
      // The static slot would otherwise keep its engine reference beyond the test.
      BoldComponents::encodings[0] = CKVObjectRef();
      EngineFontSetCompositeProcs(nullptr);
    }
  } restore;
  Install({Face("IPAMincho", "IPAMincho", "Regular", 0x1),
           Face("TestMin-W3", "Test Mincho", "Regular", 0x1)});
  Start();
  EngineFontSetHostFontsAllowed(false);
  CMapFolders cmaps;
  BoldComponents::encodings[0] = KVEncodingNewPredefined(kKVEncodingWinAnsi);
  ASSERT_TRUE(BoldComponents::encodings[0].IsSet());
  const EngineFontCompositeProcs procs = {BoldComponents::List, BoldComponents::Release, nullptr};
  EngineFontSetCompositeProcs(&procs);
  PDDoc doc = Open(JapanType0("TestMin-W3,Bold"));
  ASSERT_NE(doc, nullptr);
  ASErrorCode raised = 0;
  const ASInt32 handle = Build(doc, 10, &raised);
  ASSERT_EQ(raised, 0u) << ::testing::PrintToString(Problems(doc));
  // The comma name has its style split off, and the composite is still a CJK host font and not the
  // last resort.
  EXPECT_EQ(
      Record(handle).flags & (kEngineFontCJKHost | kEngineFontStyleSplit | kEngineFontLastResort),
      kEngineFontCJKHost | kEngineFontStyleSplit);
  CKVFontDict component = Record(handle).font.GetNthComposedComponent(0);
  ASSERT_TRUE(component.IsSet());
  EXPECT_EQ(NameOf(component), "IPAMincho,Bold");
  EXPECT_NE(font_engine::Style(component) & kFontStyleBold, 0);
  // The regular IPAMincho is the shadow font, so the component is a bold copy made from it and not
  // a face of its own.
  EXPECT_EQ(font_engine::Name(font_engine::ShadowFont(component)), "IPAMincho");
  // The component carries the list's matrix and encoding.
  float m[6] = {};
  ASSERT_EQ(TesselSlot<KVFontDictGetNthComposedMatrixProc>(GetKVFontDictProcs(),
                                                           KVFontDictSlot::GetNthComposedMatrix)(
                Record(handle).font.Get(), 0, m),
            nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m[i], BoldComponents::matrices[0][i]) << i;
  KVObject encoding = nullptr;
  ASSERT_EQ(TesselSlot<KVFontDictGetNthComposedEncodingProc>(
                GetKVFontDictProcs(), KVFontDictSlot::GetNthComposedEncoding)(
                Record(handle).font.Get(), 0, &encoding),
            nullptr);
  // The engine returns a counted reference, which the holder takes over so that it is released
  // with the test.
  CKVObjectRef held(encoding, true);
  EXPECT_EQ(encoding, BoldComponents::encodings[0].Get());
  // The bold copy stays in the font set only while the composite is made.
  EXPECT_FALSE(PDFontFindInThreadSets("IPAMincho,Bold", kKVAnyKind));
}

}  // namespace
