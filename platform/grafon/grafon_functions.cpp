// Stitching and calculator functions of the stand-in: what they keep, how they evaluate, and the
// members of function lists.
#include "platform/grafon/grafon_functions.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

constexpr int32_t kStitching = 3;
// ApplyCalculator refuses a function that declares more results than this before it runs anything.
constexpr int32_t kMaxComponents = 32;
// Stitching functions nest through their lists; calculator procedures through their elements.
constexpr int32_t kMaxNesting = 64;
// Operands a calculator program may hold at once: Push fails the program at the 101st.
constexpr size_t kMaxStack = 100;

// Null both when the handle gives no object and when the object is of another kind, so callers
// need one check before using it.
Object* Of(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  return o && o->kind == kind ? o : nullptr;
}

// Reversed limits give hi rather than undefined behaviour, which std::clamp would not promise. A
// NaN passes through unchanged.
float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Appends a procedure and, depth first, the procedures it nests; false past the nesting limit.
bool Flatten(Object& o, const GrafonCalcProcedure* procedure, int32_t depth) {
  // The depth limit also ends a procedure tree that leads back into itself.
  if (!procedure || depth > kMaxNesting || procedure->count < 0) return false;
  const size_t self = o.D().calcProcs.size();
  const int32_t first = static_cast<int32_t>(o.D().calcCode.size());
  // The record is added before any nested one, so the outermost procedure is number 0, where Run
  // starts. An outer procedure of 3 elements holding one of 2 gives the records (0, 3) and (3, 2).
  o.D().calcProcs.emplace_back(first, procedure->count);
  // A procedure's elements stay side by side; those of nested procedures follow after the whole of
  // it, never in between.
  o.D().calcCode.insert(o.D().calcCode.end(), procedure->elements,
                        procedure->elements + procedure->count);
  for (int32_t i = 0; i < procedure->count; ++i) {
    const GrafonCalcElement& e = procedure->elements[i];
    if (e.kind != 3) continue;
    // The nested call appends its own record first, so the present size is the number it will get.
    const int32_t nested = static_cast<int32_t>(o.D().calcProcs.size());
    if (!Flatten(o, e.value.procedure, depth + 1)) return false;
    // Looked up only after the nested call, whose insertions may move calcCode. The element read
    // above is safe from that, as it lies in the caller's array.
    GrafonCalcElement& copy = o.D().calcCode[static_cast<size_t>(first + i)];
    copy.value = {};
    // The kept copy names the nested procedure by number instead of by the caller's pointer, so it
    // does not depend on the caller's memory and can be compared between functions.
    copy.value.integer = nested;
  }
  (void)self;
  return true;
}

// ---- Calculator evaluation ----

struct Value {
  // The type tells which field counts: i holds an integer, a boolean as 0 or 1, or a procedure's
  // number in calcProcs; r holds a real.
  enum Type { kInt, kReal, kBool, kProc } type;
  int32_t i;
  double r;
  // Meant for integers and reals; callers check the type first, since a boolean or procedure would
  // give its unused r.
  double Number() const { return type == kInt ? static_cast<double>(i) : r; }
};

// Runs a flattened program on an operand stack. The caller puts the inputs on the stack, calls
// Run(0, 0) and reads the results from the top. A false from any step ends the whole program, and
// operands already popped are not put back, so the stack means nothing after a failure.
class Machine {
 public:
  explicit Machine(const Object& o) : o_(o) {}

  // Carries out one procedure's elements in order. A nested procedure is pushed as a value and
  // runs only when if or ifelse takes it, one level deeper.
  bool Run(int32_t procedure, int32_t depth) {
    if (depth > kMaxNesting || procedure < 0 ||
        static_cast<size_t>(procedure) >= o_.D().calcProcs.size())
      return false;
    const auto [first, count] = o_.D().calcProcs[static_cast<size_t>(procedure)];
    for (int32_t k = 0; k < count; ++k) {
      const GrafonCalcElement& e = o_.D().calcCode[static_cast<size_t>(first + k)];
      bool ok = true;
      switch (e.kind) {
        case 0:
          ok = Push({Value::kInt, e.value.integer, 0});
          break;
        case 1:
          ok = Push({Value::kReal, 0, e.value.real});
          break;
        case 2:
          // Stored as exactly 0 or 1, which the equality test and the bitwise operators rely on.
          ok = Push({Value::kBool, e.value.boolean != 0, 0});
          break;
        case 3:
          ok = Push({Value::kProc, e.value.integer, 0});
          break;
        case 4:
          ok = Operator(e.value.op, depth);
          break;
        default:
          ok = false;
      }
      if (!ok) return false;
    }
    return true;
  }

