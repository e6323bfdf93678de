// The content-stream parser: construction and reset, opening and resuming, the token loop of a
// step, error reports and the name and object tables.
#include "imaging/content/ip_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "fonts/model/pd_font.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_warnings.h"

namespace {

// Turns a content stream into compiled content: operator codes and their data in an operator
// chunk, with strings and records in side chunks found through a directory. Begin or Run opens the
// stream, then repeated Step calls read tokens, stack up operands and let each keyword run its
// rule from the operator table. Steps hand over through endCursor_: a step loads its chunks from
// there and writes the new end back. SaveMark records a restart point whenever an operator leaves
// the operand stack empty, and Begin uses it to resume a suspended parse. Names and objects are
// numbered per parser, and those numbers die with the compiled content in FreeCompiled.
constexpr ASErrorCode kIPErrBadContents = 0x20070004;
constexpr ASErrorCode kIPErrRunFailed = 0x2007000F;
constexpr ASErrorCode kIPErrUnknownOperator = 0x2007001F;
constexpr ASErrorCode kIPErrBadToken = 0x20070020;
constexpr ASErrorCode kIPErrLimit = 0x20000004;
constexpr ASErrorCode kIPErrNotYetAvailable = 0x400A0013;
constexpr ASInt32 kIPMaxNames = 32767;
constexpr float kIPMaxReal = 3.4028235e38f;
// Past this many bytes a string or record chunk is switched at the next operator boundary, so
// 16-bit offsets stay in range after a long path or many long strings in one step.
constexpr ASUns32 kIPOffsetRiskBytes = 0x8000;

// Makes the map key for objectIndex_ from the handle's own bytes. It identifies the handle and
// never looks into the object.
ASUns64 HandleKey(CosObj obj) {
  ASUns64 key;
  std::memcpy(&key, &obj, sizeof key);
  return key;
}

}  // namespace

IPParser::IPParser(CosDoc doc, DocResourcesRec* resources, CosObj object)
    : baseObject_(object),
      resources_(resources),
      doc_(doc),
      docSerial_(doc ? CosDocGetSerialNumber(doc) : 0),
      contentObject_(object),
      streamObject_(CosNewNull()) {
  Initialise();
}

IPParser::IPParser(const SmartPointer<IPParser>& parent, CosObj content)
    : baseObject_(parent->baseObject_),
      resources_(parent->resources_),
      doc_(parent->doc_),
      docSerial_(parent->docSerial_),
      contentObject_(content),
      streamObject_(CosNewNull()) {
  const CosType kind = CosObjGetType(content);
  // Content that carries its own Resources entry becomes its own base object; content without one,
  // and an array, keeps the parent's.
  if ((kind == CosDict || kind == CosStream) &&
      CosDictKnown(content, ASAtomFromString("Resources")))
    baseObject_ = content;
  Initialise();
}

// Takes over the document, the page and the path: ReleaseTarget gives all three back, from the
// destructor or from the failure path below.
IPParser::IPParser(_t_PDDoc* targetDoc, _t_PDPage* targetPage, ASInt32 pageIndex, ASFileSys fileSys,
                   ASPathName path)
    : baseObject_(CosNewNull()),
      resources_(nullptr),
      doc_(nullptr),
      docSerial_(0),
      contentObject_(CosNewNull()),
      streamObject_(CosNewNull()),
      targetPage_(pageIndex),
      targetFileSys_(fileSys),
      targetPath_(path),
      targetDoc_(targetDoc),
      targetPageRec_(targetPage) {
  // A constructor that throws gets no destructor call, so the three handles taken over must be
  // given back here before the error goes on.
  try {
    baseObject_ = contentObject_ = PDPageGetCosObj(targetPage);
    doc_ = PDDocGetCosDoc(targetDoc);
    docSerial_ = CosDocGetSerialNumber(doc_);
    resources_ = PDDocGetResourcesRec(targetDoc);
    Initialise();
  } catch (...) {
    ReleaseTarget();
    throw;
  }
}

IPParser::~IPParser() {
  ReleaseStream();
  FreeCompiled();
  ReleaseTarget();
}

// Each pointer is cleared as it is given back, so a second call does nothing. Errors from the page
// release and the document close are caught, which lets the close run after a failed release and
// keeps the destructor from throwing.
void IPParser::ReleaseTarget() {
  if (targetPath_ && targetFileSys_) ASFileSysReleasePathName(targetFileSys_, targetPath_);
  targetPath_ = nullptr;
  // The page before its document: the page record belongs to the document's cache.
  if (_t_PDPage* page = std::exchange(targetPageRec_, nullptr))
    ASCatchToCode([&] { PDPageRelease(page); });
  if (_t_PDDoc* doc = std::exchange(targetDoc_, nullptr)) ASCatchToCode([&] { PDDocClose(doc); });
}

