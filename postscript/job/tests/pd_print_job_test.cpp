// The print job over real documents made by the fixture writer, with fakes of its later steps
// writing one marker line each: records, permission, ranges, the page loop's ends, the page
// trailer, notifications, colour profiles and clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_security.h"
#include "frame/colour/tests/colour_env.h"
#include "frame/core/core_globals.h"
#include "imaging/ip_services.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/tests/fake_job_stages.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"

// Wrapped by the linker (by mangled name): the job's permission requests and page purges are
// counted, then done.
extern "C" void __real__Z21PDDocCheckPermOrRaiseP8_t_PDDocii(PDDoc doc, ASInt32 objType,
                                                             ASInt32 operation);
extern "C" void __real__Z17PDPagePurgeCachesP9_t_PDPage(PDPage page);

namespace {

// Operations asked of object type 1, in the order of the requests. SetUp clears the list;
// fake_stages::Reset is called apart from it, so a test with several runs reads one growing list.
std::vector<ASInt32> gPermOperations;
// Purge count by page number. A count and not a set, so that a page purged twice shows as 2.
std::map<ASInt32, int> gPurged;

}  // namespace

// The linker sends calls of the mangled name here and gives the original under the __real_ prefix.
// The name encodes the function's parameter types, so a change of that signature needs new names
// here and in the declaration above.
extern "C" void __wrap__Z21PDDocCheckPermOrRaiseP8_t_PDDocii(PDDoc doc, ASInt32 objType,
                                                             ASInt32 operation) {
  // Recorded before the real check runs, since that check can raise and would then not come back
  // here. Requests for other object types are passed on unrecorded.
  if (objType == 1) gPermOperations.push_back(operation);
  __real__Z21PDDocCheckPermOrRaiseP8_t_PDDocii(doc, objType, operation);
}

extern "C" void __wrap__Z17PDPagePurgeCachesP9_t_PDPage(PDPage page) {
  ++gPurged[PDPageGetNumber(page)];
  __real__Z17PDPagePurgeCachesP9_t_PDPage(page);
}

namespace {

using fake_stages::Stages;

// What the client procedures saw.
struct Host {
  // All bytes that Write received, joined. Tests compare text across buffer ends, so they do not
  // depend on how the job splits its writes.
  std::string out;
  int writes = 0;
  int cancelledCalls = 0;
  ASInt32 progressStopAt = 0;  // answer 1 when asked before this position (1-based); 0 never
  std::vector<float> percents;
};

// Returns the full count, which tells the job that everything was taken. A smaller answer fails
// the job, as ShortWriteFailsTheJob shows. clientData must point to a Host.
ASInt32 Write(const void* bytes, ASInt32 count, PDPrintClient* client) {
  auto* host = static_cast<Host*>(client->clientData);
  ++host->writes;
  host->out.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
  return count;
}
// Counts how often the job reports a cancel to the host. Tests expect 1 after a cancel and 0 after
// a job that ran to its end or stopped with code 0x5D.
ASInt32 Cancelled(PDPrintClient* client) {
  ++static_cast<Host*>(client->clientData)->cancelledCalls;
  return 1;
}
// The percentage is stored before the answer is chosen, so the call that stops the job is in the
// list too. With progressStopAt 3, three values are kept and the third call returns 1.
ASInt32 Progress(ASInt32 ordinal, ASInt32, float percent, ASInt32, ASInt32, void* data) {
  auto* host = static_cast<Host*>(data);
  host->percents.push_back(percent);
  return host->progressStopAt != 0 && ordinal == host->progressStopAt ? 1 : 0;
}
// This and the next procedure do no work, but the job refuses a client record in which either of
// them is null.
ASBool DownloadFont(ASStm, PDFontRec*, PDPrintClient*, ASUns8) { return 1; }
ASBool NoShowString(ASStm, PDFontRec*, const PSShowStringIn*, const PSShowStringOut*, ASInt32*,
                    ASInt32*, ASInt32*, ASInt32*, PDPrintClient*) {
  return 0;
}
void NoCJKResource(PDFontRec*, PSCJKFontResource*, PDPrintClient*) {}

// Notifications of the job, in order, into the fakes' call list.
template <int N, class... Args>
void Heard(Args..., void*) {
  // The parameter pack stands before the closing void*, so it cannot be deduced: each use must
  // spell out N and the argument types. The order list serves Position and the call counts serve
  // Calls, so both are updated.
  Stages().order.push_back("notify " + std::to_string(N));
  ++Stages().calls["notify " + std::to_string(N)];
}
// Starts at -1 so that a job which sends no notification 27 cannot pass for one that reported
// error 0.
ASErrorCode gDidPrintError = -1;
// Heard drops its arguments, and this notification's error code is needed by a test. The marks
// left are the same as Heard<27> would leave.
void DidPrint(PDDoc, ASInt32, ASInt32, ASErrorCode error, void*) {
  gDidPrintError = error;
  Stages().order.push_back("notify 27");
  ++Stages().calls["notify 27"];
}

// Authorisation procedure for PDDocOpen: asks the document for the open permission with the
// password as the proof and answers whether it was granted. Open passes it along only when a
// password is given.
ASBool GivePassword(PDDoc doc, void* password, ASInt32) {
  return PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, password) == kPermGranted;
}

