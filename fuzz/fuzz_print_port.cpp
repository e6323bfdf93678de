// Any bytes as a sequence of served print-port procedures with their arguments, called as the
// graphics manager calls them on a port that writes into a counting stream. No call may fault,
// every kept error is an error code, and the port always has a current graphics state.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/print_port_harness.h"
#include "testing/ps_port_helper.h"

namespace {

// Hands out the fuzzed bytes as arguments. Reading past the end gives 0 and does not fail, so a
// call cut off by the end of the input still gets all its arguments.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Mostly small numbers in sixteenths; now and then any bit pattern, infinities included.
  float Real() {
    // 224 of the 256 values choose a small number, the other 32 a raw bit pattern.
    const uint8_t kind = Byte();
    if (kind < 224) {
      // The signed 16 bits divided by 16 cover -2048 to 2047.9375: 0x0018 is 24 and gives 1.5,
      // 0xFFF0 is -16 and gives -1.
      const int16_t v = static_cast<int16_t>(Byte() << 8 | Byte());
      return static_cast<float>(v) / 16.0f;
    }
    uint32_t bits = 0;
    // The first byte ends up highest: 7F 80 00 00 gives positive infinity. The bits are then
    // copied with memcpy, since reading them through a float pointer would break the aliasing
    // rules.
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // One signed byte, from -128 to 127, so modes such as caps and joins also get negative and
  // out-of-range values: 0xFF gives -1.
  int32_t Int() { return static_cast<int8_t>(Byte()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Takes one byte to choose a procedure, then as many as its arguments need. Each call uses at
// least that one byte while input remains, so the caller's loop moves forward.
void CallOne(const lark_testing::PrintPortCaller& p, Input& in, TesselAtom group) {
  // The remainder is 0 to 35. Cases 0 to 34 are written out and 35 falls to the default, so a new
  // case needs a larger divisor as well.
  const uint8_t op = in.Byte() % 36;
  switch (op) {
    case 0: p.Call<TesselErr>("NewPath"); break;
    case 1: p.Call<TesselErr>("MoveTo", in.Real(), in.Real()); break;
    case 2: p.Call<TesselErr>("RMoveTo", in.Real(), in.Real()); break;
    case 3: p.Call<TesselErr>("LineTo", in.Real(), in.Real()); break;
    case 4:
      p.Call<TesselErr>("CurveTo", in.Real(), in.Real(), in.Real(), in.Real(), in.Real(),
                        in.Real());
      break;
    case 5: p.Call<TesselErr>("CurveToV", in.Real(), in.Real(), in.Real(), in.Real()); break;
    case 6: p.Call<TesselErr>("ClosePath"); break;
    case 7: p.Call<TesselErr>("Rect", in.Real(), in.Real(), in.Real(), in.Real()); break;
    case 8: p.Call<TesselErr>("Clip"); break;
    case 9: p.Call<TesselErr>("EOClip"); break;
    case 10: p.CallAs<TesselErr>("StrokePathClip", "GrafonPortStrokePathClipProcV2"); break;
    case 11: p.Call<TesselErr>("GSave"); break;
    case 12: p.Call<TesselErr>("GRestore"); break;
    case 13: p.Call<TesselErr>("Translate", in.Real(), in.Real()); break;
    case 14: p.Call<TesselErr>("Scale", in.Real(), in.Real()); break;
    case 15: {
      float m[6];
      // All six numbers are read before the choice below, so a null matrix uses up the same input
      // as a real one.
      for (float& v : m) v = in.Real();
      p.Call<TesselErr>("Concat", in.Byte() & 1 ? static_cast<const float*>(m) : nullptr);
      break;
    }
    case 16: p.Call<TesselErr>("Rotate", in.Real()); break;
    case 17: p.Call<TesselErr>("SetLineWidth", in.Real()); break;
    case 18: {
      // The count is 0 to 15 and so stays inside the 16 values. With 0 the pointer passed is still
      // not null.
      const uint32_t count = in.Byte() % 16;
      float values[16];
      for (uint32_t i = 0; i < count; ++i) values[i] = in.Real();
      p.Call<TesselErr>("SetLineDash", in.Real(), static_cast<int32_t>(count),
                        static_cast<const float*>(values));
      break;
    }
    case 19: p.Call<TesselErr>("SetLineCap", in.Int()); break;
    case 20: p.Call<TesselErr>("SetLineJoin", in.Int()); break;
    case 21: p.Call<TesselErr>("SetMiterLimit", in.Real()); break;
    case 22: p.Call<TesselErr>("SetStrokeAdjust", in.Int()); break;
    case 23: p.Call<TesselErr>("SetFlat", in.Real()); break;
    case 24: p.Call<TesselErr>("SetSmoothness", in.Real()); break;
    case 25: p.Call<TesselErr>("SetOverPrint", in.Int()); break;
    case 26: p.Call<TesselErr>("SetOverPrintMode", in.Int()); break;
    case 27: p.Call<TesselErr>("SetRenderIntent", in.Int()); break;
    // Begin and end are chosen independently, so groups may be left open or ended without a
    // beginning.
    case 28: p.Call<TesselErr>("BeginGroup", group); break;
    case 29: p.Call<TesselErr>("EndGroup", group); break;
    case 30: p.Call<TesselErr>("Fill"); break;
    case 31: {
      TesselErr error = p.Call<TesselErr>("GetTesselError");
      // The error returned is released here; dropping it would leak whatever reference it holds.
      TesselErrorRelease(error);
      break;
    }
    case 32: p.CallAs<void>("SetError", "GrafonPortSetErrorProc"); break;
    case 33: {
      // These procedures belong to a separate interface of the same port, so a second caller is
      // made for it.
      lark_testing::PrintPortCaller extensions(p.Port(), kPSNewPrintPortInterface);
      extensions.CallAs<int32_t>("GetRealError", "PDPSPortGetRealErrorProc");
      break;
    }
    case 34: {
      lark_testing::PrintPortCaller extensions(p.Port(), kPSNewPrintPortInterface);
      extensions.CallAs<TesselErr>("RectFill", "PDPSPortRectFillProc", in.Real(), in.Real(),
                                   in.Real(), in.Real());
      break;
    }
    default:
      p.CallAs<TesselErr>("Clip", "GrafonPortClipProc");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartPrintPort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  Input in(data, size);
  // The first byte configures the port and the rest are calls. Bits 3 and 4 choose the two
  // parameters below, which are set before Open so that the port is made with them.
  const uint8_t setup = in.Byte();
  FuzzPrintPort fuzzPort(setup);
  fuzzPort.params.emitFlatness = (setup >> 3) & 1;
  fuzzPort.params.bracketTransparencyGroups = (setup >> 4) & 1;
  PDPSPrintPortImpl* port = fuzzPort.Open();
  TesselContainer container = fuzzPort.container;
  // Made once for all group calls and deleted after the loop, so it outlives each call that uses
  // it.
  TesselAtom group = TesselStringAtomNew("InvolvedInTransparency");
  const lark_testing::PrintPortCaller caller(container);
  // The cap of 2000 calls bounds the time for one input, which at up to 16384 bytes could
  // otherwise hold many more.
  for (int calls = 0; in.More() && calls < 2000; ++calls) {
    CallOne(caller, in, group);
    // Checked after every call, so a failure points to the procedure that caused it. It covers
    // more GRestore calls than GSave calls: the last state must stay on the stack.
    FuzzCheck(port->gstack->Depth() >= 1 && port->gstate, "a current graphics state");
    // An error word of -1 is not in the form of an error code, so it is mapped to 0 before the
    // check.
    FuzzCheckCode(static_cast<ASErrorCode>(port->errorWord == -1 ? 0 : port->errorWord),
                  "a kept error is an error code");
  }
  // Looked at once after the loop, as the caller keeps count of members it could not find; a
  // misspelt name in CallOne would show up here.
  FuzzCheck(caller.Missing() == 0, "every member called is served");
  TesselStringAtomDelete(group);
  return 0;
}
