// Data buffers (growth, spill into a temporary file and back, reads across memory and file,
// zeros, "OptimizeForSpeed"), the token writer against the object layer's lexer and qpdf, and the
// stream data-store adaptor against Python's zlib.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "editing/pe_utils.h"
#include "editing/reader/pe_data_buffer.h"
#include "editing/tests/editing_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using editing_test::EditingTest;

using BufferHolder = std::unique_ptr<PEDataBufferRec, PEDataBufferCloser>;

// Moves the buffer's position to 0 and reads the whole length in one call, so a test that writes
// afterwards has to seek first. A short read fails the expectation, and the length comes from the
// buffer, so zero bytes in the contents survive.
std::string ReadAll(PEDataBuffer b) {
  PEDataBufferSeek(b, 0);
  std::string out(static_cast<size_t>(PEDataBufferGetLength(b)), '\0');
  EXPECT_EQ(PEDataBufferRead(b, out.data(), static_cast<ASInt32>(out.size())),
            static_cast<ASInt32>(out.size()));
  return out;
}

// Takes over the stream and closes it, so the caller must not use it again. Each piece is appended
// with its count, which keeps zero bytes, and a read of 0 ends the loop.
std::string StreamText(ASStm stm) {
  std::string out;
  char piece[256];
  for (uint32_t got; (got = ASStmRead(piece, 1, sizeof piece, stm)) > 0;) out.append(piece, got);
  ASStmClose(stm);
  return out;
}

// What the token writer calls produce.
template <class Body>
std::string Written(Body body) {
  // The text is copied out by ReadAll before the holder closes the buffer at the end of the call.
  BufferHolder b(PEDataBufferNew());
  body(b.get());
  return ReadAll(b.get());
}

// Puts OptimizeForSpeed back to 0 after each test, because a buffer takes its limit and growth
// step from that property and a value left at 1 would stop the spill tests from spilling.
class PEDataBufferTest : public EditingTest {
 protected:
  void SetSpeed(ASUns16 value) {
    PDESetProperty(ASAtomFromString("OptimizeForSpeed"), &value);
  }
  void TearDown() override {
    // Done before the base tear-down, while the environment that atoms and properties live in
    // still stands.
    SetSpeed(0);
    EditingTest::TearDown();
  }
};

TEST_F(PEDataBufferTest, SpillsAtTheLimitReadsAcrossMemoryAndFileAndComesBack) {
  // The first argument is the memory limit and the second the growth step: at most 8 bytes stay in
  // memory, reached in steps of 4.
  BufferHolder b(PEDataBufferNewSized(8, 4));
  const std::string bytes = "0123456789";
  EXPECT_EQ(PEDataBufferWrite(b.get(), bytes.data(), 10), 10);
  EXPECT_FALSE(PEDataBufferIsInMemory(b.get()));
  EXPECT_EQ(PEDataBufferGetMemory(b.get()), nullptr);
  EXPECT_EQ(b->memSize, 8);
  // The file ends at 10, not at 2: offsets in the file equal offsets in the buffer, so the first 8
  // bytes of the file belong to the part that memory serves.
  EXPECT_EQ(ASFileGetEOF32(b->file), 10u);
  EXPECT_EQ(ReadAll(b.get()), bytes);

  // A write into the memory part leaves the file's head stale: reads and read streams see it.
  PEDataBufferSeek(b.get(), 2);
  PEDataBufferWrite(b.get(), "ab", 2);
  EXPECT_EQ(ReadAll(b.get()), "01ab456789");
  EXPECT_EQ(StreamText(PEDataBufferOpenReadStm(b.get())), "01ab456789");

  // Six bytes fit under the limit of 8, so the buffer returns to memory, and the bytes written
  // over offsets 2 and 3 must still be there.
  EXPECT_EQ(PEDataBufferSetLength(b.get(), 6), 6);
  EXPECT_TRUE(PEDataBufferIsInMemory(b.get()));
  EXPECT_EQ(b->kind, kPEBufferMemory);
  EXPECT_EQ(ReadAll(b.get()), "01ab45");
  EXPECT_EQ(StreamText(PEDataBufferOpenReadStm(b.get())), "01ab45");
  // Extending writes zeros, spilling again.
  EXPECT_EQ(PEDataBufferSetLength(b.get(), 12), 12);
  // The zeros cover offsets 6 to 11: two below the limit of 8 and four past it, so one extension
  // crosses from memory into the file.
  EXPECT_EQ(ReadAll(b.get()), std::string("01ab45") + std::string(6, '\0'));
}

