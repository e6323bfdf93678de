// The read-ahead planner over a file system that reports a file arriving by ranges and records
// every range request; hint tables checked against what qpdf reports of linearized files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_read_ahead.h"
#include "cos/cos_streams.h"
#include "cos/tests/cos_test_env.h"
#include "support/files/as_offset_list_private.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// A file system serving one file, reporting status bits and recording range requests.
struct Served {
  std::string content;
  ASInt64 reportedSize = -1;  // when set, the size reported instead of the content's
  ASUns32 status = 0x4 | 0x1 | 0x2 | 0x10;
  ASFilePos64 position = 0;
  std::vector<std::vector<ASByteRange>> requests;
};
// The callbacks in Table reach the served file through this global. The fixture sets it before a
// file is opened and clears it after the file is closed.
Served* gServed = nullptr;

// Path and mode are ignored: whatever name is opened, the handle stands for the served file.
ASErrorCode FOpen(ASPathName, ASUns16, ASMDFile* out) {
  *out = reinterpret_cast<ASMDFile>(gServed);
  return 0;
}
ASErrorCode FClose(ASMDFile) { return 0; }
// A reportedSize of zero or more wins over the content's size, which lets a test claim 2^31 bytes
// without holding them.
ASErrorCode FSize64(ASMDFile, ASFilePos64* size) {
  *size = gServed->reportedSize >= 0 ? gServed->reportedSize
                                     : static_cast<ASFilePos64>(gServed->content.size());
  return 0;
}
ASErrorCode FSize(ASMDFile f, ASUns32* size) {
  ASFilePos64 s = 0;
  FSize64(f, &s);
  *size = static_cast<ASUns32>(s);
  return 0;
}
ASErrorCode FSetPos64(ASMDFile, ASFilePos64 pos) { return gServed->position = pos, 0; }
ASErrorCode FSetPos(ASMDFile, ASInt32 pos) { return gServed->position = pos, 0; }
ASErrorCode FGetPos64(ASMDFile, ASFilePos64* pos) { return *pos = gServed->position, 0; }
ASErrorCode FGetPos(ASMDFile, ASInt32* pos) {
  return *pos = static_cast<ASInt32>(gServed->position), 0;
}
ASUns32 FRead(void* buf, ASUns32 size, ASUns32 count, ASMDFile, ASErrorCode*) {
  const std::string& c = gServed->content;
  // This has to come before the subtraction below, which is unsigned: a position past the end
  // would wrap to a huge count.
  if (gServed->position >= static_cast<ASFilePos64>(c.size())) return 0;
  const size_t n = std::min<size_t>(size_t{size} * count, c.size() - gServed->position);
  std::memcpy(buf, c.data() + gServed->position, n);
  gServed->position += n;
  // Whole items are counted, as fread does: asked for 3 items of 4 bytes with 10 bytes left, it
  // reports 2 while the position moves by 10.
  return static_cast<ASUns32>(n / size);
}
// A copy is the caller's own pointer, which is why FDispose frees nothing.
ASPathName FCopy(ASPathName p) { return p; }
void FDispose(ASPathName) {}
ASUns32 FStatus(ASMDFile) { return gServed->status; }
ASErrorCode FRequest(ASMDFile, ASFile, ASByteRange* ranges, ASInt32 count) {
  gServed->requests.emplace_back(ranges, ranges + count);
  return 0;
}
ASUns32 FSetMode(ASMDFile, ASUns32, ASUns32) { return 0; }
void FYield(ASMDFile) {}

ASFileSysProcs Table() {
  ASFileSysProcs t{};
  t.size = sizeof t;
  t.open = FOpen;
  t.close = FClose;
  t.getEOF = FSize;
  t.getEOF64 = FSize64;
  t.setPos = FSetPos;
  t.setPos64 = FSetPos64;
  t.getPos = FGetPos;
  t.getPos64 = FGetPos64;
  t.read = FRead;
  t.copyPathName = FCopy;
  t.disposePathName = FDispose;
  t.getStatus = FStatus;
  t.requestRanges = FRequest;
  t.setMode = FSetMode;
  t.yield = FYield;
  return t;
}

