#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/files/as_file_classes.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

template <class Body>
ASErrorCode Raised(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body));
}

ASPathName Path(const std::string& s) {
  return reinterpret_cast<ASPathName>(const_cast<char*>(s.c_str()));
}

// A file opened on the default file system for the test's life.
struct TestFile {
  lark_testing::TempDir dir;
  std::string path;
  ASFile file = nullptr;
  explicit TestFile(const std::string& contents, uint16_t mode = kASFileModeRead) {
    path = (dir / "f.bin").string();
    lark_testing::WriteFile(path, contents);
    EXPECT_EQ(ASFileSysOpenFile64(nullptr, Path(path), mode, &file), 0u);
  }
  ~TestFile() {
    if (file) ASFileClose(file);
  }
};

TEST(ASIOMemRdStm, ShortReadThenEnd) {
  const std::string data = "abcd";
  ASIOStm s = ASIOMemRdStmNew(data.data(), 4);
  char buf[10];
  EXPECT_EQ(s->Read(buf, 10)->lastCount, 4);
  EXPECT_EQ(s->status, 0u);
  EXPECT_EQ(s->Read(buf, 10)->lastCount, 0);
  EXPECT_EQ(s->status, kASIOStmAtEnd);  // the end never raises with the default mask
}

TEST(ASIOMemRdStm, SeekOutsideRaisesAndKeepsPosition) {
  const std::string data = "abcdef";
  ASIOStm s = ASIOMemRdStmNew(data.data(), 6);
  char buf[2];
  s->Read(buf, 2);
  EXPECT_EQ(Raised([&] { s->Seek(7, kASIOStmFromStart); }), kASErrStmIO);
  EXPECT_EQ(s->Tell(), 2);
  EXPECT_EQ(Raised([&] { s->Seek(-3, kASIOStmFromCurrent); }), kASErrStmIO);
  EXPECT_EQ(Raised([&] { s->Seek(0, 9); }), kASErrStmIO);
  EXPECT_EQ(s->Tell(), 2);
  // With a mask that leaves out bad seeks, the status shows it and nothing raises.
  s->raiseMask = kASIOStmFailed;
  s->status = 0;
  EXPECT_EQ(Raised([&] { s->Seek(100, kASIOStmFromStart); }), 0u);
  EXPECT_EQ(s->status, kASIOStmBadSeek);
  // Origins 1, 2, 3 are start, current and end.
  s->Seek(-1, kASIOStmFromEnd);
  EXPECT_EQ(s->Tell(), 5);
  s->Seek(-2, kASIOStmFromCurrent);
  EXPECT_EQ(s->Tell(), 3);
  s->Seek(1, kASIOStmFromStart);
  EXPECT_EQ(s->Read(buf, 1)->lastCount, 1);
  EXPECT_EQ(buf[0], 'b');
  // Unget straight after a seek does nothing and does not fail.
  s->SetPos(4);
  s->Unget();
  EXPECT_EQ(s->Tell(), 3);
}

TEST(ASIOMemRdStm, RaiseMaskSelectsFailures) {
  const std::string data = "x";
  ASIOStm s = ASIOMemRdStmNew(data.data(), 1);
  char buf[1];
  EXPECT_EQ(Raised([&] { s->Write(buf, 1); }), kASErrStmIO);  // failure: raised by default
  s->raiseMask = kASIOStmAtEnd;
  s->status = 0;
  EXPECT_EQ(Raised([&] { s->Write(buf, 1); }), 0u);
  EXPECT_EQ(s->status, kASIOStmFailed);
  s->status = 0;
  s->Read(buf, 1);
  EXPECT_EQ(Raised([&] { s->Read(buf, 1); }), kASErrStmIO);  // the end, now selected
  EXPECT_EQ(Raised([] { ASIOMemRdStmNew(nullptr, 3); }), kASErrBadParm);
}

TEST(CountedPointer, SharesAndDeletesOnce) {
  const std::string data = "x";
  ASIOStm a = ASIOMemRdStmNew(data.data(), 1);
  EXPECT_EQ(a->refCount, 1);
  {
    ASIOStm b = a;
    EXPECT_EQ(a->refCount, 2);
    EXPECT_TRUE(a == b);
    ASIOStm c = b->Seek(0, kASIOStmFromStart);  // operations hand out one more reference
    EXPECT_EQ(a->refCount, 3);
  }
  EXPECT_EQ(a->refCount, 1);
}

