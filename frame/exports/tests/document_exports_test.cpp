// The document exports over the fake document layer, with the object layer's real documents for
// the catalog and the information dictionary.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cos/cos.h"
#include "frame/exports/sorvex.h"
#include "frame/exports/tests/fake_document_layer.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace {

// Passed to CosInitThread in SetUp as its source of temporary files. It fills both out parameters,
// with a null path, so that no file name is chosen here.
void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// Runs each test against one registered document whose pages, fonts and permissions live in doc_
// and whose catalog and information dictionary are real objects. The exports reach it by path, so
// a test shapes doc_ directly and then looks at the result through the handle, or the other way
// round.
class DocumentExportsTest : public ::testing::Test {
 protected:
  DocumentExportsTest() : env_(true, 0, false) {}
  void SetUp() override {
    fake::Reset();
    // The object layer has to be started on this thread before CosDocNew can make a document.
    // RaisedBy turns a raised error into its code, so 0 means that nothing was raised.
    ASSERT_EQ(RaisedBy([] { CosInitThread(TempFiles, nullptr, nullptr, 0x200000); }), 0u);
    ASSERT_EQ(RaisedBy([&] {
                doc_.cos = CosDocNew(0);
                root_ = CosNewDict(doc_.cos, 1);
                CosDocSetRoot(doc_.cos, root_);
                info_ = CosNewDict(doc_.cos, 1);
                CosDocSetInfoDict(doc_.cos, info_);
              }),
              0u);
    // Ten pages, numbered 0 to 9, so page 10 is the first one outside the document.
    doc_.pages.resize(10);
    // The default file system converts only paths of files that exist.
    lark_testing::WriteFile(dir_ / "doc.pdf", "%PDF-1.4\n");
    path_ = (dir_ / "doc.pdf").string();
    // The fake is given the address of doc_, so changes made after this point, even after the
    // open, are what the exports see.
    fake::Register(path_, &doc_);
  }
  // The document is closed while the thread's object layer still runs, as it was created under it.
  // The last reset drops the fake's pointer to doc_, which dies with the fixture.
  void TearDown() override {
    EXPECT_EQ(RaisedBy([&] {
                CosGlobalsCloseDoc(doc_.cos);
                CosTermThread();
              }),
              0u);
    fake::Reset();
  }

  // Opens the registered document and checks the result. It uses EXPECT because ASSERT needs a
  // function that returns void, so after a failed open the caller still goes on with whatever
  // handle it got.
  SorvexDocHandle* Open(SorvexPasswordProc password = nullptr, void* clientData = nullptr) {
    SorvexDocHandle* handle = nullptr;
    EXPECT_EQ(SorvexOpenDocument(nullptr, path_.c_str(), password, &handle, clientData), 0u);
    EXPECT_NE(handle, nullptr);
    return handle;
  }
  // Adds one entry to a dictionary of the real document. A raised error fails this helper only;
  // the calling test continues.
  void Put(CosObj dict, const char* key, CosObj value) {
    ASSERT_EQ(RaisedBy([&] { CosDictPut(dict, ASAtomFromString(key), value); }), 0u);
  }

  // Declared first so that it is built before the other members and destroyed after them.
  ThreadEnv env_;
  lark_testing::TempDir dir_;
  std::string path_;
  fake::Doc doc_;
  CosObj root_{}, info_{};
};

