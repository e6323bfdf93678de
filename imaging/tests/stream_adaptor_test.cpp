// The decoded-data client stream over a Flate stream of a file (slices checked against qpdf's
// filtered data), the scoped opener, fixed-count arrays and the identifier-list search.
#include <cstdint>

#include "cos/tests/cos_open_env.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_stream_adaptor.h"
#include "imaging/tests/function_env.h"
#include "testing/test_support.h"

namespace {

// Writes a one-page file whose object 4 is a Flate stream of 5,000 bytes.
const char kMakeFixture[] = R"PY(
import sys, zlib
data = bytes((i * 7 + (i >> 8) * 13) % 251 for i in range(5000))
packed = zlib.compress(data)
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed) + packed + b"\nendstream"]
out = b"%PDF-1.4\n"
offsets = []
for n, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), "wb").write(out)
)PY";

// SetUp writes a PDF whose object 4 holds 5,000 known bytes, loads it and puts the decoded bytes
// in expected_. The tests then compare slices read through CosDUVStream with the same slices of
// expected_.
class StreamAdaptorTest : public FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    const std::filesystem::path path = dir_ / "fixture.pdf";
    // The script takes its output path from standard input when it has no argument, which is why
    // the path is sent with a newline: the script reads one line and strips it.
    lark_testing::RunPython(kMakeFixture, path.string() + "\n");
    const std::string bytes = lark_testing::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    // When qpdf is installed, the reference data comes from a decoder independent of the code
    // under test. Otherwise expected_ stays empty here and is filled further down.
    if (lark_testing::HaveProgram("qpdf")) {
      ASSERT_EQ(
          lark_testing::RunProcess(
              {"qpdf", "--show-object=4", "--filtered-stream-data", path.string()}, "", &expected_),
          0);
    }
    file_ = CosTestFile(bytes);
    doc_ = CosDocNew(0);
    // The file has to be attached before the load, and the load has to succeed before object 4 can
    // be looked up.
    ASSERT_EQ(RaisedBy([&] {
                CosDocAttachFile(doc_, ASFileClassesGetHandle(file_));
                CosDocLoad(doc_, nullptr, 0, 0);
                stream_ = CosDocGetObjByID(doc_, 4);
              }),
              0u);
    // Without qpdf the reference is read through OpenCosStream, so the tests then compare two read
    // paths of the same library.
    if (expected_.empty()) expected_ = Decoded(stream_);
    ASSERT_EQ(expected_.size(), 5000u);
  }
  // The document is closed before the file it was attached to is dropped. The resource cache is
  // terminated first, while the document is still open.
  void TearDown() override {
    RaisedBy([&] { IEResCacheTerminate(); });
    if (doc_) RaisedBy([&] { CosDocClose(doc_); });
    file_ = ASFileClasses::File();
    FunctionTest::TearDown();
  }
  static std::string Decoded(CosObj stream) {
    std::string out;
    OpenCosStream open(stream, kCosOpenDecoded);
    char buffer[512];
    // A read of 0 bytes ends the loop. With full reads, 5,000 bytes arrive as nine pieces of 512
    // and one of 392.
    for (uint32_t n; (n = ASStmRead(buffer, 1, sizeof buffer, open.Get())) != 0;)
      out.append(buffer, n);
    return out;
  }
  // The result is cut to the number of bytes delivered, so a short read shows up as a shorter
  // string. If the stream leaves got at -1, the result is empty.
  std::string Read(CosDUVStream& s, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    int32_t got = -1;
    EXPECT_TRUE(s.Read(&got, out.data(), count).Empty());
    out.resize(static_cast<size_t>(std::max(got, 0)));
    return out;
  }
  static int64_t Tell(CosDUVStream& s) {
    int64_t at = -1;
    EXPECT_TRUE(s.Mark(&at).Empty());
    return at;
  }

  lark_testing::TempDir dir_;
  ASFileClasses::File file_;
  CosDoc doc_ = nullptr;
  CosObj stream_{};
  std::string expected_;
};

TEST_F(StreamAdaptorTest, SlicesEqualTheFilteredDataAndNothingIsDecodedBeforeTheFirstRead) {
  auto* s = new CosDUVStream(stream_);
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(Tell(*s), 0);
  // Asking for the position must not open the stream; only the first read does.
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(Read(*s, 100), expected_.substr(0, 100));
  EXPECT_TRUE(s->IsOpen());
  EXPECT_TRUE(s->Seek(1000, 0).Empty());
  EXPECT_EQ(Read(*s, 100), expected_.substr(1000, 100));
  EXPECT_EQ(Tell(*s), 1100);
  EXPECT_TRUE(s->Seek(300, 0).Empty());  // backwards: reopened and read up to it
  EXPECT_EQ(Read(*s, 50), expected_.substr(300, 50));
  EXPECT_TRUE(s->Rewind().Empty());
  EXPECT_EQ(Tell(*s), 0);
  EXPECT_EQ(Read(*s, 100), expected_.substr(0, 100));
  // The position is 100, so 4,900 bytes are left. Asking for 10,000 returns those without an
  // error, and the next read succeeds with nothing.
  EXPECT_EQ(Read(*s, 10000), expected_.substr(100));
  EXPECT_EQ(Read(*s, 10), "");

  // The clone starts unopened at 0 and reads through the binder.
  TesselContainer clone = nullptr;
  ASSERT_TRUE(s->CreateIndependentlyPositionableStream(&clone).Empty());
  TesselStreamRef held(clone, true);
  ASSERT_TRUE(TesselStreamRefBindPositionable(held));
  auto read = TesselSlot<TesselSimpleStreamReadProc>(held.Simple(), TesselSimpleStreamMethod::Read);
  std::string slice(100, '\0');
  int32_t got = 0;
  ASSERT_EQ(read(held.Get(), &got, slice.data(), 100), nullptr);
  EXPECT_EQ(got, 100);
  // The original stands at 5,000 by now, so getting the first 100 bytes shows that the clone has a
  // position of its own.
  EXPECT_EQ(slice, expected_.substr(0, 100));
  EXPECT_EQ(Tell(*s), 5000);  // the original kept its own position
  held.Release();
  delete s;
}