// Expects the previous compiled content to be gone already: t3Usage_ and the chunk pointers are
// overwritten here without being freed, which is why Reset calls FreeCompiled first.
void IPParser::Initialise() {
  savedPosition_ = 0;
  streamObject_ = CosNewNull();
  ReleaseStream();
  suspended_ = 0;
  current_ = nullptr;
  pathHeader_ = pathFirstSegment_ = -1;
  compatibility_.clear();
  markedDepth_ = 0;
  state_ = kIPStateNotBegun;
  inText_ = clipPending_ = evenOddClipPending_ = false;
  unknownCount_ = 0;
  flags_ = 0;
  refused_ = 0;
  // An inverted rectangle, with the first pair far above the second, stands for no bounds until
  // real ones are stored.
  contentBounds_[0] = contentBounds_[1] = 1e30f;
  contentBounds_[2] = contentBounds_[3] = -1e30f;
  boundsKnown_ = 0;
  nameObjectCount_ = 0;
  hasText_ = false;
  overprint_ = transparency_ = FeatureCache{};
  errorProc_ = nullptr;
  errorData_ = nullptr;
  t3Usage_ = new PageT3Usage;
  // The target page, its document and path stay through a reset: they are what the parser reads.
  operands_.clear();
  namesAtOperatorStart_ = names_.size();
  CreateChunks();
  inlineImages_ = SmartPointer<IIList>(new IIList);
}

// Drops everything compiled and goes back to the not-begun state. The error callback is cleared
// too, while baseObject_ and contentObject_ stay, so the same content can be opened again.
void IPParser::Reset() {
  FreeCompiled();
  released_ = false;
  consumed_ = false;
  Initialise();
}

// Frees the compiled content but keeps the parser usable: released_ makes the next Begin or Run
// call Reset, which builds new chunks before anything is written.
void IPParser::Release() {
  FreeCompiled();
  ReleaseStream();
  state_ = kIPStateNotBegun;
  released_ = true;
}

// Counts reserved capacity, not bytes in use, so the figure falls after TrimChunks. A chunk
// emptied by ChunksLeft has null bytes and counts only its own record. Names, objects and inline
// images are left out.
size_t IPParser::CompiledBytes() const {
  size_t bytes = directory_ ? sizeof(ASArray) + directory_->capacity : 0;
  for (const IPChunk* chunk : chunks_)
    bytes += sizeof(IPChunk) + (chunk->bytes ? sizeof(ASArray) + chunk->bytes->capacity : 0);
  return bytes;
}

void IPParser::SetContentBounds(const float bounds[4], ASUns16 known) {
  for (int i = 0; i < 4; ++i) contentBounds_[i] = bounds[i];
  boundsKnown_ = known;
}

// ---- Chunks ---------------------------------------------------------------------------------

IPChunk* IPParser::NewChunk(ASInt32 kind, ASInt32 capacity, ASInt32 growth) {
  // Each chunk gets a four-byte directory entry holding its index in chunks_, and its slot is the
  // byte offset of that entry. In a new directory the first four chunks therefore have slots 0, 4,
  // 8 and 12.
  auto* chunk = static_cast<IPChunk*>(ASMallocOrRaise(sizeof(IPChunk)));
  chunk->kind = kind;
  chunk->slot = -1;
  try {
    chunk->bytes = ASArrayNewEx(1, capacity, growth);
  } catch (...) {
    ASFree(chunk);
    throw;
  }
  try {
    const ASUns32 index = static_cast<ASUns32>(chunks_.size());
    chunk->slot = static_cast<ASInt32>(ASArrayAppend4Aligned(directory_, index));
    chunks_.push_back(chunk);
  } catch (...) {
    // Takes the directory entry back when chunks_ could not grow, so no slot is left naming a
    // chunk that was never added.
    if (chunk->slot >= 0) directory_->count = static_cast<ASUns32>(chunk->slot);
    ASArrayDestroy(chunk->bytes);
    ASFree(chunk);
    ASRaise(ASErrorFromCurrentException());
  }
  return chunk;
}

void IPParser::CreateChunks() {
  try {
    directory_ = ASArrayNewEx(1, kIPDirectoryCapacity, kIPDirectoryCapacity);
    operators_ = NewChunk(kIPChunkOperators, kIPChunkCapacity, kIPFirstOperatorGrowth);
    strings_ = NewChunk(kIPChunkStrings, kIPChunkCapacity, kIPStringGrowth);
    records_ = NewChunk(kIPChunkRecords, kIPChunkCapacity, kIPRecordGrowth);
    spare_ = NewChunk(kIPChunkSpare, kIPChunkCapacity, kIPRecordGrowth);
  } catch (...) {
    // After a partial failure everything is freed and directory_ is null, the state in which Step
    // answers kASErrNoMemory if it still has a stream.
    FreeCompiled();
    throw;
  }
  const IPChunk* first[4] = {operators_, strings_, records_, spare_};
  for (int i = 0; i < 4; ++i) startCursor_.pair[i] = {first[i]->slot, 0};
  endCursor_ = startCursor_;
}

