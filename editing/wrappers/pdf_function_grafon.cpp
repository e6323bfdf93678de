// Conversion of functions between PDF function objects and the graphics manager's functions.
#include "editing/wrappers/pdf_function_grafon.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon_functions.h"
#include "support/core/as_memory.h"

namespace {

using GetFloatsProc = const float* (*)(TesselContainer function);

// The blocks come from the AS allocator, so they must go back through ASFree, not through
// unique_ptr's default delete.
struct BlockFree {
  void operator()(void* block) const { ASFree(block); }
};
template <class T>
using Block = std::unique_ptr<T, BlockFree>;

// Blocks of a conversion whose size the document gives: a count below 0 means the key is absent.
template <class T>
Block<T> NewBlock(ASInt32 count) {
  // Size and Bounds report -1 when absent. A stitching function with no sub-functions and no
  // Bounds passes its Require (-1 >= -1) and is refused here.
  if (count < 0) throw PDFError(kPDFErrBadProgram);
  if (count == 0) return Block<T>();
  // The block is zero-filled, which the sample table relies on when its stream is short.
  return Block<T>(static_cast<T*>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(T))));
}

// The graphics manager reads as many values as the dimensions and sub-functions say: arrays of a
// damaged function that hold fewer are refused rather than read past their end.
void Require(bool consistent) {
  if (!consistent) throw PDFError(kPDFErrBadProgram);
}

// Bounds of a list as floats, freed with the block.
struct Floats {
  // The count is in pairs while the block holds two floats per pair: a Range of 0 1 0 1 gives
  // count 2 and four floats. The comparisons in Require are therefore pair against pair.
  explicit Floats(const PDFBoundList& list) { block.reset(BoundListToFloats(list, &count)); }
  ASInt32 count = 0;
  Block<float> block;
};

// Wraps a container that a creator has just returned, hence the true flag; containers obtained
// from a caller or a list are held with false. A null result gets no procedure table.
CTesselContainerRef HeldFunction(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, made ? GetGrafonFunctionProcs() : nullptr);
  return held;
}

// The Cos objects of the stitching functions being converted, outermost first.
using Chain = std::vector<CosObj>;

// Declared ahead because stitching functions convert their sub-functions through it.
CTesselContainerRef FromPDF(const PDFFunction& function, Chain& chain);

CTesselContainerRef SampledFromPDF(const PDFSampledFunction& f) {
  const Floats domain(f.GetDomain());
  const Floats range(f.GetRange(nullptr));
  // Any order but 3, a missing one included, becomes 1.
  const ASInt32 order = f.GetOrder(nullptr) == 3 ? 3 : 1;
  const Floats encode(f.GetEncode(nullptr));
  const Floats decode(f.GetDecode(nullptr));
  const ASInt32 sizeCount = f.GetSize(nullptr, 0);
  // Size and Encode need an entry per input and Decode one per output. The defaults fit: a missing
  // Encode is derived from Size and a missing Decode is the Range. A missing Size counts -1 and
  // fails here.
  Require(sizeCount >= domain.count && encode.count >= domain.count && decode.count >= range.count);
  const Block<ASInt32> size = NewBlock<ASInt32>(sizeCount);
  if (sizeCount > 0) f.GetSize(size.get(), sizeCount);
  const ASInt32 bits = f.GetBitsPerSample();
  // Counted in 64 bits: a sample table larger than 2^31 - 1 bytes is refused before anything is
  // allocated for it.
  ASInt64 bitCount = 0;
  // Samples times bits times outputs: Size 16 16 with 8 bits and 3 outputs gives 256 * 8 * 3 =
  // 6144 bits, or 768 bytes. Negative entries in a damaged file can make the product negative,
  // which is refused too. At the upper limit the rounded byte count is exactly 2^31 - 1, so the
  // casts to ASInt32 below lose nothing.
  if (__builtin_mul_overflow(f.GetSampleCount(), ASInt64{bits}, &bitCount) ||
      __builtin_mul_overflow(bitCount, ASInt64{range.count}, &bitCount) || bitCount < 0 ||
      bitCount > ASInt64{INT32_MAX} * 8 - 7)
    throw PDFError(kPDFErrBadProgram);
  // Rounded up to whole bytes: 3 samples of 4 bits with one output are 12 bits, which take 2
  // bytes.
  const ASInt64 bytes = (bitCount + 7) / 8;
  const PDFBuffer data = f.GetStream().ReadBuffer(static_cast<ASInt32>(bytes));
  // Samples the stream does not hold read as zeros.
  Block<ASUns8> samples = NewBlock<ASUns8>(static_cast<ASInt32>(bytes));
  if (data.Data() && bytes > 0)
    std::memcpy(samples.get(), data.Data(),
                static_cast<size_t>(std::min<ASInt64>(bytes, data.Length())));
  // The data source creator receives this block's address as an integer, so the block must be a
  // named local that outlives the call.
  const GrafonSampleBlock block = {samples.get(), static_cast<size_t>(bytes)};
  CTesselContainerRef source;
  source.InitWithTable(
      GrafonNewSampleFunctionDataSource(nullptr, reinterpret_cast<intptr_t>(&block)), true,
      GetGrafonDataSourceProcs());
  // The parameters only borrow their arrays; the locals above own them and free them on return.
  GrafonSampledParams params = {source.Get(), size.get(), bits};
  params.order = order;
  params.encode = encode.block.get();
  params.decode = decode.block.get();
  return HeldFunction(GrafonNewSampledFunction(domain.count, domain.block.get(), range.count,
                                               range.block.get(), &params, 0));
}