// Makes the PDF fixtures once for the suite, then gives each test its own thread state, an open
// ten-page document and a client record that the job accepts. A test changes the few fields it is
// about, calls Run, and reads the results from host_, the fakes' call list and the counters above.
class PrintJobTest : public ColourStateTest {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<lark_testing::TempDir>();
    const std::string dir = fixtures_->path().string();
    const std::string gen = LARK_SOURCE_DIR "/testing/pdfgen.py";
    std::string out;
    // The steps are chained with &&, so the first failure skips the rest and leaves ok_ false, and
    // the tests are then skipped. The order matters: noprint.pdf is made from ten.pdf.
    ok_ =
        lark_testing::RunProcess({"python3", gen, "rects", "10", dir + "/ten.pdf"}, "", &out) ==
            0 &&
        lark_testing::RunProcess(
            {"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n",
             "--print=none", "--", dir + "/ten.pdf", dir + "/noprint.pdf"},
            "", &out) == 0 &&
        lark_testing::RunProcess({"python3", "-c",
                                  "import sys; sys.path.insert(0, sys.argv[1]); import pdfgen; "
                                  "pdfgen.write_pdf(sys.argv[2], [pdfgen.indexed_rect_page(0), "
                                  "pdfgen.indexed_rect_page(1), pdfgen.transparent_rect_page(2)])",
                                  LARK_SOURCE_DIR "/testing", dir + "/transparent.pdf"},
                                 "", &out) == 0 &&
        lark_testing::RunProcess({"python3", "-c",
                                  "import sys; sys.path.insert(0, sys.argv[1]); import pdfgen; "
                                  "pdfgen.write_pdf(sys.argv[2], [pdfgen.indexed_rect_page(0)], "
                                  "output_condition='CGATS TR 001')",
                                  LARK_SOURCE_DIR "/testing", dir + "/intent.pdf"},
                                 "", &out) == 0;
  }
  static void TearDownTestSuite() { fixtures_.reset(); }

  // Order counts: the base class first, then Cos, notifications and the security registry, then
  // the listeners, and last the document and the records that point to it. TearDown undoes this
  // from the other end.
  void SetUp() override {
    ColourStateTest::SetUp();
    // The skip returns from SetUp before anything of this class is set up, which is why TearDown
    // tests ok_ again.
    if (!ok_) GTEST_SKIP() << "fixtures not made (python3 and qpdf needed)";
    ASSERT_EQ(RaisedBy([] {
                CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000);
                Notify_Init();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
              }),
              0u);
    scope_.emplace();
    // The fakes' state and the counters are global to the program, so whatever the test before
    // left in them has to go.
    fake_stages::Reset();
    gPermOperations.clear();
    gPurged.clear();
    gDidPrintError = -1;
    // Registered under this fixture as the client. The four numbers must match the cases in
    // Listener.
    for (int n : {112, 26, 28, 68}) Notify_RegisterProc(n, this, Listener(n), nullptr);
    Notify_RegisterProc(29, this, NotifyProcOf(&Heard<29, PDDoc, ASInt32, ASStm, ASErrorCode>),
                        nullptr);
    Notify_RegisterProc(27, this, NotifyProcOf(&DidPrint), nullptr);
    doc_ = Open("ten.pdf", nullptr);
    PDPrintParamsInit(&params_);
    // Zeroing leaves the optional procedures null: progress, isCancelled, pageDone and writeProc2
    // are set by the tests that use them. The size has to be filled in afterwards, because the job
    // refuses a record of size 0.
    memset(&client_, 0, sizeof client_);
    client_.size = sizeof client_;
    client_.doc = doc_;
    // The record points at params_, so a test may change params_ right up to the call of Run.
    client_.params = &params_;
    client_.writeProc = Write;
    client_.downloadFont = DownloadFont;
    client_.mapShowString = NoShowString;
    client_.cjkFontResource = NoCJKResource;
    client_.cancelled = Cancelled;
    client_.clientData = &host_;
  }
  // googletest calls this after a skipped SetUp as well. The base class was set up by then, so its
  // TearDown runs in either case, while the rest is undone only if the fixtures were made.
  void TearDown() override {
    if (ok_) {
      // Documents are closed while Cos and the security handlers are still up. The error code is
      // ignored, so one document that fails to close does not keep the others open.
      for (PDDoc doc : open_) RaisedBy([&] { PDDocClose(doc); });
      open_.clear();
      scope_.reset();
      EXPECT_EQ(RaisedBy([] {
                  Notify_UnregisterClient(nullptr);
                  PDSecurityHandlerRegistryTerm();
                  PDSecurityThreadTerminate();
                  PDSecurityRegistryFreeA();
                  Notify_Terminate();
                  CosTermThread();
                }),
                0u);
    }
    ColourStateTest::TearDown();
  }
  // Each notification has its own parameter list, and the listener must be instantiated with
  // exactly that list. Any number without a case gets the listener of 68, so a new number needs a
  // case of its own.
  static Notify_Proc Listener(int n) {
    switch (n) {
      case 112:
        return NotifyProcOf(&Heard<112, PDDoc, ASUns16>);
      case 26:
        return NotifyProcOf(&Heard<26, PDDoc, ASInt32, ASInt32, ASInt32, ASBool>);
      case 28:
        return NotifyProcOf(&Heard<28, PDDoc, ASInt32, ASStm>);
      default:
        return NotifyProcOf(&Heard<68, PDDoc, ASInt32, ASStm>);
    }
  }
  // Opens a fixture by its file name. On a raised error the expectation fails and the result is
  // null, so callers check it before use. TearDown closes what is opened here; a test must not
  // close it itself.
  PDDoc Open(const std::string& name, const char* password) {
    const std::string full = fixtures_->path().string() + "/" + name;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc = PDDocOpen(path, nullptr, password ? GivePassword : nullptr,
                                const_cast<char*>(password), 0);
              }),
              0u);
    ASFileSysReleasePathName(nullptr, path);
    if (doc) open_.push_back(doc);
    return doc;
  }
  // Turns a raised error into a return value: 0 when the job came back normally, otherwise the
  // code it raised.
  ASErrorCode Run() {
    return RaisedBy([&] { PDPrintJobStart(&client_); });
  }
  // The page indexes whose page setup the job wrote, in order.
  std::vector<ASInt32> PagesWritten() const {
    std::vector<ASInt32> pages;
    // rfind with position 0 matches at the start alone, which makes it a prefix test. The prefix
    // has 11 characters, so "page setup 3" leaves "3" for stoi.
    for (const std::string& call : Stages().order)
      if (call.rfind("page setup ", 0) == 0) pages.push_back(std::stoi(call.substr(11)));
    return pages;
  }
  // Looks the name up with find, so asking about a call that did not happen gives 0 and adds no
  // entry to the map.
  int Calls(const std::string& what) const {
    auto it = Stages().calls.find(what);
    return it == Stages().calls.end() ? 0 : it->second;
  }
  // Index of the first such call, or SIZE_MAX when there was none. In EXPECT_LT(Position(a),
  // Position(b)) a missing a fails, but a missing b passes; where b must have happened, check
  // Calls as well.
  size_t Position(const std::string& what) const {
    for (size_t i = 0; i < Stages().order.size(); ++i)
      if (Stages().order[i] == what) return i;
    return SIZE_MAX;
  }

  inline static std::unique_ptr<lark_testing::TempDir> fixtures_;
  inline static bool ok_ = false;
  // Optional so that the scope can open late in SetUp and close in TearDown, after the documents
  // are closed and before the thread's state is taken down.
  std::optional<ASExceptionScope> scope_;
  std::vector<PDDoc> open_;
  PDDoc doc_ = nullptr;
  PDPrintParams params_;
  PDPrintClient client_;
  Host host_;
};

