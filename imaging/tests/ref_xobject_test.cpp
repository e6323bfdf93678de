// Reference forms: their target file found beside the document, through a base path or the
// catalog's base URI, checked against the identifiers, and the target page by number or label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "frame/core/core_globals.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "imaging/tests/machine_env.h"
#include "support/core/as_functable.h"
#include "test_support.h"

namespace {

// /Length counts the data alone; the newline before endstream is the separator and stays outside
// it. The form body "0 0 m 10 10 l S" therefore gives /Length 15.
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Three pages labelled i, ii, iii, identifiers <0102> and <0304>.
std::string Target() {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 6 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int n = 3; n <= 5; ++n)
    w.Object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  // One label range from page index 0 in lowercase roman, so the label "ii" belongs to index 1.
  w.Object(6, "<< /Nums [0 << /S /r >>] >>");
  w.Finish("/Root 1 0 R /ID [<0102> <0304>]");
  return w.text;
}

// A host whose object 10 + i is a form with the i-th Ref entries (none when empty).
std::string Host(const std::vector<std::string>& refs, const std::string& catalogExtra = "") {
  PdfWriter w;
  // The extra text lands inside the catalog dictionary, which is how a test adds a /URI entry with
  // a base.
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  // The page does not use these forms; tests fetch them by object number. Numbers start at 10 to
  // stay clear of objects 1 to 3, so refs[2] becomes object 12.
  for (size_t i = 0; i < refs.size(); ++i)
    w.Object(static_cast<int>(10 + i),
             Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]" +
                        (refs[i].empty() ? std::string() : " /Ref << " + refs[i] + " >>"),
                    "0 0 m 10 10 l S"));
  w.Finish();
  return w.text;
}

// Opens host documents from a temporary folder and resolves the references of their forms.
// Documents and path names are collected as they are made and given back in TearDown, so a test
// can stop at a failed assertion without releasing anything itself.
class RefXObjectTest : public MachineTest {
 protected:
  // The label preference is not part of a document or machine, so its former value is kept here
  // and put back in TearDown for the tests that follow.
  void SetUp() override {
    MachineTest::SetUp();
    labelFlag_ = CorePrefPageLabelFlag();
    CoreSetPrefPageLabelFlag(1);  // labels are read
  }
  void TearDown() override {
    CoreSetPrefPageLabelFlag(labelFlag_);
    // Documents are closed before the path names they were opened with are released, and both
    // happen before the base class takes down its environment.
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    MachineTest::TearDown();
  }
  // The returned path belongs to the fixture, which releases it in TearDown; callers must not
  // release it themselves.
  ASPathName Path(const std::filesystem::path& p) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), p.string().c_str(), nullptr);
    paths_.push_back(path);
    return path;
  }
  // The file is really written to dir_, because a relative target is looked for beside the
  // document. A failed open is recorded as a failure and returns null, so callers assert on the
  // result before using it.
  PDDoc OpenHost(const std::string& name, const std::string& text) {
    lark_testing::WriteFile(dir_ / name, text);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(Path(dir_ / name), nullptr, nullptr, nullptr, 1); }),
              0u);
    // Null stays out of the list, as TearDown closes whatever is in it.
    if (doc) docs_.push_back(doc);
    return doc;
  }
  CosObj Form(PDDoc doc, int number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }

  // The numbers that outlive one call: whether the target was opened, the status explaining a
  // refusal, and the zero-based page index, which is -1 when there is no page.
  struct Opened {
    ASBool result;
    ASInt32 status;
    ASInt32 index;
  };
  // Opens the target, checks what holds for every outcome, then closes it again, so the caller
  // gets plain numbers and owns nothing.
  Opened OpenTarget(CosObj form, ASInt32 mode, ASPathName base = nullptr) {
    // 9 is a value no case expects, so a result the call forgets to write shows up as a mismatch.
    Opened out{9, 9, 9};
    ASFileSys fs = nullptr;
    ASPathName path = nullptr;
    PDDoc target = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                out.result = PDRefXObjectOpenTarget(form, mode, nullptr, base, &fs, &path, &target,
                                                    &out.index, &out.status);
              }),
              0u);
    // The document and the path come back together with a true result, or not at all; a refusal
    // must not leave the caller something to release.
    EXPECT_EQ(out.result != 0, target != nullptr);
    EXPECT_EQ(out.result != 0, path != nullptr);
    if (target) {
      // The files these tests refer to are all written from Target(), which has three pages.
      EXPECT_EQ(PDDocGetNumPages(target), 3);
      EXPECT_EQ(RaisedBy([&] { PDDocClose(target); }), 0u);
    }
    // The path is released through the file system the call returned with it, not through the
    // default one.
    if (path) ASFileSysReleasePathName(fs, path);
    return out;
  }

  lark_testing::TempDir dir_;
  ASUns16 labelFlag_ = 0;
  std::vector<PDDoc> docs_;
  std::vector<ASPathName> paths_;
};

