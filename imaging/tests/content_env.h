// Test environment of the content compiler: a thread with the object layer and the operator
// table, a document to hold content streams, a parser driven step by step, and the reports it
// made.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "cos/tests/cos_test_env.h"
#include "imaging/content/ip_parser.h"
#include "imaging/tests/content_walk.h"
#include "support/streams/as_stm_adaptor.h"

// Compiles content bytes into a parser and keeps what a test inspects afterwards. Compile wraps
// the bytes in a stream, begins a parser on it and hands both to Drive, which steps until the
// content finishes, fails or suspends. CollectReport fills the report vector passed to each step
// as client data. The static helpers then read the compiled chunks through the parser's start
// cursor.
struct ContentReport {
  ASErrorCode code;
  std::string text;
};

inline ASInt16 CollectReport(void* clientData, ASErrorCode code, const char* text) {
  static_cast<std::vector<ContentReport>*>(clientData)->push_back({code, text ? text : ""});
  return 1;
}

struct Compiled {
  SmartPointer<IPParser> parser;
  std::vector<ContentReport> reports;
  ASErrorCode result = 0;
  ASInt32 steps = 0;
};

class ContentTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    ASSERT_EQ(RaisedBy([] { IPOperatorTableInit(); }), 0u);
    doc_ = CosDocNew(0);
  }
  void TearDown() override {
    // The parsers were built over doc_, so they are destroyed before it closes and before the
    // operator table goes.
    compiled_.clear();
    RaisedBy([&] { CosDocClose(doc_); });
    IPOperatorTableTerm();
    CosValuesTest::TearDown();
  }

  CosObj Stream(const std::string& bytes) {
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewDict(doc_, 0), CosNewNull(), 0);
    ASStmClose(source);
    return stream;
  }

  // Runs steps until the content is finished or a step fails.
  void Drive(Compiled& c, ASBool allowSuspend = false) {
    // The bound ends a parser that never finishes; result is then still 0, so only State() shows
    // the content is incomplete.
    for (ASInt32 guard = 0; guard < 1000000; ++guard) {
      if (c.parser->State() == kIPStateFinished) return;
      ++c.steps;
      c.result = c.parser->Step(false, allowSuspend, CollectReport, &c.reports);
      if (c.result != 0 || c.parser->Suspended()) return;
    }
  }
  Compiled& Compile(const std::string& content) {
    compiled_.emplace_back();
    Compiled& c = compiled_.back();
    const CosObj stream = Stream(content);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(RaisedBy([&] {
                c.parser = SmartPointer<IPParser>(new IPParser(doc_, nullptr, stream));
                c.parser->Begin();
              }),
              0u);
    Drive(c);
    return c;
  }

  // The bytes of the first operator chunk.
  static std::vector<ASUns8> OperatorBytes(const IPParser& parser) {
    const IPChunk* chunk = parser.ChunkAtSlot(parser.StartCursor().pair[0].slot);
    return {chunk->bytes->data, chunk->bytes->data + chunk->bytes->count};
  }
  static std::vector<ASUns8> FirstChunkBytes(const IPParser& parser, int kind) {
    // Kinds count from 1 and cursor pairs from 0, so kind 1 reads pair[0], as OperatorBytes does.
    const IPChunk* chunk = parser.ChunkAtSlot(parser.StartCursor().pair[kind - 1].slot);
    return {chunk->bytes->data, chunk->bytes->data + chunk->bytes->count};
  }
  static std::vector<std::string> Lines(const IPParser& parser, std::string* problem = nullptr) {
    content_walk::Walker walker(parser);
    std::vector<std::string> lines = walker.Walk();
    if (problem) *problem = walker.problem();
    EXPECT_EQ(walker.problem(), "");
    return lines;
  }

  CosDoc doc_ = nullptr;
  // A deque keeps references to its elements valid as it grows, so a later Compile leaves earlier
  // results usable.
  std::deque<Compiled> compiled_;
};