// The in-memory file system makes paths of files that do not exist, so the layer's open sees the
// name and answers with the file error; the default one gives no path at all, which is 0x40000001.
TEST_F(DocumentExportsTest, AMissingFileGivesTheLayersFileErrorAndNoHandle) {
  const char* path = "/no/such/missing.pdf";
  ASErrorCode expected = 0;
  // The expected code is taken from the layer's own open of the same path instead of being written
  // down, so the test follows the layer whatever code it uses for a missing file.
  ASSERT_EQ(RaisedBy([&] {
              ASPathName p = ASFileSysPathFromDIPath(ASGetRamFileSys(), path, nullptr);
              ASSERT_NE(p, nullptr);
              ASFile file = nullptr;
              expected = ASFileSysOpenFile(ASGetRamFileSys(), p, 1, &file);
              ASFileSysReleasePathName(ASGetRamFileSys(), p);
            }),
            0u);
  ASSERT_NE(expected, 0u);
  // A non-null start value shows that the failed open itself writes null; with a null start the
  // check below would prove nothing.
  SorvexDocHandle* handle = reinterpret_cast<SorvexDocHandle*>(8);
  EXPECT_EQ(SorvexOpenDocument(ASGetRamFileSys(), path, nullptr, &handle, nullptr), expected);
  EXPECT_EQ(handle, nullptr);
  handle = reinterpret_cast<SorvexDocHandle*>(8);
  EXPECT_EQ(SorvexOpenDocument(nullptr, (dir_ / "missing.pdf").c_str(), nullptr, &handle, nullptr),
            0x40000001u);
  EXPECT_EQ(handle, nullptr);
  // This file exists, so the refusal can only come from the missing place for the handle.
  EXPECT_EQ(SorvexOpenDocument(nullptr, path_.c_str(), nullptr, nullptr, nullptr), 0x40000003u);
}

TEST_F(DocumentExportsTest, OpensCountsAndClosesThroughTheLayer) {
  SorvexDocHandle* handle = Open();
  EXPECT_EQ(SorvexGetPageCount(handle), 10);
  EXPECT_EQ(SorvexCloseDocument(handle), 0u);
  // One close of the handle reaches the layer's close once and empties both caches once. A null
  // handle counts as already closed and gives success.
  EXPECT_EQ(doc_.closes, 1);
  EXPECT_EQ(fake::ResourceCachePurges(), 1);
  EXPECT_EQ(fake::ColorSpaceCacheClears(), 1);
  EXPECT_EQ(SorvexCloseDocument(nullptr), 0u);
  EXPECT_EQ(SorvexGetPageCount(nullptr), 0);
}

// Client data for Answer: the text to hand out, and how often it was asked for.
struct PasswordAnswer {
  const char* text;
  int calls = 0;
};
// Returns the caller's own pointer without copying, so the text must last as long as the library
// may read it. The count lets a test prove that the host is asked once and not again for later
// requests.
const char* Answer(void* clientData) {
  auto* answer = static_cast<PasswordAnswer*>(clientData);
  ++answer->calls;
  return answer->text;
}

// The UTF-8 request goes through the password strings' UTF-8 form (SASLprep maps the no-break
// space to a space); the stored copy is what the permission requests then carry.
TEST_F(DocumentExportsTest, PasswordProcedureFeedsTheLayersRequests) {
  doc_.password = "caf\xC3\xA9 1";
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the 1 would become part of \xA0.
  PasswordAnswer answer{
      "caf\xC3\xA9\xC2\xA0"
      "1"};
  fake::SetAuthKind(5);
  SorvexDocHandle* handle = Open(&Answer, &answer);
  EXPECT_EQ(answer.calls, 1);
  // Calling back() on an empty vector is undefined, so this check has to end the test.
  ASSERT_FALSE(doc_.passwordsSeen.empty());
  EXPECT_EQ(doc_.passwordsSeen.back(), "caf\xC3\xA9 1");
  // Emptied so that the loop below sees only what the permission requests send, not what the open
  // sent.
  doc_.passwordsSeen.clear();
  EXPECT_NE(SorvexGetPermissions(handle), 0);
  for (const std::string& seen : doc_.passwordsSeen) EXPECT_EQ(seen, "caf\xC3\xA9 1");
  SorvexCloseDocument(handle);

  // A wrong answer in the 8-bit form: the layer's refusal, and no handle.
  fake::SetAuthKind(1);
  // Reaches the same refusal as having no procedure, which shows that a host cannot tell the two
  // cases apart by the code.
  PasswordAnswer wrong{"nope"};
  SorvexDocHandle* none = reinterpret_cast<SorvexDocHandle*>(8);
  EXPECT_EQ(SorvexOpenDocument(nullptr, path_.c_str(), &Answer, &none, &wrong), 0x40030024u);
  EXPECT_EQ(none, nullptr);
  // No password procedure at all: the layer asks nobody and refuses.
  EXPECT_EQ(SorvexOpenDocument(nullptr, path_.c_str(), nullptr, &none, nullptr), 0x40030024u);
}

