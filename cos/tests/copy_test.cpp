// Copying objects between and within documents, the graph transform with client procedures,
// the direct-tree copy and the handle stack.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cos/cos_copy.h"
#include "cos/cos_save.h"
#include "cos/tests/cos_open_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "testing/test_support.h"

namespace {

// Copies objects within and between documents and checks what becomes of references, stream data
// and names. Tests build a source graph by hand, pass it to a copy or transform call and then
// follow the result to see which handles are new and which document owns them. Documents made
// through NewDoc are kept in one list and closed at the end of the test, so handles into them stay
// valid until then. The later tests pass recording callbacks to the transform, and these share one
// struct through the client data pointer.
class CosCopyTest : public CosOpenTest {
 protected:
  void TearDown() override {
    // Errors are dropped for each document separately, so one that fails to close does not keep
    // the rest open. The closing comes before the base class's teardown, which expects the memory
    // to have been given back.
    for (CosDoc doc : made_) CosDropErrors([&] { CosDocClose(doc); });
    made_.clear();
    CosOpenTest::TearDown();
  }
  // The document belongs to the fixture from here on. A test that closes a document itself must
  // make it with CosDocNew, or it would be closed twice.
  CosDoc NewDoc() {
    CosDoc doc = CosDocNew(0);
    made_.push_back(doc);
    return doc;
  }
  // A stream whose stored bytes are `stored`.
  static CosObj NewStream(CosDoc doc, const std::string& stored, CosObj dict) {
    ASStm mem = ASMemStmOpenRead(stored.data(), static_cast<int32_t>(stored.size()));
    const CosObj stream = CosNewStream(doc, 1, mem, 0, 0, dict, CosNewNull(), 0);
    // The memory stream is closed at once, and callers may pass a temporary string, so the new
    // stream has to hold its own copy of the bytes by now.
    ASStmClose(mem);
    return stream;
  }
  // Direct names are not tied to a document, so a null document is enough and the same name can go
  // into source and target.
  static CosObj Name(const char* text) { return CosNewName(nullptr, 0, ASAtomFromString(text)); }

 protected:
  std::vector<CosDoc> made_;
};

TEST_F(CosCopyTest, ScalarsComeBackAsTheyAre) {
  CosDoc target = NewDoc();
  const CosObj values[] = {CosNewInteger(nullptr, 0, 7), CosNewFloat(nullptr, 0, 2.5f),
                           CosNewBoolean(nullptr, 0, 1), CosNewNull(), Name("Type")};
  // The copy equals the original because these handles carry their whole value; there is no object
  // to duplicate, even when indirect objects are to be copied.
  for (const CosObj& v : values) EXPECT_TRUE(CosObjCopy(v, target, 1) == v);

  // An extended name stays valid in the target after its source document is gone.
  CosDoc gone = CosDocNew(0);
  const CosObj extended = CosNewNameFromString(gone, 0, "Name Without An Atom 41");
  // A value at or above this base shows that the name is an extended one and not a plain atom;
  // otherwise the check after closing its document would prove nothing.
  ASSERT_GE(extended.value, kCosExtendedNameBase);
  EXPECT_TRUE(CosObjCopy(extended, target, 0) == extended);
  CosDocClose(gone);
  EXPECT_EQ(CosNameValueAsString(extended), "Name Without An Atom 41");

  CosDoc source = NewDoc();
  // 0x123456789 does not fit in 32 bits, so the number has a record in its document and the copy
  // must be a new handle owned by the target.
  const CosObj big = CosNewInteger64(source, 0, 0x123456789LL);
  const CosObj copy = CosObjCopy(big, target, 0);
  EXPECT_FALSE(copy == big);
  EXPECT_EQ(CosObjGetDoc(copy), target);
  EXPECT_EQ(CosInteger64Value(copy), 0x123456789LL);
}

TEST_F(CosCopyTest, MutualReferencesBecomeTwoNewObjectsEachCopiedOnce) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj a = CosNewDict(source, 1);
  const CosObj b = CosNewDict(source, 1);
  CosDictPut(a, ASAtomFromString("Next"), b);
  CosDictPut(b, ASAtomFromString("Next"), a);
  // b is reached twice: from a and from the array.
  const CosObj list = CosNewArray(source, 1, 2);
  CosArrayPut(list, 0, b);
  CosDictPut(a, ASAtomFromString("List"), list);

