// Stream classes, stream objects and filter chains: file windows and the repair of a short
// Length, shared readers, output from a base offset, creating streams from sources, opening them
// in their modes, page contents read as one, and the filters a dictionary names.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cos/cos_streams_private.h"
#include "cos/cos_support_filters.h"
#include "cos/tests/cos_test_env.h"
#include "support/streams/as_stm_mem.h"

namespace {

using std::string_literals::operator""s;

// Fixture shared by the stream tests. It builds stream objects in two ways: FileStream points at
// bytes lying in a file, as parsed streams do, while NewStream hands over a memory source that is
// closed at once. Read and ReadAll then drain what an open returns, so a test can compare whole
// strings.
class CosStreamTest : public CosValuesTest {
 protected:
  // The files are closed and removed before the base class tears down. The list is then cleared,
  // so no handle in it can be closed a second time.
  void TearDown() override {
    for (ASFile f : files_) ASFileCloseRemove(f);
    files_.clear();
    CosValuesTest::TearDown();
  }

  // A new file holding bytes, on the in-memory file system (or the default one), closed and
  // removed after the test.
  ASFile NewFile(const std::string& bytes, bool onDisk = false) {
    // The in-memory file system is the default; the disk is for a test that places its data at a
    // very large offset.
    ASFileSys fs = onDisk ? ASGetDefaultFileSys() : ASGetRamFileSys();
    ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
    ASFile file = nullptr;
    EXPECT_EQ(ASFileSysOpenFile64(fs, path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate,
                                  &file),
              0);
    ASFileSysReleasePathName(fs, path);
    // The fixture owns the handle from here on, so tests must not close it themselves. The write
    // below leaves the file position behind the last byte, and a test that reads the file directly
    // has to set the position first.
    files_.push_back(file);
    if (!bytes.empty()) ASFileWrite(file, bytes.data(), static_cast<ASInt32>(bytes.size()));
    return file;
  }

  // A stream object whose data is a window of a file, as a parsed stream's is.
  static CosObj FileStream(CosDoc doc, ASFile file, ASInt64 start, ASInt64 length,
                           CosObj dict = CosNewNull()) {
    if (CosObjIsNull(dict)) dict = CosNewDict(doc, 0);
    // A dictionary passed in is changed: its Length is replaced by the given length. Tests pass a
    // wrong length on purpose to see how opens deal with it.
    CosDictPutByString(dict, "Length", CosNewInteger64(doc, 0, length));
    CosStreamDataSource data;
    data.file = file;
    data.start = start;
    data.length = length;
    // The body is put together directly instead of going through CosNewStream, because the data
    // has to stay in the caller's file at start. That is what makes opens go through the file
    // window and, in encrypted documents, through decryption.
    ObjMaster* master = CosDocNewMasterWithBody(
        doc, 1, StreamBodyNew(doc, data, start, dict, false, false, CosNewNull(), false),
        CosStream);
    // PDF does not allow a stream to be stored inside an object stream, so this object must not be
    // marked as compressible.
    master->SetCompressible(false);
    CosObj stream = master->GetCosObj();
    // The link from the dictionary to its stream can be set only now: the body needs the
    // dictionary first, and the stream object exists only once its master has been made.
    CosObjSetContainer(dict, stream, 0);
    return stream;
  }

  // Reads until a call delivers no bytes. The small default chunk of 7 makes most texts here take
  // several reads, so errors at chunk borders show up; chunk must be positive, since a size of 0
  // would look like the end at once.
  static std::string ReadAll(const ASIOStm& in, int32_t chunk = 7) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (;;) {
      const int32_t n = in->Read(buffer.data(), chunk)->lastCount;
      if (n <= 0) return out;
      out.append(buffer.data(), static_cast<size_t>(n));
    }
  }

  // Each call opens the stream anew and so starts at its first byte. Errors raised by the open or
  // by the reads reach the caller, which lets tests wrap this in RaisedBy.
  static std::string Read(CosObj stream, ASUns16 mode) {
    return ReadAll(CosStreamOpenIOStm(stream, mode));
  }

  // A stream made from bytes, with an optional filter stored encoded.
  static CosObj NewStream(CosDoc doc, const std::string& bytes, CosObj dict = CosNewNull(),
                          ASUns16 encode = 0) {
    // Callers pass temporary strings and read the stream later, so the finished stream must not
    // depend on bytes or on this source.
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The last argument is the source length. When encoding, -1 stands for all of the source;
    // without encoding, 0 is passed, and the tests expect the full bytes back all the same.
    const CosObj stream =
        CosNewStream(doc, 1, source, 0, encode, dict, CosNewNull(), encode ? -1 : 0);
    ASStmClose(source);
    return stream;
  }

  // The 0 makes the dictionary direct, which is what a stream needs: CosStreamSetData refuses an
  // indirect one, as CreatingStreamsFromSources checks.
  static CosObj Dict(CosDoc doc, std::initializer_list<std::pair<const char*, CosObj>> entries) {
    const CosObj dict = CosNewDict(doc, 0);
    for (const auto& [key, value] : entries) CosDictPutByString(dict, key, value);
    return dict;
  }
  static CosObj Name(CosDoc doc, const char* text) { return CosNewNameFromString(doc, 0, text); }
  static CosObj Int(CosDoc doc, ASInt32 v) { return CosNewInteger(doc, 0, v); }

 private:
  std::vector<ASFile> files_;
};

// ---- Stream classes -----------------------------------------------------------------------

TEST_F(CosStreamTest, FileWindowsStopAtTheirEndAndTheFilesEnd) {
  ASFile file = NewFile("0123456789");
  // The arguments after the buffer size are start, length and the repair flag. A length of 0 gives
  // an empty stream even though bytes follow at offset 4.
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 4, 0, 0)), "");
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 2, 3, 0)), "234");
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 4, 7, 0)), "456789");  // one past the end
  // The window covers file offsets 3 to 7, \"34567\", and positions count from its start. Seeking
  // to 2 therefore lands on the file's \"5\", and -1 from the end lands on \"7\", the last byte of
  // the window and not of the file.
  ASIOStm window = CosFileIStmNew(file, 1024, 3, 5, 0);
  window->Seek(2, kASIOStmFromStart);
  EXPECT_EQ(window->Tell(), 2);
  EXPECT_EQ(ReadAll(window), "567");
  window->Seek(-1, kASIOStmFromEnd);
  EXPECT_EQ(ReadAll(window), "7");
}

