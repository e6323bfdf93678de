// The optional-content walker and the operations on groups, OC entries, annotations' entries and
// configurations: what they report and write, the notifications around them, group destruction
// checked by qpdf, and a group state change seen by pdftoppm.
#include <functional>
#include <regex>

#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "optional-content/pd_oc_enumerator.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/tests/oc_env.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

namespace oc_test {
namespace {

// /Length comes from the data itself, so a body of any text stays consistent: "x" gives /Length 1.
// The newline before endstream is not counted.
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

using Seen = std::vector<std::pair<int, void*>>;
// Logs the notice sent before a change as 1090 plus its kind, so one number in an expected list
// names both phase and kind: kind 7 gives 1097 here and 1107 in DocDid.
void DocWill(PDDoc, ASInt32 kind, void* object, void* d) {
  static_cast<Seen*>(d)->push_back({1090 + kind, object});
}
// A failed change is logged with its number negated. A refused configuration change thus reads
// 1097, then -1107, and a test can tell it from one that went through.
void DocDid(PDDoc, ASInt32 kind, void* object, ASErrorCode error, void* d) {
  static_cast<Seen*>(d)->push_back({error ? -(1100 + kind) : 1100 + kind, object});
}
// The key atom is cast into the pointer slot of the log, so annotation and document notices share
// one list and one comparison. The annotation itself is not recorded.
void AnnotWill(CosObj, ASAtom key, void* d) {
  static_cast<Seen*>(d)->push_back({40, reinterpret_cast<void*>(static_cast<uintptr_t>(key))});
}
void AnnotDid(CosObj, ASAtom key, ASErrorCode error, void* d) {
  static_cast<Seen*>(d)->push_back(
      {error ? -41 : 41, reinterpret_cast<void*>(static_cast<uintptr_t>(key))});
}

// Logs the document and annotation notices in `seen` for the whole life of a test. Tests clear the
// log just before the call they examine, since setup work such as creating a group is logged too.
class OCGroupsTest : public OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(109, this, NotifyProcOf(DocWill), &seen);
                Notify_RegisterProc(110, this, NotifyProcOf(DocDid), &seen);
                Notify_RegisterProc(40, this, NotifyProcOf(AnnotWill), &seen);
                Notify_RegisterProc(41, this, NotifyProcOf(AnnotDid), &seen);
              }),
              0u);
  }
  void TearDown() override {
    // Each call repeats the procedure, owner and data pointer given in SetUp, because those
    // identify the registration. This runs before the base teardown, so nothing that happens there
    // is logged.
    RaisedBy([&] {
      Notify_UnregisterProc(109, this, NotifyProcOf(DocWill), &seen);
      Notify_UnregisterProc(110, this, NotifyProcOf(DocDid), &seen);
      Notify_UnregisterProc(40, this, NotifyProcOf(AnnotWill), &seen);
      Notify_UnregisterProc(41, this, NotifyProcOf(AnnotDid), &seen);
    });
    OCTest::TearDown();
  }
  // A document of the objects given, numbered from 1 (1 catalog, 2 pages).
  PDDoc Objects(const std::vector<std::string>& objects, const std::string& name = "g.pdf") {
    // Setting doc_ makes Obj(), OCG() and Props() work on this document. Unlike OCDoc, nothing is
    // added: the caller supplies the catalog, the page tree and the pages, and counts object
    // numbers from the first string.
    doc_ = OpenBytes(name, docsave_test::BuildPdf(objects));
    return doc_;
  }
  std::string Name(PDOCG ocg) const {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(CosDictGet(ocg->obj, A("Name")), &length);
    return std::string(bytes, static_cast<size_t>(length));
  }
  // The saved file's catalog as qpdf shows it.
  std::string SavedCatalog(const std::string& file) {
    std::string trailer, catalog;
    EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=trailer", File(file).string()}, "",
                                       &trailer),
              0);
    // Without a /Root the trailer text is returned instead, so the caller's pattern fails and
    // prints what qpdf really showed.
    const size_t root = trailer.find("/Root ");
    if (root == std::string::npos) return trailer;
    // The object number runs from just after "/Root " to the next space: "/Root 12 0 R" yields
    // "12".
    const std::string number = trailer.substr(root + 6, trailer.find(' ', root + 6) - root - 6);
    EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=" + number, File(file).string()},
                                       "", &catalog),
              0);
    return catalog;
  }
  std::string Show(const std::string& file, int number) {
    std::string text;
    // The exit status is ignored on purpose of use: the destruction test asks for numbers 1 to 19
    // whether or not the saved file has them, and only searches the text that comes back.
    lark_testing::RunProcess({"qpdf", "--show-object=" + std::to_string(number), File(file).string()},
                             "", &text);
    return text;
  }
  void SaveFull(const std::string& file) {
    // A fatal assertion in a helper leaves only the helper. The calling test goes on, and its
    // later checks on the file then fail as well.
    ASSERT_EQ(RaisedBy([&] { PDDocSave(doc_, kPDSaveFull, Path(file), nullptr, nullptr, nullptr); }),
              0u);
    std::string check;
    EXPECT_TRUE(QpdfCheck(File(file), &check)) << check;
  }
  Seen seen;
};

