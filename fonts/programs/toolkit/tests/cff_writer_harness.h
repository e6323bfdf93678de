// Driving the CFF writer in tests: a writer over string streams (destination, temporary and
// messages), and a round trip of a CFF program through our reader into the writer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fonts/programs/toolkit/cff_writer.h"
#include "fonts/programs/toolkit/tests/cff_harness.h"

namespace cff_writer_harness {

struct Writer {
  FakeMemory mem;
  FakeStreams stm;
  std::shared_ptr<FakeStream> temporary, destination, messages;
  CFFWriterCtx* writer = nullptr;

  explicit Writer(bool withMessages = true) {
    temporary = stm.Add(kToolkitStreamCFFTemporary);
    temporary->chunk = 4096;
    destination = stm.Add(kToolkitStreamCFFDestination);
    if (withMessages) messages = stm.Add(kToolkitStreamCFFWriterMessages);
    writer = CFFWriterNew(&mem.procs, &stm.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES);
    EXPECT_NE(writer, nullptr);
  }
  ~Writer() {
    CFFWriterFree(writer);
    EXPECT_EQ(mem.allocations, 0) << "every block comes back";
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  GlyphCallbacks* cb() { return CFFWriterGlyphCallbacks(writer); }
  std::string Messages() const { return messages ? messages->data : std::string(); }
  // Ends the set; the bytes written to the destination.
  std::string EndSet(int32_t expected = 0) {
    destination->data.clear();
    destination->position = 0;
    EXPECT_EQ(CFFWriterEndSet(writer), expected) << Messages();
    return destination->data;
  }
};

// Reads source with our reader and writes it back under flags; empty on a failure.
inline std::string RoundTrip(const std::string& source, uint32_t flags,
                             std::string* messages = nullptr) {
  cff_harness::Reader r(source, true, 4096);
  EXPECT_EQ(r.Begin(), 0) << r.Messages();
  if (r.desc == nullptr) return {};
  Writer w;
  EXPECT_EQ(CFFWriterBeginSet(w.writer, flags), 0);
  EXPECT_EQ(CFFWriterBeginFont(w.writer, nullptr), 0);
  EXPECT_EQ(CFFReaderIterateGlyphs(r.reader, w.cb()), 0) << r.Messages() << w.Messages();
  EXPECT_EQ(CFFWriterEndFont(w.writer, r.desc), 0) << w.Messages();
  std::string out = w.EndSet();
  EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
  if (messages != nullptr) *messages = w.Messages();
  return out;
}

}  // namespace cff_writer_harness
