// Embedded programs served to the engine in blocks: the load kind of each font, memory programs,
// temporary-file programs with their prefix, failed loads, and blocks that reassemble what qpdf
// decodes from the same file.
#include "fonts/model/engine/font_program_streams.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/tests/font_test_env.h"

namespace {

namespace fs = std::filesystem;

// Embeds programs of known bytes, hex-encoded where a filter is wanted, and reads them back
// through FontProgramGetBlock in blocks of at most 512 bytes. The first request loads the program
// and fixes the record's kind, and later requests serve from memory, from a buffered prefix or
// from the temporary file. Results are compared with the source bytes and with what qpdf decodes
// from a saved copy of the document. Errors stay in the record, which must be released after use.
// Engine state belongs to the thread and is freed after each test.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15; a signed byte above 0x7F would give a negative
  // index. Byte 0xAB becomes "ab".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  // The ">" is the end-of-data mark of ASCIIHexDecode.
  return out + ">";
}

std::string Program(size_t size) {
  std::string bytes(size, 0);
  // i * 7 alone repeats every 256 bytes, which would make all 512-byte blocks alike. The i / 251
  // term shifts them: byte 0 is 0, while byte 512 is 3584 + 2, or 2 after masking. A block served
  // from the wrong offset therefore shows up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class FontProgramStreamsTest : public FontDocTest {
 protected:
  void TearDown() override {
    // The thread state holds the host-context switches and the embedded-font cache, both of which
    // would carry over into the next test on this thread. It goes before the base fixture is torn
    // down.
    RaisedBy([] { FontEngineThreadStateFree(); });
    std::error_code ec;
    // saved_ is empty if the test never got to OpenSaved. The error_code overload keeps a failed
    // removal from throwing.
    if (!saved_.empty()) fs::remove(saved_, ec);
    FontDocTest::TearDown();
  }
  // Opens the document and keeps its text in a file for qpdf.
  PDDoc OpenSaved(const std::vector<std::string>& bodies) {
    PDDoc doc = Open(bodies);
    // The process id keeps test processes running side by side from overwriting each other's file.
    saved_ =
        (fs::temp_directory_path() / ("programs-" + std::to_string(getpid()) + ".pdf")).string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before qpdf can read it.
    std::ofstream(saved_, std::ios::binary) << lastText_;
    return doc;
  }
  std::string Qpdf(int object) {
    const std::string out = saved_ + ".bin";
    const std::string command = "qpdf --show-object=" + std::to_string(object) +
                                " --filtered-stream-data '" + saved_ + "' > '" + out +
                                "' 2>/dev/null";
    // Any non-zero exit, including qpdf's status for mere warnings, gives an empty string. A
    // caller therefore has to tell a failed run from a match.
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    fs::remove(out);
    return bytes;
  }
  static std::string ReadAll(FontProgramRecord* r) {
    std::string all;
    // The position advances by the count returned, so a 1000-byte program is read as 512, 488 and
    // then 0. A failed block also ends the loop, and the result is then just short. Each block is
    // copied before the next request.
    for (ASUns32 at = 0;;) {
      const ASUns8* data = nullptr;
      const ASInt32 n = FontProgramGetBlock(r, at, &data);
      if (n <= 0) break;
      all.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      at += static_cast<ASUns32>(n);
    }
    return all;
  }
  std::string saved_;
};

// The font bodies name object 11 as their descriptor, and Descriptor names object 12 as the
// program, so the bodies passed to OpenSaved must keep that order.
const char kTrueType[] =
    "<< /Type /Font /Subtype /TrueType /BaseFont /Prog /FontDescriptor 11 0 R >>";
