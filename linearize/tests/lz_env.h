// Planning tests: the support layer without the thread heap (every block goes through process
// procedures that a test can make refuse), the binder, the object layer, the core record and
// notifications; documents opened from the fixture folder and planned the way the save plans.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cos/cos_lexer.h"
#include "cos/cos_parser.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_metadata.h"
#include "document/pd_services.h"
#include "document/pd_token_read.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/colour/colour_state.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "linearize/lz_classify.h"
#include "support/core/as_atoms.h"
#include "test_support.h"

namespace lz_test {

// Allocations left before every one is refused; -1: no limit.
inline int& Allowed() {
  static int allowed = -1;
  return allowed;
}
inline void* Limited(void*, ASSize size) {
  if (Allowed() == 0) return nullptr;
  if (Allowed() > 0) --Allowed();
  return std::malloc(size);
}
inline void PlainFree(void*, void* block) { std::free(block); }

// The inline images of the fixtures hold Width x Height one-byte samples; this reader steps over
// them as the image layer's would (that one also needs the imaging layer's colour state).
inline void SkipGreyImage(ASIOStm stream, CosDoc doc, CosObj, ASInt32* dataStart,
                          ASInt64* dataLength, CosObj* dict, InlineImageDataProc, void*) {
  const CosObj parsed = CosParseInlineImageDict(doc, stream);
  if (dict) *dict = parsed;
  const ASInt32 size = CosIntegerValue(CosDictGet(parsed, ASAtomFromString("W"))) *
                       CosIntegerValue(CosDictGet(parsed, ASAtomFromString("H")));
  std::string data(static_cast<size_t>(size) + 1, '\0');  // the white space after ID, then data
  stream->Read(data.data(), size + 1);
  CosToken token;
  CosReadToken(stream, 1, token);
  if (token.kind != kCosTokenText || std::string(token.Text()) != "EI") ASRaise(kASErrGeneral);
  if (dataStart) *dataStart = 0;
  if (dataLength) *dataLength = size;
}

// Steps over any inline image by its data's end: the first "EI" between white space after the
// "ID". Good enough to save real documents here, where the image layer's reader (which needs the
// colour state) is not started.
inline void SkipAnyInlineImage(ASIOStm stream, CosDoc doc, CosObj, ASInt32* dataStart,
                               ASInt64* dataLength, CosObj* dict, InlineImageDataProc, void*) {
  const CosObj parsed = CosParseInlineImageDict(doc, stream);
  if (dict) *dict = parsed;
  const auto white = [](int c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
  };
  char byte = 0;
  const auto next = [&]() -> int {
    return stream->Read(&byte, 1)->lastCount == 1 ? static_cast<unsigned char>(byte) : -1;
  };
  next();  // the white space after ID
  ASInt64 read = 0;
  int a = ' ', b = ' ', c = ' ';
  for (int got = next(); got >= 0; got = next()) {
    ++read;
    a = b;
    b = c;
    c = got;
    if (white(a) && b == 'E' && c == 'I') {
      const int after = next();
      if (after < 0 || white(after)) break;
      ++read;
      a = b;
      b = c;
      c = after;
    }
  }
  if (dataStart) *dataStart = 0;
  if (dataLength) *dataLength = read > 3 ? read - 3 : 0;
}

// A folder for what the tests write, removed with everything in it when the program ends.
inline std::string Scratch() {
  static const lark_testing::TempDir folder;
  return folder.path().string() + "/";
}

inline std::string& FixtureFolder() {
  static std::string folder;
  return folder;
}

// A plan with the monitor the save gives it, classified as the save classifies.
struct Planned {
  std::unique_ptr<_t_CosLin> plan;
  std::unique_ptr<PDLinMonitor> monitor;
  std::unique_ptr<PDLinStateRec> state;
  LinC& lin() const { return plan->lin; }
};

class LinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FixtureFolder().empty())
      FixtureFolder() =
          lark_testing::MakeFixtureFolder("linearize/tests/make_lin_fixtures.py", "lin");
  }

  void SetUp() override {
    ASSERT_FALSE(FixtureFolder().empty());
    ASErrorCode result = 1;
    ASProcessMemSetProcs(Limited, nullptr, PlainFree, nullptr, nullptr, &result);
    ASSERT_EQ(result, 0u);
    env_.emplace(true, 0, false);
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    ASSERT_EQ(RaisedBy([] { CosInitThread(TestTempFileProc, nullptr, nullptr, 0x4000000); }), 0u);
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
  }

  void TearDown() override {
    Allowed() = -1;
    planned_.clear();
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    docs_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    EXPECT_EQ(RaisedBy([] { CosTermThread(); }), 0u);
    PDMetadataToolkitTerminate();
    StopBinderForTest();
    env_.reset();
    ASProcessMemResetProcs();
  }

  PDDoc Open(const std::string& name) {
    const std::string full = FixtureFolder() + name;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0); }), 0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }

  // Builds the plan of a linearized save of `doc` in form `form` (0, 1, 2) as the save does:
  // the plan, a monitor with the registration and numerator phases, the classification. The
  // error raised, 0 when the plan is complete; a failed plan is freed at once.
  ASErrorCode Plan(PDDoc doc, Planned* out, const PDDocSaveParamsRec* params = nullptr,
                   ASInt32 form = 0) {
    Planned p;
    const ASErrorCode code = RaisedBy([&] {
      CosDoc cos = PDDocGetCosDoc(doc);
      const ASInt32 pages = PDDocGetNumPages(doc);
      p.plan.reset(new _t_CosLin(cos, pages, form == 2, form != 0));
      p.monitor.reset(new PDLinMonitor(kLinMsgOptimizing, params, kLinErrSaveCancelled));
      p.monitor->AddPhase(CosDocGetObjCount(cos), 4);
      p.monitor->AddPhase(pages, 8);
      p.state.reset(
          new PDLinStateRec(doc, params, &p.plan->lin, p.plan->lin.form, p.monitor.get()));
      p.state->Run();
    });
    if (code == 0 && out) *out = std::move(p);
    return code;
  }

  // Planned and kept until tear-down.
  const Planned& PlanOf(const std::string& name) {
    PDDoc doc = Open(name);
    Planned p;
    EXPECT_EQ(Plan(doc, &p), 0u);
    planned_.push_back(std::move(p));
    return planned_.back();
  }

 private:
  std::optional<ThreadEnv> env_;
  std::vector<PDDoc> docs_;
  std::vector<ASPathName> paths_;
  std::vector<Planned> planned_;
};