TEST_F(CosStreamTest, ShortLengthIsRepairedInDecodedOpensOnly) {
  ASFile file = NewFile("abcdefXYZ\r\nendstream\nendobj 3 0 obj");
  // The stated length is 6, but the keyword comes after 11 bytes, so the repair extends the data
  // to include XYZ and the line end. Chunks of 1 and 64 bytes must agree, because the repair may
  // not depend on how the caller reads.
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 0, 6, 1), 1), "abcdefXYZ\r\n");
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 0, 6, 1), 64), "abcdefXYZ\r\n");
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 0, 6, 0)), "abcdef");
  // A window whose bytes are followed by a line end and the keyword is whole.
  EXPECT_EQ(ReadAll(CosFileIStmNew(file, 1024, 0, 9, 1)), "abcdefXYZ");

  CosDoc doc = CosDocNew(0);
  const CosObj stream = FileStream(doc, file, 0, 6);
  EXPECT_EQ(Read(stream, kCosOpenDecoded), "abcdefXYZ\r\n");
  // These modes keep to the stated six bytes. kCosOpenDecoded cannot be among them, since it reads
  // eleven bytes from the same stream just above.
  for (ASUns16 mode : {0, 1, 3, 4, 5}) EXPECT_EQ(Read(stream, mode), "abcdef") << mode;
  // Without a following keyword the repair gives up at the end of the file.
  ASFile bare = NewFile("abcdef and no keyword");
  // A failed repair falls back to the stated three bytes instead of handing out the rest of the
  // file.
  EXPECT_EQ(ReadAll(CosFileIStmNew(bare, 1024, 0, 3, 1)), "abc");
}

TEST_F(CosStreamTest, SharedReadersKeepTheirOwnPositions) {
  const std::string text = "shared source bytes";
  ASIOStm source = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  // A position other than 0 shows two things below: the readers begin at the first byte regardless
  // of it, and it is the same again afterwards.
  source->SetPos(5);
  ASIOStm a(new TellingStreamRec(source)), b(new TellingStreamRec(source));
  std::string fromA, fromB;
  for (;;) {
    // Both readers take one byte per round, so each finds the shared source moved by the other. A
    // reader that relied on the source's position would skip or repeat bytes. A negative result
    // means the end.
    const int ca = a->Fill(false), cb = b->Fill(false);
    if (ca >= 0) fromA += static_cast<char>(ca);
    if (cb >= 0) fromB += static_cast<char>(cb);
    if (ca < 0 && cb < 0) break;
  }
  EXPECT_EQ(fromA, text);
  EXPECT_EQ(fromB, text);
  EXPECT_EQ(source->Tell(), 5);  // put back after every operation
  // Offset 7 is the \"s\" of \"source\". Reading six bytes leads to 13, Unget steps back to 12,
  // and the next two bytes are \"e\" and the space, which leaves the position at 14.
  a->SetPos(7);
  char block[6] = {};
  EXPECT_EQ(a->Read(block, 6)->lastCount, 6);
  EXPECT_EQ(std::string(block, 6), "source");
  a->Unget();
  EXPECT_EQ(a->Tell(), 12);
  EXPECT_EQ(a->Read(block, 2)->lastCount, 2);
  EXPECT_EQ(std::string(block, 2), "e ");
  EXPECT_EQ(a->Tell(), 14);
  // The reader is for input alone, so pushing a byte out through it must raise an error.
  EXPECT_EQ(RaisedBy([&] { a->FlushByte('x'); }), 0x400A0006u);
}

TEST_F(CosStreamTest, OutputFromABaseOffsetTellsFromThere) {
  ASFile file = NewFile(std::string(1000, 'x'));
  ASIOStm out = CosFileOStmNew(file, 100);
  // The stream starts at the end of the file and counts from its base: 1000 bytes less 100 gives
  // 900. Three more bytes make it 903, while the file itself grows to 1003.
  EXPECT_EQ(out->Tell(), 900);
  out->Write("abc", 3);
  EXPECT_EQ(out->Tell(), 903);
  // Position 0 of the stream is offset 100 of the file, so Z replaces an existing byte and the
  // file does not grow.
  out->Seek(0, kASIOStmFromStart);
  out->Write("Z", 1);
  // The check below reads through the file handle and not through the stream, so buffered output
  // has to reach the file first.
  out->Flush();
  char byte = 0;
  ASFileSetPos64(file, 100);
  ASFileRead(file, &byte, 1);
  EXPECT_EQ(byte, 'Z');
  EXPECT_EQ(ASFileGetEOF(file), 1003);
  EXPECT_EQ(CosFileOStmNew(file, 0)->Tell(), 1003);
}

TEST_F(CosStreamTest, DataBeyondTwoGigabytesHasOnlyA64BitPosition) {
  ASFile file = NewFile("", true);
  // 0x80000000 is 2147483648, one more than the largest signed 32-bit number. CosStreamPos
  // therefore has to raise an error instead of returning a wrapped negative position, while
  // CosStreamPos64 and reading still work.
  ASFileSetPos64(file, 0x80000000LL);
  ASFileWrite(file, "DATA", 4);
  CosDoc doc = CosDocNew(0);
  const CosObj stream = FileStream(doc, file, 0x80000000LL, 4);
  EXPECT_EQ(RaisedBy([&] { CosStreamPos(stream); }), 0x400A0019u);
  EXPECT_EQ(CosStreamPos64(stream), 0x80000000LL);
  EXPECT_EQ(Read(stream, kCosOpenRawNoExternal), "DATA");
}

// ---- Stream objects ----------------------------------------------------------------------------

