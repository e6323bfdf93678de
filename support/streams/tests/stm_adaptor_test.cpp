/*
 * Tests the bridge between two kinds of stream, the procedure-table ASStm and the
 * reference-counted object ASIOStm. An object can be given an ASStm face and an ASStm can be
 * wrapped as an object; both kinds are read, written and copied here over memory, files and a
 * filter. The order of release matters: a face holds a reference to its object, streams are let go
 * before the ASFile under them is closed, and a filter before its source. The last two tests make
 * random calls on a file reader and a file writer and compare them with a model in memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

// Turns an error raised inside body into its code, so the test can compare it like a return value.
template <class Body>
ASErrorCode Raised(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body));
}

// The result points into s itself, so it is valid only while s lives unchanged.
ASPathName Path(const std::string& s) {
  return reinterpret_cast<ASPathName>(const_cast<char*>(s.c_str()));
}

// Uses EXPECT because gtest's ASSERT returns without a value and cannot stand in a function that
// returns one. After a failed open the test therefore goes on with whatever f holds.
ASFile OpenFile(const std::string& path, uint16_t mode) {
  ASFile f = nullptr;
  EXPECT_EQ(ASFileSysOpenFile64(nullptr, Path(path), mode, &f), 0u);
  return f;
}

// The count goes from 1 for obj to 2 with the face and 3 with back, then to 2 when the inner block
// ends and 1 when the face is closed. While the face exists the object's raise mask is 0, so
// failures come out as results and flags instead of raises; closing the face puts the default mask
// back.
TEST(StmFace, RoundTripGivesTheSameObject) {
  const std::string data = "abc";
  ASIOStm obj = ASIOMemRdStmNew(data.data(), 3);
  ASStm face = ASStmFromASIOStm(obj);
  EXPECT_EQ(obj->refCount, 2);
  EXPECT_EQ(obj->raiseMask, 0u);
  EXPECT_EQ(face->flags & (kASStmReadable | kASStmSeekable), kASStmReadable | kASStmSeekable);
  {
    // A face is unwrapped to the object behind it, not wrapped a second time, and it remains for
    // the test to close.
    ASIOStm back = ASIOStmFromASStm(face, 0);
    EXPECT_EQ(back.get(), obj.get());
    EXPECT_EQ(obj->refCount, 3);
  }
  EXPECT_EQ(ASStmClose(face), 0);
  EXPECT_EQ(obj->refCount, 1);
  EXPECT_EQ(obj->raiseMask, kASIOStmDefaultRaiseMask);
}

TEST(StmFace, ByteReadsUngetAndEnd) {
  ASStm face = ASMemStmOpenRead("AB", 2);
  EXPECT_EQ(ASStmGetc(face), 'A');
  // Unget pushes back the stream's own last byte; the argument only comes back as the result.
  EXPECT_EQ(ASStmUnGetc('z', face), 'z');
  EXPECT_EQ(ASStmGetc(face), 'A');
  EXPECT_EQ(ASStmGetc(face), 'B');
  // Handing out the last byte does not flag the end; that takes a read that finds nothing.
  EXPECT_EQ(face->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmGetc(face), -1);
  EXPECT_NE(face->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmTell(face), 2);  // reaching the end keeps the position
  // Origins 0, 1, 2 here; a seek clears the end.
  EXPECT_EQ(ASStmSeek(face, -1, kASStmSeekEnd), 0);
  EXPECT_EQ(face->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmTell(face), 1);
  EXPECT_EQ(ASStmGetc(face), 'B');
  EXPECT_EQ(ASStmSeek(face, 5, kASStmSeekStart), -1);  // outside: -1, nothing raised
  // 3 names no origin and is refused in the same way as a position outside the data.
  EXPECT_EQ(ASStmSeek(face, 0, 3), -1);
  EXPECT_EQ(ASStmClose(face), 0);
}

// The item count times the item size can exceed what was read: 3 * 4 is 12, though only 10 bytes
// were there and the third item is half filled.
TEST(StmFace, BlockTransfersCountItems) {
  const std::string data = RandomBytes(10, 1);
  ASStm face = ASMemStmOpenRead(data.data(), 10);
  uint32_t items[3];
  EXPECT_EQ(ASStmRead(items, 4, 3, face), 3u);   // 10 bytes: the partial third item counts
  EXPECT_EQ(ASStmWrite(items, 4, 1, face), 0u);  // a read-only stream refuses the write
  EXPECT_NE(face->flags & kASStmError, 0u);
  ASStmClose(face);
}

TEST(StmFace, ClosingAFileWriterFlushesOnceAndRestoresTheMask) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "out.bin").string();
  lark_testing::WriteFile(path, "");
  ASFile f = OpenFile(path, kASFileModeRead | kASFileModeWrite);
  ASIOStm obj = ASFileOStmNew(f, 0);
  ASStm face = ASStmFromASIOStm(obj);
  for (char c : std::string("hello")) ASStmPutByte(c, face);
  EXPECT_EQ(ASStmTell(face), 5);
  EXPECT_EQ(ASStmClose(face), 0);
  EXPECT_EQ(obj->raiseMask, kASIOStmDefaultRaiseMask);
  // Read while obj and f are still open, so closing the face must already have written the bytes
  // out.
  EXPECT_EQ(lark_testing::ReadFile(path), "hello");
  // Lets go of the stream before the file it works on is closed.
  obj = ASIOStm();
  ASFileClose(f);
}

TEST(StmCopy, MovesEveryByte) {
  lark_testing::TempDir dir;
  for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{102401}, size_t{250000}}) {
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n));
    const std::string in = (dir / "in.bin").string(), out = (dir / "out.bin").string();
    lark_testing::WriteFile(in, data);
    lark_testing::WriteFile(out, "");
    ASFile fi = OpenFile(in, kASFileModeRead),
           fo = OpenFile(out, kASFileModeRead | kASFileModeWrite);
    // Procedure-table world.
    ASStm src = ASFileStmOpenRead(fi, 0), dst = ASFileStmOpenWrite(fo, 0);
    // The limit lies far above the largest size, so the copy stops at the end of the source and
    // returns what it moved, 0 for the empty file.
    EXPECT_EQ(ASStmCopy(1 << 30, src, dst), static_cast<int64_t>(n));
    // Closing these streams leaves fi and fo open for the second half. dst has to be closed before
    // the file is read back, so that its buffered bytes are in it.
    ASStmClose(src);
    ASStmClose(dst);
    // Compared as a bool, so a failure prints n and not up to 250000 bytes of data.
    EXPECT_EQ(lark_testing::ReadFile(out) == data, true) << n;
    // Class world, appending a second copy.
    ASIOStm isrc = ASFileIStmNew(fi, 0), idst = ASFileOStmNew(fo, 0);
    // The new reader starts at the front again although the first copy read fi to its end. A limit
    // of 2^40 does not fit in 32 bits.
    EXPECT_EQ(ASIOStmCopy(int64_t{1} << 40, isrc, idst), static_cast<int64_t>(n));
    // idst stays alive here, so its bytes have to be pushed out before the file is read.
    idst->Flush();
    EXPECT_EQ(lark_testing::ReadFile(out) == data + data, true) << n;
    EXPECT_EQ(ASIOStmGetLength(isrc), static_cast<int64_t>(n));
    isrc = idst = ASIOStm();
    ASFileClose(fi);
    ASFileClose(fo);
  }
}

TEST(StmCopy, CountsAndFailures) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "f.bin").string();
  lark_testing::WriteFile(path, std::string(100, 'x'));
  ASFile f = OpenFile(path, kASFileModeRead);
  ASIOStm src = ASFileIStmNew(f, 0);
  // With an empty target the copy just counts the bytes, 100 up to the end of the file. It still
  // moves src, hence the seek back before the next call.
  EXPECT_EQ(ASIOStmCopy(1000000, src, ASIOStm()), 100);
  src->Seek(0, kASIOStmFromStart);
  EXPECT_EQ(ASIOStmCopy(0, src, ASIOStm()), 0);
  // A target that takes less raises the read error.
  src->Seek(0, kASIOStmFromStart);
  char small[10];
  ASStm face = ASFileStmOpenRead(f, 0);
  ASStm sink = ASStmOpenOnMemory(small, 10, 0);
  // Both streams have to survive the raise, since they are closed by hand below.
  EXPECT_EQ(Raised([&] { ASStmCopy(100, face, sink); }), kASErrStmReadError);
  ASStmClose(sink);
  ASStmClose(face);
  src = ASIOStm();
  ASFileClose(f);
}

TEST(StmOnAnASStm, ReadsAFilterAsAStreamObject) {
  std::string text = "87cURD]i,\"Ebo7~>";
  ASStm mem = ASStmOpenOnMemory(text.data(), static_cast<int32_t>(text.size()), 1);
  ASStm dec = ASCII85DecodeFilterOpen(mem, nullptr, nullptr, nullptr);
  {
    ASIOStm obj = ASIOStmFromASStm(dec, 0);  // closes the filter with itself
    // Reading is all the object offers, in line with the failing SetPos at the end of this block.
    EXPECT_EQ(obj->GetCaps(), kASIOStmCanRead);
    char buf[20];
    EXPECT_EQ(obj->Read(buf, 5)->lastCount, 5);
    EXPECT_EQ(obj->Tell(), 5);
    obj->Unget();  // the last byte of the block comes back
    EXPECT_EQ(obj->Tell(), 4);
    obj->Unget();  // the byte before it is not known: refused, nothing written
    EXPECT_NE(obj->status & kASIOStmFailed, 0u);
    // Cleared by hand, so the check for 0 further down sees only what happens from here on.
    obj->status = 0;
    EXPECT_EQ(obj->Tell(), 4);
    // Fill(true) takes the byte as well as returning it: the next read starts with the space after
    // 'o'.
    EXPECT_EQ(obj->Fill(true), 'o');
    // A short read is not yet the end: 6 of the 20 bytes asked for come back with status 0, and
    // the next read, which gets none, sets kASIOStmAtEnd.
    EXPECT_EQ(obj->Read(buf, 20)->lastCount, 6);
    EXPECT_EQ(std::string(buf, 6), " World");
    EXPECT_EQ(obj->status, 0u);
    EXPECT_EQ(obj->Read(buf, 20)->lastCount, 0);
    EXPECT_EQ(obj->status, kASIOStmAtEnd);
    EXPECT_EQ(obj->Fill(true), -1);
    obj->SetPos(-1);
    EXPECT_NE(obj->status & kASIOStmFailed, 0u);  // never raises
  }
  // Closed last, after the block has released obj and with it the filter that reads from mem.
  ASStmClose(mem);
}

// Write callback; sink is the std::string passed at the open. Appending joins output that arrives
// in several calls.
void Collect(const uint8_t* bytes, int32_t count, void* sink) {
  static_cast<std::string*>(sink)->append(reinterpret_cast<const char*>(bytes),
                                          static_cast<size_t>(count));
}

TEST(StmOnAnASStm, WritesThroughAFaceOfItsOwn) {
  // ASStm -> stream object -> ASStm again: every byte passes the object unbuffered.
  std::string sink;
  ASStm out = ASStmOpenOnWriteProc(Collect, nullptr, &sink);
  // The temporary object is gone after this statement, which leaves the face holding the one
  // reference. Closing the face therefore ends the object, and the object closes out because of
  // the 0, so the test must not close out itself.
  ASStm face = ASStmFromASIOStm(ASIOStmFromASStm(out, 0));
  EXPECT_NE(face->flags & kASStmWritable, 0u);
  const std::string data = RandomBytes(5000, 31);
  // The cast keeps bytes from 0x80 up positive; where char is signed, 0xFF would otherwise go in
  // as -1.
  for (char c : data) ASSERT_GE(ASStmPutByte(static_cast<uint8_t>(c), face), 0);
  EXPECT_GE(face->cnt, 0);
  EXPECT_EQ(ASStmClose(face), 0);  // flushes, and closes the write stream with the object
  EXPECT_EQ(sink == data, true);
}

TEST(StmOnAnASStm, FlushOverAMemoryBlockFailsOnlyWhenBytesWereLost) {
  char block[4];
  ASStm mem = ASStmOpenOnMemory(block, 4, 0);
  {
    // The 1 leaves mem for the test to close, where 0 would hand it over to the object.
    ASIOStm obj = ASIOStmFromASStm(mem, 1);
    obj->Write("abc", 3)->Flush();
    EXPECT_EQ(obj->status, 0u);
    // Three of the four bytes are taken, so 'd' still fits and 'e' is lost.
    obj->Write("de", 2);
    EXPECT_NE(obj->status & kASIOStmFailed, 0u);
    obj->status = 0;
    // The status was just cleared, so the failure checked next comes from Flush itself, which must
    // report the lost byte again.
    obj->Flush();
    EXPECT_NE(obj->status & kASIOStmFailed, 0u);
  }
  EXPECT_EQ(std::string(block, 4), "abcd");
  ASStmClose(mem);
}

}  // namespace

namespace {

// Random reads, ungets, seeks and tells through the face of a file input stream agree with a
// plain model; the small buffer makes seeks land inside and outside the buffered window.
TEST(StmFace, FileReaderAgreesWithAModel) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "model.bin").string();
  const std::string data = RandomBytes(5000, 77);
  lark_testing::WriteFile(path, data);
  ASFile f = OpenFile(path, kASFileModeRead);
  ASStm face = ASFileStmOpenRead(f, 1024);
  // The fixed seed repeats the same calls in every run, so the i printed by a failure leads back
  // to the same step.
  std::mt19937 rng(5);
  int64_t pos = 0;
  const int64_t len = 5000;
  for (int i = 0; i < 4000; ++i) {
    switch (rng() % 5) {
      case 0: {
        const int c = ASStmGetc(face);
        ASSERT_EQ(c, pos < len ? static_cast<uint8_t>(data[static_cast<size_t>(pos)]) : -1) << i;
        if (pos < len) ++pos;
        break;
      }
      case 1: {
        char buf[700];
        const uint32_t want = rng() % 700;
        const uint32_t got = ASStmRead(buf, 1, want, face);
        // Seeks may leave pos beyond the end, where len - pos is negative: at 5200 with 300 bytes
        // wanted, the minimum is -200 and the model expects 0.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(want, len - pos));
        ASSERT_EQ(got, static_cast<uint32_t>(n)) << i;
        // Guards substr, which throws when pos is beyond the end of data; a read that returned
        // bytes started before it.
        if (got > 0) {
          ASSERT_EQ(std::string(buf, got), data.substr(pos, got)) << i;
        }
        pos += n;
        break;
      }
      case 2: {
        // The file reader steps back inside its current buffer; with an empty buffer at its
        // start (right after a seek) the unget is accepted and changes nothing.
        const bool inBuffer = face->ptr > face->base;
        const int r = ASStmUnGetc('u', face);
        if (r == 'u' && inBuffer) --pos;
        break;
      }
      case 3: {
        const int whence = static_cast<int>(rng() % 3);
        const int32_t offset = static_cast<int32_t>(rng() % 2000) - 1000;
        const int64_t target = (whence == 0 ? 0 : whence == 1 ? pos : len) + offset;
        if (target < 0) break;  // a negative position is the file layer's to refuse
        // Unlike the memory stream above, the file reader accepts targets past the end, up to 5999
        // when counted from the end.
        ASSERT_EQ(ASStmSeek(face, offset, whence), 0) << i;
        pos = target;
        break;
      }
      default:
        ASSERT_EQ(ASStmTell(face), pos) << i;
        break;
    }
  }
  EXPECT_EQ(ASStmClose(face), 0);
  ASFileClose(f);
}

}  // namespace

namespace {

// Random writes, seeks and tells through the face of a file output stream agree with a model of
// the file's bytes.
TEST(StmFace, FileWriterAgreesWithAModel) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "written.bin").string();
  std::string model = RandomBytes(300, 78);
  lark_testing::WriteFile(path, model);
  ASFile f = OpenFile(path, kASFileModeRead | kASFileModeWrite);
  ASStm face = ASFileStmOpenWrite(f, 1024);
  std::mt19937 rng(6);
  int64_t pos = static_cast<int64_t>(model.size());  // appending at first
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string piece = RandomBytes(rng() % 900, static_cast<uint32_t>(i));
        // Pieces go in either as one block or byte by byte, so both ways of writing have to keep
        // the same buffer and position in step.
        if (rng() % 2) {
          ASSERT_EQ(ASStmWrite(piece.data(), 1, static_cast<uint32_t>(piece.size()), face),
                    piece.empty() ? 0u : static_cast<uint32_t>(piece.size()));
        } else {
          for (char c : piece) ASSERT_GE(ASStmPutByte(static_cast<uint8_t>(c), face), 0);
        }
        if (static_cast<size_t>(pos) > model.size()) model.resize(static_cast<size_t>(pos), '\0');
        // Overwrites what overlaps and appends the rest: with 300 bytes in the model, pos 250 and
        // a piece of 100, the last 50 bytes are replaced and the model grows to 350.
        model.replace(static_cast<size_t>(pos), std::min(piece.size(), model.size() - pos), piece);
        pos += static_cast<int64_t>(piece.size());
        break;
      }
      case 2: {
        const int whence = static_cast<int>(rng() % 3);
        const int64_t size = static_cast<int64_t>(model.size());
        // Stays between 0 and the current size, so gaps beyond the end are not part of this test.
        const int64_t target = static_cast<int64_t>(rng() % static_cast<uint32_t>(size + 1));
        // The same target is reached from any of three origins: with size 300, pos 200 and target
        // 120 the offset is 120, -80 or -180. The end origin has to count bytes the writer has not
        // yet put in the file, as the model does.
        const int64_t from = whence == 0 ? 0 : whence == 1 ? pos : size;
        ASSERT_EQ(ASStmSeek(face, static_cast<int32_t>(target - from), whence), 0) << i;
        pos = target;
        break;
      }
      default:
        ASSERT_EQ(ASStmTell(face), pos) << i;
        break;
    }
  }
  // Closing writes out what is still buffered, so the file is compared with the model only
  // afterwards.
  EXPECT_EQ(ASStmClose(face), 0);
  ASFileClose(f);
  EXPECT_EQ(lark_testing::ReadFile(path) == model, true);
}

}  // namespace
