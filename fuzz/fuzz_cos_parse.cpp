// The object parser over any bytes: read as an indirect object, as a direct object and skipped,
// from a memory stream and from a stream refilled one byte at a time; each reading must end the
// same way from both, and every failure must be an error code of syntax, the layer or a range.
#include <string>

#include "cos/cos_parser.h"
#include "fuzz/harness.h"

namespace {

// A source handing out one byte per read.
struct ByteByByte {
  const std::string* text;
  size_t at;
};

int32_t ReadOneByte(void* buffer, uint32_t size, void* data) {
  auto* s = static_cast<ByteByByte*>(data);
  if (size == 0 || s->at == s->text->size()) return 0;
  *static_cast<char*>(buffer) = (*s->text)[s->at++];
  return 1;
}

ASIOStm Open(const std::string& text, ByteByByte* pieces) {
  if (!pieces) return ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  ASProcStmRec procs{};
  procs.size = sizeof procs;
  procs.read = ReadOneByte;
  procs.bufferSize = 1;
  return ASProcIStmNew(&procs, pieces);
}

// Walks a parse tree, touching every value, without recursion beyond the parser's own depth.
void Touch(const Obj& obj, int depth) {
  FuzzCheck(depth <= static_cast<int>(kCosMaxParseDepth) + 1, "nesting within the limit");
  const ASInt32 kind = obj->GetKind();
  if (kind == CosArray) {
    for (ASUns32 i = 0; i < obj->Length(); ++i) Touch(obj->Element(i), depth + 1);
  } else if (kind == CosDict) {
    static_cast<DictObject*>(obj.get())->impl->ForEach(
        [&](const CTesselStringAtom&, const Obj& value) {
          FuzzCheck(value->IsNotNull(), "dictionaries hold no nulls");
          Touch(value, depth + 1);
        });
  } else if (kind == CosStream) {
    Obj length;
    FuzzCheck(obj->Find(CTesselStringAtom("Length"), length), "a stream has a Length");
    Touch(obj->GetDict(), depth + 1);
  }
}

// The position after parsing (or -1 on an error) and the error code.
std::pair<int64_t, ASErrorCode> Run(const std::string& text, int how, bool piecewise) {
  ByteByByte pieces{&text, 0};
  int64_t end = -1;
  const ASErrorCode code = ASCatchToCode([&] {
    CosTokenStream tokens(Open(text, piecewise ? &pieces : nullptr));
    if (how == 0) {
      Touch(CosParseIndirectObject(tokens), 0);
    } else if (how == 1) {
      Touch(CosParseObject(tokens, true), 0);
    } else {
      CosSkipObject(tokens, true);
    }
    end = tokens.PeekPosition();
  });
  return {code == 0 ? end : -1, code};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int how = 0; how < 3; ++how) {
    const auto whole = Run(text, how, false);
    FuzzCheck((whole.second & 0xFFFF0000) == 0x20020000 ||
                  (whole.second & 0xFFFF0000) == 0x40010000 || whole.second == 0 ||
                  whole.second == 0x4000000C || whole.second == 0x40000002,
              "only syntax, object-layer and range errors");
    FuzzCheck(whole.first <= static_cast<int64_t>(text.size()), "the parse ends within the input");
    FuzzCheck(Run(text, how, true) == whole, "same result from a one-byte buffer");
  }
  return 0;
}
