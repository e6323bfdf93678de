// Toolkit clients over memory for code that drives the sfnt reader and writer outside the
// toolkit's own tests (benchmarks, fuzz targets, other modules' tests): memory from malloc,
// streams over strings, and tables copied from a font into a writer.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/sfnt.h"

namespace sfnt_clients {

inline void* Manage(ToolkitMemProcs*, void* block, size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

inline ToolkitMemProcs MallocMemory() { return ToolkitMemProcs{nullptr, Manage}; }

// A stream over a string; reads hand out up to `piece` bytes of it in place.
struct MemoryStream {
  std::string data;
  size_t position = 0;
  size_t piece = 65536;
};

// Stream procedures whose ids 7 and 15 answer source and destination (either may be null).
struct MemoryStreams {
  MemoryStream* source;
  MemoryStream* destination;
  ToolkitStreamProcs procs;

  MemoryStreams(MemoryStream* src, MemoryStream* dst)
      : source(src), destination(dst), procs{{this, nullptr}, Open,   Seek, Tell, Read,
                                             Write,           Status, Close} {}
  MemoryStreams(const MemoryStreams&) = delete;
  MemoryStreams& operator=(const MemoryStreams&) = delete;

  static MemoryStream* S(ToolkitStream h) { return static_cast<MemoryStream*>(h); }
  static ToolkitStream Open(ToolkitStreamProcs* stm, int32_t id, int32_t) {
    auto* self = static_cast<MemoryStreams*>(stm->clientData[0]);
    if (id == kToolkitStreamSfntSource) return self->source;
    if (id == kToolkitStreamSfntDestination) return self->destination;
    return nullptr;
  }
  static int32_t Seek(ToolkitStreamProcs*, ToolkitStream h, int32_t offset) {
    if (offset < 0 || static_cast<size_t>(offset) > S(h)->data.size()) return -1;
    S(h)->position = static_cast<size_t>(offset);
    return 0;
  }
  static int32_t Tell(ToolkitStreamProcs*, ToolkitStream h) {
    return static_cast<int32_t>(S(h)->position);
  }
  static size_t Read(ToolkitStreamProcs*, ToolkitStream h, char** bytes) {
    MemoryStream* s = S(h);
    if (s->position >= s->data.size()) return 0;
    const size_t n = std::min(s->piece, s->data.size() - s->position);
    *bytes = s->data.data() + s->position;
    s->position += n;
    return n;
  }
  static size_t Write(ToolkitStreamProcs*, ToolkitStream h, size_t count, const char* bytes) {
    MemoryStream* s = S(h);
    if (s->data.size() < s->position + count) s->data.resize(s->position + count);
    std::memcpy(s->data.data() + s->position, bytes, count);
    s->position += count;
    return count;
  }
  static int32_t Status(ToolkitStreamProcs*, ToolkitStream) { return 0; }
  static int32_t Close(ToolkitStreamProcs*, ToolkitStream) { return 0; }
};

// One table of a font to copy into a writer.
struct TableCopy {
  const std::string* font;
  SfntTableEntry entry;
  bool supplyChecksum = false;  // hand on the entry's checksum instead of having it read back
  bool zeroAdjustment = false;  // write head's checksum adjustment as 0
};

// Writes the table's bytes from its font; fails when the entry lies outside the font.
inline int32_t WriteTableCopy(SfntTableRec* rec, ToolkitStreamProcs* stm, ToolkitStream h,
                              int32_t* supplied, uint32_t* checksum) {
  auto* c = static_cast<TableCopy*>(rec->client);
  const SfntTableEntry& e = c->entry;
  if (e.offset > c->font->size() || e.length > c->font->size() - e.offset) return 1;
  const char* bytes = c->font->data() + e.offset;
  std::string head;
  if (c->zeroAdjustment && e.tag == SfntTag("head") && e.length >= 12) {
    head.assign(bytes, e.length);
    head.replace(8, 4, 4, '\0');
    bytes = head.data();
  }
  if (stm->WriteStream(stm, h, e.length, bytes) != e.length) return 1;
  *supplied = c->supplyChecksum;
  *checksum = e.checksum;
  return 0;
}

// Adds one table per copy (kept by the caller until the writer is done); the add results.
inline std::vector<int32_t> AddTableCopies(SfntWriterCtx* writer, std::vector<TableCopy>& copies) {
  std::vector<int32_t> results;
  for (TableCopy& c : copies) {
    SfntTableRec rec{};
    rec.client = &c;
    rec.tag = c.entry.tag;
    rec.PrepareTable = [](SfntTableRec*, int32_t* omit) {
      *omit = 0;
      return 0;
    };
    rec.WriteTable = WriteTableCopy;
    results.push_back(SfntWriterAddTable(writer, &rec));
  }
  return results;
}

// Every entry of the directory read last.
inline std::vector<SfntTableEntry> Entries(SfntReaderCtx* reader) {
  std::vector<SfntTableEntry> entries;
  while (const SfntTableEntry* e = SfntTableIterNext(reader)) entries.push_back(*e);
  return entries;
}

// Memory from malloc that counts the blocks it hands out and refuses requests over `limit`, so a
// leak or a runaway size shows at once.
struct CountedMemory {
  ToolkitMemProcs procs{this, Manage};
  long live = 0;
  size_t limit = size_t{64} << 20;
  static void* Manage(ToolkitMemProcs* mem, void* block, size_t size) {
    auto* self = static_cast<CountedMemory*>(mem->clientData);
    if (size == 0) {
      if (block != nullptr) --self->live;
      std::free(block);
      return nullptr;
    }
    if (size > self->limit) return nullptr;
    if (block == nullptr) ++self->live;
    return std::realloc(block, size);
  }
};

// Streams by the ids the CFF reader and writer ask for; the message streams only when wanted.
struct CFFStreams {
  MemoryStream source, temporary, destination, messages;
  bool withMessages = false;
  MemoryStreams base{nullptr, nullptr};
  ToolkitStreamProcs procs = base.procs;
  CFFStreams() {
    procs.clientData[0] = this;
    procs.OpenStream = [](ToolkitStreamProcs* stm, int32_t id, int32_t) -> ToolkitStream {
      auto* self = static_cast<CFFStreams*>(stm->clientData[0]);
      switch (id) {
        case kToolkitStreamCFFSource:
          return &self->source;
        case kToolkitStreamCFFTemporary:
          return &self->temporary;
        case kToolkitStreamCFFDestination:
          return &self->destination;
        case kToolkitStreamCFFReaderMessages:
        case kToolkitStreamCFFWriterMessages:
          return self->withMessages ? &self->messages : nullptr;
        default:
          return nullptr;
      }
    };
  }
  CFFStreams(const CFFStreams&) = delete;
  CFFStreams& operator=(const CFFStreams&) = delete;
};

}  // namespace sfnt_clients