TEST_F(CosStreamTest, CreatingStreamsFromSources) {
  CosDoc doc = CosDocNew(0);
  // Asking for encoding without a source is refused. The next check asks for a direct stream,
  // which PDF does not have: streams are indirect objects.
  EXPECT_EQ(RaisedBy([&] { CosNewStream(doc, 1, nullptr, 0, 1, CosNewNull(), CosNewNull(), 10); }),
            0x40010008u);
  EXPECT_EQ(RaisedBy([&] { CosNewStream(doc, 0, nullptr, 0, 0, CosNewNull(), CosNewNull(), 0); }),
            0x4001002Cu);
  const std::string text = "hello";
  ASStm source = ASMemStmOpenRead(text.data(), 5);
  // The stated length of 99 exceeds the five bytes of the source. The stream takes what is there,
  // and its Length is 5. Reading it after the source has been closed shows that the data was
  // copied.
  const CosObj stream = CosNewStream(doc, 1, source, 0, 0, CosNewNull(), CosNewNull(), 99);
  ASStmClose(source);
  EXPECT_EQ(CosStreamLength(stream), 5);
  EXPECT_EQ(Read(stream, kCosOpenDecoded), "hello");
  EXPECT_TRUE(CosObjIsIndirect(stream));
  EXPECT_FALSE(CosStreamIsObjStm(stream));
  EXPECT_EQ(CosStreamDataIsReferenced(stream), 0);

  // The enumeration callback is a plain function pointer, so its lambda cannot capture anything;
  // results travel through the data pointer instead.
  struct Seen {
    int calls = 0;
    CosObj value{};
  } seen;
  CosObjEnum(
      stream,
      [](CosObj value, CosObj, void* data) -> ASBool {
        auto* s = static_cast<Seen*>(data);
        // The callback returns 1 to go on, so a count of 1 means that the dictionary is the one
        // thing a stream enumerates, and not that the enumeration was cut short.
        ++s->calls;
        s->value = value;
        return 1;
      },
      &seen);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.value == CosStreamDict(stream));

  const CosObj empty = CosNewEmptyStream(doc);
  EXPECT_EQ(CosStreamLength(empty), 0);
  EXPECT_EQ(Read(empty, kCosOpenRaw), "");
  // The dictionary must be a direct dictionary of the document.
  EXPECT_EQ(
      RaisedBy([&] { CosStreamSetData(empty, ASIOStm(), 0, 0, Int(doc, 1), CosNewNull(), 0, 0); }),
      0x2001000Eu);
  EXPECT_EQ(RaisedBy([&] {
              CosStreamSetData(empty, ASIOStm(), 0, 0, CosNewDict(doc, 1), CosNewNull(), 0, 0);
            }),
            0x40010020u);
  // This dictionary is direct but already belongs to another stream. Sharing it would let two
  // streams change each other's Length and filters.
  EXPECT_EQ(RaisedBy([&] {
              CosStreamSetData(empty, ASIOStm(), 0, 0, CosStreamDict(stream), CosNewNull(), 0, 0);
            }),
            0x40010015u);
  EXPECT_EQ(RaisedBy([&] { CosStreamLength(Int(doc, 3)); }), 0x20010014u);
}

TEST_F(CosStreamTest, ReferencedSourcesAreReadWithoutACopy) {
  CosDoc doc = CosDocNew(0);
  const std::string text = "referenced data";
  ASIOStm source = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  // The final 1 keeps a reference to the source instead of copying it, so source and text must
  // outlive the stream's use. The length of -1 takes in the whole source.
  const CosObj stream =
      CosNewStreamFromIOStm(doc, source, -1, 0, CosNewNull(), CosNewNull(), -1, 1);
  EXPECT_EQ(CosStreamDataIsReferenced(stream), 1);
  EXPECT_EQ(CosStreamLength(stream), static_cast<ASInt32>(text.size()));
  ASIOStm one = CosStreamOpenIOStm(stream, kCosOpenRaw);
  ASIOStm two = CosStreamOpenIOStm(stream, kCosOpenRaw);
  char c = 0;
  // Reading one byte from the first open must not move the second: two still gives the full text,
  // and one then goes on from its own second byte.
  one->Read(&c, 1);
  EXPECT_EQ(ReadAll(two), text);
  EXPECT_EQ(ReadAll(one), text.substr(1));
}

TEST_F(CosStreamTest, FlateEncodedOnCreationMatchesZlib) {
  CosDoc doc = CosDocNew(0);
  std::string source(100, '\0');
  // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps around without
  // error, and the top byte is used because the low bits of such a generator repeat after short
  // periods.
  ASUns32 seed = 12345;
  for (char& c : source) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  const CosObj dict = Dict(doc, {{"Filter", Name(doc, "FlateDecode")}});
  const CosObj stream = NewStream(doc, source, dict, 1);
  const std::string stored = Read(stream, kCosOpenRaw);
  // Length describes the stored, compressed bytes, not the 100 bytes that went in.
  EXPECT_EQ(CosStreamLength(stream), static_cast<ASInt32>(stored.size()));
  // The 16 spare bytes let output that is slightly too long be decoded in full, so that it fails
  // the comparison with source. plainLength goes in as the room available and comes back as the
  // number of bytes written.
  std::vector<Bytef> plain(source.size() + 16);
  uLongf plainLength = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plainLength, reinterpret_cast<const Bytef*>(stored.data()),
                       stored.size()),
            Z_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plainLength), source);
  EXPECT_EQ(Read(stream, kCosOpenDecoded), source);
  EXPECT_EQ(Read(stream, kCosOpenDecodedNoExternal), source);
}

