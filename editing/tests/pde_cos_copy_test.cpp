// Cos copies between documents (shared parts once, depth limit, streams of the target, the
// per-write stream map and the ColorSpace swap, cached editable objects), deep equality on cyclic
// graphs, number arrays and the Parent walk.
#include <gtest/gtest.h>

#include <string>

#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_cos_copy.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using editing_test::EditingTest;

// Copies Cos objects from one document to another and checks what is shared, what is made anew and
// what is refused, then tests the comparison and lookup helpers. Sources come from small PDF files
// written as text, from parsed direct objects or from arrays nested to a chosen depth. Two kinds
// of equality run through the tests: CosObjEqual asks whether two handles name the same object,
// PDECosObjEqual whether their contents match, even across documents. Calls that may raise go
// through RaisedBy, which returns the error code, or 0 for none, and lets the test go on.
ASAtom A(const char* name) { return ASAtomFromString(name); }

// The helpers number and nest objects in a fixed way that the tests count on: extra objects given
// to Open start at number 4, and Chain adds one array around the levels asked for.
class PDECosCopyTest : public EditingTest {
 protected:
  // A direct object of the document, written as PDF text.
  static CosObj Parse(CosDoc doc, const std::string& text) {
    // Stays null if parsing raises; the failed check then prints the text that was at fault.
    CosObj made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(doc, false, stream);
              }),
              0u)
        << text;
    return made;
  }
  // Opens a file of the objects (object 1 the catalog, 2 the page tree, 3 the page).
  PDDoc Open(const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"};
    // Appended after the three fixed objects, so the first extra one is object 4 and the second
    // object 5. The tests write their references, such as 5 0 R, by this rule.
    objects.insert(objects.end(), extra.begin(), extra.end());
    return OpenBytes(name, docsave_test::BuildPdf(objects));
  }
  static CosObj Obj(PDDoc doc, ASUns32 number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }
  // Arrays nested `levels` deep inside one top array, direct.
  static CosObj Chain(CosDoc doc, int levels) {
    // This innermost array counts as level 1, which is why the loop starts at 1. With the top
    // array added, Chain(doc, 20) is 21 arrays, the last one empty.
    CosObj inner = CosNewArray(doc, 0, 1);
    for (int i = 1; i < levels; ++i) {
      CosObj outer = CosNewArray(doc, 0, 1);
      CosArrayPut(outer, 0, inner);
      inner = outer;
    }
    CosObj top = CosNewArray(doc, 0, 1);
    CosArrayPut(top, 0, inner);
    return top;
  }
  static std::string Json(const std::filesystem::path& path) {
    std::string json;
    // Restricting the output to the qpdf key leaves the objects themselves, listed under names
    // such as "obj:7 0 R", which a plain text search can find.
    lark_testing::RunProcess({"qpdf", "--json", "--json-key=qpdf", path.string()}, "", &json);
    return json;
  }
};

