// A stream object's decoded data read by the interface binder: reads, seeks that reopen the data,
// and the errors a seek reports.
#include <optional>
#include <string>

#include "editing/wrappers/pdf_client_stream.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tests/binder_env.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

using Tessel_NT_MT::CTesselError;

class WrapperClientStreamTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    cos_.Start();
    cosDoc = cos_.cosDoc;
    data.resize(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
    const PDFDoc doc(cosDoc);
    stream = PDFStream(doc, reinterpret_cast<const ASUns8*>(data.data()), 5000, 1,
                       PDFFlateFilter(doc));
  }
  void TearDown() override {
    stream = PDFStream();
    cos_.Stop();
    BinderTest::TearDown();
  }
  static bool IsCoreError(const CTesselError& error) {
    return !error.Empty() && error.Get() == TesselCoreError(0).Get();
  }
  std::string ReadFrom(PDFClientStream& client, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    int32_t got = -1;
    EXPECT_TRUE(client.Read(&got, out.data(), count).Empty());
    out.resize(static_cast<size_t>(got));
    return out;
  }

  CosDoc cosDoc = nullptr;
  std::string data;
  PDFStream stream;

 private:
  WrapperCosThread cos_;
};

TEST_F(WrapperClientStreamTest, SeeksForwardReadOnAndBackwardReopen) {
  PDFClientStream client(stream);
  EXPECT_EQ(ReadFrom(client, 100), data.substr(0, 100));
  // Forward seeks read on in the same reader; a backward one opens a new reader (made while the
  // old one is still held, so it cannot have the old one's address).
  const ASStm first = client.Reader();
  EXPECT_TRUE(client.Seek(100, 0).Empty());
  EXPECT_EQ(client.Reader(), first);
  EXPECT_TRUE(client.Seek(40, 0).Empty());
  EXPECT_NE(client.Reader(), first);
  int64_t mark = -1;
  EXPECT_TRUE(client.Mark(&mark).Empty());
  EXPECT_EQ(mark, 40);
  EXPECT_EQ(ReadFrom(client, 60), data.substr(40, 60));
  EXPECT_TRUE(client.Seek(900, 1).Empty());  // forward from the current position
  EXPECT_EQ(ReadFrom(client, 5), data.substr(1000, 5));
  EXPECT_TRUE(client.Rewind().Empty());
  EXPECT_EQ(ReadFrom(client, 3), data.substr(0, 3));

  // Refused seeks change nothing; one past the end stops there.
  for (const auto& [offset, origin] : {std::pair<int64_t, int32_t>{-1, 0}, {-5, 1}, {0, 2}}) {
    EXPECT_TRUE(IsCoreError(client.Seek(offset, origin))) << offset << " " << origin;
    EXPECT_EQ(client.Position(), 3u);
  }
  EXPECT_TRUE(IsCoreError(client.Seek(6000, 0)));
  EXPECT_EQ(client.Position(), 5000u);
  EXPECT_TRUE(IsCoreError(client.Seek(INT64_MAX, 1)));
  EXPECT_EQ(client.Position(), 5000u);
  EXPECT_EQ(ReadFrom(client, 10), "");
  EXPECT_TRUE(client.Seek(4990, 0).Empty());
  EXPECT_EQ(ReadFrom(client, 100), data.substr(4990));

  TesselContainer out = reinterpret_cast<TesselContainer>(&out);
  EXPECT_TRUE(client.CreateIndependentlyRewindableStream(&out).Empty());
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(client.Write("x", 1).Empty());
}

TEST_F(WrapperClientStreamTest, TheBinderReadsAndSeeksThroughItsProcs) {
  TesselStreamRef held(TesselNewClientPositionableStream(new PDFClientStream(stream)), true);
  ASSERT_FALSE(held.Empty());
  ASSERT_TRUE(TesselStreamRefBindPositionable(held));
  auto read = TesselSlot<TesselSimpleStreamReadProc>(held.Simple(), TesselSimpleStreamMethod::Read);
  auto seek = TesselSlot<TesselPositionableStreamSeekProc>(held.Positionable(),
                                                            TesselPositionableStreamMethod::Seek);
  std::string buffer(100, '\0');
  int32_t got = 0;
  EXPECT_EQ(read(held.Get(), &got, buffer.data(), 100), nullptr);
  EXPECT_EQ(buffer, data.substr(0, 100));
  EXPECT_EQ(seek(held.Get(), 40, 0), nullptr);
  EXPECT_EQ(read(held.Get(), &got, buffer.data(), 100), nullptr);
  EXPECT_EQ(buffer, data.substr(40, 100));
  TesselErr refused = seek(held.Get(), -1, 0);
  EXPECT_NE(refused, nullptr);
  TesselErrorRelease(refused);
  held.Release();  // the binder deletes the client stream, which lets its reader go
}

TEST_F(WrapperClientStreamTest, AStreamThatCannotBeOpenedFailsTheConstructor) {
  const WrapperOutcome outcome = WrapperRun([] { PDFClientStream client{PDFStream()}; });
  EXPECT_TRUE(outcome.pdfError);
  EXPECT_NE(outcome.code, 0u);
}

}  // namespace