TEST_F(CosStreamTest, ChainsOfShortNamesAndPredictors) {
  CosDoc doc = CosDocNew(0);
  std::string source;
  for (int i = 0; i < 60; ++i) source += static_cast<char>((i * 37 + 11) % 256);
  // hexlify(zlib.compress(source)) + ">", made with Python's binascii and zlib.
  const std::string stored =
      "789c013c00c3ff0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186abd0f51a3f"
      "6489aed3f81d42678cb1d6fb20456a8fb4d9fe23486d9278b91e67>";
  // Short and full filter names must build the same chain. Decoding follows the array order: the
  // hex digits are turned into bytes first, and those are then inflated.
  for (auto names : {std::pair{"AHx", "Fl"}, std::pair{"ASCIIHexDecode", "FlateDecode"}}) {
    const CosObj filters = CosNewArray(doc, 0, 2);
    CosArrayInsert(filters, 0, Name(doc, names.first));
    CosArrayInsert(filters, 1, Name(doc, names.second));
    const CosObj stream = NewStream(doc, stored, Dict(doc, {{"Filter", filters}}));
    EXPECT_EQ(Read(stream, kCosOpenDecoded), source) << names.first;
    EXPECT_EQ(Read(stream, kCosOpenRaw), stored);
  }
  // Three PNG Up rows of 5 bytes, predicted and compressed with Python's zlib.
  const std::string png =
      "\x78\x9c\x63\x62\x64\x62\x66\x61\x65\x62\x05\x01\x26\x06\x10\x00\x00\x02\x12\x00\x2f"s;
  // Columns must match the row width, because each row is preceded by a byte naming its predictor.
  // Up adds the byte above: 1 to 5 plus 5 each gives 6 to 10 in the second row, and differences of
  // 0 repeat that row in the third.
  const CosObj parms = Dict(doc, {{"Predictor", Int(doc, 12)}, {"Columns", Int(doc, 5)}});
  const CosObj stream = NewStream(
      doc, png, Dict(doc, {{"Filter", Name(doc, "FlateDecode")}, {"DecodeParms", parms}}));
  EXPECT_EQ(Read(stream, kCosOpenDecoded), "\1\2\3\4\5\6\7\10\11\12\6\7\10\11\12"s);
}

TEST_F(CosStreamTest, FilterParametersAndErrors) {
  CosDoc doc = CosDocNew(0);
  const std::string text = "source";
  // One filter with its parameters, the direction (decode is 1 for decoding and 0 for encoding)
  // and the error expected; a code of 0 means that the chain opens.
  struct Case {
    const char* filter;
    std::vector<std::pair<const char*, ASInt32>> parms;
    ASUns16 decode;
    ASErrorCode code;
  };
  // The direction matters for the code: an unknown filter gives 0x20010028 when decoding and
  // 0x20010029 when encoding. JPXDecode also behaves like an unknown filter in decoding but gives
  // a different error in encoding.
  const Case cases[] = {
      {"FlateDecode", {{"Predictor", 3}}, 1, 0x4001001F},
      {"FlateDecode", {{"Columns", 0}}, 1, 0x4001001F},
      {"FlateDecode", {{"BitsPerComponent", 3}}, 0, 0x4001001F},
      {"FlateDecode", {{"Predictor", 12}, {"Columns", 5}}, 1, 0},
      {"LZWDecode", {{"EarlyChange", 40000}}, 1, 0x4000000C},
      {"LZWDecode", {{"EarlyChange", 0}}, 1, 0},
      {"DCTDecode", {{"ColorTransform", -2}}, 1, 0x4000000C},
      {"DCTDecode", {}, 1, 0x40000002},  // these tests link no codec
      {"JPXDecode", {}, 0, 0x40000002},
      {"JPXDecode", {}, 1, 0x20010028},
      {"NoSuchFilter", {}, 1, 0x20010028},
      {"NoSuchFilter", {}, 0, 0x20010029},
      {"RunLengthDecode", {}, 0, 0x40000002},  // a dictionary is no RunLength parameter
  };
  for (const Case& c : cases) {
    const CosObj parms = CosNewDict(doc, 0);
    for (const auto& [key, value] : c.parms) CosDictPutByString(parms, key, Int(doc, value));
    const CosObj dict = Dict(doc, {{"Filter", Name(doc, c.filter)}, {"DecodeParms", parms}});
    ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
    // When decoding, the parameters are found through DecodeParms in the dictionary, so null is
    // passed; when encoding, they are handed over directly.
    const ASErrorCode code = RaisedBy(
        [&] { CosOpenDecodedStm(dict, c.decode ? CosNewNull() : parms, c.decode, stream, 0); });
    EXPECT_EQ(code, c.code) << c.filter << " " << c.decode;
    // A count of 1 means that the local variable is the sole holder left. This applies to the two
    // cases that open as well, since their chain is dropped when the lambda ends.
    EXPECT_EQ(stream->refCount, 1) << "nothing of a failed chain stays open";
  }
  // Without a dictionary the field holds 0x3FFF, so an absent ColorTransform can be told apart
  // from an explicit 0.
  EXPECT_EQ(CosDCTDecodeParamsFrom(CosNewNull(), 1).colorTransform, 0x3FFF);
  EXPECT_EQ(CosDCTDecodeParamsFrom(Dict(doc, {{"ColorTransform", Int(doc, 0)}}), 1).colorTransform,
            0);
  const DCTEncodeParams encode = CosDCTEncodeParamsFrom(CosNewNull(), 1);
  EXPECT_EQ(encode.closeTarget, 1);
  EXPECT_EQ(encode.method, 1);
  EXPECT_EQ(encode.makerMarker, 1);
  EXPECT_EQ(encode.jfif, 1);
  EXPECT_EQ(encode.noRestart, 1);
  // DCT data in PDF has at most four colour components, so five sampling factors must raise an
  // error instead of being stored.
  const CosObj five = CosNewArray(doc, 0, 5);
  for (int i = 0; i < 5; ++i) CosArrayInsert(five, i, Int(doc, 1));
  EXPECT_EQ(RaisedBy([&] {
              CosDCTEncodeParamsFrom(Dict(doc, {{"HSamples", five}}), 1);
            }),
            0x4001001Cu);
  // A numeric Filter is no filter at all.
  ASIOStm plain = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  // With nothing to apply, the very same stream comes back and no wrapper is put around it.
  EXPECT_TRUE(CosOpenDecodedStm(Dict(doc, {{"Filter", Int(doc, 7)}}), CosNewNull(), 1, plain, 0) ==
              plain);
  // A stream's F names external data, an inline image's F (abbreviations on) a filter.
  const std::string hex = "414243>";
  // The last argument of 1 below turns the abbreviations on, so F and DP are read as Filter and
  // DecodeParms. The hex pairs 41, 42 and 43 are the letters A, B and C.
  const CosObj inlineDict = Dict(doc, {{"F", Name(doc, "AHx")}, {"DP", CosNewDict(doc, 0)}});
  ASIOStm hexSource = ASIOMemRdStmNew(hex.data(), static_cast<int32_t>(hex.size()));
  EXPECT_EQ(ReadAll(CosOpenDecodedStm(inlineDict, CosNewNull(), 1, hexSource, 1)), "ABC");
}

