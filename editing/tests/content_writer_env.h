// Content-writer tests: the bytes a write state holds after the test's own steps.
#pragma once

#include <functional>
#include <string>

#include "cos/cos_streams.h"
#include "editing/writer/pde_content_writer.h"

namespace content_writer_env {

inline std::string ReadStm(ASStm stm) {
  std::string out;
  char piece[2048];
  for (uint32_t got; (got = ASStmRead(piece, 1, sizeof piece, stm)) > 0;) out.append(piece, got);
  ASStmClose(stm);
  return out;
}

// Makes a write state of the content, runs the steps on it and answers what was written: the
// finished stream's data when `resources` is given (it receives the resources), else the buffer
// as it stands. The state is freed on every path; a raise passes on.
inline std::string WriteWithState(PDEContent content, ASUns32 flags, CosDoc doc,
                                  ASUns16 lateRegistration,
                                  const std::function<void(PDEWriteState*)>& steps,
                                  CosObj* resources = nullptr) {
  PDEWriteState* s = PDEContentWriteStart(content, flags, nullptr, 0, doc, lateRegistration);
  std::string out;
  try {
    steps(s);
    if (resources) {
      CosObj stream;
      PDEContentWriteFinish(s, nullptr, &stream, resources);
      out = ReadStm(CosStreamOpenStm(stream, kCosOpenDecoded));
    } else if (PEDataBufferGetLength(s->out) > 0) {
      out = ReadStm(PEDataBufferOpenReadStm(s->out));
    }
  } catch (...) {
    PDEContentWriteEnd(s);
    throw;
  }
  PDEContentWriteEnd(s);
  return out;
}

}  // namespace content_writer_env
