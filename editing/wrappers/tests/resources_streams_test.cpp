// Resources, XObjects and image XObjects; streams made from data and filter chains, read back,
// checked against Python's zlib and, after a full save, against qpdf.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cos/cos_streams.h"
#include "cos/tests/cos_save_env.h"
#include "editing/wrappers/pdf_resource.h"
#include "editing/wrappers/pdf_stream.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

// Byte i is (i * 31 + i / 7) mod 256, so runs are repeatable and the data contains zero bytes and
// values above 127. For i = 9 this is 279 + 1 = 280, stored as 24. The i / 7 term keeps the
// pattern from simply repeating after 256 bytes.
std::string TestData(size_t n) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
  return data;
}

// Borrows the string's storage without copying, so the string must outlive the use of the pointer.
const ASUns8* Bytes(const std::string& s) { return reinterpret_cast<const ASUns8*>(s.data()); }

// Passing the length explicitly keeps zero bytes inside the data; a C string conversion would stop
// at the first one.
std::string ReadAll(const PDFBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()),
                     static_cast<size_t>(buffer.Length()));
}

// The stream's stored bytes, still encoded.
std::string Stored(CosObj stream) {
  // kCosOpenRaw leaves the filters out of the read, which lets a test tell what was written from
  // what decodes correctly.
  ASStm stm = CosStreamOpenStm(stream, kCosOpenRaw);
  const std::string bytes = ReadAll(PDFStm(stm).ReadBuffer(-1));
  return bytes;
}

using WrapperResourceTest = WrapperTest;

TEST_F(WrapperResourceTest, ConstructorsMakeIndirectObjects) {
  const PDFDoc doc(cosDoc);
  const PDFResource dict(doc, CosDict, 4);
  EXPECT_EQ(CosObjGetType(dict.GetCosObj()), CosDict);
  EXPECT_TRUE(CosObjIsIndirect(dict.GetCosObj()));
  const PDFResource array(doc, CosArray, 3);
  EXPECT_EQ(CosObjGetType(array.GetCosObj()), CosArray);
  EXPECT_TRUE(CosObjIsIndirect(array.GetCosObj()));
  EXPECT_EQ(CosArrayLength(array.GetCosObj()), 0);
  const PDFResource name(doc, Atom("DeviceRGB"));
  EXPECT_TRUE(CosObjIsIndirect(name.GetCosObj()));
  EXPECT_EQ(CosNameValue(name.GetCosObj()), Atom("DeviceRGB"));
  // A kind other than dictionary or array gives a resource that knows its document but holds the
  // null object, so IsValid and HasObject differ here.
  const PDFResource other(doc, CosString, 3);
  EXPECT_TRUE(other.IsValid());
  EXPECT_FALSE(other.HasObject());
  EXPECT_EQ(CosObjGetType(other.GetCosObj()), CosNull);
  EXPECT_EQ(other.GetCosDoc(), cosDoc);
  // A default-made resource lacks the document as well, unlike the one above.
  const PDFResource empty;
  EXPECT_FALSE(empty.HasObject());
  EXPECT_EQ(empty.GetType(), ASAtomNull);
  EXPECT_EQ(empty.GetCosDoc(), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDFResource(doc, CosArray, -1); }), 0x40010018u);

  // The entry is put through the object handle after the wrapper was made, and the wrapper must
  // see it. Subtype is still absent and reads as ASAtomNull.
  CosDictPut(dict.GetCosObj(), Atom("Type"), CosNewName(cosDoc, 0, Atom("Pattern")));
  EXPECT_EQ(dict.GetType(), Atom("Pattern"));
  EXPECT_EQ(dict.GetSubtype(), ASAtomNull);
}

TEST_F(WrapperResourceTest, TypesOfStreamsAndImageDefaults) {
  const PDFDoc doc(cosDoc);
  const std::string data = "\x01\x02\x03";
  const PDFStream stream(doc, Bytes(data), 3, 0, nullptr, 0);
  const CosObj s = stream.GetCosObj();
  // These entries go into the dictionary of the stream itself, so each wrapper made over s below
  // shares them.
  CosDictPut(s, Atom("Type"), CosNewName(cosDoc, 0, Atom("XObject")));
  CosDictPut(s, Atom("Subtype"), CosNewName(cosDoc, 0, Atom("Image")));
  CosDictPut(s, Atom("Width"), CosNewInteger(cosDoc, 0, 3));

  // The resource reads dictionaries only; the XObject reads the stream's dictionary.
  const PDFResource resource(doc, stream);
  EXPECT_EQ(resource.GetType(), ASAtomNull);
  const PDFXObject xobject(doc, s);
  EXPECT_EQ(xobject.GetType(), Atom("XObject"));
  // Asking through a base reference checks that the call still reaches the XObject's way of
  // reading, which looks in the stream's dictionary.
  const PDFResource& asResource = xobject;
  EXPECT_EQ(asResource.GetSubtype(), Atom("Image"));

  const PDFImageXObject image(doc, s);
  EXPECT_EQ(image.GetWidth(), 3);
  // Height and BitsPerComponent were not put, so these are the fallback answers: 0 for the size
  // and 1 for the depth.
  EXPECT_EQ(image.GetHeight(), 0);
  EXPECT_EQ(image.GetBitsPerComponent(), 1);
  // Starts at 1 so that the 0 expected afterwards proves the call wrote the flag. The default
  // intent is returned even though the key is missing.
  ASBool found = 1;
  EXPECT_EQ(image.GetIntent(&found), Atom("RelativeColorimetric"));
  EXPECT_EQ(found, 0);
  // The image wrapper already exists at this point, so the new answers below show that it reads
  // the dictionary at each call and keeps no copy from construction.
  CosDictPut(s, Atom("Intent"), CosNewName(cosDoc, 0, Atom("Perceptual")));
  CosDictPut(s, Atom("BitsPerComponent"), CosNewInteger(cosDoc, 0, 8));
  EXPECT_EQ(image.GetIntent(&found), Atom("Perceptual"));
  EXPECT_EQ(found, 1);
  EXPECT_EQ(image.GetBitsPerComponent(), 8);
}