TEST_F(RefXObjectTest, TargetFileBesideTheDocument) {
  lark_testing::WriteFile(dir_ / "t.pdf", Target());
  // Where qpdf is installed, an independent reader confirms that the hand-written target is a
  // valid three-page file, so a later refusal is not down to a broken fixture.
  if (lark_testing::HaveProgram("qpdf")) {
    std::string out;
    EXPECT_EQ(
        lark_testing::RunProcess({"qpdf", "--show-npages", (dir_ / "t.pdf").string()}, "", &out),
        0);
    EXPECT_EQ(out, "3\n");
  }
  struct Case {
    const char* what;
    std::string ref;
    ASInt32 mode;
    Opened want;
  };
  // Status 0 with result 0 means no reference was followed. 1 is an incomplete Ref, 2 a file that
  // is absent or whose identifiers do not match, 3 a Page of the wrong type, and 4 a page number
  // or label the target lacks. The index stays -1 in each refusal.
  const std::vector<Case> cases = {
      {"mode 0", "/F (t.pdf) /Page 0", 0, {0, 0, -1}},
      {"no Ref", "", 1, {0, 0, -1}},
      {"F without Page", "/F (t.pdf)", 1, {0, 1, -1}},
      {"missing file", "/F (none.pdf) /Page 0", 1, {0, 2, -1}},
      {"Page a name", "/F (t.pdf) /Page /Foo", 1, {0, 3, -1}},
      {"Page out of range", "/F (t.pdf) /Page 5", 1, {0, 4, -1}},
      {"Page a label", "/F (t.pdf) /Page (ii)", 1, {1, 0, 1}},
      {"unknown label", "/F (t.pdf) /Page (x)", 1, {0, 4, -1}},
      {"other ID", "/F (t.pdf) /Page 0 /ID [<0102> <0305>]", 1, {0, 2, -1}},
      {"equal ID", "/F (t.pdf) /Page 2 /ID [<0102> <0304>]", 3, {1, 0, 2}},
      {"ID not two strings", "/F (t.pdf) /Page 0 /ID [<0102>]", 1, {0, 2, -1}},
  };
  // The entries keep the order of the cases, so case i is object 10 + i; "Page a label", at index
  // 6, is object 16.
  std::vector<std::string> refs;
  for (const Case& c : cases) refs.push_back(c.ref);
  PDDoc host = OpenHost("host.pdf", Host(refs));
  ASSERT_NE(host, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Opened got = OpenTarget(Form(host, static_cast<int>(10 + i)), cases[i].mode);
    EXPECT_EQ(got.result, cases[i].want.result);
    EXPECT_EQ(got.status, cases[i].want.status);
    EXPECT_EQ(got.index, cases[i].want.index);
  }
}