TEST_F(PEDataBufferTest, GrowthThatDoesNotDivideTheLimitStillSpillsThere) {
  // Steps of 3 give 3, 6 and then 9, which would pass the limit. The last growth has to be cut to
  // 8, and the other two of the ten bytes go to the file.
  BufferHolder b(PEDataBufferNewSized(8, 3));
  PEDataBufferWrite(b.get(), "abcdefghij", 10);
  EXPECT_EQ(b->memSize, 8);
  EXPECT_FALSE(PEDataBufferIsInMemory(b.get()));
  EXPECT_EQ(ReadAll(b.get()), "abcdefghij");
}

TEST_F(PEDataBufferTest, NullSourceWritesZerosIntoTheFileInPieces) {
  BufferHolder b(PEDataBufferNewSized(8, 4));
  PEDataBufferWrite(b.get(), "xxxxxxxxxx", 10);
  // Follows on from the position the first write left, 10, and gives 10 + 9000 = 9010 bytes in
  // all. The buffer has already spilled, so the zeros go straight to the file.
  PEDataBufferWrite(b.get(), nullptr, 9000);
  const std::string all = ReadAll(b.get());
  ASSERT_EQ(all.size(), 9010u);
  EXPECT_EQ(all.substr(0, 10), "xxxxxxxxxx");
  // Searches from offset 10 for a byte other than zero; npos means that the whole tail is zero.
  EXPECT_EQ(all.find_first_not_of('\0', 10), std::string::npos);
}

TEST_F(PEDataBufferTest, BadCountsAndFileFailuresRaise) {
  BufferHolder b(PEDataBufferNewSized(8, 4));
  EXPECT_EQ(RaisedBy([&] { PEDataBufferWrite(b.get(), "x", -1); }), kASErrBadParm);
  // Lengths are 32-bit: a write that would pass 2^31 - 1 is refused, not wrapped.
  b->kind = kPEBufferUnlimited;
  // The fields are set by hand to stand near the top of the range without allocating 2 GB.
  // 0x7FFFFFF0 + 0x20 is 0x80000010, which passes 0x7FFFFFFF.
  b->length = b->position = 0x7FFFFFF0;
  EXPECT_EQ(RaisedBy([&] { PEDataBufferWrite(b.get(), nullptr, 0x20); }), kASErrBadParm);
  // Length, position and kind go back to those of a new buffer, because the same buffer is written
  // again below and closed by its holder.
  b->length = b->position = 0;
  b->kind = kPEBufferNew;

  // Creation accepts the negative sizes without raising; it is the first write that refuses them.
  BufferHolder negative(PEDataBufferNewSized(-1, -5));
  EXPECT_EQ(RaisedBy([&] { PEDataBufferWrite(negative.get(), "x", 1); }), kASErrBadParm);

  // A temporary file system that names no file.
  static ASFileSysProcs nameless = *ASGetDefaultFileSys();
  // A copy of the default file system with one callback replaced. It is static so that the pointer
  // handed to ASSetTempFileSys stays valid, and the default table itself is left alone.
  nameless.getTempPathName = [](ASPathName) -> ASPathName { return nullptr; };
  ASFileSys before = ASGetTempFileSys();
  ASSetTempFileSys(&nameless);
  // Ten bytes pass the limit of 8, so the write needs a temporary file. With no name for one, it
  // raises a file error.
  EXPECT_EQ(RaisedBy([&] { PEDataBufferWrite(b.get(), "0123456789", 10); }), kASErrFileIO);
  // Restored before the last check, so that later spills find the usual file system again.
  ASSetTempFileSys(before);
  // The failed spill must leave the buffer in memory, not half way to a file it does not have.
  EXPECT_TRUE(PEDataBufferIsInMemory(b.get()));
}

TEST_F(PEDataBufferTest, OptimizeForSpeedNeverSpillsAndClimbsItsSteps) {
  // Set before the buffer is made: the limit and step checked below are already in place right
  // after creation, with the requested 8 and 4 ignored.
  SetSpeed(1);
  BufferHolder b(PEDataBufferNewSized(8, 4));
  EXPECT_EQ(b->limit, -1);
  EXPECT_EQ(b->step, 16384);
  std::vector<ASInt32> sizes;
  const std::string piece(4096, 'z');
  // 256 writes of 4,096 bytes make 1 MiB, enough to need all four growths.
  for (int i = 0; i < 256; ++i) {
    PEDataBufferWrite(b.get(), piece.data(), 4096);
    // Records the capacity only when it changes, so the list holds one entry for each growth.
    if (sizes.empty() || sizes.back() != b->memSize) sizes.push_back(b->memSize);
  }
  EXPECT_TRUE(PEDataBufferIsInMemory(b.get()));
  EXPECT_EQ(PEDataBufferGetLength(b.get()), 1 << 20);
  // Growths of 16,384, 65,536, 262,144 and 1,048,576 bytes.
  EXPECT_EQ(sizes, (std::vector<ASInt32>{16384, 81920, 344064, 1392640}));
}