// What the support layer's range list makes of ranges added in this order.
std::vector<std::pair<ASInt32, ASInt32>> Listed(std::initializer_list<std::pair<ASInt64, ASInt64>> in) {
  // Expected ranges go through the support layer's own list, so the tests state what is asked for
  // without restating how overlapping ranges come out.
  CRangeTree tree;
  for (auto [o, l] : in) tree.Add(static_cast<ASInt32>(o), static_cast<ASInt32>(l));
  std::vector<std::pair<ASInt32, ASInt32>> out;
  ASByteRange* a = tree.Array();
  for (ASInt32 i = 0; i < tree.Count(); ++i) out.emplace_back(a[i].offset, a[i].length);
  return out;
}

std::vector<std::pair<ASInt32, ASInt32>> Pairs(const std::vector<ASByteRange>& r) {
  std::vector<std::pair<ASInt32, ASInt32>> out;
  for (const ASByteRange& b : r) out.emplace_back(b.offset, b.length);
  return out;
}

// An indented "key: value" or "key index: value" line of qpdf's linearization report.
struct ValueLine {
  std::string key;
  size_t index = 0;
  ASUns32 value = 0;
};

// An indented "identifier 3: 12" gives key identifier, index 3 and value 12; "nobjects: 7" keeps
// index 0. Lines without an indent, such as "Page 0:", and values that are not all digits give an
// empty key, which callers skip.
ValueLine ParseValueLine(const std::string& line) {
  ValueLine out;
  if (line.empty() || (line[0] != ' ' && line[0] != '\t')) return out;
  const size_t colon = line.rfind(": ");
  if (colon == std::string::npos) return out;
  const std::string tail = line.substr(colon + 2);
  if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) return out;
  std::string left = line.substr(line.find_first_not_of(" \t"), std::string::npos);
  left = left.substr(0, left.rfind(": "));
  // Only an all-digit last word is taken as an index, so "group length" stays whole as a key.
  const size_t space = left.rfind(' ');
  if (space != std::string::npos &&
      left.find_first_not_of("0123456789", space + 1) == std::string::npos) {
    out.index = std::stoul(left.substr(space + 1));
    left = left.substr(0, space);
  }
  out.key = left;
  out.value = static_cast<ASUns32>(std::stoul(tail));
  return out;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

class ReadAheadTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    // served is a member, so its address holds for the whole test: tests reset it by assignment
    // and need not set gServed again.
    gServed = &served;
  }
  void TearDown() override {
    // Taken down in the reverse of Plan's order: planner, document, file, and only then the global
    // that the file's callbacks read. Tests that close a document or file themselves set it to
    // null, so nothing is closed twice.
    guy.reset();
    if (doc) RaisedBy([&] { CosDocClose(doc); });
    if (file) ASFileClose(file);
    gServed = nullptr;
    if (!dir.empty()) std::filesystem::remove_all(dir);
    CosValuesTest::TearDown();
  }
  // Opens the served bytes and builds the planner on them (keep mode on, aggressive on).
  void Plan(bool load = false) {
    ASSERT_EQ(ASFileSysOpenFile64(&table, reinterpret_cast<ASPathName>(const_cast<char*>("x")),
                                kASFileModeRead, &file),
              0u);
    doc = CosDocNew(0);
    CosDocAttachFile(doc, file);
    ASSERT_EQ(RaisedBy([&] { guy = std::make_unique<SmartGuy>(doc, file, 4096, 1, 1); }), 0u);
    if (load) {
      // The planner supplies the offset of the first cross-reference data, so it has to be built
      // before the document can be loaded. Tests that need objects or hints ask for this step.
      ASSERT_EQ(RaisedBy([&] { CosDocLoad(doc, nullptr, 0, guy->FirstXrefOffset()); }), 0u);
    }
  }
  // A linearized file of the given number of pages, made by qpdf from a project PDF.
  std::string Linearized(int pages) {
    // Each test has a folder of its own: tests of this suite run side by side.
    if (dir.empty()) {
      std::string pattern = testing::TempDir() + "/lin_XXXXXX";
      // mkdtemp writes the final name over the X's, so it needs a writable buffer. On failure the
      // caller gets an empty string as the file.
      if (!mkdtemp(pattern.data())) return {};
      dir = pattern;
    }
    const std::string plain = dir + "/lin_plain_" + std::to_string(pages) + ".pdf";
    // Kept in a member because HintTablesAgreeWithQpdf hands the same file to qpdf again; it stays
    // on disk until the test or TearDown removes it.
    path = dir + "/lin_" + std::to_string(pages) + ".pdf";
    const std::string script = std::string(LARK_SOURCE_DIR) + "/cos/tests/lin/make_pages.py";
    EXPECT_EQ(std::system(("python3 " + script + " " + std::to_string(pages) + " " + plain).c_str()), 0);
    EXPECT_EQ(std::system(("qpdf --linearize " + plain + " " + path).c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::remove(plain.c_str());
    return bytes.str();
  }

  Served served;
  ASFileSysProcs table = Table();
  ASFile file = nullptr;
  CosDoc doc = nullptr;
  std::unique_ptr<SmartGuy> guy;
  std::string path;
  std::string dir;
};

TEST_F(ReadAheadTest, FilesThatAreNotLinearizedAskForTheTailThenTheRest) {
  struct Case {
    ASInt64 size;
    std::vector<std::pair<ASInt32, ASInt32>> expected;
  };
  // First comes the last 1024 bytes, then a larger block with the same end: 600000 - 8192 =
  // 591808, and 3000000 - 204800 = 2795200. The third range runs from 1024 to where the last 1024
  // bytes begin: 598976 - 1024 = 597952. At 300000 one range takes everything behind the first
  // 1024 bytes, and a file of 1024 bytes has nothing left to ask for.
  const Case cases[] = {
      {600000, Listed({{598976, 1024}, {591808, 8192}, {1024, 597952}})},
      {3000000, Listed({{2998976, 1024}, {2795200, 204800}, {1024, 2997952}})},
      {300000, Listed({{1024, 298976}})},
      {1024, {}},
  };
  for (const Case& c : cases) {
    served = Served();
    served.content = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    served.content.resize(static_cast<size_t>(c.size), ' ');
    Plan();
    if (c.expected.empty()) {
      EXPECT_TRUE(served.requests.empty()) << c.size;
    } else {
      ASSERT_EQ(served.requests.size(), 1u) << c.size;
      EXPECT_EQ(Pairs(served.requests[0]), c.expected) << c.size;
    }
    EXPECT_EQ(guy->enabled, 0) << c.size;
    EXPECT_FALSE(guy->IsLinearized());
    guy.reset();
    CosDocClose(doc);
    doc = nullptr;
    ASFileClose(file);
    file = nullptr;
  }
  // Two gigabytes or more are never read ahead: nothing is even read.
  served = Served();
  // 2^31 is one more than a signed 32-bit offset can hold, and the content stays empty because
  // only the reported size matters.
  served.reportedSize = ASInt64{1} << 31;
  Plan();
  EXPECT_EQ(guy->enabled, 0);
  EXPECT_TRUE(served.requests.empty());
  EXPECT_EQ(served.position, 0);
}

TEST_F(ReadAheadTest, HintTablesAgreeWithQpdf) {
  for (int pages : {1, 2, 10}) {
    served = Served();
    served.content = Linearized(pages);
    Plan(true);
    ASSERT_TRUE(guy->IsLinearized()) << pages;
    ASSERT_TRUE(guy->LoadHints()) << pages;
    const LinHintData& h = guy->hints;
    // Offsets of objects as qpdf reads them.
    std::map<ASUns32, ASUns32> at;
    std::istringstream xref(Output("qpdf --show-xref " + path));
    for (std::string line; std::getline(xref, line);) {
      unsigned number = 0, offset = 0;
      // Both numbers have to match, so lines of another form, such as those for compressed
      // objects, stay out of the map.
      if (std::sscanf(line.c_str(), "%u/0: uncompressed; offset = %u", &number, &offset) == 2)
        at[number] = offset;
    }
    const std::string lin = Output("qpdf --show-linearization " + path);
    ASSERT_EQ(h.pageFirstObject.size(), static_cast<size_t>(pages));
    // A number missing from the map reads as offset 0, so a wrong object number fails the
    // comparison instead of being passed over.
    for (int i = 0; i < pages; ++i)
      EXPECT_EQ(at[h.pageFirstObject[i]], h.pageOffset[i]) << pages << " page " << i;
    for (ASUns32 g = 0; g < h.totalGroups; ++g)
      EXPECT_EQ(at[h.GroupFirstObject(g, guy->O)], h.groups[g].offset) << pages << " group " << g;
    // Per-page values in qpdf's words.
    std::istringstream text(lin);
    // At most one of these is not negative, and it tells which section the indented lines belong
    // to. Each heading sets one and clears the other.
    int page = -1, group = -1;
    std::vector<int> idsSeen(pages, 0), numsSeen(pages, 0);
    for (std::string line; std::getline(text, line);) {
      int head = 0;
      if (std::sscanf(line.c_str(), "Page %d:", &head) == 1) {
        page = head;
        group = -1;
        continue;
      }
      if (std::sscanf(line.c_str(), "Shared Object %d:", &head) == 1) {
        group = head;
        page = -1;
        continue;
      }
      const ValueLine parsed = ParseValueLine(line);
      if (parsed.key.empty()) continue;
      const std::string& key = parsed.key;
      const ASUns32 v = parsed.value;
      if (page >= 0) {
        // A page's length is the distance to the next page's offset; the last page has no next
        // one, so its length is held separately.
        const ASUns32 length = page + 1 < pages ? h.pageOffset[page + 1] - h.pageOffset[page]
                                                : h.lastPageLength;
        if (key == "nobjects") {
          EXPECT_EQ(h.pageObjects[page], v) << "page " << page;
        } else if (key == "length") {
          EXPECT_EQ(length, v) << "page " << page;
        } else if (key == "nshared_objects") {
          EXPECT_EQ(h.sharing[page].count, v) << "page " << page;
        } else if (key == "identifier") {
          EXPECT_EQ(h.sharing[page].refs[parsed.index].group, v) << "page " << page;
          ++idsSeen[page];
        } else if (key == "numerator") {
          EXPECT_EQ(h.sharing[page].refs[parsed.index].numerator, v) << "page " << page;
          ++numsSeen[page];
        }
      } else if (group >= 0 && key == "group length") {
        EXPECT_EQ(h.GroupLength(static_cast<ASUns32>(group), guy->E), v) << "group " << group;
      }
    }
    // Without this count, a report that printed no identifier lines would pass unnoticed.
    for (int i = 0; i < pages; ++i) EXPECT_EQ(idsSeen[i], static_cast<int>(h.sharing[i].count));
    // The page of a page object, from the hint data alone.
    EXPECT_EQ(guy->GetPageNum(CosDocGetObjByID(doc, h.pageFirstObject[0])), 0);
    if (pages > 1) {
      EXPECT_EQ(guy->GetPageNum(CosDocGetObjByID(doc, h.pageFirstObject[1])), 1);
      // By number: a handle taken before the object is read may differ from one taken after.
      EXPECT_EQ(CosObjGetID(guy->GetPageObj(1)), h.pageFirstObject[1]);
    }
    EXPECT_EQ(guy->GetNumPages(), pages);
    // qpdf's hint stream names no optional table.
    for (ASInt16 present : h.present) EXPECT_EQ(present, 0);
    std::remove(path.c_str());
    guy.reset();
    CosDocClose(doc);
    doc = nullptr;
    ASFileClose(file);
    file = nullptr;
  }
}

TEST_F(ReadAheadTest, PageWindowsAndTheFirstPage) {
  served.content = Linearized(10);
  Plan(true);
  ASSERT_TRUE(guy->IsLinearized());
  ASSERT_EQ(guy->enabled, 1);
  // The first page was planned at construction: the start of the file to E and a block.
  ASSERT_EQ(served.requests.size(), 1u);
  EXPECT_EQ(Pairs(served.requests[0]), Listed({{1024, ASInt64{guy->E} + 4096}}));
  served.requests.clear();
  // With ten pages numbered from 0, page 10 is just past the last: it is accepted with nothing to
  // ask for, while 11 is refused.
  EXPECT_TRUE(guy->ReadAheadPages(10, 1));
  EXPECT_TRUE(served.requests.empty());
  EXPECT_FALSE(guy->ReadAheadPages(11, 1));
  // Plans pages 2 to 5 in one request; pages 3 and 4, asked for next, lie inside that window.
  EXPECT_TRUE(guy->ReadAheadPages(2, 4));
  ASSERT_EQ(served.requests.size(), 1u);
  EXPECT_TRUE(guy->ReadAheadPages(3, 2));  // inside the last window: nothing asked
  EXPECT_EQ(served.requests.size(), 1u);
  // Each page planned covers its own bytes.
  for (ASUns32 p = 2; p < 6; ++p) {
    const ASInt32 offset = static_cast<ASInt32>(guy->hints.pageOffset[p]);
    bool covered = false;
    for (const ASByteRange& r : served.requests[0])
      covered |= r.offset <= offset && offset < r.offset + r.length;
    EXPECT_TRUE(covered) << p;
  }
}

TEST_F(ReadAheadTest, LinearizationDictionaryLimits) {
  std::string bytes = Linearized(2);
  // An L above the file's size: not linearized.
  const size_t l = bytes.find("/L ");
  ASSERT_NE(l, std::string::npos);
  std::string longer = bytes;
  const size_t end = longer.find(' ', l + 3);
  const std::string size = longer.substr(l + 3, end - l - 3);
  // The new number is cut to the old count of digits, so nothing behind it moves in the file. If
  // adding 5 carries into a new digit, 99998 becomes 100003 and is cut to 10000, which is smaller;
  // the test is then skipped.
  longer.replace(l + 3, size.size(), std::to_string(std::stoul(size) + 5).substr(0, size.size()));
  if (std::stoul(longer.substr(l + 3, size.size())) <= std::stoul(size)) GTEST_SKIP();
  served.content = longer;
  Plan();
  EXPECT_FALSE(guy->IsLinearized());
  guy.reset();
  CosDocClose(doc);
  doc = nullptr;
  ASFileClose(file);
  file = nullptr;
  // Data appended after L: the first page also asks for the appended part, no page count.
  served = Served();
  served.content = bytes + std::string(500, '\n');
  Plan();
  ASSERT_EQ(served.requests.size(), 1u);
  const ASInt64 appended = static_cast<ASInt64>(served.content.size());
  // The first range starts 50 bytes before T and reaches the end of the file: T - 50 plus size - T
  // + 50 is size. The variable appended holds the whole size, not just the 500 bytes added.
  EXPECT_EQ(Pairs(served.requests[0]),
            Listed({{ASInt64{guy->T} - 50, appended - guy->T + 50}, {1024, ASInt64{guy->E} + 4096}}));
  EXPECT_EQ(guy->GetNumPages(), -1);
}

TEST_F(ReadAheadTest, DamagedHintsTurnReadAheadOff) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {{"/S ", "/X "}};
  for (const Case& c : cases) {
    served = Served();
    served.content = Linearized(2);
    const size_t s = served.content.find(c.from);
    ASSERT_NE(s, std::string::npos);
    // The replacement is as long as what it replaces, so the offsets in the file still hold and
    // only the key is lost.
    served.content.replace(s, 3, c.to);
    Plan(true);
    // Planning alone does not notice the damage; it shows when the hints are loaded, and LoadHints
    // then turns read-ahead off.
    ASSERT_EQ(guy->enabled, 1);
    EXPECT_FALSE(guy->LoadHints());
    EXPECT_EQ(guy->enabled, 0);
    EXPECT_EQ(guy->GetNumPages(), -1);
  }
}

