// Editable colour spaces: the device spaces kept per thread, spaces over Cos objects shared through
// the cache, the component, base and highest-index queries, colour-space arrays built from family
// records with their checks, the Indexed lookup and DeviceN colour values; an Indexed space copied
// into a page and checked by qpdf and rendered by pdftoppm.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "document/pd_doc_save.h"
#include "editing/tests/colour_env.h"
#include "test_support.h"

namespace {

using editing_test::ColourTest;
using editing_test::kWrongType;

// These codes are compared with the result of RaisedBy, where 0 stands for a call that raised
// nothing.
constexpr ASErrorCode kUnknownFamily = 0x40100001;
constexpr ASErrorCode kBadParm = 0x40000003;
constexpr ASErrorCode kBadHival = 0x40100010;
constexpr ASErrorCode kShortLookup = 0x40100011;

// The long and the short name of a device space must lead to one shared object. The exact
// reference counts show who holds it, so a reference leaked or dropped by the creating call
// changes them.
TEST_F(ColourTest, DeviceSpacesAreKeptOncePerThread) {
  PDEObject rgb = nullptr;
  PDEObject again = nullptr;
  PDEObject gray = nullptr;
  PDEObject g = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
              again = PDEColorSpaceCreateFromName(A("RGB"));
              gray = PDEColorSpaceCreateFromName(A("DeviceGray"));
              g = PDEColorSpaceCreateFromName(A("G"));
            }),
            0u);
  EXPECT_EQ(rgb, again);
  EXPECT_EQ(PDEObjectGetRefCount(rgb), 3);  // the slot's and two callers'
  EXPECT_EQ(gray, g);
  // The family is reported under its full name even when the space was asked for by the short one.
  EXPECT_EQ(PDEColorSpaceGetFamily(g), A("DeviceGray"));
  PDERelease(rgb);
  PDERelease(again);
  // The slot keeps its own reference after both callers have let go, so the space lives on and its
  // address can still be compared below.
  EXPECT_EQ(PDEObjectGetRefCount(rgb), 1);
  PDERelease(gray);
  PDERelease(g);
  // A space given by its device name through the Cos entry is the slot's too.
  const CosObj name = CosNewName(nullptr, 0, A("DeviceRGB"));
  PDEObject fromName = Space(name);
  EXPECT_EQ(fromName, rgb);
  PDERelease(fromName);
}

// Each query runs against arrays as they might stand in a file. Making the space succeeds for
// every row, even with a bad highest index or an unknown family; the error comes only from the
// query that needs the faulty part.
TEST_F(ColourTest, SpacesAnswerComponentsBaseAndHival) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  // Direct objects have one container each: every array gets its own.
  auto lookup = [&] { return CosNewString(cos, 0, "\xFF\x00\x00\x00\x00\xFF", 6); };
  // A row with a nonzero code expects the query to raise it, and its expected answer is then not
  // compared.
  struct Case {
    const char* what;
    CosObj space;
    std::function<ASInt32(PDEObject)> query;
    ASInt32 expected;
    ASErrorCode code;
  };
  auto comps = [](PDEObject s) { return PDEColorSpaceGetNumComps(s); };
  auto baseComps = [](PDEObject s) { return PDEColorSpaceGetBaseNumComps(s); };
  auto hival = [](PDEObject s) { return PDEColorSpaceGetHival(s); };
  const CosObj indexed =
      Array(cos, {Name(cos, "Indexed"), Name(cos, "DeviceRGB"), CosNewInteger(cos, 0, 1), lookup()});
  // An Indexed colour is one number whatever its base, so it counts 1 while its base counts 3. A
  // Pattern counts 1 by itself but takes the 4 of a CMYK base, and DeviceN counts its 2 colorant
  // names, not the 4 components of its alternate.
  const Case cases[] = {
      {"Indexed", indexed, comps, 1, 0},
      {"Indexed base", indexed, baseComps, 3, 0},
      {"Indexed hival", indexed, hival, 1, 0},
      {"Pattern", Array(cos, {Name(cos, "Pattern")}), comps, 1, 0},
      {"Pattern over CMYK", Array(cos, {Name(cos, "Pattern"), Name(cos, "DeviceCMYK")}), comps, 4,
       0},
      {"DeviceN",
       Array(cos, {Name(cos, "DeviceN"), Array(cos, {Name(cos, "Cyan"), Name(cos, "Magenta")}),
                   Name(cos, "DeviceCMYK"), CosNewDict(cos, 0)}),
       comps, 2, 0},
      {"hival -1",
       Array(cos, {Name(cos, "I"), Name(cos, "DeviceRGB"), CosNewInteger(cos, 0, -1), lookup()}),
       hival, 0, kBadHival},
      {"base of DeviceRGB", Array(cos, {Name(cos, "DeviceRGB")}), baseComps, 0, kUnknownFamily},
      {"hival of CalGray", Array(cos, {Name(cos, "CalGray"), CosNewDict(cos, 0)}), hival, 0,
       kBadParm},
      {"unknown family", Array(cos, {Name(cos, "Foo")}), comps, 0, kUnknownFamily},
  };
  for (const Case& c : cases) {
    PDEObject space = Space(c.space);
    ASSERT_NE(space, nullptr) << c.what;
    // No row expects -99, so a query that returns without a real answer is noticed.
    ASInt32 answer = -99;
    EXPECT_EQ(RaisedBy([&] { answer = c.query(space); }), c.code) << c.what;
    if (c.code == 0) EXPECT_EQ(answer, c.expected) << c.what;
    PDERelease(space);
  }
  // A number is no colour space; a query of another type is refused.
  ASErrorCode code = 0;
  // A failed creation gives back null and hands its error code out through the second argument.
  EXPECT_EQ(Space(CosNewInteger(cos, 0, 3), &code), nullptr);
  EXPECT_EQ(code, kBadParm);
  EXPECT_EQ(RaisedBy([] { PDEColorSpaceFromCosObjPtr(nullptr); }), kBadParm);
  PDEObject path = Make(kPDEPath);
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceGetNumComps(path); }), kWrongType);
  PDERelease(path);
}