// chunks_ owns the chunks; left_ and the four current pointers only borrow them, so they are
// cleared together with it.
void IPParser::FreeCompiled() {
  for (IPChunk* chunk : chunks_) {
    ASArrayDestroy(chunk->bytes);
    ASFree(chunk);
  }
  chunks_.clear();
  left_.clear();
  ASArrayDestroy(directory_);
  directory_ = nullptr;
  operators_ = strings_ = records_ = spare_ = nullptr;
  delete t3Usage_;
  t3Usage_ = nullptr;
  inlineImages_ = SmartPointer<IIList>();
  // Objects and names go with the content that numbers them.
  objects_.clear();
  objectIndex_.clear();
  marked_.clear();
  markedAtMark_ = 0;
  nameMap_.clear();
  names_.clear();
  namesAtOperatorStart_ = 0;
}

// Turns a slot into its chunk, or null when the slot is negative, not a multiple of four or past
// the directory's end. With 16 bytes in the directory, slot 12 is the last valid one, since 12 + 4
// = 16; the -1 of a stop record gives null.
IPChunk* IPParser::ChunkAtSlot(ASInt32 slot) const {
  if (!directory_ || slot < 0 || (slot & 3) || static_cast<ASUns32>(slot) + 4 > directory_->count)
    return nullptr;
  const auto index = IPReadAt<ASUns32>(directory_->data + slot);
  return index < chunks_.size() ? chunks_[index] : nullptr;
}

void IPParser::LoadChunks(const IPCursor& cursor) {
  operators_ = ChunkAtSlot(cursor.pair[0].slot);
  strings_ = ChunkAtSlot(cursor.pair[1].slot);
  records_ = ChunkAtSlot(cursor.pair[2].slot);
  spare_ = ChunkAtSlot(cursor.pair[3].slot);
}

// Only the operator position is recorded; the side chunks get 0, because a resumed step appends at
// their current counts and needs just their slots.
void IPParser::WriteEndCursor() {
  if (!operators_) return;
  endCursor_.pair[0] = {operators_->slot, static_cast<ASInt32>(operators_->bytes->count)};
  endCursor_.pair[1] = {strings_->slot, 0};
  endCursor_.pair[2] = {records_->slot, 0};
  endCursor_.pair[3] = {spare_->slot, 0};
}

// Ends the current run of operators with a switch record: the 16-bit code, then a slot and a
// position for each of the four chunks, 2 + 32 bytes in all. Whoever plays the content back takes
// its next chunks from that record. Call it only between operators, with no operands waiting and
// no path open.
void IPParser::SwitchChunks(ASUns32 headRoom) {
  IPChunk* old = operators_;
  Write16(kIPOpSwitch);
  IPCursorPair pairs[4];
  const ASUns32 free = old->bytes->capacity - old->bytes->count;
  if (free < headRoom) {
    operators_ = NewChunk(kIPChunkOperators, kIPChunkCapacity, kIPOperatorGrowth);
    pairs[0] = {operators_->slot, 0};
  } else {
    // Staying in the same chunk, the next operator begins right after the four pairs still to be
    // written. If the count was 100 before the switch code, it is 102 now, and the position is 102
    // + 32 = 134.
    pairs[0] = {old->slot, static_cast<ASInt32>(old->bytes->count + 8 * 4)};
  }
  const ASArray* s = strings_->bytes;
  if (s->capacity - s->count <= s->growth) {
    ASArrayShrink(strings_->bytes);
    strings_ = NewChunk(kIPChunkStrings, kIPChunkCapacity, kIPStringGrowth);
  }
  pairs[1] = {strings_->slot, static_cast<ASInt32>(strings_->bytes->count)};
  if (records_->bytes->count > kIPRecordSwitchBytes) {
    ASArrayShrink(records_->bytes);
    records_ = NewChunk(kIPChunkRecords, kIPChunkCapacity, kIPRecordGrowth);
  }
  pairs[2] = {records_->slot, static_cast<ASInt32>(records_->bytes->count)};
  if (spare_->bytes->count > kIPRecordSwitchBytes) {
    ASArrayShrink(spare_->bytes);
    spare_ = NewChunk(kIPChunkSpare, kIPChunkCapacity, kIPRecordGrowth);
  }
  pairs[3] = {spare_->slot, static_cast<ASInt32>(spare_->bytes->count)};
  // The pairs are written to the old chunk directly, since operators_ may already point to the new
  // one, and Write32 would put them where the reader has not yet arrived.
  for (const IPCursorPair& p : pairs) {
    ASArrayAppend4(old->bytes, static_cast<ASUns32>(p.slot));
    ASArrayAppend4(old->bytes, static_cast<ASUns32>(p.position));
  }
  if (old != operators_) ASArrayShrink(old->bytes);
}

