// Savers: tables of full saves and updates, full saves of opened documents checked by qpdf, the
// client's save procedure and garbage collection.
#include <string>
#include <vector>

#include "cos/tests/cos_save_env.h"
#include "testing/test_support.h"

namespace {

// A document made in memory gives a fully predictable table. Object 0 heads the free list, and the
// other two must be listed at the offsets where they really start.
TEST_F(CosSaverTest, FullTableOfThreeObjects) {
  CosDoc doc = CosDocNew(0);
  CosObj root = CosNewDict(doc, 1);
  // Nothing refers to this integer, yet it is saved and listed.
  CosNewInteger(doc, 1, 7);
  CosDocSetRoot(doc, root);
  // The count includes object 0, so two created objects make three.
  ASSERT_EQ(doc->indirectCount, 3u);
  const std::string text = FullSave(doc);
  const size_t at = text.find("xref\n0 3\n");
  ASSERT_NE(at, std::string::npos);
  // The heading takes 9 bytes and each entry is exactly 20 bytes long, so three entries fill 60.
  const std::string entries = text.substr(at + 9, 60);
  EXPECT_EQ(entries.substr(0, 20), "0000000000 65535 f\r\n");
  const size_t first = text.find("1 0 obj");
  // Twenty characters of an entry and the closing null.
  char expect[21];
  std::snprintf(expect, sizeof expect, "%010zu 00000 n\r\n", first);
  EXPECT_EQ(entries.substr(20, 20), expect);
  // Only the part behind the ten-digit offset is compared, because the offset of the second object
  // is not worked out here.
  EXPECT_EQ(entries.substr(40, 20).substr(10), " 00000 n\r\n");
  // The number below startxref must be the offset at which the table was found.
  EXPECT_NE(
      text.find("trailer\n<</Size 3/Root 1 0 R>>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n"),
      std::string::npos);
  CosDocClose(doc);
}

// The section writer is called directly with made-up offsets, without a save around it, to show
// how it groups numbers and what it does with an offset that does not fit.
TEST_F(CosSaverTest, UpdateTableHasOneSubsectionPerRun) {
  CosDoc doc = CosDocNew(0);
  // These get the numbers 1 to 10, so the offset table has 11 entries, one for object 0 as well.
  for (int i = 0; i < 10; ++i) CosNewInteger(doc, 1, i);
  CosOffsetTable offsets(doc->indirectCount, 100);
  // 5 and 6 follow each other and share a subsection; 9 starts a second one.
  CosObjNumberSet entries{5, 6, 9};
  auto* rec = new MemOStm;
  ASIOStm out(rec);
  SaverRec::WriteXrefSection(out, doc, offsets, entries, nullptr);
  // The collected text is looked at only after the drain, since the stream may still hold bytes
  // back.
  rec->Drain();
  const std::string entry = "0000000100 00000 n\r\n";
  EXPECT_EQ(rec->text, "xref\n5 2\n" + entry + entry + "9 1\n" + entry);
  // This offset has 11 digits, one more than an entry has room for, so the writer must raise
  // instead of shifting the columns.
  offsets[9] = 10000000000LL;
  EXPECT_EQ(RaisedBy([&] { SaverRec::WriteXrefSection(out, doc, offsets, entries, nullptr); }),
            0x400A0019u);
  CosDocClose(doc);
}

// A file is opened, changed and saved in full, then checked twice: by qpdf as an outside judge and
// by opening it here again.
TEST_F(CosSaverTest, FullSaveOfAnOpenedDocumentPassesQpdf) {
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  CosDictPut(CosDocGetInfoDict(doc), ASAtomFromString("Author"), CosNewString(doc, 0, "me", 2));
  const std::string saved = FullSave(doc);
  // The first 16 bytes are the version, and a comment line with four bytes above 127.
  EXPECT_EQ(saved.substr(0, 16), "%PDF-1.6\r%\xE2\xE3\xCF\xD3\r\n");
  ASInt16 major = 0, minor = 0;
  CosDocGetVersion(doc, &major, &minor);
  EXPECT_EQ(minor, 6);
  std::string json;
  const int rc = QpdfCheck(saved, &json);
  // -1 means that qpdf could not be run, which skips the rest; any other nonzero result is a
  // failure.
  if (rc == -1) GTEST_SKIP() << "qpdf is missing";
  EXPECT_EQ(rc, 0);
  // Old values and the new author are looked for together, so a save that kept only the modified
  // object would fail.
  for (const char* value : {"/Catalog", "/Pages", "/MediaBox", "u:Basic", "u:me", "2.5"})
    EXPECT_NE(json.find(value), std::string::npos) << value;
  // The saved file opens again here with the same values.
  CosDoc again = nullptr;
  ASSERT_EQ(Open(saved, &again, false), 0u);
  CosObj array = CosDocGetObjByID(again, 6);
  EXPECT_EQ(CosArrayLength(array), 6);
  // A null in an array holds its place, so the length stays 6; dropping it would move whatever
  // follows.
  EXPECT_EQ(CosObjGetType(CosArrayGet(array, 5)), CosNull);
}

// A dictionary that gives keys more than once reads, and saves, as qpdf reads the file.
TEST_F(CosSaverTest, KeysGivenAgainReadAndSaveAsQpdfReadsThem) {
  PdfWriter w = PdfBasic();
  // The last value given for a key wins. A goes from 1 to 3, and D from null to 5. C ends as null
  // and E as a reference that leads nowhere, so both vanish. F is replaced as a whole, not merged
  // with its first dictionary.
  w.Object(7, "<< /A 1 /B 2 /A 3 /C 4 /C null /D null /D 5 /E (x) /E 9 9 R /F << /G 1 >> "
              "/F << /G 2 >> >>");
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  const CosObj dict = CosDocGetObjByID(doc, 7);
  std::vector<std::string> keys;
  CosObjEnum(
      dict,
      [](CosObj key, CosObj, void* data) -> ASBool {
        static_cast<std::vector<std::string>*>(data)->push_back(CosNameValueAsString(key));
        return 1;
      },
      &keys);
  // Keys whose last value is null are not listed at all, so four of the six remain.
  EXPECT_EQ(keys, std::vector<std::string>({"A", "B", "D", "F"}));
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(dict, "A")), 3);
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(dict, "D")), 5);
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(CosDictGetByString(dict, "F"), "G")), 2);
  const std::string saved = FullSave(doc);
  if (!lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf is missing";
  lark_testing::TempDir dir;
  const std::string original = (dir.path() / "original.pdf").string();
  const std::string copy = (dir.path() / "saved.pdf").string();
  lark_testing::WriteFile(original, w.text);
  lark_testing::WriteFile(copy, saved);
  std::string before, after;
  // The result for the original is not checked, since qpdf may warn about repeated keys there. The
  // saved copy has each key once and must pass cleanly.
  lark_testing::RunProcess({"qpdf", "--show-object=7", original}, "", &before);
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=7", copy}, "", &after), 0);
  // Only the first line is compared, because warnings can follow the object in the output.
  EXPECT_EQ(before.substr(0, before.find('\n')), "<< /A 3 /B 2 /D 5 /F << /G 2 >> >>") << before;
  EXPECT_EQ(after.substr(0, after.find('\n')), before.substr(0, before.find('\n')));
}

