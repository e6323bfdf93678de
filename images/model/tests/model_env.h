// Objects from text for the image-model tests: a direct dictionary parsed from "key value ..."
// in a fresh document of a thread whose object layer runs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cos/cos.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "support/streams/as_stm_class.h"

inline void ModelTempFileProc(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// Runs the object layer on the calling thread (whose support layer runs) for its lifetime.
class CosScope {
 public:
  CosScope() {
    EXPECT_EQ(
        ASCatchToCode([] { CosInitThread(ModelTempFileProc, nullptr, nullptr, 0x200000); }), 0u);
    doc_ = CosDocNew(0);
    frame_.emplace();
  }
  ~CosScope() {
    frame_.reset();
    CosDocClose(doc_);
    EXPECT_EQ(ASCatchToCode([] { CosTermThread(); }), 0u);
  }
  CosDoc doc() const { return doc_; }
  // The dictionary of the entries in text ("/Key value ..."); raises what the parser raises.
  CosObj Dict(const std::string& text) const {
    const std::string all = text + " ID ";
    ASIOStm in = ASIOMemRdStmNew(all.data(), static_cast<int32_t>(all.size()));
    return CosParseInlineImageDict(doc_, in);
  }

 private:
  CosDoc doc_ = nullptr;
  std::optional<ASExceptionScope> frame_;
};