// Process-tier procedures that look into every block the library frees.
const char* gSecret = nullptr;
// Counts blocks that still held the secret when they were freed; the test needs it to stay 0.
int gSecretsFreed = 0;
// A request for 0 bytes becomes 1 byte, because malloc(0) may return null, which would look like a
// failed allocation.
void* WatchAlloc(void*, ASSize size) { return std::malloc(size ? size : 1); }
// The same for resizing: realloc with size 0 may free the block and return null.
void* WatchResize(void*, void* block, ASSize size) { return std::realloc(block, size ? size : 1); }
// The secret as 8-bit text and as 16-bit units in host order.
bool HoldsSecret(const std::string& bytes) {
  std::string wide;
  // Builds the 16-bit form with the low byte first: "s3" becomes the bytes 's', 0, '3', 0.
  // std::string keeps zero bytes, so the search works across them.
  for (const char* c = gSecret; *c; ++c) wide += std::string{*c, '\0'};
  return bytes.find(gSecret) != std::string::npos || bytes.find(wide) != std::string::npos;
}
// Looks at the block before giving it back, over its full usable size, so a copy is found wherever
// it lies in the block. While gSecret is null nothing is inspected, which switches the watch off
// outside the measured stretch.
void WatchFree(void*, void* block) {
  if (block && gSecret &&
      HoldsSecret(std::string(static_cast<const char*>(block), malloc_usable_size(block))))
    ++gSecretsFreed;
  std::free(block);
}

// The handle's copy of the password, and the copies the UTF-8 form passes through, are wiped
// before their blocks go back.
TEST_F(DocumentExportsTest, ThePasswordCopyIsWipedBeforeItIsFreed) {
  doc_.password = "s3cr3t-pw";
  // Both kinds are needed: 1 takes the password in its 8-bit form, 5 takes it through the UTF-8
  // form, which makes further copies.
  for (ASInt32 kind : {1, 5}) {
    PasswordAnswer answer{"s3cr3t-pw"};
    fake::SetAuthKind(kind);
    ASErrorCode result = 0;
    ASProcessMemResetProcs();
    // The procedures go in before the open, so the blocks that hold password copies are both
    // allocated and freed under watch.
    ASProcessMemSetProcs(WatchAlloc, WatchResize, WatchFree, nullptr, nullptr, &result);
    ASSERT_EQ(result, 0u);
    gSecret = "s3cr3t-pw";
    gSecretsFreed = 0;
    SorvexDocHandle* handle = Open(&Answer, &answer);
    // Asking for permissions uses the stored password again, so copies made for those requests are
    // covered as well as those of the open.
    EXPECT_EQ(SorvexGetPermissions(handle), 0x807D);
    SorvexCloseDocument(handle);
    // The watch ends before the procedures are reset, so later frees are not counted.
    gSecret = nullptr;
    ASProcessMemResetProcs();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(gSecretsFreed, 0) << kind;
  }
}

TEST_F(DocumentExportsTest, PageAttributesApplyRotationAndUserUnit) {
  // 450 is one full turn and a quarter, so the export should report 450 - 360 = 90.
  doc_.pages[0].rotate = 450;
  doc_.pages[1].userUnit = 2;
  // Box edges are 16.16 fixed point, so 100 << 16 is 100.0. With the user unit of 2 the edges 0,
  // 100, 200, 0 come out as 0, 200, 400, 0.
  doc_.pages[1].media = {0, 100 << 16, 200 << 16, 0};
  doc_.pages[2].rotate = 45;  // not a quarter turn: the out value stays as it was
  SorvexDocHandle* handle = Open();
  int16_t rotation = -1;
  float w = 0, h = 0, media[4] = {}, crop[4] = {}, marks[4] = {};
  ASSERT_EQ(SorvexGetPageAttributes(handle, 0, &rotation, &w, &h, media, crop, marks), 0u);
  EXPECT_EQ(rotation, 90);
  // The page is turned by 90 degrees, yet width and height are not swapped: they describe the page
  // before rotation.
  EXPECT_FLOAT_EQ(w, 612);
  EXPECT_FLOAT_EQ(h, 792);
  ASSERT_EQ(SorvexGetPageAttributes(handle, 1, nullptr, &w, nullptr, media, nullptr, nullptr), 0u);
  // 612 * 2 = 1224. The media box of this page is only 200 wide, which would give 400, so the
  // width does not come from the media box. The call also shows that each out pointer may be null
  // on its own.
  EXPECT_FLOAT_EQ(w, 1224);
  EXPECT_FLOAT_EQ(media[0], 0);
  EXPECT_FLOAT_EQ(media[1], 200);
  EXPECT_FLOAT_EQ(media[2], 400);
  EXPECT_FLOAT_EQ(media[3], 0);
  rotation = 7;
  ASSERT_EQ(
      SorvexGetPageAttributes(handle, 2, &rotation, nullptr, nullptr, nullptr, nullptr, nullptr),
      0u);
  EXPECT_EQ(rotation, 7);
  // Page 10 is one past the last index and gives the page range error, while the null handle below
  // gives the bad parameter error.
  EXPECT_EQ(SorvexGetPageAttributes(handle, 10, &rotation, &w, &h, media, crop, marks),
            0x40030001u);
  EXPECT_EQ(SorvexGetPageAttributes(nullptr, 0, &rotation, &w, &h, media, crop, marks),
            0x40000003u);
  // Every page that was acquired has been released again by the time the calls return.
  for (const fake::Page& page : doc_.pages) EXPECT_EQ(page.acquired, 0);
  SorvexCloseDocument(handle);
}

