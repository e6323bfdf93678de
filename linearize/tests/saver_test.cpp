// Linearized saves of the fixtures in the three forms, checked by independent tools: the
// linearization and structure checks, and renders equal to the source's.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cos/cos_hint_tables.h"
#include "cos/cos_savers.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "security/standard/std_security.h"
#include "document/pd_doc_save.h"
#include "linearize/lz_install.h"
#include "linearize/lz_saver.h"
#include "linearize/tests/lz_env.h"

namespace {

struct Ran {
  int status = -1;
  std::string out;
};

Ran Shell(const std::string& command) {
  Ran ran;
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


// The offsets qpdf lists for the uncompressed objects of a file, by number.
std::map<ASUns32, ASUns32> QpdfOffsets(const std::string& file) {
  std::map<ASUns32, ASUns32> out;
  std::istringstream xref(Shell("qpdf --show-xref '" + file + "'").out);
  for (std::string line; std::getline(xref, line);) {
    const size_t at = line.find(": uncompressed; offset = ");
    if (at != std::string::npos)
      out[static_cast<ASUns32>(std::stoul(line))] =
          static_cast<ASUns32>(std::stoul(line.substr(at + 25)));
  }
  return out;
}

// Page and shared-group lines as qpdf shows the hint tables: "nobjects length | id/num ...".
struct HintLines {
  std::vector<std::string> pages;
  std::vector<ASUns32> groupLengths;
  ASUns32 outlineFirst = 0, outlineObjects = 0, outlineLength = 0;
};

HintLines QpdfHints(const std::string& file) {
  HintLines h;
  std::istringstream in(Shell("qpdf --show-linearization '" + file + "'").out);
  std::string nobjects, length, refs;
  std::map<std::string, std::string> ids;
  const auto flush = [&] {
    if (nobjects.empty()) return;
    h.pages.push_back(nobjects + " " + length + " |" + refs);
    nobjects.clear();
    refs.clear();
  };
  bool outlines = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(Page \d+:)"))) flush();
    if (std::regex_match(line, m, std::regex(R"(  nobjects: (\d+))"))) nobjects = m[1];
    if (std::regex_match(line, m, std::regex(R"(  length: (\d+))"))) length = m[1];
    if (std::regex_match(line, m, std::regex(R"(    identifier (\d+): (\d+))"))) ids[m[1]] = m[2];
    if (std::regex_match(line, m, std::regex(R"(    numerator (\d+): (\d+))")))
      refs += " " + ids[m[1]] + "/" + std::string(m[2]);
    if (std::regex_match(line, m, std::regex(R"(  group length: (\d+))"))) {
      flush();
      h.groupLengths.push_back(static_cast<ASUns32>(std::stoul(m[1])));
    }
    if (line == "Outlines Hint Table") outlines = true;
    if (!outlines) continue;
    if (std::regex_match(line, m, std::regex(R"(first_object: (\d+))")))
      h.outlineFirst = static_cast<ASUns32>(std::stoul(m[1]));
    if (std::regex_match(line, m, std::regex(R"(nobjects: (\d+))")))
      h.outlineObjects = static_cast<ASUns32>(std::stoul(m[1]));
    if (std::regex_match(line, m, std::regex(R"(group_length: (\d+))")))
      h.outlineLength = static_cast<ASUns32>(std::stoul(m[1]));
  }
  flush();
  return h;
}

// The first number of a regex match in text, or 0.
ASUns32 Find(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? static_cast<ASUns32>(std::stoul(m[1]))
                                                         : 0;
}

class LinSaverTest : public lz_test::LinTest {
 protected:
  void SaveInstalledManuals(bool everyForm);
  void SetUp() override {
    lz_test::LinTest::SetUp();
    LinearizeInstall();
  }
  void TearDown() override {
    LinSaverRec::SetFirstReservations(0, 0);
    lz_test::LinTest::TearDown();
  }