// Hint data written field by field: 32- and 16-bit big-endian header values.
struct HintBytes {
  std::string bytes;
  // Most significant byte first: 1000 is written as 00 00 03 E8. Returning the object lets fields
  // be chained in table order.
  HintBytes& U32(ASUns32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
    return *this;
  }
  HintBytes& U16(ASUns32 v) {
    bytes += static_cast<char>((v >> 8) & 0xFF);
    bytes += static_cast<char>(v & 0xFF);
    return *this;
  }
  // Two pages of fixed size, no shared groups; objectBits sets the object-count width.
  static HintBytes TwoPages(ASUns32 objectBits = 0) {
    HintBytes h;
    // These two rows are the 36-byte page header: at least 2 objects a page, the first page at
    // 1000, at least 100 bytes a page. With widths of 0 no per-page bits follow, and both pages
    // take the least values.
    h.U32(2).U32(1000).U16(objectBits).U32(100).U16(0).U32(0).U16(0).U32(0).U16(0);
    h.U16(0).U16(0).U16(0).U16(0);
    h.U32(0).U32(0).U32(0).U32(0).U16(0).U32(0).U16(0);
    return h;
  }
};

class HintTableTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    doc = CosDocCreate(0);
  }
  void TearDown() override {
    RaisedBy([&] { CosDocClose(doc); });
    CosValuesTest::TearDown();
  }
  // dictEntries holds pairs such as "S 5 T 1", each put into the stream's dictionary as an
  // integer, and data becomes the stream's bytes. The result is the code raised, or 0 when the
  // tables were read.
  ASErrorCode Parse(const std::string& dictEntries, const std::string& data, LinHintData& out) {
    CosObj dict = CosNewDict(doc, 0);
    std::istringstream in(dictEntries);
    for (std::string key; in >> key;) {
      int value = 0;
      in >> value;
      CosDictPutByString(dict, key.c_str(), CosNewInteger(doc, 0, value));
    }
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    CosObj stream = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(),
                                 static_cast<ASInt32>(data.size()));
    ASStmClose(source);
    return RaisedBy([&] { LinParseHintTables(stream, 0, 0, 2, 10, out); });
  }
  CosDoc doc = nullptr;
};