  std::vector<Value> stack;

 private:
  bool Push(Value v) {
    // Programs can grow the stack quickly with copy and dup, so the limit sits here, where all the
    // operators' results pass.
    if (stack.size() >= kMaxStack) return false;
    stack.push_back(v);
    return true;
  }
  bool PushReal(double r) {
    // An infinite or undefined result fails the program at once instead of reaching later
    // operators or the output.
    if (!std::isfinite(r)) return false;
    return Push({Value::kReal, 0, r});
  }
  // An integer result, or a real one when it does not fit 32 bits.
  bool PushInteger(int64_t v) {
    // For example 2147483647 + 1 is pushed as the real 2147483648.
    if (v < INT32_MIN || v > INT32_MAX) return PushReal(static_cast<double>(v));
    return Push({Value::kInt, static_cast<int32_t>(v), 0});
  }
  bool Pop(Value* v) {
    if (stack.empty()) return false;
    *v = stack.back();
    stack.pop_back();
    return true;
  }
  bool PopNumber(Value* v) { return Pop(v) && (v->type == Value::kInt || v->type == Value::kReal); }
  // Inputs arrive as reals: a real of integral value serves where an integer is wanted.
  bool PopInt(int32_t* i) {
    Value v;
    if (!Pop(&v)) return false;
    // A real 3.0 becomes the integer 3, while 2.5 stays real and fails below. The range test comes
    // before the cast, which is undefined for values that do not fit.
    if (v.type == Value::kReal && v.r == std::trunc(v.r) && v.r >= INT32_MIN && v.r <= INT32_MAX)
      v = {Value::kInt, static_cast<int32_t>(v.r), 0};
    if (v.type != Value::kInt) return false;
    *i = v.i;
    return true;
  }

  // Add (1), sub (37), mul (27) and div (10). The right operand is on top, so it is popped first.
  bool Arithmetic(int32_t op) {
    Value a, b;
    if (!PopNumber(&b) || !PopNumber(&a)) return false;
    // Two integers give an integer except in division: 4 and 2 divide to the real 2.0.
    if (a.type == Value::kInt && b.type == Value::kInt && op != 10) {
      // Widened to 64 bits, where even the product of two 32-bit integers fits; PushInteger then
      // decides how it is kept.
      const int64_t x = a.i, y = b.i;
      return PushInteger(op == 1 ? x + y : op == 37 ? x - y : x * y);
    }
    const double x = a.Number(), y = b.Number();
    switch (op) {
      case 1:
        return PushReal(x + y);
      case 37:
        return PushReal(x - y);
      case 27:
        return PushReal(x * y);
      default:  // div
        return y != 0.0 && PushReal(x / y);
    }
  }

  bool Compare(int32_t op) {
    Value a, b;
    if (!Pop(&b) || !Pop(&a) || a.type == Value::kProc || b.type == Value::kProc) return false;
    const bool numbers = a.type != Value::kBool && b.type != Value::kBool;
    // Equality (12) and inequality (28) also take booleans. A boolean and a number are simply
    // unequal, not an error, while the integer 1 equals the real 1.0.
    if (op == 12 || op == 28) {
      bool equal = numbers ? a.Number() == b.Number() : a.type == b.type && a.i == b.i;
      // For inequality the left side is false, so the result is true exactly when the operands
      // differ.
      return Push({Value::kBool, (op == 12) == equal, 0});
    }
    // Booleans have no order, so ge (16), gt (17), le (22) and lt fail on them.
    if (!numbers) return false;
    const double x = a.Number(), y = b.Number();
    const bool r = op == 16 ? x >= y : op == 17 ? x > y : op == 22 ? x <= y : x < y;
    return Push({Value::kBool, r, 0});
  }