// A client may write objects before the save's own walk starts. What it wrote must stand first,
// and neither a second request nor the walk may write it again.
TEST_F(CosSaverTest, ClientSaveProcedureWritesFirst) {
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  struct First : ObjSaveFunction {
    explicit First(CosObj o) : obj(o) {}
    void operator()(ObjWriteFunction& write) override {
      write(obj);
      // The repeated call is deliberate: an object already written has to be skipped.
      write(obj);
    }
    CosObj obj;
  } first(CosDocGetObjByID(doc, 5));
  const std::string saved = FullSave(doc, &first);
  // The file header takes 16 bytes, so the client's object starts right behind it.
  EXPECT_EQ(saved.substr(16, 7), "5 0 obj");
  // The search starts inside the first occurrence, so any match would be a second copy of the
  // object.
  EXPECT_EQ(saved.find("5 0 obj", 20), std::string::npos);
  if (QpdfCheck(saved) != -1) {
    EXPECT_EQ(QpdfCheck(saved), 0);
  }
}

// The update is collected in memory without the file in front of it, then both are joined to form
// the file that qpdf checks.
TEST_F(CosSaverTest, UpdateAppendsModifiedObjects) {
  PdfWriter w = PdfBasic();
  // The offset of the original table is kept, because the update's trailer has to point back to
  // it.
  const size_t xref = w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  CosDictPut(CosDocGetInfoDict(doc), ASAtomFromString("Author"), CosNewString(doc, 0, "me", 2));
  auto* rec = new MemOStm;
  // The stream starts at the length of the file, so the offsets written into the table are right
  // once the update stands behind the original.
  rec->position = static_cast<int64_t>(w.text.size());
  ASIOStm out(rec);
  IncrSaverRec saver(doc, out, nullptr, nullptr);
  saver.Run();
  rec->Drain();
  const std::string update = rec->text;
  EXPECT_NE(update.find("5 0 obj<<"), std::string::npos);
  // Object 5 is the only one modified, so the table has a single subsection with one entry.
  EXPECT_NE(update.find("xref\n5 1\n"), std::string::npos);
  EXPECT_NE(update.find("/Prev " + std::to_string(xref) + " >>\n"), std::string::npos);
  // Neither part is enough alone: the update has no catalog of its own, and the original does not
  // know the change.
  const int rc = QpdfCheck(w.text + update);
  if (rc != -1) {
    EXPECT_EQ(rc, 0);
  }
}

