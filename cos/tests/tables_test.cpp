// Master tables: blocks, growth, new objects, free lists and initialisation from the base section.
#include <string>

#include "cos/tests/cos_test_env.h"

namespace {

using CosTableTest = CosTest;

// Exercises the two record tables of a document, one for indirect and one for direct objects.
// CosDocMasterAt grows a table up to an index, and a later lookup initialises the records of the
// block it touches, either as new nulls or from the base section through the document's loader.
// Two small loaders play the part of the file: one parses cross-reference entries from memory, the
// other answers for object streams. The remaining tests cover slot reuse by generation, block use
// stamps, iteration, number translation and the bit vector.
TEST_F(CosTableTest, NewDocumentHasOnlyTheFreeHeads) {
  CosDoc doc = CosDocNew(0);
  EXPECT_EQ(CosDocGetObjByID(doc, 0), CosNewNull());
  EXPECT_EQ(CosDocGetObjByID(doc, 1), CosNewNull());
  // Record 0 heads the free list in both tables and is not handed out, so the first new object
  // gets number 1.
  EXPECT_EQ(CosDocIndirectMaster(doc, 0)->generation, 65535);
  EXPECT_EQ(CosDocDirectMaster(doc, 0)->generation, 65535);
  CosObj first = NewInteger(doc, 7);
  EXPECT_EQ(CosObjGetID(first), 1u);
  EXPECT_EQ(CosObjGetGeneration(first), 0);
  EXPECT_TRUE(CosDocIsDirty(doc));
}

// A 4096-byte block holds 53 indirect records (0 to 52) or 113 direct ones; a 1024-byte block
// holds 13 or 28. The test steps over the edge: the first index past a block must be record 0 of
// the next one.
TEST_F(CosTableTest, BlockBoundaries) {
  struct Case {
    ASBool small;
    ASUns32 lastOfBlock0;
    ASUns32 directPerBlock;
  } cases[] = {{0, 52, 113}, {1, 12, 28}};
  for (const Case& c : cases) {
    CosDoc doc = CosDocNew(c.small);
    EXPECT_EQ(doc->blockBytes, c.small ? 1024u : 4096u);
    EXPECT_EQ(doc->directPerBlock, c.directPerBlock);
    CosDocMasterAt(doc, c.lastOfBlock0, 1);
    EXPECT_EQ(doc->indirectBlocks.size(), 1u);
    CosDocMasterAt(doc, c.lastOfBlock0 + 1, 1);
    EXPECT_EQ(doc->indirectBlocks.size(), 2u);
    EXPECT_EQ(&CosDocIndirectMaster(doc, c.lastOfBlock0 + 1)->id,
              &doc->indirectBlocks[1]->records[0].id);
    EXPECT_EQ(&CosDocIndirectMaster(doc, c.lastOfBlock0)->id,
              &doc->indirectBlocks[0]->records[c.lastOfBlock0].id);
    // directPerBlock is a count, so used as an index it already names the first record of block 1.
    CosDocMasterAt(doc, c.directPerBlock, 0);
    EXPECT_EQ(&CosDocDirectMaster(doc, c.directPerBlock)->id, &doc->directBlocks[1]->records[0].id);
    CosGlobalsCloseDoc(doc);
  }
}

TEST_F(CosTableTest, LargestIndexFillsTheTableWithoutMakingItsRecords) {
  CosDoc doc = CosDocNew(0);
  ObjMaster* last = CosDocMasterAt(doc, 0x7FFFFF, 1);
  EXPECT_EQ(last->Index(), 0x7FFFFFu);
  EXPECT_EQ(doc->indirectCount, 0x800000u);
  // Of some 158,000 blocks only the one looked up has records.
  size_t made = 0;
  for (const auto& block : doc->indirectBlocks) made += block ? 1 : 0;
  // 8388608 / 53 is 158275 with 33 records left over, hence the extra block.
  EXPECT_EQ(doc->indirectBlocks.size(), 0x800000u / 53 + 1);
  EXPECT_EQ(made, 1u);
  // The next number would be 0x800000, one past the limit. The failed attempt must leave the count
  // as it was.
  EXPECT_EQ(RaisedBy([&] { NewInteger(doc, 1); }), 0x40010021u);
  EXPECT_EQ(doc->indirectCount, 0x800000u);
  EXPECT_EQ(RaisedBy([&] { CosDocMasterAt(doc, 0x800000, 1); }), 0x40010021u);
  EXPECT_EQ(RaisedBy([&] { CosDocIndirectMaster(doc, 0x800000); }), 0x40010021u);
  // Numbers beyond the base section read as indirect nulls, and are not enumerated.
  CosObj middle = CosDocGetObjByID(doc, 4000000);
  EXPECT_EQ(middle.indirect, 1);
  EXPECT_EQ(CosObjGetType(middle), CosNull);
  made = 0;
  for (const auto& block : doc->indirectBlocks) made += block ? 1 : 0;
  // Looking up 4000000 made the records of its own block, in addition to the last one.
  EXPECT_EQ(made, 2u);
}

// Collects the visited object numbers in the vector passed as data; returning 1 lets the
// enumeration go on.
ASBool CountObjects(CosObj obj, CosObj, void* data) {
  static_cast<std::vector<ASUns32>*>(data)->push_back(CosObjGetID(obj));
  return 1;
}

TEST_F(CosTableTest, EnumerationSkipsNullAndFreeObjects) {
  CosDoc doc = CosDocNew(0);
  NewInteger(doc, 1);
  CosDocMasterAt(doc, 3, 1);  // object 2 and 3 read as nulls
  // Growing to index 3 makes the count 4, so the next new object is number 4. It is destroyed only
  // after 5 exists, which keeps 5 from reusing its number.
  CosObj four = NewInteger(doc, 4);
  CosObj five = NewInteger(doc, 5);
  CosObjDestroy(four);
  std::vector<ASUns32> seen;
  EXPECT_TRUE(CosDocEnumIndirect(doc, CountObjects, &seen));
  EXPECT_EQ(seen, (std::vector<ASUns32>{1, 5}));
  EXPECT_EQ(CosObjGetID(five), 5u);
  EXPECT_EQ(RaisedBy([&] { CosDocEnumIndirect(doc, nullptr, nullptr); }), 0x2001002Du);
}

// A handle is valid only while its generation equals the one in its record. Destroying raises the
// record's generation, so old handles read as null even after the slot has a new object.
TEST_F(CosTableTest, DirectSlotsAreReusedWithHigherGenerationsButNeverAt65535) {
  CosDoc doc = CosDocNew(0);
  CosObj a = NewBodyObject(doc, false, 10);
  CosObj b = NewBodyObject(doc, false, 10);
  EXPECT_EQ(a.value & kCosIndexMask, 1u);
  CosObjDestroy(a);
  EXPECT_EQ(CosObjGetType(a), CosNull);
  CosObj c = NewBodyObject(doc, false, 10);
  EXPECT_EQ(c.value, a.value);
  EXPECT_EQ(c.generation, a.generation + 1);
  EXPECT_EQ(CosObjGetType(a), CosNull);  // the old handle stays stale
  EXPECT_EQ(CosObjGetType(c), CosString);

  // A slot destroyed at generation 65534 reaches 65535 and is passed over.
  DirectMaster* bm = static_cast<DirectMaster*>(MasterOf(b));
  // Record and handle are both moved to 65534; if only one changed, b would be stale and could not
  // be destroyed through its handle.
  bm->generation = 65534;
  b.generation = 65534;
  CosObjDestroy(b);
  EXPECT_EQ(bm->generation, 65535);
  CosObj d = NewBodyObject(doc, false, 10);
  EXPECT_NE(d.value & kCosIndexMask, b.value & kCosIndexMask);
  // Slot 1 is in use by c and slot 2 is retired, so the table has to grow to slot 3.
  EXPECT_EQ(d.value & kCosIndexMask, 3u);
}

// Reads a cross-reference table of 20-byte entries from memory.
class TableLoader : public CosDocLoader {
 public:
  explicit TableLoader(std::string entries) : entries_(std::move(entries)) {}
  // Describes the base section to the document: where the entries start and how wide they are. The
  // counter lets the test show that this happens once.
  void AdoptBaseSection(CosDoc doc) override {
    ++adopts;
    doc->baseInput = ASIOMemRdStmNew(entries_.data(), static_cast<ASInt32>(entries_.size()));
    doc->baseEntriesPos = 0;
    doc->baseEntryWidth = 20;
    doc->baseEntriesKnown = 1;
  }
  // Turns one entry into record state without loading the object. Characters 0 to 9 are the
  // offset, 11 to 15 the generation and 17 the type; the two line-end bytes are left off.
  void DispatchEntry(CosDoc, IndirectMaster* master, const ASUns8* entry, ASUns32 width) override {
    ASSERT_EQ(width, 20u);
    std::string text(reinterpret_cast<const char*>(entry), 18);
    ++dispatches;
    // Raised before the record is touched, so it stays uninitialised and can be asked for again.
    if (text[17] == 'x') ASRaise(0x20020007);
    const long long offset = std::stoll(text.substr(0, 10));
    const int generation = std::stoi(text.substr(11, 5));
    if (text[17] == 'f') {
      master->Reset();
      master->MarkFree();
      // Set after Reset and MarkFree so that the entry's generation is the one that remains.
      master->generation = static_cast<ASUns16>(generation);
      return;
    }
    master->SetLocation({kCosLocationOffset, offset});
    master->generation = master->fileGeneration = static_cast<ASUns16>(generation);
    master->state = kCosMasterInFile;
  }
  // Uses the offset as the integer's value, so a test can tell which entry a record came from:
  // object 7 at offset 107 reads as 107. The state must leave kCosMasterInFile, or Load raises an
  // error.
  void LoadFromFile(CosDoc, IndirectMaster* master) override {
    master->kindByte = static_cast<ASUns8>(kCosKindIndirectBit | ASUns8{CosInteger});
    master->value = static_cast<ASUns64>(master->location.offset);
    master->flags |= kCosFlagFilled;
    master->state = kCosMasterChanged;
  }
  void LoadObjectStream(CosDoc, IndirectMaster*) override {}

