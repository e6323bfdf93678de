// Binder streams: positionable memory, buffer and file streams, and client streams whose
// operations call back into the client object.  Each stream is a container whose interface name
// says which methods it answers.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tessel/tessel_private.h"

namespace tessel {
namespace {

// The three names form a ladder that RegisterMethods follows: the first answers Read and Write,
// the second adds creating a rewindable stream and Rewind, the third adds creating a positionable
// stream, Mark and Seek.
constexpr const char* kSimple = "TesselSimpleStream";
constexpr const char* kRewindable = "TesselRewindableStream";
constexpr const char* kPositionable = "TesselPositionableStream";

// One record serves both kinds of stream, and the client flag says which half is in use. A memory
// stream leaves the callbacks null; a client stream leaves data null and both counters at zero.
struct StreamRec {
  bool client;
  // Memory streams.
  unsigned char* data;
  size_t size;
  // Stays at or below size: Read stops at the end, Write raises size first and Seek refuses
  // targets beyond it. Read's subtraction depends on this.
  size_t position;
  // Client streams.
  void* object;
  // A callback may be null; the method that needs it then answers with the invalid stream error.
  TesselClientReadProc read;
  TesselClientWriteProc write;
  TesselClientCreateProc createRewindable;
  TesselClientRewindProc rewind;
  TesselClientCreateProc createPositionable;
  TesselClientMarkProc mark;
  TesselClientSeekProc seek;
  TesselClientDeleteProc deleteProc;
};

// Given to the container as its delete procedure, and called directly by Publish when no container
// could be made. The client object goes first, while the record that holds its pointer still
// exists.
void DeleteStream(void* object) {
  auto* s = static_cast<StreamRec*>(object);
  if (s->client && s->deleteProc && s->object) s->deleteProc(s->object);
  Free(s->data);
  Free(s);
}

// The cast is unchecked, so the container's object must be a StreamRec. Callers test the result
// for null before using it.
StreamRec* Stream(TesselContainer stream) {
  return static_cast<StreamRec*>(ContainerObject(stream));
}

TesselErr Invalid() { return NewError("invalid stream", "Tessel", 6); }
TesselErr OutOfMemory() { return NewError("out of memory", "Tessel", 3); }

// Wraps a stream record in a container; on failure the record (and its client object) goes.
TesselErr Publish(TesselContainer* out, StreamRec* s, const char* interfaceName,
                  const char* signature) {
  *out = NewContainer(s, &DeleteStream, interfaceName, signature);
  if (*out) return nullptr;
  DeleteStream(s);
  return OutOfMemory();
}

// Copies the caller's bytes, so the stream does not depend on their lifetime. Null data with a
// non-zero size gives a zero-filled stream, which is how NewPositionableMemoryStream uses it.
TesselErr NewMemoryStream(TesselContainer* out, const void* data, size_t size) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = nullptr;
  auto* s = static_cast<StreamRec*>(Alloc(sizeof(StreamRec)));
  if (!s) return OutOfMemory();
  *s = StreamRec{};
  // An empty stream has no block: data stays null and size 0 until the first Write that carries
  // bytes.
  if (size) {
    s->data = static_cast<unsigned char*>(Alloc(size));
    if (!s->data) {
      Free(s);
      return OutOfMemory();
    }
    if (data)
      std::memcpy(s->data, data, size);
    else
      std::memset(s->data, 0, size);
    s->size = size;
  }
  return Publish(out, s, kPositionable, "TesselMemoryStream");
}

TesselErr NewPositionableMemoryStream(TesselContainer* out, size_t size) {
  return NewMemoryStream(out, nullptr, size);
}

TesselErr NewPositionableBufferStream(TesselContainer* out, const void* data, size_t size) {
  // Without this check, null data would reach NewMemoryStream and pass for a request for zeroed
  // bytes. A null pointer with size 0 is accepted and gives an empty stream.
  if (size && !data) return Invalid();
  return NewMemoryStream(out, data, size);
}

// The file is read whole when the stream is made; later changes of the file are not seen.
TesselErr NewPositionableFileStream(TesselContainer* out, const char* path) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = nullptr;
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) return NewError("cannot open the file", "Tessel", 7);
  unsigned char* data = nullptr;
  size_t size = 0;
  unsigned char chunk[8192];
  size_t got;
  // Gathers the file in chunks without asking for its length first. A file of 20000 bytes read in
  // full chunks arrives as 8192, 8192 and 3616, and the block grows each time.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // The result goes to a separate pointer so that the old block can still be freed when growing
    // fails.
    auto* grown = static_cast<unsigned char*>(Realloc(data, size + got));
    if (!grown) {
      Free(data);
      std::fclose(file);
      return OutOfMemory();
    }
    data = grown;
    std::memcpy(data + size, chunk, got);
    size += got;
  }
  // A count of zero from fread means either end of file or an error, and ferror tells them apart.
  // It has to be asked before fclose.
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) {
    Free(data);
    return NewError("cannot read the file", "Tessel", 8);
  }
  // NewMemoryStream takes its own copy, so the gathered block is freed here whether or not that
  // succeeded.
  TesselErr error = NewMemoryStream(out, data, size);
  Free(data);
  return error;
}

