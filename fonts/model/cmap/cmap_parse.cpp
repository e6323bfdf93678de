// The text form of CMaps, read token by token; only the CMap operators are acted on.
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"

namespace {

// The order carries meaning. From kOpBeginCodeSpace on, each begin is followed directly by its
// end: Block finds the end as op + 1 and Run tells the two apart by parity. A new pair must keep
// this pattern and be added to kOpNames at the same position.
enum Op : ASInt32 {
  kOpUseCMap, kOpUseFont, kOpEndCMap,
  kOpBeginCodeSpace, kOpEndCodeSpace, kOpBeginBFChar, kOpEndBFChar, kOpBeginBFRange,
  kOpEndBFRange, kOpBeginCIDChar, kOpEndCIDChar, kOpBeginCIDRange, kOpEndCIDRange,
  kOpBeginNotdefChar, kOpEndNotdefChar, kOpBeginNotdefRange, kOpEndNotdefRange, kOpCount,
};
const char* const kOpNames[kOpCount] = {
    "usecmap", "usefont", "endcmap",
    "begincodespacerange", "endcodespacerange", "beginbfchar", "endbfchar", "beginbfrange",
    "endbfrange", "begincidchar", "endcidchar", "begincidrange", "endcidrange",
    "beginnotdefchar", "endnotdefchar", "beginnotdefrange", "endnotdefrange",
};

[[noreturn]] void Corrupt() { ASRaise(kCMapErrCorrupt); }

// Destroys the builder however the parse ends.
struct BuilderHold {
  // May be null, since CMapParse builds the holder before it checks that the builder was created.
  CMapBuilder* builder;
  ~BuilderHold() {
    if (builder) builder->procs->Destroy(builder);
  }
};

class Parser {
 public:
  Parser(const ASIOStm& stream, CMapBuilder* builder, ASUns16* collection, ASInt32 capacity)
      : stream_(stream), builder_(builder), collection_(collection), capacity_(capacity) {
    // The operator names become atoms once, so OpOf can compare numbers instead of text for each
    // token.
    for (ASInt32 i = 0; i < kOpCount; ++i) ops_[i] = ASAtomFromString(kOpNames[i]);
  }

  void Run();

 private:
  // Loads the next token into token_, where the callers inspect it. The atom is meaningful for
  // text tokens only; other kinds give -1.
  ASAtom Next() {
    ASAtom atom = static_cast<ASAtom>(-1);
    CosReadKeywordAtom(stream_, 1, token_, &atom);
    return token_.kind == kCosTokenText ? atom : static_cast<ASAtom>(-1);
  }
  ASInt32 OpOf(ASAtom atom) const {
    for (ASInt32 i = 0; i < kOpCount; ++i)
      if (ops_[i] == atom) return i;
    return -1;
  }
  // Turns a nonzero builder result into a raised error, which ends the parse at the first entry
  // the builder rejects.
  void Check(ASInt32 result) {
    if (result != 0) Corrupt();
  }
  // A code: a string token of 1 to 4 bytes.
  ASUns32 Code(ASInt32* length) {
    Next();
    if (token_.kind != kCosTokenString) Corrupt();
    *length = static_cast<ASInt32>(token_.TextLength());
    return ASCMapTokenCode(token_);
  }
  void Range(ASUns32* low, ASUns32* high, ASInt32* length) {
    ASInt32 second = 0;
    *low = Code(length);
    *high = Code(&second);
    // Both ends need the same number of bytes, so a pair such as <00> <FFFF> is refused.
    if (second != *length) Corrupt();
  }
  ASUns32 CID() {
    Next();
    if (token_.kind != kCosTokenInteger || token_.value.i32 < 0) Corrupt();
    return static_cast<ASUns32>(token_.value.i32);
  }
  bool IsOpenBracket() const {
    return token_.kind == kCosTokenText && token_.TextLength() == 1 && token_.Text()[0] == '[';
  }
  bool IsCloseBracket() const {
    return token_.kind == kCosTokenText && token_.TextLength() == 1 && token_.Text()[0] == ']';
  }
  // The destination in the current token, for codes low..high.
  ASInt32 Destination(ASUns32 low, ASUns32 high, ASInt32 length, bool collect) {
    if (token_.kind != kCosTokenString || token_.TextLength() == 0) Corrupt();
    const ASUns32 n = token_.TextLength();
    // Up to four bytes are stored as a number, and anything longer as a string. The limit of 255
    // matches the single length byte that Lookup reads in front of a stored string.
    if (n > 4) {
      if (n > 255) Corrupt();
      return builder_->procs->AddStringRange(builder_, low, high, length,
                                             reinterpret_cast<const ASUns8*>(token_.Text()),
                                             static_cast<ASInt32>(n), kCMapBFString);
    }
    const ASUns32 value = ASCMapTokenCode(token_);
    // Records the starting value of a range for the caller while there is room. A full or absent
    // array doesn't stop the mapping from being added.
    if (collect && collection_ && value > 127 && stored_ < capacity_) {
      const ASUns16 unit = static_cast<ASUns16>(value);
      // The bytes are laid down high first whatever the machine's own order: 0x20AC is stored as
      // 20 AC.
      const ASUns8 be[2] = {static_cast<ASUns8>(unit >> 8), static_cast<ASUns8>(unit)};
      std::memcpy(collection_ + stored_++, be, 2);
    }
    return builder_->procs->AddRange(builder_, low, high, length, value,
                                     static_cast<ASInt32>(n), kCMapBFValue);
  }
  void Entry(ASInt32 op);
  void Block(ASInt32 op, ASInt32 count);