// ---- The walker ----

// Groups A-E (4-8); Properties hold an OCMD over A and B (9) and a Type Foo dictionary (12); the
// image's OC is A and its soft mask's C; the form's OC is D and its own Properties hold E.
std::vector<std::string> WalkerObjects() {
  return {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] "
          "/D << >> >> >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties << /m 9 "
          "0 R /n 12 0 R >> /XObject << /Im 10 0 R /Fm 11 0 R >> >> >>",
          "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
          "<< /Type /OCG /Name (C) >>", "<< /Type /OCG /Name (D) >>",
          "<< /Type /OCG /Name (E) >>", "<< /Type /OCMD /OCGs [4 0 R 5 0 R] >>",
          Stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 /OC 4 0 R /SMask 13 0 R",
                 "x"),
          Stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /OC 7 0 R /Resources << "
                 "/Properties << /e 8 0 R >> >>",
                 ""),
          "<< /Type /Foo >>",
          Stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 /OC 6 0 R",
                 "x")};
}

struct Reports {
  std::vector<std::string> names;
  // The count of names is never -1, so by default the walk is not cut short.
  int stopAfter = -1;
};
ASBool ByGroup(PDOCG ocg, void* data) {
  auto* r = static_cast<Reports*>(data);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(CosDictGet(ocg->obj, ASAtomFromString("Name")), &length);
  r->names.emplace_back(bytes, static_cast<size_t>(length));
  // Always returns true, so the walk visits everything it can reach.
  return 1;
}
// Labels a report by its key, and adds the name when the entry is a group itself. Group A under OC
// gives "OC:A", while a membership dictionary under m gives just "m".
ASBool ByEntry(PDOCMD record, CosObj, ASAtom key, CosObj, void* data) {
  auto* r = static_cast<Reports*>(data);
  std::string label = ASAtomGetString(key);
  if (OCRecordIsOCGDict(record)) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(CosDictGet(record->obj, ASAtomFromString("Name")), &length);
    label += ":" + std::string(bytes, static_cast<size_t>(length));
  }
  r->names.push_back(label);
  // Returns false once the count reaches stopAfter, which ends the walk. With stopAfter 1 the very
  // first report does so.
  return static_cast<int>(r->names.size()) != r->stopAfter;
}