// Follows one array through the cache: asking twice gives one space, copying it into another
// document happens once, and the copy is recognised as the same space.
TEST_F(ColourTest, OneCosObjectGivesOneSpaceCopiedOncePerDocument) {
  PDDoc doc = NewDoc();
  PDDoc other = NewDoc();
  const CosDoc cos = CosOf(doc);
  const CosObj array = Array(cos, {Name(cos, "CalGray"), CosNewDict(cos, 0)}, true);
  PDEObject first = Space(array);
  PDEObject second = Space(array);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Two callers make a count of 2, so the cache itself holds no reference. Device spaces differ
  // here, since their slot counts as one more holder.
  EXPECT_EQ(PDEObjectGetRefCount(first), 2);
  // The space belongs to the first document's array, so asking for its object in another document
  // makes a copy there.
  const CosObj copy = PDEObjectGetCosObjForDoc(first, CosOf(other));
  EXPECT_EQ(CosObjGetDoc(copy), CosOf(other));
  EXPECT_TRUE(CosObjIsIndirect(copy));
  // The second request must find the earlier copy; otherwise each use in the target document would
  // add one more array.
  EXPECT_TRUE(CosObjEqual(PDEObjectGetCosObjForDoc(first, CosOf(other)), copy));
  EXPECT_EQ(CosNameValue(CosArrayGet(copy, 0)), A("CalGray"));
  // The copy leads back to the space.
  PDEObject fromCopy = Space(copy);
  EXPECT_EQ(fromCopy, first);
  // Three successful requests for the space, through the array twice and through the copy once,
  // need three releases.
  PDERelease(fromCopy);
  PDERelease(second);
  PDERelease(first);
}