// Members of a collection by object number, in order.
inline std::vector<ASUns32> Members(const LinCollectionP& c) {
  std::vector<ASUns32> out;
  if (c)
    for (ObjInfo info : c->members) out.push_back(info->number);
  return out;
}

// "number/numerator" for each reference of a list.
inline std::vector<std::string> Refs(const LinSORefList& refs) {
  std::vector<std::string> out;
  for (const LinSORefRec& ref : refs)
    out.push_back(std::to_string(ref.obj->number) + "/" + std::to_string(ref.numerator));
  return out;
}
inline std::vector<std::string> PageRefs(const LinC& lin, ASInt32 page) {
  return Refs(lin.Page(page)->soRefs);
}

// The collections of a part by name ("page 1", "shared", ...).
inline std::vector<std::string> PartNames(const LinC& lin, const LinPart& part) {
  const std::pair<const LinCollectionP*, const char*> named[] = {
      {&lin.firstPart, "first part"},
      {&lin.firstPage, "first page"},
      {&lin.interactiveForm, "form"},
      {&lin.namedDests, "dests"},
      {&lin.info, "info"},
      {&lin.mediaClips, "media clips"},
      {&lin.outlines, "outlines"},
      {&lin.pageLabels, "page labels"},
      {&lin.renditions, "renditions"},
      {&lin.shared, "shared"},
      {&lin.structure, "structure"},
      {&lin.threads, "threads"},
      {&lin.thumbs, "thumbs"},
      {&lin.sharedThumbs, "shared thumbs"},
      {&lin.other, "other"}};
  std::vector<std::string> out;
  for (const LinCollectionP& c : part.collections) {
    std::string name = "?";
    for (const auto& [slot, text] : named)
      if (slot->get() == c.get()) name = text;
    for (size_t i = 1; i < lin.pages.size(); ++i)
      if (lin.pages[i].get() == c.get()) name = "page " + std::to_string(i);
    for (const LinCollectionP& e : lin.embeddedFiles)
      if (e.get() == c.get()) name = "embedded";
    out.push_back(name);
  }
  return out;
}

}  // namespace lz_test