TEST_F(HintTableTest, OptionalTablesAndTheirFailures) {
  LinHintData d;
  // Only S: page data and no optional table.
  ASSERT_EQ(Parse("S 5", HintBytes::TwoPages().bytes, d), 0u);
  // Page 0 starts at object 10, the number Parse passes in, and the other page is numbered from 1.
  // The second offset follows from the page length: 1000 + 100 = 1100.
  EXPECT_EQ(d.pageFirstObject, (std::vector<ASUns32>{10, 1}));
  EXPECT_EQ(d.pageOffset, (std::vector<ASUns32>{1000, 1100}));
  for (ASInt16 present : d.present) EXPECT_EQ(present, 0);
  // A table entry of 0 in the dictionary is damage.
  EXPECT_EQ(Parse("S 5 T 0", HintBytes::TwoPages().bytes, d), 0x2002001Bu);
  // A zero first object in O drops O and every later table; T, read before, stays.
  HintBytes h = HintBytes::TwoPages();
  // The T table: first object 50 at offset 2000, two pages, 30 bytes and 1 object each, hence 50
  // and 51, 2000 and 2030 below.
  h.U32(50).U32(2000).U32(2).U16(0).U32(30).U16(0).U32(1).U16(0).U32(0).U32(0).U32(0).U32(0);
  // The O table, beginning with its zero first object. No bytes follow for E or I, so they have to
  // be dropped without being read.
  h.U32(0).U32(2100).U32(3).U32(40);
  ASSERT_EQ(Parse("S 5 T 1 O 1 E 1 I 1", h.bytes, d), 0u);
  EXPECT_EQ(d.present[kHintT], 1);
  EXPECT_EQ(d.thumbnails.pageObject, (std::vector<ASUns32>{50, 51}));
  EXPECT_EQ(d.thumbnails.pageOffset, (std::vector<ASUns32>{2000, 2030}));
  EXPECT_EQ(d.present[kHintO], 0);
  EXPECT_EQ(d.present[kHintE], 0);
  EXPECT_EQ(d.present[kHintI], 0);
  // Widths beyond 32 bits and data that stops early are damage.
  EXPECT_EQ(Parse("S 5", HintBytes::TwoPages(33).bytes, d), 0x2002001Bu);
  // Thirty bytes end inside the 36-byte page header.
  const std::string cut = HintBytes::TwoPages().bytes.substr(0, 30);
  EXPECT_EQ(Parse("S 5", cut, d), 0x2002001Bu);
}

}  // namespace