  // And (2), or (31) and xor (39) on two booleans or two integers; a mixture fails.
  bool Bitwise(int32_t op) {
    Value a, b;
    if (stack.size() >= 2 && stack.back().type == Value::kBool) {
      if (!Pop(&b) || !Pop(&a) || a.type != Value::kBool) return false;
    } else {
      // PopInt fills only the number, so the type that the result takes over is set here.
      a.type = b.type = Value::kInt;
      if (!PopInt(&b.i) || !PopInt(&a.i)) return false;
    }
    // The same bit operations serve booleans, since operands of 0 and 1 can only give 0 or 1.
    const int32_t r = op == 2 ? (a.i & b.i) : op == 31 ? (a.i | b.i) : (a.i ^ b.i);
    return Push({a.type, r, 0});
  }

  // Rounding operators keep integers as they are.
  bool Rounding(double (*f)(double)) {
    Value a;
    if (!PopNumber(&a)) return false;
    // A rounded real stays a real: 2.7 rounded down is 2.0, not the integer 2.
    return a.type == Value::kInt ? Push(a) : PushReal(f(a.r));
  }

  // Carries out one operator. The depth is that of the procedure it stands in and matters only to
  // if and ifelse, which run another procedure.
  bool Operator(int32_t op, int32_t depth) {
    Value a, b;
    int32_t n = 0;
    switch (op) {
      case 0:  // abs
        if (!PopNumber(&a)) return false;
        // Negated in 64 bits because the lowest 32-bit integer has no positive counterpart; it
        // comes out as the real 2147483648.
        return a.type == Value::kInt ? PushInteger(a.i < 0 ? -int64_t{a.i} : a.i)
                                     : PushReal(std::fabs(a.r));
      case 1:
      case 10:
      case 27:
      case 37:
        return Arithmetic(op);
      case 2:
      case 31:
      case 39:
        return Bitwise(op);
      case 3: {  // atan: degrees in [0, 360)
        if (!PopNumber(&b) || !PopNumber(&a)) return false;
        // With both operands zero there is no direction to measure.
        if (a.Number() == 0.0 && b.Number() == 0.0) return false;
        double deg = std::atan2(a.Number(), b.Number()) * 180.0 / M_PI;
        // atan2 answers between -180 and 180 degrees, so the operands -1 and 0 give -90, which
        // becomes 270.
        if (deg < 0) deg += 360.0;
        return PushReal(deg);
      }
      case 4: {  // bitshift
        int32_t shift = 0, value = 0;
        if (!PopInt(&shift) || !PopInt(&value)) return false;
        const uint32_t u = static_cast<uint32_t>(value);
        // A positive shift goes left and a negative one right. Shifting a 32-bit value by 32 or
        // more is undefined in C++, so those give 0 outright. Being unsigned, a right shift brings
        // in zeros: -1 shifted by -1 is 2147483647.
        const uint32_t r = shift >= 32 || shift <= -32 ? 0u : shift >= 0 ? u << shift : u >> -shift;
        return Push({Value::kInt, static_cast<int32_t>(r), 0});
      }
      case 5:
        return Rounding([](double x) { return std::ceil(x); });
      case 6: {  // copy
        if (!PopInt(&n) || n < 0 || static_cast<size_t>(n) > stack.size()) return false;
        // Fixed before pushing, since the stack grows in the loop: 5 7 with a count of 2 becomes 5
        // 7 5 7. Push takes its value by copy, so the growth cannot disturb the element being
        // copied.
        const size_t from = stack.size() - static_cast<size_t>(n);
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
          if (!Push(stack[from + i])) return false;
        return true;
      }
      case 7:
      case 35:
        if (!PopNumber(&a)) return false;
        // Operands are in degrees, the library functions want radians.
        return PushReal(op == 7 ? std::cos(a.Number() * M_PI / 180.0)
                                : std::sin(a.Number() * M_PI / 180.0));
      case 8: {  // cvi
        if (!PopNumber(&a)) return false;
        const double t = std::trunc(a.Number());
        // Written as a negated test so that NaN fails too, before a cast that would be undefined
        // for it.
        if (!(t >= INT32_MIN && t <= INT32_MAX)) return false;
        return Push({Value::kInt, static_cast<int32_t>(t), 0});
      }
      case 9:
        if (!PopNumber(&a)) return false;
        return PushReal(a.Number());
      case 11:
        if (stack.empty()) return false;
        return Push(stack.back());
      case 12:
      case 16:
      case 17:
      case 22:
      case 23:
      case 28:
        return Compare(op);
      case 13:
        if (stack.size() < 2) return false;
        std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
        return true;
      case 14:  // exp
        if (!PopNumber(&b) || !PopNumber(&a)) return false;
        // A negative base with a fractional exponent gives NaN, which PushReal refuses.
        return PushReal(std::pow(a.Number(), b.Number()));
      case 15:
        return Rounding([](double x) { return std::floor(x); });
      case 18:
      case 26: {  // idiv, mod
        int32_t y = 0, x = 0;
        if (!PopInt(&y) || !PopInt(&x) || y == 0) return false;
        // Truncates towards zero, the remainder taking the dividend's sign: -7 by 2 gives -3 and
        // -1. In 64 bits the lowest integer divided by -1 does not overflow.
        const int64_t q = int64_t{x} / y, r = int64_t{x} % y;
        return PushInteger(op == 18 ? q : r);
      }
      case 19: {  // if
        if (!Pop(&b) || !Pop(&a) || b.type != Value::kProc || a.type != Value::kBool) return false;
        // A false condition is a success that leaves nothing behind.
        return !a.i || Run(b.i, depth + 1);
      }
      case 20: {  // ifelse
        Value c;
        // The procedure for a false condition is on top, the one for true below it, and the
        // condition below both.
        if (!Pop(&c) || !Pop(&b) || !Pop(&a) || c.type != Value::kProc || b.type != Value::kProc ||
            a.type != Value::kBool)
          return false;
        return Run(a.i ? b.i : c.i, depth + 1);
      }
      case 21:  // index
        // The index itself is already popped here, so 0 means the value that is now on top.
        if (!PopInt(&n) || n < 0 || static_cast<size_t>(n) >= stack.size()) return false;
        return Push(stack[stack.size() - 1 - static_cast<size_t>(n)]);
      case 24:
      case 25:
        if (!PopNumber(&a) || a.Number() <= 0.0) return false;
        return PushReal(op == 24 ? std::log(a.Number()) : std::log10(a.Number()));
      case 29:
        if (!PopNumber(&a)) return false;
        return a.type == Value::kInt ? PushInteger(-int64_t{a.i}) : PushReal(-a.r);
      case 30:  // not
        if (!Pop(&a)) return false;
        if (a.type == Value::kBool) return Push({Value::kBool, !a.i, 0});
        // For integers this flips every bit, so 5 becomes -6.
        return a.type == Value::kInt && Push({Value::kInt, ~a.i, 0});
      case 32:
        return Pop(&a);
      case 33: {  // roll: n j
        int32_t j = 0;
        if (!PopInt(&j) || !PopInt(&n) || n < 0 || static_cast<size_t>(n) > stack.size())
          return false;
        if (n == 0) return true;
        // Brings the shift into 0 to n - 1, negative ones included: for n = 3, -1 becomes 2. An n
        // of 0 has returned above, as the remainder would divide by it.
        const int32_t shift = ((j % n) + n) % n;
        // Moves the top shift values below the rest of the n: a b c rolled by 1 becomes c a b.
        std::rotate(stack.end() - n, stack.end() - shift, stack.end());
        return true;
      }
      case 34:  // round: half up
        // Halves go upwards for negative numbers too: 2.5 gives 3 and -2.5 gives -2.
        return Rounding([](double x) { return std::floor(x + 0.5); });
      case 36:
        if (!PopNumber(&a) || a.Number() < 0.0) return false;
        return PushReal(std::sqrt(a.Number()));
      case 38:
        return Rounding([](double x) { return std::trunc(x); });
      default:
        return false;
    }
  }