  // Saves a linearized copy in the form (0 tables, 1 hybrid, 2 streams); the error.
  ASErrorCode Save(PDDoc doc, const std::string& file, int form, ASUns32 extra = 0,
                   CosObjOffsetProc offsets = nullptr, void* offsetData = nullptr) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    params.flags = kPDSaveFull | kPDSaveLinearized | kPDSaveNoOptimize | extra;
    params.compressionFlags = form == 1 ? kPDSaveObjStmsStructure
                              : form == 2 ? kPDSaveObjStmsAll
                                          : 0;
    params.newPath = path;
    params.objectOffsetProc = offsets;
    params.objectOffsetData = offsetData;
    const ASErrorCode code = RaisedBy([&] { PDDocSaveWithParams(doc, &params); });
    ASFileSysReleasePathName(nullptr, path);
    return code;
  }

  static std::string Out(const std::string& name) { return lz_test::Scratch() + name; }

  // qpdf's linearization and structure checks both pass; pdfinfo sees the file as optimised.
  static void ExpectLinearized(const std::string& file) {
    const Ran lin = Shell("qpdf --check-linearization '" + file + "'");
    EXPECT_EQ(lin.status, 0) << file << "\n" << lin.out;
    EXPECT_EQ(lin.out, file + ": no linearization errors\n") << file;
    const Ran check = Shell("qpdf --check '" + file + "'");
    EXPECT_EQ(check.status, 0) << file << "\n" << check.out;
    EXPECT_NE(Shell("pdfinfo '" + file + "'").out.find("Optimized:       yes"), std::string::npos)
        << file;
  }