void IPParser::TrimChunks() {
  for (IPChunk* chunk : {operators_, strings_, records_, spare_}) ASArrayShrink(chunk->bytes);
  ASArrayShrink(directory_);
}

// A stop is a switch record whose first pair is -1, -1. Six zeros fill the other three pairs, so
// it has the same length as a real switch. The end cursor is then moved past it.
void IPParser::AppendStop() {
  Write16(kIPOpSwitch);
  Write32(-1);
  Write32(-1);
  for (int i = 0; i < 6; ++i) Write32(0);
  WriteEndCursor();
}

// ---- Writers --------------------------------------------------------------------------------

void IPParser::Write16(ASInt32 value) {
  ASArrayAppend2(operators_->bytes, static_cast<ASUns16>(value));
}

void IPParser::Write32(ASInt32 value) {
  ASArrayAppend4(operators_->bytes, static_cast<ASUns32>(value));
}

void IPParser::WriteFloat(float value) {
  ASUns32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  ASArrayAppend4(operators_->bytes, bits);
}

// Hands the offset back unchanged so that it can wrap an append; an offset too large for the
// compiled format raises instead of being cut short.
ASUns32 IPParser::Checked16(ASUns32 offset) {
  if (offset > kIPMaxOffset) ASRaise(kIPErrLimit);
  return offset;
}

ASUns32 IPParser::AllocRecord(ASUns32 size) {
  if (size > kIPMaxRecordBytes) ASRaise(kIPErrLimit);
  return Checked16(ASArrayAppendAligned(records_->bytes, nullptr, size));
}

// ---- Opening --------------------------------------------------------------------------------

ASIOStm IPParser::OpenDecoded(CosObj stream) { return CosStreamOpenIOStm(stream, 2); }

ASIOStm IPParser::OpenContentsArray(CosObj contents) { return CosOpenContentsStream(contents); }

void IPParser::ReleaseStream() { stream_ = ASIOStm(); }

// A null base object, or a dictionary without Contents, is an empty page and no error: stream_
// stays empty and Begin goes straight to the finished state. Other unexpected types raise.
void IPParser::OpenBase() {
  contentObject_ = streamObject_ = CosNewNull();
  ReleaseStream();
  switch (CosObjGetType(baseObject_)) {
    case CosNull:
      return;
    case CosDict: {
      const CosObj contents = CosDictGet(baseObject_, ASAtomFromString("Contents"));
      contentObject_ = contents;
      switch (CosObjGetType(contents)) {
        case CosNull:
          return;
        case CosArray:
          streamObject_ = contents;
          stream_ = OpenContentsArray(contents);
          return;
        case CosStream:
          streamObject_ = contents;
          stream_ = OpenDecoded(contents);
          return;
        default:
          ASRaise(kIPErrBadContents);
      }
    }
    case CosStream:
      contentObject_ = streamObject_ = baseObject_;
      stream_ = OpenDecoded(baseObject_);
      return;
    default:
      ASRaise(kIPErrBadContents);
  }
}

// Opens a parser that has not begun, or reopens a suspended one at its last mark. In other states
// it only clears suspended_.
void IPParser::Begin() {
  if (released_) Reset();
  if (state_ == kIPStateNotBegun) {
    OpenBase();
    if (stream_) {
      endCursor_ = startCursor_;
      state_ = kIPStateOpen;
      LoadChunks(endCursor_);
      SaveMark();
    } else {
      state_ = kIPStateFinished;
    }
  } else if (state_ == kIPStateOpen && suspended_) {
    const CosType kind = CosObjGetType(streamObject_);
    if (kind == CosNull) {
      ReleaseStream();
    } else {
      stream_ = kind == CosArray ? OpenContentsArray(streamObject_) : OpenDecoded(streamObject_);
      ASUns8 buffer[4096];
      // The stream is reopened from its start, so the bytes already parsed are read and thrown
      // away. A saved position of 10000 takes reads of 4096, 4096 and 1808. A read that delivers
      // nothing ends the skip.
      for (ASInt64 left = savedPosition_; left > 0;) {
        const auto want =
            static_cast<int32_t>(left < ASInt64{sizeof buffer} ? left : sizeof buffer);
        stream_->Read(buffer, want);
        if (stream_->lastCount <= 0) break;
        left -= stream_->lastCount;
      }
      operands_.clear();
      // The chunks must be loaded before RestoreMark, which compares strings_ and records_ with
      // those of the mark and cuts them back.
      LoadChunks(endCursor_);
      RestoreMark();
    }
  }
  suspended_ = 0;
}