const char kType1[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Prog /FontDescriptor 11 0 R >>";
// A Type 0 font over the descendant of the given object number.
std::string Type0(int kid) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Prog /Encoding /Identity-H /DescendantFonts [" +
         std::to_string(kid) + " 0 R] >>";
}
std::string Descriptor(const char* key) {
  return std::string(
             "<< /Type /FontDescriptor /FontName /Prog /Flags 4 /FontBBox [0 0 1000 1000] "
             "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /") +
         key + " 12 0 R >>";
}
const char kKid[] =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Prog /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 11 0 R >>";

TEST_F(FontProgramStreamsTest, LoadKindsFollowTheFontAndTheGDIContext) {
  const std::string program = "stream:/Length1 1000|" + Program(1000);
  // The bodies become objects 10 to 15. The Type 0 font at 13 reaches the same descriptor through
  // its descendant at 15, so all three fonts share one program and only the font type can change
  // the kind.
  PDDoc doc = OpenSaved({kTrueType, Descriptor("FontFile2"), program, Type0(15), kType1, kKid});
  ASSERT_TRUE(doc);
  PDFont trueType = AcquireOk(doc, 10), type0 = AcquireOk(doc, 13), type1 = AcquireOk(doc, 14);
  ASSERT_TRUE(trueType && type0 && type1);
  EXPECT_EQ(FontProgramKindFor(type0), kFontProgramTempFile);
  EXPECT_EQ(FontProgramKindFor(trueType), kFontProgramHostResource);
  EXPECT_EQ(FontProgramKindFor(type1), kFontProgramMemory);
  // Starting a host font context once is enough: TrueType programs move from host resource to
  // memory, and ending the context does not move them back.
  ASSERT_EQ(RaisedBy([] {
              HostFontContextStart();
              HostFontContextEnd();  // the switches stay set
            }),
            0u);
  EXPECT_EQ(FontProgramKindFor(trueType), kFontProgramMemory);
}

TEST_F(FontProgramStreamsTest, MemoryProgramsInBlocksOf512) {
  // Without a started context this TrueType font would load as a host resource and not as a memory
  // program.
  ASSERT_EQ(RaisedBy([] { HostFontContextStart(); }), 0u);
  const std::string bytes = Program(1000);
  PDDoc doc = OpenSaved({kTrueType, Descriptor("FontFile2"),
                         "stream:/Length1 1000 /Filter /ASCIIHexDecode|" + Hex(bytes)});
  ASSERT_TRUE(doc);
  FontProgramRecord record;
  record.font = AcquireOk(doc, 10);
  ASSERT_TRUE(record.font);
  const struct {
    ASUns32 position;
    ASInt32 count;
    ASErrorCode error;
  } cases[] = {{0, 512, 0}, {512, 488, 0}, {1000, 0, 0}, {1001, 0, 0x40030019}};
  // Position 512 leaves 1000 - 512 = 488 bytes. Position 1000 is the regular end, giving 0 without
  // an error, and only a position past the end sets one.
  for (const auto& c : cases) {
    const ASUns8* data = nullptr;
    // Clearing the error makes each case show its own result.
    record.error = 0;
    EXPECT_EQ(FontProgramGetBlock(&record, c.position, &data), c.count) << c.position;
    EXPECT_EQ(record.error, c.error) << c.position;
    if (c.count > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(c.count)),
                bytes.substr(c.position, static_cast<size_t>(c.count)));
    }
  }
  EXPECT_EQ(record.kind, kFontProgramMemory);
  EXPECT_EQ(record.clearText, 1000u);  // a TrueType program is one text segment
  EXPECT_EQ(record.binary, 0u);
  const std::string decoded = Qpdf(12);
  EXPECT_FALSE(decoded.empty());
  // Reading starts over from 0 after the request at 1001 failed, so a bad position does not spoil
  // the record.
  EXPECT_EQ(ReadAll(&record), decoded);
  FontProgramRecordRelease(&record);
}

TEST_F(FontProgramStreamsTest, TemporaryFileProgramsServeTheirPrefixThenTheFile) {
  const std::string bytes = Program(3000);
  PDDoc doc = OpenSaved({Type0(13), Descriptor("FontFile2"),
                         "stream:/Length1 3000 /Filter /ASCIIHexDecode|" + Hex(bytes), kKid});
  ASSERT_TRUE(doc);
  FontProgramRecord record;
  record.font = AcquireOk(doc, 10);
  ASSERT_TRUE(record.font);
  const std::string all = ReadAll(&record);
  EXPECT_EQ(record.kind, kFontProgramTempFile);
  // With 3000 bytes the prefix holds the whole program, so the checks below can tell whether a
  // block came from the prefix or from the file.
  EXPECT_EQ(record.programLength, 3000u);
  EXPECT_EQ(record.prefixLength, 3000);
  EXPECT_EQ(all, bytes);
  const std::string decoded = Qpdf(12);
  EXPECT_EQ(all, decoded);
  // The file changes under the record: blocks the prefix covers keep the program's bytes.
  ASSERT_NE(record.file, nullptr);
  const std::string other(3000, 'x');
  // Loading moved the file position, so it is set back before the contents are overwritten in
  // place.
  ASFileSetPos(record.file, 0);
  ASSERT_EQ(ASFileWrite(record.file, other.data(), 3000), 3000);
  const ASUns8* data = nullptr;
  // 2488 + 512 is exactly 3000, so the whole block lies in the prefix and keeps the old bytes.
  ASSERT_EQ(FontProgramGetBlock(&record, 2488, &data), 512);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 512), bytes.substr(2488, 512));
  // 2489 + 512 is 3001, one past the prefix. The request goes to the file, which gives the 511
  // bytes left, now all 'x'.
  ASSERT_EQ(FontProgramGetBlock(&record, 2489, &data), 511);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 511), other.substr(2489, 511));
  EXPECT_EQ(FontProgramGetBlock(&record, 3001, &data), 0);
  EXPECT_EQ(record.error, 0x40030019u);
  FontProgramRecordRelease(&record);
}

TEST_F(FontProgramStreamsTest, AFontWithoutAProgramFailsToLoad) {
  PDDoc doc = OpenSaved({kType1,
                         "<< /Type /FontDescriptor /FontName /Prog /Flags 4 /FontBBox [0 0 1 1] "
                         "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"});
  ASSERT_TRUE(doc);
  FontProgramRecord record;
  record.font = AcquireOk(doc, 10);
  ASSERT_TRUE(record.font);
  const ASUns8* data = nullptr;
  EXPECT_EQ(FontProgramGetBlock(&record, 0, &data), 0);
  EXPECT_EQ(record.state, kFontProgramFailed);
  // The failed state stays, and a repeated request again returns 0.
  EXPECT_EQ(FontProgramGetBlock(&record, 0, &data), 0);
  FontProgramRecordRelease(&record);
}

}  // namespace