TEST_F(PrintJobTest, RangesChooseThePages) {
  using V = std::vector<ASInt32>;
  struct Case {
    const char* what;
    std::vector<PSPageRange> ranges;
    bool reverse;
    bool eps;
    V want;
  };
  const V all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A range is a first index, a last index and a choice: -3 takes all pages, -4 odd page numbers,
  // -5 even ones. Indexes count from 0 and page numbers from 1, so -4 over 0 to 9 gives indexes 0,
  // 2, 4, 6, 8. A last index of 20 is cut to 9, the end of the document.
  const Case cases[] = {
      {"none", {}, false, false, all},
      {"all pages", {{-1, -1, -3}}, false, false, all},
      {"odd page numbers", {{0, 9, -4}}, false, false, {0, 2, 4, 6, 8}},
      {"even page numbers", {{0, 9, -5}}, false, false, {1, 3, 5, 7, 9}},
      {"reverse", {}, true, false, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"past the end", {{3, 20, -3}}, false, false, {3, 4, 5, 6, 7, 8, 9}},
      {"EPS prints the first page of the first range", {{2, 5, -3}, {7, 8, -3}}, false, true, {2}},
  };
  for (const Case& c : cases) {
    // The call list grows from run to run, so each case needs a fresh one for PagesWritten and the
    // trailer count.
    fake_stages::Reset();
    host_ = Host{};
    // No ranges at all is given as a null pointer with a count of 0, which prints the whole
    // document.
    params_.ranges = c.ranges.empty() ? nullptr : const_cast<PSPageRange*>(c.ranges.data());
    params_.numRanges = static_cast<ASInt32>(c.ranges.size());
    params_.reverse = c.reverse;
    params_.eps = c.eps;
    EXPECT_EQ(Run(), 0u) << c.what;
    EXPECT_EQ(PagesWritten(), c.want) << c.what;
    EXPECT_EQ(Calls("trailer"), 1) << c.what;
  }
}

TEST_F(PrintJobTest, RangesWithNoPageWriteNothing) {
  // Index 4 is page number 5, which is odd, so the choice of even numbers leaves nothing. Indexes
  // 12 to 15 lie past the ten pages. Neither is an error: the job returns 0 with no output.
  const std::vector<std::vector<PSPageRange>> empty = {{{4, 4, -5}}, {{12, 15, -3}}};
  for (const auto& ranges : empty) {
    fake_stages::Reset();
    params_.ranges = const_cast<PSPageRange*>(ranges.data());
    params_.numRanges = static_cast<ASInt32>(ranges.size());
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(host_.writes, 0);
    EXPECT_TRUE(Stages().order.empty());
  }
}

