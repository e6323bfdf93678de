// Shared set-up of the JBIG2 tests: a thread context without the small-block heap, so the
// sanitizer sees every block, and the fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/core/tests/thread_env.h"
#include "support/streams/as_stm_record.h"

class JBIG2ThreadTest : public ::testing::Test {
 protected:
  JBIG2ThreadTest() : env_(false, 0, false) {}

 private:
  ThreadEnv env_;
};

// Bytes of a file under tests/fixtures.
std::vector<uint8_t> JBIG2Fixture(const std::string& name);

// One record of a fixture pack written by tools/make_fixtures.py.
struct JBIG2PackRecord {
  std::string name;
  std::vector<uint8_t> stream;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;  // ceil(width/8) bytes a row, 1 = black, padding bits 0
};
std::vector<JBIG2PackRecord> JBIG2ReadPack(const std::string& name);

// Decoded page as the fixtures hold it (1 = black, padding bits masked), or the result code.
struct JBIG2Page {
  int32_t code = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;
};
struct JBIG2Segment;
// With kept, the parsed globals segments are handed back (free with JBIG2SegmentArrayFree).
JBIG2Page JBIG2DecodePage(const std::vector<uint8_t>& stream,
                          const std::vector<uint8_t>& globals = {}, JBIG2Segment*** kept = nullptr,
                          uint32_t* keptCount = nullptr);
// Takes the decoder's rows (freed here) of a page whose width and height are set, in the
// fixtures' polarity.
void JBIG2PageTakeRows(JBIG2Page* page, uint8_t* rows);
// Every record of a pack decodes to its page.
void JBIG2ExpectPack(const std::string& pack);
// The record of a pack by name (the pack read once per test).
const JBIG2PackRecord& JBIG2PackRecordNamed(std::vector<JBIG2PackRecord>* cache,
                                            const std::string& pack, const std::string& name);
// Everything a decode filter delivers (read in small pieces), with the fixtures' polarity
// (1 = black, padding masked).
std::vector<uint8_t> JBIG2FilterRows(ASStm f, uint32_t width);