  int adopts = 0;
  int dispatches = 0;

 private:
  std::string entries_;
};

// Ten digits, a space, five digits, a space, the type and CR LF make exactly 20 bytes; the 21st
// byte of the buffer is for the terminator.
std::string Entry(long long offset, int generation, char type) {
  char line[21];
  std::snprintf(line, sizeof line, "%010lld %05d %c\r\n", offset, generation, type);
  return std::string(line, 20);
}

TEST_F(CosTableTest, RecordsAreInitialisedFromTheBaseSectionABlockAtATime) {
  CosDoc doc = CosDocNew(1);  // 13 records per block, a 1024-byte window of 51 entries
  std::string entries = Entry(0, 65535, 'f');
  for (int i = 1; i < 40; ++i) entries += Entry(100 + i, i == 7 ? 2 : 0, i == 9 ? 'f' : 'n');
  entries += Entry(0, 0, 'x');  // entry 40 is damaged
  auto* loader = new TableLoader(entries);
  CosDocSetLoader(doc, loader);
  doc->baseObjectCount = 41;
  // Makes room for numbers 0 to 40; no entry is dispatched until a record is looked up.
  CosDocMasterAt(doc, 40, 1);

  CosObj seven = CosDocGetObjByID(doc, 7);
  EXPECT_EQ(loader->adopts, 1);
  EXPECT_EQ(loader->dispatches, 12);  // records 1..12 of block 0, object 0 is the free head
  EXPECT_EQ(seven.generation, 2);
  EXPECT_EQ(seven.kind, kCosKindAny);  // not loaded yet
  // Asking for the type is what loads the object, through LoadFromFile.
  EXPECT_EQ(CosObjGetType(seven), CosInteger);
  EXPECT_EQ(CosDocIndirectMaster(doc, 7)->value, 107u);
  EXPECT_EQ(CosDocGetObjByID(doc, 9), CosNewNull());
  EXPECT_EQ(CosDocIndirectMaster(doc, 12)->state, kCosMasterInFile);

  // Block 3 holds 39 and the damaged 40: an error after the asked index leaves 40 for later ...
  CosDocGetObjByID(doc, 39);
  EXPECT_EQ(CosDocIndirectMaster(doc, 39)->state, kCosMasterInFile);
  EXPECT_EQ(CosDocIndirectMaster(doc, 40)->state, kCosMasterUninit);
  // ... and reaches the caller when 40 itself is asked for.
  EXPECT_EQ(RaisedBy([&] { CosDocGetObjByID(doc, 40); }), 0x20020007u);
  EXPECT_EQ(CosDocIndirectMaster(doc, 40)->state, kCosMasterUninit);
  // Numbers at or beyond the base object count are new nulls.
  CosDocMasterAt(doc, 45, 1);
  EXPECT_EQ(CosObjGetType(CosDocGetObjByID(doc, 45)), CosNull);
  EXPECT_EQ(CosDocIndirectMaster(doc, 45)->state, kCosMasterChanged);

  // A file number's record is found with its generation, or refused.
  EXPECT_EQ(CosDocMasterByFileNumber(doc, 7, 2)->Index(), 7u);
  EXPECT_EQ(RaisedBy([&] { CosDocMasterByFileNumber(doc, 7, 0); }), 0x40010017u);
  // The table now ends at 45, so 46 has no record to map to.
  EXPECT_EQ(RaisedBy([&] { CosDocFileNumberToIndex(doc, 46); }), 0x40010017u);
}

// No loader is set, yet the lookup succeeds: in a rebuilt document an uninitialised record below
// the base count becomes free, with generation 65535.
TEST_F(CosTableTest, RebuiltDocumentsFreeRecordsTheScanDidNotFind) {
  CosDoc doc = CosDocNew(0);
  doc->rebuilt = 1;
  doc->baseObjectCount = 10;
  CosDocMasterAt(doc, 9, 1);
  EXPECT_EQ(CosDocGetObjByID(doc, 4), CosNewNull());
  EXPECT_EQ(CosDocIndirectMaster(doc, 4)->generation, 65535);
  EXPECT_EQ(CosDocIndirectMaster(doc, 4)->state, kCosMasterFree);
}

// As above but not rebuilt: number 2 lies below the base count of 5 and needs a file entry, which
// no loader was set to supply.
TEST_F(CosTableTest, UnbuiltLoaderRaisesInsteadOfInventingObjects) {
  CosDoc doc = CosDocNew(0);
  doc->baseObjectCount = 5;
  CosDocMasterAt(doc, 4, 1);
  EXPECT_EQ(RaisedBy([&] { CosDocGetObjByID(doc, 2); }), 0x40000001u);
}

// Block lookups are stamped from one counter shared by all documents. When it would pass
// 0x7FFFFFFF it restarts at 1, and the stamps and watermarks of the document being used are
// cleared, while b keeps its old stamp.
TEST_F(CosTableTest, UseStampWrapClearsOnlyTheDocumentInUse) {
  CosDoc a = CosDocNew(0);
  CosDoc b = CosDocNew(0);
  CosDocIndirectMaster(a, 0);
  CosDocIndirectMaster(b, 0);
  const ASInt32 bStamp = b->indirectBlocks[0]->stamp;
  EXPECT_GT(bStamp, 0);
  a->watermarks[3] = 99;
  CosGlobalsGet().useStamp = 0x7FFFFFFF;
  CosDocDirectMaster(a, 0);
  EXPECT_EQ(CosGlobalsGet().useStamp, 1);
  EXPECT_EQ(a->indirectBlocks[0]->stamp, 0);
  EXPECT_EQ(a->directBlocks[0]->stamp, 1);
  EXPECT_EQ(a->watermarks[3], 0);
  EXPECT_EQ(b->indirectBlocks[0]->stamp, bStamp);
}

// Ten bits end in the middle of the second byte. Growing with a set fill must set bits 10 to 15
// there and leave 0 to 9 alone.
TEST(CosBoolVector, GrowsWithFillAndKeepsBitOrder) {
  ThreadEnv env(true);
  ASExceptionScope scope;
  BoolVector bits(10);
  EXPECT_FALSE(bits.Test(3));
  bits.Set(0, true);
  bits.Set(9, true);
  bits.Resize(20, true);
  EXPECT_TRUE(bits.Test(0));
  EXPECT_FALSE(bits.Test(1));
  EXPECT_TRUE(bits.Test(9));
  EXPECT_TRUE(bits.Test(10));  // after the old last bit, in its byte
  EXPECT_TRUE(bits.Test(19));
  EXPECT_FALSE(bits.Test(40));  // grows with a clear fill
  EXPECT_EQ(bits.Size(), 41u);
  bits.Resize(0, false);
  EXPECT_EQ(bits.Size(), 0u);
}

}  // namespace