// Takes over the client object from the moment of the call: each failure path deletes it, here or
// through Publish, so the caller must not delete it again after an error.
TesselErr NewClient(TesselContainer* out, const StreamRec& callbacks, const char* interfaceName,
                    const char* signature) {
  if (!out) {
    if (callbacks.deleteProc && callbacks.object) callbacks.deleteProc(callbacks.object);
    return NewError("missing output", "Tessel", 2);
  }
  *out = nullptr;
  auto* s = static_cast<StreamRec*>(Alloc(sizeof(StreamRec)));
  if (!s) {
    if (callbacks.deleteProc && callbacks.object) callbacks.deleteProc(callbacks.object);
    return OutOfMemory();
  }
  *s = callbacks;
  s->client = true;
  return Publish(out, s, interfaceName, signature);
}

TesselErr NewClientSimpleStream(TesselContainer* out, void* object, TesselClientReadProc read,
                                TesselClientWriteProc write, TesselClientDeleteProc deleteProc) {
  StreamRec r{};
  r.object = object, r.read = read, r.write = write, r.deleteProc = deleteProc;
  return NewClient(out, r, kSimple, "TesselClientSimpleStream");
}

TesselErr NewClientRewindableStream(TesselContainer* out, void* object, TesselClientReadProc read,
                                    TesselClientWriteProc write,
                                    TesselClientCreateProc createRewindable,
                                    TesselClientRewindProc rewind,
                                    TesselClientDeleteProc deleteProc) {
  // The value initialization leaves createPositionable, mark and seek null, as this kind of stream
  // does not take them.
  StreamRec r{};
  r.object = object, r.read = read, r.write = write, r.createRewindable = createRewindable;
  r.rewind = rewind, r.deleteProc = deleteProc;
  return NewClient(out, r, kRewindable, "TesselClientRewindableStream");
}

TesselErr NewClientPositionableStream(TesselContainer* out, void* object, TesselClientReadProc read,
                                      TesselClientWriteProc write,
                                      TesselClientCreateProc createRewindable,
                                      TesselClientRewindProc rewind,
                                      TesselClientCreateProc createPositionable,
                                      TesselClientMarkProc mark, TesselClientSeekProc seek,
                                      TesselClientDeleteProc deleteProc) {
  StreamRec r{};
  r.object = object, r.read = read, r.write = write, r.createRewindable = createRewindable;
  r.rewind = rewind, r.createPositionable = createPositionable, r.mark = mark, r.seek = seek;
  r.deleteProc = deleteProc;
  return NewClient(out, r, kPositionable, "TesselClientPositionableStream");
}

// Stream methods.
TesselErr Read(TesselContainer stream, int32_t* outCount, void* buffer, int32_t count) {
  // The count is cleared before the checks, so a refused call leaves zero there rather than an old
  // value.
  if (outCount) *outCount = 0;
  StreamRec* s = Stream(stream);
  if (!s || !outCount || count < 0 || (count && !buffer)) return Invalid();
  if (s->client) return s->read ? s->read(s->object, outCount, buffer, count) : Invalid();
  const size_t left = s->size - s->position;
  // Takes the smaller of what is asked and what is left. With size 11, position 6 and count 8,
  // left is 5 and so is n. At the end n is 0, which is a success and not an error.
  const size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  if (n) std::memcpy(buffer, s->data + s->position, n);
  s->position += n;
  *outCount = static_cast<int32_t>(n);
  return nullptr;
}

// Overwrites from the current position and grows the block only for the part that runs past the
// end. Bytes after the written range stay as they were.
TesselErr Write(TesselContainer stream, const void* buffer, int32_t count) {
  StreamRec* s = Stream(stream);
  if (!s || count < 0 || (count && !buffer)) return Invalid();
  if (s->client) return s->write ? s->write(s->object, buffer, count) : Invalid();
  const size_t n = static_cast<size_t>(count);
  // Keeps position + n from wrapping round, which would make the size test below pass with a block
  // that is too small.
  if (n > SIZE_MAX - s->position) return OutOfMemory();
  // With size 11, position 6 and 8 bytes to write, the block grows to 14. The record changes only
  // after the growth succeeded, so a failure leaves data, size and position as they were.
  if (s->position + n > s->size) {
    auto* grown = static_cast<unsigned char*>(Realloc(s->data, s->position + n));
    if (!grown) return OutOfMemory();
    s->data = grown;
    s->size = s->position + n;
  }
  if (n) std::memcpy(s->data + s->position, buffer, n);
  s->position += n;
  return nullptr;
}

