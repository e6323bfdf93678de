// Memory, client-procedure and counting streams, and scanning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/streams/as_filter_identity.h"
#include "support/streams/as_stm_count.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_proc.h"
#include "support/streams/as_stm_scan.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

// The last argument 0 opens the block for writing, 1 for reading. A write past the end marks the
// end, and the loss is remembered apart from the position, so seeking back does not make the close
// succeed.
TEST(MemStm, WriteStopsAtTheBlockEnd) {
  char block[10];
  ASStm s = ASStmOpenOnMemory(block, 10, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ASStmPutByte('0' + i, s), '0' + i);
  EXPECT_EQ(ASStmPutByte('x', s), -1);
  EXPECT_NE(s->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmTell(s), 10);
  EXPECT_EQ(std::string(block, 10), "0123456789");
  EXPECT_EQ(ASStmFlush(s), -1);  // the eleventh byte was lost
  EXPECT_EQ(ASStmSeek(s, 0, kASStmSeekStart), 0);
  EXPECT_EQ(ASStmClose(s), -1);  // still lost after a seek
}

TEST(MemStm, WriteThatFitsFlushesAndClosesWithSuccess) {
  // An exactly full block, 10 of 10, has lost nothing and still succeeds.
  for (int fill : {0, 3, 10}) {
    char block[10];
    ASStm s = ASStmOpenOnMemory(block, 10, 0);
    for (int i = 0; i < fill; ++i) ASStmPutByte('a', s);
    EXPECT_EQ(ASStmFlush(s), 0) << fill;
    EXPECT_EQ(ASStmTell(s), fill);
    EXPECT_EQ(ASStmClose(s), 0) << fill;
  }
  // An encoder that closes its memory sink reports the success.
  std::string out(64, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), 64, 0);
  const ASFilterParams params{1};
  ASStm enc = IdentityEncodeFilterOpen(sink, &params, nullptr, nullptr);
  ASStmWrite("abc", 1, 3, enc);
  EXPECT_EQ(ASStmClose(enc), 0);
  EXPECT_EQ(out.substr(0, 3), "abc");
}

TEST(MemStm, ReadSeekAndDirectAccess) {
  char empty = 0;
  ASStm s = ASStmOpenOnMemory(&empty, 0, 1);
  EXPECT_EQ(ASStmGetc(s), -1);
  EXPECT_NE(s->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmSeek(s, 0, kASStmSeekStart), 0);
  EXPECT_EQ(s->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmGetc(s), -1);
  ASStmClose(s);

  std::string data = "0123456789";
  s = ASStmOpenOnMemory(data.data(), 10, 1);
  // Takes a position and a length and returns a pointer into the block itself, not a copy. 4 + 6 =
  // 10 just fits; 5 + 6 = 11 runs past the end and gives null.
  EXPECT_EQ(s->procs->directAccess(s, 4, 6), data.data() + 4);
  EXPECT_EQ(s->procs->directAccess(s, 5, 6), nullptr);
  EXPECT_EQ(ASStmSeek(s, -3, kASStmSeekEnd), 0);
  EXPECT_EQ(ASStmGetc(s), '7');
  EXPECT_EQ(ASStmSeek(s, -2, kASStmSeekCurrent), 0);
  EXPECT_EQ(ASStmTell(s), 6);
  // At the end, an unget steps back over the last byte (the block's first byte stays).
  EXPECT_EQ(ASStmSeek(s, 0, kASStmSeekEnd), 0);
  EXPECT_EQ(ASStmGetc(s), -1);
  EXPECT_EQ(ASStmUnGetc('9', s), '9');
  EXPECT_EQ(data, "0123456789");
  EXPECT_EQ(ASStmTell(s), 9);
  EXPECT_EQ(ASStmSeek(s, 6, kASStmSeekStart), 0);
  // Valid positions run from 0 to 10, the end included; a refused seek leaves the position at 6.
  EXPECT_EQ(ASStmSeek(s, 11, kASStmSeekStart), -1);
  EXPECT_EQ(ASStmSeek(s, -1, kASStmSeekStart), -1);
  EXPECT_EQ(ASStmTell(s), 6);
  ASStmClose(s);
  EXPECT_EQ(ASStmOpenOnMemory(nullptr, 5, 1), nullptr);
}