CTesselContainerRef ExponentFromPDF(const PDFExponentFunction& f) {
  const Floats domain(f.GetDomain());
  const Floats range(f.GetRange(nullptr));
  // C0 decides the number of outputs. Without the key GetC0 answers 1, so both blocks then have
  // room for the default value.
  const ASInt32 count = f.GetC0(nullptr, 0, nullptr);
  // Range is optional here, but one that is present must cover every output.
  Require(!range.block || range.count >= count);
  const Block<float> c0 = NewBlock<float>(count);
  const Block<float> c1 = NewBlock<float>(count);
  if (count > 0) {
    f.GetC0(c0.get(), count, nullptr);
    // C1 may hold fewer values than C0: the rest are 1.
    std::fill(c1.get(), c1.get() + count, 1.0f);
    // The limit keeps a C1 longer than C0 inside the block, and a shorter one overwrites only the
    // front: three C0 values with a C1 of 0.5 give 0.5, 1, 1.
    f.GetC1(c1.get(), count, nullptr);
  }
  const GrafonExponentialParams params = {c0.get(), c1.get(), f.GetN()};
  return HeldFunction(GrafonNewInterpFunction(domain.count, domain.block.get(),
                                              f.GetOutputCount(), range.block.get(), &params));
}

CTesselContainerRef StitchFromPDF(const PDFStitchFunction& f, Chain& chain) {
  const CosObj self = f.GetCosObj();
  // Checked before descending, or a function that contains itself would recurse without end: with
  // f holding g and g holding f, the chain is f, g when f turns up again. The size test also stops
  // deep nesting that has no cycle.
  if (chain.size() >= static_cast<size_t>(kPDFPCMaxNesting) ||
      std::find(chain.begin(), chain.end(), self) != chain.end())
    throw PDFError(kPDFErrBadProgram);
  chain.push_back(self);
  const Floats domain(f.GetDomain());
  const Floats range(f.GetRange(nullptr));
  const ASInt32 dimOut = f.GetOutputCount();
  const Floats encode(f.GetEncode());
  const ASInt32 boundCount = f.GetBounds(nullptr, 0);
  const PDFFunctionList functions = f.GetFunctions();
  const ASInt32 k = functions.Count();
  // k sub-functions meet at k - 1 bounds and take one Encode pair each: three need 2 bounds and 3
  // pairs. Surplus entries are accepted.
  Require(boundCount >= k - 1 && encode.count >= k && (!range.block || range.count >= dimOut));
  const Block<float> bounds = NewBlock<float>(boundCount);
  if (boundCount > 0) f.GetBounds(bounds.get(), boundCount);
  CTesselContainerRef list;
  list.InitWithTable(GrafonNewFunctionList(0), true, GetGrafonFunctionListProcs());
  auto add = list.Procs() ? TesselSlot<TesselErr (*)(TesselContainer, TesselContainer)>(
                                list.Procs(), GrafonFunctionListSlot::AddFunction)
                          : nullptr;
  for (PDFFunctionIter it(functions); it.HasMore();) {
    // Converted even when there is no list to add to, so a damaged sub-function still throws.
    const CTesselContainerRef member = FromPDF(it.Next(), chain);
    if (!add) continue;
    // A refused member does not end the loop: its error is noted and the remaining sub-functions
    // are still converted.
    if (TesselErr error = add(list.Get(), member.Get())) TesselErrorNote(error);
  }
  // Only enclosing functions stay on the chain, so one sub-function may appear twice side by side.
  // A throw skips this, which is harmless because the chain is discarded with the whole
  // conversion.
  chain.pop_back();
  const GrafonStitchParams params = {list.Get(), bounds.get(), encode.block.get()};
  return HeldFunction(GrafonNewStitchFunction(domain.count, domain.block.get(), dimOut,
                                              range.block.get(), &params));
}

