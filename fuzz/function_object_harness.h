// A function object from fuzz input: a dictionary written as PDF text, or (when the text holds the
// keyword "stream" and a line end) a stream of that dictionary over the rest of the input.
#pragma once

#include <string>

#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "support/streams/as_stm_adaptor.h"

inline CosObj FuzzFunctionObject(CosDoc doc, const std::string& text) {
  const size_t at = text.find("stream");
  const size_t eol = at == std::string::npos ? at : text.find_first_of("\r\n", at + 6);
  const std::string dictText = eol == std::string::npos ? text : text.substr(0, at);
  ASIOStm in = ASIOMemRdStmNew(dictText.data(), static_cast<int32_t>(dictText.size()));
  CosTokenStream tokens(in);
  const CosObj parsed = CosParseObject(tokens, false)->ToCosObj(doc, false, in);
  if (eol == std::string::npos || CosObjGetType(parsed) != CosDict) return parsed;
  const std::string data = text.substr(eol + 1);
  ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
  CosObj stream = CosNewNull();
  const ASErrorCode made = ASCatchToCode([&] {
    stream =
        CosNewStream(doc, 1, source, 0, 0, parsed, CosNewNull(), static_cast<ASInt32>(data.size()));
  });
  ASStmClose(source);
  if (made) ASRaise(made);
  return stream;
}