  // Opens a file outside the fixture folder; closed by the caller.
  static PDDoc OpenFile(const std::string& file) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0); }), 0u) << file;
    ASFileSysReleasePathName(nullptr, path);
    return doc;
  }

  // The hint stream of a saved file read back by the object layer's reader: it agrees with
  // qpdf's reading of the page offset, shared object and outline tables, and the other tables
  // point at the objects they describe. Returns what the reader found.
  static LinHintData ExpectHintsReadBack(const std::string& file) {
    LinHintData d;
    const std::string bytes = ReadAll(file);
    const std::string head = bytes.substr(0, 1024);
    const ASUns32 pages = Find(head, R"(/N (\d+))"), first = Find(head, R"(/O (\d+))");
    const ASUns32 hintAt = Find(head, R"(/H \[ ?(\d+))");
    const ASUns32 hintLength = Find(head, R"(/H \[ ?\d+ (\d+))");
    const ASUns32 hintNumber = Find(bytes.substr(hintAt, 32), R"(^(\d+) 0 obj)");
    EXPECT_GT(hintNumber, 0u) << file;
    PDDoc doc = OpenFile(file);
    if (!doc) return d;
    CosDoc cos = PDDocGetCosDoc(doc);
    const std::map<ASUns32, ASUns32> offsets = QpdfOffsets(file);
    const auto at = [&](ASUns32 n) { return offsets.count(n) ? offsets.at(n) : 0u; };
    EXPECT_EQ(RaisedBy([&] {
                LinParseHintTables(CosDocGetObjByID(cos, hintNumber), hintAt, hintLength, pages,
                                   first, d);
              }),
              0u)
        << file;
    const HintLines q = QpdfHints(file);
    std::vector<std::string> ours;
    for (ASUns32 i = 0; i < d.pageObjects.size(); ++i) {
      const ASUns32 length =
          i + 1 < pages ? d.pageOffset[i + 1] - d.pageOffset[i] : d.lastPageLength;
      std::string refs;
      for (const SORefRec& ref : d.sharing[i].refs)
        refs += " " + std::to_string(ref.group) + "/" + std::to_string(ref.numerator);
      ours.push_back(std::to_string(d.pageObjects[i]) + " " + std::to_string(length) + " |" +
                     refs);
    }
    EXPECT_EQ(ours, q.pages) << file;
    EXPECT_EQ(d.pageOffset.empty() ? 0u : d.pageOffset[0], at(first)) << file;
    // Group lengths follow from the offsets, except the first page's last group's.
    EXPECT_EQ(d.groups.size(), q.groupLengths.size()) << file;
    for (size_t g = 0; g + 1 < std::min(d.groups.size(), q.groupLengths.size()); ++g)
      if (g + 1 != d.firstPageGroups)
        EXPECT_EQ(d.groups[g + 1].offset - d.groups[g].offset, q.groupLengths[g]) << file << g;
    if (!d.groups.empty() && !q.groupLengths.empty())
      EXPECT_EQ(d.lastGroupLength, q.groupLengths.back()) << file;
    if (d.firstPageGroups < d.totalGroups) EXPECT_EQ(d.sharedLocation, at(d.sharedFirstObject));
    for (int t = 0; t < kHintTableCount; ++t) {
      if (!d.present[t]) continue;
      SCOPED_TRACE(file + " table " + std::to_string(t));
      if (t == kHintT) {
        EXPECT_EQ(d.thumbnails.location, at(d.thumbnails.firstObject));
        for (ASInt32 i = 0; i < static_cast<ASInt32>(pages); ++i) {
          ASUns32 number = 0;
          EXPECT_EQ(RaisedBy([&] {
                      PDPageRef page(doc, i);
                      const CosObj thumb =
                          CosDictGet(PDPageGetCosObj(page.Get()), ASAtomFromString("Thumb"));
                      number = CosObjIsIndirect(thumb) ? CosObjGetID(thumb) : 0;
                    }),
                    0u);
          EXPECT_EQ(d.thumbnails.pageObject[static_cast<size_t>(i)], number) << i;
          EXPECT_EQ(d.thumbnails.pageOffset[static_cast<size_t>(i)], number ? at(number) : 0)
              << i;
        }
      } else if (t == kHintB) {
        EXPECT_EQ(d.embedded.location, at(d.embedded.firstObject));
        for (ASUns32 n : d.embedded.object) {
          const CosObj stream = CosDocGetObjByID(cos, n);
          EXPECT_EQ(CosObjGetType(stream), CosStream) << n;
          if (CosObjGetType(stream) != CosStream) continue;
          const CosObj type = CosDictGet(CosStreamDict(stream), ASAtomFromString("Type"));
          EXPECT_TRUE(CosObjGetType(type) == CosName &&
                      CosNameValue(type) == ASAtomFromString("EmbeddedFile"))
              << n;
        }
      } else {
        EXPECT_EQ(d.generic[t].location, at(d.generic[t].firstObject));
        for (ASUns32 group : d.generic[t].groups) EXPECT_LT(group, d.totalGroups);
      }
    }
    if (d.present[kHintO]) {
      EXPECT_EQ(d.generic[kHintO].firstObject, q.outlineFirst);
      EXPECT_EQ(d.generic[kHintO].objects, q.outlineObjects);
      EXPECT_EQ(d.generic[kHintO].length, q.outlineLength);
    }
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    return d;
  }

  // Form 2: the cross-reference stream rows, decoded by Python's zlib and the PNG Up predictor,
  // list what qpdf lists; an offset from 65,536 on takes three bytes; nothing after the
  // first-page stream is a startxref line.
  static void ExpectStreamRowsMatch(const std::string& file) {
    std::string rows;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", LARK_SOURCE_DIR "/linearize/tests/xref_rows.py", file}, "", &rows),
              0)
        << file;
    std::vector<std::string> decoded, widths;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);)
      (line.rfind("W ", 0) == 0 || line.rfind("RUNS", 0) == 0 ? widths : decoded).push_back(line);
    std::vector<std::string> listed;
    std::istringstream q(Shell("qpdf --show-xref '" + file + "'").out);
    for (std::string line; std::getline(q, line);) listed.push_back(line);
    std::sort(decoded.begin(), decoded.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(decoded, listed) << file;
    ASSERT_EQ(widths.size(), 4u) << file;  // first-page stream, then the main one
    ASUns32 greatest = 0;
    for (const auto& [n, offset] : QpdfOffsets(file)) greatest = std::max(greatest, offset);
    EXPECT_EQ(widths[2], greatest >= 65536 ? "W 1 3 1" : "W 1 2 1") << file;
    const std::string bytes = ReadAll(file);
    EXPECT_EQ(bytes.find("startxref"), bytes.rfind("startxref")) << file;
  }

  // Every page (or the first `pages`) renders to the same pixels as the source's.
  static void ExpectSameRender(const std::string& source, const std::string& file,
                               int pages = 0) {
    const std::string a = file + ".src", b = file + ".out";
    const std::string last = pages ? " -l " + std::to_string(pages) : "";
    ASSERT_EQ(Shell("pdftoppm -r 36 -gray" + last + " '" + source + "' '" + a + "'").status, 0);
    ASSERT_EQ(Shell("pdftoppm -r 36 -gray" + last + " '" + file + "' '" + b + "'").status, 0);
    for (int page = 1;; ++page) {
      char suffix[32];
      bool found = false;
      for (const char* format : {"-%d.pgm", "-%02d.pgm", "-%03d.pgm"}) {
        std::snprintf(suffix, sizeof suffix, format, page);
        const std::string left = ReadAll(a + suffix);
        if (left.empty()) continue;
        found = true;
        // Compared as a whole: a difference would print both images.
        EXPECT_TRUE(left == ReadAll(b + suffix)) << file << " page " << page;
        std::remove((a + suffix).c_str());
        std::remove((b + suffix).c_str());
        break;
      }
      if (!found) {
        EXPECT_GT(page, 1) << file;
        break;
      }
    }
  }
};