CTesselContainerRef CalculatorFromPDF(const PDFPostScriptFunction& f) {
  const Floats domain(f.GetDomain());
  const Floats range(f.GetRange(nullptr));
  // The program tree built from the items is owned here and freed on every way out, after the
  // creator has read it.
  const std::unique_ptr<GrafonPCProgram, void (*)(GrafonCalcProcedure*)> program(
      PCProgramFromItems(f.GetProgram()), FreePCProgram);
  return HeldFunction(GrafonNewPCFunction(domain.count, domain.block.get(), range.count,
                                          range.block.get(), program.get()));
}

// Picks the converter by subtype; each wrapper is just another view of the same function. Only
// stitching needs the chain, since the other kinds hold no sub-functions.
CTesselContainerRef FromPDF(const PDFFunction& function, Chain& chain) {
  const ASAtom subtype = function.GetSubtype();
  if (subtype == ASAtomFromString("Sampled")) return SampledFromPDF(PDFSampledFunction(function));
  if (subtype == ASAtomFromString("Exponent"))
    return ExponentFromPDF(PDFExponentFunction(function));
  if (subtype == ASAtomFromString("Stitching"))
    return StitchFromPDF(PDFStitchFunction(function), chain);
  if (subtype == ASAtomFromString("PSCalc"))
    return CalculatorFromPDF(PDFPostScriptFunction(function));
  return CTesselContainerRef();
}

template <class Proc>
Proc FunctionSlot(const CTesselContainerRef& function, uint32_t slot) {
  // The compiler cannot relate the slot number to Proc, so each caller must name the signature
  // that belongs to its slot.
  return TesselSlot<Proc>(function.Procs(), slot);
}

// Notes a failing reader's error; true when it answered.
bool Answered(TesselErr error) {
  if (!error) return true;
  TesselErrorNote(error);
  return false;
}

PDFStream FlateStream(const PDFDoc& doc, const void* data, ASInt32 length) {
  return PDFStream(doc, static_cast<const ASUns8*>(data), length, 1, PDFFlateFilter(doc));
}

PDFFunction ToPDF(const PDFDoc& doc, const CTesselContainerRef& function, ASInt32 depth);

PDFFunctionList ListToPDF(const PDFDoc& doc, const CTesselContainerRef& list, ASInt32 depth) {
  PDFFunctionList functions;
  if (list.Empty() || !list.Procs()) return functions;
  const int32_t count = TesselSlot<GrafonGetIntProc>(
      list.Procs(), GrafonFunctionListSlot::GetNumFunctions)(list.Get());
  auto nth = TesselSlot<TesselContainer (*)(TesselContainer, int32_t)>(
      list.Procs(), GrafonFunctionListSlot::GetNthFunction);
  for (int32_t i = 0; i < count; ++i) {
    const TesselContainer member = nth(list.Get(), i);
    CTesselContainerRef held;
    held.InitWithTable(member, false, member ? GetGrafonFunctionProcs() : nullptr);
    // A member that cannot be converted is appended as an empty function, so positions and the
    // count still match the source list. More than 501 members make Append throw.
    functions.Append(ToPDF(doc, held, depth + 1));
  }
  return functions;
}