// The saver itself refuses, below the level of files and parameter records. The state is set
// directly on the document, so each reason is tried in isolation.
TEST_F(CosSaverTest, UpdatesRefuseWhatOnlyAFullSaveCanCarry) {
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  // One minor version above that of the file is enough to ask for a new header.
  doc->versionMinor = static_cast<ASInt16>(doc->fileVersionMinor + 1);
  IncrSaverRec saver(doc, ASIOStm(new MemOStm), nullptr, nullptr);
  EXPECT_EQ(RaisedBy([&] { saver.Run(); }), 0x4001001Au);
  // The flag lifts the refusal over the version, and the same document can then be saved as an
  // update.
  doc->saveFlags = kCosSaveKeepVersion;
  IncrSaverRec allowed(doc, ASIOStm(new MemOStm), nullptr, nullptr);
  EXPECT_EQ(RaisedBy([&] { allowed.Run(); }), 0u);
  // The version flag is still set here, so this refusal comes from the rebuilt state alone.
  doc->rebuilt = 1;
  IncrSaverRec rebuilt(doc, ASIOStm(new MemOStm), nullptr, nullptr);
  EXPECT_EQ(RaisedBy([&] { rebuilt.Run(); }), 0x4001001Au);
  // Both fields go back to their normal state, since the document is still open when the test body
  // ends.
  doc->rebuilt = 0;
  doc->saveFlags = 0;
}

// An object survives when the trailer leads to it or when a client holds it. The others become
// free and are chained in rising order from object 0.
TEST_F(CosSaverTest, GarbageCollectionFreesUnreachableObjects) {
  PdfWriter w = PdfBasic();
  w.Object(7, "<< /Unreached true >>");
  w.Object(8, "<< /Held true >>");
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  CosObj held = CosDocGetObjByID(doc, 8);
  // Nothing in the file refers to object 8, so this hold is the only thing that keeps it.
  CosObjAcquire(held);
  // Object 6 is unreachable and never read; 7 is unreachable too.
  FullSaverRec saver(doc, ASIOStm(new MemOStm), nullptr, nullptr, nullptr, 1);
  saver.CollectGarbage();
  EXPECT_EQ(CosDocIndirectMaster(doc, 6)->state, kCosMasterFree);
  EXPECT_EQ(CosDocIndirectMaster(doc, 7)->state, kCosMasterFree);
  EXPECT_NE(CosDocIndirectMaster(doc, 8)->state, kCosMasterFree);
  // Object 5 can be reached through the Info entry of the trailer, not through the catalog.
  EXPECT_NE(CosDocIndirectMaster(doc, 5)->state, kCosMasterFree);
  IndirectMaster* head = CosDocIndirectMaster(doc, 0);
  EXPECT_EQ(head->generation, 65535);
  // For a free object the value is the number of the next free one. The chain runs 0, 6, 7 and
  // back to 0, which ends it.
  EXPECT_EQ(head->value, 6u);
  EXPECT_EQ(CosDocIndirectMaster(doc, 6)->value, 7u);
  EXPECT_EQ(CosDocIndirectMaster(doc, 7)->value, 0u);
  const std::string saved = FullSave(doc);
  // The hold lasts until the save is done, so object 8 is still in use while the file is written.
  CosObjRelease(held);
  // The entry of object 0 in the written table repeats the head of the chain: next free object 6,
  // generation 65535.
  EXPECT_NE(saved.find("0000000006 65535 f\r\n"), std::string::npos);
  if (QpdfCheck(saved) != -1) {
    EXPECT_EQ(QpdfCheck(saved), 0);
  }
}