TEST_F(RefXObjectTest, RelativeTargetElsewhereThroughBasePathOrCatalogBase) {
  std::filesystem::create_directory(dir_ / "sub");
  lark_testing::WriteFile(dir_ / "sub" / "u.pdf", Target());
  // Without the final slash the join has to supply one: "sub" and "u.pdf" must give "sub/u.pdf",
  // not "subu.pdf".
  const std::string sub = (dir_ / "sub").string();  // no final "/"
  const std::string ref = "/F (u.pdf) /Page 1";

  PDDoc plain = OpenHost("plain.pdf", Host({ref}));
  ASSERT_NE(plain, nullptr);
  // The target lies one folder below the host, so with neither a base path nor a catalog base it
  // is not found. This shows that the successes below come from the base.
  EXPECT_EQ(OpenTarget(Form(plain, 10), 1).status, 2);
  const Opened viaBase = OpenTarget(Form(plain, 10), 1, Path(dir_ / "sub"));
  EXPECT_EQ(viaBase.result, 1);
  EXPECT_EQ(viaBase.index, 1);

  // Each key is tried alone in its own host, so each has to be enough by itself.
  for (const char* key : {"RefBaseURI", "Base"}) {
    SCOPED_TRACE(key);
    PDDoc host = OpenHost(std::string(key) + ".pdf",
                          Host({ref}, std::string("/URI << /") + key + " (" + sub + ") >>"));
    ASSERT_NE(host, nullptr);
    const Opened got = OpenTarget(Form(host, 10), 1);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.index, 1);
  }
  // A long name is read whole: cut short it would name another file.
  const std::string longName = std::string(120, 'n') + ".pdf";
  lark_testing::WriteFile(dir_ / "sub" / longName, Target());
  // A decoy named by the first 99 of the 124 characters. A reader that cut the name at that length
  // would find this file and seem to succeed.
  lark_testing::WriteFile(dir_ / "sub" / longName.substr(0, 99), Target());
  PDDoc named = OpenHost("long.pdf", Host({"/F (" + longName + ") /Page 1"}));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(OpenTarget(Form(named, 10), 1, Path(dir_ / "sub")).result, 1);
  // With both files present, success does not tell which was opened. Once the full name is gone
  // and the decoy remains, the right answer is status 2.
  std::filesystem::remove(dir_ / "sub" / longName);
  EXPECT_EQ(OpenTarget(Form(named, 10), 1, Path(dir_ / "sub")).status, 2);

  // RefBaseURI wins over Base.
  PDDoc both =
      OpenHost("both.pdf", Host({ref}, "/URI << /RefBaseURI (" + sub + ") /Base (/nowhere) >>"));
  ASSERT_NE(both, nullptr);
  // /nowhere does not hold the target, so opening succeeds only if RefBaseURI was used.
  EXPECT_EQ(OpenTarget(Form(both, 10), 1).result, 1);
}

}  // namespace

// ---- XObjects named by Do operands ----

#include "imaging/tests/text_layout_env.h"

namespace {

// Resolves XObject names against two arrays owned by the fixture: name records go into one, and
// the machine appends the resolved XObject records to the other. A test makes a name record,
// resolves it by its offset, then reads both records back.
class XObjectResolveTest : public TextRunTest {
 protected:
  void SetUp() override {
    TextRunTest::SetUp();
    // The element size is 1, so counts and offsets in both arrays are in bytes.
    records_ = ASArrayNewEx(1, 4096, 4096);
    spare_ = ASArrayNewEx(1, 4096, 4096);
    recordChunk_ = {records_, kIPChunkRecords, 8};
    spareChunk_ = {spare_, kIPChunkSpare, 12};
    ASArrayAppend4Aligned(records_, 0);  // no record at offset 0
  }
  // The context points at chunks inside this fixture, so those pointers are cleared before the
  // arrays are destroyed and before the base class takes down the machine. Slots count from 1 and
  // the chunk table from 0, hence the - 1.
  void TearDown() override {
    if (context_)
      context_->chunks[kIPChunkRecords - 1] = context_->chunks[kIPChunkSpare - 1] = nullptr;
    ASArrayDestroy(records_);
    ASArrayDestroy(spare_);
    TextRunTest::TearDown();
  }
  // Objects 10 on: 10 the resources dictionary, then the bodies.
  void OpenWith(const std::vector<std::string>& bodies) {
    // Open has to come first, because the lines after it use the context, machine and document it
    // sets up.
    Open(bodies);
    context_->chunks[kIPChunkRecords - 1] = &recordChunk_;
    context_->chunks[kIPChunkSpare - 1] = &spareChunk_;
    context_->resources = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 10);
    // Errors the machine reports are collected in reported_, so a test can check their code and
    // text although nothing is raised.
    machine_->errorProc = &XObjectResolveTest::Record;
    machine_->errorData = this;
  }
  // Adds a name not yet resolved, marked by offset -1, and returns its byte offset, which is what
  // Resolve and Named take.
  ASUns32 NameRecord(const char* name) {
    IPNameObjectRecord record{CosNewNameFromString(PDDocGetCosDoc(doc_), 0, name), 0, -1};
    return ASArrayAppendAligned(records_, &record, sizeof record);
  }
  // Reads the record afresh and by value, so a copy taken earlier does not follow what a later
  // resolution writes.
  IPNameObjectRecord Named(ASUns32 offset) const {
    return IPReadAt<IPNameObjectRecord>(records_->data + offset);
  }
  IPXObjectRecord XRecord(ASInt32 offset) const {
    return IPReadAt<IPXObjectRecord>(spare_->data + offset);
  }
  IPCursorPair Resolve(ASUns32 offset) {
    // Neither member is -1 or a multiple of 4 here, so a pair left unwritten fails the position
    // checks.
    IPCursorPair pair{9, 9};
    EXPECT_EQ(RaisedBy([&] { pair = machine_->ResolveXObject(offset); }), 0u);
    return pair;
  }
  CosObj Obj(int number) { return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number); }

  struct Reported {
    ASErrorCode code;
    std::string text;
  };
  std::vector<Reported> reported_;
  ASArray* records_ = nullptr;
  ASArray* spare_ = nullptr;
  IPChunk recordChunk_{};
  IPChunk spareChunk_{};

 private:
  // A static function, since the machine takes a plain procedure; the fixture arrives through
  // errorData. The text is copied, and null becomes an empty string.
  static ASInt16 Record(void* data, ASErrorCode code, const char* text) {
    static_cast<XObjectResolveTest*>(data)->reported_.push_back({code, text ? text : ""});
    return 1;
  }
};