// Reads the kind, the dimensions and the bounds through the function's table, then builds the
// matching PDF function from the arrays its reader hands out. Those arrays are borrowed and are
// not freed here.
PDFFunction ToPDF(const PDFDoc& doc, const CTesselContainerRef& function, ASInt32 depth) {
  if (function.Empty() || !function.Procs()) return PDFFunction();
  // Depth is the only stop for a cycle in this direction, as no chain of visited functions is
  // kept.
  if (depth > kPDFPCMaxNesting) throw PDFError(kPDFErrBadProgram);
  const TesselContainer fn = function.Get();
  const int32_t type = FunctionSlot<GrafonGetIntProc>(function, GrafonFunctionSlot::GetType)(fn);
  const int32_t m = FunctionSlot<GrafonGetIntProc>(function, GrafonFunctionSlot::GetDimIn)(fn);
  const int32_t n = FunctionSlot<GrafonGetIntProc>(function, GrafonFunctionSlot::GetDimOut)(fn);
  const PDFBoundList domain(
      FunctionSlot<GetFloatsProc>(function, GrafonFunctionSlot::GetDomain)(fn), m);
  // A null Range gives an empty list, and SetRange writes nothing for an empty list.
  const PDFBoundList range(FunctionSlot<GetFloatsProc>(function, GrafonFunctionSlot::GetRange)(fn),
                           n);
  switch (type) {
    case kGrafonFunctionSampled: {
      int32_t order = 1;
      int32_t bits = 0;
      const float* encode = nullptr;
      const float* decode = nullptr;
      const int32_t* size = nullptr;
      TesselContainer source = nullptr;
      if (!Answered(FunctionSlot<GrafonFunctionGetSampledFunctionDataProc>(
              function, GrafonFunctionSlot::GetSampledFunctionData)(fn, &order, &encode, &decode,
                                                                    &size, &bits, &source)))
        return PDFFunction();
      const uint8_t* bytes = nullptr;
      int32_t length = 0;
      TesselProcs sourceProcs = source ? GetGrafonDataSourceProcs() : nullptr;
      // Unlike a failure of the reader above, one here is only noted: the function is still made,
      // with an empty stream if no bytes were delivered.
      if (sourceProcs)
        Answered(TesselSlot<GrafonDataSourceGetSampleFunctionDataSourceParametersProc>(
            sourceProcs, GrafonDataSourceSlot::GetSampleFunctionDataSourceParameters)(
            source, &bytes, &length));
      PDFSampledFunction sampled(doc, domain, range, size, bits,
                                 FlateStream(doc, bytes, bytes ? length : 0));
      sampled.SetOrder(order);
      // Null arrays give empty lists, so the key is left out and reading falls back to its
      // default: a Size entry of 16 reads as Encode 0 15.
      sampled.SetEncode(PDFBoundList(encode, m));
      sampled.SetDecode(PDFBoundList(decode, n));
      return sampled;
    }
    case kGrafonFunctionExponential: {
      const float* c0 = nullptr;
      const float* c1 = nullptr;
      float exponent = 0;
      if (!Answered(FunctionSlot<GrafonFunctionGetInterpFunctionDataProc>(
              function, GrafonFunctionSlot::GetInterpFunctionData)(fn, &c0, &c1, &exponent)))
        return PDFFunction();
      PDFExponentFunction exponential(doc, domain, exponent);
      exponential.SetRange(range);
      const Block<float> first(CopyFloats(n, c0));
      const Block<float> second(CopyFloats(n, c1));
      // Without values nothing is written, and a reader then sees 0.0 for C0 and 1.0 for C1.
      exponential.SetC0(first.get(), n);
      exponential.SetC1(second.get(), n);
      return exponential;
    }
    case kGrafonFunctionStitching: {
      TesselContainer list = nullptr;
      const float* bounds = nullptr;
      const float* encode = nullptr;
      if (!Answered(FunctionSlot<GrafonFunctionGetStitchFunctionDataProc>(
              function, GrafonFunctionSlot::GetStitchFunctionData)(fn, &list, &bounds, &encode)))
        return PDFFunction();
      CTesselContainerRef held;
      held.InitWithTable(list, false, list ? GetGrafonFunctionListProcs() : nullptr);
      const PDFFunctionList functions = ListToPDF(doc, held, depth);
      const ASInt32 k = functions.Count();
      // With one sub-function, or none, the count is below 1 and the copy is null; the constructor
      // then writes an empty Bounds.
      const Block<float> boundCopy(CopyFloats(k - 1, bounds));
      PDFStitchFunction stitching(doc, domain, boundCopy.get(), k - 1, PDFBoundList(encode, k),
                                  functions);
      stitching.SetRange(range);
      return stitching;
    }
    case kGrafonFunctionCalculator: {
      const GrafonCalcProcedure* program = nullptr;
      if (!Answered(FunctionSlot<GrafonFunctionGetPCFunctionDataProc>(
              function, GrafonFunctionSlot::GetPCFunctionData)(fn, &program)))
        return PDFFunction();
      const PDFBuffer text(8192);
      // The text must be complete before the stream is made, because its data and length are taken
      // from the buffer at that point.
      WritePCProgram(program, text, 0);
      return PDFPostScriptFunction(doc, domain, range,
                                   FlateStream(doc, text.Data(), text.Length()));
    }
    default:
      return PDFFunction();
  }
}

}  // namespace