TEST_F(CosStreamTest, ContentStreamsReadAsOne) {
  CosDoc doc = CosDocNew(0);
  // Builds a contents array holding one stream per part, in order; an empty list gives an empty
  // array.
  auto contents = [&](std::vector<std::string> parts) {
    const CosObj array = CosNewArray(doc, 0, 0);
    for (size_t i = 0; i < parts.size(); ++i)
      CosArrayInsert(array, static_cast<ASInt32>(i), NewStream(doc, parts[i]));
    return array;
  };
  // One space is put between the parts, so that the last token of one stream and the first of the
  // next do not run together.
  EXPECT_EQ(ReadAll(CosOpenContentsStream(contents({"\x71", "\x51"}))), "\x71\x20\x51");
  // An empty part still counts as a part: there is one space before it and one after it, hence two
  // between a and c.
  EXPECT_EQ(ReadAll(CosOpenContentsStream(contents({"a", "", "c"})), 1), "a  c");
  EXPECT_EQ(ReadAll(CosOpenContentsStream(contents({"one"}))), "one");
  EXPECT_EQ(ReadAll(CosOpenContentsStream(contents({}))), "");
  EXPECT_EQ(ReadAll(CosOpenContentsStream(NewStream(doc, "single"))), "single");
  // A single stream is accepted in place of an array, but a number or null is refused with the
  // same error.
  EXPECT_EQ(RaisedBy([&] { CosOpenContentsStream(Int(doc, 4)); }), 0x2001000Fu);
  EXPECT_EQ(RaisedBy([&] { CosOpenContentsStream(CosNewNull()); }), 0x2001000Fu);
}

TEST_F(CosStreamTest, DataAsTextUsesABoundedBuffer) {
  CosDoc doc = CosDocNew(0);
  const CosObj stream = NewStream(doc, "AB");
  char out[64] = {};
  for (ASInt32 level : {1, 2}) {
    // Clearing the buffer also supplies the terminating zero that the string comparison relies on,
    // and removes the output of the previous level.
    std::memset(out, 0, sizeof out);
    ASStm sink = ASStmOpenOnMemory(out, sizeof out, 0);
    // A Length far beyond the data must not size the buffer.
    CosDictPutByString(CosStreamDict(stream), "Length", Int(doc, 0x7FFFFFFF));
    CosStreamWriteDataAsText(stream, sink, level);
    ASStmClose(sink);
    // Level 1 writes hex, so AB becomes 4142. Level 2 writes ASCII85: two bytes, padded to
    // 0x41420000, have the base 85 digits 20, 82 and 65 in front, and adding 33 to each gives
    // \"5sb\".
    EXPECT_STREQ(out, level < 2 ? " <\n4142>" : " <~\n5sb~>") << level;
  }
}

TEST_F(CosStreamTest, DataKeptBeforeEncodingShowsItsStoredForm) {
  CosDoc doc = CosDocNew(0);
  const std::string text = "hello";
  ASIOStm source = ASIOMemRdStmNew(text.data(), 5);
  const CosObj dict = Dict(doc, {{"Filter", Name(doc, "AHx")}});
  // The source is referenced and still unencoded. Decoded opens can hand it out as it is, while
  // raw opens have to run the encoder so that the caller sees the form named by Filter.
  const CosObj stream = CosNewStreamFromIOStm(doc, source, 0, 1, dict, CosNewNull(), -1, 1);
  EXPECT_EQ(Read(stream, kCosOpenDecoded), "hello");
  EXPECT_EQ(Read(stream, kCosOpenRaw), "68656C6C6F>");
  EXPECT_EQ(Read(stream, kCosOpenDecryptedNoExternal), "68656C6C6F>");
  char buffer[8] = {};
  // The buffer receives the plain text, and the result is the 5 bytes available and not the 8
  // asked for. The zeroed rest of the buffer ends the string.
  EXPECT_EQ(CosStreamReadIntoBuffer(stream, buffer, 8), 5);
  EXPECT_STREQ(buffer, "hello");
  // No stream opens from its own data without a numeric Length.
  CosDictRemoveByString(CosStreamDict(stream), "Length");
  EXPECT_EQ(RaisedBy([&] { CosStreamOpenIOStm(stream, kCosOpenRaw); }), 0x20010010u);
  EXPECT_EQ(RaisedBy([&] { CosStreamLength(stream); }), 0x20010010u);
}