namespace {

// Loads what the test says: object-stream members stay unlisted unless `list` is set.
class StreamLoader : public CosDocLoader {
 public:
  void AdoptBaseSection(CosDoc) override {}
  void DispatchEntry(CosDoc, IndirectMaster*, const ASUns8*, ASUns32) override {}
  void LoadFromFile(CosDoc, IndirectMaster*) override {}
  // With list unset the record stays in the object-stream state, which Load reports as an error
  // after this call returns.
  void LoadObjectStream(CosDoc, IndirectMaster* master) override {
    ++loads;
    if (!list) return;
    master->kindByte = static_cast<ASUns8>(kCosKindIndirectBit | ASUns8{CosBoolean});
    master->value = 1;
    master->state = kCosMasterChanged;
  }
  bool list = false;
  int loads = 0;
};

TEST_F(CosTableTest, LoadPathsAndTheirErrors) {
  CosDoc doc = CosDocNew(0);
  auto* loader = new StreamLoader();
  CosDocSetLoader(doc, loader);
  CosDocMasterAt(doc, 4, 1);
  IndirectMaster* compressed = CosDocIndirectMaster(doc, 3);
  compressed->state = kCosMasterInObjStm;
  compressed->objectStream = 2;
  EXPECT_EQ(RaisedBy([&] { compressed->Load(); }), 0x2002001Fu);
  EXPECT_EQ(loader->loads, 1);
  // A loader that leaves a record in the file state would loop: it stops with an error.
  compressed->state = kCosMasterInFile;
  EXPECT_EQ(RaisedBy([&] { compressed->Load(); }), 0x40010037u);
  compressed->state = kCosMasterInObjStm;
  loader->list = true;
  CosObj handle = compressed->GetCosObj();
  EXPECT_EQ(CosObjGetType(handle), CosBoolean);
  // The loader changed kind, value and state only, so the record still names stream 2.
  EXPECT_TRUE(compressed->HasObjectStream());

  IndirectMaster* freed = CosDocIndirectMaster(doc, 0);
  EXPECT_EQ(RaisedBy([&] { freed->Load(); }), 0x40010036u);
  DirectMaster* unfilled = static_cast<DirectMaster*>(CosDocMasterAt(doc, 5, 0));
  EXPECT_EQ(RaisedBy([&] { unfilled->Load(); }), 0x40010037u);
  EXPECT_EQ(RaisedBy([&] { unfilled->Purge(); }), 0x40010037u);
  unfilled->kindByte = CosInteger64;
  // RaisedBy gives 0 when nothing was raised.
  EXPECT_EQ(RaisedBy([&] { unfilled->Purge(); }), 0u);  // 64-bit integers are never purged
}

TEST_F(CosTableTest, IteratorsWalkTheirTables) {
  CosDoc doc = CosDocNew(1);
  CosDocMasterAt(doc, 29, 1);
  CosDocMasterAt(doc, 2, 0);
  ASUns32 seen = 0;
  for (ObjMasterIterator it(doc, 10); it.Current(); it.Next()) {
    EXPECT_EQ(it.Current()->Index(), 10 + seen);
    EXPECT_EQ(it.Current()->state, kCosMasterChanged);  // beyond the base section: new nulls
    ++seen;
  }
  // Records 10 to 29 lie in three blocks of 13, so the walk crosses two block edges.
  EXPECT_EQ(seen, 20u);
  seen = 0;
  for (DirectMasterIterator it(doc, 0, 2); it.Current(); it.Next()) ++seen;
  // The table has three direct records; the bound of 2 stops the walk before the last.
  EXPECT_EQ(seen, 2u);
}

TEST_F(CosTableTest, RenumberedDocumentsTranslateFileNumbers) {
  CosDoc doc = CosDocNew(0);
  NewInteger(doc, 1);
  CosObj two = NewInteger(doc, 2);
  doc->translating = 1;
  // Indexed by file number: file number 1 is record 2 and the reverse. The record's own fileNumber
  // gives the way back, so the two must agree.
  doc->translation = {0, 2, 1};
  CosDocIndirectMaster(doc, 2)->fileNumber = 1;
  EXPECT_EQ(CosDocFileNumberToIndex(doc, 1), 2u);
  EXPECT_EQ(CosDocGetObjByFileNumber(doc, 1), two);
  EXPECT_EQ(CosObjGetFileNumber(two), 1u);
  CosDocMasterAt(doc, 4, 1);
  EXPECT_EQ(doc->translation.size(), 5u);
  // Growing the table extends the translation too, with new numbers mapping to themselves.
  EXPECT_EQ(doc->translation[4], 4u);
}

}  // namespace