// One pixel of one 8-bit gray component is a single byte, which is why /Length is 1. The %s takes
// further dictionary entries, such as /Alternates.
const char* kImage =
    "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8 %s /Length 1 >>\nstream\n\x80\nendstream";
std::string Image(const std::string& extra) {
  char text[512];
  std::snprintf(text, sizeof text, kImage, extra.c_str());
  return text;
}

// Two different failures: X9 is absent from the resources, while Foo is found but has a subtype
// the machine does not know. Each gives its own error code, and the message names the XObject.
TEST_F(XObjectResolveTest, UnknownNamesAndSubtypesAreReportedAndDrawNothing) {
  OpenWith({"<< /XObject << /Foo 11 0 R >> >>",
            "<< /Type /XObject /Subtype /Foo /Length 0 >>\nstream\n\nendstream"});
  const ASUns32 missing = NameRecord("X9");
  EXPECT_EQ(Resolve(missing).position, -1);
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].code, kIPErrXObjectNotFound);
  EXPECT_NE(reported_[0].text.find("X9"), std::string::npos) << reported_[0].text;
  EXPECT_EQ(Named(missing).offset, -1);

  const ASUns32 foo = NameRecord("Foo");
  EXPECT_EQ(Resolve(foo).position, -1);
  ASSERT_EQ(reported_.size(), 2u);
  EXPECT_EQ(reported_[1].code, kIPErrUnknownXObject);
  EXPECT_NE(reported_[1].text.find("Foo"), std::string::npos) << reported_[1].text;
  // Neither failure may leave a half-made record behind.
  EXPECT_EQ(spare_->count, 0u);
}

TEST_F(XObjectResolveTest, FormRecordHoldsItsObjectAndNeedsNoSecondResolution) {
  OpenWith(
      {"<< /XObject << /F1 11 0 R >> >>",
       "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream"});
  const ASUns32 offset = NameRecord("F1");
  EXPECT_TRUE(machine_->XObjectNeedsResolving(offset));
  const IPCursorPair pair = Resolve(offset);
  EXPECT_TRUE(reported_.empty());
  ASSERT_GE(pair.position, 0);
  EXPECT_EQ(pair.position % 4, 0);
  EXPECT_EQ(pair.slot, spareChunk_.slot);
  // The name record now points at the XObject record. This link is what lets a later drawing skip
  // the resolution.
  EXPECT_EQ(Named(offset).slot, pair.slot);
  EXPECT_EQ(Named(offset).offset, pair.position);
  const IPXObjectRecord record = XRecord(pair.position);
  EXPECT_EQ(record.zero, 0u);
  EXPECT_EQ(record.subtype, ASAtomFromString("Form"));
  EXPECT_TRUE(CosObjEqual(record.name, Named(offset).name));
  EXPECT_TRUE(CosObjEqual(record.object, Obj(11)));
  // The bounds start wide open, lower corner at -1e30 and upper at 1e30, so they exclude nothing.
  EXPECT_EQ(record.bounds[0], -1e30f);
  EXPECT_EQ(record.bounds[1], -1e30f);
  EXPECT_EQ(record.bounds[2], 1e30f);
  EXPECT_EQ(record.bounds[3], 1e30f);
  EXPECT_EQ(record.printMode, 0u);
  // A form is the same on screen and in print, so changing the mode must not make its record
  // stale; the image test below expects the opposite.
  machine_->printMode = 1;
  EXPECT_FALSE(machine_->XObjectNeedsResolving(offset));
}