TEST_F(CosStreamTest, CryptFilterNamesAndNameLists) {
  CosDoc doc = CosDocNew(0);
  auto array = [&](std::vector<CosObj> items) {
    const CosObj a = CosNewArray(doc, 0, 0);
    for (size_t i = 0; i < items.size(); ++i) CosArrayInsert(a, static_cast<ASInt32>(i), items[i]);
    return a;
  };
  const CosObj named = Dict(doc, {{"Name", Name(doc, "StdCF")}});
  struct Case {
    CosObj dict;
    const char* expected;  // null: none
  };
  // A Crypt filter without a Name means Identity, and F works in place of Filter. With Crypt in
  // first place the name comes from the matching entry of DecodeParms; the case with Crypt after
  // Fl yields no name.
  const Case cases[] = {
      {Dict(doc, {{"Filter", Name(doc, "Crypt")}}), "Identity"},
      {Dict(doc, {{"Filter", Name(doc, "Crypt")}, {"DecodeParms", named}}), "StdCF"},
      {Dict(doc, {{"Filter", array({Name(doc, "Crypt"), Name(doc, "Fl")})},
                  {"DecodeParms", array({Dict(doc, {{"Name", Name(doc, "Mine")}}), Int(doc, 0)})}}),
       "Mine"},
      {Dict(doc, {{"Filter", array({Name(doc, "Fl"), Name(doc, "Crypt")})},
                  {"DecodeParms", array({CosNewNull(), Int(doc, 3)})}}),
       nullptr},
      {Dict(doc, {{"Filter", Name(doc, "FlateDecode")}}), nullptr},
      {Dict(doc, {{"F", Name(doc, "Crypt")}}), "Identity"},
      {CosNewDict(doc, 0), nullptr},
  };
  for (const Case& c : cases) {
    const ASAtom found = CosStreamGetCryptFilterName(c.dict);
    if (c.expected)
      EXPECT_EQ(found, ASAtomFromString(c.expected)) << c.expected;
    else
      EXPECT_EQ(found, ASAtomNull);
  }
  const CosObj nullParm =
      Dict(doc, {{"Filter", array({Name(doc, "Crypt")})}, {"DecodeParms", array({CosNewNull()})}});
  // A null entry in the parameter array is an error, unlike a missing DecodeParms, which gives
  // Identity.
  EXPECT_EQ(RaisedBy([&] { CosStreamGetCryptFilterName(nullParm); }), 0x20010003u);

  const ASAtom names[] = {ASAtomFromString("A85"), ASAtomFromString("Fl")};
  // One filter becomes a plain name and two become an array, both of which are valid values for
  // Filter.
  EXPECT_EQ(CosNameValue(CosNewFilterNameList(doc, 1, names)), names[0]);
  const CosObj list = CosNewFilterNameList(doc, 2, names);
  ASSERT_EQ(CosArrayLength(list), 2);
  EXPECT_EQ(CosNameValue(CosArrayGet(list, 1)), names[1]);
  // A JBIG2 or Crypt step needs a length of 32 bits.
  ASIOStm source = CosEmptyStream();
  // 0x100000000 is the first length that no longer fits in 32 bits. The chain must refuse it and
  // let go of the source, which the count below checks.
  EXPECT_EQ(RaisedBy([&] {
              CosOpenFilterChain(doc, Name(doc, "JBIG2Decode"), CosNewNull(), 1, source,
                                 0x100000000LL);
            }),
            0x400A0019u);
  EXPECT_EQ(source->refCount, 1);
}

TEST_F(CosStreamTest, FlateStreamsOfTheSupportLayerRoundTripWithPredictors) {
  ASFile file = NewFile("");
  const std::string rows = "\1\2\3\4\5\6\7\10\11\12\6\7\10\11\12"s;
  {
    // The block ends the life of both streams before the file is read. They are released in
    // reverse order, deflate before out, so the last compressed bytes can still pass through out
    // into the file.
    ASIOStm out = ASFileOStmNew(file, 4096);
    ASIOStm deflate = ASFlateEncodeStmNew(out, {{12, 5, 1, 8}, 9});
    deflate->Write(rows.data(), static_cast<int32_t>(rows.size()));
  }
  ASIOStm in = ASFileIStmNew(file, 4096);
  // The file has just been written, so reading is set to start at its first byte explicitly.
  in->SetPos(0);
  EXPECT_EQ(ReadAll(ASFlateDecodeStmNew(in, {12, 5, 1, 8})), rows);
}

TEST_F(CosStreamTest, LZWEarlyChangeReachesTheCodec) {
  CosDoc doc = CosDocNew(0);
  // The text must be long enough for the LZW codes to outgrow their first width of 9 bits, because
  // EarlyChange affects nothing but the moment at which the width grows. With 16 different
  // letters, 3000 bytes are ample.
  std::string source(3000, '\0');
  ASUns32 seed = 7;
  for (char& c : source) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>('a' + (seed >> 16) % 16);
  }
  const CosObj late = Dict(doc, {{"EarlyChange", Int(doc, 0)}});
  const CosObj dict = Dict(doc, {{"Filter", Name(doc, "LZW")}, {"DecodeParms", late}});
  ASIOStm in = ASIOMemRdStmNew(source.data(), static_cast<int32_t>(source.size()));
  const CosObj stream = CosNewStreamFromIOStm(doc, in, 0, 1, dict, late, -1, 0);
  EXPECT_EQ(Read(stream, kCosOpenDecoded), source);
  // late is also the DecodeParms of the stream's dictionary, so this changes how the stored data
  // is decoded without encoding it again. The decoder now widens its codes one step too soon and
  // loses its place.
  CosDictPutByString(late, "EarlyChange", Int(doc, 1));
  std::string early;
  // Wrong code widths may lead to an error or just to wrong bytes. If an error is raised, early
  // stays empty, and that differs from source too.
  RaisedBy([&] { early = Read(stream, kCosOpenDecoded); });
  EXPECT_NE(early, source);
}

TEST_F(CosStreamTest, DecryptingStreamsStopAtTheirLength) {
  // RC4 of "Plaintext" under the key "Key" (the published test vector), then bytes past Length.
  const std::string cipher = "\xbb\xf3\x16\xe8\xd9\x40\xaf\x0a\xd3 trailing"s;
  const ASUns8 key[3] = {'K', 'e', 'y'};
  ASIOStm source = ASIOMemRdStmNew(cipher.data(), static_cast<int32_t>(cipher.size()));
  EXPECT_EQ(ReadAll(CosOpenDecryptStm(source, 9, key, 3, 2), 4), "Plaintext");
  // Decryption reads on from the source's current position, so the source is rewound before each
  // new open; the key stream starts afresh with each one.
  source->SetPos(0);
  // RC4 works byte by byte, so the first five bytes decrypt correctly on their own.
  EXPECT_EQ(ReadAll(CosOpenDecryptStm(source, 5, key, 3, 2)), "Plain");
  source->SetPos(0);
  // Without a key the stream delivers nothing, and does not pass the encrypted bytes through.
  EXPECT_EQ(ReadAll(CosOpenDecryptStm(source, 9, nullptr, 0, 2)), "");
  source->SetPos(0);
  // AES takes keys of 16 or 32 bytes only.
  EXPECT_EQ(RaisedBy([&] { CosOpenDecryptStm(source, 9, key, 3, 6); }), 0x40000003u);
}

