// Objects written in a form a PostScript interpreter reads as the same values: names that are
// not PostScript names become strings converted back with cvn cvlit.
#include <cstring>

#include "cos/cos_bodies_private.h"
#include "cos/cos_streams.h"
#include "cos/cos_write.h"
#include "support/streams/as_stm_formatter.h"

namespace {

void WritePS(CosObj obj, ASStm out, ASInt32 context, ASUns16 raw, ASUns32 depth);

struct PSWalk {
  ASStm out;
  ASInt32 context;
  ASUns16 raw;
  ASUns32 depth;
  bool first;
};

ASBool WritePSElement(CosObj element, CosObj, void* clientData) {
  auto* walk = static_cast<PSWalk*>(clientData);
  if (!walk->first) ASStmPutChar(walk->out, '\n');
  walk->first = false;
  WritePS(element, walk->out, walk->context, walk->raw, walk->depth + 1);
  return 1;
}

void WritePS(CosObj obj, ASStm out, ASInt32 context, ASUns16 raw, ASUns32 depth) {
  // Indirect values are written in place, so a cycle would never end without this limit.
  if (depth > kCosWriteMaxDepth) ASRaise(CosError(kCosErrTooComplex));
  switch (CosObjGetRawType(obj)) {
    case CosNull:
      ASStmPutString(out, "null ");
      break;
    case CosInteger:
      ASStmPrintf(out, "%d ", CosIntegerValue(obj));
      break;
    case CosInteger64:
      ASStmPrintf(out, "%B ", CosInteger64Value(obj));
      break;
    case CosReal:
      ASStmPrintf(out, "%F ", static_cast<double>(CosFloatValue(obj)));
      break;
    case CosBoolean:
      ASStmPutString(out, CosBooleanValue(obj) ? "true " : "false ");
      break;
    case CosName: {
      const std::string name = CosNameValueAsString(obj);
      ASStmPutPSName(out, name.data(), static_cast<uint32_t>(name.size()), raw, false);
      break;
    }
    case CosString: {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(obj, &length);
      ASStmPutStringLiteral(out, bytes, static_cast<uint32_t>(length), raw, 255);
      break;
    }
    case CosArray: {
      ASStmPutChar(out, '[');
      PSWalk walk{out, context, raw, depth, true};
      CosObjEnum(obj, WritePSElement, &walk);
      ASStmPutChar(out, ']');
      break;
    }
    case CosDict: {
      ASStmPutString(out, "<<");
      // Null values too: the job sees every key the dictionary holds.
      const auto entries = CosDictBodyOf(obj, nullptr, nullptr)->Snapshot();
      bool first = true;
      for (const auto& [key, value] : entries) {
        if (!first) ASStmPutChar(out, '\n');
        first = false;
        const char* name = key.c_str();
        ASStmPutPSName(out, name, static_cast<uint32_t>(std::strlen(name)), raw, true);
        WritePS(value, out, context, raw, depth + 1);
      }
      ASStmPutString(out, ">> ");
      break;
    }
    case CosStream:
      CosStreamWriteDataAsText(obj, out, context);
      break;
    default:
      ASRaise(CosRecoverable(kCosErrSyntax));
  }
}

}  // namespace

void CosObjWritePS(CosObj obj, ASStm out, ASInt32 context, ASUns16 raw) {
  WritePS(obj, out, context, raw, 0);
}