TEST_F(DocumentExportsTest, MaxPageSizeComesFromTheCatalog) {
  SorvexDocHandle* handle = Open();
  // Starting at -1 shows that the zeros are written by the export when the catalog has no entries.
  float w = -1, h = -1;
  EXPECT_EQ(SorvexGetMaxPageSize(handle, &w, &h), 0u);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  Put(root_, "MaxPageWidth", CosNewInteger(nullptr, 0, 1000));
  EXPECT_EQ(SorvexGetMaxPageSize(handle, &w, &h), 0u);
  EXPECT_EQ(w, 0);  // one of the two is not enough
  // The width is stored as an integer and the height as a real number; both kinds are accepted.
  Put(root_, "MaxPageHeight", CosNewFloat(nullptr, 0, 500.5f));
  EXPECT_EQ(SorvexGetMaxPageSize(handle, &w, &h), 0u);
  EXPECT_FLOAT_EQ(w, 1000);
  EXPECT_FLOAT_EQ(h, 500.5f);
  EXPECT_EQ(SorvexGetMaxPageSize(handle, nullptr, &h), 0x40000003u);
  EXPECT_EQ(SorvexGetMaxPageSize(nullptr, &w, &h), 0x40000003u);
  SorvexCloseDocument(handle);
}

// Each bit is set exactly when every request behind it is granted; 0x0002 never is.
TEST_F(DocumentExportsTest, PermissionBitsFollowTheirRequests) {
  // A permission bit and the request pairs that must all be granted for it.
  struct Case {
    uint16_t bit;
    std::vector<std::pair<ASInt32, ASInt32>> requests;
  };
  const Case cases[] = {
      {0x8000, {{1, 1}}},
      {0x0001, {{1, 8}}},
      {0x0004, {{1, 10}, {1, 11}}},
      {0x0008, {{1, 4}, {1, 20}}},
      {0x0010, {{1, 5}, {1, 6}, {1, 21}}},
      {0x0020, {{6, 1}}},
      {0x0040, {{1, 19}}},
  };
  SorvexDocHandle* handle = Open();
  // All the bits of the table together: 0x8000 + 0x01 + 0x04 + 0x08 + 0x10 + 0x20 + 0x40 = 0x807D.
  EXPECT_EQ(SorvexGetPermissions(handle), 0x807D);
  for (const Case& c : cases) {
    for (const auto& request : c.requests) {
      // Exactly one request is denied at a time, so each is shown to matter alone. Denying {1, 11}
      // while {1, 10} is granted already clears 0x0004 and leaves 0x8079.
      doc_.denied = {request};
      EXPECT_EQ(SorvexGetPermissions(handle), 0x807D & ~c.bit)
          << std::hex << c.bit << " request " << std::dec << request.first << "," << request.second;
    }
  }
  doc_.denied.clear();
  // Denies every request whose first number is 1, for operations 0 to 39. Only 0x0020 is left, as
  // it rests on {6, 1}.
  for (ASInt32 op = 0; op < 40; ++op) doc_.denied.insert({1, op});
  EXPECT_EQ(SorvexGetPermissions(handle), 0x0020);
  EXPECT_EQ(SorvexGetPermissions(nullptr), 0);
  SorvexCloseDocument(handle);
}

