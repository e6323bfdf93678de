/*
 * Checks how the Info dictionary and the XMP packet are kept in step: copying each way, which side
 * wins by date, and what happens to values the XMP cannot carry. Most tests fill an Info
 * dictionary through NewDoc, let a Property read or PDDocGetXMP bring in the XMP, then change one
 * side and read the other. The order matters, because entries put straight into the dictionary
 * before that first use are part of what the XMP is made from, while later ones are not. The last
 * test compares reads made with and without an XMP beforehand.
 */
#include <cstring>
#include <map>

#include "document/pd_catalog.h"
#include "document/tests/metadata_env.h"
#include "support/core/as_warnings.h"

using namespace metadata_test;

namespace {

// Six bytes here but eight in UTF-8, so the lengths expected below tell which encoding was
// returned.
const std::string kResume = "R\xE9sum\xE9";  // PDFDocEncoding
// The offset has minutes as well as hours, so a round trip that loses either changes the string.
const std::string kDate = "D:20240131235959-05'30'";

// Every entry of a dictionary: strings as "s:" + bytes, names as "n:" + text.
std::map<std::string, std::string> Entries(CosObj dict) {
  // The prefixes keep the kinds apart: a Trapped name gives "n:True" and a string gives "s:True",
  // so a round trip that changes the kind fails the comparison.
  std::map<std::string, std::string> out;
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        // The callback is passed as a plain function pointer and so cannot capture; the map
        // reaches it through the data pointer.
        auto* m = static_cast<std::map<std::string, std::string>*>(data);
        const std::string k = ASAtomGetString(CosNameValue(key));
        if (CosObjGetType(value) == CosString)
          (*m)[k] = "s:" + StringOf(value);
        else if (CosObjGetType(value) == CosName)
          (*m)[k] = std::string("n:") + ASAtomGetString(CosNameValue(value));
        else
          (*m)[k] = "other";
        // A nonzero result lets the enumeration go on to the next entry.
        return 1;
      },
      &out);
  return out;
}

}  // namespace