struct WriteLog {
  std::vector<int> chunks;
  std::string bytes;
  int closes = 0;
};

void LogWrite(const uint8_t* bytes, int32_t count, void* client) {
  auto* log = static_cast<WriteLog*>(client);
  log->chunks.push_back(count);
  log->bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}
void LogClose(void* client) { ++static_cast<WriteLog*>(client)->closes; }

TEST(WriteProcStm, ChunksOf2048AndOneClose) {
  WriteLog log;
  ASStm s = ASStmOpenOnWriteProc(LogWrite, LogClose, &log);
  const std::string data = RandomBytes(5000, 2);
  ASStmWrite(data.data(), 1, 2000, s);
  for (size_t i = 2000; i < 5000; ++i) ASStmPutByte(static_cast<uint8_t>(data[i]), s);
  EXPECT_EQ(ASStmTell(s), 5000);
  EXPECT_EQ(ASStmClose(s), 0);
  // 5000 = 2048 + 2048 + 904. The cuts do not follow the switch from one block write to single
  // bytes at 2000, and the short rest arrives with the close at the latest.
  EXPECT_EQ(log.chunks, (std::vector<int>{2048, 2048, 904}));
  EXPECT_EQ(log.bytes == data, true);
  EXPECT_EQ(log.closes, 1);
}

struct Chunks {
  std::vector<std::string> pieces;
  size_t next = 0;
  // Owns the bytes last handed out: the stream reads through a pointer into it, so it has to stay
  // unchanged until the next call.
  std::string current;
  int closing = 0;
  int32_t failWith = 0;
};

// Returns the number of bytes behind *base, 0 at the end or failWith for a failure. An empty piece
// would thus look like the end. A call with closing set is only counted and leaves *base alone.
int32_t ChunkProc(uint8_t** base, int32_t, int closing, void* client) {
  auto* c = static_cast<Chunks*>(client);
  if (closing) {
    ++c->closing;
    return 0;
  }
  if (c->failWith != 0) return c->failWith;
  if (c->next >= c->pieces.size()) return 0;
  c->current = c->pieces[c->next++];
  *base = reinterpret_cast<uint8_t*>(c->current.data());
  return static_cast<int32_t>(c->current.size());
}

TEST(BufferProcStm, ReadTellFlushAndClose) {
  Chunks c;
  c.pieces = {std::string(100, 'a'), std::string(50, 'b'), std::string(7, 'c')};
  ASStm s = ASStmOpenOnBufferProc(ChunkProc, 0, &c);
  char buf[10];
  EXPECT_EQ(ASStmRead(buf, 1, 10, s), 10u);
  EXPECT_EQ(ASStmTell(s), 10);
  EXPECT_EQ(ASStmFlush(s), 0);  // drops the rest, to the end
  EXPECT_EQ(ASStmGetc(s), -1);
  // 100 + 50 + 7: bytes dropped by the flush count as read.
  EXPECT_EQ(ASStmTell(s), 157);
  EXPECT_EQ(ASStmClose(s), 0);
  EXPECT_EQ(c.closing, 0);  // already at its end: not called again

  Chunks failing;
  failing.failWith = -1;
  s = ASStmOpenOnBufferProc(ChunkProc, 0, &failing);
  EXPECT_EQ(ASStmGetc(s), -1);
  EXPECT_EQ(s->flags & (kASStmEOF | kASStmError), kASStmEOF | kASStmError);
  ASStmClose(s);

  Chunks open;
  open.pieces = {"xyz"};
  s = ASStmOpenOnBufferProc(ChunkProc, 0, &open);
  EXPECT_EQ(ASStmGetc(s), 'x');
  ASStmClose(s);
  EXPECT_EQ(open.closing, 1);  // closed before its end: told so once
}