  // A throwaway object shows where the numbering stands. Three copies take before + 1 to before +
  // 3, so the next probe gets before + 4; copying b a second time would shift it.
  const ASUns32 before = CosObjGetID(CosNewDict(target, 1));
  const CosObj a2 = CosObjCopy(a, target, 1);
  const CosObj b2 = Get(a2, "Next");
  EXPECT_TRUE(CosObjIsIndirect(a2));
  EXPECT_TRUE(CosObjIsIndirect(b2));
  EXPECT_EQ(CosObjGetDoc(a2), target);
  EXPECT_EQ(CosObjGetDoc(b2), target);
  EXPECT_FALSE(a2 == a);
  // The cycle has to close on the new object; a link back to `a` would point into the source
  // document.
  EXPECT_TRUE(Get(b2, "Next") == a2);
  EXPECT_TRUE(CosArrayGet(Get(a2, "List"), 0) == b2);
  // a, b and the array: three new indirect objects, no more.
  EXPECT_EQ(CosObjGetID(CosNewDict(target, 1)), before + 4);
}

TEST_F(CosCopyTest, ReferencesWithoutCopyIndirect) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj leaf = CosNewString(source, 1, "leaf", 4);
  const CosObj root = CosNewDict(source, 1);
  const CosObj inner = CosNewArray(source, 0, 1);
  CosArrayPut(inner, 0, leaf);
  CosDictPut(root, ASAtomFromString("Inner"), inner);
  CosDictPut(root, ASAtomFromString("Leaf"), leaf);

  // Into another document references below the root become null; the root is still copied.
  const CosObj other = CosObjCopy(root, target, 0);
  EXPECT_TRUE(CosObjIsIndirect(other));
  EXPECT_EQ(CosObjGetDoc(other), target);
  // A null value in a dictionary means that the key is absent, so the lost reference shows as a
  // missing key. In the array below the slot stays and reads as null.
  EXPECT_FALSE(CosDictKnown(other, ASAtomFromString("Leaf")));
  const CosObj innerCopy = Get(other, "Inner");
  EXPECT_EQ(CosObjGetType(innerCopy), CosArray);
  EXPECT_EQ(CosObjGetType(CosArrayGet(innerCopy, 0)), CosNull);

  // Within one document they stay the same handle, while the root is duplicated.
  const CosObj same = CosObjCopy(root, source, 0);
  EXPECT_FALSE(same == root);
  EXPECT_TRUE(CosObjIsIndirect(same));
  EXPECT_TRUE(Get(same, "Leaf") == leaf);
  EXPECT_TRUE(CosArrayGet(Get(same, "Inner"), 0) == leaf);
}

TEST_F(CosCopyTest, StreamKeepsItsFiltersAndStoredBytes) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj dict = CosNewDict(source, 0);
  const CosObj filters = CosNewArray(source, 0, 2);
  CosArrayPut(filters, 0, Name("ASCIIHexDecode"));
  CosArrayPut(filters, 1, Name("RunLengthDecode"));
  CosDictPut(dict, ASAtomFromString("Filter"), filters);
  const CosObj parms = CosNewArray(source, 0, 2);
  CosArrayPut(parms, 0, CosNewNull());
  CosArrayPut(parms, 1, CosNewNull());
  CosDictPut(dict, ASAtomFromString("DecodeParms"), parms);
  // Run-length "ABC", then hex.
  const std::string stored = "02414243 80>";
  const CosObj stream = NewStream(source, stored, dict);

  const CosObj copy = CosObjCopy(stream, target, 0);
  ASSERT_EQ(CosObjGetType(copy), CosStream);
  EXPECT_EQ(CosObjGetDoc(copy), target);
  const CosObj f = Get(copy, "Filter");
  ASSERT_EQ(CosArrayLength(f), 2);
  EXPECT_EQ(CosNameValue(CosArrayGet(f, 0)), ASAtomFromString("ASCIIHexDecode"));
  EXPECT_EQ(CosNameValue(CosArrayGet(f, 1)), ASAtomFromString("RunLengthDecode"));
  EXPECT_EQ(CosArrayLength(Get(copy, "DecodeParms")), 2);
  // The stored bytes come back with the space still in them, so the data was moved as it stood and
  // not decoded and encoded again.
  EXPECT_EQ(StreamBytes(copy, kCosOpenRaw), stored);
  EXPECT_EQ(StreamBytes(copy), "ABC");
  EXPECT_EQ(CosStreamLength64(copy), static_cast<ASInt64>(stored.size()));
}