// A file handle closed by hand holds no file: its uses fail instead of reaching the freed one.
TEST(FileHandle, ClosedRecordHoldsNoFile) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "c.bin").string(), other = (dir / "d.bin").string();
  ASFileClasses::File f(ASFileClasses::PathName(Path(path), nullptr, false, false),
                        kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true, false);
  EXPECT_EQ(f->Close(), 0u);
  EXPECT_EQ(ASFileClassesGetHandle(f), nullptr);
  EXPECT_EQ(f->Rename(ASFileClasses::PathName(Path(other), nullptr, false, false)), kASErrFileIO);
  EXPECT_EQ(Raised([&] { f.GetEOF(); }), kASErrFileIO);
  EXPECT_EQ(f->Close(), 0u);
}

TEST(ASFileIStmRec, ReadsSeeksAndReusesItsBuffer) {
  const std::string data = RandomBytes(5000, 21);
  TestFile f(data);
  ASIOStm s = ASFileIStmNew(f.file, 1500);
  std::string got(6000, '\0');
  EXPECT_EQ(s->Read(got.data(), 6000)->lastCount, 5000);
  EXPECT_EQ(s->status, 0u);
  EXPECT_EQ(got.substr(0, 5000), data);
  EXPECT_EQ(s->Read(got.data(), 1)->lastCount, 0);
  EXPECT_EQ(s->status, kASIOStmAtEnd);
  // Back a few bytes inside the buffer just read: served from it, the file is not read again.
  s->Seek(2990, kASIOStmFromStart);
  EXPECT_EQ(s->status, 0u);
  EXPECT_EQ(s->Read(got.data(), 10)->lastCount, 10);
  ASFileSetPos(f.file, 0);
  s->Seek(-10, kASIOStmFromCurrent);
  EXPECT_EQ(s->Read(got.data(), 10)->lastCount, 10);
  EXPECT_EQ(got.substr(0, 10), data.substr(2990, 10));
  EXPECT_EQ(ASFileGetPos(f.file), 0);
  EXPECT_EQ(s->Tell(), 3000);
  EXPECT_EQ(s->GetCaps(), kASIOStmCanRead | kASIOStmCanSeek);
  EXPECT_EQ(s->GetASFile(), f.file);
}

TEST(ASFileOStmRec, AppendsAndFlushes) {
  TestFile f(std::string(100, 'a'), kASFileModeRead | kASFileModeWrite);
  {
    ASIOStm s = ASFileOStmNew(f.file, 0);
    EXPECT_EQ(s->Tell(), 100);
    const std::string more = RandomBytes(9000, 3);
    s->Write(more.data(), 9000);
    EXPECT_EQ(s->Tell(), 9100);
    s->Flush();
    EXPECT_EQ(lark_testing::ReadFile(f.path), std::string(100, 'a') + more);
    s->Write("tail", 4);
  }  // destruction flushes
  EXPECT_EQ(ASFileGetEOF(f.file), 9104);
}

TEST(ASFileOStmRec, FailingFinalFlushDoesNotRaise) {
  TestFile f("", kASFileModeRead);  // read-only: writing fails
  EXPECT_EQ(Raised([&] {
              ASIOStm s = ASFileOStmNew(f.file, 0);
              s->Write("abc", 3);
            }),
            0u);
}

// The default file system whose reads can be told that the bytes have not arrived yet.
struct NotReadyFs {
  static inline ASFileSysProcs procs;
  static inline const ASFileSysProcs* real;
  static inline bool notReady;
  static ASUns32 Read(void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err) {
    if (notReady) {
      *err = kASErrFileBytesNotReady;
      return 0;
    }
    return real->read(buf, size, count, f, err);
  }
  static ASFileSys Get() {
    real = ASGetDefaultFileSys();
    procs = *real;
    procs.read = Read;
    notReady = true;
    return &procs;
  }
};

TEST(ASFileIStmRec, BytesNotReadyIsNeitherEndNorFailure) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "late.bin").string();
  lark_testing::WriteFile(path, "late bytes");
  ASFile file = nullptr;
  ASSERT_EQ(ASFileSysOpenFile64(NotReadyFs::Get(), Path(path), kASFileModeRead, &file), 0u);
  {
    ASIOStm s = ASFileIStmNew(file, 0);
    char buf[4];
    EXPECT_EQ(Raised([&] { s->Read(buf, 4); }), kASErrFileBytesNotReady);
    EXPECT_EQ(s->status, kASIOStmNotReady);
    NotReadyFs::notReady = false;
    EXPECT_EQ(s->Read(buf, 4)->lastCount, 4);
    EXPECT_EQ(s->status, 0u);
    // Through the face nothing raises and nothing is flagged: the reader may come back later.
    NotReadyFs::notReady = true;
    ASStm face = ASFileStmOpenRead(file, 0);
    EXPECT_EQ(ASStmGetc(face), -1);
    EXPECT_EQ(face->flags & (kASStmEOF | kASStmError), 0u);
    NotReadyFs::notReady = false;
    EXPECT_EQ(ASStmGetc(face), 'l');
    ASStmClose(face);
  }
  ASFileClose(file);
}