TEST_F(PrintJobTest, NegativeFirstPageIsRefusedBeforeAnythingIsWritten) {
  // A first index of -1 stands for the whole document when it is the sole range, as in
  // RangesChooseThePages. As the second range it is refused, and so is -2 anywhere it is tried
  // here.
  const std::vector<std::vector<PSPageRange>> bad = {{{-2, 4, -3}}, {{0, 3, -3}, {-1, -1, -3}}};
  for (const auto& ranges : bad) {
    params_.ranges = const_cast<PSPageRange*>(ranges.data());
    params_.numRanges = static_cast<ASInt32>(ranges.size());
    EXPECT_EQ(Run(), 0x40000003u);
  }
  EXPECT_EQ(host_.writes, 0);
  EXPECT_TRUE(Stages().order.empty());
}

TEST_F(PrintJobTest, BadRecordsAreRefusedBeforeAnythingIsWritten) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"client size 0", [&] { client_.size = 0; }},
      {"client size 65,537", [&] { client_.size = 65537; }},
      {"null parameters", [&] { client_.params = nullptr; }},
      {"parameters size 0", [&] { params_.size = 0; }},
      {"no write procedure", [&] { client_.writeProc = nullptr; }},
      {"no font download", [&] { client_.downloadFont = nullptr; }},
      {"no show-string mapping", [&] { client_.mapShowString = nullptr; }},
  };
  for (const auto& [what, spoil] : cases) {
    // Each case spoils one field, and both records are put back afterwards, so that a refusal
    // comes from that field and not from a case before it.
    const PDPrintClient saved = client_;
    const PDPrintParams savedParams = params_;
    spoil();
    EXPECT_EQ(Run(), 0x40000003u) << what;
    client_ = saved;
    params_ = savedParams;
  }
  EXPECT_EQ(host_.writes, 0);
  // Called directly because Run always passes the fixture's record.
  EXPECT_EQ(RaisedBy([] { PDPrintJobStart(nullptr); }), 0x40000003u);
}

TEST_F(PrintJobTest, PrintPermissionIsAsked) {
  EXPECT_EQ(Run(), 0u);
  params_.eps = 1;
  EXPECT_EQ(Run(), 0u);
  params_.emitDSC = 0;
  EXPECT_EQ(Run(), 0u);
  // One request per run: 10 for a plain job, 21 for EPS with DSC comments, and 10 again once
  // emitDSC is 0 although eps is still 1. So 21 takes both settings.
  EXPECT_EQ(gPermOperations, (std::vector<ASInt32>{10, 21, 10}));

  fake_stages::Reset();
  host_ = Host{};
  // The document opens, but its encryption forbids printing. The job must raise before the first
  // write and before any of the fakes is called.
  PDDoc locked = Open("noprint.pdf", nullptr);
  ASSERT_NE(locked, nullptr);
  client_.doc = locked;
  EXPECT_EQ(Run(), 0x40030028u);
  EXPECT_EQ(host_.writes, 0);
  EXPECT_TRUE(Stages().order.empty());
}

