// Content streams whose bytes arrive late: reads past the part that has arrived raise the
// "not there yet" code, as a document still downloading does.
#pragma once

#include <algorithm>
#include <string>

#include "imaging/content/ip_parser.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_class.h"

// Serves the first `available` bytes of its content and then reports the rest as not there yet.
class ArrivingStm : public ASIOMemRdStm {
 public:
  ArrivingStm(const std::string& content, size_t available)
      : ASIOMemRdStm(content.data(), static_cast<int32_t>(std::min(available, content.size()))),
        complete_(available >= content.size()) {}
  int Fill(bool endSetsStatus) override {
    if (!complete_) ASRaise(0x400A0013);
    return ASIOMemRdStm::Fill(endSetsStatus);
  }
  ASIOStm Read(void* buffer, int32_t length) override {
    if (!complete_ && length > cnt) ASRaise(0x400A0013);
    return ASIOMemRdStm::Read(buffer, length);
  }

 private:
  bool complete_;
};

// A parser whose content stream is an ArrivingStm over `content`; tests move `available` on.
class ArrivingParser : public IPParser {
 public:
  ArrivingParser(CosDoc doc, CosObj stream, const std::string& content)
      : IPParser(doc, nullptr, stream), content_(content) {}
  size_t available = 0;

 protected:
  ASIOStm OpenDecoded(CosObj) override { return ASIOStm(new ArrivingStm(content_, available)); }

 private:
  std::string content_;
};