void IPParser::Run(ASBool trimAtEnd, ASBool allowSuspend, IPErrorProc errorProc, void* clientData) {
  if (released_) Reset();
  try {
    // Reads the content from its first byte, but without a target page the output goes on at
    // endCursor_, so successive runs append to one compiled sequence. With a target page, Begin
    // opens the base object and goes back to startCursor_.
    state_ = kIPStateNotBegun;
    streamObject_ = contentObject_;
    if (targetPage_ < 0) {
      ReleaseStream();
      const CosType kind = CosObjGetType(contentObject_);
      if (kind == CosStream)
        stream_ = OpenDecoded(contentObject_);
      else if (kind == CosArray)
        stream_ = OpenContentsArray(contentObject_);
      else
        ASRaise(kIPErrBadContents);
      state_ = kIPStateOpen;
      LoadChunks(endCursor_);
      SaveMark();
    } else {
      Begin();
    }
    while (state_ != kIPStateFinished) {
      if (Step(trimAtEnd, allowSuspend, errorProc, clientData) != 0) ASRaise(kIPErrRunFailed);
      if (suspended_) ASRaise(kIPErrNotYetAvailable);
    }
  } catch (...) {
    ReleaseStream();
    // A suspension leaves as the not-yet-available error without setting the failure flag; only
    // other errors count as a failed run.
    if (suspended_) ASRaise(kIPErrNotYetAvailable);
    flags_ |= kIPParserRunFailed;
    throw;
  }
}

// The content given is what Run reads only when there is no target page. With one, OpenBase
// replaces contentObject_ by the page's own contents.
void IPParser::RunContent(CosObj content, ASBool trimAtEnd, ASBool allowSuspend,
                          IPErrorProc errorProc, void* clientData) {
  contentObject_ = content;
  Run(trimAtEnd, allowSuspend, errorProc, clientData);
}

// Taken wherever the operand stack is empty after an operator, so a resumed parse re-reads
// exactly the operands it lost, and the side chunks it fills again are cut back first.
void IPParser::SaveMark() {
  if (!stream_) return;
  savedPosition_ = stream_->Tell();
  // The chunk is remembered along with its count, because a switch after the mark can put another
  // chunk in its place, and the count would mean nothing there.
  stringsAtMark_ = strings_;
  stringCountAtMark_ = strings_ ? strings_->bytes->count : 0;
  recordsAtMark_ = records_;
  recordCountAtMark_ = records_ ? records_->bytes->count : 0;
  objectsAtMark_ = objects_.size();
  markedAtMark_ = marked_.size();
  compatLowAtMark_ = compatibility_.size();
  compatPopped_.clear();
}

void IPParser::RestoreMark() {
  // A chunk that is not the mark's own was started after the mark, so nothing in it needs keeping
  // and it is cut to 0. Interned names are not cut back: reading them again finds the same
  // numbers.
  if (strings_) strings_->bytes->count = strings_ == stringsAtMark_ ? stringCountAtMark_ : 0;
  if (records_) records_->bytes->count = records_ == recordsAtMark_ ? recordCountAtMark_ : 0;
  while (objects_.size() > objectsAtMark_) {
    // The index entry goes first, because its key is computed from the handle still held in
    // objects_.
    ForgetObjectIndex(static_cast<ASInt32>(objects_.size() - 1));
    objects_.pop_back();
  }
  if (marked_.size() > markedAtMark_)
    marked_.erase(marked_.begin() + static_cast<std::ptrdiff_t>(markedAtMark_), marked_.end());
  // Entries added since the mark are cut off, then those popped since return in reverse order.
  // With compatLowAtMark_ at 1 and compatPopped_ holding 7 then 3, the stack keeps its first entry
  // and gets 3, then 7.
  if (compatibility_.size() > compatLowAtMark_) compatibility_.resize(compatLowAtMark_);
  for (auto it = compatPopped_.rbegin(); it != compatPopped_.rend(); ++it)
    compatibility_.push_back(*it);
  compatPopped_.clear();
}

ASBool IPParser::SetFileNoWait(ASBool on) {
  ASFile file = doc_ ? CosDocGetFile(doc_) : nullptr;
  return file ? ASFileSetModeFlag(file, on) : false;
}

ASBool IPParser::IsFileIncomplete() {
  ASFile file = doc_ ? CosDocGetFile(doc_) : nullptr;
  return file && (ASFileGetStatus(file) & 0x3) != 0;
}

// ---- Steps ----------------------------------------------------------------------------------

