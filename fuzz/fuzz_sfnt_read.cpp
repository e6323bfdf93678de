// The sfnt reader over any bytes (read at 0, iterate, find every tag, each collection member),
// then the writer over the tables it found; what is written must read back with the same tags.
#include "fuzz/harness.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using namespace sfnt_clients;

// Writes the tables of the directory read last back; the copy must list the same tags.
void RoundTrip(const std::string& input, SfntReaderCtx* reader, ToolkitMemProcs* mem) {
  // The list is taken once, and every later step works from it, so the lookups, the copies and the
  // tags expected back all come from the same directory.
  const std::vector<SfntTableEntry> entries = Entries(reader);
  for (const SfntTableEntry& e : entries)
    FuzzCheck(SfntFindTable(reader, e.tag) != nullptr, "every listed tag is found");
  std::vector<TableCopy> copies;
  // Each copy points at the whole input and takes its range from the entry, so the input has to
  // outlive the writer.
  for (const SfntTableEntry& e : entries) copies.push_back({&input, e});
  MemoryStream copy;
  MemoryStreams streams(nullptr, &copy);
  SfntWriterCtx* writer =
      SfntWriterNew(mem, &streams.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(writer != nullptr, "writer made");
  std::vector<uint32_t> added;
  const std::vector<int32_t> results = AddTableCopies(writer, copies);
  // Results run parallel to the copies. A duplicate answers 4 and stays out of the added tags:
  // three entries of which one answers 4 leave two, and the copy must then count two.
  for (size_t i = 0; i < results.size(); ++i) {
    FuzzCheck(results[i] == 0 || results[i] == 4, "add answers 0 or duplicate");
    if (results[i] == 0) added.push_back(copies[i].entry.tag);
  }
  int32_t r = SfntWriterFillTables(writer);
  // With nothing added there is no file to lay out, so layout and end are skipped. A failure of
  // either earlier step is accepted and only skips the read-back.
  if (r == 0 && !added.empty()) r = SfntWriterLayout(writer);
  if (r == 0 && !added.empty()) {
    r = SfntWriterEnd(writer, nullptr, 0x00010000);
    FuzzCheck(r == 0 || r == 3, "end answers 0 or a failed table");
    if (r == 0) {
      // The stream that took the writer's output now becomes a reader's input, so its position
      // goes back to the start first.
      copy.position = 0;
      MemoryStreams back(&copy, nullptr);
      SfntReaderCtx* again =
          SfntReaderNew(mem, &back.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
      FuzzCheck(SfntReaderRead(again, nullptr, 0, nullptr) == 0, "the copy reads back");
      FuzzCheck(SfntReaderTableCount(again) == static_cast<int32_t>(added.size()),
                "the copy has every table");
      for (uint32_t tag : added) FuzzCheck(SfntFindTable(again, tag) != nullptr, "tag kept");
      FuzzCheck(SfntReaderEnd(again) == 0, "reader end");
      SfntReaderFree(again);
    }
  }
  // Reached on each path, whether or not the copy was finished.
  SfntWriterFree(writer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ToolkitMemProcs mem = MallocMemory();
  MemoryStream source;
  source.data = input;
  // Between 1 and 97 and never 0: a size of 200 gives 7, a size of 97 gives 1.
  source.piece = 1 + size % 97;  // pieces of many sizes
  MemoryStreams streams(&source, nullptr);
  SfntReaderCtx* reader =
      SfntReaderNew(&mem, &streams.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(reader != nullptr, "reader made");
  uint32_t version = 0;
  const int32_t r = SfntReaderRead(reader, nullptr, 0, &version);
  FuzzCheck(r == 0 || r == 2 || r == 3, "read answers 0, 2 or 3");
  if (r == 0 && version == SfntTag("ttcf")) {
    const int32_t members = SfntCollectionMemberCount(reader);
    // The cap keeps a header that claims a huge member count from stretching the run, and a
    // negative count runs no pass.
    for (int32_t i = 0; i < members && i < 16; ++i) {
      // Each read replaces the reader's current directory, which is the one RoundTrip copies, so
      // the two must stay paired. A member that cannot be read is passed over and the next one is
      // tried.
      if (SfntReaderRead(reader, nullptr, SfntCollectionMemberOffset(reader, i), &version) == 0)
        RoundTrip(input, reader, &mem);
    }
  } else if (r == 0) {
    RoundTrip(input, reader, &mem);
  }
  SfntReaderEnd(reader);
  SfntReaderFree(reader);
  return 0;
}