  const ASIOStm& stream_;
  CMapBuilder* builder_;
  ASUns16* collection_;
  ASInt32 capacity_;
  ASInt32 stored_ = 0;
  CosToken token_;
  ASAtom ops_[kOpCount];
};

// Reads one entry of an open block and hands it to the builder. Single codes are stored as ranges
// whose two ends are equal.
void Parser::Entry(ASInt32 op) {
  ASUns32 low = 0, high = 0;
  ASInt32 length = 0;
  switch (op) {
    case kOpBeginCodeSpace:
      Range(&low, &high, &length);
      Check(builder_->procs->AddRange(builder_, low, high, length, 0, 0, kCMapCodeSpace));
      return;
    case kOpBeginCIDChar:
    case kOpBeginNotdefChar:
      // Read in a statement of its own because C++ doesn't fix the order in which arguments are
      // evaluated, and CID() below takes the next token from the same stream.
      low = Code(&length);
      Check(builder_->procs->AddRange(builder_, low, low, length, CID(), 0,
                                      op == kOpBeginCIDChar ? kCMapCID : kCMapNotdef));
      return;
    case kOpBeginNotdefRange:
      Range(&low, &high, &length);
      Check(builder_->procs->AddRange(builder_, low, high, length, CID(), 0, kCMapNotdef));
      return;
    case kOpBeginBFChar:
      low = Code(&length);
      // Destination works on the current token, so it has to be loaded first.
      Next();
      Check(Destination(low, low, length, false));
      return;
    default:
      break;
  }
  // cidrange and bfrange: one value, or an array of values from low on.
  Range(&low, &high, &length);
  Next();
  if (!IsOpenBracket()) {
    if (op == kOpBeginCIDRange) {
      if (token_.kind != kCosTokenInteger || token_.value.i32 < 0) Corrupt();
      // One entry covers the whole range, and Lookup adds the offset later. With <20> <7E> 1, code
      // 0x41 becomes 1 + 0x21 = 34.
      Check(builder_->procs->AddRange(builder_, low, high, length,
                                      static_cast<ASUns32>(token_.value.i32), 0, kCMapCID));
    } else {
      Check(Destination(low, high, length, true));
    }
    return;
  }
  // Each array element becomes an entry for one code, counting up from low. An array that closes
  // early is accepted and adds nothing for the remaining codes.
  for (ASUns32 code = low;; ++code) {
    Next();
    if (IsCloseBracket()) return;
    // Tested after the closing bracket, so an array that fills the range exactly passes and one
    // element more raises. The second comparison catches a counter that has wrapped past
    // 0xFFFFFFFF to below low.
    if (code > high || code < low) Corrupt();
    if (op == kOpBeginCIDRange) {
      if (token_.kind != kCosTokenInteger || token_.value.i32 < 0) Corrupt();
      Check(builder_->procs->AddRange(builder_, code, code, length,
                                      static_cast<ASUns32>(token_.value.i32), 0, kCMapCID));
    } else {
      Check(Destination(code, code, length, false));
    }
  }
}

void Parser::Block(ASInt32 op, ASInt32 count) {
  // A count of zero or less reads no entries, and the end operator must then follow at once.
  for (ASInt32 i = 0; i < count; ++i) Entry(op);
  const ASAtom end = Next();
  // The announced count must be exact: with an entry too many, the token read here is not the
  // matching end operator.
  if (token_.kind != kCosTokenText || token_.Text()[0] == '/' || end != ops_[op + 1]) Corrupt();
}

// Operands come before their operator, so the loop remembers the latest integer and the latest
// other word until an operator needs one. Tokens of other kinds are passed over, and reading stops
// at endcmap or at the end of the data.
void Parser::Run() {
  ASInt32 lastInteger = 0;
  ASAtom lastName = static_cast<ASAtom>(-1);
  for (;;) {
    const ASAtom atom = Next();
    if (token_.kind == kCosTokenEnd) return;
    if (token_.kind == kCosTokenInteger) {
      lastInteger = token_.value.i32;
      continue;
    }
    if (token_.kind != kCosTokenText) continue;
    const ASInt32 op = OpOf(atom);
    switch (op) {
      case -1:
        lastName = atom;
        break;
      case kOpEndCMap:
        return;
      case kOpUseCMap: {
        if (lastName == static_cast<ASAtom>(-1)) Corrupt();
        CMapRec* parent = CMapAcquireByName(ASAtomGetString(lastName));
        if (!parent) Corrupt();
        const ASInt32 result = CMapCopyInto(parent, builder_, 0);
        // The parent is released before the result is checked, because Check may raise and the
        // reference would then be lost.
        parent->procs->Release(parent);
        Check(result);
        break;
      }
      case kOpUseFont:
        if (lastInteger < 0 || lastInteger > 255) Corrupt();
        Check(builder_->procs->UseFont(builder_, lastInteger));
        break;
      default:
        // Block consumes the end that belongs to it, so one met here is stray. Counted from
        // kOpBeginCodeSpace, begins are even and ends odd.
        if ((op - kOpBeginCodeSpace) % 2 == 1) Corrupt();  // an end outside its block
        Block(op, lastInteger);
        break;
    }
  }
}

}  // namespace

// Failures reach the caller in two ways: bad text or a missing builder raises, while a missing
// page store returns null.
CMapRec* CMapParse(const ASIOStm& stream, ASUns16* collection, ASInt32 collectionCapacity) {
  BuilderHold hold{CMapBuilderNew(CMapAllocator())};
  if (!hold.builder) ASRaise(kASErrNoMemory);
  Parser(stream, hold.builder, collection, collectionCapacity).Run();
  // Created only after the text has been read in full, so an error raised during the parse has no
  // page store to clean up.
  CMapPageStore* pages = CMapPageStoreNew();
  if (!pages) return nullptr;
  return CMapCompile(hold.builder, pages, CMapAllocator());
}