// A plain "ok" stands for a save with a classic table. For a cross-reference stream the verdict
// also gives the column widths; [1, 2, 1] makes rows of 4 bytes whose middle column can hold
// values up to 65535.
TEST_F(CosSaverFixtureTest, FullSavesKeepEveryValue) {
  EXPECT_EQ(SaveAndCheck("classic"), "ok");
  EXPECT_EQ(SaveAndCheck("incremental"), "ok");
  EXPECT_EQ(SaveAndCheck("hybrid"), "ok");
  EXPECT_EQ(SaveAndCheck("objstm"), "ok");
  // Strings and streams are encrypted again under each object's key.
  EXPECT_EQ(SaveAndCheck("encrypted", 0, nullptr, "u"), "ok");
  // Once the open has read compressed objects (here the catalog), the save packs them into
  // object streams and writes a cross-reference stream over every number, one run from 0.
  EXPECT_EQ(SaveAndCheck("xrefstm"), "ok xref-stream W=[1, 2, 1] index=0");
}

// An update has to continue in the form that the file already uses, so that a reader which follows
// the older sections meets the same kind all along.
TEST_F(CosSaverFixtureTest, UpdatesKeepTheFilesKindOfSection) {
  for (const char* name : {"classic", "xrefstm", "hybrid"}) {
    const std::string original = Fixture(name);
    CosDoc doc = nullptr;
    ASSERT_EQ(Open(original, &doc, false), 0u) << name;
    CosObj info = CosDocGetInfoDict(doc);
    if (CosObjGetType(info) != CosDict) {
      // Some fixtures may lack an Info dictionary; an indirect one is made, so the update has a
      // new object to list.
      info = CosNewDict(doc, 1);
      CosDocSetInfoDict(doc, info);
    }
    CosDictPut(info, ASAtomFromString("Author"), CosNewString(doc, 0, "me", 2));
    const std::string update = Update(doc, original);
    // A classic file gets a table, a stream file a stream, a hybrid file both and a last
    // section that points to the stream.
    const std::string kind = name;
    EXPECT_EQ(update.find("\nxref\n") != std::string::npos, kind != "xrefstm") << name;
    EXPECT_EQ(update.find("/Type/XRef") != std::string::npos, kind != "classic") << name;
    // The hybrid's last section lists no objects: its table is empty, and its trailer only ties
    // the table and the stream together.
    EXPECT_EQ(update.find("xref\n0 0\ntrailer\n<<") != std::string::npos, kind == "hybrid") << name;
    std::string json;
    EXPECT_EQ(QpdfCheck(original + update, &json), 0) << name;
    EXPECT_NE(json.find("u:me"), std::string::npos) << name;
  }
}

// A changed object that came out of an object stream is written into a new one. The old stream
// stays in the file untouched, and the new one names it as the stream it extends.
TEST_F(CosSaverFixtureTest, ChangedCompressedObjectsGoIntoANewObjectStream) {
  for (const char* name : {"objstm", "xrefstm"}) {
    const std::string original = Fixture(name);
    CosDoc doc = nullptr;
    ASSERT_EQ(Open(original, &doc, false), 0u) << name;
    // A compressed dictionary of the file: object 8 of the object-stream fixture, the catalog
    // of the other.
    CosObj changed = std::string(name) == "objstm" ? CosDocGetObjByID(doc, 8) : CosDocGetRoot(doc);
    ASSERT_EQ(CosObjGetType(changed), CosDict) << name;
    // If the fixture stopped storing this object compressed, the checks below would prove nothing,
    // so the test stops here.
    ASSERT_TRUE(CosObjLiveMaster(changed, true)->IsCompressed()) << name;
    CosDictPut(changed, ASAtomFromString("Changed"), CosNewString(doc, 0, "yes", 3));
    const std::string update = Update(doc, original);
    ASSERT_NE(update.find("/Type/ObjStm"), std::string::npos) << name;
    // The new stream extends the collection's first stream of the file.
    EXPECT_NE(update.find("/Extends "), std::string::npos) << name;
    // A definition of its own would mean that the object was written plain and not as a member of
    // the stream.
    EXPECT_EQ(update.find(std::to_string(CosObjGetID(changed)) + " 0 obj"), std::string::npos)
        << name;
    std::string json;
    EXPECT_EQ(QpdfCheck(original + update, &json), 0) << name;
    EXPECT_NE(json.find("u:yes"), std::string::npos) << name;
  }
}

