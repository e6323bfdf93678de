// The save-time stream pipeline: outer ASCII85 removed, plain streams compressed, LZW replaced by
// Flate, and stream data encrypted on the way out. Rewritten streams are put into a file and read
// back by qpdf.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "cos/cos_save_transform.h"
#include "cos/cos_write.h"
#include "cos/tests/cos_mem_out.h"
#include "cos/tests/cos_open_env.h"
#include "testing/test_support.h"

namespace {

// Encode builds stored stream data, Prepare runs a stream through the save pipeline, and
// QpdfFiltered has an outside program decode the result. Tests combine the three so that the
// library's own decoder is not the sole judge of what it wrote.
class CosSaveTransformTest : public CosOpenTest {
 protected:
  // The bytes of `plain` through one encoding filter of the layer.
  std::string Encode(const char* filter, const std::string& plain, CosObj params = CosNewNull()) {
    // The raw pointer is kept beside the stream handle because the recorded text is read from it
    // after the writes. It is used only while out is in scope.
    auto* rec = new MemOStm;
    ASIOStm out(rec);
    {
      // The inner scope releases the chain before out is flushed, so whatever the filter still
      // emits when it ends is recorded before the text is taken.
      ASIOStm chain = CosOpenFilterChain(scratch_, CosNewName(nullptr, 0, ASAtomFromString(filter)),
                                         params, 0, out, 0);
      chain->Write(plain.data(), static_cast<int32_t>(plain.size()));
      chain->Flush();
    }
    out->Flush();
    rec->Drain();
    return rec->text;
  }

  // Both forms of the dictionary come from one pipeline result: the text is pasted into a new
  // file, the object serves lookups such as Filter and Length.
  struct Written {
    std::string dict;  // PDF text of the dictionary written
    std::string data;
    CosObj dictObj;
  };
  // What the writer gets for a stream: the pipeline's dictionary and data.
  static Written Prepare(CosObj stream, ASUns16 currentOutput) {
    CosObjectRec view(&stream, CosStream, true);
    // A nonzero currentOutput stands for a running save. With 0 the tests expect the stored
    // dictionary and data back.
    const COAndStream result = CosStreamPrepareForWrite(view, currentOutput);
    auto* rec = new MemOStm;
    ASIOStm out(rec);
    ASUns16 flag = 0;
    // The header argument 0 leaves out the object number line and endobj, so the text can stand
    // directly before the stream keyword in QpdfFiltered.
    CosObjWrite(result->dictionary, out, nullptr, 0, &flag);
    out->Flush();
    rec->Drain();
    Written w{rec->text, {}, result->dictionary};
    char buffer[4096];
    // The data's length is not asked for in advance. Reading goes on until a read delivers
    // nothing, and each round appends only lastCount bytes, since the last one may fill only part
    // of the buffer.
    for (;;) {
      result->data->Read(buffer, sizeof buffer);
      if (result->data->lastCount <= 0) break;
      w.data.append(buffer, static_cast<size_t>(result->data->lastCount));
    }
    return w;
  }

  // qpdf's filtered data of each object of a file made of the written streams.
  static std::map<int, std::string> QpdfFiltered(const std::map<int, Written>& streams) {
    PdfWriter pdf;
    // Objects 1 and 2 are taken by the catalog and an empty page tree, so the streams passed in
    // must have other numbers.
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The line break before endstream is not part of the data and is not counted in the Length
    // that w.dict carries.
    for (const auto& [number, w] : streams)
      pdf.Object(number, w.dict + "\nstream\r\n" + w.data + "\nendstream");
    pdf.Finish();
    lark_testing::TempDir dir;
    const std::string path = (dir / "out.pdf").string();
    // The temporary file stream is destroyed at the end of this statement, which flushes and
    // closes the file before qpdf opens it.
    std::ofstream(path, std::ios::binary) << pdf.text;
    std::map<int, std::string> filtered;
    for (const auto& entry : streams) {
      std::string out;
      // qpdf decodes JPEG data too: a DCT stream is compared as stored.
      const bool raw = entry.second.dict.find("/DCTDecode") != std::string::npos;
      const int rc = lark_testing::RunProcess(
          {"qpdf", "--show-object=" + std::to_string(entry.first),
           raw ? "--raw-stream-data" : "--filtered-stream-data", path},
          "", &out);
      // A failure is recorded without leaving the loop, so the remaining objects are still read
      // and the map gets an entry for each stream.
      EXPECT_EQ(rc, 0) << "object " << entry.first;
      filtered[entry.first] = out;
    }
    return filtered;
  }

