// Writing a cabinet's text form into a string and reading one from a string, for the tests.
#pragma once

#include <string>

#include "support/cabinets/as_cabinet.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"
#include "testing/string_sink.h"

// Raises what ASCab_WriteText raises, after closing the stream.
inline std::string CabTextWrite(ASCab cab) {
  std::string out;
  ASStm stm = lark_testing::OpenStringSink(&out);
  const ASErrorCode code = ASCatchToCode([&] { ASCab_WriteText(cab, stm); });
  ASStmClose(stm);
  if (code) ASRaise(code);
  return out;
}

inline ASCab CabTextRead(const std::string& text) {
  ASStm stm = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
  ASCab cab = ASCab_ReadText(stm);
  ASStmClose(stm);
  return cab;
}