TEST_F(XObjectResolveTest, ImagesFollowPrintModeAlternatesAndTheImagesSwitch) {
  OpenWith({"<< /XObject << /Im 11 0 R >> >>",
            Image("/Alternates [<< /Image 12 0 R /DefaultForPrinting true >>]"), Image("")});
  const ASUns32 display = NameRecord("Im");
  const IPCursorPair shown = Resolve(display);
  // Reported errors are listed before the assertion, as they would explain why nothing was
  // resolved.
  for (const Reported& r : reported_) ADD_FAILURE() << std::hex << r.code << " " << r.text;
  ASSERT_GE(shown.position, 0);
  EXPECT_TRUE(CosObjEqual(XRecord(shown.position).object, Obj(11)));
  EXPECT_EQ(XRecord(shown.position).printMode, 0u);
  EXPECT_FALSE(machine_->XObjectNeedsResolving(display));
  // Made for display, resolved again for print, where the alternate is drawn.
  machine_->printMode = 1;
  EXPECT_TRUE(machine_->XObjectNeedsResolving(display));
  const IPCursorPair printed = Resolve(display);
  ASSERT_GE(printed.position, 0);
  EXPECT_TRUE(CosObjEqual(XRecord(printed.position).object, Obj(12)));
  EXPECT_EQ(XRecord(printed.position).printMode, 1u);
  // With images off nothing is drawn.
  machine_->imagesOff = 1;
  // A new name record is used because the first already holds the position of its print
  // resolution.
  const ASUns32 off = NameRecord("Im");
  EXPECT_EQ(Resolve(off).position, -1);
  EXPECT_EQ(Named(off).offset, -1);
}

// A client's choice of the XObject to draw: its answer is drawn, and an image it chose is chosen
// again at every drawing instead of being reused.
int gClientChoices = 0;
// Picks the image of the first alternate, object 12 for the test's image 11, whatever the print
// mode. Clearing sameImage is what keeps the choice from being reused.
CosObj ClientChoice(CosObj image, ASBool, ASInt32, void*, ASBool* sameImage) {
  ++gClientChoices;
  *sameImage = 0;
  return CosDictGetByString(CosArrayGet(CosDictGetByString(image, "Alternates"), 0), "Image");
}
ASFuncTable gModel = nullptr;
ASFuncTable ProvideModel(ASFuncTableServer server, ASUns32, void*) {
  // The table is built at the first request and handed out again afterwards, so replaced entries
  // survive later lookups.
  if (!gModel) {
    ASFuncTableRequest request = {12, 400, 1};
    gModel = ASFuncTableNew(server, &request);
  }
  return gModel;
}
void DestroyModel(ASFuncTableServer, void*) {
  ASFuncTableDestroy(gModel);
  // Cleared so that a later request builds a new table instead of returning the destroyed one.
  gModel = nullptr;
}

TEST_F(XObjectResolveTest, AClientsChoiceIsDrawnAndNeverReused) {
  OpenWith(
      {"<< /XObject << /Im 11 0 R >> >>", Image("/Alternates [<< /Image 12 0 R >>]"), Image("")});
  ASFuncTableServer server = ASFuncTableServerNew("PDModel", ProvideModel, DestroyModel, nullptr);
  ASFuncTable table = ASFuncTableGet(ASAtomFromString("PDModel"), 1);
  ASSERT_NE(table, nullptr);
  // The first call fills the new table's entry with the built-in choice; the second replaces it.
  ASFuncTableReplace(table, 345, PDPageResourcesPDModelEntry(345), 1);
  ASFuncTableReplace(table, 345, ASFuncTableProcOf(&ClientChoice), 1);
  // Reset after the table is set up, so the count below covers the resolution alone.
  gClientChoices = 0;
  const ASUns32 offset = NameRecord("Im");
  const IPCursorPair pair = Resolve(offset);
  ASSERT_GE(pair.position, 0);
  // The alternate is not marked for printing and the machine is in display mode, so object 12 can
  // come only from the client's choice.
  EXPECT_TRUE(CosObjEqual(XRecord(pair.position).object, Obj(12)));
  EXPECT_EQ(gClientChoices, 1);
  // Set beforehand so that the check two lines down proves the query itself clears it.
  machine_->imageReuse = 1;
  EXPECT_TRUE(machine_->XObjectNeedsResolving(offset));
  EXPECT_EQ(machine_->imageReuse, 0);
  ASFuncTableServerDestroy(server);
}

}  // namespace

