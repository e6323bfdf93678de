// The binder's client stream over stream data, and operations over wrapped procedure-table
// streams.
#include <string>

#include "cos/cos_tessel_stream.h"
#include "cos/tests/cos_test_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using CosTesselStreamTest = CosTest;

// Checks the client stream's reads, seeks and marks over an in-memory source, then callbacks run
// over a wrapped procedure-table stream. Both tests compare the bytes that come through with the
// source text.
TEST_F(CosTesselStreamTest, ReadsSeeksAndMarks) {
  const std::string text = "client stream data";
  ASIOStm source = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  CosTesselStream stream(source);
  char buffer[32] = {};
  int32_t n = -1;
  EXPECT_TRUE(stream.Read(&n, buffer, 6).Empty());
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "client");
  int64_t mark = -1;
  EXPECT_TRUE(stream.Mark(&mark).Empty());
  EXPECT_EQ(mark, 6);
  // Origin 2 counts from the end, so -4 lands on the last word of the 18 bytes.
  EXPECT_TRUE(stream.Seek(-4, 2).Empty());
  EXPECT_TRUE(stream.Read(&n, buffer, 32).Empty());
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "data");
  EXPECT_TRUE(stream.Read(&n, buffer, 32).Empty());
  // Reading at the end is no error: the result is empty and the count is 0.
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(stream.Rewind().Empty());
  EXPECT_TRUE(stream.Mark(&mark).Empty());
  EXPECT_EQ(mark, 0);
  // Without a binder the failure of a write cannot carry an error object; nothing is written.
  stream.Write("x", 1);
  EXPECT_TRUE(stream.Read(&n, buffer, 1).Empty());
  EXPECT_EQ(buffer[0], 'c');
}

TEST_F(CosTesselStreamTest, OperationsSeeTheStreamThroughAHolderThatLeavesItOpen) {
  const std::string text = "abc";
  ASStm stm = ASMemStmOpenRead(text.data(), 3);
  std::string seen;
  CosStreamOperation(
      stm,
      [](const ASIOStm& s, void* data) {
        char b[3];
        // The count comes from the stream after the read, since fewer bytes than asked may arrive.
        const int32_t n = s->Read(b, 3)->lastCount;
        static_cast<std::string*>(data)->assign(b, static_cast<size_t>(n));
      },
      &seen);
  EXPECT_EQ(seen, "abc");
  // Closing still succeeds here because the operation left the caller's stream open.
  EXPECT_EQ(ASStmClose(stm), 0);
  EXPECT_EQ(RaisedBy([] { CosStreamOperation(nullptr, nullptr, nullptr); }), 0x40000003u);
}

}  // namespace