TEST_F(OCGroupsTest, TheWalkerReportsEachGroupOnceAndFormInsidesFirst) {
  ASSERT_NE(Objects(WalkerObjects()), nullptr);
  const CosObj page = PDPageGetCosObj(PDPageRef(doc_, 0).Get());
  Reports groups;
  // The last argument, 1, starts a new pass; 0 further down continues the current one, in which
  // these groups already count as reported.
  ASSERT_EQ(RaisedBy([&] {
              OCEnumerator walker(ByGroup, &groups, 1);
              walker.OnPage(page);
            }),
            0u);
  // Sorted because this check is about which groups are reported. The order is checked below, on
  // the entries.
  std::sort(groups.names.begin(), groups.names.end());
  // A through the image and the OCMD once; no C: the soft mask is not visited.
  EXPECT_EQ(groups.names, (std::vector<std::string>{"A", "B", "D", "E"}));
  // A walk continuing the pass reports nothing again; a new pass reports again.
  Reports again;
  ASSERT_EQ(RaisedBy([&] {
              OCEnumerator walker(ByGroup, &again, 0);
              walker.OnPage(page);
            }),
            0u);
  EXPECT_TRUE(again.names.empty());

  Reports entries;
  ASSERT_EQ(RaisedBy([&] {
              OCEnumerator walker(ByEntry, &entries, 1);
              walker.OnPage(page);
            }),
            0u);
  // The Type Foo property list is skipped; the form's E comes before the form's own D.
  EXPECT_EQ(entries.names, (std::vector<std::string>{"OC:A", "e:E", "OC:D", "m"}));
  Reports first;
  // Four entries are there to report, so a single name shows that the callback's false return was
  // obeyed, even from inside the form's resources.
  first.stopAfter = 1;
  ASSERT_EQ(RaisedBy([&] {
              OCEnumerator walker(ByEntry, &first, 1);
              walker.OnPage(page);
            }),
            0u);
  EXPECT_EQ(first.names.size(), 1u);
  // The pass serial skips 0.
  OCGetThreadState()->ocPassSerial = 0xFFFFFFFFu;
  // The serial stands at its largest 32-bit value, so the new pass would wrap to 0 and must move
  // on to 1.
  OCEnumerator walker(ByGroup, &groups, 1);
  EXPECT_EQ(walker.passSerial, 1u);
  // The page's groups as a list.
  PDOCG* list = nullptr;
  ASSERT_EQ(RaisedBy([&] { list = PDPageGetOCGs(PDPageRef(doc_, 0).Get()); }), 0u);
  ASSERT_NE(list, nullptr);
  // The same four groups as in the walk: A, B, D and E, without the soft mask's C. The list ends
  // with a null, and the caller frees it.
  EXPECT_EQ(OCListCount(list), 4);
  ASFree(list);
}

struct EntryLog {
  std::vector<std::tuple<PDOCMD, bool, ASAtom>> reports;
};
ASBool LogEntry(PDOCMD record, CosObj container, ASAtom key, CosObj, void* data) {
  // Keeps only whether the container is null. That is what sets an entry found on a page apart
  // from one that nothing in the document refers to.
  static_cast<EntryLog*>(data)->reports.emplace_back(record, CosObjIsNull(container), key);
  return 1;
}

TEST_F(OCGroupsTest, TheDocumentWalkReportsEachEntryOnceAndUnusedOnesLast) {
  // One page body is used three times, so all three pages point to the same Properties dictionary,
  // object 9.
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties 9 0 R >> >>";
  ASSERT_NE(Objects({"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R] /D << >> "
                     ">> >>",
                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", page, page, page,
                     "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
                     "<< /Type /OCMD /OCGs [6 0 R 7 0 R] /P /AllOn >>",
                     "<< /m 8 0 R /a 6 0 R >>"}),
            nullptr);
  PDOCG ab[] = {OCG(6), OCG(7), nullptr};
  PDOCMD unused = nullptr;
  // This membership is made by the program and put on no page, so the walk can learn of it only
  // from the document's own records. Policy 2 differs from the AllOn of object 8, which keeps the
  // two distinct.
  ASSERT_EQ(RaisedBy([&] { unused = PDOCMDCreate(ab, doc_, 2); }), 0u);
  ASSERT_NE(unused, nullptr);
  EntryLog log;
  ASSERT_EQ(RaisedBy([&] { PDDocEnumOCEntries(doc_, LogEntry, &log); }), 0u);
  // Two entries from the shared dictionary plus the unused one. Reporting per page would give 3 x
  // 2 + 1 = 7.
  ASSERT_EQ(log.reports.size(), 3u);
  // With no container holding it, the unused membership is reported last, with a null container
  // and a null key.
  EXPECT_EQ(std::get<0>(log.reports.back()), unused);
  EXPECT_TRUE(std::get<1>(log.reports.back()));
  EXPECT_EQ(std::get<2>(log.reports.back()), ASAtomNull);
  // The shared dictionary's two entries, reported for the first page only.
  const CosObj first = std::get<0>(log.reports[0])->obj, second = std::get<0>(log.reports[1])->obj;
  // Either order is accepted, as the test does not rely on the order in which a dictionary's
  // entries are visited.
  EXPECT_TRUE((CosObjEqual(first, Obj(8)) && CosObjEqual(second, Obj(6))) ||
              (CosObjEqual(first, Obj(6)) && CosObjEqual(second, Obj(8))));
  EXPECT_FALSE(std::get<1>(log.reports[0]));
}

// ---- Groups ----