TEST_F(CosCopyTest, DocumentCopiedFromItsFileSavesAsQpdfReadsIt) {
  if (!lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf is missing";
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc source = nullptr;
  ASSERT_EQ(Open(w.text, &source), 0u);
  CosDoc target = CosDocCreate(1);
  made_.push_back(target);
  // Copying the catalog with its indirect objects brings along whatever it reaches, so the page
  // tree and the contents below need no calls of their own.
  const CosObj catalog = CosObjCopy(CosDocGetRoot(source), target, 1);
  CosDocSetRoot(target, catalog);
  const CosObj page = CosArrayGet(Get(Get(catalog, "Pages"), "Kids"), 0);
  ASSERT_EQ(CosObjGetDoc(page), target);
  // The page refers back to its parent, so the copy must lead to the new Pages object and not make
  // a second one.
  EXPECT_TRUE(Get(page, "Parent") == Get(catalog, "Pages"));
  const CosObj contents = Get(page, "Contents");

  ASFileClasses::File out = CosTestFile("");
  CosDocSaveToFile(target, ASFileClassesGetHandle(out), 0x02, nullptr);
  ASFile handle = ASFileClassesGetHandle(out);
  std::string bytes(static_cast<size_t>(ASFileGetEOF(handle)), '\0');
  ASFileSetPos(handle, 0);
  ASFileRead(handle, bytes.data(), static_cast<ASInt32>(bytes.size()));
  lark_testing::TempDir dir;
  const std::string path = (dir / "copied.pdf").string();
  // The temporary file stream is closed at the end of this statement, so the file is complete
  // before qpdf opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  std::string report;
  // qpdf exits with 0 when it finds neither errors nor warnings, so a file that it could merely
  // repair fails here too.
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", path}, "", &report), 0) << report;
  std::string data;
  EXPECT_EQ(lark_testing::RunProcess({"qpdf",
                                      "--show-object=" + std::to_string(CosObjGetFileNumber(contents)),
                                      "--filtered-stream-data", path},
                                     "", &data),
            0);
  EXPECT_EQ(data, "BT /F1 12 Tf (Hello) Tj ET");
}

TEST_F(CosCopyTest, HexStringBecomesPlainWithTheSameBytes) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  // The length is passed because the string starts with a zero byte. The z ends the \xFF escape; a
  // hex digit in its place would be read as part of it.
  const CosObj hex = CosNewString(source, 0, "\x00\xFFz", 3);
  CosStringSetHexFlag(hex, 1);
  const CosObj holder = CosNewArray(source, 0, 1);
  CosArrayPut(holder, 0, hex);
  const CosObj copy = CosArrayGet(CosObjCopy(holder, target, 0), 0);
  EXPECT_FALSE(CosStringGetHexFlag(copy));
  EXPECT_EQ(StringOf(copy), std::string("\x00\xFFz", 3));
}

// ---- Transform ---------------------------------------------------------------------------

struct Calls {
  ASInt32 answer = 1;
  CosObj replacement{};
  std::vector<std::string> log;
  CosObj fixedParent{};
  std::string fixedKey;
  ASInt32 fixedIndex = -1;
  bool parentCompleteAtFixup = false;
};

// Gives the same answer for whichever child it is asked about, and sets the replacement even when
// the answer makes no use of it. A child without a name for a key, as in an array, is logged as
// "-".
ASInt32 Child(void* data, CosObj, CosObj, CosObj key, ASInt32 index, CosDoc, CosObj* replacement) {
  auto* calls = static_cast<Calls*>(data);
  calls->log.push_back("child " + std::to_string(index) + " " +
                       (CosObjGetType(key) == CosName ? CosNameValueAsString(key) : "-"));
  *replacement = calls->replacement;
  return calls->answer;
}