// Builds a space from a record for each family and reads the resulting Cos array back. The record
// is used again and again: the family name decides which of its members is read, so the matching
// pointer is set before each creation.
TEST_F(ColourTest, RecordsBuildEachFamilysArray) {
  const float white[3] = {0.9505f, 1.0f, 1.089f};
  PDECalRGB calRGB = {{white[0], white[1], white[2]}, {0, 0, 0}, {2.2f, 2.2f, 2.2f},
                      {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f, 0.1805f, 0.0722f,
                       0.9505f}};
  PDECalGray calGray = {{white[0], white[1], white[2]}, {0, 0, 0}, 1.8f};
  PDECalLab lab = {{white[0], white[1], white[2]}, {0, 0, 0}, {-128, 127, -128, 127}};
  // Gives -1 for a key that is missing or holds something other than an array, so such a key fails
  // the length check with a clear number.
  auto lengthOf = [](CosObj dict, const char* key) {
    const CosObj value = CosDictGet(dict, A(key));
    return CosObjGetType(value) == CosArray ? CosArrayLength(value) : -1;
  };
  PDEColorSpaceStruct record{};
  record.calRGB = &calRGB;
  PDEObject space = nullptr;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("CalRGB"), &record); }), 0u);
  CosObj array = PDEObjectGetCosObj(space);
  EXPECT_TRUE(CosObjIsIndirect(array));
  // Creation is not told any document, so the array is built in the scratch document. Use in a
  // real document goes through a copy.
  EXPECT_EQ(CosObjGetDoc(array), PDEGetScratchCosDoc());
  CosObj dict = CosArrayGet(array, 1);
  EXPECT_EQ(lengthOf(dict, "WhitePoint"), 3);
  EXPECT_EQ(lengthOf(dict, "BlackPoint"), 3);
  EXPECT_EQ(lengthOf(dict, "Gamma"), 3);
  EXPECT_EQ(lengthOf(dict, "Matrix"), 9);
  EXPECT_EQ(PDEColorSpaceGetNumComps(space), 3);
  // Released before the variable takes the next space, as its reference would otherwise be lost.
  PDERelease(space);

  record.calGray = &calGray;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("CalGray"), &record); }), 0u);
  dict = CosArrayGet(PDEObjectGetCosObj(space), 1);
  // CalGray has a single gamma, stored as a plain number; CalRGB above stores an array of three.
  EXPECT_EQ(CosObjGetType(CosDictGet(dict, A("Gamma"))), CosReal);
  EXPECT_NEAR(CosFloatValue(CosDictGet(dict, A("Gamma"))), 1.8, 1e-3);
  PDERelease(space);

  record.lab = &lab;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("Lab"), &record); }), 0u);
  // The range holds a lowest and a highest value for a and for b, four numbers in all.
  EXPECT_EQ(lengthOf(CosArrayGet(PDEObjectGetCosObj(space), 1), "Range"), 4);
  PDERelease(space);

  // ICC-based: an indirect stream with N and the alternate, holding the record's bytes.
  PDEObject alternate = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  const std::string profile = SRGBProfile();
  // The stream reads from the string's memory, so the profile has to outlive it.
  _t_ASStmRec* data = ASMemStmOpenRead(profile.data(), static_cast<int32_t>(profile.size()));
  PDEICCBasedColorData icc = {0, data, 3, alternate};
  record.icc = &icc;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("ICCBased"), &record); }), 0u);
  // Closed before the space is examined: the bytes compared below must already have been taken
  // over during creation.
  ASStmClose(data);
  const CosObj stream = CosArrayGet(PDEObjectGetCosObj(space), 1);
  EXPECT_TRUE(CosObjIsIndirect(stream));
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosStreamDict(stream), A("N"))), 3);
  EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(stream), A("Alternate"))), A("DeviceRGB"));
  // Compared after decoding, so the test holds whether or not the stream is stored compressed.
  EXPECT_EQ(Decoded(stream), profile);
  EXPECT_EQ(PDEColorSpaceGetNumComps(space), 3);
  PDERelease(space);
  PDERelease(alternate);

  // Separation and DeviceN: the tint transform of another document comes along as a copy.
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  // The function has two inputs and three outputs, matching two colorants over an RGB alternate.
  // It lives in an ordinary document, while the new spaces are built in the scratch one.
  const CosObj program = CosNewDict(cos, 0);
  CosDictPut(program, A("FunctionType"), CosNewInteger(cos, 0, 4));
  CosDictPut(program, A("Domain"), Numbers(cos, {0, 1, 0, 1}));
  CosDictPut(program, A("Range"), Numbers(cos, {0, 1, 0, 1, 0, 1}));
  const CosObj tint = Stream(cos, "{ 0 }", program, true);
  PDEObject rgbAlternate = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  const ASAtom names[2] = {A("Cyan"), A("Orange")};
  PDEDeviceNColorData deviceN = {0, names, 2, rgbAlternate, tint};
  record.devn = &deviceN;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("DeviceN"), &record); }), 0u);
  array = PDEObjectGetCosObj(space);
  EXPECT_EQ(CosArrayLength(CosArrayGet(array, 1)), 2);
  EXPECT_EQ(CosNameValue(CosArrayGet(CosArrayGet(array, 1), 1)), A("Orange"));
  EXPECT_EQ(CosNameValue(CosArrayGet(array, 2)), A("DeviceRGB"));
  const CosObj tintCopy = CosArrayGet(array, 3);
  // An array cannot refer to an object of another document, so the function's copy must belong to
  // the scratch document and still decode to the same program.
  EXPECT_EQ(CosObjGetDoc(tintCopy), PDEGetScratchCosDoc());
  EXPECT_EQ(Decoded(tintCopy), "{ 0 }");
  // The count comes from the two names, although the alternate has three components.
  EXPECT_EQ(PDEColorSpaceGetNumComps(space), 2);
  PDERelease(space);
  PDESeparationColorData separation = {0, A("Spot"), rgbAlternate, tint};
  record.sep = &separation;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("Separation"), &record); }), 0u);
  array = PDEObjectGetCosObj(space);
  EXPECT_EQ(CosNameValue(CosArrayGet(array, 1)), A("Spot"));
  EXPECT_EQ(Decoded(CosArrayGet(array, 3)), "{ 0 }");
  // A Separation has one tint, whatever its alternate space needs.
  EXPECT_EQ(PDEColorSpaceGetNumComps(space), 1);
  PDERelease(space);
  PDERelease(rgbAlternate);

  // DeviceRGB through the records is the device space.
  PDEObject rgb = nullptr;
  PDEObject rgb2 = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              // A device space needs no parameters, so a null record is accepted here.
              rgb = PDEColorSpaceCreate(A("DeviceRGB"), nullptr);
              rgb2 = PDEColorSpaceCreate(A("DeviceRGB"), nullptr);
            }),
            0u);
  EXPECT_EQ(rgb, rgb2);
  PDERelease(rgb);
  PDERelease(rgb2);
}