TEST_F(DocumentExportsTest, FeatureLoopsStopWhereThePartSays) {
  doc_.pages[3].features = 1;
  doc_.pages[5].features = 1;
  doc_.pages[7].features = 2;
  SorvexDocHandle* handle = Open();
  SorvexBool has = 0;
  ASSERT_EQ(SorvexHasTransparency(handle, 0, 9, &has), 0u);
  EXPECT_EQ(has, 1);
  // The first page with the feature settles the answer, so pages 0 to 3 are scanned once and the
  // rest not at all.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(doc_.pages[i].scans, i <= 3 ? 1 : 0) << i;

  for (fake::Page& page : doc_.pages) page.scans = 0;
  uint32_t bits = 0;
  // Bits gather over the pages: page 3 gives 1, page 5 adds nothing new, page 7 adds 2. With 3
  // complete the loop ends, and pages 8 and 9 stay unscanned.
  ASSERT_EQ(SorvexHasFeatures(handle, 0, 9, 1, 3, &bits), 0u);
  EXPECT_EQ(bits, 3u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(doc_.pages[i].scans, i <= 7 ? 1 : 0) << i;

  // The range ends just before page 7, the only page that carries feature 2.
  ASSERT_EQ(SorvexHasJBIG2Images(handle, 0, 6, &has), 0u);
  EXPECT_EQ(has, 0);  // page 3 has only transparency, which JBIG2 does not ask for

  doc_.pages[1].failScan = true;
  EXPECT_EQ(SorvexHasFeatures(handle, 0, 9, 1, 3, &bits), 0x40000001u);
  // The range runs past the document, but page 1 fails first and its code is returned, so the
  // range is not checked up front. With page 1 mended, the call from page 8 finds no feature 4 on
  // pages 8 and 9 and meets the range error at page 10.
  EXPECT_EQ(SorvexHasFeatures(handle, 0, 20, 1, 4, &bits), 0x40000001u);
  doc_.pages[1].failScan = false;
  EXPECT_EQ(SorvexHasFeatures(handle, 8, 20, 1, 4, &bits), 0x40030001u);
  // Early stops and failed scans release their pages too.
  for (const fake::Page& page : doc_.pages) EXPECT_EQ(page.acquired, 0);
  EXPECT_EQ(SorvexHasFeatures(handle, 0, 9, 1, 3, nullptr), 0x40000003u);
  EXPECT_EQ(SorvexHasTransparency(nullptr, 0, 9, &has), 0x40000003u);
  SorvexCloseDocument(handle);
}

struct SeenFont {
  std::string name;
  SorvexBool isType0;
};
// Records each font and returns 1 to go on or 0 to stop. It stops at the second font, so a third
// is never reported. The name is copied into a string and does not depend on the pointer
// afterwards.
SorvexBool CollectFonts(const char* name, SorvexBool isType0, SorvexFont, void* clientData) {
  auto* seen = static_cast<std::vector<SeenFont>*>(clientData);
  seen->push_back({name, isType0});
  return seen->size() < 2 ? 1 : 0;
}

TEST_F(DocumentExportsTest, FontsAreEnumeratedAndAsked) {
  doc_.fonts.resize(3);
  doc_.fonts[0].name = std::string(300, 'N');
  doc_.fonts[1].name = "KozMin";
  doc_.fonts[1].subtype = "Type0";
  doc_.fonts[1].ordering = "Adobe-Japan1";
  doc_.fonts[1].supplement = 4;
  doc_.fonts[1].embedded = true;
  doc_.fonts[2].name = "Unreached";
  SorvexDocHandle* handle = Open();
  std::vector<SeenFont> seen;
  ASSERT_EQ(SorvexEnumerateFonts(handle, 0, 9, &CollectFonts, &seen), 0u);
  ASSERT_EQ(seen.size(), 2u);
  // The 300-character name arrives cut to 255 characters.
  EXPECT_EQ(seen[0].name, std::string(255, 'N'));
  EXPECT_EQ(seen[0].isType0, 0);
  EXPECT_EQ(seen[1].isType0, 1);
  // Without a host procedure every font counts as "go on".
  doc_.fontCallbacks = 0;
  ASSERT_EQ(SorvexEnumerateFonts(handle, 0, 9, nullptr, nullptr), 0u);
  // The count covers all three fonts, including the one that the collecting procedure never
  // reached.
  EXPECT_EQ(doc_.fontCallbacks, 3);

  // A font handle is the layer's font pointer in another type. The enumerations above have already
  // handed this one out.
  SorvexFont kozmin = reinterpret_cast<SorvexFont>(fake::AsFont(&doc_.fonts[1]));
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  int32_t supplement = 0;
  // Six bytes hold five characters and the terminator, so "Adobe-Japan1" is cut to "Adobe" and the
  // call still succeeds.
  ASSERT_EQ(SorvexGetType0FontInfo(kozmin, buffer, 6, &supplement), 0u);
  EXPECT_STREQ(buffer, "Adobe");
  EXPECT_EQ(supplement, 4);
  // No room for a terminator: nothing is written, the supplement still comes.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(SorvexGetType0FontInfo(kozmin, buffer, 0, &supplement), 0u);
  EXPECT_EQ(SorvexGetType0FontInfo(kozmin, nullptr, 8, nullptr), 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(SorvexGetType0FontInfo(nullptr, buffer, 8, &supplement), 0x40000003u);

  EXPECT_EQ(SorvexIsFontEmbedded(kozmin), 1);
  EXPECT_EQ(SorvexIsFontEmbedded(reinterpret_cast<SorvexFont>(fake::AsFont(&doc_.fonts[0]))), 0);
  EXPECT_EQ(SorvexIsFontEmbedded(nullptr), 0);
  SorvexCloseDocument(handle);
}

TEST_F(DocumentExportsTest, AliasSetsAndANullNameClears) {
  doc_.fonts.resize(1);
  SorvexFont font = reinterpret_cast<SorvexFont>(fake::AsFont(&doc_.fonts[0]));
  // A font the library never handed out is refused without being followed.
  doc_.fonts[0].failAlias = true;
  // failAlias is on, so a call passed to the font model would answer 0x40000001, as it does
  // further down. Getting 0x40000003 shows that the library refused first.
  EXPECT_EQ(SorvexAliasFont(font, "Helvetica"), 0x40000003u);
  EXPECT_FALSE(doc_.fonts[0].hasSubstitute);
  doc_.fonts[0].failAlias = false;
  SorvexDocHandle* handle = Open();
  std::vector<SeenFont> seen;
  // Enumerating is what makes the font known to the library, so the same handle is accepted from
  // here on.
  ASSERT_EQ(SorvexEnumerateFonts(handle, 0, 9, &CollectFonts, &seen), 0u);
  EXPECT_EQ(SorvexAliasFont(font, "Helvetica"), 0u);
  EXPECT_TRUE(doc_.fonts[0].hasSubstitute);
  EXPECT_EQ(doc_.fonts[0].substitute, "Helvetica");
  EXPECT_EQ(SorvexAliasFont(font, nullptr), 0u);
  EXPECT_FALSE(doc_.fonts[0].hasSubstitute);
  // The font model's own code comes through.
  doc_.fonts[0].failAlias = true;
  EXPECT_EQ(SorvexAliasFont(font, "Times"), 0x40000001u);
  EXPECT_EQ(SorvexAliasFont(nullptr, "Times"), 0x40000003u);
  SorvexCloseDocument(handle);
  // Closing the document forgets its fonts.
  doc_.fonts[0].failAlias = false;
  // The fake's font still exists and would now take the alias, so the refusal comes from the
  // library having dropped the handle at close.
  EXPECT_EQ(SorvexAliasFont(font, "Helvetica"), 0x40000003u);
}

TEST_F(DocumentExportsTest, InformationEntriesBecomeText) {
  const char title[] = "A long title";
  // The length leaves out the literal's terminating zero.
  Put(info_, "Title", CosNewString(doc_.cos, 0, title, sizeof title - 1));
  Put(info_, "Pages", CosNewInteger(nullptr, 0, -42));
  Put(info_, "Scale", CosNewFloat(nullptr, 0, 1.5f));
  Put(info_, "Trapped", CosNewBoolean(nullptr, 0, 1));
  Put(info_, "Kind", CosNewNameFromString(doc_.cos, 0, "Report"));
  Put(info_, "Parts", CosNewArray(doc_.cos, 0, 1));
  SorvexDocHandle* handle = Open();

  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  SorvexBool known = 0;
  // The length goes in as the room in the buffer and comes back as the number of bytes written,
  // here 5 of 12. The '#' after them shows that no sixth byte was touched.
  int32_t length = 5;
  ASSERT_EQ(SorvexInfoDictGetIfKnown(handle, "Title", &known, buffer, &length), 0u);
  EXPECT_EQ(known, 1);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(buffer, 6), "A lon#");  // no terminator

  struct Case {
    const char* key;
    const char* text;
  };
  // A true boolean reads "1". An array has no text form, so it is known but empty, which only the
  // known flag tells apart from an absent key.
  for (const Case& c : {Case{"Pages", "-42"}, Case{"Scale", "1.5"}, Case{"Trapped", "1"},
                        Case{"Kind", "Report"}, Case{"Parts", ""}, Case{"Title", title}}) {
    length = 0;
    known = 0;
    // A null buffer asks for the size alone: the given length of 0 is ignored and the full length
    // returned, 3 for "-42".
    ASSERT_EQ(SorvexInfoDictGetIfKnown(handle, c.key, &known, nullptr, &length), 0u) << c.key;
    EXPECT_EQ(known, 1) << c.key;
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text))) << c.key;
    // Must be set again, because the call above replaced it with the text's length.
    length = sizeof buffer;
    ASSERT_EQ(SorvexInfoDictGetIfKnown(handle, c.key, &known, buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), c.text);
  }
  // Absent keys, keys no document ever named, and a null key.
  length = 9;
  EXPECT_EQ(SorvexInfoDictGetIfKnown(handle, "Author", &known, nullptr, &length), 0u);
  EXPECT_EQ(known, 0);
  EXPECT_EQ(SorvexInfoDictGetIfKnown(handle, "NeverSeenKeyXYZ", &known, nullptr, &length), 0u);
  EXPECT_EQ(known, 0);
  // A null key is treated as not found and succeeds, whereas a null handle is an error.
  EXPECT_EQ(SorvexInfoDictGetIfKnown(handle, nullptr, &known, nullptr, &length), 0u);
  EXPECT_EQ(SorvexInfoDictGetIfKnown(nullptr, "Title", &known, nullptr, &length), 0x40000003u);
  SorvexCloseDocument(handle);
}

