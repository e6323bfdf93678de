// The per-thread operator table: registration in code order, hashing and lookup, and the
// operand type check shared by the parser's rules.
#include <cstring>

#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_services.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Builds and searches a per-thread table that maps an operator name to its operand signature,
// parser rule and machine handler. Records sit in one array and are chained by array index from
// hash buckets, with index 0 meaning the end of a chain. IPOperatorTableInit has to run on a
// thread before lookups there find anything. The table belongs to the thread's imaging state,
// which FreeState releases as a whole, whether through IPOperatorTableTerm or the registered
// thread module.
constexpr ASErrorCode kIPErrBadOperandType = 0x20070002;
// Room for every record, so registration never grows the array; trimmed afterwards.
constexpr ASInt32 kInitialRecords = 128;

// Looks without creating: null when the thread has no context or no imaging state yet.
// IPThreadState is the counterpart that allocates the state and raises without a context.
ImagingThreadState* State() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->imaging : nullptr;
}

}  // namespace

// The machine handler of names whose work is done by their parser rule.
void IPMachine::ASNoOp() {}

// The name must not be empty, because the loop starts at the second byte; IPLookupOperator turns
// empty names away first. For "Tj", 'T' gives 84 - 32 = 52, then 52 * 32 + 106 = 1770, which is
// reduced to a bucket number. The arithmetic is unsigned, so a long name wraps around and still
// lands within the buckets.
ASUns32 IPOperatorHash(const char* name) {
  const auto* bytes = reinterpret_cast<const ASUns8*>(name);
  ASUns32 h = bytes[0] > 32 ? bytes[0] - 32u : 0u;
  for (const ASUns8* p = bytes + 1; *p; ++p) h = h * 32 + *p;
  return h % kIPBucketCount;
}

void IPAddOperator(const char* signature, ASArray* table, ASInt32* buckets, const char* name,
                   IPParserHandler parserHandler, IPMachineHandler machineHandler) {
  IPOperatorRec rec{};
  // The pointer is stored, not the text, so the name and the signature must outlive the table; the
  // registrations below pass string literals.
  rec.name = name;
  // Null and "none" both leave the signature null with length 0. "*" is stored like any other
  // signature, with length 1.
  if (signature && std::strcmp(signature, "none") != 0) {
    rec.signature = signature;
    rec.signatureLength = static_cast<ASInt32>(std::strlen(signature));
  }
  rec.parserHandler = parserHandler;
  rec.machineHandler = machineHandler;
  // The count before the append is the place the record will take in the array.
  rec.index = static_cast<ASInt32>(table->count);
  const ASUns32 bucket = IPOperatorHash(name);
  // The new record goes in front of its bucket's chain, so of two records with the same name the
  // later one is found.
  rec.next = buckets[bucket];
  ASArrayAppend(table, &rec);
  // Set after the append, so a raise there does not leave the bucket pointing at a record that was
  // not added.
  buckets[bucket] = rec.index;
  if (ImagingThreadState* state = State())
    if (rec.signatureLength > state->longestSignature)
      state->longestSignature = rec.signatureLength;
}