ASBool Created(void* data, CosObj, CosObj) {
  static_cast<Calls*>(data)->log.push_back("created");
  return 1;
}

ASBool Fixup(void* data, CosObj newParent, CosObj, CosObj key, ASInt32 index) {
  auto* calls = static_cast<Calls*>(data);
  calls->log.push_back("fixup");
  calls->fixedParent = newParent;
  calls->fixedKey = CosObjGetType(key) == CosName ? CosNameValueAsString(key) : "-";
  calls->fixedIndex = index;
  // Complete: both entries of the parent are there already.
  calls->parentCompleteAtFixup = CosDictLength(newParent) == 2;
  return 1;
}

TEST_F(CosCopyTest, TransformOfARootReachedAgainThroughAChild) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj root = CosNewDict(source, 1);
  const CosObj child = CosNewDict(source, 1);
  CosDictPut(root, ASAtomFromString("Kid"), child);
  CosDictPut(child, ASAtomFromString("Parent"), root);
  CosDictPut(child, ASAtomFromString("N"), CosNewInteger(nullptr, 0, 5));

  // Without procedures each child is rebuilt. The way back from the child must find the copy of
  // the root that is already being made, or the transform would not end.
  const CosObj newRoot = CosObjTransformGraph(root, target, nullptr, nullptr);
  ASSERT_EQ(CosObjGetType(newRoot), CosDict);
  EXPECT_EQ(CosObjGetDoc(newRoot), target);
  EXPECT_TRUE(CosObjIsIndirect(newRoot));
  const CosObj newChild = Get(newRoot, "Kid");
  EXPECT_EQ(CosObjGetDoc(newChild), target);
  EXPECT_TRUE(Get(newChild, "Parent") == newRoot);
  EXPECT_EQ(CosIntegerValue(Get(newChild, "N")), 5);
}

TEST_F(CosCopyTest, TransformRebuildsDirectContainersAndScalars) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj shared = CosNewString(source, 1, "shared", 6);
  const CosObj root = CosNewArray(source, 1, 4);
  const CosObj inner = CosNewDict(source, 0);
  CosDictPut(inner, ASAtomFromString("S"), shared);
  CosDictPut(inner, ASAtomFromString("R"), CosNewFloat(nullptr, 0, 1.5f));
  CosArrayPut(root, 0, inner);
  CosArrayPut(root, 1, shared);
  CosArrayPut(root, 2, CosNewString(source, 0, "direct", 6));
  CosArrayPut(root, 3, CosNewNameFromString(source, 0, "No Such Atom Yet 7"));

  const CosObj made = CosObjTransformGraph(root, target, nullptr, nullptr);
  ASSERT_EQ(CosArrayLength(made), 4);
  const CosObj innerCopy = CosArrayGet(made, 0);
  // Direct containers stay direct in the copy, while the indirect string becomes one new object
  // that both places refer to.
  EXPECT_FALSE(CosObjIsIndirect(innerCopy));
  EXPECT_EQ(CosObjGetDoc(innerCopy), target);
  EXPECT_FLOAT_EQ(CosFloatValue(Get(innerCopy, "R")), 1.5f);
  // One new object for the string reached twice.
  EXPECT_TRUE(Get(innerCopy, "S") == CosArrayGet(made, 1));
  EXPECT_EQ(StringOf(CosArrayGet(made, 1)), "shared");
  EXPECT_EQ(StringOf(CosArrayGet(made, 2)), "direct");
  EXPECT_EQ(CosNameValueAsString(CosArrayGet(made, 3)), "No Such Atom Yet 7");
}