  // Held by reference, so the function must outlive the machine and keep its program unchanged
  // while it runs.
  const Object& o_;
};

// Reads one input per domain pair and writes info.components results, so both arrays must be that
// long. On an error some results may already have been written.
TesselErr ApplyCalculator(const Object& o, const float* in, float* out) {
  const int32_t m = static_cast<int32_t>(o.D().domain.size() / 2);
  const int32_t n = o.info.components;
  // A program that KeepStitchOrCalcData could not flatten has no procedures and is refused here.
  if (o.D().calcProcs.empty() || n < 1 || n > kMaxComponents ||
      o.D().range.size() < 2 * static_cast<size_t>(n))
    return NewError("calculator function cannot be evaluated", 40);
  Machine machine(o);
  for (int32_t i = 0; i < m; ++i)
    machine.stack.push_back(
        {Value::kReal, 0, Clamp(in[i], o.D().domain[2 * i], o.D().domain[2 * i + 1])});
  if (!machine.Run(0, 0)) return NewError("calculator program failed", 41);
  if (machine.stack.size() < static_cast<size_t>(n))
    return NewError("calculator program left too few results", 42);
  // The results are the top n values, the deepest of them first; anything below is ignored. A
  // stack of 9 1 2 with n = 2 gives 1 and 2.
  const size_t base = machine.stack.size() - static_cast<size_t>(n);
  for (int32_t j = 0; j < n; ++j) {
    const Value& v = machine.stack[base + static_cast<size_t>(j)];
    if (v.type != Value::kInt && v.type != Value::kReal)
      return NewError("calculator result is not a number", 43);
    out[j] = Clamp(static_cast<float>(v.Number()), o.D().range[2 * j], o.D().range[2 * j + 1]);
  }
  return nullptr;
}