TEST(CountStm, CountsAndKeepsNothing) {
  ASStm s = ASStmOpenCount();
  const std::string data = RandomBytes(1500, 4);
  ASStmWrite(data.data(), 1, 1500, s);
  ASStmPutByte('x', s);
  EXPECT_EQ(ASStmTell(s), 1501);
  EXPECT_EQ(ASStmFlush(s), 0);
  // Flushing must not reset the count: 1500 from the block write and 1 from the single byte.
  EXPECT_EQ(ASStmTell(s), 1501);
  EXPECT_EQ(ASStmClose(s), 0);
}

// The temporary-file stream over the file at path; null when it cannot be opened.
ASStm OpenTempFileStm(const std::string& path) {
  ASFile f = nullptr;
  if (ASFileSysOpenFile64(nullptr, reinterpret_cast<ASPathName>(const_cast<char*>(path.c_str())),
                          kASFileModeRead, &f) != 0) {
    return nullptr;
  }
  // The stream takes the file over: nothing here closes it, and it is deleted at the end of the
  // data or at close, whichever comes first.
  return ASStmOpenOnTempFile(f);
}

TEST(TempFileStm, ReadsThenDeletesTheFile) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "t.bin").string();
  const std::string data = RandomBytes(10000, 8);
  lark_testing::WriteFile(path, data);
  for (bool readAll : {true, false}) {
    lark_testing::WriteFile(path, data);
    ASStm s = OpenTempFileStm(path);
    ASSERT_NE(s, nullptr);
    std::string got(20000, '\0');
    // Asking for 20000 of 10000 bytes reaches the end and removes the file before the close; 100
    // bytes leave it in place until then.
    got.resize(ASStmRead(got.data(), 1, readAll ? 20000 : 100, s));
    EXPECT_EQ(got == data.substr(0, got.size()), true);
    EXPECT_EQ(std::filesystem::exists(path), !readAll);
    EXPECT_EQ(ASStmClose(s), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(TempFileStm, UngetAfterTheEndStaysInTheStream) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "u.bin").string();
  lark_testing::WriteFile(path, "xyz");
  ASStm s = OpenTempFileStm(path);
  ASSERT_NE(s, nullptr);
  char buf[8];
  EXPECT_EQ(ASStmRead(buf, 1, 8, s), 3u);  // the file is gone now, with its record
  // With the file gone, the byte has to come back from the stream's own buffer.
  EXPECT_EQ(ASStmUnGetc('z', s), 'z');
  EXPECT_EQ(ASStmGetc(s), 'z');
  EXPECT_EQ(ASStmGetc(s), -1);  // the procedure is not asked again
  EXPECT_EQ(ASStmClose(s), 0);
}

TEST(WriteProcStm, KeepOpenFinishClosesTheHostOnce) {
  WriteLog log;
  ASStm s = ASStmOpenOnWriteProc(LogWrite, LogClose, &log);
  s->flags |= kASStmKeepOpen;
  ASStmWrite("abc", 1, 3, s);
  // Finish passes the buffered "abc" on and then closes the host. The later "def" is swallowed
  // without a call to LogWrite, and the close still returns 0.
  EXPECT_EQ(s->procs->finish(s), 0);
  EXPECT_EQ(log.closes, 1);
  EXPECT_EQ(s->flags & kASStmEOF, 0u);  // kept open ...
  ASStmWrite("def", 1, 3, s);           // ... but the host has been told the end
  EXPECT_EQ(ASStmClose(s), 0);
  EXPECT_EQ(log.closes, 1);
  EXPECT_EQ(log.bytes, "abc");
}