ASErrorCode IPParser::Step(ASBool trimAtEnd, ASBool allowSuspend, IPErrorProc errorProc,
                           void* clientData) {
  // Handles at most kIPStepTokens tokens. A return of 0 covers three outcomes: more to read,
  // finished and suspended; the caller tells them apart by state_ and suspended_. Errors come back
  // as codes, and the end cursor is rewritten after those as well.
  errorProc_ = errorProc;
  errorData_ = clientData;
  if (state_ == kIPStateFinished || !stream_) return 0;
  // A reset that ran out of memory left no chunks to write into.
  if (!directory_) return kASErrNoMemory;
  LoadChunks(endCursor_);
  if (!operators_ || !strings_ || !records_ || !spare_) return kASErrBadParm;
  for (IPCursorPair& p : endCursor_.pair) p.position = -1;
  // Room an operator chunk should have left before more operators are written; it grows with the
  // longest signature, so a length of 8 gives 96 + 32 = 128 bytes.
  const ASUns32 headRoom = 96 + 4 * static_cast<ASUns32>(IPLongestSignature());
  const ASArray* ops = operators_->bytes;
  const ASArray* strs = strings_->bytes;
  bool wantSwitch = ops->capacity - ops->count < headRoom ||
                    strs->capacity < strs->count + strs->growth + 1 ||
                    records_->bytes->count > kIPRecordSwitchBytes;
  ASErrorCode result = 0;
  try {
    ASExceptionScope scope;
    for (ASInt32 n = 0; n < kIPStepTokens; ++n) {
      if (!wantSwitch)
        wantSwitch = strings_->bytes->count > kIPOffsetRiskBytes ||
                     records_->bytes->count > kIPOffsetRiskBytes;
      // A wanted switch waits for an empty operand stack and a closed path. String operands hold
      // offsets into the current strings chunk, and these would point into the wrong one after a
      // switch.
      if (wantSwitch && operands_.empty() && pathHeader_ < 0) {
        SwitchChunks(headRoom);
        wantSwitch = false;
      }
      try {
        CosReadToken(stream_, 1, token_);
      } catch (const _ASExceptionInfo& error) {
        // Suspending is not an error: the loop ends with result 0, and Begin later reopens the
        // stream at the mark. If suspending is not allowed, the error becomes the step's result.
        if (error.code == kIPErrNotYetAvailable && allowSuspend) {
          suspended_ = 1;
          break;
        }
        throw;
      }
      if (token_.kind == kCosTokenEnd) {
        ReleaseStream();
        streamObject_ = CosNewNull();
        if (trimAtEnd) TrimChunks();
        state_ = kIPStateFinished;
        break;
      }
      if (token_.kind == kCosTokenInteger) {
        operands_.push_back({token_.value.i32, kIPInteger, 0});
      } else if (token_.kind == kCosTokenReal) {
        const double value = token_.value.real;
        // Written as a negated comparison so that a NaN is refused too, and done before the
        // narrowing, so 1e39 is reported and never becomes an infinite float.
        if (!(std::fabs(value) <= kIPMaxReal)) {
          char text[64];
          std::snprintf(text, sizeof text, "%.17g", value);
          result = BadToken(text);
          break;
        }
        const float real = static_cast<float>(value);
        IPOperand operand{0, kIPReal, 0};
        // The operand carries the float's bits in its integer field: 1.0 is stored as 0x3F800000.
        std::memcpy(&operand.value, &real, sizeof real);
        operands_.push_back(operand);
      } else if (token_.kind == kCosTokenString) {
        if (token_.TextLength() > static_cast<ASUns32>(kIPMaxStringBytes)) {
          result = BadToken(token_.Text());
          break;
        }
        const ASUns32 offset = ASArrayAppendString(strings_->bytes, token_.Text(),
                                                   static_cast<ASInt32>(token_.TextLength()));
        operands_.push_back({static_cast<ASInt32>(offset), kIPString, 0});
      } else if (token_.kind == kCosTokenText && token_.Text()[0] == '/') {
        operands_.push_back({InternName(token_.Text() + 1), kIPName, 0});
      } else if (token_.kind == kCosTokenText) {
        // ID reads image data from the stream: data not there yet suspends as a token would.
        try {
          Keyword(token_.Text());
        } catch (const _ASExceptionInfo& error) {
          if (error.code == kIPErrNotYetAvailable && allowSuspend) {
            suspended_ = 1;
            break;
          }
          throw;
        }
        // A rule can refuse its operator without throwing; its code becomes the step's result and
        // is cleared, so the next step does not see it again.
        if (refused_) {
          result = std::exchange(refused_, 0);
          break;
        }
      } else {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(token_.value.i64));
        // Integers too wide for the 32-bit operand land here and are reported with their digits;
        // other token kinds are reported with empty text.
        result = BadToken(token_.kind == kCosTokenInteger64 ? text : "");
        break;
      }
    }
  } catch (...) {
    result = ASErrorFromCurrentException();
  }
  WriteEndCursor();
  return result;
}

// The report comes before Reset, which clears the callback that receives it. Everything compiled
// so far is dropped, not just the bad token.
ASErrorCode IPParser::BadToken(const char* text) {
  ReportError(kIPErrBadToken, text);
  Reset();
  return kIPErrBadToken;
}