// A classic table has no kind of entry for an object inside a stream. An object assigned to a
// collection is therefore written as a plain definition when the file keeps such a table.
TEST_F(CosSaverFixtureTest, ObjectsToCompressGoPlainIntoAClassicUpdate) {
  const std::string original = Fixture("classic");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(original, &doc, false), 0u);
  const CosObjCollection collection = CosDocNewObjCollection(doc);
  CosObj added = CosNewString(doc, 1, "packed", 6);
  ASSERT_TRUE(CosObjSetCollection(collection, added));
  // The catalog refers to the new string, so it is part of the document's content and shows up in
  // qpdf's output.
  CosDictPut(CosDocGetRoot(doc), ASAtomFromString("Added"), added);
  const std::string update = Update(doc, original);
  EXPECT_NE(update.find(std::to_string(CosObjGetID(added)) + " 0 obj(packed)"), std::string::npos);
  EXPECT_EQ(update.find("/Type/ObjStm"), std::string::npos);
  std::string json;
  EXPECT_EQ(QpdfCheck(original + update, &json), 0);
  EXPECT_NE(json.find("u:packed"), std::string::npos);
}

// Clearing takes the members out of the collections, but the collection records stay in the
// document. With no members left to pack, the full save goes back to a classic table.
TEST_F(CosSaverFixtureTest, ClearedCollectionsSaveAsPlainObjects) {
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(Fixture("xrefstm"), &doc, false), 0u);
  CosDocClearObjCollections(doc);
  for (const auto& rec : doc->collections) EXPECT_TRUE(rec->members.empty());
  const std::string saved = FullSave(doc);
  EXPECT_NE(saved.find("\nxref\n0 "), std::string::npos);
  EXPECT_EQ(QpdfCheck(saved), 0);
}

// A hybrid file serves two kinds of reader: the table and first trailer are enough for one that
// knows no streams, and the last section leads the other to the stream with the remaining objects.
TEST_F(CosSaverFixtureTest, HybridFullSave) {
  std::string saved;
  EXPECT_EQ(SaveAndCheck("xrefstm", kCosSaveHybrid, &saved), "ok");
  // The classic table lists what the stream holds as free with 65535.
  const size_t table = saved.find("xref\n0 ");
  ASSERT_NE(table, std::string::npos);
  // The first trailer behind the table ends the list of entries, so the text between them holds
  // just the rows to be counted.
  const size_t firstTrailer = saved.find("trailer\n<<", table);
  const std::string entries = saved.substr(table, firstTrailer - table);
  size_t excluded = 0;
  for (size_t at = entries.find(" 65535 f"); at != std::string::npos;
       at = entries.find(" 65535 f", at + 1))
    ++excluded;
  // Object 0 alone accounts for one such row, so more than two shows that compressed objects are
  // listed this way too.
  EXPECT_GT(excluded, 2u);
  const std::string first =
      saved.substr(firstTrailer, saved.find(">>\n", firstTrailer) - firstTrailer);
  // Info and ID are left to the last trailer; the first one has just what is needed to find the
  // catalog.
  EXPECT_EQ(first.find("/Info"), std::string::npos);
  EXPECT_EQ(first.find("/ID"), std::string::npos);
  EXPECT_NE(first.find("/Root"), std::string::npos);
  // Searched from the end, since the empty table comes after the full one.
  const size_t last = saved.rfind("xref\n0 0\ntrailer\n<</Size ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(saved.find("/XRefStm ", last), std::string::npos);
  EXPECT_NE(saved.find("/Info", last), std::string::npos);
  // The file must be entered at the last section. Starting at the first table would hide the
  // objects in the stream.
  EXPECT_NE(saved.find("startxref\n" + std::to_string(last) + "\n%%EOF\n"), std::string::npos);
}

// A marked key is treated by the collection as if it were absent. An indirect object reached only
// through it is freed, and an entry with a direct value is taken out of the dictionary.
TEST_F(CosSaverTest, MarkedEntriesKeepNothingAlive) {
  CosDoc doc = CosDocNew(0);
  CosObj root = CosNewDict(doc, 1);
  CosDocSetRoot(doc, root);
  CosObj kept = CosNewDict(doc, 1);
  CosObj dropped = CosNewDict(doc, 1);
  // A direct array has no number of its own and so cannot be freed as an object; only its entry
  // can go.
  CosObj direct = CosNewArray(doc, 0, 1);
  CosArrayInsert(direct, 0, CosNewInteger(doc, 0, 1));
  CosDictPut(root, ASAtomFromString("Kept"), kept);
  CosDictPut(root, ASAtomFromString("Dropped"), dropped);
  CosDictPut(root, ASAtomFromString("Direct"), direct);
  // Kept is left unmarked, for comparison with an entry of the same kind.
  CosDictMarkKey(root, "Dropped", 1);
  CosDictMarkKey(root, "Direct", 1);
  {
    FullSaverRec saver(doc, ASIOStm(new MemOStm), nullptr, nullptr, nullptr, 1);
    saver.CollectGarbage();
  }
  EXPECT_NE(CosDocIndirectMaster(doc, CosObjGetID(kept))->state, kCosMasterFree);
  EXPECT_EQ(CosDocIndirectMaster(doc, CosObjGetID(dropped))->state, kCosMasterFree);
  EXPECT_FALSE(CosDictKnown(root, ASAtomFromString("Direct")));
  CosDocClose(doc);
}

// The decoded data begins with pairs of object number and offset, and the members follow without
// separators. The offsets count from the first member, not from the start of the data.
TEST_F(CosSaverTest, ObjectStreamsHoldTheirMembersAfterTheHeader) {
  CosDoc doc = CosDocNew(0);
  ObjStmMaker maker(doc);
  CosObj a = CosNewInteger(doc, 1, 42);
  CosObj b = CosNewDict(doc, 1);
  CosObj c = CosNewBoolean(doc, 1, 1);
  for (CosObj obj : {a, b, c}) maker.AddObject(obj);
  const CosObj stream = maker.Finish();
  ASIOStm data = CosStreamOpenIOStm(stream, kCosOpenDecoded);
  // One byte is kept back, so the buffer stays null-terminated after a full read.
  char buffer[256] = {};
  data->Read(buffer, sizeof buffer - 1);
  const std::string text(buffer, static_cast<size_t>(data->lastCount));
  // 42 takes 2 bytes, so the dictionary starts at 2; its 4 bytes put the boolean at 6.
  const std::string header = std::to_string(CosObjGetID(a)) + " 0 " +
                             std::to_string(CosObjGetID(b)) + " 2 " +
                             std::to_string(CosObjGetID(c)) + " 6 ";
  EXPECT_EQ(text, header + "42<<>>true");
  const CosObj dict = CosStreamDict(stream);
  // First is where the pairs end, and a reader adds it to each offset to find a member.
  EXPECT_EQ(CosInteger64Value(CosDictGet(dict, ASAtomFromString("First"))),
            static_cast<ASInt64>(header.size()));
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("N"))), 3);
  CosDocClose(doc);
}

