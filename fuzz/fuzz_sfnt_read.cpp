// The sfnt reader over any bytes (read at 0, iterate, find every tag, each collection member),
// then the writer over the tables it found; what is written must read back with the same tags.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/sfnt.h"
#include "fuzz/harness.h"

namespace {

void* Manage(ToolkitMemProcs*, void* block, size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

// A memory stream: the input (read-only) or an output string; reads come in pieces.
struct Stream {
  std::string data;
  size_t position = 0;
  size_t piece = 4096;
  std::string handed;
};

ToolkitStream Open(ToolkitStreamProcs* stm, int32_t id, int32_t) {
  auto* streams = static_cast<Stream**>(stm->clientData[0]);
  if (id == kToolkitStreamSfntSource) return streams[0];
  if (id == kToolkitStreamSfntDestination) return streams[1];
  return nullptr;
}
int32_t Seek(ToolkitStreamProcs*, ToolkitStream h, int32_t offset) {
  auto* s = static_cast<Stream*>(h);
  if (offset < 0 || static_cast<size_t>(offset) > s->data.size()) return -1;
  s->position = static_cast<size_t>(offset);
  return 0;
}
int32_t Tell(ToolkitStreamProcs*, ToolkitStream h) {
  return static_cast<int32_t>(static_cast<Stream*>(h)->position);
}
size_t Read(ToolkitStreamProcs*, ToolkitStream h, char** bytes) {
  auto* s = static_cast<Stream*>(h);
  if (s->position >= s->data.size()) return 0;
  s->handed = s->data.substr(s->position, s->piece);
  s->position += s->handed.size();
  *bytes = s->handed.data();
  return s->handed.size();
}
size_t Write(ToolkitStreamProcs*, ToolkitStream h, size_t count, const char* bytes) {
  auto* s = static_cast<Stream*>(h);
  if (s->data.size() < s->position + count) s->data.resize(s->position + count);
  std::memcpy(s->data.data() + s->position, bytes, count);
  s->position += count;
  return count;
}
int32_t Status(ToolkitStreamProcs*, ToolkitStream) { return 0; }
int32_t Close(ToolkitStreamProcs*, ToolkitStream) { return 0; }

struct Copy {
  const std::string* font;
  SfntTableEntry entry;
};

int32_t WriteCopy(SfntTableRec* rec, ToolkitStreamProcs* stm, ToolkitStream h, int32_t*,
                  uint32_t*) {
  auto* c = static_cast<Copy*>(rec->client);
  if (c->entry.offset > c->font->size() || c->entry.length > c->font->size() - c->entry.offset)
    return 1;
  return stm->WriteStream(stm, h, c->entry.length, c->font->data() + c->entry.offset) ==
                 c->entry.length
             ? 0
             : 1;
}

// Reads the font at origin and writes its tables back; the copy must list the same tags.
void RoundTrip(const std::string& input, SfntReaderCtx* reader, uint32_t origin,
               ToolkitMemProcs* mem) {
  std::vector<SfntTableEntry> entries;
  while (const SfntTableEntry* e = SfntTableIterNext(reader)) {
    entries.push_back(*e);
    FuzzCheck(SfntFindTable(reader, e->tag) != nullptr, "every listed tag is found");
  }
  (void)origin;
  Stream in, out;
  Stream* streams[2] = {&in, &out};
  ToolkitStreamProcs stm{{streams, nullptr}, Open, Seek, Tell, Read, Write, Status, Close};
  SfntWriterCtx* writer = SfntWriterNew(mem, &stm, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(writer != nullptr, "writer made");
  std::vector<Copy> copies;
  copies.reserve(entries.size());
  std::vector<uint32_t> added;
  for (const SfntTableEntry& e : entries) {
    copies.push_back({&input, e});
    SfntTableRec rec{};
    rec.client = &copies.back();
    rec.tag = e.tag;
    rec.PrepareTable = [](SfntTableRec*, int32_t* omit) {
      *omit = 0;
      return 0;
    };
    rec.WriteTable = WriteCopy;
    const int32_t r = SfntWriterAddTable(writer, &rec);
    FuzzCheck(r == 0 || r == 4, "add answers 0 or duplicate");
    if (r == 0) added.push_back(e.tag);
  }
  int32_t r = SfntWriterFillTables(writer);
  if (r == 0 && !added.empty()) r = SfntWriterLayout(writer);
  if (r == 0 && !added.empty()) {
    r = SfntWriterEnd(writer, nullptr, 0x00010000);
    FuzzCheck(r == 0 || r == 3, "end answers 0 or a failed table");
    if (r == 0) {
      SfntReaderCtx* again =
          SfntReaderNew(mem, &stm, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
      in = out;
      FuzzCheck(SfntReaderRead(again, nullptr, 0, nullptr) == 0, "the copy reads back");
      FuzzCheck(SfntReaderTableCount(again) == static_cast<int32_t>(added.size()),
                "the copy has every table");
      for (uint32_t tag : added) FuzzCheck(SfntFindTable(again, tag) != nullptr, "tag kept");
      FuzzCheck(SfntReaderEnd(again) == 0, "reader end");
      SfntReaderFree(again);
    }
  }
  SfntWriterFree(writer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ToolkitMemProcs mem{nullptr, Manage};
  Stream source, unused;
  source.data = input;
  source.piece = 1 + size % 97;
  Stream* streams[2] = {&source, &unused};
  ToolkitStreamProcs stm{{streams, nullptr}, Open, Seek, Tell, Read, Write, Status, Close};
  SfntReaderCtx* reader = SfntReaderNew(&mem, &stm, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(reader != nullptr, "reader made");
  uint32_t version = 0;
  const int32_t r = SfntReaderRead(reader, nullptr, 0, &version);
  FuzzCheck(r == 0 || r == 2 || r == 3, "read answers 0, 2 or 3");
  if (r == 0 && SfntCollectionMemberCount(reader) > 0 && version == SfntTag("ttcf")) {
    const int32_t members = SfntCollectionMemberCount(reader);
    for (int32_t i = 0; i < members && i < 16; ++i) {
      const uint32_t origin = SfntCollectionMemberOffset(reader, i);
      if (SfntReaderRead(reader, nullptr, origin, &version) == 0)
        RoundTrip(input, reader, origin, &mem);
    }
  } else if (r == 0) {
    RoundTrip(input, reader, 0, &mem);
  }
  SfntReaderEnd(reader);
  SfntReaderFree(reader);
  return 0;
}