TEST_F(LinSaverTest, FixturesInEveryFormPassTheLinearizationCheck) {
  for (const char* name : {"shared.pdf", "fifty.pdf", "onepage.pdf", "many.pdf"}) {
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::string(name) + " form " + std::to_string(form));
      PDDoc doc = Open(name);
      ASSERT_NE(doc, nullptr);
      const std::string file = Out("lin" + std::to_string(form) + "-" + name);
      ASSERT_EQ(Save(doc, file, form, kPDSaveCopy), 0u);
      ExpectLinearized(file);
      ExpectHintsReadBack(file);
      if (form == 2) ExpectStreamRowsMatch(file);
      ExpectSameRender(lz_test::FixtureFolder() + name, file);
    }
  }
}

// features.pdf: the first page's thumbnail shares its colour space with the page's image, the
// page holds a form's widget, a link whose action page 19's link uses too and a file attachment;
// the structure tree refers to links of pages 2 and 3 (which must not share an object stream);
// the outlines open with the document and page 4's link uses the action of their item;
// stream lengths are indirect objects (the images' of pages 0 and 1, the attachment's) and the
// widget's icon names a free object. Every object the first page draws lies before the end of
// its section, the hint tables count what the file holds and no replaced length is left behind.
// Full saves with object streams and the duplicate-resource pass get past the free object too.
TEST_F(LinSaverTest, FirstPageFeaturesPassTheLinearizationCheckInEveryForm) {
  const std::string source = lz_test::FixtureFolder() + "features.pdf";
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE("form " + std::to_string(form));
    PDDoc doc = OpenFile(source);
    ASSERT_NE(doc, nullptr);
    const std::string file = Out("lin" + std::to_string(form) + "-features.pdf");
    EXPECT_EQ(Save(doc, file, form), 0u);
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    ExpectLinearized(file);
    ExpectHintsReadBack(file);
    ExpectSameRender(source, file);
    // The replaced lengths (the integers 5 and 1) are not written as objects of their own.
    std::istringstream xref(Shell("qpdf --show-xref '" + file + "'").out);
    for (std::string line; std::getline(xref, line);) {
      const std::string number = line.substr(0, line.find('/'));
      const std::string shown = Shell("qpdf --show-object=" + number + " '" + file + "'").out;
      EXPECT_TRUE(shown != "5\n" && shown != "1\n") << number;
    }
  }
  for (ASUns32 passes : {0u, static_cast<ASUns32>(kPDSaveDuplicateObjects)}) {
    SCOPED_TRACE(passes);
    PDDoc doc = OpenFile(source);
    ASSERT_NE(doc, nullptr);
    const std::string file = Out("full-features.pdf");
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    params.flags = kPDSaveFull;
    params.compressionFlags = kPDSaveObjStmsAll | passes;
    params.newPath = path;
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &params); }), 0u);
    ASFileSysReleasePathName(nullptr, path);
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    EXPECT_EQ(Shell("qpdf --check '" + file + "'").status, 0);
    ExpectSameRender(source, file);
  }
}