// A memory stream is copied whole, and the copy starts at position 0 wherever the source stands.
// The flag only picks the callback of a client stream, since memory streams are positionable
// either way.
TesselErr CreateIndependent(TesselContainer stream, TesselContainer* out, bool positionable) {
  if (!out) return Invalid();
  *out = nullptr;
  StreamRec* s = Stream(stream);
  if (!s) return Invalid();
  if (s->client) {
    TesselClientCreateProc create = positionable ? s->createPositionable : s->createRewindable;
    return create ? create(s->object, out) : Invalid();
  }
  return NewMemoryStream(out, s->data, s->size);
}

TesselErr CreateRewindable(TesselContainer stream, TesselContainer* out) {
  return CreateIndependent(stream, out, false);
}
TesselErr CreatePositionable(TesselContainer stream, TesselContainer* out) {
  return CreateIndependent(stream, out, true);
}

TesselErr Rewind(TesselContainer stream) {
  StreamRec* s = Stream(stream);
  if (!s) return Invalid();
  if (s->client) return s->rewind ? s->rewind(s->object) : Invalid();
  s->position = 0;
  return nullptr;
}

// The value given for a memory stream is an offset from the start, so Seek with origin 0 returns
// to it.
TesselErr Mark(TesselContainer stream, int64_t* out) {
  if (out) *out = 0;
  StreamRec* s = Stream(stream);
  if (!s || !out) return Invalid();
  if (s->client) return s->mark ? s->mark(s->object, out) : Invalid();
  *out = static_cast<int64_t>(s->position);
  return nullptr;
}

TesselErr Seek(TesselContainer stream, int64_t offset, int32_t origin) {
  StreamRec* s = Stream(stream);
  if (!s) return Invalid();
  if (s->client) return s->seek ? s->seek(s->object, offset, origin) : Invalid();
  // Origin 0 counts from the start, 1 from the current position and 2 from the end. With size 11,
  // origin 2 and offset -5 the target is 6.
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(s->position)
                                     : static_cast<int64_t>(s->size);
  // Other origins fall into the last branch above and are turned away here. Only a positive offset
  // can overflow, as base is not negative.
  if (origin < 0 || origin > 2 || (offset > 0 && base > INT64_MAX - offset)) return Invalid();
  const int64_t target = base + offset;
  // The sign is tested before the unsigned cast. A target equal to size is allowed, so a stream
  // can be placed at its end to append.
  if (target < 0 || static_cast<uint64_t>(target) > s->size)
    return NewError("seek out of range", "Tessel", 9);
  s->position = static_cast<size_t>(target);
  return nullptr;
}

// Levels add up: 0 registers two members, 1 four and 2 seven. The type strings do not change with
// the interface, so Read on a positionable stream is still asked for as
// TesselSimpleStreamReadProc.
void RegisterMethods(const char* interfaceName, int level) {
  auto reg = [interfaceName](const char* member, const char* type, void* proc) {
    RegisterOwn(interfaceName, member, type, proc);
  };
  reg("Read", "TesselSimpleStreamReadProc", reinterpret_cast<void*>(&Read));
  reg("Write", "TesselSimpleStreamWriteProc", reinterpret_cast<void*>(&Write));
  if (level < 1) return;
  reg("CreateIndependentlyRewindableStream",
      "TesselRewindableStreamCreateIndependentlyRewindableStreamProc",
      reinterpret_cast<void*>(&CreateRewindable));
  reg("Rewind", "TesselRewindableStreamRewindProc", reinterpret_cast<void*>(&Rewind));
  if (level < 2) return;
  reg("CreateIndependentlyPositionableStream",
      "TesselPositionableStreamCreateIndependentlyPositionableStreamProc",
      reinterpret_cast<void*>(&CreatePositionable));
  reg("Mark", "TesselPositionableStreamMarkProc", reinterpret_cast<void*>(&Mark));
  reg("Seek", "TesselPositionableStreamSeekProc", reinterpret_cast<void*>(&Seek));
}

}  // namespace

void RegisterStreamProcs() {
  RegisterMethods(kSimple, 0);
  RegisterMethods(kRewindable, 1);
  RegisterMethods(kPositionable, 2);
  const char* f = "TesselStreamFactoryInterface";
  auto reg = [f](const char* member, void* proc) {
    // The type name is built from the member, so NewClientSimpleStream becomes
    // TesselNewClientSimpleStreamProc. The temporary string lasts only until the call returns.
    RegisterOwn(f, member, (std::string("Tessel") + member + "Proc").c_str(), proc);
  };
  reg("NewPositionableMemoryStream", reinterpret_cast<void*>(&NewPositionableMemoryStream));
  reg("NewPositionableBufferStream", reinterpret_cast<void*>(&NewPositionableBufferStream));
  reg("NewPositionableFileStream", reinterpret_cast<void*>(&NewPositionableFileStream));
  reg("NewClientSimpleStream", reinterpret_cast<void*>(&NewClientSimpleStream));
  reg("NewClientRewindableStream", reinterpret_cast<void*>(&NewClientRewindableStream));
  reg("NewClientPositionableStream", reinterpret_cast<void*>(&NewClientPositionableStream));
}

}  // namespace tessel