// Each case spoils one part of an otherwise usable record and expects the error without any space
// being made. The good spaces created first serve as bases for the bad records.
TEST_F(ColourTest, RecordsWithBadPartsAreRefused) {
  PDEObject rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  PDEObject pattern = PDEColorSpaceCreateFromName(A("Pattern"));
  const ASUns8 table[6] = {0xFF, 0, 0, 0, 0, 0xFF};
  PDEColorSpaceStruct pat{};
  // A null base is allowed for Pattern and gives a plain pattern space, which the end of the test
  // finds to have one component.
  pat.pattern = nullptr;
  PDEObject patternOverNothing = PDEColorSpaceCreate(A("Pattern"), &pat);
  PDEIndexedColorData indexed = {0, rgb, 1, table, 6};
  PDEColorSpaceStruct rec{};
  rec.indexed = &indexed;
  PDEObject indexedSpace = PDEColorSpaceCreate(A("Indexed"), &rec);
  struct Case {
    const char* what;
    const char* family;
    std::function<void(PDEColorSpaceStruct&)> fill;
    ASErrorCode code;
  };
  // The records are static because the fill functions store only their addresses. Creation runs
  // after fill has returned, when a record local to it would be gone.
  static PDEIndexedColorData overPattern, noLookup;
  static PDESeparationColorData numericTint, overIndexed;
  const Case cases[] = {
      {"Indexed over Pattern", "Indexed",
       [&](PDEColorSpaceStruct& r) {
         // Pattern cannot be the base of an Indexed space, as a table entry cannot hold a pattern.
         // The table itself is valid, so the base is the only fault.
         overPattern = {0, pattern, 1, table, 6};
         r.indexed = &overPattern;
       },
       kBadParm},
      {"Indexed without lookup", "Indexed",
       [&](PDEColorSpaceStruct& r) {
         noLookup = {0, rgb, 1, nullptr, 0};
         r.indexed = &noLookup;
       },
       kBadParm},
      {"Separation with a numeric tint", "Separation",
       [&](PDEColorSpaceStruct& r) {
         // A tint transform has to be a function, that is a dictionary or a stream; a number is
         // refused.
         numericTint = {0, A("Spot"), rgb, CosNewInteger(nullptr, 0, 1)};
         r.sep = &numericTint;
       },
       kBadParm},
      {"Separation over Indexed", "Separation",
       [&](PDEColorSpaceStruct& r) {
         // Indexed is refused as the alternate space, even though this Indexed space is a valid
         // one by itself.
         overIndexed = {0, A("Spot"), indexedSpace, CosNewDict(PDEGetScratchCosDoc(), 0)};
         r.sep = &overIndexed;
       },
       kBadParm},
      {"unknown family", "Foo", [](PDEColorSpaceStruct&) {}, kUnknownFamily},
  };
  for (const Case& c : cases) {
    PDEColorSpaceStruct r{};
    c.fill(r);
    // Stays null when creation raises, which shows that no half-made space is given out.
    PDEObject made = nullptr;
    EXPECT_EQ(RaisedBy([&] { made = PDEColorSpaceCreate(A(c.family), &r); }), c.code) << c.what;
    EXPECT_EQ(made, nullptr) << c.what;
  }
  // Filling something that is not an array.
  PDEColorSpaceStruct r{};
  r.indexed = &indexed;
  // The record is complete here, so the error comes from the target alone: a dictionary cannot
  // take array elements.
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceFillArray(CosNewDict(PDEGetScratchCosDoc(), 0),
                                                  A("Indexed"), &r); }),
            0x4001000Fu);
  EXPECT_EQ(PDEColorSpaceGetNumComps(patternOverNothing), 1);
  PDERelease(patternOverNothing);
  PDERelease(indexedSpace);
  PDERelease(pattern);
  PDERelease(rgb);
}