TEST_F(PEDataBufferTest, SwapFreeAndStreamContents) {
  BufferHolder a(PEDataBufferNew());
  BufferHolder b(PEDataBufferNew());
  PEDataBufferWrite(a.get(), "first", 5);
  // The contents change places while the handles stay, so each holder still closes the buffer it
  // was given.
  PEDataBufferSwap(a.get(), b.get());
  EXPECT_EQ(PEDataBufferGetLength(a.get()), 0);
  EXPECT_EQ(ReadAll(b.get()), "first");
  // Ends the buffer but hands back its bytes, because the second argument is 1. The holder lets go
  // first, or it would close the buffer a second time, and the bytes then belong to the test,
  // which frees them with ASFree.
  ASUns8* kept = PEDataBufferFree(b.release(), 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::memcmp(kept, "first", 5), 0);
  ASFree(kept);
  // A new buffer answers no read stream.
  EXPECT_EQ(RaisedBy([&] { PEDataBufferOpenReadStm(a.get()); }), kASErrBadParm);
}

// ---- Token writer ----

TEST_F(PEDataBufferTest, RealsMatricesNamesAndStrings) {
  struct Case {
    double value;
    ASInt32 digits;
    const char* text;
  };
  // Trailing zeros are dropped and halves go up in size: 1.25 at one digit gives 1.3 and 2.5 at
  // none gives 3. A small negative keeps its sign as -0, while NaN and infinity become 0. The null
  // text marks 1e300, whose 301 digits and one space make the 302 characters checked below.
  for (const Case& c : {Case{12.5, 2, "12.5 "}, Case{3, 2, "3 "}, Case{0.126, 2, "0.13 "},
                        Case{-0.001, 2, "-0 "}, Case{1.25, 1, "1.3 "}, Case{2.5, 0, "3 "},
                        Case{1e300, 2, nullptr}, Case{-4e12, 3, "-4000000000000 "},
                        Case{std::nan(""), 2, "0 "}, Case{-HUGE_VAL, 2, "0 "}}) {
    const std::string text = Written([&](PEDataBuffer b) { PEWriteReal(b, c.value, c.digits); });
    if (c.text)
      EXPECT_EQ(text, c.text) << c.value;
    else  // every digit of the value, with no integer conversion on the way
      EXPECT_EQ(text.size(), 302u) << text;
  }
  const double third = 1.0 / 3;
  auto real = [&](double v, ASInt32 n) {
    return Written([&](PEDataBuffer b) { PEWriteReal(b, v, n); });
  };
  // Digit counts are brought into range: 20 writes what 16 writes, and a negative count writes
  // what 2 writes.
  EXPECT_EQ(real(third, 20), real(third, 16));
  EXPECT_EQ(real(third, 20), "0.3333333333333333 ");
  EXPECT_EQ(real(third, -1), real(third, 2));
  EXPECT_EQ(Written([](PEDataBuffer b) { PEWriteMatrix(b, 1, 0, 0, 1, 0, 0, 3); }),
            "1 0 0 1 0 0 ");
  // The last argument is the digit count for all six numbers, so at one digit 10.25 becomes 10.3
  // while 0.5 is unchanged.
  EXPECT_EQ(Written([](PEDataBuffer b) { PEWriteMatrix(b, 2, 0.5, 0, 1, 10.25, 0, 1); }),
            "2 0.5 0 1 10.3 0 ");

  // The plain form writes neither slash nor trailing space; the Sp form below writes both. The
  // number sign is itself escaped, as #23, since a reader would otherwise take it as the start of
  // an escape.
  EXPECT_EQ(Written([](PEDataBuffer b) { PEWriteNameText(b, ASAtomFromString("A B")); }),
            "A#20B");
  EXPECT_EQ(Written([](PEDataBuffer b) { PEWriteNameSp(b, ASAtomFromString("a#b")); }),
            "/a#23b ");
  const ASUns8 hex[] = {0x0A, 0xFF};
  EXPECT_EQ(Written([&](PEDataBuffer b) { PEWriteHexString(b, hex, 2); }), "<0AFF>");
  // The value is 16.16 fixed point: 0x18000 is 98,304, and 98,304 / 65,536 = 1.5.
  EXPECT_EQ(Written([](PEDataBuffer b) { PEWriteFixedSp(b, 0x18000, 2); }), "1.5 ");
  EXPECT_EQ(Written([](PEDataBuffer b) { PEWriteIntSp(b, -7); }), "-7 ");

  const std::string printable(100, 'p');
  const std::string literal = Written([&](PEDataBuffer b) {
    PEWriteLiteralString(b, reinterpret_cast<const ASUns8*>(printable.data()), 100, 0);
  });
  // After 72 characters the writer breaks the line with a backslash and a carriage return, which a
  // PDF reader drops from the string. The remaining 28 characters follow, so the value is still
  // 100 long.
  EXPECT_EQ(literal, "(" + std::string(72, 'p') + "\\\r" + std::string(28, 'p') + ")");
}

