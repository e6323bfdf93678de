// Client records for toolkit tests: memory from malloc with counting and refusal, and streams
// over strings, with every call counted.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/toolkit_frame.h"

// A ToolkitMemProcs whose record sits first, so the procedure finds the fake behind its copy's
// client data.
struct FakeMemory {
  ToolkitMemProcs procs{this, &FakeMemory::Manage};
  int allocations = 0;   // live blocks
  int calls = 0;         // non-free calls
  size_t largest = 0;    // largest request
  int refuseAfter = -1;  // non-free calls answered before refusing; -1 never
  bool refuse = false;

  static void* Manage(ToolkitMemProcs* mem, void* block, size_t size) {
    auto* self = static_cast<FakeMemory*>(mem->clientData);
    if (size == 0) {
      if (block != nullptr) --self->allocations;
      free(block);
      return nullptr;
    }
    if (self->refuse || (self->refuseAfter >= 0 && self->calls >= self->refuseAfter))
      return nullptr;
    ++self->calls;
    self->largest = std::max(self->largest, size);
    if (block == nullptr) {
      ++self->allocations;
      return malloc(size);
    }
    return realloc(block, size);
  }
};

// One stream: bytes, a position and the bytes handed out by the last read.
struct FakeStream {
  std::string data;
  size_t position = 0;
  size_t chunk = 7;  // read in small pieces so readers meet piece boundaries
  std::string lastRead;
  bool closed = false;
};

struct FakeStreams {
  ToolkitStreamProcs procs{{this, nullptr}, Open, Seek, Tell, Read, Write, Status, Close};
  std::map<int32_t, std::shared_ptr<FakeStream>> byId;  // streams the client can open
  std::vector<int32_t> opened;
  int seeks = 0, tells = 0, reads = 0, writes = 0, closes = 0;
  std::vector<size_t> writeSizes;
  std::vector<size_t> writePositions;
  bool failClose = false;
  int failWriteAt = -1;  // index of the write that comes up short

  static FakeStreams* Self(ToolkitStreamProcs* stm) {
    return static_cast<FakeStreams*>(stm->clientData[0]);
  }
  static FakeStream* S(ToolkitStream h) { return static_cast<FakeStream*>(h); }

  static ToolkitStream Open(ToolkitStreamProcs* stm, int32_t id, int32_t) {
    FakeStreams* self = Self(stm);
    self->opened.push_back(id);
    auto found = self->byId.find(id);
    return found == self->byId.end() ? nullptr : found->second.get();
  }
  static int32_t Seek(ToolkitStreamProcs* stm, ToolkitStream h, int32_t offset) {
    ++Self(stm)->seeks;
    if (offset < 0 || static_cast<size_t>(offset) > S(h)->data.size()) return -1;
    S(h)->position = static_cast<size_t>(offset);
    return 0;
  }
  static int32_t Tell(ToolkitStreamProcs* stm, ToolkitStream h) {
    ++Self(stm)->tells;
    return static_cast<int32_t>(S(h)->position);
  }
  static size_t Read(ToolkitStreamProcs* stm, ToolkitStream h, char** bytes) {
    ++Self(stm)->reads;
    FakeStream* s = S(h);
    if (s->position >= s->data.size()) return 0;
    s->lastRead = s->data.substr(s->position, s->chunk);
    s->position += s->lastRead.size();
    *bytes = s->lastRead.data();
    return s->lastRead.size();
  }
  static size_t Write(ToolkitStreamProcs* stm, ToolkitStream h, size_t count, const char* bytes) {
    FakeStreams* self = Self(stm);
    FakeStream* s = S(h);
    const int index = self->writes++;
    self->writeSizes.push_back(count);
    self->writePositions.push_back(s->position);
    if (index == self->failWriteAt) return count - 1;
    if (s->data.size() < s->position + count) s->data.resize(s->position + count);
    memcpy(s->data.data() + s->position, bytes, count);
    s->position += count;
    return count;
  }
  static int32_t Status(ToolkitStreamProcs*, ToolkitStream) { return 0; }
  static int32_t Close(ToolkitStreamProcs* stm, ToolkitStream h) {
    FakeStreams* self = Self(stm);
    ++self->closes;
    S(h)->closed = true;
    return self->failClose ? -1 : 0;
  }

  std::shared_ptr<FakeStream> Add(int32_t id, std::string data = {}) {
    auto s = std::make_shared<FakeStream>();
    s->data = std::move(data);
    byId[id] = s;
    return s;
  }
  int Calls() const { return seeks + tells + reads + writes + closes + int(opened.size()); }
};

inline std::string Be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string Be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }
inline uint32_t Get32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
inline uint16_t Get16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1]));
}
