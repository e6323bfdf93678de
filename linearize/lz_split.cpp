// The first page's content cut into chunk streams, so a reader can start drawing the page before
// all of its content has arrived.
#include <memory>

#include "cos/cos_lexer.h"
#include "cos/cos_streams.h"
#include "document/pd_token_read.h"
#include "linearize/lz_classify.h"
#include "linearize/lz_private.h"
#include "support/streams/as_stm_adaptor.h"

using lz::Atom;

namespace {

// Short content is visited as it stands; longer content is measured, cut and copied in passes over
// freshly opened content streams. The lexer pass only records end offsets in the decoded bytes,
// and the copying pass turns each range into a new filtered stream and visits it, so both passes
// must see the same bytes. The page receives its new Contents array only after the copying ends,
// so a failure before that leaves its old entry in place.
constexpr ASInt64 kSmallestSplit = 8192;
// Also the divisor of the target step: content of 8192 bytes aims at 1024 bytes a chunk.
constexpr int kMostChunks = 8;
constexpr ASUns32 kNoLZWChunks = 0x20;

}  // namespace

// Expects the stream to stand just after the BI keyword. The dictionary starts out null so that
// both exits can tell whether the reader made one that has to be destroyed.
void lz::SkipInlineImage(const ASIOStm& stm, CosDoc doc, CosObj resources) {
  const PDInlineImageReader reader = PDGetInlineImageReader();
  if (!reader) ASRaise(kASErrGeneral);
  ASInt32 start = 0;
  ASInt64 length = 0;
  CosObj dict = CosNewNull();
  try {
    reader(stm, doc, resources, &start, &length, &dict, nullptr, nullptr);
  } catch (...) {
    if (CosObjGetType(dict) == CosDict) ASCatchToCode([&] { CosObjDestroy(dict); });
    throw;
  }
  if (CosObjGetType(dict) == CosDict) CosObjDestroy(dict);
}

bool lz::NamesFilter(CosObj filter, const char* name) {
  if (CosObjGetType(filter) == CosName) return IsName(filter, name);
  if (CosObjGetType(filter) != CosArray) return false;
  for (ASInt32 i = 0; i < CosArrayLength(filter); ++i)
    if (IsName(CosArrayGet(filter, i), name)) return true;
  return false;
}

void PDLinStateRec::SplitFirstPageContents(CosObj contents, CosObj resources) {
  ASInt64 measured = 0;
  {
    ASIOStm stm = CosOpenContentsStream(contents);
    measured = ASIOStmCopy(INT64_MAX, stm, ASIOStm());
  }
  if (measured > 0x7FFFFFFF) ASRaise(kASErrOverflow);
  const ASInt32 length = static_cast<ASInt32>(measured);
  if (length < kSmallestSplit) {
    VisitAndDescend(contents, 1);
    return;
  }

  const CosObj first = CosObjGetType(contents) == CosArray ? CosArrayGet(contents, 0) : contents;
  // For a Contents array, the first stream alone decides between LZW and Flate for all the chunks.
  const bool lzwSource = CosObjGetType(first) == CosStream &&
                         lz::NamesFilter(CosDictGet(first, Atom("Filter")), "LZWDecode");
  const bool noLZW = params_ && (params_->compressionFlags & kNoLZWChunks);
  const ASAtom filter = lzwSource && !noLZW ? Atom("LZWDecode") : Atom("FlateDecode");

  // Cut points: each chunk ends right after a name, keyword or delimiter at or past its target.
  ASInt32 ends[kMostChunks];
  int chunks = 0;
  ASInt32 longest = 0;
  {
    ASIOStm stm = CosOpenContentsStream(contents);
    CosToken token;
    ASInt32 start = 0;
    bool tokensLeft = true;
    ASInt32 p = 0;
    while (chunks < kMostChunks && tokensLeft && p < length) {
      // Targets count from the actual last cut: with 80000 bytes and a first cut at 10007, the
      // second target is 20007. The eighth chunk aims at the full length and takes up whatever the
      // rounding left.
      const ASInt32 target = chunks == kMostChunks - 1 ? length : start + length / kMostChunks;
      bool textLast = false;
      while (p < target || !textLast) {
        CosReadToken(stm, 1, token);
        if (token.kind == kCosTokenEnd) {
          tokensLeft = false;
          p = static_cast<ASInt32>(stm->Tell());
          break;
        }
        textLast = token.kind == kCosTokenText;
        // Image data is not made of tokens, so the lexer must not run through it. textLast stays
        // true across the skip, so a chunk may end right after an image.
        if (textLast && token.TextLength() == 2 && token.Text()[0] == 'B' && token.Text()[1] == 'I')
          lz::SkipInlineImage(stm, cosDoc_, resources);
        p = static_cast<ASInt32>(stm->Tell());
      }
      if (p > length) p = length;
      ends[chunks++] = p;
      if (p - start > longest) longest = p - start;
      start = p;
    }
  }
  // The last chunk runs to the end of the content, whatever the lexer made of its tail.
  if (chunks > 0 && ends[chunks - 1] < length) {
    // longest sizes the copy buffer, so it has to grow along with the last chunk.
    if (length - (chunks > 1 ? ends[chunks - 2] : 0) > longest)
      longest = length - (chunks > 1 ? ends[chunks - 2] : 0);
    ends[chunks - 1] = length;
  }

  const CosObj array = CosNewArray(cosDoc_, 0, chunks);
  try {
    ASIOStm stm = CosOpenContentsStream(contents);
    std::unique_ptr<ASUns8[]> buffer(new ASUns8[static_cast<size_t>(longest) + 1]);
    ASInt32 previous = 0;
    for (int k = 0; k < chunks; ++k) {
      const ASInt32 want = ends[k] - previous;
      previous = ends[k];
      ASInt32 got = 0;
      while (got < want) {
        const ASInt32 n = stm->Read(buffer.get() + got, want - got)->lastCount;
        if (n <= 0) break;
        got += n;
      }
      if (got == 0) break;
      // The cut falls directly after a token; the space keeps that token from running into the
      // next chunk's first one. The buffer's extra byte is there for it.
      buffer[static_cast<size_t>(got)] = ' ';
      const CosObj dict = CosNewDict(cosDoc_, 0);
      CosDictPut(dict, Atom("Filter"), CosNewName(cosDoc_, 0, filter));
      ASStm source = ASMemStmOpenRead(buffer.get(), got + 1);
      CosObj chunk;
      try {
        chunk = CosNewStream(cosDoc_, 1, source, 0, 1, dict, CosNewNull(), got + 1);
      } catch (...) {
        ASStmClose(source);
        throw;
      }
      ASStmClose(source);
      CosArrayInsert(array, CosArrayLength(array), chunk);
      VisitObj(chunk, kLinCatFirstContent);
    }
  } catch (...) {
    ASCatchToCode([&] { CosObjDestroy(array); });
    throw;
  }
  CosDictPut(firstPageDict_, Atom("Contents"), array);
}