// ---- Decryption and external data ------------------------------------------------------------

TEST_F(CosStreamTest, DataInTheDocumentsFileIsDecryptedWithTheObjectKey) {
  CosDoc doc = CosDocNew(0);
  // RC4 of "Secret" with the key of object 7, generation 2, under key 00..0f (method 2).
  ASFile file = NewFile("%PDF-1.4\n\xb1\x73\x12\x0b\x0c\x27\nendstream\n"s);
  CosDocAttachFile(doc, file);
  // The object number is part of the key in PDF encryption. Six integers take the numbers 1 to 6,
  // so that the stream becomes object 7, for which the bytes were encrypted.
  for (int i = 1; i <= 6; ++i) CosNewInteger(doc, 1, i);
  // The header line takes up nine bytes, so the six encrypted bytes start at offset 9.
  const CosObj stream = FileStream(doc, file, 9, 6);
  ASSERT_EQ(CosObjGetID(stream), 7u);
  // The generation also goes into the key. It is set by hand because the object was made here and
  // not parsed from a file.
  static_cast<IndirectMaster*>(ObjMasterFromId(stream.value))->fileGeneration = 2;
  ASUns8 k16[16];
  for (int i = 0; i < 16; ++i) k16[i] = static_cast<ASUns8>(i);
  CosDocSetCryptKey(doc, 2, k16, 16);
  const std::string cipher = "\xb1\x73\x12\x0b\x0c\x27";
  for (ASUns16 mode : {1, 2, 4, 5}) EXPECT_EQ(Read(stream, mode), "Secret") << mode;
  // These modes return the bytes as they lie in the file, so a caller can copy them without
  // decrypting.
  for (ASUns16 mode : {0, 3}) EXPECT_EQ(Read(stream, mode), cipher) << mode;
  EXPECT_EQ(doc->decrypting, nullptr);  // the decryption state is put back
  // Data the layer stored itself is plain.
  EXPECT_EQ(Read(NewStream(doc, "plain"), kCosOpenDecoded), "plain");
  // A cross-reference stream is never encrypted.
  CosDictPutByString(CosStreamDict(stream), "Type", Name(doc, "XRef"));
  EXPECT_EQ(Read(stream, kCosOpenDecoded), cipher);
}

// The decoder callback has no argument for test data, so it leaves the name it was given here for
// the test to check.
ASAtom gCryptParam = ASAtomNull;
// Stands in for a security handler's decoder: it records the filter name and passes the data
// through unchanged. A read through it therefore gives the encrypted bytes, which shows which
// route was taken.
ASStm TestCryptDecode(CosDoc, ASStm source, ASUns16 close, CosObj params, ASInt32) {
  gCryptParam = CosNameValue(params);
  return CosIdentityDecodeOpen(source, close);
}

TEST_F(CosStreamTest, CryptFiltersDecryptStreamsByTheDefaultFilter) {
  CosDoc doc = CosDocNew(0);
  // RC4 of "Hello" with the StdCF key of object 7, generation 2 (as for strings).
  ASFile file = NewFile("%PDF-1.5\n\xaa\x73\x1d\x15\x06\n"s);
  CosDocAttachFile(doc, file);
  for (int i = 1; i <= 6; ++i) CosNewInteger(doc, 1, i);
  const CosObj stream = FileStream(doc, file, 9, 5);
  static_cast<IndirectMaster*>(ObjMasterFromId(stream.value))->fileGeneration = 2;
  ASUns8 k16[16];
  for (int i = 0; i < 16; ++i) k16[i] = static_cast<ASUns8>(i);
  CosDocSetCryptKey(doc, 4, k16, 16);
  const std::string cipher = "\xaa\x73\x1d\x15\x06";
  EXPECT_EQ(Read(stream, kCosOpenDecoded), cipher);  // the default filter is Identity

  const ASAtom stdCF = ASAtomFromString("StdCF");
  // Naming a filter for streams is not enough. Until its data has been set the open fails, so
  // encrypted bytes are not mistaken for content.
  doc->cryptFilters->currentStmF = stdCF;
  EXPECT_EQ(RaisedBy([&] { CosStreamOpenIOStm(stream, kCosOpenDecoded); }), 0x40010009u);
  CosCryptFilterInfoRec rc4;
  CosCryptFilterDataInit(&rc4, 2);
  std::memcpy(rc4.key, k16, 16);
  rc4.keyLength = 16;
  rc4.extra = 2;
  CosDocSetCryptFilterData(doc, stdCF, &rc4, 0);
  EXPECT_EQ(Read(stream, kCosOpenDecoded), "Hello");
  EXPECT_EQ(Read(stream, kCosOpenRaw), cipher);

  // A stream naming its own crypt filter is left to its decoder chain.
  const CosObj own = CosNewArray(doc, 0, 1);
  CosArrayInsert(own, 0, Dict(doc, {{"Name", Name(doc, "Identity")}}));
  CosDictPutByString(CosStreamDict(stream), "DecodeParms", own);
  const CosObj filters = CosNewArray(doc, 0, 1);
  CosArrayInsert(filters, 0, Name(doc, "Crypt"));
  CosDictPutByString(CosStreamDict(stream), "Filter", filters);
  EXPECT_EQ(Read(stream, kCosOpenDecryptedNoExternal), cipher);
  // Without these entries the stream falls under the document's default filter again, which the
  // checks below depend on.
  CosDictRemoveByString(CosStreamDict(stream), "Filter");
  CosDictRemoveByString(CosStreamDict(stream), "DecodeParms");

  // A handler's own filter runs through the registered Crypt filter, with the filter's name.
  CosCryptFilterInfoRec handler;
  CosCryptFilterDataInit(&handler, -1);
  CosDocSetCryptFilterData(doc, stdCF, &handler, 0);
  // With no Crypt filter registered, the open ends in the same error as for an unknown filter.
  EXPECT_EQ(RaisedBy([&] { CosStreamOpenIOStm(stream, kCosOpenDecoded); }), 0x20010028u);
  const CosFilterRec crypt{ASAtomFromString("Crypt"), TestCryptDecode, nullptr};
  CosFilterRegister(&crypt);
  // The flag is set before the read and checked after it, because opening a stream must leave it
  // as it was.
  doc->cryptChanged = 1;
  EXPECT_EQ(Read(stream, kCosOpenDecoded), cipher);
  EXPECT_EQ(gCryptParam, stdCF);
  EXPECT_EQ(doc->cryptChanged, 1);
  // Registration reaches beyond this document, so it is undone here; otherwise later tests would
  // find a Crypt filter where they expect none.
  CosFilterUnregister(crypt.name);
}

