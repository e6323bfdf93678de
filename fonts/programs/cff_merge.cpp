// Merging of two CFF programs: both read with the toolkit's reader, their glyphs fed into one
// font of the toolkit's writer, the second font's glyphs after the first's.
#include "fonts/programs/cff_merge.h"

#include <algorithm>
#include <memory>

#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Runs one or two opened CFF programs through a single writer whose Begin and End callbacks are
// wrapped. MergeRead compares the two descriptions; Finish then registers the font dictionaries if
// the first font is CID-keyed, delivers the first font's glyphs, then the second's, and closes the
// set. For each glyph, Begin checks its codes and picks the writer's dictionary index, the reader
// parses it, and End records it under that index. The wrappers report trouble by clearing ok,
// which Deliver turns into a raise and Finish into false.
constexpr uint32_t kMergeSetFlags = kCFFWriteFSType | kCFFWriteFamilyBlues | kCFFWriteDuplicates;

bool IsCID(const FontDesc* desc) { return (desc->flags & kFontDescCID) != 0; }

// Sorting makes the string independent of the chain's order, so codes 66, 65 and codes 65, 66
// compare equal in RecordCodes. A negative first code gives an empty string, which stands for an
// unencoded glyph.
std::string CodesOf(const GlyphInfo* info) {
  std::string codes;
  if (info->encoding.code >= 0) {
    codes.push_back(static_cast<char>(info->encoding.code & 0xFF));
    for (const GlyphCode* c = info->encoding.next; c != nullptr; c = c->next)
      codes.push_back(static_cast<char>(c->code & 0xFF));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

// False when the glyph's built-in codes cannot live beside the first font's.
bool RecordCodes(CFFWrite* w, const GlyphInfo* info) {
  if (info->gname.ptr == nullptr) return true;
  const std::string name = info->gname.ptr;
  const std::string codes = CodesOf(info);
  if (!w->deliveringSecond) {
    w->nameCodes[name] = codes;
    // The cast keeps codes above 127 from becoming negative keys where char is signed. emplace
    // keeps the first name given to a code.
    for (char c : codes) w->codeNames.emplace(static_cast<uint8_t>(c), name);
    return true;
  }
  auto known = w->nameCodes.find(name);
  if (known != w->nameCodes.end() && known->second != codes) {
    // Unencoded in the second is harmless: the second's fonts reach it by name only.
    if (!codes.empty()) return false;
  }
  // The reverse check: if 65 belongs to A in the first font, a second font giving 65 to B is
  // refused, even when B is new to nameCodes.
  for (char c : codes) {
    auto at = w->codeNames.find(static_cast<uint8_t>(c));
    if (at != w->codeNames.end() && at->second != name) return false;
  }
  return true;
}

}  // namespace

CFFRead::CFFRead(PDMFStm* source, int32_t origin) {
  context = new PDMFUseKVContext(source, nullptr);
  reader = CFFReaderNew(context->MemProcs(), context->StreamProcs(), kToolkitCFFReaderVersion,
                        TOOLKIT_TYPE_SIZES);
  if (reader != nullptr)
    ok = CFFReaderBeginFont(reader, kCFFReadFlatten, origin, &description) == 0;
}

CFFRead::~CFFRead() {
  if (reader != nullptr) {
    CFFReaderEndFont(reader);
    CFFReaderFree(reader);
  }
  // Deleted last, because the reader was made with this context's memory and stream procedures.
  delete context;
}

CFFWrite::CFFWrite(CFFRead* firstReader, CFFRead* secondReader, PDMFStm* destination)
    : first(firstReader), second(secondReader) {
  context = new PDMFUseKVContext(nullptr, destination);
  writer = CFFWriterNew(context->MemProcs(), context->StreamProcs(), kToolkitCFFWriterVersion,
                        TOOLKIT_TYPE_SIZES);
  ok = writer != nullptr && CFFWriterBeginSet(writer, kMergeSetFlags) == 0 &&
       CFFWriterBeginFont(writer, nullptr) == 0;
  if (!ok) return;
  // A copy of the writer's table is changed, with the original Begin and End saved for the
  // wrappers to call. The wrappers are plain functions and find this object through indirect_ctx.
  callbacks = *CFFWriterGlyphCallbacks(writer);
  writerBegin = callbacks.Begin;
  writerEnd = callbacks.End;
  callbacks.indirect_ctx = this;
  callbacks.Begin = CFFWriteGlyphCallback;
  callbacks.End = CFFWriteEndCallback;
  checkCodes = first != nullptr && first->description != nullptr && !IsCID(first->description);
}

CFFWrite::~CFFWrite() {
  // Finish clears writer once it has freed it, so this closes only a set that Finish did not.
  if (writer != nullptr) {
    CFFWriterEndFont(writer, nullptr);
    CFFWriterEndSet(writer);
    CFFWriterFree(writer);
  }
  ASFreeIfNotNull(firstRemap);
  ASFreeIfNotNull(secondRemap);
  delete context;
}

void CFFWrite::AddFontDicts(CFFRead* reader, int32_t** remap, int32_t* remapCount) {
  const FontDesc* desc = reader->description;
  if (CFFWriterFontDictConflict(writer, desc)) ASRaise(kASErrGeneral);
  // At least one entry, so that dictionary index 0 has a place even when fdCount is 0.
  const int32_t count = std::max<int32_t>(desc->fdCount, 1);
  *remap = static_cast<int32_t*>(ASCalloc(static_cast<ASSize>(count), sizeof(int32_t)));
  if (*remap == nullptr) ASRaise(kASErrGeneral);
  *remapCount = count;
  // The table already hangs on the member behind remap, so the destructor frees it if this raises.
  if (CFFWriterAddFontDicts(writer, desc, *remap) != 0) ASRaise(kASErrGeneral);
}

void CFFWrite::Deliver(CFFRead* reader, int32_t* remap, int32_t count) {
  currentRemap = remap;
  currentRemapCount = count;
  // A glyph the reader could not parse would leave the shared program short of it and of every
  // later glyph, so any answer but 0 fails the merge.
  const int32_t iterated = CFFReaderIterateGlyphs(reader->reader, &callbacks);
  // ok is tested beside the writer's status because the wrappers also clear it for refusals of
  // their own, such as a code clash.
  const int32_t status = CFFWriterGetError(writer);
  if (!ok || iterated != 0 || (status != kCFFWriteOK && status != kCFFWriteSameCharstring))
    ASRaise(kASErrGeneral);
}

bool CFFWrite::Finish() {
  if (!ok || writer == nullptr || first == nullptr) return false;
  const ASErrorCode err = ASCatchToCode([&] {
    if (IsCID(first->description)) {
      AddFontDicts(first, &firstRemap, &firstRemapCount);
      if (second != nullptr) AddFontDicts(second, &secondRemap, &secondRemapCount);
    }
    Deliver(first, firstRemap, firstRemapCount);
    if (second != nullptr) {
      // From here RecordCodes compares instead of recording, so the first font's glyphs must all
      // have been delivered.
      deliveringSecond = true;
      Deliver(second, secondRemap, secondRemapCount);
    }
    FontDesc top = *first->description;
    if (CFFWriterEndFont(writer, &top) != 0) ASRaise(kASErrGeneral);
    const int32_t set = CFFWriterEndSet(writer);
    // Freed and cleared before the result is examined; otherwise a failed set would be ended and
    // freed again by the destructor.
    CFFWriterFree(writer);
    writer = nullptr;
    if (set != 0) ASRaise(kASErrGeneral);
  });
  return err == 0;
}

int CFFWriteGlyphCallback(GlyphCallbacks* cb, GlyphInfo* info) {
  auto* w = static_cast<CFFWrite*>(cb->indirect_ctx);
  // Cleared first, so that no glyph inherits the index of the one before it.
  w->glyphFD = -1;
  if (!w->ok) return kGlyphQuit;
  if (w->deliveringSecond && w->secondUnencoded) {
    info->flags |= kGlyphUnencoded;
  } else if (w->checkCodes && !RecordCodes(w, info)) {
    w->ok = false;
    return kGlyphQuit;
  }
  if (w->currentRemap != nullptr) {
    // An index past the font's dictionaries has no writer dictionary to go to.
    if (info->iFD >= w->currentRemapCount) {
      w->ok = false;
      return kGlyphQuit;
    }
    // The reader still parses the glyph with its own dictionary's Private values and local
    // subroutines, so its index changes only while the writer records the glyph.
    w->glyphFD = w->currentRemap[info->iFD] & 0xFF;
  }
  w->writerBegin(cb, info);
  return kGlyphParse;
}

void CFFWriteEndCallback(GlyphCallbacks* cb) {
  auto* w = static_cast<CFFWrite*>(cb->indirect_ctx);
  GlyphInfo* info = cb->info;
  const int32_t remapped = w->glyphFD;
  w->glyphFD = -1;
  if (info != nullptr && remapped >= 0) {
    // With a remap of {2, 3}, a glyph of dictionary 1 is recorded under 3 and then gets its 1
    // back.
    const uint8_t own = info->iFD;
    info->iFD = static_cast<uint8_t>(remapped);
    w->writerEnd(cb);
    info->iFD = own;
  } else {
    w->writerEnd(cb);
  }
  const int32_t status = CFFWriterGetError(w->writer);
  if ((status >= kCFFWriteNoMemory && status <= kCFFWriteBadDict) ||
      status == kCFFWriteOtherCharstring)
    w->ok = false;
}

namespace {

bool MergeRead(PDMFStm* copyA, PDMFStm* copyB, PDMFStm* out, bool secondCodesUsed) {
  std::unique_ptr<CFFRead> a(new CFFRead(copyA, 0));
  std::unique_ptr<CFFRead> b(new CFFRead(copyB, 0));
  // Programs that do not match are turned away before a writer exists; a failure after that raises
  // instead.
  if (!a->ok || !b->ok || a->description->FSType != b->description->FSType ||
      FontDescDiffer(a->description, b->description) != 0)
    return false;
  // Declared after the readers and so destroyed before them, as it holds bare pointers to both.
  std::unique_ptr<CFFWrite> writer(new CFFWrite(a.get(), b.get(), out));
  writer->secondUnencoded = !secondCodesUsed && writer->checkCodes;
  if (!writer->Finish()) ASRaise(kASErrGeneral);
  return true;
}

// The merge driver's callback has no room for a flag, so each value of secondCodesUsed gets its
// own function.
bool MergeCheckingCodes(PDMFStm* a, PDMFStm* b, PDMFStm* out) { return MergeRead(a, b, out, true); }
bool MergeSecondUnencoded(PDMFStm* a, PDMFStm* b, PDMFStm* out) {
  return MergeRead(a, b, out, false);
}

}  // namespace

ASStm MergeCFFPrograms(ASStm first, ASStm second, ASInt32* length, bool secondCodesUsed) {
  return PDMFMergePrograms(first, second, length,
                           secondCodesUsed ? MergeCheckingCodes : MergeSecondUnencoded);
}