// Declared ahead because ApplyStitch and Apply call each other.
TesselErr Apply(TesselContainer function, const float* in, float* out, int32_t depth);

// Finds the part of the domain that holds the input, maps it to that part's encode pair and hands
// it to the matching member. The depth counts stitching functions inside one another.
TesselErr ApplyStitch(const Object& o, const float* in, float* out, int32_t depth) {
  const Object* list = Of(o.info.held[0], Kind::List);
  // With k members there must be k - 1 bounds and k encode pairs; the indexing below relies on it.
  if (!list || list->D().members.empty() || o.D().domain.size() < 2 ||
      o.D().bounds.size() + 1 != list->D().members.size() ||
      o.D().encode.size() != 2 * list->D().members.size())
    return NewError("stitching function cannot be evaluated", 44);
  const size_t k = list->D().members.size();
  const float d0 = o.D().domain[0], d1 = o.D().domain[1];
  const float x = Clamp(in[0], d0, d1);
  // An input equal to a bound belongs to the part above it: with a domain of 0 to 1 and one bound
  // at 0.5, 0.5 picks member 1. The last member takes whatever is left, the domain's end included.
  size_t i = 0;
  while (i + 1 < k && x >= o.D().bounds[i]) ++i;
  const float lo = i == 0 ? d0 : o.D().bounds[i - 1];
  const float hi = i + 1 == k ? d1 : o.D().bounds[i];
  const float e0 = o.D().encode[2 * i], e1 = o.D().encode[2 * i + 1];
  // With a part from 0.5 to 1 and an encode pair of 1 and 0, an input of 0.625 lies a quarter of
  // the way along and gives 0.75. A part of no width takes the pair's first value instead of
  // dividing by zero.
  const float t = hi != lo ? e0 + (x - lo) / (hi - lo) * (e1 - e0) : e0;
  if (TesselErr error = Apply(list->D().members[i], &t, out, depth + 1)) return error;
  // The range is optional here: a result without a range pair passes as the member gave it.
  const int32_t n = o.info.components;
  for (int32_t j = 0; j < n; ++j)
    if (o.D().range.size() >= 2 * static_cast<size_t>(j + 1))
      out[j] = Clamp(out[j], o.D().range[2 * j], o.D().range[2 * j + 1]);
  return nullptr;
}

TesselErr Apply(TesselContainer function, const float* in, float* out, int32_t depth) {
  Object* o = Of(function, Kind::Function);
  if (!o) return NewError("not a function", 10);
  // Also stops a stitching function that reaches itself through its list.
  if (depth > kMaxNesting) return NewError("functions nested too deep", 45);
  // Handled directly so that the depth carries on; the general entry takes no depth.
  if (o->info.kind == kStitching) return ApplyStitch(*o, in, out, depth);
  // Asked for every sample of a shading: the stand-in's tables never change, one search serves.
  static const auto apply = reinterpret_cast<GrafonFunctionApplyFunctionProc>(
      ProcFor("GrafonFunctionInterface", "ApplyFunction"));
  return apply(function, in, out);
}

// ---- Readers ----

constexpr int32_t kSampledKind = 0;
constexpr int32_t kExponentialKind = 2;
constexpr int32_t kCalculatorKind = 4;