TEST_F(LinSaverTest, ShortFirstReservationsAreGrownAndTheFileStillPasses) {
  for (int form : {0, 2}) {
    SCOPED_TRACE(form);
    PDDoc doc = Open("fifty.pdf");
    ASSERT_NE(doc, nullptr);
    LinSaverRec::SetFirstReservations(20, 40);
    const std::string file = Out("lin-grow" + std::to_string(form) + ".pdf");
    ASSERT_EQ(Save(doc, file, form, kPDSaveCopy), 0u);
    EXPECT_GT(LinSaverRec::LastAttempts(), 1);
    ExpectLinearized(file);
    // The grown regions keep only spaces and a line feed after what was written in them.
    const std::string bytes = ReadAll(file);
    const size_t end = bytes.find("endobj\n");
    ASSERT_NE(end, std::string::npos);
    const size_t section = bytes.find(form == 2 ? " obj" : "xref", end);
    ASSERT_NE(section, std::string::npos);
    const std::string gap = bytes.substr(end + 7, section - end - 7);
    EXPECT_EQ(gap.find_first_not_of(" \n0123456789"), std::string::npos) << gap;
  }
}

TEST_F(LinSaverTest, OffsetClientsGetTheFinalOffsetsOfBothParts) {
  for (int form : {0, 2}) {
    SCOPED_TRACE(form);
    PDDoc doc = Open("fifty.pdf");
    ASSERT_NE(doc, nullptr);
    CosDoc cos = PDDocGetCosDoc(doc);
    for (ASInt32 n = 1; n < CosDocGetObjCount(cos); ++n) {
      const CosObj obj = CosDocGetObjByID(cos, static_cast<ASUns32>(n));
      if (!CosObjIsNull(obj)) CosObjSetWriteReport(obj, 1);
    }
    std::set<long long> reported;
    const CosObjOffsetProc collect = [](CosObj, ASInt64 start, ASInt64, void* data) {
      static_cast<std::set<long long>*>(data)->insert(start);
    };
    const std::string file = Out("lin-offsets" + std::to_string(form) + ".pdf");
    ASSERT_EQ(Save(doc, file, form, kPDSaveCopy, collect, &reported), 0u);
    std::set<long long> listed;
    std::istringstream xref(Shell("qpdf --show-xref '" + file + "'").out);
    for (std::string line; std::getline(xref, line);) {
      const size_t at = line.find("uncompressed; offset = ");
      if (at != std::string::npos) listed.insert(std::stoll(line.substr(at + 23)));
    }
    ASSERT_GT(reported.size(), 100u);
    for (long long offset : reported) EXPECT_EQ(listed.count(offset), 1u) << offset;
    // Objects of the first page and of the rest were both reported.
    const std::string bytes = ReadAll(file);
    const long long e = std::stoll(bytes.substr(bytes.find("/E ") + 3));
    EXPECT_LT(*reported.begin(), e);
    EXPECT_GT(*reported.rbegin(), e);
  }
}