TEST_F(MetadataTest, InfoGoesToXMPAndComesBackTheSame) {
  std::vector<InfoEntry> info = {
      {"Title", kResume},          {"Author", "An Author"}, {"Subject", "A subject"},
      {"Keywords", "b; a"},        {"Creator", "Writer"},   {"Producer", "Lark"},
      {"CreationDate", kDate},     {"ModDate", kDate},      {"Trapped", "True", true},
      {"My Key", "custom; value"},
  };
  PDDoc doc = NewDoc(&info);
  ASSERT_NE(doc, nullptr);
  // Taken before anything reads the XMP, so it holds the entries exactly as NewDoc wrote them.
  const auto before = Entries(Info(doc));
  // A space cannot stand in an XML name, so "My Key" is stored with U+2182 and the four
  // hexadecimal digits 0020 in its place. The literal is split because the digits would otherwise
  // be read as part of the \x82 escape.
  EXPECT_EQ(Property(doc, kXMPNamespacePDFX,
                     "My\xE2\x86\x82"
                     "0020Key"),
            "custom; value");
  EXPECT_EQ(Property(doc, kXMPNamespacePDF, "Title"), "R\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(Property(doc, kXMPNamespacePDF, "Trapped"), "True");
  ASSERT_EQ(RaisedBy([&] { PDDocRebuildInfoFromXMP(doc); }), 0u);
  // Compares whole maps, so an entry lost, added or changed in kind on the way back fails here.
  EXPECT_EQ(Entries(Info(doc)), before);
  EXPECT_EQ(PDDocGetTrapped(doc), ASAtomFromString("True"));
}

TEST_F(MetadataTest, DateThatIsNoDateTravelsAsText) {
  std::vector<InfoEntry> info = {{"ModDate", "last Tuesday"}};
  PDDoc doc = NewDoc(&info);
  EXPECT_EQ(Property(doc, kXMPNamespacePDF, "ModDate--Text"), "last Tuesday");
  ASSERT_EQ(RaisedBy([&] { PDDocRebuildInfoFromXMP(doc); }), 0u);
  EXPECT_EQ(StringOf(CosDictGetByString(Info(doc), "ModDate")), "last Tuesday");
  // The "--Text" name belongs to the XMP side; on the way back its value goes under the plain key.
  EXPECT_FALSE(CosDictKnownByString(Info(doc), "ModDate--Text"));
  // A real date set later replaces the text on the way back.
  ASSERT_EQ(RaisedBy([&] { PDDocSetInfo(doc, "ModDate", kDate.data(), kDate.size()); }), 0u);
  ASSERT_EQ(RaisedBy([&] { PDDocRebuildInfoFromXMP(doc); }), 0u);
  // Were the old text still in the XMP, the rebuild would bring back "last Tuesday" here.
  EXPECT_EQ(StringOf(CosDictGetByString(Info(doc), "ModDate")), kDate);
}

TEST_F(MetadataTest, SetInfoWithoutValueWritesNothing) {
  PDDoc doc = NewDoc();
  EXPECT_EQ(RaisedBy([&] { PDDocSetInfo(doc, "Custom", "", 0); }), 0u);
  ASSERT_EQ(CosObjGetType(Info(doc)), CosDict);
  // The dictionary exists but stays empty: a zero length must not leave an empty "Custom" string
  // behind.
  EXPECT_EQ(CosDictLength(Info(doc)), 0);
  EXPECT_EQ(Property(doc, kXMPNamespacePDFX, "Custom"), "<absent>");
  // With a value both sides get it.
  EXPECT_EQ(RaisedBy([&] { PDDocSetInfo(doc, "Custom", "v", 1); }), 0u);
  EXPECT_EQ(StringOf(CosDictGetByString(Info(doc), "Custom")), "v");
  EXPECT_EQ(Property(doc, kXMPNamespacePDFX, "Custom"), "v");
}

// The last argument of PDDocGetInfoFromXMP decides whether dates count. With 1, a newer Info date
// makes the call return 0; with 0, the XMP value comes back whatever the dates are.
TEST_F(MetadataTest, InfoFirstAndNewerModDateGiveNoXMPValue) {
  std::vector<InfoEntry> info = {{"Title", kResume}, {"ModDate", kDate}};
  PDDoc doc = NewDoc(&info);
  const ASTimeRec earlier{2020, 1, 1, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(RaisedBy([&] { PDDocSetXMPMetadataDate(doc, &earlier); }), 0u);
  ASTimeRec read{};
  EXPECT_TRUE(PDDocGetXMPMetadataDate(doc, &read));
  EXPECT_EQ(read.year, 2020);
  // The Info date is 31 January 2024 and the metadata date 1 January 2020, so Info is newer.
  EXPECT_TRUE(PDDocInfoNewerThanXMP(doc));
  char buffer[16];
  EXPECT_EQ(PDDocGetInfoFromXMP(doc, "Title", buffer, sizeof buffer, 1), 0);
  EXPECT_EQ(PDDocGetInfoFromXMP(doc, "Title", buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer), kResume);
  // A short buffer gets length - 1 bytes and the terminator; the full length is still told.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(PDDocGetInfoFromXMP(doc, "Title", buffer, 4, 0), 6);
  EXPECT_EQ(std::string(buffer), "R\xE9s");
  const ASTimeRec later{2030, 1, 1, 0, 0, 0, 0, 0, 0};
  // With 2030 on the XMP side the same call that gave 0 above now gives the six bytes of the
  // title.
  ASSERT_EQ(RaisedBy([&] { PDDocSetXMPMetadataDate(doc, &later); }), 0u);
  EXPECT_FALSE(PDDocInfoNewerThanXMP(doc));
  EXPECT_EQ(PDDocGetInfoFromXMP(doc, "Title", buffer, sizeof buffer, 1), 6);
}

TEST_F(MetadataTest, NamesOnlyUnderTrapped) {
  std::vector<InfoEntry> info = {{"Title", "T"}};
  PDDoc doc = NewDoc(&info);
  // The XMP is made while the dictionary is still acceptable, so the error below comes from the
  // copy and not from the first making.
  ASSERT_EQ(RaisedBy([&] { PDDocGetXMP(doc); }), 0u);
  CosDictPut(Info(doc), ASAtomFromString("Custom"), Name(PDDocGetCosDoc(doc), "Oops"));
  EXPECT_EQ(RaisedBy([&] { PDDocCopyInfoToXMP(doc); }), 0x40120001u);
  // Trapped set through the document goes to both sides.
  CosDictRemoveByString(Info(doc), "Custom");
  ASSERT_EQ(RaisedBy([&] { PDDocSetTrapped(doc, ASAtomFromString("False")); }), 0u);
  EXPECT_EQ(PDDocGetTrapped(doc), ASAtomFromString("False"));
  EXPECT_EQ(Property(doc, kXMPNamespacePDF, "Trapped"), "False");
}

namespace {
// A flat list with four numbers for each warning: kind, code, number, and 1 if a document was
// passed.
std::vector<ASUns32> gWarnings;
void OnWarning(ASUns32 kind, ASUns32 code, void* document, ASUns32 number, ASUns32, void*, void*) {
  gWarnings.insert(gWarnings.end(), {kind, code, number, document ? 1u : 0u});
}
}  // namespace

TEST_F(MetadataTest, ValuesOfOtherKindsAreSkippedWithAWarning) {
  std::vector<InfoEntry> info = {{"Title", "T"}};
  PDDoc doc = NewDoc(&info);
  // Goes in before the first Property call, so the integer is met when the XMP is made from the
  // dictionary.
  CosDictPut(Info(doc), ASAtomFromString("Pages"), CosNewInteger(PDDocGetCosDoc(doc), 0, 3));
  gWarnings.clear();
  // Registered before the first Property call, since that is when the skipped entry is reported.
  ASSERT_EQ(RaisedBy([] { ASExternalWarningHandlerRegister(&OnWarning, 4, nullptr); }), 0u);
  EXPECT_EQ(Property(doc, kXMPNamespacePDF, "Title"), "T");
  EXPECT_EQ(Property(doc, kXMPNamespacePDFX, "Pages"), "<absent>");
  // The handler is global, so it is removed before other tests can add to the list.
  ASExternalWarningHandlerUnregister(&OnWarning, nullptr);
  // Exactly four numbers means one warning, although two properties were read. The third is the
  // object number of the Info dictionary, not that of the skipped value.
  EXPECT_EQ(gWarnings, (std::vector<ASUns32>{4, 8, CosObjGetID(Info(doc)), 1}));
}

TEST_F(MetadataTest, InfoReadsTakeTheNewerXMPValueAndSurviveBrokenMetadata) {
  std::vector<InfoEntry> info = {{"Title", "Old"}, {"ModDate", "D:20200101000000Z"}};
  PDDoc doc = NewDoc(&info);
  const ASTimeRec later{2030, 1, 1, 0, 0, 0, 0, 0, 0};
  // Only the XMP gets the new title, and its date of 2030 is later than the Info date of 2020, so
  // PDDocGetInfo has to answer from the XMP.
  ASSERT_EQ(RaisedBy([&] {
              PDDocGetXMP(doc).SetProperty(kXMPNamespacePDF, "Title", "New", 0);
              PDDocSetXMPMetadataDate(doc, &later);
            }),
            0u);
  char buffer[16] = {};
  ASInt32 length = 0;
  EXPECT_EQ(RaisedBy([&] { length = PDDocGetInfo(doc, "Title", buffer, sizeof buffer); }), 0u);
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(buffer, "New");

  PDDoc broken = NewDoc(&info);
  // Metadata should be a stream; with a dictionary there the read must neither raise nor lose the
  // Info value.
  CosDictPut(Root(broken), ASAtomFromString("Metadata"), CosNewDict(PDDocGetCosDoc(broken), 0));
  EXPECT_EQ(RaisedBy([&] { length = PDDocGetInfo(broken, "Title", buffer, sizeof buffer); }), 0u);
  EXPECT_EQ(length, 3);
  // The buffer still held "New" from the first document, so "Old" shows that this read wrote to
  // it.
  EXPECT_STREQ(buffer, "Old");
}

namespace {

// One read: the entries to start from, the key and the buffer size to ask with.
struct InfoReadCase {
  const char* what;
  std::vector<InfoEntry> info;
  // False gives NewDoc a null pointer, which is a different case from an empty list of entries.
  bool withInfo;
  const char* key;
  ASInt32 size;
  bool madeXMP;  // whether the document holds its XMP after the read
};

}  // namespace

// Without a Metadata stream the reader answers, without making the XMP where it can, exactly
// what the XMP made from the Info dictionary answers.
TEST_F(MetadataTest, InfoReadsWithoutMetadataAnswerAsXMPMadeFromInfo) {
  // The length is given because the text holds zero bytes: FE FF, then two bytes each for T and i,
  // make 6.
  const std::string utf16Title("\xFE\xFF\x00T\x00i", 6);
  // Holds markup characters, quotes, outer spaces and text shaped like an escape, all of which
  // must come back unchanged.
  const std::string ascii = " A_x005F_ & <b> \"q\" 'x'~ ";
  const std::string cjkTitle("\xFE\xFF\x65\xE5\x67\x2C\x8A\x9E", 8);
  const std::string utf16Resume("\xFE\xFF\x00R\x00\xE9\x00s", 8);
  const InfoReadCase cases[] = {
      {"printable ASCII", {{"Title", ascii}}, true, "Title", 64, false},
      {"ASCII, short buffer", {{"Author", "Abcdef"}}, true, "Author", 4, false},
      {"Latin-1 text", {{"Title", kResume}}, true, "Title", 64, false},
      {"UTF-16 in other scripts", {{"Title", cjkTitle}}, true, "Title", 64, false},
      {"UTF-16 that Latin-1 can hold", {{"Author", utf16Resume}}, true, "Author", 64, false},
      {"UTF-16, another entry with a control character",
       {{"Title", utf16Title}, {"Subject", "a\x01"}}, true, "Title", 64, false},
      {"control character", {{"Title", "\xFE\xFF\x00T\x00\x01"}}, true, "Title", 64, false},
      {"noncharacter", {{"Title", "\xFE\xFF\x00T\xFF\xFE"}}, true, "Title", 64, false},
      {"escape character", {{"Title", "R\xE9_x0041_"}}, true, "Title", 64, false},
      {"UTF-16, readable ModDate", {{"Title", utf16Title}, {"ModDate", kDate}}, true, "Title",
       64, false},
      {"UTF-16, unreadable ModDate", {{"Title", utf16Title}, {"ModDate", "never"}}, true,
       "Title", 64, false},
      {"ASCII, unreadable ModDate", {{"Title", "T"}, {"ModDate", "never"}}, true, "Title", 64,
       false},
      {"absent key", {{"Author", "A"}}, true, "Title", 64, false},
      {"empty value", {{"Title", ""}}, true, "Title", 64, false},
      {"no Info", {}, false, "Title", 64, false},
      {"Trapped name beside", {{"Title", "T"}, {"Trapped", "True", true}}, true, "Title", 64,
       false},
      // The XMP cannot be made from this Info: the Info value stands either way.
      {"other name beside", {{"Title", "T"}, {"Custom", "Oops", true}}, true, "Title", 64, false},
      {"date key", {{"CreationDate", kDate}}, true, "CreationDate", 64, true},
      {"other key", {{"Custom", "C"}}, true, "Custom", 64, true},
  };
  for (const InfoReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same document read twice: without its XMP, and after making it.
    auto read = [&](bool makeFirst, PDDoc* out) {
      PDDoc doc = NewDoc(c.withInfo ? &c.info : nullptr);
      *out = doc;
      // The result of RaisedBy is dropped on purpose: for the unsupported name the making fails,
      // and the read after it must still answer.
      if (makeFirst) RaisedBy([&] { PDDocGetXMP(doc); });
      return InfoRead(doc, c.key, c.size);
    };
    PDDoc fresh = nullptr, made = nullptr;
    const std::string answer = read(false, &fresh);
    EXPECT_EQ(answer, read(true, &made));
    // Checked on the document whose XMP was not requested, so it shows whether the read itself
    // made one. In the table only the date key and the custom key need that.
    EXPECT_EQ(fresh->xmp != nullptr, c.madeXMP);
  }
}