// Each output may be null if it is not wanted. The arrays belong to the function and are lent, not
// copied, and an empty one is reported as null.
TesselErr GetSampledData(TesselContainer c, int32_t* order, const float** encode,
                         const float** decode, const int32_t** size, int32_t* bitsPerSample,
                         TesselContainer* dataSource) {
  Object* o = Of(c, Kind::Function);
  if (!o || o->info.kind != kSampledKind) return NewError("not a sampled function", 10);
  if (order) *order = o->D().order;
  if (encode) *encode = o->D().encode.empty() ? nullptr : o->D().encode.data();
  if (decode) *decode = o->D().decode.empty() ? nullptr : o->D().decode.data();
  if (size) *size = o->D().size.empty() ? nullptr : o->D().size.data();
  if (bitsPerSample) *bitsPerSample = o->D().bitsPerSample;
  if (dataSource) *dataSource = o->info.held[0];
  return nullptr;
}

TesselErr GetInterpData(TesselContainer c, const float** c0, const float** c1, float* n) {
  Object* o = Of(c, Kind::Function);
  if (!o || o->info.kind != kExponentialKind) return NewError("not an exponential function", 10);
  // Null when the value was not given, so a caller must be ready for that.
  if (c0) *c0 = o->D().hasC0 && !o->c0.empty() ? o->c0.data() : nullptr;
  if (c1) *c1 = o->D().hasC1 && !o->D().c1.empty() ? o->D().c1.data() : nullptr;
  if (n) *n = o->D().exponent;
  return nullptr;
}

// Gives the program back as a tree of procedures linked by pointers. It is built from the
// flattened form on the first call, kept in the function and lent to later callers.
TesselErr GetPCData(TesselContainer c, const GrafonCalcProcedure** program) {
  Object* o = Of(c, Kind::Function);
  if (!o || o->info.kind != kCalculatorKind) return NewError("not a calculator function", 10);
  if (o->D().calcProcs.empty()) return NewError("calculator function without a program", 40);
  if (o->D().calcTree.empty()) {
    // A separate copy, because its procedure numbers turn into pointers, while Run and Equal go on
    // using the numbers in calcCode.
    o->D().calcTreeCode = o->D().calcCode;
    // Sized in full before any address is taken; growing it later would leave the pointers into it
    // dangling.
    o->D().calcTree.resize(o->D().calcProcs.size());
    for (size_t i = 0; i < o->D().calcProcs.size(); ++i) {
      const auto [first, count] = o->D().calcProcs[i];
      o->D().calcTree[i].count = count;
      o->D().calcTree[i].elements =
          count > 0 ? &o->D().calcTreeCode[static_cast<size_t>(first)] : nullptr;
    }
    for (GrafonCalcElement& e : o->D().calcTreeCode)
      if (e.kind == 3) {
        const int32_t index = e.value.integer;
        e.value.procedure = &o->D().calcTree[static_cast<size_t>(index)];
      }
  }
  // Number 0 is the outermost procedure, as Flatten records it first.
  if (program) *program = &o->D().calcTree[0];
  return nullptr;
}

// Nested procedures compare by number, which works because Flatten numbers programs of the same
// shape alike.
bool SameElements(const std::vector<GrafonCalcElement>& a,
                  const std::vector<GrafonCalcElement>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    // Reals compare as reals (0.0 and -0.0 alike); every other kind by its integer word.
    if (a[i].kind == 1 ? a[i].value.real != b[i].value.real
                       : a[i].value.integer != b[i].value.integer)
      return false;
  }
  return true;
}

bool Equal(TesselContainer a, TesselContainer b, int32_t depth) {
  // The same handle needs no look inside, and this holds for two nulls as well.
  if (a == b) return true;
  const Object* x = Of(a, Kind::Function);
  const Object* y = Of(b, Kind::Function);
  if (!x || !y || depth > kMaxNesting) return false;
  if (x->info.kind != y->info.kind || x->info.values[0] != y->info.values[0] ||
      x->info.components != y->info.components || x->D().domain != y->D().domain ||
      x->D().range != y->D().range || x->c0 != y->c0 || x->D().c1 != y->D().c1 ||
      x->D().exponent != y->D().exponent || x->D().size != y->D().size ||
      x->D().bitsPerSample != y->D().bitsPerSample || x->D().samples != y->D().samples ||
      x->D().encode != y->D().encode || x->D().decode != y->D().decode ||
      x->D().bounds != y->D().bounds || x->D().calcProcs != y->D().calcProcs ||
      !SameElements(x->D().calcCode, y->D().calcCode))
    return false;
  // Members are compared in order by content, so two lists built separately from equal functions
  // match.
  if (x->info.kind == kStitching) {
    const Object* lx = Of(x->info.held[0], Kind::List);
    const Object* ly = Of(y->info.held[0], Kind::List);
    if (!lx || !ly || lx->D().members.size() != ly->D().members.size()) return false;
    for (size_t i = 0; i < lx->D().members.size(); ++i)
      if (!Equal(lx->D().members[i], ly->D().members[i], depth + 1)) return false;
  }
  return true;
}