TEST_F(LinSaverTest, FailedSavesLeaveTheDocumentAsItWas) {
  PDDoc doc = Open("fifty.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  const std::string file = Out("lin-fail.pdf");
  int failures = 0;
  for (int allowed : {300, 3000, 20000, 60000}) {
    SCOPED_TRACE(allowed);
    lz_test::Allowed() = allowed;
    const ASErrorCode code = Save(doc, file, 2, kPDSaveCopy);
    lz_test::Allowed() = -1;
    if (code == 0) break;
    ++failures;
    EXPECT_FALSE(RemapTable(cos).Active());
    EXPECT_EQ(PDDocGetNumPages(doc), 50);
  }
  EXPECT_GT(failures, 0);
  // A failure at the very end of the layout, from the offset client.
  CosObjSetWriteReport(CosDocGetRoot(cos), 1);
  const CosObjOffsetProc refuse = [](CosObj, ASInt64, ASInt64, void*) { ASRaise(0x40000010); };
  EXPECT_EQ(Save(doc, file, 0, kPDSaveCopy, refuse), 0x40000010u);
  EXPECT_FALSE(RemapTable(cos).Active());
  CosObjSetWriteReport(CosDocGetRoot(cos), 0);
  ASSERT_EQ(Save(doc, file, 2, kPDSaveCopy), 0u);
  ExpectLinearized(file);
  ExpectSameRender(lz_test::FixtureFolder() + "fifty.pdf", file);
  // Saved for good: the document takes the new numbers and reads its new file.
  const std::string kept = Out("lin-kept.pdf");
  ASSERT_EQ(Save(doc, kept, 0), 0u);
  ExpectLinearized(kept);
  EXPECT_EQ(PDDocGetNumPages(doc), 50);
  CosDoc saved = PDDocGetCosDoc(doc);
  EXPECT_EQ(CosObjGetType(CosDocGetRoot(saved)), CosDict);
  EXPECT_FALSE(RemapTable(saved).Active());
}

// Manuals installed by scripts/deps.sh: made by other producers, with many pages, fonts shared
// among them and object streams in some. The default run saves each manual in one of the three
// forms (every form is met); the slow twin saves every manual in every form.
class LinSaverSlow : public LinSaverTest {};

void LinSaverTest::SaveInstalledManuals(bool everyForm) {
  // groff(1) through the PDF driver, and through PostScript and the converter.
  const std::string groffPdf = Out("groff-man.pdf"), groffPs = Out("groff-ps.pdf");
  const std::string page = "zcat /usr/share/man/man1/groff.1.gz | groff -man ";
  ASSERT_EQ(Shell(page + "-Tpdf > '" + groffPdf + "'").status, 0) << "run scripts/deps.sh";
  ASSERT_EQ(Shell(page + "-Tps | ps2pdf - '" + groffPs + "'").status, 0);
  const std::string sources[] = {"/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                                 "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                                 "/usr/share/doc/fonts-lmodern/lm-info.pdf", groffPdf, groffPs};
  int turn = 0;
  for (const std::string& source : sources) {
    ASSERT_FALSE(ReadAll(source).empty()) << source << " missing: run scripts/deps.sh";
    const int first = everyForm ? 0 : turn % 3, last = everyForm ? 2 : first;
    ++turn;
    for (int form = first; form <= last; ++form) {
      SCOPED_TRACE(source + " form " + std::to_string(form));
      ASPathName path = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                                source.c_str(), nullptr);
      PDDoc doc = nullptr;
      ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0); }), 0u);
      ASFileSysReleasePathName(nullptr, path);
      const std::string file =
          Out("lin" + std::to_string(form) + "-" + source.substr(source.rfind('/') + 1));
      // Not a copy: a copy of a file with cross-reference streams is its bytes unchanged.
      EXPECT_EQ(Save(doc, file, form), 0u);
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
      ExpectLinearized(file);
      ExpectHintsReadBack(file);
      if (form == 2) ExpectStreamRowsMatch(file);
      ExpectSameRender(source, file, 3);
    }
  }
}

TEST_F(LinSaverTest, InstalledManualsPassTheLinearizationCheck) { SaveInstalledManuals(false); }

// The saving side of the sweep over real documents (lin_sweep.py runs it with
// --gtest_also_run_disabled_tests): saves each file of the list that LARK_LIN_SAVE_LIST names,
// one "form<TAB>source<TAB>output" line each, and prints "saved form source 0xCODE" as it goes.
class DISABLED_LinSaveHost : public LinSaverTest {};

TEST_F(DISABLED_LinSaveHost, SavesTheListedFiles) {
  const char* list = std::getenv("LARK_LIN_SAVE_LIST");
  ASSERT_NE(list, nullptr);
  PDSetInlineImageReader(&lz_test::SkipAnyInlineImage);
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const int form = std::stoi(line.substr(0, a));
    const std::string source = line.substr(a + 1, b - a - 1), file = line.substr(b + 1);
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), source.c_str(), nullptr);
    PDDoc doc = nullptr;
    // Damaged files are repaired as they open, as a viewer would.
    ASErrorCode code = RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 1); });
    ASFileSysReleasePathName(nullptr, path);
    if (code == 0) {
      code = Save(doc, file, form);
      const ASErrorCode closed = RaisedBy([&] { PDDocClose(doc); });
      if (code == 0) code = closed;
    }
    std::printf("saved %d %s 0x%08X\n", form, source.c_str(), static_cast<unsigned>(code));
    std::fflush(stdout);
  }
  PDSetInlineImageReader(nullptr);
}