// The limit is tested at its edge: 200 members fill one stream, 201 need a second for the last
// one, and 400 fill two exactly without opening an empty third.
TEST_F(CosSaverTest, FullSavePacksTwoHundredMembersToAStream) {
  for (const auto& [members, streams] : {std::pair{200, 1}, {201, 2}, {400, 2}}) {
    CosDoc doc = CosDocNew(0);
    CosObj root = CosNewDict(doc, 1);
    CosDocSetRoot(doc, root);
    CosObj pages = CosNewDict(doc, 1);
    CosDictPut(pages, ASAtomFromString("Type"), CosNewName(doc, 0, ASAtomFromString("Pages")));
    CosDictPut(pages, ASAtomFromString("Kids"), CosNewArray(doc, 0, 0));
    CosDictPut(pages, ASAtomFromString("Count"), CosNewInteger(doc, 0, 0));
    CosDictPut(root, ASAtomFromString("Type"), CosNewName(doc, 0, ASAtomFromString("Catalog")));
    CosDictPut(root, ASAtomFromString("Pages"), pages);
    CosObj kids = CosNewArray(doc, 0, members);
    // The catalog holds an array of all members, so each of them can be reached from the root.
    CosDictPut(root, ASAtomFromString("Members"), kids);
    const CosObjCollection collection = CosDocNewObjCollection(doc);
    for (int i = 0; i < members; ++i) {
      CosObj member = CosNewInteger(doc, 1, i);
      CosArrayInsert(kids, i, member);
      EXPECT_TRUE(CosObjSetCollection(collection, member));
    }
    const std::string saved = FullSave(doc);
    size_t count = 0, extends = 0;
    for (size_t at = saved.find("/Type/ObjStm"); at != std::string::npos;
         at = saved.find("/Type/ObjStm", at + 1))
      ++count;
    for (size_t at = saved.find("/Extends"); at != std::string::npos;
         at = saved.find("/Extends", at + 1))
      ++extends;
    EXPECT_EQ(count, static_cast<size_t>(streams)) << members;
    // Each stream after the first names another one that it extends, so there is one link less
    // than there are streams.
    EXPECT_EQ(extends, static_cast<size_t>(streams - 1)) << members;
    const int rc = QpdfCheck(saved);
    if (rc != -1) {
      EXPECT_EQ(rc, 0) << members;
    }
    CosDocClose(doc);
  }
}

}  // namespace