TEST_F(CosCopyTest, ChildProcDecisions) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj root = CosNewDict(source, 1);
  const CosObj child = CosNewDict(source, 1);
  CosDictPut(root, ASAtomFromString("A"), CosNewInteger(nullptr, 0, 1));
  CosDictPut(root, ASAtomFromString("Kid"), child);
  const CosObjTransformProcs procs{Child, Created, Fixup};

  // 0: null in the copy, no fixup.
  Calls drop;
  drop.answer = kCosTransformDrop;
  const CosObj dropped = CosObjTransformGraph(root, target, &procs, &drop);
  // The dropped child is written as null, which in a dictionary leaves the key absent.
  EXPECT_FALSE(CosDictKnown(dropped, ASAtomFromString("Kid")));
  EXPECT_EQ(std::count(drop.log.begin(), drop.log.end(), "fixup"), 0);

  // 2: the replacement, and exactly one fixup after the parent's copy is complete.
  Calls fix;
  fix.answer = kCosTransformReplaceFix;
  fix.replacement = CosNewInteger(nullptr, 0, 99);
  const CosObj fixed = CosObjTransformGraph(root, target, &procs, &fix);
  EXPECT_EQ(CosIntegerValue(Get(fixed, "Kid")), 99);
  ASSERT_EQ(std::count(fix.log.begin(), fix.log.end(), "fixup"), 1);
  // The fixup must be the last call. Kid comes before A in the walk, so a fixup made right at the
  // child would find A missing from the new parent.
  EXPECT_EQ(fix.log.back(), "fixup");
  EXPECT_TRUE(fix.fixedParent == fixed);
  EXPECT_EQ(fix.fixedKey, "Kid");
  EXPECT_TRUE(fix.parentCompleteAtFixup);
  std::vector<std::string> keysSeen;
  for (const std::string& line : fix.log)
    if (line.rfind("child", 0) == 0) keysSeen.push_back(line);
  // One call for two entries: the integer under A is copied without asking the procedure, which is
  // consulted for Kid alone.
  ASSERT_EQ(keysSeen.size(), 1u);
  // The index counts entries in the parent's order.
  ASInt32 kidIndex = -1, i = 0;
  // The callback gets a single data pointer, so the pair carries both counters: where Kid was
  // found and the position now visited. Kid falls in bucket 14 and A in 33, so the index is 0
  // although Kid was put second.
  std::pair<ASInt32*, ASInt32*> where(&kidIndex, &i);
  CosObjEnum(
      root,
      [](CosObj key, CosObj, void* data) -> ASBool {
        auto* p = static_cast<std::pair<ASInt32*, ASInt32*>*>(data);
        if (CosNameValueAsString(key) == "Kid") *p->first = *p->second;
        ++*p->second;
        return 1;
      },
      &where);
  EXPECT_EQ(fix.fixedIndex, kidIndex);

  // 3 with the child itself: the reference stays as it was.
  Calls keep;
  keep.answer = kCosTransformReplace;
  keep.replacement = child;
  // The transform goes into the source document itself, so the child's own handle is valid as a
  // replacement in the result.
  const CosObj kept = CosObjTransformGraph(root, source, &procs, &keep);
  EXPECT_TRUE(Get(kept, "Kid") == child);
  // The root was made new and reported; the child was not rebuilt.
  EXPECT_EQ(std::count(keep.log.begin(), keep.log.end(), "created"), 1);
}

TEST_F(CosCopyTest, AClientErrorLeavesTheTransformWithNothingHeld) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj root = CosNewArray(source, 1, 3);
  for (ASInt32 i = 0; i < 3; ++i) CosArrayPut(root, i, CosNewDict(source, 1));
  static int calls;
  // The counter is static because a lambda with captures could not become a plain function
  // pointer. It keeps its value between runs, so it is set back here.
  calls = 0;
  const CosObjTransformProcs procs{
      [](void*, CosObj, CosObj, CosObj, ASInt32, CosDoc, CosObj*) -> ASInt32 {
        if (++calls == 2) ASRaise(0x40000003);
        return kCosTransformRebuild;
      },
      nullptr, nullptr};
  // The client's error code comes out unchanged, and the count of 2 shows that the third child was
  // no longer offered.
  EXPECT_EQ(RaisedBy([&] { CosObjTransformGraph(root, target, &procs, nullptr); }), 0x40000003u);
  EXPECT_EQ(calls, 2);
  // The stacks and tables are gone: the fixture finds every block given back at the end.
}

