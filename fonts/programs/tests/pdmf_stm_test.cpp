// Font program streams over temporary files and the toolkit client context.
#include "fonts/programs/pdmf_stm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/sfnt.h"
#include "support/files/tests/files_test_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "test_support.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

// The default file system with counted writes and flushes, and opens or writes that can be
// refused.
struct CountingFs {
  // Holds the bytes asked for in each write, in order, noted before a short write cuts them. The
  // replaced procedures are plain functions without captures, so all their state is static.
  static inline std::vector<ASUns32> writes;
  static inline int flushes = 0;
  static inline bool refuseOpen = false;
  static inline bool shortWrites = false;
  static inline ASUns32 status = 0;
  // Registered by address, so it is a static member and not a local of Install.
  static inline ASFileSysProcs procs{};

  // Resets the counters and switches, so that settings from one test do not reach the next, and
  // then registers the table.
  static void Install() {
    writes.clear();
    flushes = 0;
    refuseOpen = shortWrites = false;
    status = 0;
    // Starts from the default table, so every procedure not replaced below works as usual.
    procs = *ASGetDefaultFileSys();
    procs.open = [](ASPathName path, ASUns16 mode, ASMDFile* out) -> ASErrorCode {
      // Refused before the default open is reached, so no file comes into being.
      if (refuseOpen) return kASErrFileNoPermission;
      return ASGetDefaultFileSys()->open(path, mode, out);
    };
    procs.write = [](const void* buf, ASUns32 size, ASUns32 count, ASMDFile f,
                     ASErrorCode* err) -> ASUns32 {
      writes.push_back(size * count);
      // One item less really goes to the file, and the caller gets the count of the shortened
      // write.
      if (shortWrites) count -= 1;
      return ASGetDefaultFileSys()->write(buf, size, count, f, err);
    };
    procs.flush = [](ASMDFile f) -> ASErrorCode {
      ++flushes;
      return ASGetDefaultFileSys()->flush(f);
    };
    procs.getStatus = [](ASMDFile) -> ASUns32 { return status; };
    ASSetTempFileSys(&procs);
  }
};

struct StreamsTest : ::testing::Test {
  FilesEnv env;
  lark_testing::TempDir dir;
  // A path inside the temporary directory, which makes that directory the place for the streams'
  // files. It is built from dir and so must be declared after it.
  std::string near = (dir / "x").string();
  StreamsTest() {
    CountingFs::Install();
    EXPECT_TRUE(ASSetTempFolder(nullptr, Path(near.c_str())));
  }
  ~StreamsTest() override {
    // Both settings are undone in the destructor's body, which runs before the member dir goes
    // away.
    ASSetTempFolder(nullptr, nullptr);
    ASSetTempFileSys(nullptr);
  }
  // Counts the entries of the directory. The tests use it to see which temporary files exist at a
  // given moment.
  size_t FilesInFolder() const {
    return std::distance(std::filesystem::directory_iterator(dir.path()),
                         std::filesystem::directory_iterator());
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // With i * 7 alone the bytes would repeat every 256, and all 4096-byte blocks would be equal.
  // The second term shifts them: byte 0 is 0 but byte 4096 is 16, so swapped blocks show up.
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + i / 251);
  return s;
}

// Everything from the position to the end, through the stream's Read.
std::string ReadRest(PDMFStm& stm) {
  // Read points bytes at data held by the stream and returns its length, with 0 at the end. Each
  // piece is copied before the next call.
  std::string all;
  char* bytes = nullptr;
  while (ASInt32 n = stm.Read(&bytes)) all.append(bytes, n);
  return all;
}

TEST_F(StreamsTest, SourceIsCopiedInBlocksAndReadBack) {
  const std::string data = Pattern(10000);
  ASStm source = ASMemStmOpenRead(data.data(), ASInt32(data.size()));
  {
    // Lives in a block of its own, so that its destructor has run before the folder is counted
    // again below.
    PDMFStm stm(source);
    ASSERT_NE(stm.File(), nullptr);
    EXPECT_TRUE(stm.OwnsFile());
    // 10000 bytes make two full blocks of 4096 and a rest of 1808.
    EXPECT_EQ(CountingFs::writes, (std::vector<ASUns32>{4096, 4096, 1808}));
    EXPECT_EQ(stm.Tell(), 10000) << "left at the end of the copy";
    // The status is 2 at the end of the data and goes back to 0 once a seek leaves bytes to read.
    EXPECT_EQ(stm.Status(), 2);
    EXPECT_EQ(stm.Seek(0), 0u);
    EXPECT_EQ(stm.Status(), 0);
    char* bytes = nullptr;
    EXPECT_EQ(stm.Read(&bytes), 4096);
    EXPECT_EQ(std::string(bytes, 4096), data.substr(0, 4096));
    EXPECT_EQ(stm.Seek(9000), 0u);
    EXPECT_EQ(ReadRest(stm), data.substr(9000));
    EXPECT_EQ(FilesInFolder(), 1u);
  }
  ASStmClose(source);
  EXPECT_EQ(FilesInFolder(), 0u);
}