// ---- PostScript XObjects ----

#include <atomic>

#include "frame/binder/pos_interfaces.h"
#include "imaging/ip_grafon_wrappers.h"

namespace {

int gPassedThrough = 0;
CachedRes* gPassed = nullptr;
std::atomic<void*> gPrintTable[PDPSPrintPortSlot::kCount];
// Answers yes for every container, so a refusal in the tests has to come from the machine's own
// conditions.
int32_t IsPrintPort(TesselContainer) { return 1; }
// Counts the call and keeps the resource it was given; the null return means no error.
TesselErr PassThrough(TesselContainer, intptr_t ps) {
  ++gPassedThrough;
  gPassed = reinterpret_cast<CachedRes*>(ps);
  return nullptr;
}
TesselProcs PrintTable() { return gPrintTable; }

class PSXObjectTest : public TextRunTest {
 protected:
  void SetUp() override {
    TextRunTest::SetUp();
    // The entries are filled before the getter is installed, so the table is never seen without
    // them.
    gPrintTable[PDPSPrintPortSlot::IsPDPSPrintPort] = reinterpret_cast<void*>(&IsPrintPort);
    gPrintTable[PDPSPrintPortSlot::DoPSXObject] = reinterpret_cast<void*>(&PassThrough);
    PDPSPrintPortSetTableGetter(&PrintTable);
    gPassedThrough = 0;
    gPassed = nullptr;
  }
  void TearDown() override {
    PDPSPrintPortSetTableGetter(nullptr);
    TextRunTest::TearDown();
  }
};

TEST_F(PSXObjectTest, PassedThroughOnlyWhenPrintingToThePrintPort) {
  // The data is "1 pop" with its newline, six bytes; the second newline only separates it from
  // endstream.
  Open({"<< /Type /XObject /Subtype /PS /Length 6 >>\nstream\n1 pop\n\nendstream"});
  const CosObj ps = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 10);
  struct Case {
    const char* what;
    ASInt32 portType;
    ASUns8 print;
    ASUns32 flags;
    int calls;
  };
  // Each later row changes one thing from the first: print mode off, another port type, or flags
  // that collect bounds instead of drawing. Passing through needs all three conditions at once.
  const Case cases[] = {
      {"print, print port", 1, 1, kIPExecDraw, 1},
      {"display", 1, 0, kIPExecDraw, 0},
      {"print, other port", 2, 1, kIPExecDraw, 0},
      {"print, not drawing", 1, 1, kIPExecCollectBounds, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsePort(c.portType, kGrafonPortRecording);
    machine_->printMode = c.print;
    context_->flags = c.flags;
    gPassedThrough = 0;
    EXPECT_EQ(RaisedBy([&] { IPMachineDoPSXObject(machine_.get(), ps); }), 0u);
    EXPECT_EQ(gPassedThrough, c.calls);
    // The pointer is looked at only where a call is expected, since it otherwise still holds the
    // value from an earlier case.
    if (c.calls) {
      ASSERT_NE(gPassed, nullptr);
      EXPECT_TRUE(CosObjEqual(gPassed->key.obj, ps));
    }
  }
}

}  // namespace

// ---- Forms switched to their target ----

#include "document/pd_page_resources.h"

namespace {

// The settings procedure has no data argument, so the test hands it the mode through this global.
ASInt32 gMode = 0;
void Settings(ASInt32* mode, ASFileSys* fileSys, ASPathName* path) {
  *mode = gMode;
  *fileSys = nullptr;
  *path = nullptr;
}

TEST_F(RefXObjectTest, StrictModesRefuseAFormWhoseTargetIsMissing) {
  PDDoc host = OpenHost("host.pdf", Host({"/F (none.pdf) /Page 0"}));
  ASSERT_NE(host, nullptr);
  // Starts from a copy of the current procedures, so the others keep working and just the settings
  // are replaced.
  PDResourceWalkProcs procs = PDResourceWalkGetProcs();
  procs.refXObjectSettings = &Settings;
  PDResourceWalkSetProcs(&procs);
  for (ASInt32 mode : {0, 1, 3, 4}) {
    SCOPED_TRACE(mode);
    gMode = mode;
    // When the call raises, used keeps its 9, so it is checked only for the modes that return: 0
    // and 1 quietly decline the target, while 3 and 4 raise.
    ASBool used = 9;
    IPMachine bare;
    EXPECT_EQ(RaisedBy([&] { used = bare.UseRefXObjectTarget(Form(host, 10)); }),
              mode >= 3 ? kIPErrRefTargetUnusable : 0u);
    if (mode < 3) {
      EXPECT_EQ(used, 0);
    }
  }
  // The installed procedures are a local variable, so they are taken out before it goes out of
  // scope.
  PDResourceWalkSetProcs(nullptr);
}

}  // namespace