// Operators that only make operands keep the stack; every other one leaves it empty.
static bool MakesOperands(const IPOperatorRec* rec) {
  // The compatibility pair belongs here because the entries of compatibility_ are operand stack
  // depths, and clearing the stack would leave those depths above its size.
  const IPParserHandler h = rec->parserHandler;
  return h == &IPParser::RuleKeywordOperand || h == &IPParser::RuleMark ||
         h == &IPParser::RuleEndArray || h == &IPParser::RuleEndDictionary ||
         h == &IPParser::RuleInlineImageBegin || h == &IPParser::RuleCompatibilityBegin ||
         h == &IPParser::RuleCompatibilityEnd;
}

void IPParser::Keyword(const char* text) {
  IPOperatorRec* rec = IPLookupOperator(text);
  if (!rec) {
    Unknown(text);
    return;
  }
  current_ = rec;
  // A rule that fails part way leaves no partial operator behind.
  IPChunk* chunk = operators_;
  const ASUns32 mark = chunk->bytes->count;
  const auto dropPartial = [&] {
    // Cuts back only while the rule is still in the chunk it started in; the mark is a count in
    // that chunk and says nothing about another.
    if (operators_ == chunk && chunk->bytes->count > mark) chunk->bytes->count = mark;
  };
  try {
    (this->*rec->parserHandler)();
  } catch (...) {
    dropPartial();
    throw;
  }
  if (refused_) {
    dropPartial();
    return;
  }
  if (!MakesOperands(rec)) {
    operands_.clear();
    namesAtOperatorStart_ = names_.size();
  }
  // Tests the stack itself, not the kind of operator, so an operand-making keyword that leaves it
  // empty also moves the mark forward.
  if (operands_.empty()) SaveMark();
}

// Inside a compatibility section an unknown operator is passed over silently and loses just its
// own operands: with a depth of 2 and five operands, the first two stay. Outside one, the first
// unknown operator is reported, later ones are only counted, up to 65535, and the whole stack is
// dropped.
void IPParser::Unknown(const char* text) {
  if (!compatibility_.empty()) {
    const auto depth = static_cast<size_t>(compatibility_.back());
    if (operands_.size() > depth) operands_.resize(depth);
  } else {
    if (!(flags_ & kIPParserUnknownReported)) {
      flags_ |= kIPParserUnknownReported;
      ReportError(kIPErrUnknownOperator, text);
    }
    if (unknownCount_ < 0xFFFF) ++unknownCount_;
    operands_.clear();
  }
  namesAtOperatorStart_ = names_.size();
  if (pathHeader_ >= 0) PaintOpenPath(0);
  if (operands_.empty()) SaveMark();
}

// ---- Reports --------------------------------------------------------------------------------

ASInt16 IPParser::ReportError(ASErrorCode code, const char* text, ASBool noCallback) {
  if (ASExternalWarningWanted(kIPWarningKind)) {
    IPWarningRecord record{1, code, text ? text : ""};
    ASUns32 number = 0;
    ASUns32 generation = 0;
    void* document = nullptr;
    // Looking up the document and object number may fail; the warning then goes out with the
    // values gathered so far.
    ASCatchToCode([&] {
      document = doc_ ? CosDocGetClientData(doc_) : nullptr;
      if (CosObjIsIndirect(streamObject_)) {
        number = CosObjGetID(streamObject_);
        generation = CosObjGetGeneration(streamObject_);
      }
    });
    ASExternalWarningDispatch(kIPWarningKind, kIPWarningSubkind, document, number, generation,
                              &record);
  }
  // noCallback silences only the callback, not the external warning above. Without a callback the
  // answer is 1.
  if (!noCallback && errorProc_) return errorProc_(errorData_, code, text ? text : "");
  return 1;
}

// ---- Names and objects ----------------------------------------------------------------------

ASInt32 IPParser::InternName(const char* text) {
  // A name's number is its position in names_, and the same text gets the same number until
  // FreeCompiled. If the map insert fails, the name is taken off again so that table and map stay
  // in step.
  CTesselStringAtom atom(text);
  const ASUns64 key = TesselStringAtomSerial(atom.get());
  const auto found = nameMap_.find(key);
  if (found != nameMap_.end()) return found->second;
  if (nameMap_.size() >= static_cast<size_t>(kIPMaxNames)) ASRaise(kIPErrLimit);
  const auto number = static_cast<ASInt32>(names_.size());
  names_.push_back(atom);
  try {
    nameMap_.emplace(key, number);
  } catch (...) {
    names_.pop_back();
    throw;
  }
  return number;
}

const CTesselStringAtom* IPParser::GetName(ASInt32 number) const {
  if (number < 0 || static_cast<size_t>(number) >= names_.size()) return nullptr;
  return &names_[static_cast<size_t>(number)];
}