// Candidates of the font consolidation are read in memory: no file, views with positions of
// their own over the same bytes, and a context that hands the toolkit such a view.
TEST_F(StreamsTest, ProgramsReadInMemoryMakeNoFile) {
  const std::string data = Pattern(10000);
  ASStm source = ASMemStmOpenRead(data.data(), ASInt32(data.size()));
  std::unique_ptr<PDMFStm> stm(PDMFStm::InMemory(source));
  // Closed before anything is read back, so the bytes must already have been copied.
  ASStmClose(source);
  EXPECT_EQ(stm->File(), nullptr);
  EXPECT_TRUE(stm->Usable());
  EXPECT_EQ(stm->Size(), 10000u);
  EXPECT_EQ(stm->Tell(), 10000) << "left at the end of the copy";
  EXPECT_EQ(stm->Status(), 2);
  std::unique_ptr<PDMFStm> view(PDMFStm::ViewOf(stm.get()));
  // A new view starts at 0 although the stream it was made from stands at 10000.
  EXPECT_EQ(view->Tell(), 0);
  EXPECT_EQ(ReadRest(*view), data);
  EXPECT_EQ(view->Seek(9990), 0u);
  // Starting at 9990, the 20 bytes overwrite the last 10 and add 10 more, so the size becomes
  // 10010.
  EXPECT_EQ(view->Write(20, data.data()), 20);
  EXPECT_EQ(stm->Size(), 10010u) << "the view writes into the same bytes";
  EXPECT_EQ(stm->Seek(9990), 0u);
  EXPECT_EQ(ReadRest(*stm), data.substr(0, 20));
  EXPECT_EQ(stm->Seek(-1), kASErrGeneral);
  EXPECT_EQ(stm->Close(), 0);
  EXPECT_EQ(stm->Size(), 10010u) << "closing keeps the bytes";

  PDMFUseKVContext context(stm.get(), nullptr);
  ToolkitStreamProcs* procs = context.StreamProcs();
  auto* in = static_cast<PDMFStm*>(procs->OpenStream(procs, kToolkitStreamSfntSource, 0));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->Size(), 10010u);
  // The context was given no destination, so there is no stream to hand out.
  EXPECT_EQ(procs->OpenStream(procs, kToolkitStreamSfntDestination, 0), nullptr);
  EXPECT_EQ(FilesInFolder(), 0u);
  EXPECT_TRUE(CountingFs::writes.empty());

  // A source that fails part way is no program.
  ASStm failing = ASMemStmOpenRead(data.data(), ASInt32(data.size()));
  // The flag makes the source count as failed, although its bytes are there.
  failing->flags |= kASStmError;
  // Should no error be raised, the delete frees the stream, so a failing test does not leak it.
  EXPECT_EQ(RaisedBy([&] { delete PDMFStm::InMemory(failing); }), kASErrGeneral);
  ASStmClose(failing);
}