TEST_F(LinSaverSlow, InstalledManualsInEveryFormPassTheLinearizationCheck) {
  SaveInstalledManuals(true);
}

}  // namespace

namespace {

// Encrypted documents: every string and stream is read under its old number's key and written
// under its new number's.
TEST_F(LinSaverTest, EncryptedDocumentsAreWrittenUnderTheirNewNumbers) {
  ASSERT_EQ(RaisedBy([] {
              CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
              PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew, PDSecurityHandlerRecFree);
              PDSecurityHandlerRegistryInit();
            }),
            0u);
  struct Unregister {
    ~Unregister() {
      EXPECT_EQ(RaisedBy([] {
                  PDSecurityHandlerRegistryTerm();
                  PDSecurityThreadTerminate();
                  PDSecurityRegistryFreeA();
                }),
                0u);
    }
  } unregister;
  const std::string source = lz_test::FixtureFolder() + "fifty.pdf";
  for (const char* aes : {"n", "y"}) {
    const std::string encrypted = Out(std::string("encrypted-") + aes + ".pdf");
    ASSERT_EQ(Shell("qpdf --allow-weak-crypto --encrypt '' owner 128 --use-aes=" +
                    std::string(aes) + " -- '" + source + "' '" + encrypted + "'")
                  .status,
              0);
    for (int form : {0, 2}) {
      SCOPED_TRACE(std::string("aes ") + aes + " form " + std::to_string(form));
      PDDoc doc = OpenFile(encrypted);
      ASSERT_NE(doc, nullptr);
      const std::string file =
          Out(std::string("lin-encrypted-") + aes + std::to_string(form) + ".pdf");
      EXPECT_EQ(Save(doc, file, form), 0u);
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
      const Ran show = Shell("qpdf --show-encryption '" + file + "'");
      EXPECT_NE(show.out.find(*aes == 'y' ? "R = 4" : "R = 3"), std::string::npos) << show.out;
      ExpectLinearized(file);
      ExpectSameRender(source, file);
    }
  }
}

}  // namespace

namespace {

// Thumbnails (numerators.pdf: pages 0 and 2; annots.pdf: pages 0 and 1), a form, embedded files,
// threads, outlines and structure references (sections*.pdf): the files pass the linearization
// check, and the optional hint tables read back and point at their objects.
TEST_F(LinSaverTest, DocumentSectionsAndThumbnailsHaveTheirHintTables) {
  PDSetInlineImageReader(&lz_test::SkipGreyImage);
  struct Case {
    const char* name;
    std::vector<int> tables;
  } cases[] = {{"numerators.pdf", {kHintT, kHintI}},  // the save adds an information dictionary
               {"annots.pdf", {kHintT, kHintC, kHintI}},
               // The structure tree is reached from the outlines, and written with them.
               {"sections.pdf", {kHintO, kHintA, kHintV, kHintE, kHintL, kHintB, kHintI}},
               {"sections_plain.pdf", {kHintO, kHintA, kHintV, kHintE, kHintL, kHintB, kHintI}}};
  for (const Case& c : cases) {
    for (int form : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form));
      PDDoc doc = Open(c.name);
      ASSERT_NE(doc, nullptr);
      const std::string file = Out("lin" + std::to_string(form) + "-" + c.name);
      ASSERT_EQ(Save(doc, file, form, kPDSaveCopy), 0u);
      ExpectLinearized(file);
      const LinHintData d = ExpectHintsReadBack(file);
      std::vector<int> present;
      for (int t = 0; t < kHintTableCount; ++t)
        if (d.present[t]) present.push_back(t);
      EXPECT_EQ(present, c.tables);
      if (std::string(c.name) == "numerators.pdf" && form == 0 && d.sharing.size() > 1) {
        // Where page 1's content first uses each object (see the hint tests), in the file.
        std::multiset<int> numerators;
        for (const SORefRec& ref : d.sharing[1].refs) numerators.insert(ref.numerator);
        EXPECT_EQ(numerators, (std::multiset<int>{0, 1, 1, 3, 5, 5, 5, 7, 8, 8}));
      }
      ExpectSameRender(lz_test::FixtureFolder() + c.name, file);
    }
  }
  PDSetInlineImageReader(nullptr);
}

}  // namespace