TEST_F(OCGroupsTest, ACreatedGroupBuildsOCPropertiesAndSaves) {
  // The catalog has no OCProperties at all, so creating the first group has to build the whole
  // structure.
  ASSERT_NE(OCDoc(""), nullptr);
  ASText name = ASTextFromPDFText("Layer", 5);
  PDOCG made = nullptr;
  ASSERT_EQ(RaisedBy([&] { made = PDOCGCreate(doc_, name); }), 0u);
  // The creator still owns the name after the call. The group's name is read back below, after
  // this text is gone.
  ASTextDestroy(name);
  ASSERT_NE(made, nullptr);
  // The first notice carries null because the group does not exist yet; the second carries the
  // finished record.
  EXPECT_EQ(seen, (Seen{{1090, nullptr}, {1100, made}}));
  ASText back = PDOCGGetName(made);
  ASInt32 length = 0;
  char* text = ASTextGetPDFTextCopy(back, &length);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Layer");
  ASFree(text);
  ASTextDestroy(back);
  EXPECT_EQ(PDOCGFind(made->obj), made);
  SaveFull("created.pdf");
  const std::string catalog = SavedCatalog("created.pdf");
  EXPECT_TRUE(std::regex_search(catalog, std::regex(R"(/OCGs \[ \d+ 0 R \])"))) << catalog;
  // The new default configuration is written with empty Order and RBGroups arrays, not without
  // them.
  EXPECT_TRUE(std::regex_search(catalog, std::regex(R"(/D << /Order \[ \] /RBGroups \[ \] >>)")))
      << catalog;
}