// The order of these calls fixes each operator's index: with the placeholder at 0, "b" gets 1, "B"
// gets 2 and "b*" gets 3. A line inserted in the middle moves every later index up by one.
void IPRegisterOperators(ASArray* t, ASInt32* b) {
  using P = IPParser;
  using M = IPMachine;
  // The path-painting names do nothing in the machine themselves; its PaintPath handler hangs on
  // the "%path" record near the end.
  IPAddOperator("none", t, b, "b", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("none", t, b, "B", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("none", t, b, "b*", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("none", t, b, "B*", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("*", t, b, "BDC", &P::RuleMarkedContentWithProperties,
                &M::BeginMarkedContentWithProperties);
  // BI acts in the parser alone; the machine's drawing handler is on ID.
  IPAddOperator("*", t, b, "BI", &P::RuleInlineImageBegin, &M::ASNoOp);
  IPAddOperator("L", t, b, "BMC", &P::RuleMarkedContentTag, &M::BeginMarkedContent);
  IPAddOperator("*", t, b, "BT", &P::RuleBeginText, &M::BeginText);
  IPAddOperator("*", t, b, "BX", &P::RuleCompatibilityBegin, &M::ASNoOp);
  IPAddOperator("ffffff", t, b, "c", &P::RulePathSegment, &M::CurveTo);
  IPAddOperator("L", t, b, "cs", &P::RuleGeneric, &M::SetFillColorSpace);
  IPAddOperator("L", t, b, "CS", &P::RuleGeneric, &M::SetStrokeColorSpace);
  IPAddOperator("ffffff", t, b, "cm", &P::RuleGeneric, &M::ConcatCTM);
  IPAddOperator("af", t, b, "d", &P::RuleDash, &M::SetDash);
  IPAddOperator("ff", t, b, "d0", &P::RuleGeneric, &M::SetCharWidth);
  IPAddOperator("ffffff", t, b, "d1", &P::RuleGeneric, &M::SetCacheDevice);
  IPAddOperator("X", t, b, "Do", &P::RuleGenericNotInText, &M::DoOp);
  IPAddOperator("*", t, b, "DP", &P::RuleMarkedContentWithProperties,
                &M::MarkedContentPointWithProperties);
  IPAddOperator("*", t, b, "EMC", &P::RuleEndMarkedContent, &M::EndMarkedContent);
  IPAddOperator("*", t, b, "ET", &P::RuleEndText, &M::EndText);
  IPAddOperator("*", t, b, "EX", &P::RuleCompatibilityEnd, &M::ASNoOp);
  IPAddOperator("none", t, b, "f", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("none", t, b, "f*", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("none", t, b, "F", &P::RulePaintPath, &M::ASNoOp);
  // The keywords false, null and true are found by the same name lookup as operators, but their
  // rule is the one for operands.
  IPAddOperator("*", t, b, "false", &P::RuleKeywordOperand, &M::ASNoOp);
  IPAddOperator("*", t, b, "g", &P::RuleColorComponents, &M::SetFillGrayLevel);
  IPAddOperator("*", t, b, "G", &P::RuleColorComponents, &M::SetStrokeGrayLevel);
  IPAddOperator("L", t, b, "gs", &P::RuleGeneric, &M::SetExtGState);
  IPAddOperator("none", t, b, "h", &P::RulePathSegment, &M::ClosePath);
  IPAddOperator("f", t, b, "i", &P::RuleNumberNotBelow, &M::SetFlatness);
  IPAddOperator("*", t, b, "ID", &P::RuleInlineImage, &M::DrawInlineImage);
  IPAddOperator("2", t, b, "j", &P::RuleGeneric, &M::SetLineJoin);
  IPAddOperator("2", t, b, "J", &P::RuleGeneric, &M::SetLineCap);
  IPAddOperator("*", t, b, "k", &P::RuleColorComponents, &M::SetFillCMYK);
  IPAddOperator("*", t, b, "K", &P::RuleColorComponents, &M::SetStrokeCMYK);
  IPAddOperator("ff", t, b, "l", &P::RulePathSegment, &M::LineTo);
  IPAddOperator("ff", t, b, "m", &P::RulePathSegment, &M::MoveTo);
  IPAddOperator("f", t, b, "M", &P::RuleNumberNotBelow, &M::SetMiterLimit);
  IPAddOperator("L", t, b, "MP", &P::RuleGeneric, &M::MarkedContentPoint);
  IPAddOperator("none", t, b, "n", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("*", t, b, "null", &P::RuleKeywordOperand, &M::ASNoOp);
  IPAddOperator("*", t, b, "PS", &P::RuleDiscardString, &M::ASNoOp);
  IPAddOperator("*", t, b, "q", &P::RuleSave, &M::SaveGState);
  IPAddOperator("*", t, b, "Q", &P::RuleSave, &M::RestoreGState);
  IPAddOperator("ffff", t, b, "re", &P::RulePathSegment, &M::Rectangle);
  IPAddOperator("L", t, b, "ri", &P::RuleGeneric, &M::SetRenderingIntent);
  IPAddOperator("*", t, b, "rg", &P::RuleColorComponents, &M::SetFillRGB);
  IPAddOperator("*", t, b, "RG", &P::RuleColorComponents, &M::SetStrokeRGB);
  IPAddOperator("none", t, b, "s", &P::RulePaintPath, &M::ASNoOp);
  IPAddOperator("none", t, b, "S", &P::RulePaintPath, &M::ASNoOp);
  // The number of operands varies with the current colour space, for example 1 for gray and 4 for
  // CMYK, so a fixed run of type letters would not fit.
  IPAddOperator("*", t, b, "sc", &P::RuleColorComponents, &M::SetFillColorValues);
  IPAddOperator("*", t, b, "SC", &P::RuleColorComponents, &M::SetStrokeColorValues);
  IPAddOperator("*", t, b, "scn", &P::RuleColorWithPattern, &M::SetFillColorN);
  IPAddOperator("*", t, b, "SCN", &P::RuleColorWithPattern, &M::SetStrokeColorN);
  IPAddOperator("L", t, b, "sh", &P::RuleGenericNotInText, &M::PaintShading);
  IPAddOperator("f", t, b, "Tc", &P::RuleGeneric, &M::SetCharSpacing);
  IPAddOperator("ff", t, b, "Td", &P::RuleGenericInText, &M::MoveTextPosition);
  IPAddOperator("ff", t, b, "TD", &P::RuleGenericInText, &M::MoveTextPositionSetLeading);
  IPAddOperator("Lf", t, b, "Tf", &P::RuleGeneric, &M::SetFont);
  // Tj, ' and " share one parser rule and differ in their machine handlers; TJ takes an array and
  // has its own rule.
  IPAddOperator("t", t, b, "Tj", &P::RuleShowString, &M::ShowText);
  IPAddOperator("T", t, b, "TJ", &P::RuleShowArray, &M::ShowTextArray);
  IPAddOperator("f", t, b, "TL", &P::RuleGeneric, &M::SetTextLeading);
  IPAddOperator("ffffff", t, b, "Tm", &P::RuleGenericInText, &M::SetTextMatrix);
  IPAddOperator("9", t, b, "Tr", &P::RuleGeneric, &M::SetTextRenderMode);
  IPAddOperator("*", t, b, "true", &P::RuleKeywordOperand, &M::ASNoOp);
  IPAddOperator("f", t, b, "Ts", &P::RuleGeneric, &M::SetTextRise);
  IPAddOperator("f", t, b, "Tw", &P::RuleGeneric, &M::SetWordSpacing);
  IPAddOperator("f", t, b, "Tz", &P::RuleGeneric, &M::SetHorizontalScaling);
  IPAddOperator("none", t, b, "T*", &P::RuleGenericInText, &M::NextLine);
  IPAddOperator("ffff", t, b, "v", &P::RulePathSegment, &M::CurveToV);
  IPAddOperator("f", t, b, "w", &P::RuleNumberNotBelow, &M::SetLineWidth);
  IPAddOperator("none", t, b, "W", &P::RuleClip, &M::ASNoOp);
  IPAddOperator("none", t, b, "W*", &P::RuleClip, &M::ASNoOp);
  IPAddOperator("ffff", t, b, "y", &P::RulePathSegment, &M::CurveToY);
  IPAddOperator("t", t, b, "'", &P::RuleShowString, &M::NextLineShowText);
  IPAddOperator("fft", t, b, "\"", &P::RuleShowString, &M::SpacingNextLineShowText);
  // Brackets are registered like operators so that the lookup finds their rules; the machine has
  // nothing to do for them.
  IPAddOperator("none", t, b, "[", &P::RuleMark, &M::ASNoOp);
  IPAddOperator("none", t, b, "]", &P::RuleEndArray, &M::ASNoOp);
  IPAddOperator("none", t, b, "<<", &P::RuleMark, &M::ASNoOp);
  IPAddOperator("none", t, b, ">>", &P::RuleEndDictionary, &M::ASNoOp);
  // A percent sign starts a comment in PDF content, so these two names cannot clash with an
  // operator from a page. The records are there for their machine handlers.
  IPAddOperator("p", t, b, "%path", &P::RuleNeverCalled, &M::PaintPath);
  IPAddOperator("AAA", t, b, "%2", &P::RuleNeverCalled, &M::SwitchChunks);
}

void IPOperatorTableInit() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) ASRaise(kASErrBadParm);
  // A repeated call on the same thread does nothing. The state can exist without a table, since
  // IPThreadState may have made it earlier, so both are checked.
  if (context->imaging && context->imaging->operators) return;
  ImagingThreadState* state = IPThreadState();
  try {
    // Zero-filled, so every bucket starts as an empty chain.
    state->buckets = static_cast<ASInt32*>(ASCallocOrRaise(kIPBucketCount, sizeof(ASInt32)));
    state->operators = ASArrayNewEx(sizeof(IPOperatorRec), kInitialRecords, 32);
    // Takes up index 0, which leaves 0 free to mean "no record" in the buckets and in next.
    ASArrayAppend(state->operators, nullptr);
    IPRegisterOperators(state->operators, state->buckets);
    ASArrayShrink(state->operators);
  } catch (...) {
    // Gives up the thread's whole imaging state, not just the half-built table, so a later call
    // starts from nothing.
    IPOperatorTableTerm();
    throw;
  }
}

namespace {

// Does nothing when the state is already gone, so the thread module may run after
// IPOperatorTableTerm. The resource cache is ended first, while the context still points at the
// state; the pointer is cleared last.
void FreeState(ASThreadContext* context) {
  if (!context || !context->imaging) return;
  ImagingThreadState* state = context->imaging;
  if (state->resCache) IEResCacheTerminate();
  IPThreadCachesFree(state);
  ASFree(state->buckets);
  ASArrayDestroy(state->operators);
  ASFree(state);
  context->imaging = nullptr;
}

// A thread stopped without the core's stop still gives its table back, before the containers.
const ASThreadModule kImagingThreadModule = {"imaging", 0, nullptr, 70, FreeState};
AS_REGISTER_THREAD_MODULE(kImagingThreadModule);

}  // namespace

// Also ends the thread's caches, so pointers obtained from IPThreadState, IPLookupOperator or
// IPOperatorAt on this thread are dead afterwards.
void IPOperatorTableTerm() { FreeState(ASGetThreadContext()); }

// Makes the state on first use, zero-filled: no table, no resource cache and a longest signature
// of 0. It does not build the operator table.
ImagingThreadState* IPThreadState() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) ASRaise(kASErrBadParm);
  if (!context->imaging)
    context->imaging =
        static_cast<ImagingThreadState*>(ASCallocOrRaise(1, sizeof(ImagingThreadState)));
  return context->imaging;
}

// The imaging module's per-thread start and stop.
void IPMachineInit() { IPMachineThreadStart(); }
void IPMachineTerminate() { IPMachineThreadEnd(); }

// Walks one bucket's chain and compares whole names, so case matters: "b" and "B" are different
// operators. The answer points into the thread's own array; it is null for an unknown, empty or
// null name, or before the table exists.
IPOperatorRec* IPLookupOperator(const char* name) {
  ImagingThreadState* state = State();
  if (!state || !state->operators || !name || !*name) return nullptr;
  for (ASInt32 i = state->buckets[IPOperatorHash(name)]; i != 0;) {
    auto* rec = static_cast<IPOperatorRec*>(ASArrayAt(state->operators, static_cast<ASUns32>(i)));
    if (std::strcmp(rec->name, name) == 0) return rec;
    i = rec->next;
  }
  return nullptr;
}

IPOperatorRec* IPOperatorAt(ASInt32 index) {
  ImagingThreadState* state = State();
  // Index 0 is refused because it holds the placeholder. The lower bound is tested first, so the
  // unsigned cast never sees a negative index.
  if (!state || !state->operators || index < 1 ||
      static_cast<ASUns32>(index) >= state->operators->count)
    return nullptr;
  return static_cast<IPOperatorRec*>(ASArrayAt(state->operators, static_cast<ASUns32>(index)));
}

// With the registrations above this is 6, from "ffffff"; 0 when the thread has no state.
ASInt32 IPLongestSignature() {
  ImagingThreadState* state = State();
  return state ? state->longestSignature : 0;
}

// Changes the operand in place when a real is wanted and an integer was given; every other
// mismatch raises, including a real where an integer is wanted.
void IPCheckOperandTypes(IPOperand* operand, ASUns16 wanted) {
  if (wanted == kIPAnyType) return;
  if (wanted == kIPReal && operand->type == kIPInteger) {
    const float real = static_cast<float>(operand->value);
    // Stores the float's bits in the value field: integer 3 becomes 0x40400000, the pattern of
    // 3.0. Integers beyond 16777216 may be rounded, as a float has 24 bits of precision.
    std::memcpy(&operand->value, &real, sizeof real);
    operand->type = kIPReal;
    return;
  }
  if (operand->type != wanted) ASRaise(kIPErrBadOperandType);
}