TEST_F(PrintJobTest, OrderOfAJob) {
  std::vector<PSPageRange> ranges = {{0, 1, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  ASSERT_EQ(Run(), 0u);
  // The lines in %%[...] come from the fakes; the remaining text is the job's own. Comparing the
  // whole output fixes each line, its line ending and its place, so a change to the job's
  // PostScript has to be made here too.
  EXPECT_EQ(host_.out,
            "%%[header]\n%%[prolog and setup]\n"
            "%%[page setup 0]\n%%[page body 0]\n"
            "userdict /pgsave get restore\nshowpage\n"
            "PDFVars/TermAll get exec end end\ngrestore\r\n%%PageTrailer\n"
            "%%[page setup 1]\n%%[page body 1]\n"
            "userdict /pgsave get restore\nshowpage\n"
            "PDFVars/TermAll get exec end end\ngrestore\r\n%%PageTrailer\n"
            "PDFVars begin PDF begin PDFVars/InitAll get exec\n"
            "PDFVars/TermAll get exec end end\n%%[trailer]\n");
  // 112 once, before the pre-scan; 28 and 29 per page, 68 per page trailer; 26 and 27 around.
  EXPECT_EQ(Calls("notify 112"), 1);
  EXPECT_LT(Position("notify 112"), Position("record page"));
  EXPECT_LT(Position("resolve"), Position("notify 26"));
  EXPECT_EQ(Calls("notify 26"), 1);
  EXPECT_EQ(Calls("notify 28"), 2);
  EXPECT_EQ(Calls("notify 29"), 2);
  EXPECT_EQ(Calls("notify 68"), 2);
  EXPECT_EQ(Calls("notify 27"), 1);
  EXPECT_EQ(gDidPrintError, 0);
  // Notification 27 is sent before the fonts of the job are dealt with at the end.
  EXPECT_LT(Position("notify 27"), Position("job fonts"));
  EXPECT_EQ(Calls("page fonts 5"), 2);
  EXPECT_EQ(Calls("undefine 0"), 1);
  EXPECT_EQ(Calls("page done 1"), 1);
  EXPECT_EQ(Calls("tree free"), 1);
  EXPECT_EQ(host_.cancelledCalls, 0);
}

TEST_F(PrintJobTest, PageTrailerVariants) {
  std::vector<PSPageRange> ranges = {{3, 3, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  params_.eps = 1;
  ASSERT_EQ(Run(), 0u);
  // In EPS the body is followed at once by the TermAll line, with no restore of the page's save,
  // no showpage and no grestore.
  EXPECT_NE(host_.out.find("%%[page body 3]\nPDFVars/TermAll get exec end end\n%%PageTrailer\n"),
            std::string::npos)
      << host_.out;
  EXPECT_EQ(host_.out.find("showpage"), std::string::npos);

  // Fonts downloaded to global VM are only marked at the page's end, above level 1.
  fake_stages::Reset();
  host_ = Host{};
  // Refills the vector with the same number of ranges, so numRanges still fits and params_.ranges
  // goes on pointing at its storage.
  ranges = {{3, 4, -3}};
  params_.eps = 0;
  params_.emitDSC = 0;
  params_.globalVMDownload = 1;
  ASSERT_EQ(Run(), 0u);
  // Without DSC comments the header's place is taken by this one line. The checks below show the
  // same for the ends: one page runs straight into the next page's setup, and the document trailer
  // is left out.
  EXPECT_EQ(host_.out.rfind("%%DocumentProcessColors: (atend)\n%%[prolog and setup]\n", 0), 0u);
  EXPECT_NE(host_.out.find("showpage\nPDFVars/TermAll get exec end end\n%%[page setup"),
            std::string::npos);
  EXPECT_EQ(host_.out.find("%%PageTrailer"), std::string::npos);
  EXPECT_EQ(host_.out.find("%%[trailer]"), std::string::npos);
  // The value is 4 here, where OrderOfAJob sees 5 for fonts that are not in global VM. Two pages
  // give two calls.
  EXPECT_EQ(Calls("page fonts 4"), 2);
}

TEST_F(PrintJobTest, ProgressCancelStopsBeforeTheThirdPage) {
  client_.progress = Progress;
  client_.progressData = &host_;
  host_.progressStopAt = 3;
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(PagesWritten(), (std::vector<ASInt32>{0, 1}));
  EXPECT_EQ(host_.cancelledCalls, 1);
  EXPECT_EQ(Calls("trailer"), 0);
  // The host is asked before each page, with the share of pages already done: before the third of
  // ten that is 2 / 10, so 20. The call that stops the job is recorded as well.
  EXPECT_EQ(host_.percents, (std::vector<float>{0.0f, 10.0f, 20.0f}));
  const std::string end =
      "PDFVars begin PDF begin PDFVars/InitAll get exec\nPDFVars/TermAll get exec end end\n";
  // A cancelled job returns 0 and leaves out the document trailer, yet it still closes with the
  // PDFVars block.
  EXPECT_EQ(host_.out.substr(host_.out.size() - end.size()), end);
}

TEST_F(PrintJobTest, ProgressReachesAHundred) {
  client_.progress = Progress;
  client_.progressData = &host_;
  std::vector<PSPageRange> ranges = {{0, 3, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  EXPECT_EQ(Run(), 0u);
  // Four pages give five calls: one before each page, then a last one at 100 when all are done.
  EXPECT_EQ(host_.percents, (std::vector<float>{0.0f, 25.0f, 50.0f, 75.0f, 100.0f}));
}

TEST_F(PrintJobTest, EndsOfThePageLoop) {
  const std::string end =
      "PDFVars begin PDF begin PDFVars/InitAll get exec\nPDFVars/TermAll get exec end end\n";
  // Code 0x5D ends the loop and keeps the document trailer.
  Stages().bodyFailPage = 2;
  Stages().bodyError = 0x5D;
  EXPECT_EQ(Run(), 0u);
  // Page 2 is in the list because its setup was written before its body failed. Its clean-up still
  // runs, as the count of "page done 2" shows.
  EXPECT_EQ(PagesWritten(), (std::vector<ASInt32>{0, 1, 2}));
  EXPECT_EQ(Calls("trailer"), 1);
  EXPECT_EQ(Calls("page done 2"), 1);
  EXPECT_EQ(host_.cancelledCalls, 0);

  // Any other code ends the job with it, after the page's clean-up and the PDFVars end block.
  fake_stages::Reset();
  host_ = Host{};
  Stages().bodyFailPage = 2;
  Stages().bodyError = 0x40000002;
  EXPECT_EQ(Run(), 0x40000002u);
  EXPECT_EQ(Calls("trailer"), 0);
  EXPECT_EQ(Calls("page done 2"), 1);
  // Pages 0 and 1 and the failed page 2 each send 29, so it reports the end of a page whether or
  // not the page worked. Notification 27 is left out when the job fails.
  EXPECT_EQ(Calls("notify 29"), 3);
  EXPECT_EQ(Calls("notify 27"), 0);
  // Guards the subtraction below: on output shorter than the end block it would wrap round and
  // substr would throw.
  ASSERT_GE(host_.out.size(), end.size());
  EXPECT_EQ(host_.out.substr(host_.out.size() - end.size()), end);
  // "%%[page body 2]" and its newline are 16 characters, so the marker must stand directly before
  // the end block. That proves a failed page gets no restore, showpage or page trailer.
  EXPECT_EQ(host_.out.find("%%[page body 2]\nPDFVars begin"), host_.out.size() - end.size() - 16);

  // A cancel raised by the body (code number 0) stops like the host's cancel.
  fake_stages::Reset();
  host_ = Host{};
  Stages().bodyFailPage = 1;
  Stages().bodyError = 0x20070000;
  // The caller sees 0, not the raised code, and the host is told through its cancelled procedure.
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(PagesWritten(), (std::vector<ASInt32>{0, 1}));
  EXPECT_EQ(host_.cancelledCalls, 1);
  EXPECT_EQ(Calls("trailer"), 0);
}

TEST_F(PrintJobTest, ShortWriteFailsTheJob) {
  // Takes one byte less than offered. The job treats any such answer as a failed write and does
  // not offer the rest again.
  client_.writeProc = [](const void*, ASInt32 count, PDPrintClient*) { return count - 1; };
  EXPECT_EQ(Run(), 0x40010002u);
}

// Writes the engine's data of a built-in profile to a file; its device-independent path.
std::string WriteProfile(const lark_testing::TempDir& dir, const char* description,
                         const char* name) {
  CHuekoProfile profile = CHuekoProfile::FromDescription(description);
  uint32_t size = 0;
  // The first call yields the size, which the buffer is made to fit; the second fills the buffer.
  HuekoProc<Hueko_ProfileSizeProc2>(kHuekoProfileSize)(profile.Get(), &size);
  std::string data(size, '\0');
  HuekoProc<Hueko_ProfileDataProc2>(kHuekoProfileData)(profile.Get(), data.data(), &size);
  lark_testing::WriteFile(dir / name, data);
  return (dir / name).string();
}

TEST_F(PrintJobTest, ProfilesAndCleanUp) {
  lark_testing::TempDir dir;
  const std::string rgb = WriteProfile(dir, "sRGB IEC61966-2.1", "rgb.icc");
  const std::string cmyk = WriteProfile(dir, "Coated Web Offset CMYK (SWOP) v2", "cmyk.icc");
  // The checks further down expect 0 after each job, which says something about the job's clean-up
  // only if the flag was 0 to begin with.
  ASSERT_EQ(IPGetThreadPrintFlag(), 0);

  // Bad profiles fail the job with 0x40000001 and leave nothing behind.
  for (const std::string& path : {cmyk, (dir / "missing.icc").string()}) {
    // A CMYK profile in the RGB field and a path with no file behind it are both refused before
    // the first write.
    fake_stages::Reset();
    host_ = Host{};
    snprintf(params_.rgbProfilePath, sizeof params_.rgbProfilePath, "%s", path.c_str());
    EXPECT_EQ(Run(), 0x40000001u) << path;
    EXPECT_TRUE(CoreGetPrintOverrideSpace(0).Empty());
    EXPECT_EQ(host_.writes, 0);
  }
  EXPECT_EQ(IPGetThreadPrintFlag(), 0);

  // A good one is the thread's RGB working space while the pages are drawn.
  std::vector<PSPageRange> ranges = {{1, 8, -4}, {3, 4, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 2;
  snprintf(params_.rgbProfilePath, sizeof params_.rgbProfilePath, "%s", rgb.c_str());
  snprintf(params_.cmykProfilePath, sizeof params_.cmykProfilePath, "%s", cmyk.c_str());
  // Runs once to the end and once with a failing body. The same checks follow both, so the
  // clean-up must not depend on how the job ends.
  for (const ASErrorCode bodyError : {0u, 0x40000002u}) {
    fake_stages::Reset();
    gPurged.clear();
    bool sawSpaces = false;
    ASInt16 printFlag = 0;
    ASUns16 printPref = 0;
    params_.threadPref = 1;
    // A value other than the 1 in threadPref, so that the body can be seen to run under the job's
    // setting and the old 7 to come back after it.
    CoreSetPrefPrintFlag(7);
    // The spaces and flags are read inside the body because the job has put them back by the time
    // Run returns.
    Stages().onBody = [&](PDPrintController, ASInt32) {
      sawSpaces = !CoreGetPrintOverrideSpace(0).Empty() && !CoreGetPrintOverrideSpace(1).Empty();
      printFlag = IPGetThreadPrintFlag();
      printPref = CorePrefPrintFlag();
    };
    // Page 4 is the second page written, so the failing job never reaches 6, 8 or 3. The purge
    // counts below are still the same, so the purge covers the chosen pages and not just the
    // written ones.
    Stages().bodyFailPage = bodyError ? 4 : -1;
    Stages().bodyError = bodyError;
    EXPECT_EQ(Run(), bodyError);
    EXPECT_TRUE(sawSpaces);
    EXPECT_EQ(printFlag, 1);
    EXPECT_TRUE(CoreGetPrintOverrideSpace(0).Empty());
    EXPECT_TRUE(CoreGetPrintOverrideSpace(1).Empty());
    EXPECT_EQ(IPGetThreadPrintFlag(), 0);
    EXPECT_EQ(printPref, 1);
    EXPECT_EQ(CorePrefPrintFlag(), 7);
    // Pages 2, 3, 4, 6 and 8, each once, although page 4 is in both ranges.
    EXPECT_EQ(gPurged, (std::map<ASInt32, int>{{2, 1}, {3, 1}, {4, 1}, {6, 1}, {8, 1}}));
  }
}

TEST_F(PrintJobTest, CallerRangesStayAsTheyWere) {
  // To print these the job must cut 40 to the last page and drop the range 30 to 31. It does so
  // without touching the caller's array, which is checked after the run.
  std::vector<PSPageRange> ranges = {{1, 40, -5}, {30, 31, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 2;
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(ranges[0].last, 40);
  EXPECT_EQ(ranges[1].first, 30);
  EXPECT_EQ(PagesWritten(), (std::vector<ASInt32>{1, 3, 5, 7, 9}));
}

}  // namespace

namespace {

TEST_F(PrintJobTest, TheJobMakesItsPrintPort) {
  ASSERT_EQ(PSPortInterfacesRegister(), 1);
  std::vector<PSPageRange> ranges = {{0, 1, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  int bodies = 0;
  Stages().onBody = [&](PDPrintController controller, ASInt32) {
    // Counted before the assertions, since a failing ASSERT leaves only this lambda. The count
    // checked after the run shows that the hook was called for both pages.
    ++bodies;
    ASSERT_FALSE(controller->port.port.Empty());
    PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->stream, controller->stream);
    EXPECT_EQ(port->controller, controller);
    EXPECT_EQ(port->job->params->psLevel, 2);
    // The port reaches the job's id cache and process colours through its controller.
    EXPECT_EQ(&PSControllerIDcache(controller), controller->idCache.get());
    EXPECT_EQ(PSControllerProcessColors(controller), &controller->processColors);
    // Fetched through the controller it is the same port, given the job's tree and stream; a job
    // without an output profile has no output space of its own.
    EXPECT_EQ(PSGetPrintPort(controller), port);
    EXPECT_EQ(port->resTree, controller->resTree);
    EXPECT_NE(port->resTree, nullptr);
    EXPECT_EQ(PSControllerOutputSpace(controller), nullptr);
  };
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(bodies, 2);
  PSPortInterfacesUnregister();
}

}  // namespace

namespace {

// The caller's word that no page needs flattening holds until a page of the ranges has
// transparency.
TEST_F(PrintJobTest, PreScanClearsNoTransparencyAtTheFirstTransparentPage) {
  PDDoc transparent = Open("transparent.pdf", nullptr);
  ASSERT_NE(transparent, nullptr);
  struct Case {
    PDDoc doc;
    std::vector<PSPageRange> ranges;
    ASInt16 want;
  };
  // The third page of transparent.pdf is the transparent one. Indexes 0 to 1 stop short of it, so
  // the caller's 1 stands; the whole document or index 2 alone reaches it and turns the value to
  // 0.
  const Case cases[] = {
      {doc_, {}, 1},
      {transparent, {{0, 1, -3}}, 1},
      {transparent, {}, 0},
      {transparent, {{2, 2, -3}}, 0},
  };
  for (const Case& c : cases) {
    fake_stages::Reset();
    client_.doc = c.doc;
    params_.ranges = c.ranges.empty() ? nullptr : const_cast<PSPageRange*>(c.ranges.data());
    params_.numRanges = static_cast<ASInt32>(c.ranges.size());
    params_.noTransparency = 1;
    // -1 is neither of the wanted values, so a run in which no body was called fails the
    // comparison.
    ASInt16 seen = -1;
    Stages().onBody = [&](PDPrintController controller, ASInt32) {
      // Read through the controller, which sees the job's own copy of the parameters. That copy
      // may drop to 0 while params_ keeps its 1.
      seen = controller->client->params->noTransparency;
    };
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(seen, c.want) << c.ranges.size();
    EXPECT_EQ(params_.noTransparency, 1) << "the caller's record stays as it was";
  }
}

TEST_F(PrintJobTest, HostCancelBeforeAPage) {
  client_.isCancelled = [](PDPrintClient* client) -> ASBool {
    return static_cast<Host*>(client->clientData)->writes > 0 ? 1 : 0;
  };
  // The 32,000-byte buffer reaches the host only at the end of a page; the first page ends the
  // job before the second.
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(PagesWritten(), (std::vector<ASInt32>{0}));
  // Ends like a cancel from the progress procedure: the host is told once, the result is 0 and
  // there is no document trailer.
  EXPECT_EQ(host_.cancelledCalls, 1);
  EXPECT_EQ(Calls("trailer"), 0);
}

}  // namespace

namespace {

TEST_F(PrintJobTest, DocumentProfileBecomesTheOutputSpace) {
  PDDoc withIntent = Open("intent.pdf", nullptr);
  ASSERT_NE(withIntent, nullptr);
  struct Case {
    PDDoc doc;
    ASInt16 use;
    bool want;
  };
  // The output space needs both things: a document with an output condition and the parameter that
  // allows its use. Taking either away leaves the space empty.
  const Case cases[] = {{withIntent, 1, true}, {withIntent, 0, false}, {doc_, 1, false}};
  for (const Case& c : cases) {
    fake_stages::Reset();
    client_.doc = c.doc;
    params_.useDocumentProfile = c.use;
    bool made = false;
    Stages().onBody = [&](PDPrintController controller, ASInt32) {
      made = !controller->outputSpace.Empty();
    };
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(made, c.want) << c.use;
  }
}

}  // namespace

namespace {

TEST_F(PrintJobTest, CopiesRepeatTheRangesAndOnlyTheLastPageIsLast) {
  std::vector<PSPageRange> ranges = {{4, 5, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  params_.copies = 2;
  // Static because a lambda without captures is needed for a plain procedure pointer, and such a
  // lambda cannot reach a local. The value outlives the test, hence the clear for repeated runs.
  static std::vector<std::pair<ASInt32, ASBool>> done;
  done.clear();
  client_.pageDone = [](ASStm, ASInt32 page, ASBool last, PDPrintClient*) {
    done.emplace_back(page, last);
  };
  EXPECT_EQ(Run(), 0u);
  // The whole range is repeated, not each page: 4, 5, 4, 5 and not 4, 4, 5, 5. The last flag is
  // set on the fourth call alone, not at the end of the first copy.
  EXPECT_EQ(PagesWritten(), (std::vector<ASInt32>{4, 5, 4, 5}));
  EXPECT_EQ(done, (std::vector<std::pair<ASInt32, ASBool>>{{4, 0}, {5, 0}, {4, 0}, {5, 1}}));
}

// A page's tree node goes after the page is written for the last time: in the last copy, and
// after the last range that repeats it.
TEST_F(PrintJobTest, TreeNodesGoAfterTheLastWritingOfTheirPage) {
  using Released = std::vector<std::pair<ASInt32, int>>;
  struct Case {
    std::vector<PSPageRange> ranges;
    ASInt32 copies;
    Released want;
  };
  // Each wanted pair is a page and the number of pages written by then. Two copies write 4, 5, 4,
  // 5, so page 4 goes after three and page 5 after four. Ranges 2 to 4 and then 3 write 2, 3, 4,
  // 3, so page 3 is kept past page 4 and goes after the fourth.
  const Case cases[] = {
      {{{4, 5, -3}}, 2, {{4, 3}, {5, 4}}},
      {{{2, 4, -3}, {3, 3, -3}}, 1, {{2, 1}, {4, 3}, {3, 4}}},
  };
  for (const Case& c : cases) {
    fake_stages::Reset();
    host_ = Host{};
    std::vector<PSPageRange> ranges = c.ranges;
    params_.ranges = ranges.data();
    params_.numRanges = static_cast<ASInt32>(ranges.size());
    params_.copies = c.copies;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(fake_stages::Stages().released, c.want) << c.copies;
  }
}

TEST_F(PrintJobTest, PrologAndSetupGoToTheSecondOutput) {
  // Static for the same reason as the list in the copies test: writeProc2 is a plain procedure
  // pointer.
  static std::string second;
  second.clear();
  client_.writeProc2 = [](const void* bytes, ASInt32 count, PDPrintClient*) {
    second.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
    return count;
  };
  std::vector<PSPageRange> ranges = {{0, 0, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(second, "%%[prolog and setup]\n");
  // The first output goes from the header straight to the page setup, so the prolog is moved to
  // the second output and not copied there.
  EXPECT_EQ(host_.out.rfind("%%[header]\n%%[page setup 0]\n", 0), 0u) << host_.out;
}

}  // namespace

namespace {

// Fonts are off only when the five font policies all say never to include them; the procset and
// placement policies do not count.
TEST_F(PrintJobTest, FontsAreOffOnlyWhenEveryFontPolicyIsNever) {
  struct Case {
    ASInt16 policies[8];
    ASInt16 want;
  };
  // The value 2 means never, and the entries that count are 0, 1, 2, 4 and 5. The second case has
  // 2 in all five and turns fonts off although entries 3, 6 and 7 are 0. The last two cases each
  // change one counted entry, 5 and then 2, and that is enough to keep fonts on.
  const Case cases[] = {
      {{2, 0, 0, 1, 0, 0, 0, 0}, 1},
      {{2, 2, 2, 0, 2, 2, 0, 0}, 0},
      {{2, 2, 2, 2, 2, 1, 2, 2}, 1},
      {{2, 2, 0, 2, 2, 2, 2, 2}, 1},
  };
  std::vector<PSPageRange> ranges = {{0, 0, -3}};
  params_.ranges = ranges.data();
  params_.numRanges = 1;
  for (const Case& c : cases) {
    // Copies all eight entries, so no policy of the case before is left over. resPolicy must have
    // room for eight.
    memcpy(params_.resPolicy, c.policies, sizeof c.policies);
    ASInt16 seen = -1;
    Stages().onBody = [&](PDPrintController controller, ASInt32) { seen = controller->fontsOn; };
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(seen, c.want) << c.policies[0] << c.policies[1] << c.policies[2] << c.policies[4]
                            << c.policies[5];
  }
}

}  // namespace
