// Any bytes as a nested calculator program: written back as a procedure by the calculator
// writer, and made a graphics-manager function written as a procedure and as a sampled
// dictionary. Nothing may fault, and every failure is an error code.
#include <cstring>
#include <memory>
#include <vector>

#include "frame/grafon/grafon_creators.h"
#include "fuzz/print_port_harness.h"
#include "postscript/port/ps_calculator_ps.h"
#include "postscript/port/ps_function.h"

namespace {

struct Builder {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  std::vector<std::unique_ptr<std::vector<GrafonCalcElement>>> storage{};
  std::vector<std::unique_ptr<GrafonCalcProcedure>> procedures{};

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Tokens until the input ends or a closing byte; byte 0xFF opens a nested procedure.
  GrafonCalcProcedure* Procedure(int depth) {
    auto elements = std::make_unique<std::vector<GrafonCalcElement>>();
    while (at < size && elements->size() < 4096) {
      const uint8_t b = Byte();
      if (b == 0xFE) break;
      GrafonCalcElement e{};
      if (b == 0xFF && depth < 200) {
        e.kind = 3;
        e.value.procedure = Procedure(depth + 1);
      } else {
        e.kind = b % 6;  // 5 is no kind at all
        const uint8_t v = Byte();
        switch (e.kind) {
          case 0:
            e.value.integer = static_cast<int8_t>(v);
            break;
          case 1:
            e.value.real = static_cast<float>(static_cast<int8_t>(v)) / 8.0f;
            break;
          case 2:
            e.value.boolean = v & 1;
            break;
          case 3:
            e.kind = 4;
            e.value.op = v % 40;
            break;
          case 4:
            e.value.op = v % 42;
            break;  // codes 40 and 41 are no operator
          default:
            e.value.integer = v;
            break;
        }
      }
      elements->push_back(e);
    }
    auto procedure = std::make_unique<GrafonCalcProcedure>(
        GrafonCalcProcedure{static_cast<int32_t>(elements->size()), elements->data()});
    storage.push_back(std::move(elements));
    procedures.push_back(std::move(procedure));
    return procedures.back().get();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartPrintPort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 13) return 0;
  const uint8_t setup = data[0];
  FuzzPrintPort fuzzPort(setup);
  PDPSPrintPortImpl* port = fuzzPort.Open();

  Builder builder{data + 1, size - 1};
  const GrafonCalcProcedure* program = builder.Procedure(0);
  FuzzCheckCode(ASCatchToCode([&] { WriteCalculatorProcedure(program, port); }),
                "the calculator writer fails with a code");
  // As a function of one or two inputs: its procedure and its sampled dictionary.
  const int32_t inputs = 1 + ((setup >> 3) & 1);
  const float domain[4] = {0, 1, -1, 1};
  const float range[4] = {0, 1, -10, 10};
  CTesselContainerRef function;
  function.InitWithTable(
      GrafonNewPCFunction(inputs, domain, 1 + ((setup >> 4) & 1), range, program), true,
      GetGrafonFunctionProcs());
  if (!function.Empty()) {
    FuzzCheckCode(ASCatchToCode([&] { WriteFunction(function, kPSFunctionTint, true, 0, port); }),
                  "the procedure writer fails with a code");
    FuzzCheckCode(ASCatchToCode([&] { WriteFunctionDictionary(function, nullptr, false, port); }),
                  "the dictionary writer fails with a code");
  }
  function.Release();
  return 0;
}