TEST_F(PDECosCopyTest, SharedArrayIsCopiedOnceAndSavesAsOneObject) {
  // Object 4 names the array, object 5, twice. A copier that did not remember what it had copied
  // would make two arrays.
  PDDoc source = Open("source.pdf", {"<< /A 5 0 R /B 5 0 R /N /Name /S (text) >>", "[1 2 3]"});
  PDDoc target = Open("target.pdf", {});
  ASSERT_TRUE(source && target);
  CosDoc to = CosOf(target);
  CosObj copy;
  ASSERT_EQ(RaisedBy([&] { copy = PDECosObjCopy(to, Obj(source, 4), 1); }), 0u);
  const CosObj a = CosDictGet(copy, A("A"));
  ASSERT_TRUE(CosObjIsIndirect(a));
  // The same object, not merely an equal one: both keys must lead to a single copy.
  EXPECT_TRUE(CosObjEqual(a, CosDictGet(copy, A("B"))));
  EXPECT_EQ(CosObjGetDoc(a), to);
  EXPECT_EQ(CosArrayLength(a), 3);
  EXPECT_TRUE(PDECosObjEqual(copy, Obj(source, 4)));

  // Hung from the catalog, the copy becomes part of the document's object graph, so the saved file
  // can show whether the array was written once.
  CosDictPut(CosDocGetRoot(to), A("Probe"), copy);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("saved.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(target, &rec); }), 0u);
  std::string report;
  ASSERT_TRUE(QpdfCheck(File("saved.pdf"), &report)) << report;
  const std::string json = Json(File("saved.pdf"));
  // {"/A": "n 0 R", "/B": "n 0 R", ...} with one n.
  const size_t at = json.find("\"/A\": \"");
  ASSERT_NE(at, std::string::npos) << json;
  // The searched text is 7 characters long, so at + 7 is the start of the reference, which runs to
  // the next quote, such as 7 0 R.
  const std::string ref = json.substr(at + 7, json.find('"', at + 7) - at - 7);
  EXPECT_NE(json.find("\"/B\": \"" + ref + "\""), std::string::npos) << json;
  const size_t array = json.find("\"obj:" + ref + "\"");
  ASSERT_NE(array, std::string::npos) << json;
  // Adding 8 steps over "value" with its quotes and the colon. The first bracket after that must
  // be the square one, so the object is an array; a dictionary would show a brace first.
  EXPECT_EQ(json.find_first_of("[{", json.find("\"value\"", array) + 8),
            json.find('[', array))
      << json;
}

TEST_F(PDECosCopyTest, NestingDepthAndStreamsOfTheTarget) {
  PDDoc target = Open("target.pdf", {"<< /Length 3 >>\nstream\nabc\nendstream"});
  PDDoc source = NewDoc();
  CosDoc to = CosOf(target);
  CosObj copy;
  // The deepest chain that is accepted: 20 levels below the top array. One level more, in the next
  // check, raises the error.
  EXPECT_EQ(RaisedBy([&] { copy = PDECosObjCopy(to, Chain(CosOf(source), 20), 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDECosObjCopy(to, Chain(CosOf(source), 21), 0); }),
            kPDEErrCopyTooDeep);
  // Only scalar members: the chain is left out.
  EXPECT_EQ(CosArrayLength(PDECosObjCopyScalarMembers(to, Chain(CosOf(source), 3), 0)), 0);
  // This stream already belongs to the target, so the copy call returns the stream itself even
  // though an indirect copy was asked for.
  const CosObj stream = Obj(target, 4);
  EXPECT_TRUE(CosObjEqual(PDECosObjCopy(to, stream, 1), stream));
  // A cyclic graph copies once per object: the page tree's Parent and Kids.
  PDDoc cyclic = Open("cyclic.pdf", {});
  CosObj pages;
  // Here the document called source is the one copied into. The page tree leads to its page
  // through Kids and back through Parent, so the copier has to know a copy before its members are
  // finished, or it would never end.
  ASSERT_EQ(RaisedBy([&] { pages = PDECosObjCopy(CosOf(source), Obj(cyclic, 2), 1); }), 0u);
  const CosObj page = CosArrayGet(CosDictGet(pages, A("Kids")), 0);
  EXPECT_TRUE(CosObjEqual(CosDictGet(page, A("Parent")), pages));
  // Asked direct, the top copy cannot be shared: the page's Parent is an indirect copy of it.
  CosObj direct;
  // A direct object has no number that a reference could name, so the loop cannot close on it. The
  // Parent below leads to a second, indirect copy of the page tree.
  ASSERT_EQ(RaisedBy([&] { direct = PDECosObjCopy(CosOf(source), Obj(cyclic, 2), 0); }), 0u);
  EXPECT_FALSE(CosObjIsIndirect(direct));
  const CosObj parent = CosDictGet(CosArrayGet(CosDictGet(direct, A("Kids")), 0), A("Parent"));
  EXPECT_TRUE(CosObjIsIndirect(parent));
  // A member read from that second copy shows that it was filled and is not an empty placeholder.
  EXPECT_EQ(CosIntegerValue(CosDictGet(parent, A("Count"))), 1);
}

TEST_F(PDECosCopyTest, ImageStreamsShareOneCopyDuringAWriteAndKeepTheirColourSpace) {
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace 5 0 R /Length 3 >>\nstream\nabc\nendstream";
  // The image becomes object 4 and its colour space object 5, matching the 5 0 R in the image's
  // dictionary.
  PDDoc source = Open("source.pdf", {image, "[/Indexed /DeviceRGB 0 <102030>]"});
  PDDoc target = Open("target.pdf", {});
  CosDoc from = CosOf(source);
  CosDoc to = CosOf(target);
  const CosObj stream = Obj(source, 4);
  const CosObj space = Obj(source, 5);
  // The later checks that the source is still clean mean something only if it starts clean.
  ASSERT_FALSE(CosDocIsDirty(from));

  CosObj first;
  CosObj second;
  // Between begin and end, copies of one stream are remembered, so the second call returns the
  // first one's result. The two calls must stay in pairs.
  PDECosCopyBeginWrite();
  ASSERT_EQ(RaisedBy([&] {
              first = PDECosObjCopy(to, stream, 1);
              second = PDECosObjCopy(to, stream, 1);
            }),
            0u);
  PDECosCopyEndWrite();
  EXPECT_TRUE(CosObjEqual(first, second));
  EXPECT_EQ(CosObjGetDoc(first), to);
  // The entry must lead to an indirect object of the target; a handle left over from the source
  // would tie the new file to the old document.
  const CosObj copiedSpace = CosDictGet(first, A("ColorSpace"));
  EXPECT_TRUE(CosObjIsIndirect(copiedSpace));
  EXPECT_EQ(CosObjGetDoc(copiedSpace), to);
  EXPECT_TRUE(PDECosObjEqual(copiedSpace, space));
  EXPECT_TRUE(PDECosObjEqual(first, stream));
  // Copying must leave no trace in the source: its entry still names its own colour space and the
  // document is not marked as changed.
  EXPECT_TRUE(CosObjEqual(CosDictGet(stream, A("ColorSpace")), space));
  EXPECT_FALSE(CosDocIsDirty(from));
  // Outside a write each copy is new.
  EXPECT_FALSE(CosObjEqual(PDECosObjCopy(to, stream, 1), PDECosObjCopy(to, stream, 1)));

  // A colour space too deep to copy: the source keeps its entry and its flag.
  CosDocSetDirty(from, 0);
  // One level past the limit, so copying the colour space fails part way through the copy of the
  // image.
  CosObj deep = Chain(from, 21);
  const CosObj deepSpace = CosNewArray(from, 1, 1);
  CosArrayPut(deepSpace, 0, deep);
  CosDictPut(stream, A("ColorSpace"), deepSpace);
  // Building the array and changing the entry are edits of the source. Clearing the flag here
  // leaves the copy as the only thing that could set it again.
  CosDocSetDirty(from, 0);
  PDECosCopyBeginWrite();
  EXPECT_EQ(RaisedBy([&] { PDECosObjCopy(to, stream, 1); }), kPDEErrCopyTooDeep);
  // Reached although the copy raised, because RaisedBy caught the error. Without it the write
  // would still be open for the copies that follow.
  PDECosCopyEndWrite();
  EXPECT_TRUE(CosObjEqual(CosDictGet(stream, A("ColorSpace")), deepSpace));
  EXPECT_FALSE(CosDocIsDirty(from));

  // A stream that is its own colour space (a damaged file) is refused, not copied without end.
  CosDictPut(stream, A("ColorSpace"), stream);
  CosDocSetDirty(from, 0);
  // Run both ways because the stream map exists only during a write; the refusal must not depend
  // on it.
  for (const bool inWrite : {true, false}) {
    if (inWrite) PDECosCopyBeginWrite();
    EXPECT_EQ(RaisedBy([&] { PDECosObjCopy(to, stream, 1); }), kPDEErrCopyTooDeep) << inWrite;
    if (inWrite) PDECosCopyEndWrite();
  }
  EXPECT_TRUE(CosObjEqual(CosDictGet(stream, A("ColorSpace")), stream));
  EXPECT_FALSE(CosDocIsDirty(from));
}

TEST_F(PDECosCopyTest, CachedObjectsGiveTheirCosObjectAndInlineContainersTheirOwnDictionary) {
  PDDoc source = Open("source.pdf", {"<< /R 5 0 R >>", "<< /K 1 >>"});
  PDDoc target = NewDoc();
  PDEObject wrapper = PDECosObjCreate(Obj(source, 5));
  // Asking for the wrapper's object in the target makes that copy first. The copy of object 4
  // below must then use it for R and not make another.
  const CosObj known = PDEObjectGetCosObjForDoc(wrapper, CosOf(target));
  const CosObj copy = PDECosObjCopy(CosOf(target), Obj(source, 4), 0);
  EXPECT_TRUE(CosObjEqual(CosDictGet(copy, A("R")), known));
  // Kept until the copy is made, since releasing a wrapper also takes its entries out of the
  // cache.
  PDERelease(wrapper);

  const CosObj dict = Parse(CosOf(source), "<< /MCID 3 >>");
  PDEContainer container = PDEContainerCreate(A("Span"), &dict, 1);
  // The container's dictionary is inline, so its copy gets a dictionary of its own with the same
  // content. Sharing one would let a change to either container show in both.
  PDEContainer twin = reinterpret_cast<PDEContainer>(
      PDEElementCopy(reinterpret_cast<PDEObject>(container), 0));
  CosObj a;
  CosObj b;
  ASBool inlineA = 0;
  ASBool inlineB = 0;
  ASSERT_TRUE(PDEContainerGetDict(container, &a, &inlineA));
  ASSERT_TRUE(PDEContainerGetDict(twin, &b, &inlineB));
  EXPECT_TRUE(inlineB);
  EXPECT_FALSE(CosObjEqual(a, b));
  EXPECT_TRUE(PDECosObjEqual(a, b));
  PDERelease(twin);
  PDERelease(container);
}

TEST_F(PDECosCopyTest, Equality) {
  PDDoc doc = NewDoc();
  CosDoc d = CosOf(doc);
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The order of keys does not count, but an extra key does. Number types count too: 2 and 2.0
  // differ. Strings are compared by their bytes and not by how they were written, so (ab) equals
  // <6162>.
  for (const Case& c : {Case{"<< /A 1 /B 2 >>", "<< /B 2 /A 1 >>", true},
                        Case{"<< /A 1 /B 2 >>", "<< /A 1 /C 2 >>", false},
                        Case{"<< /A 1 >>", "<< /A 1 /B 2 >>", false},
                        Case{"[1 2]", "[1 2.0]", false}, Case{"[1 2]", "[1 2]", true},
                        Case{"[(ab) /N true]", "[<6162> /N true]", true},
                        Case{"[(ab)]", "[(abc)]", false}, Case{"[1.5]", "[1.5]", true}})
    EXPECT_EQ(PDECosObjEqual(Parse(d, c.a), Parse(d, c.b)) != 0, c.equal) << c.a << " " << c.b;

  // Makes an indirect stream with a fixed dictionary, so two results can differ only in their
  // data.
  auto stream = [&](const std::string& data) {
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    const CosObj s = CosNewStream(d, 1, source, 0, 0, Parse(d, "<< /K 1 >>"), CosNewNull(),
                                  static_cast<ASInt32>(data.size()));
    ASStmClose(source);
    return s;
  };
  std::string data(3000, 'q');
  const CosObj s1 = stream(data);
  const CosObj s2 = stream(data);
  // Only the last of 3000 bytes changes. A comparison that looked just at the length, the
  // dictionary or the first part of the data would still call the streams equal.
  data.back() = 'r';
  const CosObj s3 = stream(data);
  EXPECT_TRUE(PDECosObjEqual(s1, s2));
  EXPECT_FALSE(PDECosObjEqual(s1, s3));

  // Two distinct page trees with Parent and Kids cycles: the comparison ends.
  PDDoc one = Open("one.pdf", {});
  PDDoc two = Open("two.pdf", {});
  // The pages come from the same text, yet count as unequal across the two files: a graph with
  // cycles is not matched by content here. The same object compared with itself is equal.
  EXPECT_FALSE(PDECosObjEqual(Obj(one, 3), Obj(two, 3)));
  EXPECT_TRUE(PDECosObjEqual(Obj(one, 3), Obj(one, 3)));
}

TEST_F(PDECosCopyTest, NumberArraysKeysAndTheParentWalk) {
  PDDoc doc = NewDoc();
  CosDoc d = CosOf(doc);
  ASFixedRect rect{};
  // A rectangle needs four numbers: three are too few, and a name in fourth place is refused as
  // well.
  EXPECT_FALSE(PDECosArrayGetFixedRect(Parse(d, "[0 0 612]"), &rect));
  EXPECT_FALSE(PDECosArrayGetFixedRect(Parse(d, "[0 0 612 /x]"), &rect));
  ASSERT_TRUE(PDECosArrayGetFixedRect(Parse(d, "[1 2 612.5 792]"), &rect));
  EXPECT_EQ(rect.left, 0x10000);
  EXPECT_EQ(rect.bottom, 0x20000);
  // 612.5 in 16.16 fixed: 612 is 0x264 in the upper half and .5 is 0x8000 in the lower, giving
  // 0x2648000.
  EXPECT_EQ(rect.right, 0x2648000);
  EXPECT_EQ(rect.top, 792 << 16);
  ASFixedMatrix m{};
  EXPECT_TRUE(PDECosArrayGetFixedMatrix(Parse(d, "[1 0 0 1 5 6]"), &m));
  EXPECT_EQ(m.v, 6 << 16);
  ASFixed values[4] = {};
  // The result is how many values were stored. Five numbers with room for four give 4; in the next
  // line the string in second place stops the reading after 1.
  EXPECT_EQ(PDECosArrayGetFixedValues(Parse(d, "[1 2 3 4 5]"), values, 4), 4);
  EXPECT_EQ(PDECosArrayGetFixedValues(Parse(d, "[1 (x) 3]"), values, 4), 1);
  const CosObj made = PDECosNewFixedMatrixArray(d, 0, &m);
  EXPECT_TRUE(PDECosArrayGetFixedMatrix(made, &m));
  EXPECT_EQ(m.h, 5 << 16);

  const CosObj dict = Parse(d, "<< /I 1 /R 2.5 /N /x >>");
  CosObj out;
  // Integer and real stand in for each other, so asking for a real accepts 1 and asking for an
  // integer accepts 2.5. A name does not pass as a number, and kind 0 accepts the name as it is.
  EXPECT_TRUE(PDECosDictGetOfKind(dict, A("I"), CosReal, &out));
  EXPECT_TRUE(PDECosDictGetOfKind(dict, A("R"), CosInteger, &out));
  EXPECT_FALSE(PDECosDictGetOfKind(dict, A("N"), CosInteger, &out));
  EXPECT_TRUE(PDECosDictGetOfKind(dict, A("N"), 0, &out));
  // Z is missing, so the second key is tried and its value returned.
  EXPECT_TRUE(PDECosDictGetEither(dict, A("Z"), A("N"), CosName, &out));
  EXPECT_EQ(CosNameValue(out), A("x"));
  // Given null, the call makes a new dictionary with the Flate filter. A dictionary that already
  // names a filter, as below, keeps it, since its data is packed that way.
  const CosObj flate = PDECosDictEnsureFlate(d, CosNewNull());
  EXPECT_EQ(CosNameValue(CosDictGet(flate, A("Filter"))), A("FlateDecode"));
  const CosObj kept = PDECosDictEnsureFlate(d, Parse(d, "<< /Filter /LZWDecode >>"));
  EXPECT_EQ(CosNameValue(CosDictGet(kept, A("Filter"))), A("LZWDecode"));

  // A Parent loop of two dictionaries.
  PDDoc loop = Open("loop.pdf", {"<< /Parent 5 0 R >>", "<< /Parent 4 0 R /Rotate 90 >>"});
  // Object 4 has no Rotate, so the walk goes to its Parent, object 5, and finds 90 there.
  EXPECT_EQ(CosIntegerValue(PDECosDictGetInherited(Obj(loop, 4), A("Rotate"))), 90);
  // Neither dictionary has a CropBox and each names the other as Parent, so the walk must notice
  // the loop and give null.
  EXPECT_TRUE(CosObjIsNull(PDECosDictGetInherited(Obj(loop, 4), A("CropBox"))));
  // The page has its own MediaBox, so the walk ends where it starts.
  EXPECT_EQ(CosArrayLength(PDECosDictGetInherited(Obj(loop, 3), A("MediaBox"))), 4);
}

}  // namespace