TEST_F(WrapperResourceTest, FlateStreamsRoundTripWithPythonZlib) {
  const PDFDoc doc(cosDoc);
  const std::string data = TestData(5000);

  // Encoded here, inflated by Python.
  const PDFStream encoded(doc, Bytes(data), 5000, 1, PDFFlateFilter(doc));
  const CosObj s = encoded.GetCosObj();
  EXPECT_TRUE(CosObjIsIndirect(s));
  // A single filter is written as a bare name, not as an array of one, and without parameters
  // there is no DecodeParms entry.
  EXPECT_EQ(CosNameValue(CosDictGet(s, Atom("Filter"))), Atom("FlateDecode"));
  EXPECT_FALSE(CosDictKnown(s, Atom("DecodeParms")));
  const std::string stored = Stored(s);
  EXPECT_LT(stored.size(), data.size());
  // An independent decoder is needed here: a mistake shared by our encoder and decoder would
  // cancel out in the round trip that follows.
  EXPECT_EQ(PythonZlib(stored, "decompress"), data);
  EXPECT_EQ(ReadAll(encoded.ReadBuffer(-1)), data);
  // The limit counts decoded bytes, and the read starts at the beginning again although the
  // previous call has read everything.
  EXPECT_EQ(ReadAll(encoded.ReadBuffer(10)), data.substr(0, 10));
  const PDFFilterList filters = encoded.GetFilters();
  ASSERT_EQ(filters.Count(), 1);
  EXPECT_EQ(CosNameValue(filters.GetAt(0).GetName()), Atom("FlateDecode"));

  // Deflated by Python, stored as it is and decoded here.
  const std::string deflated = PythonZlib(data, "compress");
  // "!" is what RunOverFile answers when the command fails; stopping here keeps that mark from
  // being stored as if it were deflated data.
  ASSERT_NE(deflated, "!");
  // The 0 before the filter means the bytes are already encoded: Flate is recorded in the
  // dictionary but not applied, so the stored bytes must equal the input.
  const PDFStream given(doc, Bytes(deflated), static_cast<ASInt32>(deflated.size()), 0,
                        PDFFlateFilter(doc));
  EXPECT_EQ(Stored(given.GetCosObj()), deflated);
  EXPECT_EQ(ReadAll(given.ReadBuffer(-1)), data);

  // From a reader: the caller's source stays open.
  const PDFStm source(ASMemStmOpenRead(data.data(), 5000));
  const PDFFilterList flate{PDFFlateFilter(doc)};
  const PDFStream fromStm(doc, source, 5000, 1, flate);
  EXPECT_EQ(ReadAll(fromStm.ReadBuffer(-1)), data);
}