uint8_t FunctionEqual(TesselContainer a, TesselContainer b) { return Equal(a, b, 0) ? 1 : 0; }

TesselErr SampleSourceParameters(TesselContainer c, const uint8_t** bytes, int32_t* length) {
  Object* o = Of(c, Kind::DataSource);
  if (!o) return NewError("not a data source", 10);
  // The length is handed out in 32 bits, so longer data is refused rather than reported with a
  // wrong length.
  if (o->D().samples.size() > static_cast<size_t>(INT32_MAX))
    return NewError("sample data too long", 31);
  if (bytes) *bytes = o->D().samples.empty() ? nullptr : o->D().samples.data();
  if (length) *length = static_cast<int32_t>(o->D().samples.size());
  return nullptr;
}

// ---- Function lists ----

TesselErr FunctionListAddFunction(TesselContainer list, TesselContainer function) {
  return ListAddMember(list, function, "AddFunction", Kind::Function);
}

// The cast drops the function's signature, so whoever fetches an entry must cast it back to
// exactly the type it was defined with.
#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kFunctionProcs[] = {
    P("GrafonFunctionListInterface", "AddFunction", FunctionListAddFunction),
    P("GrafonFunctionListInterface", "GetNumFunctions", ListMemberCount),
    P("GrafonFunctionListInterface", "GetNthFunction", ListMemberAt),
    P("GrafonFunctionInterface", "GetSampledFunctionData", GetSampledData),
    P("GrafonFunctionInterface", "GetInterpFunctionData", GetInterpData),
    P("GrafonFunctionInterface", "GetPCFunctionData", GetPCData),
    P("GrafonFunctionInterface", "FunctionEqual", FunctionEqual),
    P("GrafonDataSourceInterface", "GetSampleFunctionDataSourceParameters", SampleSourceParameters),
};
#undef P

}  // namespace

// Copies what a stitching or calculator function needs out of its parameters. The type decides how
// params is read: as GrafonStitchParams for stitching, otherwise as a calculator procedure.
void KeepStitchOrCalcData(Object& o, int32_t type, const void* params) {
  if (type == kStitching) {
    const auto* p = static_cast<const GrafonStitchParams*>(params);
    // Set before the list is looked at, so they are recorded even when it is missing or empty.
    o.D().makerBounds = p->bounds;
    o.D().makerEncode = p->encode;
    const Object* list = Of(p->functions, Kind::List);
    const size_t k = list ? list->D().members.size() : 0;
    // Without members there is nothing to size the arrays by, and k - 1 below would wrap around.
    if (k == 0) return;
    if (p->bounds) o.D().bounds.assign(p->bounds, p->bounds + (k - 1));
    if (p->encode) o.D().encode.assign(p->encode, p->encode + 2 * k);
    return;
  }
  if (!Flatten(o, static_cast<const GrafonCalcProcedure*>(params), 0)) {
    // A failed Flatten may leave half a program behind. Emptying both arrays makes evaluation and
    // GetPCData report an error instead of using it.
    o.D().calcCode.clear();
    o.D().calcProcs.clear();
  }
}

// Any kind other than stitching is run as a calculator, so callers must pass only those two.
// Nesting is counted from 0 here.
TesselErr ApplyStitchOrCalc(const Object& o, const float* in, float* out) {
  if (o.info.kind == kStitching) return ApplyStitch(o, in, out, 0);
  return ApplyCalculator(o, in, out);
}

const ProcEntry* FunctionProcs(size_t* count) {
  *count = sizeof kFunctionProcs / sizeof kFunctionProcs[0];
  return kFunctionProcs;
}

}  // namespace grafon