// Adds two temporary folders on disk: one holds the document and the external files it may use,
// the other a file it must not reach. OpenDoc and CloseDoc frame each test, and External makes a
// stream whose own data, \"own\", differs from that of any external file.
class CosExternalDataTest : public CosStreamTest {
 protected:
  void SetUp() override {
    CosStreamTest::SetUp();
    // mkdtemp writes the final name into its argument, so these have to be writable arrays and not
    // pointers to literals.
    char folder[] = "/tmp/cos_external_XXXXXX";
    char other[] = "/tmp/cos_outside_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_NE(mkdtemp(other), nullptr);
    folder_ = folder;
    other_ = other;
    std::filesystem::create_directory(folder_ + "/sub");
    Write(folder_ + "/doc.pdf", "%PDF-1.4\n");
    Write(folder_ + "/sub/ext.dat", "external bytes");
    Write(folder_ + "/hex.dat", "414243>");
    Write(other_ + "/out.dat", "outside");
    CosGlobalsGet().externalFile = Resolve;
  }
  // The folders go last, after the base class has closed the files it keeps.
  void TearDown() override {
    CosStreamTest::TearDown();
    std::filesystem::remove_all(folder_);
    std::filesystem::remove_all(other_);
  }
  // ASSERT_NE leaves the function at once when the file cannot be opened, so the writes never see
  // a null pointer. It needs a function that returns void.
  static void Write(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The external-file procedure: the file specification's string is the path.
  static void Resolve(CosObj spec, ASFileSys* fs, ASPathName* path) {
    *fs = ASGetDefaultFileSys();
    *path = nullptr;
    // For anything but a string the path stays null, and the open then raises 0x400A0011, as the
    // check with an integer F shows.
    if (CosObjGetType(spec) != CosString) return;
    ASInt32 n = 0;
    const char* text = CosStringValue(spec, &n);
    *path = ASFileSysCreatePathName(*fs, ASAtomFromString("Cstring"), text, nullptr);
  }
  CosDoc OpenDoc() {
    CosDoc doc = CosDocNew(0);
    ASPathName path = ASFileSysCreatePathName(ASGetDefaultFileSys(), ASAtomFromString("Cstring"),
                                              (folder_ + "/doc.pdf").c_str(), nullptr);
    ASFile file = nullptr;
    EXPECT_EQ(ASFileSysOpenFile64(ASGetDefaultFileSys(), path, kASFileModeRead, &file), 0);
    ASFileSysReleasePathName(ASGetDefaultFileSys(), path);
    // This file is kept apart from those of NewFile, which are deleted when closed. There is room
    // for one, so a test must call CloseDoc before opening another document.
    docFile_ = file;
    CosDocAttachFile(doc, file);
    return doc;
  }
  CosObj External(CosDoc doc, const std::string& path) {
    const CosObj spec = CosNewString(doc, 0, path.c_str(), static_cast<ASInt32>(path.size()));
    return NewStream(doc, "own", Dict(doc, {{"F", spec}}));
  }
  void CloseDoc(CosDoc doc) {
    // The document goes first, since it is attached to the file, and the file is closed after it.
    CosGlobalsCloseDoc(doc);
    ASFileClose(docFile_);
  }

  std::string folder_, other_;
  ASFile docFile_ = nullptr;
};

TEST_F(CosExternalDataTest, ExternalDataOnlyFromTheDocumentsFolder) {
  CosDoc doc = OpenDoc();
  const CosObj inside = External(doc, folder_ + "/sub/ext.dat");
  // These modes follow F to the external file, while 3, 4 and 5 ignore it and read the stream's
  // own bytes.
  for (ASUns16 mode : {0, 1, 2}) EXPECT_EQ(Read(inside, mode), "external bytes") << mode;
  for (ASUns16 mode : {3, 4, 5}) EXPECT_EQ(Read(inside, mode), "own") << mode;
  // substr(5) cuts off \"/tmp/\", so the paths with \"..\" climb out of the document's folder into
  // the other one. They lead to a file that exists, which means that the refusal is due to its
  // place and not to a failed open. A comparison of path prefixes alone would let them pass.
  for (const std::string& refused :
       {other_ + "/out.dat", folder_ + "/../" + other_.substr(5) + "/out.dat",
        folder_ + "/sub/../../" + other_.substr(5) + "/out.dat", std::string("/etc/passwd")}) {
    const CosObj stream = External(doc, refused);
    EXPECT_EQ(RaisedBy([&] { CosStreamOpenIOStm(stream, kCosOpenDecoded); }), 0x400A0011u)
        << refused;
    // A refused external file does not make the stream unusable: its own data can still be read.
    EXPECT_EQ(Read(stream, kCosOpenDecodedNoExternal), "own");
  }
  const CosObj noPath = NewStream(doc, "own", Dict(doc, {{"F", Int(doc, 1)}}));
  EXPECT_EQ(RaisedBy([&] { CosStreamOpenIOStm(noPath, kCosOpenRaw); }), 0x400A0011u);
  // The external file's own filters apply in decoded opens.
  const CosObj hex = External(doc, folder_ + "/hex.dat");
  // FFilter describes the external bytes, as Filter does the stream's own, so 414243 is decoded to
  // ABC in decoded opens and left as it is in raw ones.
  CosDictPutByString(CosStreamDict(hex), "FFilter", Name(doc, "AHx"));
  EXPECT_EQ(Read(hex, kCosOpenDecoded), "ABC");
  EXPECT_EQ(Read(hex, kCosOpenRaw), "414243>");
  CloseDoc(doc);
}

}  // namespace