TEST_F(OCGroupsTest, GroupAndConfigurationEntriesAreWrittenAndRefusedAsDocumented) {
  // Objects 7, 8 and 9 are group D, its Usage dictionary and a second configuration. D is left out
  // of OCGs on purpose, which the lookup below depends on.
  ASSERT_NE(ABC("/Order [4 0 R] /RBGroups [[4 0 R 5 0 R]]",
                {"<< /Type /OCG /Name (D) /Usage 8 0 R >>", "<< /Print << /PrintState /OFF >> >>",
                 "<< /Name (Other) >>"},
                "/Configs [9 0 R]"),
            nullptr);
  // Group 5 (B) shares D's (7) Usage dictionary 8.
  CosDictPut(OCG(kB)->obj, A("Usage"), Obj(8));
  PDOCG d = Props()->FindOCG(Obj(7));
  ASSERT_EQ(d, nullptr);  // not in OCGs
  ASSERT_EQ(RaisedBy([&] { d = PDOCGFromCosObjCreate(Obj(7)); }), 0u);
  ASSERT_NE(d, nullptr);
  const CosObj view = Dict("<< /ViewState /OFF >>");
  // B and D share Usage dictionary 8, so writing View for D must not write into that dictionary.
  // Afterwards B still lacks View, and D has View as well as the Print it had before.
  ASSERT_EQ(RaisedBy([&] { PDOCGSetUsageEntry(d, A("View"), view); }), 0u);
  EXPECT_TRUE(CosObjIsNull(PDOCGGetUsageEntry(OCG(kB), A("View"))));
  EXPECT_FALSE(CosObjIsNull(PDOCGGetUsageEntry(OCG(kB), A("Print"))));
  EXPECT_FALSE(CosObjIsNull(PDOCGGetUsageEntry(d, A("Print"))));
  EXPECT_FALSE(CosObjIsNull(PDOCGGetUsageEntry(d, A("View"))));
  // A null value removes the entry, again for D alone: B keeps its Print.
  ASSERT_EQ(RaisedBy([&] { PDOCGSetUsageEntry(d, A("Print"), CosNewNull()); }), 0u);
  EXPECT_TRUE(CosObjIsNull(PDOCGGetUsageEntry(d, A("Print"))));
  EXPECT_FALSE(CosObjIsNull(PDOCGGetUsageEntry(OCG(kB), A("Print"))));

  const ASAtom all[] = {A("All"), ASAtomNull};
  // An intent of All is refused for a group. The atom list ends with ASAtomNull.
  EXPECT_EQ(RaisedBy([&] { PDOCGSetIntent(d, all); }), 0x40030067u);

  PDOCConfig defaults = PDDocGetOCConfig(doc_);
  // Configs() holds only the alternate configurations; the default one is reached through
  // PDDocGetOCConfig.
  ASSERT_EQ(Props()->Configs().size(), 1u);
  PDOCConfig other = *Props()->Configs().begin();
  seen.clear();
  const CosObj name = CosNewName(Cos(), 0, A("Order"));
  // Order must be an array, so a name is refused. The refusal comes after the first notice, and
  // the second then carries the error and a null object.
  EXPECT_EQ(RaisedBy([&] { PDOCConfigSetOrder(other, name); }), 0x40030067u);
  EXPECT_EQ(seen, (Seen{{1097, other}, {-1107, nullptr}}));
  seen.clear();
  // Destroying the default configuration does nothing: no error, no notices, and the same record
  // and dictionary afterwards.
  ASSERT_EQ(RaisedBy([&] { PDOCConfigDestroy(defaults); }), 0u);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(PDDocGetOCConfig(doc_), defaults);
  EXPECT_FALSE(CosObjIsNull(PDOCConfigGetCosObj(defaults)));
  // Without an Order of its own a configuration reads the default's.
  CosDictRemove(other->obj, A("Order"));
  CosObj order = CosNewNull();
  // The result tells whose Order was read: false for one taken from the default, true for the
  // configuration's own. The object is filled in both cases.
  EXPECT_FALSE(PDOCConfigGetOrder(other, &order));
  EXPECT_TRUE(CosObjEqual(order, CosDictGet(defaults->obj, A("Order"))));
  EXPECT_TRUE(PDOCConfigGetOrder(defaults, &order));

  // A radio-button group made in a configuration without RBGroups takes A out of the default's.
  CosDictRemove(other->obj, A("RBGroups"));
  PDOCG ac[] = {OCG(kA), OCG(kC), nullptr};
  // The default starts with [[A B]]. Grouping A with C in the other configuration leaves [[B]]
  // there, and the other gets a new RBGroups holding the one group [A C].
  ASSERT_EQ(RaisedBy([&] { PDOCConfigMakeRadioButtonGroup(other, ac); }), 0u);
  const CosObj defaultGroup = CosArrayGet(CosDictGet(defaults->obj, A("RBGroups")), 0);
  ASSERT_EQ(CosArrayLength(defaultGroup), 1);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(defaultGroup, 0), OCG(kB)->obj));
  const CosObj own = CosDictGet(other->obj, A("RBGroups"));
  ASSERT_TRUE(CosObjIsArray(own));
  ASSERT_EQ(CosArrayLength(own), 1);
  EXPECT_EQ(CosArrayLength(CosArrayGet(own, 0)), 2);
  // The returned list includes the group asked about, hence 2 for A and C. The caller frees it.
  PDOCG* group = PDOCConfigGetOCGRadioButtonGroup(other, OCG(kC));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(OCListCount(group), 2);
  ASFree(group);
  PDOCG** groups = PDOCConfigGetRadioButtonGroups(defaults);
  ASSERT_NE(groups[0], nullptr);
  EXPECT_EQ(groups[1], nullptr);
  // The result is a null-ended array of separately allocated lists, so the inner list is freed
  // before the array that points to it.
  ASFree(groups[0]);
  ASFree(groups);

  // Destroying another configuration is announced.
  seen.clear();
  ASSERT_EQ(RaisedBy([&] { PDOCConfigDestroy(other); }), 0u);
  // The second notice carries null, since the configuration has been destroyed by then.
  EXPECT_EQ(seen, (Seen{{1098, other}, {1108, nullptr}}));
  EXPECT_TRUE(Props()->Configs().empty());
}

TEST_F(OCGroupsTest, GroupsOfAnotherDocumentAreRefused) {
  PDDoc other = OpenBytes("other.pdf", docsave_test::ClassicPdf());
  PDOCG foreign = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              ASText name = ASTextFromPDFText("X", 1);
              foreign = PDOCGCreate(other, name);
              ASTextDestroy(name);
            }),
            0u);
  ASSERT_NE(ABC(), nullptr);
  PDOCConfig defaults = PDDocGetOCConfig(doc_);
  // The document's own group comes first, so a call that handled groups one by one would have
  // written A before reaching the foreign one. The check that D stays empty would catch that.
  PDOCG mixed[] = {OCG(kA), foreign, nullptr};
  PDOCG alone[] = {foreign, nullptr};
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"CreateEx", [&] { PDOCMDCreateEx(alone, doc_, 1, CosNewNull()); }},
      {"CreateEx mixed", [&] { PDOCMDCreate(mixed, doc_, 0); }},
      {"SetInitState", [&] { PDOCGSetInitState(foreign, defaults, 0); }},
      {"SetLocked", [&] { PDOCGSetLocked(foreign, defaults, 1); }},
      {"RadioButtons", [&] { PDOCConfigMakeRadioButtonGroup(defaults, mixed); }},
      {"SetInitStates", [&] { PDOCConfigSetInitStates(defaults, 1, alone, nullptr); }},
  };
  // Every call must raise the same error for a group of another document; the label tells which
  // one did not.
  for (const auto& [label, call] : cases) {
    EXPECT_EQ(RaisedBy(call), 0x40030066u) << label;
  }
  // D was empty and stays so.
  for (const char* key : {"ON", "OFF", "Locked", "RBGroups", "BaseState"})
    EXPECT_FALSE(CosDictKnown(defaults->obj, A(key))) << key;
}