struct ProcData {
  std::string data;
  size_t at = 0;
  int reads = 0;
  int releases = 0;
};

int32_t ProcRead(void* buf, uint32_t size, void* client) {
  auto* d = static_cast<ProcData*>(client);
  ++d->reads;
  const size_t n = std::min<size_t>(size, d->data.size() - d->at);
  std::memcpy(buf, d->data.data() + d->at, n);
  d->at += n;
  return static_cast<int32_t>(n);
}
void ProcRelease(void* client) { ++static_cast<ProcData*>(client)->releases; }
void ProcSeek(uint32_t low, uint32_t high, void* client) {
  static_cast<ProcData*>(client)->at = (uint64_t{high} << 32) | low;
}
int64_t ProcLength(void* client) {
  return static_cast<int64_t>(static_cast<ProcData*>(client)->data.size());
}

TEST(ASProcIStmRec, EndStopsCallingUntilASeek) {
  ProcData d;
  d.data = "0123456789";
  ASProcStmRec rec{sizeof rec, ProcRead, ProcRelease, ProcSeek, ProcLength, 4};
  {
    ASIOStm s = ASProcIStmNew(&rec, &d);
    EXPECT_EQ(s->GetCaps(), kASIOStmCanRead | kASIOStmCanSeek);
    char buf[20];
    EXPECT_EQ(s->Read(buf, 20)->lastCount, 10);
    const int reads = d.reads;
    EXPECT_EQ(s->Read(buf, 1)->lastCount, 0);
    EXPECT_EQ(s->Read(buf, 1)->lastCount, 0);
    EXPECT_EQ(d.reads, reads);  // the procedure said 0 once: no more calls
    s->Seek(-3, kASIOStmFromEnd);
    EXPECT_EQ(s->Read(buf, 5)->lastCount, 3);
    EXPECT_EQ(std::string(buf, 3), "789");
  }
  EXPECT_EQ(d.releases, 1);
  // A record too short to hold the seek procedure gives a stream that cannot seek.
  ASProcStmRec shortRec{static_cast<uint32_t>(offsetof(ASProcStmRec, seek)),
                        ProcRead,
                        ProcRelease,
                        ProcSeek,
                        nullptr,
                        0};
  ASIOStm s = ASProcIStmNew(&shortRec, &d);
  EXPECT_EQ(s->GetCaps(), kASIOStmCanRead);
  EXPECT_EQ(Raised([&] { s->Seek(0, kASIOStmFromStart); }), kASErrStmIO);
}

TEST(ASProcIStmRec, ReadProcedureAloneThroughAFace) {
  ProcData d;
  d.data = RandomBytes(70000, 12);  // more than the 65536-byte buffer of a bare read procedure
  ASStm face = ASStmOpenOnReadProc(ProcRead, &d);
  EXPECT_EQ(face->flags & (kASStmReadable | kASStmSeekable), kASStmReadable);
  std::string got(80000, '\0');
  got.resize(ASStmRead(got.data(), 1, 80000, face));
  EXPECT_EQ(got == d.data, true);
  EXPECT_EQ(d.reads, 3);  // 65536, the rest, then the end
  EXPECT_EQ(ASStmClose(face), 0);
  EXPECT_EQ(d.releases, 0);  // no release procedure in that record
}

int32_t FailingRead(void*, uint32_t, void*) { return -1; }

TEST(ASProcIStmRec, NegativeReadIsAFailure) {
  ASProcStmRec rec{sizeof rec, FailingRead, nullptr, nullptr, nullptr, 0};
  ASIOStm s = ASProcIStmNew(&rec, nullptr);
  char buf[4];
  EXPECT_EQ(Raised([&] { s->Read(buf, 4); }), kASErrStmIO);
  EXPECT_NE(s->status & kASIOStmFailed, 0u);
}

}  // namespace