// Objects the object layer's parser reads from the text.
std::vector<CosObj> ParseAll(CosDoc doc, const std::string& text) {
  std::vector<CosObj> out;
  ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  CosTokenStream tokens(stream);
  // Brackets turn the sequence of tokens into one array, so a single parse reads them all and the
  // elements come out in the order of the text.
  const std::string array = "[" + text + "]";
  ASIOStm whole = ASIOMemRdStmNew(array.data(), static_cast<int32_t>(array.size()));
  CosTokenStream all(whole);
  const CosObj parsed = CosParseObject(all, false)->ToCosObj(doc, false, whole);
  for (ASInt32 i = 0; i < CosArrayLength(parsed); ++i) out.push_back(CosArrayGet(parsed, i));
  return out;
}

// Holds every byte value once, and so the ones a literal string has to treat with care: zero,
// parentheses, backslash and both line ends.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(PEDataBufferTest, WrittenTokensReadBackThroughTheLexer) {
  PDDoc doc = NewDoc();
  const std::string bytes = AllBytes();
  const auto* raw = reinterpret_cast<const ASUns8*>(bytes.data());
  // A name made of characters that cannot stand plainly in a PDF name: a space, delimiters, the
  // number sign, and bytes outside printable ASCII.
  const ASAtom odd = ASAtomFromString("A B#(x)/%\x7F\x80");
  const std::string text = Written([&](PEDataBuffer b) {
    PEWriteLiteralString(b, raw, 256, 0);
    // The string writers add no separator of their own, unlike the name, real and integer writers
    // further down, which end in a space.
    PEWriteSpace(b);
    PEWriteLiteralString(b, raw, 256, 1);
    PEWriteSpace(b);
    PEWriteHexString(b, raw, 256);
    PEWriteSpace(b);
    PEWriteNameSp(b, odd);
    PEWriteReal(b, -123.456, 3);
    // Spelled as a subtraction because 2147483648 does not fit an int and so cannot simply be
    // negated.
    PEWriteIntSp(b, -2147483647 - 1);
  });
  std::vector<CosObj> objects;
  ASSERT_EQ(RaisedBy([&] { objects = ParseAll(CosOf(doc), text); }), 0u) << text;
  ASSERT_EQ(objects.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    ASInt32 length = 0;
    // The length is needed because the value has a zero byte at its very start; read as a C string
    // it would be empty.
    const char* value = CosStringValue(objects[i], &length);
    EXPECT_EQ(std::string(value, static_cast<size_t>(length)), bytes) << i;
  }
  EXPECT_EQ(CosNameValue(objects[3]), odd);
  EXPECT_FLOAT_EQ(CosFloatValue(objects[4]), -123.456f);
  EXPECT_EQ(CosIntegerValue(objects[5]), -2147483647 - 1);
}

TEST_F(PEDataBufferTest, LiteralStringsOfEveryByteAreWhatQpdfReads) {
  const std::string bytes = AllBytes();
  // Runs the same bytes through both forms of the literal writer, the one with the flag at 0 and
  // the one with it at 1.
  for (ASBool raw : {0, 1}) {
    const std::string literal = Written([&](PEDataBuffer b) {
      PEWriteLiteralString(b, reinterpret_cast<const ASUns8*>(bytes.data()), 256, raw);
    });
    const std::string pdf = docsave_test::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R /Probe " + literal + " >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"});
    const auto path = File(raw ? "raw.pdf" : "escaped.pdf");
    docsave_test::WriteBytes(path, pdf);
    std::string report;
    EXPECT_TRUE(QpdfCheck(path, &report)) << report;
    std::string json;
    ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", "--json-key=qpdf", path.string()}, "",
                                       &json),
              0);
    // In its JSON, qpdf gives a string that is not text as b: followed by lowercase hex, so the
    // expected value is built the same way.
    std::string hex = "b:";
    // Unsigned, so that bytes from 0x80 up are not sign-extended into eight hex digits, of which
    // only the first two would fit.
    for (unsigned char c : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    EXPECT_NE(json.find("\"/Probe\": \"" + hex + "\""), std::string::npos) << raw << json;
  }
}