// Takes an Indexed table through creation, reading back and dumping, then shows that a table that
// is too short is noticed when it is read, not when the space is made.
TEST_F(ColourTest, IndexedLookupIsReadBackWhole) {
  PDEObject rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  const ASUns8 table[6] = {0xFF, 0, 0, 0, 0, 0xFF};
  PDEIndexedColorData indexed = {0, rgb, 0xFFFF0001u, table, 6};  // hival from the low half
  PDEColorSpaceStruct rec{};
  rec.indexed = &indexed;
  PDEObject space = nullptr;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("Indexed"), &rec); }), 0u);
  // The low 16 bits of 0xFFFF0001 are 1, so the table has the entries 0 and 1.
  EXPECT_EQ(PDEColorSpaceGetHival(space), 1);
  EXPECT_EQ(PDEColorSpaceGetBaseFamily(space), A("DeviceRGB"));
  // The caller supplies the room, as the call is given no length: (hival + 1) * base components,
  // here 2 * 3 = 6 bytes.
  ASUns8 out[6] = {};
  ASSERT_EQ(RaisedBy([&] { PDEColorSpaceGetIndexedLookup(space, out); }), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6),
            std::string(reinterpret_cast<const char*>(table), 6));
  // The dump hands its text to a callback, which collects the pieces in this string through the
  // data pointer.
  std::string dumped;
  PDEObjectDump(
      space, 1,
      [](PDEObject, char* text, void* data) -> ASBool {
        *static_cast<std::string*>(data) += text;
        return 1;
      },
      &dumped);
  EXPECT_NE(dumped.find("{Indexed DeviceRGB}"), std::string::npos) << dumped;
  // A colour value's dump names the space, the use and the first four values.
  PDEColorSpec spec{};
  spec.space = space;
  spec.value.color[0] = fixedOne;
  // Emptied so that the space's name has to be found in the second dump and not in what the first
  // left behind.
  dumped.clear();
  PDEColorValueDump(
      space, &spec, 3,
      [](PDEObject, char* text, void* data) -> ASBool {
        *static_cast<std::string*>(data) += text;
        return 1;
      },
      &dumped);
  EXPECT_NE(dumped.find("{Indexed DeviceRGB}"), std::string::npos) << dumped;
  // The values are printed as hexadecimal fixed-point numbers: fixedOne is 0x10000 and so reads
  // 10000. The use value 3 is shown as fill and stroke together.
  EXPECT_NE(dumped.find("fill & stroke: 10000 0 0 0"), std::string::npos) << dumped;
  PDERelease(space);
  // Five bytes cannot fill two RGB entries.
  indexed.lookupLen = 5;
  ASSERT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("Indexed"), &rec); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceGetIndexedLookup(space, out); }), kShortLookup);
  PDERelease(space);
  // A string lookup of a space read from a file.
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  PDEObject fromFile = Space(Array(cos, {Name(cos, "I"), Name(cos, "RGB"),
                                         CosNewInteger(cos, 0, 1),
                                         CosNewString(cos, 0, "\x01\x02\x03", 3)}));
  // The string has 3 of the 6 bytes needed. The length error is expected even with a null output,
  // so the length has to be checked before anything is written.
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceGetIndexedLookup(fromFile, nullptr); }), kShortLookup);
  // A space that is not Indexed has no table, which is a different error from a table that is too
  // short.
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceGetIndexedLookup(rgb, out); }), kBadParm);
  PDERelease(fromFile);
  PDERelease(rgb);
}