  void SetUp() override {
    CosOpenTest::SetUp();
    scratch_ = CosDocNew(0);
  }
  // Reverse order of SetUp: the scratch document is closed before the base fixture goes. Errors
  // from the close are dropped so that the base teardown still runs.
  void TearDown() override {
    CosDropErrors([&] { CosDocClose(scratch_); });
    CosOpenTest::TearDown();
  }

  // Holds dictionaries and arrays a test builds by hand, apart from the document it opens from
  // file bytes.
  CosDoc scratch_ = nullptr;
};

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

TEST_F(CosSaveTransformTest, SaveFlagsRewriteStreamsAsQpdfReadsThem) {
  if (!lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf is missing";
  // One row is 12 characters of text, 10 digits and a line feed, 23 bytes in all. The 40 rows make
  // 920 bytes, and the row length has to match the Columns value used below.
  const std::string plain = Repeat("row of text 0123456789\n", 40);
  const std::string squeezable(20, 'a');
  // Twenty bytes with no value repeated, so Flate finds nothing to shorten. It has the same length
  // as squeezable, which leaves the content as the only difference between objects 10 and 11.
  const std::string noisy = "\x8f\x13q\xe2\x07Z\xc1\x9b\x44\xfe\x02\x77\xd0\x31\xaa\x5c\x90\x0e\x6b\x21";
  const std::string jpegLike = "\xff\xd8\xff\xe0 compared as stored \xff\xd9";

  CosObj parms = CosNewDict(scratch_, 0);
  CosDictPut(parms, ASAtomFromString("Predictor"), CosNewInteger(nullptr, 0, 12));
  CosDictPut(parms, ASAtomFromString("Columns"), CosNewInteger(nullptr, 0, 23));
  // Kept in a variable because object 13 must come out with exactly these bytes once its ASCII85
  // layer is gone.
  const std::string predicted = Encode("FlateDecode", plain, parms);

  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.Stream(10, "", squeezable);
  w.Stream(11, "", noisy);
  // This text would compress well, but the stream is XML metadata and is expected to stay
  // readable, without a filter.
  w.Stream(12, "/Type /Metadata /Subtype /XML", plain);
  // Filters are listed in decoding order, so the data is encoded the other way round: Flate with
  // the predictor first, ASCII85 last. The null in DecodeParms pairs with ASCII85.
  w.Stream(13,
           "/Filter [/ASCII85Decode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 23 "
           ">>]",
           Encode("ASCII85Decode", predicted));
  // Only the outer LZW layer may go here. The inner data belongs to DCTDecode and has to pass
  // through untouched.
  w.Stream(14, "/Filter [/LZWDecode /DCTDecode]", Encode("LZWDecode", jpegLike));
  // The LZW layer lies inside a Flate layer. Both are expected to end up as one FlateDecode name
  // instead of an array of two.
  w.Stream(15, "/Filter [/FlateDecode /LZWDecode]",
           Encode("FlateDecode", Encode("LZWDecode", plain)));
  w.Stream(16, "/Filter /LZWDecode", Encode("LZWDecode", plain));
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  doc->saveFlags = kCosSaveStripASCII85 | kCosSaveCompressPlain | kCosSaveLZWToFlate;

  std::map<int, Written> written;
  for (int n : {10, 11, 12, 13, 14, 15, 16}) written[n] = Prepare(CosDocGetObjByID(doc, n), 1);
  const auto filterOf = [&](int n) { return Get(written[n].dictObj, "Filter"); };
  // The type is tested first, so a null or an array gives false and the name's text is never asked
  // for.
  const auto nameIs = [](CosObj obj, const char* text) {
    return CosObjGetType(obj) == CosName && CosNameValueAsString(obj) == text;
  };

  EXPECT_TRUE(nameIs(filterOf(10), "FlateDecode"));
  // The name alone would not show that the data changed; fewer than 20 bytes does.
  EXPECT_LT(written[10].data.size(), 20u);
  EXPECT_TRUE(CosObjIsNull(filterOf(11)));
  EXPECT_EQ(written[11].data, noisy);
  EXPECT_TRUE(CosObjIsNull(filterOf(12)));
  EXPECT_EQ(written[12].data, plain);
  EXPECT_TRUE(nameIs(filterOf(13), "FlateDecode"));
  // The two-element DecodeParms array has become the plain dictionary of the one filter left, so
  // Predictor is found without indexing.
  EXPECT_EQ(CosIntegerValue(Get(Get(written[13].dictObj, "DecodeParms"), "Predictor")), 12);
  EXPECT_EQ(written[13].data, predicted);
  EXPECT_TRUE(nameIs(filterOf(14), "DCTDecode"));
  EXPECT_EQ(written[14].data, jpegLike);
  EXPECT_TRUE(nameIs(filterOf(15), "FlateDecode"));
  EXPECT_TRUE(nameIs(filterOf(16), "FlateDecode"));
  for (auto& [n, entry] : written)
    EXPECT_EQ(CosInteger64Value(Get(entry.dictObj, "Length")),
              static_cast<ASInt64>(entry.data.size()))
        << "object " << n;
  // The stored objects are unchanged.
  EXPECT_EQ(CosArrayLength(Get(CosStreamDict(CosDocGetObjByID(doc, 15)), "Filter")), 2);

  const std::map<int, std::string> filtered = QpdfFiltered(written);
  // Two decoders are compared: qpdf on the rewritten stream and the library on the original one.
  // Object 14 is checked apart because its data is fetched raw.
  for (int n : {10, 11, 12, 13, 15, 16})
    EXPECT_EQ(filtered.at(n), StreamBytes(CosDocGetObjByID(doc, n))) << "object " << n;
  EXPECT_EQ(filtered.at(14), jpegLike);
}

// Both streams would be rewritten under these flags during a save, so unchanged output shows that
// currentOutput 0 overrides the flags.
TEST_F(CosSaveTransformTest, OutsideASaveTheStoredDataIsWritten) {
  PdfWriter w = PdfBasic();
  w.Stream(7, "/Filter /LZWDecode", Encode("LZWDecode", "abcabcabc"));
  w.Stream(8, "", std::string(64, 'z'));
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  doc->saveFlags = kCosSaveCompressPlain | kCosSaveLZWToFlate;
  for (int n : {7, 8}) {
    const CosObj stream = CosDocGetObjByID(doc, n);
    const Written out = Prepare(stream, 0);
    // Equality of the objects is wanted here, not equal content: the stream's own dictionary is
    // handed back.
    EXPECT_TRUE(out.dictObj == CosStreamDict(stream));
    EXPECT_EQ(out.data, StreamBytes(stream, kCosOpenRaw));
  }
  // Without the flags a save writes them as stored too.
  doc->saveFlags = 0;
  EXPECT_EQ(Prepare(CosDocGetObjByID(doc, 8), 1).data, std::string(64, 'z'));
}

// DecodeParms must have the same shape as Filter: one dictionary for one name, or an array with as
// many entries, each null or a dictionary. Each stream breaks this in its own way.
TEST_F(CosSaveTransformTest, MismatchedDecodeParmsAreRefused) {
  PdfWriter w = PdfBasic();
  const std::string lzw = Encode("LZWDecode", "abc");
  w.Stream(7, "/Filter [/LZWDecode /FlateDecode] /DecodeParms << /EarlyChange 1 >>", lzw);
  w.Stream(8, "/Filter [/LZWDecode /FlateDecode] /DecodeParms [null]", lzw);
  w.Stream(9, "/Filter /LZWDecode /DecodeParms [null]", lzw);
  w.Stream(10, "/Filter [/LZWDecode /FlateDecode] /DecodeParms [5 null]", lzw);
  // This has the same fault as object 8, one entry for two filters, but the outer filter is
  // ASCII85, and a different error code is expected.
  w.Stream(11, "/Filter [/ASCII85Decode /FlateDecode] /DecodeParms [null]", "z~>");
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  doc->saveFlags = kCosSaveStripASCII85 | kCosSaveLZWToFlate;
  const std::pair<int, ASErrorCode> cases[] = {
      {7, 0x2002002D}, {8, 0x20020015}, {9, 0x2002002C}, {10, 0x2002002C}, {11, 0x20010018}};
  for (const auto& c : cases) {
    const int n = c.first;
    EXPECT_EQ(RaisedBy([&] { Prepare(CosDocGetObjByID(doc, n), 1); }), c.second) << "object " << n;
  }
}

// The remaining filters are taken from source and stored in target: [A85 Fl RL] in source becomes
// [Fl RL] in target.
TEST_F(CosSaveTransformTest, DropFirstFilter) {
  CosDoc doc = scratch_;
  const auto names = [&](std::initializer_list<const char*> list) {
    const CosObj array = CosNewArray(doc, 0, 0);
    for (const char* n : list)
      CosArrayPut(array, CosArrayLength(array), CosNewNameFromString(doc, 0, n));
    return array;
  };
  const CosObj source = CosNewDict(doc, 0);
  CosDictPut(source, ASAtomFromString("Filter"), names({"A85", "Fl", "RL"}));
  const CosObj target = CosNewDict(doc, 0);
  CosDictDropFirstFilter(doc, source, target);
  const CosObj rest = Get(target, "Filter");
  ASSERT_EQ(CosArrayLength(rest), 2);
  EXPECT_EQ(CosNameValueAsString(CosArrayGet(rest, 0)), "Fl");
  EXPECT_FALSE(CosDictKnown(target, ASAtomFromString("DecodeParms")));

  const CosObj single = CosNewDict(doc, 0);
  CosDictPut(single, ASAtomFromString("Filter"), CosNewNameFromString(doc, 0, "A85"));
  CosDictPut(single, ASAtomFromString("DecodeParms"), CosNewDict(doc, 0));
  // The target starts with its own Filter and DecodeParms, so their absence afterwards shows that
  // they were removed and not merely left unwritten.
  const CosObj copy = CosNewDict(doc, 0);
  CosDictPut(copy, ASAtomFromString("Filter"), CosNewNameFromString(doc, 0, "A85"));
  CosDictPut(copy, ASAtomFromString("DecodeParms"), CosNewDict(doc, 0));
  CosDictDropFirstFilter(doc, single, copy);
  EXPECT_FALSE(CosDictKnown(copy, ASAtomFromString("Filter")));
  EXPECT_FALSE(CosDictKnown(copy, ASAtomFromString("DecodeParms")));
}

// The object key and RC4, computed by Python from the file key, for an independent check.
const char* kRC4Script = R"(
import hashlib, sys
data = sys.stdin.buffer.read()
)";

TEST_F(CosSaveTransformTest, PendingKeyEncryptsStreamsOfTheSavedFile) {
  PdfWriter w = PdfBasic();
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  const CosObj stream = CosDocGetObjByID(doc, 4);
  const std::string plain = StreamBytes(stream, kCosOpenRaw);

  // A file key of 16 bytes, version 2, held masked as the document holds keys.
  ASUns8 fileKey[16];
  for (int i = 0; i < 16; ++i) fileKey[i] = static_cast<ASUns8>(0x30 + i * 7);
  doc->pendingKey.bytes = static_cast<ASUns8*>(ASMallocOrRaise(16));
  std::memcpy(doc->pendingKey.bytes, fileKey, 16);
  // Only the document's copy is masked. fileKey stays clear, since the Python script and the later
  // CosDocSetCryptKey call need the real bytes.
  CosMaskKeyBytes(doc->pendingKey.bytes, 16);
  doc->pendingKey.length = 16;
  doc->pendingKey.method = 2;

  const Written saved = Prepare(stream, 1);
  EXPECT_EQ(CosInteger64Value(Get(saved.dictObj, "Length")), static_cast<ASInt64>(plain.size()));
  // RC4 adds no padding or prefix, so the encrypted data and its Length keep the size of the plain
  // data.
  ASSERT_EQ(saved.data.size(), plain.size());
  EXPECT_NE(saved.data, plain);

  std::string hexKey;
  for (ASUns8 b : fileKey) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hexKey += two;
  }
  // The object key is the MD5 of 21 bytes: the 16-byte file key, object number 4 in three bytes,
  // low byte first, and generation 0 in two.
  const std::string script = std::string(kRC4Script) + R"(
k = hashlib.md5(bytes.fromhex(')" + hexKey + R"(') + bytes([4, 0, 0, 0, 0])).digest()[:16]
s = list(range(256)); j = 0
for i in range(256):
    j = (j + s[i] + k[i % len(k)]) % 256; s[i], s[j] = s[j], s[i]
i = j = 0; out = bytearray()
for c in data:
    i = (i + 1) % 256; j = (j + s[i]) % 256; s[i], s[j] = s[j], s[i]
    out.append(c ^ s[(s[i] + s[j]) % 256])
sys.stdout.write(out.hex())
)";
  std::string plainHex;
  for (unsigned char c : plain) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    plainHex += two;
  }
  // RC4 is its own inverse, so encrypting the saved bytes again must give the plain ones. Hex
  // output keeps binary data out of the text pipe.
  EXPECT_EQ(lark_testing::RunPython(script, saved.data), plainHex);

  // Outside a save, a document without a current key writes the data as stored.
  EXPECT_EQ(Prepare(stream, 0).data, plain);
  CosCryptKeyErase(&doc->pendingKey);
  doc->pendingKey.method = 0;
  // A save without encryption data of its own and a plain file writes the data as stored.
  EXPECT_EQ(Prepare(stream, 1).data, plain);
  // With the file's key and no save key, a save keeps the file's encryption: what is read
  // decrypted goes out encrypted again, as stored.
  CosDocSetCryptKey(doc, 2, fileKey, 16);
  const std::string decrypted = StreamBytes(stream, kCosOpenDecrypted);
  // The stored bytes were never encrypted, so decrypting them scrambles them. If they came out
  // equal, the key would not be in force and the next two checks would prove nothing.
  ASSERT_NE(decrypted, plain);
  EXPECT_EQ(Prepare(stream, 1).data, plain);
  EXPECT_EQ(Prepare(stream, 0).data, plain);
  CosDocSetCryptKey(doc, 0, nullptr, 0);
}