// ---- Data-store adaptor ----

TEST_F(PEDataBufferTest, AdaptorServesDecodedBlocksOfAFlateStream) {
  PDDoc doc = NewDoc();
  std::string data;
  // The i / 13 term makes the blocks differ. With i * 7 alone the pattern would repeat every 256
  // bytes, and a wrong block would compare equal; with it, byte 0 is 0 and byte 1024 is 78.
  for (int i = 0; i < 1500; ++i) data.push_back(static_cast<char>((i * 7 + i / 13) & 0xFF));
  std::string packed;
  ASSERT_EQ(lark_testing::RunProcess(
                {"/usr/bin/python3", "-c",
                 "import sys,zlib;sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))"},
                data, &packed),
            0);
  std::string decoded;
  ASSERT_EQ(lark_testing::RunProcess(
                {"/usr/bin/python3", "-c",
                 "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"},
                packed, &decoded),
            0);
  ASSERT_EQ(decoded, data);
  CosObj stream;
  ASSERT_EQ(RaisedBy([&] {
              const CosObj dict = CosNewDict(CosOf(doc), 0);
              CosDictPutByString(dict, "Filter",
                                 CosNewName(CosOf(doc), 0, ASAtomFromString("FlateDecode")));
              ASStm source = ASMemStmOpenRead(packed.data(), static_cast<int32_t>(packed.size()));
              stream = CosNewStream(CosOf(doc), 1, source, 0, 0, dict, CosNewNull(),
                                    static_cast<ASInt32>(packed.size()));
              ASStmClose(source);
            }),
            0u);

  CTesselContainerRef holder;
  ASSERT_EQ(RaisedBy([&] { PEStmDataStoreAdaptorNew(holder, stream); }), 0u);
  ASSERT_FALSE(holder.Empty());
  // The creation reference goes with the holder, which ends the adaptor and its buffer.
  holder.Attach(holder.Detach(true), true);
  holder.Release();

  // Owned by this test through a plain pointer, with no container holding it, and so deleted at
  // the end.
  auto* adaptor = new PEStmDataStoreAdaptor(PEDataBufferFromCosStream(204800, 102400, stream));
  const void* block = nullptr;
  uint32_t size = 0;
  adaptor->GetBlock(0, &block, &size);
  ASSERT_EQ(size, 512u);
  // The bytes are copied into a string before the next GetBlock, because the block lies inside the
  // adaptor and is reused.
  EXPECT_EQ(std::string(static_cast<const char*>(block), 512), decoded.substr(0, 512));
  adaptor->GetBlock(2, &block, &size);
  // Blocks are 512 bytes, so block 2 starts at 1024 and holds the last 476 of the 1500 bytes.
  // Block 3 would start at 1536, past the end, and gives size 0.
  EXPECT_EQ(size, 1500u - 1024u);
  EXPECT_EQ(std::string(static_cast<const char*>(block), size), decoded.substr(1024));
  adaptor->GetBlock(3, &block, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(adaptor->GetSize(), 1500u);
  delete adaptor;
}

}  // namespace

namespace {

// LP64: the buffer and the adaptor hold pointers, so their sizes are native (the adaptor's 520
// bytes are a table pointer, the buffer pointer and the 512-byte block).
TEST(PEDataBufferLayoutTest, NativeSizesInTheFieldOrder) {
  EXPECT_EQ(offsetof(PEDataBufferRec, data), 8u);
  EXPECT_EQ(offsetof(PEDataBufferRec, file), 24u);
  EXPECT_EQ(offsetof(PEDataBufferRec, error), 44u);
  EXPECT_EQ(sizeof(PEDataBufferRec), 48u);
  // With 8-byte pointers this is 16 + 512 = 528.
  EXPECT_EQ(sizeof(PEStmDataStoreAdaptor), 2 * sizeof(void*) + 512u);
}

}  // namespace