TEST_F(CosCopyTest, DirectTreeCopyDropsEveryReference) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj root = CosNewDict(source, 0);
  CosDictPut(root, ASAtomFromString("X"), CosNewDict(source, 1));
  const CosObj list = CosNewArray(source, 0, 2);
  CosArrayPut(list, 0, CosNewString(source, 1, "s", 1));
  CosArrayPut(list, 1, CosNewInteger(nullptr, 0, 3));
  CosDictPut(root, ASAtomFromString("L"), list);

  const CosObj copy = CosObjCopyDirectTree(root, target);
  EXPECT_FALSE(CosObjIsIndirect(copy));
  EXPECT_EQ(CosObjGetDoc(copy), target);
  // The indirect dictionary was not copied: its reference became null and the key is absent. In
  // the list the indirect string leaves a null at index 0, so the integer keeps index 1.
  EXPECT_FALSE(CosDictKnown(copy, ASAtomFromString("X")));
  const CosObj listCopy = Get(copy, "L");
  ASSERT_EQ(CosArrayLength(listCopy), 2);
  EXPECT_EQ(CosObjGetType(CosArrayGet(listCopy, 0)), CosNull);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(listCopy, 1)), 3);
}

TEST_F(CosCopyTest, TransformCopiesStreamData) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  const CosObj dict = CosNewDict(source, 0);
  CosDictPut(dict, ASAtomFromString("Filter"), Name("ASCIIHexDecode"));
  const CosObj stream = NewStream(source, "616263>", dict);
  const CosObj root = CosNewArray(source, 0, 1);
  CosArrayPut(root, 0, stream);
  const CosObj made = CosObjTransformGraph(root, target, nullptr, nullptr);
  const CosObj copy = CosArrayGet(made, 0);
  ASSERT_EQ(CosObjGetType(copy), CosStream);
  EXPECT_EQ(CosObjGetDoc(copy), target);
  // The raw bytes are the hex text and the decoded ones "abc", so both the data and the Filter
  // entry that explains it reached the copy.
  EXPECT_EQ(StreamBytes(copy, kCosOpenRaw), "616263>");
  EXPECT_EQ(StreamBytes(copy), "abc");
}

TEST_F(CosCopyTest, StackOperations) {
  CosStack stack = CosStackNew();
  // Pop and Top raise on an empty stack, whereas Peek past the bottom answers null. Peek counts
  // from the top, so 0 is the handle pushed last.
  EXPECT_EQ(RaisedBy([&] { CosStackPop(stack); }), 0x2002001Au);
  EXPECT_EQ(RaisedBy([&] { CosStackTop(stack); }), 0x2002001Au);
  const CosObj one = CosNewInteger(nullptr, 0, 1);
  const CosObj two = CosNewInteger(nullptr, 0, 2);
  CosStackPush(stack, one);
  CosStackPush(stack, two);
  EXPECT_EQ(CosStackCount(stack), 2u);
  EXPECT_TRUE(CosStackPeek(stack, 0) == two);
  EXPECT_TRUE(CosStackPeek(stack, 1) == one);
  EXPECT_TRUE(CosObjIsNull(CosStackPeek(stack, CosStackCount(stack))));
  EXPECT_TRUE(CosStackTop(stack) == two);
  EXPECT_TRUE(CosStackPop(stack) == two);
  EXPECT_TRUE(CosStackPop(stack) == one);
  CosStackDestroy(stack);
  // Destroying a null stack is allowed and does nothing.
  CosStackDestroy(nullptr);
}

TEST_F(CosCopyTest, DeepChainsNeedNoRecursion) {
  CosDoc source = NewDoc();
  CosDoc target = NewDoc();
  constexpr int kDepth = 5000;
  const CosObj root = CosNewArray(source, 1, 1);
  CosObj tail = root;
  for (int i = 0; i < kDepth; ++i) {
    const CosObj next = CosNewArray(source, 0, 1);
    CosArrayPut(tail, 0, next);
    tail = next;
  }
  // The innermost array refers back to the indirect root, so the chain is a cycle 5001 arrays long
  // as well as a deep nest.
  CosArrayPut(tail, 0, root);
  const CosObj copied = CosObjCopy(root, target, 1);
  const CosObj transformed = CosObjTransformGraph(root, target, nullptr, nullptr);
  for (CosObj top : {copied, transformed}) {
    CosObj at = top;
    // Takes 5001 steps: 5000 down to the innermost array and one more through its reference, which
    // must arrive at the copy's own root.
    for (int i = 0; i <= kDepth; ++i) at = CosArrayGet(at, 0);
    EXPECT_TRUE(at == top);
  }
}

}  // namespace