// The result counts stored conversions: 0 when the input does not match, -1 when the input is
// empty or the format ends in a lone '%'. %*c and %% are not counted.
TEST(Scan, Cases) {
  int a = 0, b = 0;
  short h = 0;
  char s1[32] = {}, s2[32] = {};
  float f = 0;
  double d = 0;
  EXPECT_EQ(ASStrSScanf("12 abc", "%d %s", &a, s1), 2);
  EXPECT_EQ(a, 12);
  EXPECT_STREQ(s1, "abc");
  EXPECT_EQ(ASStrSScanf("", "%d", &a), -1);
  EXPECT_EQ(ASStrSScanf("x", "%d", &a), 0);
  EXPECT_EQ(ASStrSScanf("12345", "%3d%d", &a, &b), 2);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
  // %x takes a sign; octal 17 is 15; %hd keeps the low 16 bits of 70000, which is 70000 - 65536 =
  // 4464.
  EXPECT_EQ(ASStrSScanf("-7ff 17 70000", "%x %o %hd", &a, &b, &h), 3);
  EXPECT_EQ(a, -0x7ff);
  EXPECT_EQ(b, 15);
  EXPECT_EQ(h, static_cast<short>(70000 & 0xFFFF));
  EXPECT_EQ(ASStrSScanf("1.5e3 -2.25", "%f %lf", &f, &d), 2);
  EXPECT_EQ(f, 1500.0f);
  EXPECT_EQ(d, -2.25);
  // %F stores a double here, where standard C would store a float, so its argument must point to a
  // double.
  EXPECT_EQ(ASStrSScanf("3e", "%F", &d), 1);  // "e" without sign or digit is not taken
  EXPECT_EQ(d, 3.0);
  EXPECT_EQ(ASStrSScanf("key=value;", "%[^=]=%[^;]", s1, s2), 2);
  EXPECT_STREQ(s1, "key");
  EXPECT_STREQ(s2, "value");
  EXPECT_EQ(ASStrSScanf("a-z-b", "%[-a-z]", s1), 1);  // no ranges: "-", "a" and "z" literally
  EXPECT_STREQ(s1, "a-z-");
  EXPECT_EQ(ASStrSScanf("abc", "%*c%c", s1), 1);
  EXPECT_EQ(s1[0], 'b');
  EXPECT_EQ(ASStrSScanf("12%", "%d%%", &a), 1);
  EXPECT_EQ(ASStrSScanf("12 x", "%d y", &a), 1);  // a mismatch ends the scan
  EXPECT_EQ(ASStrSScanf("12", "%", &a), -1);
  EXPECT_EQ(ASStrSScanf("\r5", "%d", &a), 0);  // 13 is not white space
  // A conversion that reads nothing still uses up its argument: the next one gets its own.
  a = 77;
  // Unlike in standard C, a conversion that fails does not end the scan: %d takes nothing from
  // "ab" and leaves a alone, then %s reads on. Literal text that does not match does end it, as
  // with "%d y" above.
  EXPECT_EQ(ASStrSScanf("ab", "%d%s", &a, s1), 1);
  EXPECT_EQ(a, 77);
  EXPECT_STREQ(s1, "ab");
}

TEST(Scan, FromAStreamAndPrintIntoOne) {
  char block[64] = {};
  ASStm out = ASStmOpenOnMemory(block, 64, 0);
  EXPECT_EQ(ASStmFPrintf(out, "%d %s", 42, "word"), 7);
  ASStmClose(out);
  // Length 7 is the printed text "42 word" alone, so %s stops at the end of the stream and not at
  // a zero byte. It also skips the blank after 42 by itself.
  ASStm in = ASStmOpenOnMemory(block, 7, 1);
  int n = 0;
  char w[8] = {};
  EXPECT_EQ(ASStmFScanf(in, "%d%s", &n, w), 2);
  EXPECT_EQ(n, 42);
  EXPECT_STREQ(w, "word");
  ASStmClose(in);
}

}  // namespace