namespace {

// Writing an object can read the objects it refers to, and reading one from an object stream of
// the file not seen yet makes a new collection while the full save walks the collections.
TEST_F(CosSaverTest, FullSaveOfManyObjectStreamsOfTheFile) {
  // The input has to come from qpdf, which packs the objects into streams, so without the program
  // there is nothing to test.
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is missing";
  PdfWriter w;
  std::string refs;
  // Objects 3 to 399 are 397 small dictionaries, enough to be spread over several object streams.
  for (int n = 3; n < 400; ++n) {
    w.Object(n, "<< /N " + std::to_string(n) + " >>");
    refs += std::to_string(n) + " 0 R ";
  }
  // The catalog refers to all of them, so qpdf keeps them, and writing this one object can pull in
  // members of streams not read before.
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /All [" + refs + "] >>");
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.Finish();
  // A writable array is needed, because mkdtemp puts the generated letters into it.
  char dir[] = "/tmp/cosmanyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.pdf", out = std::string(dir) + "/out.pdf";
  std::ofstream(in, std::ios::binary) << w.text;
  ASSERT_EQ(std::system(("qpdf --object-streams=generate " + in + " " + out).c_str()), 0);
  std::ifstream packed(out, std::ios::binary);
  std::stringstream bytes;
  bytes << packed.rdbuf();
  // The packed file is already in memory, so the folder can go before the document is opened.
  std::filesystem::remove_all(dir);
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(bytes.str(), &doc, false), 0u);
  std::string json;
  EXPECT_EQ(QpdfCheck(FullSave(doc), &json), 0);
  // The object with the highest number still has its value, so the walk did not stop short when
  // new collections appeared.
  EXPECT_NE(json.find("\"/N\": 399"), std::string::npos);
}

}  // namespace

namespace {

// Column widths are chosen from the values to be stored. A column that would hold only zeros gets
// width 0, and a reader then takes 0 for it.
TEST_F(CosSaverTest, CrossReferenceStreamOfPlainObjectsHasNoThirdColumn) {
  CosDoc doc = CosDocNew(0);
  CosObj root = CosNewDict(doc, 1);
  CosDocSetRoot(doc, root);
  for (int i = 0; i < 5; ++i)
    CosDictPut(root, ASAtomFromString(("K" + std::to_string(i)).c_str()), CosNewInteger(doc, 1, i));
  auto* rec = new MemOStm;
  ASIOStm out(rec);
  {
    FullSaverRec saver(doc, out, nullptr, nullptr, nullptr, 1);
    // The order matters: the cross-reference stream lists offsets that are known only once the
    // header and the objects have been written.
    saver.WriteHeader();
    saver.WriteAllObjects();
    saver.WriteXrefStream(nullptr, 0);
  }
  rec->Drain();
  // Every generation is 0 and nothing is compressed; the rows run from 0 without a gap.
  const size_t dict = rec->text.find("/Type/XRef");
  ASSERT_NE(dict, std::string::npos);
  const size_t start = rec->text.rfind(" obj<<", dict);
  // The text is cut down to the stream's own dictionary, so a key in another object cannot affect
  // the checks.
  const std::string head = rec->text.substr(start, rec->text.find("stream\r\n", dict) - start);
  // The file is so short that each offset is below 256 and fits in one byte; the type takes
  // another.
  EXPECT_NE(head.find("/W[1 1 0]"), std::string::npos) << head;
  // Rows that run from 0 to the last number are what a reader assumes when the key is absent.
  EXPECT_EQ(head.find("/Index"), std::string::npos) << head;
  CosDocClose(doc);
}

}  // namespace