TEST_F(CosSaveTransformTest, EncryptingStreamRunsTheCipherAcrossBuffers) {
  std::string plain;
  // i * 31 alone repeats every 256 bytes. The shifted term adds 1 every 128 bytes, so a block
  // repeated or put out of place shows up.
  for (int i = 0; i < 10000; ++i) plain += static_cast<char>(i * 31 + (i >> 7));
  const AS_vector<ASUns8> key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  auto* rec = new MemOStm;
  ASIOStm sink(rec);
  {
    ASIOStm enc = CosCryptEncryptStmNew(sink, key, 2);
    // Uneven pieces, so writes straddle the buffer.
    for (size_t at = 0; at < plain.size(); at += 777)
      enc->Write(plain.data() + at, static_cast<int32_t>(std::min<size_t>(777, plain.size() - at)));
    enc->Flush();
  }
  rec->Drain();
  std::string whole = plain;
  // The reference runs over the whole text in one call, in place. The stream matches it only if
  // the cipher state carries on from one buffer to the next.
  CosRC4Crypt(reinterpret_cast<const ASUns8*>(whole.data()), static_cast<ASUns32>(whole.size()),
              reinterpret_cast<ASUns8*>(whole.data()), key);
  EXPECT_EQ(rec->text, whole);
  // AES takes keys of 16 or 32 bytes only.
  EXPECT_EQ(RaisedBy([&] { CosCryptEncryptStmNew(sink, key, 6); }), 0x40000003u);
}

}  // namespace