CosObj IPParser::GetObject(ASInt32 index) const {
  if (index < 0 || static_cast<size_t>(index) >= objects_.size()) return CosNewNull();
  return objects_[static_cast<size_t>(index)].Get();
}

namespace {
// Orders by chunk slot first, then by position: slot 0, position 500 comes before slot 16,
// position 0.
bool Before(const IPCursorPair& a, const IPCursorPair& b) {
  return a.slot != b.slot ? a.slot < b.slot : a.position < b.position;
}
}  // namespace

// Operator positions grow as the content compiles (chunk slots and the positions within a
// chunk both only grow), so the entries stay sorted; an operator written again where a dropped
// one stood replaces what followed it.
void IPParser::KeepMarkedContent(const IPCursorPair& at, ASAtom tag, CosObj properties) {
  while (!marked_.empty() && !Before(marked_.back().at, at)) marked_.pop_back();
  marked_.push_back(MarkedEntry{at, IPMarkedContentSource{tag, CosRef(properties)}});
}

const IPMarkedContentSource* IPParser::MarkedContentAt(const IPCursorPair& at) const {
  auto found = std::lower_bound(
      marked_.begin(), marked_.end(), at,
      [](const MarkedEntry& e, const IPCursorPair& key) { return Before(e.at, key); });
  // The binary search finds the first entry not before the position, which may be a later one, so
  // an exact match is still required. The pointer is borrowed, and a later KeepMarkedContent can
  // drop its entry.
  if (found == marked_.end() || found->at.slot != at.slot || found->at.position != at.position)
    return nullptr;
  return &found->source;
}

InlineImage* IPParser::GetInlineImage(ASInt32 index) {
  return inlineImages_ ? inlineImages_->Get(index) : nullptr;
}

// In a single pass, chunks that playback has moved out of are collected in left_ and freed once
// neither side needs them. Those still used by the reader, the writer or the mark wait in the list
// for a later call.
void IPParser::ChunksLeft(IPChunk* const before[4], IPChunk* const now[4], bool freeNow) {
  if (!singlePass_) return;
  // A text object's second run passes its chunks again: one left twice is freed once.
  for (int kind = 0; kind < 4; ++kind)
    if (before[kind] && before[kind] != now[kind]) left_.push_back(before[kind]);
  if (!freeNow) return;
  auto inUse = [&](const IPChunk* chunk) {
    for (int kind = 0; kind < 4; ++kind)
      if (chunk == now[kind]) return true;
    for (const IPChunk* kept :
         {operators_, strings_, records_, spare_, stringsAtMark_, recordsAtMark_})
      if (chunk == kept) return true;
    return false;
  };
  auto kept = left_.begin();
  for (IPChunk* chunk : left_) {
    if (inUse(chunk)) {
      *kept++ = chunk;
      continue;
    }
    // Only the bytes are freed; the chunk record stays in chunks_, so the indices in the directory
    // remain valid. consumed_ notes until the next Reset that part of the content is gone.
    ASArrayDestroy(std::exchange(chunk->bytes, nullptr));
    consumed_ = true;
  }
  left_.erase(kept, left_.end());
}

void IPParser::InlineImageDrawn(ASInt32 index) {
  if (!singlePass_ || !inlineImages_) return;
  consumed_ = true;
  const ASInt32 dict = inlineImages_->Drop(index);
  if (dict < 0 || static_cast<size_t>(dict) >= objects_.size()) return;
  ForgetObjectIndex(dict);
  // The entry becomes a null object and is not erased, because removing it would shift the index
  // of each later object in compiled content.
  objects_[static_cast<size_t>(dict)] = CosRef(CosNewNull());
}

void IPParser::ForgetObjectIndex(ASInt32 index) {
  const auto found = objectIndex_.find(HandleKey(objects_[static_cast<size_t>(index)].Get()));
  // Two entries can share a handle, and the map keeps the first. If objects 3 and 7 do, the map
  // says 3, and dropping 7 must leave that entry alone.
  if (found != objectIndex_.end() && found->second == index) objectIndex_.erase(found);
}

// Appends without looking for a duplicate; use FindOrAddObject to share an entry. The insert does
// not replace an existing key, so the first index stays the one found.
ASInt32 IPParser::AddObject(CosObj obj) {
  if (objects_.size() > kIPMaxOffset) ASRaise(kIPErrLimit);
  const auto index = static_cast<ASInt32>(objects_.size());
  objects_.emplace_back(obj);
  try {
    objectIndex_.emplace(HandleKey(obj), index);
  } catch (...) {
    objects_.pop_back();
    throw;
  }
  return index;
}

// Handles compare equal exactly when their words do, so the index finds what a scan would.
ASInt32 IPParser::FindOrAddObject(CosObj obj) {
  const auto found = objectIndex_.find(HandleKey(obj));
  if (found != objectIndex_.end() && CosObjEqual(GetObject(found->second), obj))
    return found->second;
  return AddObject(obj);
}