namespace {

// The table is indexed by the current number and holds the new one. It is filled inside a block
// and used after the block ends, so the mapping has to live with the document and not with the
// table object.
TEST_F(CosSaverTest, RenumberingGivesObjectsTheirNewNumbers) {
  CosDoc doc = CosDocNew(0);
  CosObj a = CosNewInteger(doc, 1, 10);  // 1
  CosObj b = CosNewInteger(doc, 1, 20);  // 2
  CosObj c = CosNewInteger(doc, 1, 30);  // 3
  {
    RemapTable table(doc);
    // Object 3 becomes 1 and object 1 becomes 2. Object 2 has no entry, so it takes the next
    // number, 3.
    table[3] = 1;
    table[1] = 2;
    EXPECT_TRUE(table.Active());
  }
  CosDocRenumberForSave(doc);
  // Objects outside the table take the numbers after it.
  EXPECT_EQ(CosObjGetFileNumber(c), 1u);
  EXPECT_EQ(CosObjGetFileNumber(a), 2u);
  EXPECT_EQ(CosObjGetFileNumber(b), 3u);
  // The lookup goes by the new number: 1 now finds the integer that was created third.
  EXPECT_EQ(CosIntegerValue(CosDocGetObjByFileNumber(doc, 1)), 30);
  EXPECT_EQ(CosIntegerValue(CosDocGetObjByFileNumber(doc, 3)), 20);
  // The renumbering uses the mapping up, so a table made afterwards starts inactive.
  EXPECT_FALSE(RemapTable(doc).Active());
  CosDocClose(doc);
}

// The maker can also fill a stream object that already exists. Finish then gives back that same
// object instead of a new one.
TEST_F(CosSaverTest, ObjectStreamMakerOverAnExistingStream) {
  CosDoc doc = CosDocNew(0);
  // A plain dictionary is no object stream, so the constructor raises before anything can be
  // added.
  EXPECT_EQ(RaisedBy([&] { ObjStmMaker bad(CosNewDict(doc, 1)); }), 0x4001002Bu);
  const CosObj stream = CosNewObjStm(doc);
  const CosObj member = CosNewInteger(doc, 1, 5);
  ObjStmMaker maker(stream);
  maker.AddObjectByNumber(CosObjGetID(member));
  EXPECT_EQ(maker.Finish().value, stream.value);
  // One pair and one member: the number, the offset 0, and the integer directly behind them.
  EXPECT_EQ(StreamBytes(stream), std::to_string(CosObjGetID(member)) + " 0 5");
  CosDocClose(doc);
}

// The outer order is that in which the collections were made, not that in which they were first
// used: x is added before the others but listed last.
TEST_F(CosSaverTest, EnumeratorsWalkCollectionsInListOrder) {
  CosDoc doc = CosDocNew(0);
  const CosObjCollection first = CosDocNewObjCollection(doc);
  const CosObjCollection second = CosDocNewObjCollection(doc);
  CosObj x = CosNewInteger(doc, 1, 1), y = CosNewInteger(doc, 1, 2), z = CosNewInteger(doc, 1, 3);
  CosObjSetCollection(second, x);
  CosObjSetCollection(first, z);
  // Added after z, yet listed before it, so the walk does not follow the order of the calls.
  CosObjSetCollection(first, y);
  std::vector<ASUns32> seen;
  CompObjInDocE members(doc);
  for (CosObj obj; members.Next(&obj);) seen.push_back(CosObjGetID(obj));
  EXPECT_EQ(seen, (std::vector<ASUns32>{CosObjGetID(y), CosObjGetID(z), CosObjGetID(x)}));
  CosObj none;
  // These collections were made in memory and nothing has been packed, so there is no object
  // stream to find.
  EXPECT_FALSE(ObjStmInDocE(doc).Next(&none));
  CosDocClose(doc);
}

// Two helpers are tried here: one turns a client's procedure and data pointer into the save
// function that a full save takes, the other copies a file into a stream.
TEST_F(CosSaverTest, ClientProcedureAndFileCopyAdapters) {
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  struct Client {
    CosObj first;
  } client{CosDocGetObjByID(doc, 6)};
  // The procedure is a plain function pointer, so the lambda captures nothing and finds its object
  // through the data pointer.
  ObjSaveFnFromProc save(
      [](void* data, CosObjWriteProc write, ObjWriteFunction* writer) {
        write(writer, static_cast<Client*>(data)->first);
      },
      &client);
  // The object the client asked for stands directly behind the 16-byte header.
  EXPECT_EQ(FullSave(doc, &save).substr(16, 7), "6 0 obj");
  // A whole file copied into a stream.
  ASFileClasses::File file = CosTestFile(w.text);
  ASPathName path = ASFileCopyPathName(ASFileClassesGetHandle(file));
  auto* rec = new MemOStm;
  ASIOStm out(rec);
  // The result is the number of bytes copied, which must be the whole length of the file.
  EXPECT_EQ(SaverCopyFileToStream(nullptr, path, out), static_cast<ASInt64>(w.text.size()));
  // The path was copied for this test and has to be released by it, apart from the file itself.
  ASFileSysReleasePathName(nullptr, path);
  rec->Drain();
  EXPECT_EQ(rec->text, w.text);
}

}  // namespace