TEST_F(DocumentExportsTest, FileSpecificationPaths) {
  CosObj spec{};
  // The default file system makes paths only of files that exist: the document's own file.
  const auto size = static_cast<int32_t>(path_.size());
  ASSERT_EQ(RaisedBy([&] { spec = CosNewString(doc_.cos, 0, path_.c_str(), size); }), 0u);
  SorvexFileSpec handle{};
  // The host's record carries the object's bytes unread, so they are copied in and not converted.
  std::memcpy(handle.words, &spec, sizeof spec);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // The result is the full path length even when the buffer is too small. Eight bytes take 7
  // characters and a terminator, and 5 bytes below take 4.
  EXPECT_EQ(SorvexFileSpecGetDIPath(handle, buffer, sizeof buffer), size);
  EXPECT_EQ(std::string(buffer), path_.substr(0, 7));
  EXPECT_EQ(SorvexFileSpecGetFullDIPath(handle, nullptr, 0), size);
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(SorvexFileSpecGetFullDIPath(handle, buffer, 5), size);
  EXPECT_EQ(std::string(buffer), path_.substr(0, 4));
  // Not a file specification: the layer's error gives 0.
  SorvexFileSpec number{};
  const CosObj integer = CosNewInteger(nullptr, 0, 3);
  std::memcpy(number.words, &integer, sizeof integer);
  EXPECT_EQ(SorvexFileSpecGetDIPath(number, buffer, sizeof buffer), 0);
  EXPECT_EQ(SorvexFileSpecGetFullDIPath(number, buffer, sizeof buffer), 0);
}

}  // namespace