TEST_F(StreamAdaptorTest, SeeksPastTheEndAnswerTheCoreErrorWithoutWrapping) {
  auto* s = new CosDUVStream(stream_);
  // A reference error built from identifier 0; the error from the seek must have the same
  // identifier and text.
  const Tessel_NT_MT::CTesselError core(static_cast<int32_t>(0));
  // The data is 5,000 bytes long, so 5,001 is the first position refused, while 5,000, exactly the
  // end, is accepted below.
  const Tessel_NT_MT::CTesselError pastEnd = s->Seek(5001, 0);
  ASSERT_FALSE(pastEnd.Empty());
  EXPECT_EQ(pastEnd.GetID(), core.GetID());
  EXPECT_STREQ(pastEnd.what(), core.what());
  EXPECT_TRUE(s->Seek(5000, 0).Empty());
  // 2^32 + 10 is not 10.
  EXPECT_FALSE(s->Seek((int64_t{1} << 32) + 10, 0).Empty());
  EXPECT_NE(Tell(*s), 10);
  EXPECT_FALSE(s->Seek(10, 1).Empty());  // only seeks from the start
  EXPECT_FALSE(s->Write("x", 1).Empty());
  delete s;
}

TEST_F(StreamAdaptorTest, AStreamResourceIsWrappedForTheBinder) {
  TesselStreamRef wrapped;
  CosDUVStreamWrap(Resource<Stream>(stream_), wrapped);
  ASSERT_FALSE(wrapped.Empty());
  auto seek = TesselSlot<TesselPositionableStreamSeekProc>(wrapped.Positionable(),
                                                           TesselPositionableStreamMethod::Seek);
  // Position 4,990 leaves 10 bytes, fewer than the 20-byte buffer holds, so the read also covers a
  // short result at the end.
  ASSERT_EQ(seek(wrapped.Get(), 4990, 0), nullptr);
  auto read =
      TesselSlot<TesselSimpleStreamReadProc>(wrapped.Simple(), TesselSimpleStreamMethod::Read);
  char tail[20];
  int32_t got = 0;
  ASSERT_EQ(read(wrapped.Get(), &got, tail, sizeof tail), nullptr);
  EXPECT_EQ(std::string(tail, static_cast<size_t>(got)), expected_.substr(4990));
  TesselStreamRef none;
  // Wrapping a null resource leaves the reference empty and raises nothing.
  CosDUVStreamWrap(Resource<Stream>(), none);
  EXPECT_TRUE(none.Empty());
}

TEST(DynamicArray, CountsAtOrAbove4GiBOfElementsFailBeforeAllocating) {
  // 2^32 / 4 is 2^30 floats, exactly 4 GiB. That byte count would be 0 if cut to 32 bits, so the
  // limit has to be checked before memory is requested.
  EXPECT_EQ(RaisedBy([] { dynamicArray<float> a((uint64_t{1} << 32) / sizeof(float)); }),
            kASErrNoMemory);
  EXPECT_EQ(RaisedBy([] { dynamicArray<IEBoundsPair> a((uint64_t{1} << 32) / 8); }),
            kASErrNoMemory);
  EXPECT_EQ(RaisedBy([] { dynamicArray<uint8_t> a(uint64_t{1} << 32); }), kASErrNoMemory);
  EXPECT_EQ(RaisedBy([] {
              dynamicArray<ASUns32> a(3);
              EXPECT_EQ(a.count, 3u);
              EXPECT_EQ(a[0] + a[1] + a[2], 0u);
              // A count of 0 is valid and leaves data null, so code using such an array must not
              // read through the pointer.
              dynamicArray<float> none(0);
              EXPECT_EQ(none.data, nullptr);
            }),
            0u);
}

TEST(FindListEntryById, FindsTheFirstEntryWithTheIdentifier) {
  struct Entry {
    ASInt32 id;
    Entry* next;
  };
  // The list runs a, b, c with identifiers 7, 5, 7. Searching for 7 must return a, not the later
  // c.
  Entry c{7, nullptr}, b{5, &c}, a{7, &b};
  EXPECT_EQ(IEFindListEntryById(&a, 7), &a);
  EXPECT_EQ(IEFindListEntryById(&a, 5), &b);
  EXPECT_EQ(IEFindListEntryById(&a, 9), nullptr);
  // The template argument is spelled out because the entry type cannot be deduced from nullptr.
  EXPECT_EQ(IEFindListEntryById<Entry>(nullptr, 7), nullptr);
}

}  // namespace