// The valid indexes are 0 to 2, and both neighbours, -1 and 3, are refused.
TEST_F(ColourTest, DeviceNColoursHoldTheirValues) {
  const ASFixed values[3] = {fixedOne, 0x8000, 0};
  PDEObject colors = PDEDeviceNColorsCreate(values, 3);
  PDEObject same = PDEDeviceNColorsCreate(values, 3);
  PDEObject shorter = PDEDeviceNColorsCreate(values, 2);
  EXPECT_EQ(PDEDeviceNColorsGetValue(colors, 1), 0x8000);
  EXPECT_EQ(RaisedBy([&] { PDEDeviceNColorsGetValue(colors, -1); }), kBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEDeviceNColorsGetValue(colors, 3); }), kBadParm);
  EXPECT_TRUE(PDEDeviceNColorsEqual(colors, same));
  // The shorter object agrees in its two values, so only the differing count can make the two
  // unequal.
  EXPECT_FALSE(PDEDeviceNColorsEqual(colors, shorter));
  // Null values are refused when the count says there should be some.
  EXPECT_EQ(RaisedBy([&] { PDEDeviceNColorsCreate(nullptr, 2); }), kBadParm);
  PDERelease(colors);
  PDERelease(same);
  PDERelease(shorter);
}

// Checks the whole way from an editable space to a picture: a page paints itself with entry 1 of a
// space it names CS0, the space is copied into its resources, and outside tools judge the saved
// file.
TEST_F(ColourTest, IndexedSpaceCopiedIntoAPageRendersItsEntry) {
  // Checked before any work, so a missing program stops the test with its name instead of a
  // puzzling failure later.
  for (const char* tool : {"python3", "qpdf", "pdftoppm"})
    ASSERT_TRUE(lark_testing::HaveProgram(tool)) << tool << " is needed (scripts/deps.sh)";
  std::string out;
  const std::string made = File("page.pdf").string();
  // The page is 50 by 50 points and its content fills all of it with colour 1 of CS0. The
  // generator is not given that space; the test adds it below.
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", "-c",
                 "import sys; sys.path.insert(0, sys.argv[1]); import pdfgen; "
                 "pdfgen.write_pdf(sys.argv[2], [{'width': 50, 'height': 50, "
                 "'content': b'/CS0 cs 1 sc 0 0 50 50 re f'}])",
                 LARK_SOURCE_DIR "/testing", made},
                "", &out),
            0)
      << out;
  PDDoc doc = OpenBytes("in.pdf", lark_testing::ReadFile(made));
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  PDEObject rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  PDEObject space = RedBlueIndexed(rgb);
  ASSERT_EQ(RaisedBy([&] {
              const CosObj pages = CosDictGet(CosDocGetRoot(cos), A("Pages"));
              const CosObj page = CosArrayGet(CosDictGet(pages, A("Kids")), 0);
              const CosObj spaces = CosNewDict(cos, 0);
              // The space was built outside this document, so its copy for this document is what
              // goes into the resources. The key has to match the name used by the page content.
              CosDictPut(spaces, A("CS0"), PDEObjectGetCosObjForDoc(space, cos));
              CosDictPut(CosDictGet(page, A("Resources")), A("ColorSpace"), spaces);
              // The file is saved in full and then read by programs that share no code with the
              // editor.
              PDDocSaveParamsRec params = Params(kPDSaveFull, Path("out.pdf"));
              PDDocSaveWithParams(doc, &params);
            }),
            0u);
  PDERelease(space);
  PDERelease(rgb);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("out.pdf"), &report)) << report;
  const std::string prefix = File("render").string();
  // At 72 dots per inch one point becomes one pixel, so the picture is 50 by 50. The pixel
  // position below depends on this.
  ASSERT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", File("out.pdf").string(), prefix},
                                     "", &out),
            0);
  std::string ppm;
  // The program adds a page number and an extension to the prefix, so the picture is found by its
  // extension.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    if (entry.path().extension() == ".ppm") ppm = lark_testing::ReadFile(entry.path());
  ASSERT_GT(ppm.size(), 3u);
  // The middle pixel of the 50 x 50 picture.
  const size_t pixel = ppm.size() - 3 * (50 * 25 + 25);
  // Blue is entry 1 of the table; red would mean that entry 0 was used.
  EXPECT_EQ(static_cast<unsigned char>(ppm[pixel]), 0);
  EXPECT_EQ(static_cast<unsigned char>(ppm[pixel + 1]), 0);
  EXPECT_EQ(static_cast<unsigned char>(ppm[pixel + 2]), 255);
}

}  // namespace