float* BoundListToFloats(const PDFBoundList& list, ASInt32* count) {
  const ASInt32 n = list.Count();
  // Set before anything can fail, so null with a count above 0 means memory was short, while null
  // with 0 means an empty list.
  if (count) *count = n;
  if (n == 0) return nullptr;
  // The iterator first: past the block's allocation nothing may fail.
  PDFBoundIter it(list);
  auto* block = static_cast<float*>(ASMalloc(static_cast<ASSize>(n) * 2 * sizeof(float)));
  if (!block) return nullptr;
  // Bound i lands in elements 2i and 2i + 1.
  for (ASInt32 i = 0; it.HasMore() && i < n; ++i)
    it.Next().GetValues(&block[2 * i], &block[2 * i + 1]);
  return block;
}

float* CopyFloats(ASInt32 count, const float* values) {
  if (count < 1 || !values) return nullptr;
  // Raises when memory is short, so a null result here means only that there was nothing to copy.
  auto* block = static_cast<float*>(ASMallocOrRaise(static_cast<ASSize>(count) * sizeof(float)));
  std::memcpy(block, values, static_cast<size_t>(count) * sizeof(float));
  return block;
}

CTesselContainerRef GrafonFunctionFromPDF(const PDFFunction& function) {
  Chain chain;
  return FromPDF(function, chain);
}

PDFFunction PDFFunctionFromGrafon(const PDFDoc& doc, const CTesselContainerRef& function) {
  return ToPDF(doc, function, 0);
}

PDFFunctionList PDFFunctionListFromGrafon(const PDFDoc& doc, const CTesselContainerRef& list) {
  return ListToPDF(doc, list, 0);
}

CosObj CosFunctionFromGrafon(CosDoc doc, TesselContainer function) {
  return PDFRaiseAtEdge([&] {
    CTesselContainerRef held;
    // Held with false because the container is the caller's.
    held.InitWithTable(function, false, function ? GetGrafonFunctionProcs() : nullptr);
    return PDFFunctionFromGrafon(PDFDoc(doc), held).GetCosObj();
  });
}

CosObj PDEPDFObjectToCosObj(CosDoc doc, TesselContainer function) {
  CosObj result = CosNewNull();
  // The result is assigned only when the conversion completes, and a caught code is raised again
  // once the catching call has returned.
  const ASErrorCode code = ASCatchToCode([&] { result = CosFunctionFromGrafon(doc, function); });
  if (code != 0) ASRaise(code);
  return result;
}