TEST_F(StreamsTest, ContextAnswersTheToolkitsStreamIds) {
  const std::string data = Pattern(300);
  ASStm source = ASMemStmOpenRead(data.data(), ASInt32(data.size()));
  auto* src = new PDMFStm(source);
  // The source can go here because the constructor has already copied it into a file.
  ASStmClose(source);
  auto* dst = new PDMFStm();
  auto* ctx = new PDMFUseKVContext(src, dst);
  ToolkitStreamProcs* stm = ctx->StreamProcs();
  for (int32_t id : {6, 13, 0, 1, 8, 14, 16})
    EXPECT_EQ(stm->OpenStream(stm, id, 0), nullptr) << "id " << id;
  ToolkitStream in = stm->OpenStream(stm, kToolkitStreamSfntSource, 0);
  ASSERT_NE(in, nullptr);
  // The sfnt and the CFF source are one and the same stream, and so are the two destinations
  // below, whatever the third argument is.
  EXPECT_EQ(stm->OpenStream(stm, kToolkitStreamCFFSource, 0), in);
  EXPECT_EQ(static_cast<PDMFStm*>(in)->File(), src->File());
  ToolkitStream out = stm->OpenStream(stm, kToolkitStreamSfntDestination, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stm->OpenStream(stm, kToolkitStreamCFFDestination, 1234), out);
  EXPECT_EQ(static_cast<PDMFStm*>(out)->File(), dst->File());
  ToolkitStream temp = stm->OpenStream(stm, kToolkitStreamCFFTemporary, 0);
  ASSERT_NE(temp, nullptr);
  // One file each for the source, the destination and the temporary stream.
  EXPECT_EQ(FilesInFolder(), 3u);

  // The toolkit reads its source from where it seeks.
  EXPECT_EQ(stm->SeekStream(stm, in, 290), 0);
  char* bytes = nullptr;
  EXPECT_EQ(stm->ReadStream(stm, in, &bytes), 10u);
  EXPECT_EQ(std::string(bytes, 10), data.substr(290));
  EXPECT_EQ(stm->TellStream(stm, in), 300);
  EXPECT_EQ(stm->CloseStream(stm, in), 0);

  // Closing the destination flushes it and leaves it open for the merge driver.
  EXPECT_EQ(stm->WriteStream(stm, out, 5, "hello"), 5u);
  // Taken just before the close, so that flushes made earlier do not count.
  const int flushes = CountingFs::flushes;
  EXPECT_EQ(stm->CloseStream(stm, out), 0);
  EXPECT_GT(CountingFs::flushes, flushes);
  // The file still answers through the driver's own handle, so closing the toolkit's stream did
  // not close it.
  EXPECT_EQ(ASFileGetEOF32(dst->File()), 5u);
  EXPECT_EQ(dst->Seek(0), 0u);
  EXPECT_EQ(ReadRest(*dst), "hello");

  // The temporary stream owns its file: closing deletes it, a new request makes another.
  EXPECT_EQ(stm->WriteStream(stm, temp, 3, "abc"), 3u);
  EXPECT_EQ(stm->StreamStatus(stm, temp), 2);
  EXPECT_EQ(stm->CloseStream(stm, temp), 0);
  EXPECT_EQ(FilesInFolder(), 2u);
  EXPECT_NE(stm->OpenStream(stm, kToolkitStreamCFFTemporary, 0), nullptr);
  // The earlier temporary stream is still open here. Its file has to go when the new one is made,
  // or the folder would hold four.
  EXPECT_NE(stm->OpenStream(stm, kToolkitStreamCFFTemporary, 0), nullptr);
  EXPECT_EQ(FilesInFolder(), 3u) << "a second request replaces the first file";

  // Deleted before src and dst, because its streams work on their files. The order also shows that
  // the context does not own them.
  delete ctx;
  EXPECT_EQ(FilesInFolder(), 2u) << "the driver's files outlive the context";
  EXPECT_EQ(ASFileGetEOF32(src->File()), 300u);
  delete src;
  delete dst;
  EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(StreamsTest, ContextMemoryGoesThroughTheThreadAllocator) {
  PDMFUseKVContext ctx(nullptr, nullptr);
  ToolkitMemProcs* mem = ctx.MemProcs();
  EXPECT_EQ(mem->clientData, nullptr);
  // Manage does three jobs: a null pointer allocates, a pointer with a new size resizes and keeps
  // the contents, and a size of 0 frees and returns null.
  auto* p = static_cast<char*>(mem->Manage(mem, nullptr, 10));
  ASSERT_NE(p, nullptr);
  memcpy(p, "0123456789", 10);
  p = static_cast<char*>(mem->Manage(mem, p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 10), "0123456789");
  EXPECT_EQ(mem->Manage(mem, p, 0), nullptr);
  ToolkitStreamProcs* stm = ctx.StreamProcs();
  EXPECT_EQ(stm->OpenStream(stm, kToolkitStreamSfntSource, 0), nullptr) << "no source";
  EXPECT_EQ(stm->OpenStream(stm, kToolkitStreamSfntDestination, 0), nullptr);
}

TEST_F(StreamsTest, RefusedOpenGivesAStreamWithoutAFile) {
  CountingFs::refuseOpen = true;
  const std::string data = Pattern(100);
  ASStm source = ASMemStmOpenRead(data.data(), ASInt32(data.size()));
  std::unique_ptr<PDMFStm> stm;
  // A refused open is no error for the constructor: it gives a stream without a file, which the
  // driver can recognise by its null File.
  EXPECT_EQ(RaisedBy([&] { stm.reset(new PDMFStm(source)); }), 0u);
  ASStmClose(source);
  ASSERT_NE(stm, nullptr);
  EXPECT_EQ(stm->File(), nullptr);
  EXPECT_TRUE(CountingFs::writes.empty());
  EXPECT_EQ(FilesInFolder(), 0u) << "no name is left behind";
  char* bytes = nullptr;
  // Without a file each call answers with its own failure value and does not raise: a nonzero
  // seek, -1 for the position, 0 bytes moved and status 1. Only Close reports success.
  EXPECT_NE(stm->Seek(0), 0u);
  EXPECT_EQ(stm->Tell(), -1);
  EXPECT_EQ(stm->Read(&bytes), 0);
  EXPECT_EQ(stm->Write(3, "abc"), 0);
  EXPECT_EQ(stm->Status(), 1);
  EXPECT_EQ(stm->Close(), 0);

  PDMFUseKVContext ctx(nullptr, nullptr);
  ToolkitStreamProcs* procs = ctx.StreamProcs();
  EXPECT_EQ(procs->OpenStream(procs, kToolkitStreamCFFTemporary, 0), nullptr);
}

TEST_F(StreamsTest, ShortCopyWriteRaisesAndLeavesNoFile) {
  CountingFs::shortWrites = true;
  const std::string data = Pattern(5000);
  ASStm source = ASMemStmOpenRead(data.data(), ASInt32(data.size()));
  // The destructor does not run for an object whose constructor raises, so the half-written file
  // has to be removed on the way out of the constructor.
  EXPECT_EQ(RaisedBy([&] { PDMFStm stm(source); }), 0x40000001u);
  ASStmClose(source);
  EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(StreamsTest, SourceFailingPartWayRaisesAndLeavesNoFile) {
  static int calls;
  // Static because the read procedure captures nothing, and set to 0 here so that a repeated run
  // starts afresh.
  calls = 0;
  ASStm source = ASStmOpenOnReadProc(
      [](void* buffer, uint32_t size, void*) -> int32_t {
        // The first call fills its buffer and later ones fail, so the error arrives after part of
        // the data was copied.
        if (calls++ > 0) return -1;
        memset(buffer, 'x', size);
        return int32_t(size);
      },
      nullptr);
  EXPECT_EQ(RaisedBy([&] { PDMFStm stm(source); }), 0x40000001u);
  ASStmClose(source);
  // Proves that the copy got past its first block, so there was a partly written file to clean up.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(StreamsTest, FileErrorsBecomeAnswers) {
  PDMFStm stm;
  ASSERT_NE(stm.File(), nullptr);
  EXPECT_EQ(stm.Write(4, "abcd"), 4);
  EXPECT_NE(stm.Seek(-5), 0u);
  // The refused seek leaves the position where the write ended.
  EXPECT_EQ(stm.Tell(), 4);
  // The length is one more than 32 bits can hold. It has to be refused as a whole, since cut to 32
  // bits it would become 0.
  EXPECT_EQ(stm.Write(size_t{1} << 32, "x"), 0);
  // The refused seek and write leave no lasting error: the stream is simply at its end.
  EXPECT_EQ(stm.Status(), 2);
  CountingFs::status = kASFileStatusRangeDelivery;
  EXPECT_EQ(stm.Status(), 1) << "the file system's own status comes first";
  CountingFs::status = 0;
  CountingFs::shortWrites = true;
  // A short write answers 0 and not the number of bytes that reached the file.
  EXPECT_EQ(stm.Write(4, "efgh"), 0);
}

TEST_F(StreamsTest, ReleasingAMergedProgramDeletesItsFile) {
  // The driver writes the merged program into a file it made and hands it on as a read stream.
  ASFile file = PDMFNewTempFile();
  ASSERT_NE(file, nullptr);
  {
    // With false the stream does not own the file, so the file stays open when the block ends.
    PDMFStm destination(file, false);
    EXPECT_EQ(destination.Write(6, "merged"), 6);
    EXPECT_EQ(destination.Close(), 0);
  }
  // The writes left the position behind the last byte, and the read stream is to begin at the
  // first.
  ASFileSetPos(file, 0);
  ASStm program = ASFileStmOpenRead(file, 0);
  // Filled with zeros, so the six bytes read are followed by the terminator that the string
  // comparison needs.
  char bytes[16] = {};
  EXPECT_EQ(ASStmRead(bytes, 1, sizeof bytes, program), 6u);
  EXPECT_STREQ(bytes, "merged");
  EXPECT_EQ(FilesInFolder(), 1u);
  // Releasing closes the read stream and also deletes the file beneath it, which a plain close of
  // the stream would not promise.
  EXPECT_EQ(RaisedBy([&] { PDMFReleaseProgramStm(program); }), 0u);
  EXPECT_EQ(FilesInFolder(), 0u);
}

// The toolkit reads a real font through the context and writes it back into the destination.
TEST_F(StreamsTest, ToolkitReadsAndWritesThroughTheContext) {
  const std::string font =
      lark_testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASStm source = ASMemStmOpenRead(font.data(), ASInt32(font.size()));
  auto* src = new PDMFStm(source);
  ASStmClose(source);
  auto* dst = new PDMFStm();
  auto* ctx = new PDMFUseKVContext(src, dst);

  SfntReaderCtx* reader = SfntReaderNew(ctx->MemProcs(), ctx->StreamProcs(),
                                        kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
  ASSERT_NE(reader, nullptr);
  uint32_t version = 0;
  // Yields the sfnt version, which is passed on to the writer at the end so that the copy has the
  // same one.
  ASSERT_EQ(SfntReaderRead(reader, nullptr, 0, &version), 0);
  std::vector<sfnt_clients::TableCopy> copies;
  for (const SfntTableEntry& e : sfnt_clients::Entries(reader))
    copies.push_back({&font, e, false, true});
  EXPECT_EQ(copies.size(), 20u);
  // The reader is finished and freed before the writer opens its streams on the same context.
  EXPECT_EQ(SfntReaderEnd(reader), 0);
  SfntReaderFree(reader);

  SfntWriterCtx* writer = SfntWriterNew(ctx->MemProcs(), ctx->StreamProcs(),
                                        kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  ASSERT_NE(writer, nullptr);
  for (int32_t result : sfnt_clients::AddTableCopies(writer, copies)) ASSERT_EQ(result, 0);
  // The tables are all added first, then laid out, and only then written by the call to end.
  ASSERT_EQ(SfntWriterLayout(writer), 0);
  ASSERT_EQ(SfntWriterEnd(writer, nullptr, version), 0);
  SfntWriterFree(writer);

  // The writer's close left the destination open for the driver.
  ASSERT_EQ(dst->Seek(0), 0u);
  const std::string written = ReadRest(*dst);
  // The loop below reads four bytes at a time, so any other length would take it past the end.
  ASSERT_EQ(written.size() % 4, 0u);
  uint32_t sum = 0;
  for (size_t i = 0; i < written.size(); i += 4)
    sum += uint32_t(uint8_t(written[i])) << 24 | uint32_t(uint8_t(written[i + 1])) << 16 |
           uint32_t(uint8_t(written[i + 2])) << 8 | uint8_t(written[i + 3]);
  // In an sfnt file the checksum adjustment in the head table is chosen so that all big-endian
  // 32-bit words add up to this value, modulo 2 to the 32nd. Lost or misplaced bytes would almost
  // surely change the sum.
  EXPECT_EQ(sum, 0xB1B0AFBAu);
  EXPECT_GE(written.size(), font.size());

  delete ctx;
  delete src;
  delete dst;
  EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(StreamsTest, TemporaryFilesGoWithTheContext) {
  auto* ctx = new PDMFUseKVContext(nullptr, nullptr);
  ToolkitStreamProcs* stm = ctx->StreamProcs();
  ToolkitStream temp = stm->OpenStream(stm, kToolkitStreamCFFTemporary, 0);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(stm->WriteStream(stm, temp, 4, "glyf"), 4u);
  // Reading starts at the current position, which after the write is the end, so the stream must
  // be rewound first.
  EXPECT_EQ(stm->SeekStream(stm, temp, 0), 0);
  char* bytes = nullptr;
  EXPECT_EQ(stm->ReadStream(stm, temp, &bytes), 4u);
  EXPECT_EQ(FilesInFolder(), 1u);
  // The temporary stream was not closed, so the context's destructor has to close it and delete
  // its file.
  delete ctx;
  EXPECT_EQ(FilesInFolder(), 0u);
}

}  // namespace