// ---- The optional content of a target page ----

#include "imaging/resources/ie_form.h"
#include "imaging/tests/xobject_env.h"
#include "optional-content/pd_oc_context.h"

namespace {

void ModeOne(ASInt32* mode, ASFileSys* fileSys, ASPathName* path) {
  *mode = 1;
  *fileSys = nullptr;
  *path = nullptr;
}

// Runs pages with reference mode 1 switched on for the whole test, and puts the former walk
// procedures back afterwards.
class RefTargetOCTest : public XObjectTest {
 protected:
  void SetUp() override {
    XObjectTest::SetUp();
    // The walk procedures are kept by address.
    saved_ = &PDResourceWalkGetProcs();
    // Static because its address stays installed after SetUp returns. It is assigned anew below on
    // each run, as an initializer would take the procedures of the first run only.
    static PDResourceWalkProcs withMode;
    withMode = *saved_;
    withMode.refXObjectSettings = &ModeOne;
    PDResourceWalkSetProcs(&withMode);
  }
  void TearDown() override {
    PDResourceWalkSetProcs(saved_);
    XObjectTest::TearDown();
  }
  const PDResourceWalkProcs* saved_ = nullptr;
  lark_testing::TempDir dir_;
};

// The target page runs under a context of its own document and the host's comes back after it;
// a form the host hides stays hidden with everything its target draws.
TEST_F(RefTargetOCTest, TargetPageRunsUnderItsOwnDocumentsContext) {
  PdfWriter t;
  t.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  t.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  t.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  // Two separate fills, which the test later counts as two callbacks under the target's document.
  t.Object(4, StreamText("", "0 0 1 rg 0 0 10 10 re f 20 20 10 10 re f"));
  t.Finish();
  lark_testing::WriteFile(dir_ / "t.pdf", t.text);
  PdfWriter w;
  // The relative name t.pdf is resolved through this base.
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /URI << /Base (" + dir_.path().string() + ") >> >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /XObject << /R 10 0 R >> >> >>");
  // The host's own fill comes after the form, so it shows whether the host's context is back once
  // the target has run.
  w.Object(4, StreamText("", "q /R Do Q 0 0 5 5 re f"));
  w.Object(10, StreamText("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /OC 11 0 R "
                          "/Ref << /F (t.pdf) /Page 0 >>",
                          "1 0 0 rg 0 0 100 100 re f"));
  w.Object(11, "<< /Type /OCG /Name (L) >>");
  w.Finish();
  OpenText(w.text);

  MakePage();
  WithCallback();
  std::vector<_t_PDDoc*> seen;
  // Notes which document's optional content context is in force at each callback, or null when
  // there is none.
  onCall = [&](IPMachine* m, ASInt32) {
    seen.push_back(m->GetOCContext() ? m->GetOCContext()->doc : nullptr);
  };
  ASSERT_EQ(Run(), 0u);
  // The form's resource keeps the target page, which gives the target document to compare with the
  // recorded ones.
  const Form* form = Form::Of(Resource<Form>(Obj(10), machine_.get()));
  ASSERT_TRUE(form && form->referencedPage);
  PDDoc target = PDPageGetDoc(form->referencedPage);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), target), 2) << kinds;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), doc_);
  EXPECT_EQ(machine_->GetOCContext()->doc, doc_);

  TheOCFake().on = true;
  // Object 11 is the group named by the form's /OC entry; the target page has no optional content
  // of its own, so hiding must carry over from the host.
  TheOCFake().hidden = Obj(11);
  MakePage();
  ASSERT_EQ(Run(), 0u);
  // Of the three fills, the target's two are hidden with the form and the host's own one remains.
  EXPECT_EQ(Paints(), 1) << Calls();
}

}  // namespace
