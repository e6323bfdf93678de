// Shared by the imaging fuzz targets that take object text: the start-up of the layers they run
// on, the object read from the input (a dictionary carrying a /Stream string becomes a stream of
// those bytes, so targets can write forms, cells and other content streams inline), and a drawing
// context on a recording port.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cos/cos_bodies_private.h"
#include "cos/cos_copy.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

// The object layer, the binder, the graphics manager, the colour engine and the machine's thread
// state; a failure stops the target.
inline void FuzzStartImaging() {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  FuzzCheck(ASCatchToCode([] { IPMachineThreadStart(); }) == 0, "the machine's thread state");
}

// A drawing context on a new recording port.
inline SmartPointer<DrawingContext> FuzzRecordingDrawing() {
  CTesselContainerRef port;
  port.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
  BindGrafonPortProcs(port);
  return SmartPointer<DrawingContext>(
      new DrawingContext(port, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
}

// Replaces, at most depth levels down, every dictionary with a /Stream string by a stream.
inline CosObj FuzzStreamify(CosDoc doc, CosObj obj, int depth) {
  if (depth <= 0) return obj;
  const CosType type = CosObjGetType(obj);
  if (type == CosArray) {
    const ASInt32 n = CosArrayLength(obj);
    for (ASInt32 i = 0; i < n && i < 16; ++i)
      CosArrayPut(obj, i, FuzzStreamify(doc, CosArrayGet(obj, i), depth - 1));
    return obj;
  }
  if (type != CosDict) return obj;
  // Entries are replaced after the walk: the object layer's walk does not expect changes.
  struct Walk {
    std::vector<std::pair<ASAtom, CosObj>> nested;
  } walk;
  CosObjEnum(
      obj,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        const CosType t = CosObjGetType(value);
        if (t == CosDict || t == CosArray)
          static_cast<Walk*>(data)->nested.emplace_back(CosNameValue(key), value);
        return true;
      },
      &walk);
  for (const auto& [key, value] : walk.nested)
    CosDictPut(obj, key, FuzzStreamify(doc, value, depth - 1));
  const CosObj data = CosDictGetByString(obj, "Stream");
  if (CosObjGetType(data) != CosString) return obj;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(data, &length);
  const std::string content(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
  // A stream takes a dictionary of its own: a copy without the data entry.
  const CosObj dict = CosObjCopy(obj, doc, false);
  CosDictRemove(dict, ASAtomFromString("Stream"));
  return FuzzNewStream(doc, dict, content);
}

// The input bytes as one object of the document, its /Stream dictionaries made streams.
inline CosObj FuzzParseObjectText(CosDoc doc, const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ASIOStm source = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  CosTokenStream tokens(source);
  const CosObj parsed = CosParseObject(tokens, false)->ToCosObj(doc, false, source);
  return FuzzStreamify(doc, parsed, 6);
}