// ---- OC entries ----

TEST_F(OCGroupsTest, FindOrCreateMatchesGroupsInAnyOrderAndThePolicy) {
  ASSERT_NE(ABC(), nullptr);
  PDOCG ab[] = {OCG(kA), OCG(kB), nullptr};
  PDOCG ba[] = {OCG(kB), OCG(kA), nullptr};
  PDOCG a[] = {OCG(kA), nullptr};
  PDOCMD made = nullptr;
  // This membership of A and B under policy 1 (AnyOn) is the one the first case must find, with
  // its groups given in reverse.
  ASSERT_EQ(RaisedBy([&] { made = PDOCMDCreate(ab, doc_, 1); }), 0u);
  // Only entries the document uses or has made are found: put it on the page.
  const struct {
    PDOCG* groups;
    ASInt32 policy;
    bool same;
    const char* p;  // the P written, "" when none
  } cases[] = {{ba, 1, true, ""}, {ba, 0, false, "AllOn"}, {a, 0, false, ""},
               {a, 2, false, "AnyOff"}, {ab, 3, false, "AllOff"}};
  // Policies 0 to 3 are AllOn, AnyOn, AnyOff and AllOff. P is written only when it matters: AnyOn
  // is the default, so it is left out, and so is AllOn for a single group, where the two mean the
  // same. For A and B, AllOn has to be written.
  for (const auto& c : cases) {
    PDOCMD found = nullptr;
    ASSERT_EQ(RaisedBy([&] { found = PDOCMDFindOrCreate(c.groups, doc_, c.policy); }), 0u);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found == made, c.same) << c.policy;
    const CosObj p = CosDictGet(found->obj, A("P"));
    EXPECT_EQ(CosObjIsNull(p) ? std::string() : std::string(ASAtomGetString(CosNameValue(p))),
              c.p)
        << c.policy;
    // Without P an entry reads as AnyOn, which for one group is what AllOn means.
    EXPECT_EQ(PDOCMDGetPolicy(found), *c.p ? c.policy : 1);
    EXPECT_TRUE(CosObjIsIndirect(found->obj));
  }
  // A second call finds the one the first made.
  PDOCMD first = PDOCMDFindOrCreate(a, doc_, 2);
  EXPECT_EQ(PDOCMDFindOrCreate(a, doc_, 2), first);
}

// ---- Annotations ----

TEST_F(OCGroupsTest, AnnotationEntriesAreWrittenInsideTheAnnotationNotifications) {
  PDDoc other = OpenBytes("other.pdf", docsave_test::ClassicPdf());
  ASSERT_NE(ABC("", {"<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>"}), nullptr);
  // The entry's record is made from group A's own dictionary, so OC will name a group directly,
  // without a membership dictionary between.
  PDOCMD own = OCMDRecordFromCosObj(OCG(kA)->obj, 1);
  PDOCMD foreign = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              ASText name = ASTextFromPDFText("X", 1);
              PDOCG g[] = {PDOCGCreate(other, name), nullptr};
              ASTextDestroy(name);
              foreign = PDOCMDCreate(g, other, 1);
            }),
            0u);
  const CosObj annot = Obj(7);
  const auto oc = reinterpret_cast<void*>(static_cast<uintptr_t>(A("OC")));
  seen.clear();
  // The first notice goes out before the document check, so even a refused entry is logged as a
  // pair, 40 then -41. The annotation is left without an OC.
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetOC(annot, foreign); }), 0x40030066u);
  EXPECT_EQ(seen, (Seen{{40, oc}, {-41, oc}}));
  EXPECT_EQ(PDAnnotGetOC(annot), nullptr);
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetOC(annot, own); }), 0u);
  EXPECT_EQ(PDAnnotGetOC(annot), own);
  ASSERT_EQ(RaisedBy([&] { PDAnnotRemoveOC(annot); }), 0u);
  EXPECT_EQ(PDAnnotGetOC(annot), nullptr);
}