namespace {

TEST_F(FontProgramStreamsTest, EmbeddedFontsAreCachedByDocumentAndDescriptor) {
  PDDoc doc = OpenSaved({kType1, Descriptor("FontFile"), "stream:/Length1 1|x", kType1});
  ASSERT_TRUE(doc);
  const ASInt32 serial = PDDocGetSerial(doc);
  // The font dictionary at 10 serves only as a second, different key.
  CosObj descriptor = Obj(doc, 11), other = Obj(doc, 10);
  EmbeddedFontCacheEntry* first = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              first = EmbeddedFontCacheAdd(serial, descriptor, Tessel_NT_MT::CKVFontDict());
            }),
            0u);
  EmbeddedFontCacheEntry* second = nullptr;
  ASSERT_EQ(
      RaisedBy([&] { second = EmbeddedFontCacheAdd(serial, other, Tessel_NT_MT::CKVFontDict()); }),
      0u);
  EXPECT_EQ(EmbeddedFontCacheFind(serial, descriptor), first);
  EXPECT_EQ(EmbeddedFontCacheFind(serial, other), second);
  // The serial is part of the key, so the same descriptor under another document's serial finds
  // nothing.
  EXPECT_EQ(EmbeddedFontCacheFind(serial + 1, descriptor), nullptr);
  EXPECT_EQ(FontEngineThreadStateGet()->embeddedFonts.front(), second);  // newest first
  // A new entry starts with one use. The extra one means the first release must keep the entry and
  // the second must remove it.
  ++first->useCount;
  PDFontReleaseCachedEngineFont(first);
  EXPECT_EQ(EmbeddedFontCacheFind(serial, descriptor), first);
  PDFontReleaseCachedEngineFont(first);
  EXPECT_EQ(EmbeddedFontCacheFind(serial, descriptor), nullptr);
  PDFontReleaseCachedEngineFont(second);
  EXPECT_TRUE(FontEngineThreadStateGet()->embeddedFonts.empty());
}

}  // namespace

namespace {

// The temporary file system with its reads counted.
struct CountingTempFileSys {
  CountingTempFileSys() : saved(ASGetTempFileSys()) {
    // The table is copied whole, so everything except read still goes to the real file system.
    procs = *saved;
    base = saved->read;
    // The replacement has to be a plain function pointer, which cannot capture. The real read and
    // the counter are therefore static members.
    procs.read = [](void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err) {
      ++reads;
      return base(buf, size, count, f, err);
    };
    // The counter is shared by all instances, so each new one starts it from zero.
    reads = 0;
    ASSetTempFileSys(&procs);
  }
  ~CountingTempFileSys() { ASSetTempFileSys(saved); }
  ASFileSys saved;
  // The installed table is this member itself, so the object must outlive every use of the
  // temporary file system made through it.
  ASFileSysProcs procs;
  static inline ASUns32 (*base)(void*, ASUns32, ASUns32, ASMDFile, ASErrorCode*) = nullptr;
  static inline int reads = 0;
};

TEST_F(FontProgramStreamsTest, TemporaryFileBlocksComeFromThePrefixUpTo2488) {
  const std::string bytes = Program(3000);
  PDDoc doc = OpenSaved({Type0(13), Descriptor("FontFile2"),
                         "stream:/Length1 3000 /Filter /ASCIIHexDecode|" + Hex(bytes), kKid});
  ASSERT_TRUE(doc);
  // Installed before the first block is requested, so that the temporary file is read through the
  // counting table.
  CountingTempFileSys counting;
  FontProgramRecord record;
  record.font = AcquireOk(doc, 10);
  ASSERT_TRUE(record.font);
  const ASUns8* data = nullptr;
  ASSERT_EQ(FontProgramGetBlock(&record, 0, &data), 512);  // loads and reads the prefix
  ASSERT_EQ(record.prefixLength, 3000);
  // Loading reads the file to fill the prefix, so the later checks compare against this count and
  // not against zero.
  const int afterLoad = CountingTempFileSys::reads;
  EXPECT_GT(afterLoad, 0);
  for (ASUns32 at : {0u, 1000u, 2000u, 2487u, 2488u}) {
    EXPECT_EQ(FontProgramGetBlock(&record, at, &data), 512) << at;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 512), bytes.substr(at, 512)) << at;
  }
  // Every position in the loop ends at or before byte 3000, the last one exactly there, so none of
  // them may touch the file.
  EXPECT_EQ(CountingTempFileSys::reads, afterLoad);
  ASSERT_EQ(FontProgramGetBlock(&record, 2489, &data), 511);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 511), bytes.substr(2489));
  EXPECT_GT(CountingTempFileSys::reads, afterLoad);
  FontProgramRecordRelease(&record);
}

}  // namespace