TEST_F(WrapperResourceTest, FilterEntriesOfNewStreams) {
  const PDFDoc doc(cosDoc);
  const std::string data = "plain";
  const PDFStream plain(doc, Bytes(data), 5, 0, nullptr, 0);
  EXPECT_FALSE(CosDictKnown(plain.GetCosObj(), Atom("Filter")));
  EXPECT_EQ(plain.GetFilters().Count(), 0);
  EXPECT_EQ(ReadAll(plain.ReadBuffer(-1)), data);

  // Two filters, one with parameters: both arrays are written.
  const CosObj parms = CosNewDict(cosDoc, 0);
  // Predictor 1 means no prediction, so the parameters are present without changing the decoded
  // bytes.
  CosDictPut(parms, Atom("Predictor"), CosNewInteger(cosDoc, 0, 1));
  PDFFilterList chain;
  // Decoding follows list order, so the hexadecimal layer is the outer one: the data is deflated
  // first and then written as hex digits.
  chain.Append(PDFFilter(doc, Atom("ASCIIHexDecode")));
  chain.Append(PDFFilter(doc, CosNewName(cosDoc, 0, Atom("FlateDecode")), parms));
  const PDFStm source(ASMemStmOpenRead(data.data(), 5));
  const PDFStream two(doc, source, 5, 1, chain);
  const CosObj s = two.GetCosObj();
  EXPECT_EQ(CosArrayLength(CosDictGet(s, Atom("Filter"))), 2);
  const CosObj written = CosDictGet(s, Atom("DecodeParms"));
  ASSERT_EQ(CosArrayLength(written), 2);
  // The filter without parameters gets a null placeholder, which keeps index 1 of DecodeParms
  // matched with index 1 of Filter.
  EXPECT_EQ(CosObjGetType(CosArrayGet(written, 0)), CosNull);
  EXPECT_EQ(ReadAll(two.ReadBuffer(-1)), data);
  const PDFFilterList back = two.GetFilters();
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(CosDictGetByString(back.GetAt(1).GetDecodeParms(), "Predictor"),
            CosNewInteger(cosDoc, 0, 1));

  // Two filters without parameters: no DecodeParms.
  const ASAtom names[] = {Atom("ASCIIHexDecode"), Atom("FlateDecode")};
  const PDFStream bare(doc, Bytes(data), 5, 1, names, 2);
  EXPECT_FALSE(CosDictKnown(bare.GetCosObj(), Atom("DecodeParms")));
  EXPECT_EQ(ReadAll(bare.ReadBuffer(-1)), data);
}

TEST_F(WrapperResourceTest, ObjectLayerErrorsComeOutAsPDFError) {
  const PDFDoc doc(cosDoc);
  const std::string data = "abc";
  // The outcome is taken apart by hand because the test fixes the error system but not the exact
  // code.
  const WrapperOutcome unknown =
      WrapperRun([&] { PDFStream(doc, Bytes(data), 3, 1, PDFFilter(doc, Atom("NoSuchDecode"))); });
  EXPECT_TRUE(unknown.pdfError);
  EXPECT_NE(unknown.code, 0u);
  EXPECT_EQ(ASErrorSystem(unknown.code), kCosErrorSystem);
  EXPECT_PDF_ERROR([] { PDFStream().OpenStm(); }, 0x20010014);
  EXPECT_PDF_ERROR([&] { PDFStream(doc, nullptr, 3, 0, nullptr, 0); }, 0x40000003);
  // Encoding a source shorter than the length it was given.
  const PDFStm shortSource(ASMemStmOpenRead(data.data(), 3));
  EXPECT_PDF_ERROR(
      [&] { PDFStream(doc, shortSource, 10, 1, PDFFilterList(PDFFlateFilter(doc))); },
      CosError(kCosErrStreamTooShort));
}

// Built on the saver fixture and not on WrapperTest, so the test has to make and close its own
// document.
class WrapperSavedStreamTest : public CosSaverTest {};

TEST_F(WrapperSavedStreamTest, QpdfReadsBackTheInputBytes) {
  CosDoc cosDoc = CosDocNew(0);
  const PDFDoc doc(cosDoc);
  const CosObj root = CosNewDict(cosDoc, 1);
  const CosObj pages = CosNewDict(cosDoc, 1);
  CosDictPutByString(root, "Type", CosNewName(cosDoc, 0, ASAtomFromString("Catalog")));
  CosDictPutByString(root, "Pages", pages);
  CosDictPutByString(pages, "Type", CosNewName(cosDoc, 0, ASAtomFromString("Pages")));
  CosDictPutByString(pages, "Kids", CosNewArray(cosDoc, 0, 0));
  // No kids and a count of 0 form an empty page tree, which is enough structure for the qpdf
  // check.
  CosDictPutByString(pages, "Count", CosNewInteger(cosDoc, 0, 0));
  CosDocSetRoot(cosDoc, root);
  const std::string data = TestData(3000);
  const PDFStream stream(doc, Bytes(data), 3000, 1, PDFFlateFilter(doc));
  // Hanging the stream on the catalog makes it reachable from the root of the saved file.
  CosDictPutByString(root, "Data", stream.GetCosObj());
  // Taken while the document is still open. Asking qpdf for this number works because the full
  // save keeps the object's number.
  const ASUns32 number = CosObjGetID(stream.GetCosObj());
  const std::string saved = FullSave(cosDoc);
  CosDocClose(cosDoc);
  EXPECT_EQ(QpdfCheck(saved), 0);
  EXPECT_EQ(RunOverFile(saved, "qpdf --show-object=" + std::to_string(number) +
                                   " --filtered-stream-data in"),
            data);
  // The raw bytes must differ from the input; otherwise the comparison above would pass for a
  // stream stored without encoding.
  EXPECT_NE(RunOverFile(saved, "qpdf --show-object=" + std::to_string(number) +
                                   " --raw-stream-data in"),
            data);
}

}  // namespace