// ---- Destruction ----

TEST_F(OCGroupsTest, ADestroyedGroupLeavesNoReferenceBehind) {
  // OCGs [A A null B C]; D names B in ON, OFF and Order; the page's image names B directly, and
  // its Properties hold an OCMD over A and B and one with VE [/Not B].
  ASSERT_NE(
      Objects({"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 4 0 R null 5 0 R 6 0 "
               "R] /D << /ON [4 0 R 5 0 R] /OFF [5 0 R] /Order [5 0 R [(S) 5 0 R 6 0 R]] /AS [<< "
               "/Event /View /Category [/View] /OCGs [5 0 R 6 0 R] >>] >> >> >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im "
               "7 0 R >> /Properties << /m 8 0 R /v 9 0 R >> >> >>",
               "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
               "<< /Type /OCG /Name (C) >>",
               Stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /OC 5 0 R",
                      "x"),
               "<< /Type /OCMD /OCGs [4 0 R 5 0 R] >>", "<< /Type /OCMD /VE [/Not 5 0 R] >>"}),
      nullptr);
  PDOCG a = OCG(4), b = OCG(5), c = OCG(6);
  // Only distinct live groups take an index: in [A A null B C] A has 0, B has 1 and C has 2.
  ASSERT_EQ(c->index, 2);
  seen.clear();
  ASSERT_EQ(RaisedBy([&] { PDOCGDestroy(b); }), 0u);
  // From here on b serves only as an address to compare; the second notice already carries null in
  // its place.
  EXPECT_EQ(seen, (Seen{{1093, b}, {1103, nullptr}}));
  PDOCG* live = PDDocGetOCGs(doc_);
  // A is listed twice in OCGs but counted once, so A and C make 2.
  ASSERT_EQ(OCListCount(live), 2);
  EXPECT_EQ(live[0], a);
  EXPECT_EQ(live[1], c);
  ASFree(live);
  // Destroying B does not renumber the others, so state arrays indexed this way keep their
  // meaning.
  EXPECT_EQ(c->index, 2);
  PDOCG added = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              ASText name = ASTextFromPDFText("N", 1);
              added = PDOCGCreate(doc_, name);
              ASTextDestroy(name);
            }),
            0u);
  // The new group takes the next number, 3, and B's old index 1 is not given out again.
  EXPECT_EQ(added->index, 3);
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
  // One slot for each index from 0 to 3, including the gap B left, although only three groups are
  // live.
  EXPECT_EQ(context->states.size(), 4u);
  PDOCContextRelease(context);
  SaveFull("destroyed.pdf");
  const std::string catalog = SavedCatalog("destroyed.pdf");
  // Object numbers may change in the save: B's name is what must be gone, A's and C's stay.
  std::string names;
  for (int number = 1; number < 20; ++number) {
    const std::string object = Show("destroyed.pdf", number);
    if (object.find("/Type /OCG") != std::string::npos) names += object;
    if (object.find("/Subtype /Image") != std::string::npos)
      EXPECT_EQ(object.find("/OC "), std::string::npos) << object;
    // The membership with VE keeps its shape, with null where B stood, and the one with OCGs loses
    // B from its array, leaving A alone.
    if (object.find("/Type /OCMD") != std::string::npos) {
      if (object.find("/VE") != std::string::npos)
        EXPECT_NE(object.find("/VE [ /Not null ]"), std::string::npos) << object;
      else
        EXPECT_TRUE(std::regex_search(object, std::regex(R"(/OCGs \[ \d+ 0 R \])"))) << object;
    }
  }
  EXPECT_NE(names.find("(A)"), std::string::npos);
  EXPECT_NE(names.find("(C)"), std::string::npos);
  // "/Type /OCG" does not match a membership's "/Type /OCMD", so these names come from group
  // dictionaries only. B must be gone from the file, not merely unreferenced.
  EXPECT_EQ(names.find("(B)"), std::string::npos);
  // OCGs [A A null C N], ON [A], OFF [], Order [[(S) C]], the rule's OCGs [C].
  EXPECT_TRUE(std::regex_search(
      catalog, std::regex(R"(/OCGs \[ (\d+) 0 R \1 0 R null (\d+) 0 R (\d+) 0 R \])")))
      << catalog;
  // An array emptied by the removal stays as an empty array.
  EXPECT_TRUE(std::regex_search(catalog, std::regex(R"(/OFF \[ \])"))) << catalog;
  EXPECT_TRUE(std::regex_search(catalog, std::regex(R"(/ON \[ \d+ 0 R \])"))) << catalog;
  // B goes from both levels of Order, while the nested list keeps its label (S) and C.
  EXPECT_TRUE(std::regex_search(catalog, std::regex(R"(/Order \[ \[ \(S\) \d+ 0 R \] \])")))
      << catalog;
  // The closing ">> ]" ties the match to the rule at the end of the AS array, since the catalog
  // has another OCGs array of its own.
  EXPECT_TRUE(std::regex_search(catalog, std::regex(R"(/OCGs \[ \d+ 0 R \] >> \])"))) << catalog;
}

// ---- Rendering ----

TEST_F(OCGroupsTest, AnInitialStateChangeShowsInTheSavedPage) {
  for (const char* tool : {"python3", "pdftoppm"})
    ASSERT_TRUE(lark_testing::HaveProgram(tool)) << tool;
  // Black squares in sections of g1 (left) and g2 (right).
  const std::string script =
      "import sys; sys.path.insert(0, sys.argv[1]); import pdfgen; "
      "open(sys.argv[2], 'wb').write(pdfgen.optional_content_document("
      "[('g1', b''), ('g2', b'')], properties={'g1': b'{g1}', 'g2': b'{g2}'}, "
      "content=b'/OC /g1 BDC 0 g 10 10 40 40 re f EMC /OC /g2 BDC 0 g 110 10 40 40 re f EMC'))";
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", script, LARK_SOURCE_DIR "/testing",
                                      File("squares.pdf").string()},
                                     "", &out),
            0)
      << out;
  doc_ = nullptr;
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(Path("squares.pdf"), nullptr, nullptr, nullptr, 0); }),
            0u);
  doc_ = doc;
  // Object 4 is taken as g2, the right-hand square; the pixel checks at the end bear this out.
  PDOCG g2 = Props()->FindOCG(Obj(4));
  ASSERT_NE(g2, nullptr);
  PDOCConfig defaults = PDDocGetOCConfig(doc_);
  seen.clear();
  ASSERT_EQ(RaisedBy([&] { PDOCGSetInitState(g2, defaults, 0); }), 0u);
  // The group's notices enclose the configuration's, because the initial state is stored in the
  // configuration.
  EXPECT_EQ(seen, (Seen{{1091, g2}, {1097, defaults}, {1107, defaults}, {1101, g2}}));
  SaveFull("squares-off.pdf");
  ASSERT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  // The handle is no longer usable after the close, so the fixture must not keep it.
  doc_ = nullptr;
  // At 72 dpi one point is one pixel, so page coordinates can be used directly on the 200 by 200
  // image. With -singlefile the output is squares.pgm, without a page number.
  ASSERT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", "-singlefile",
                                      File("squares-off.pdf").string(),
                                      File("squares").string()},
                                     "", &out),
            0)
      << out;
  const std::string pgm = docsave_test::ReadBytes(File("squares.pgm"));
  // P5 header: "P5\n200 200\n255\n", then rows from the top.
  ASSERT_EQ(pgm.rfind("P5\n200 200\n255\n", 0), 0u) << pgm.substr(0, 20);
  const size_t header = std::string("P5\n200 200\n255\n").size();
  auto pixel = [&](int x, int yFromBottom) {
    // Rows run from the top, so y is flipped: pixel(30, 30) is row 169, byte 169 * 200 + 30 =
    // 33830 after the 15-byte header.
    return static_cast<unsigned char>(pgm[header + static_cast<size_t>((199 - yFromBottom) * 200 + x)]);
  };
  // The left square covers 10 to 50 and is still black. The right one covers 110 to 150, so x =
  // 130 is white only because g2 is off.
  EXPECT_EQ(pixel(30, 30), 0);
  EXPECT_EQ(pixel(130, 30), 255);
}

}  // namespace
}  // namespace oc_test
