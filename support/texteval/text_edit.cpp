// Concatenation, replacement, character replacement and line-end normalisation of text objects.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <type_traits>
#include <vector>

#include "support/core/as_memory.h"
#include "support/texteval/texteval_private.h"

const ASUns16* ASTextUnits(ASText text, ASInt32* countOut) {
  const ASUns16* units = ASTextGetUnicode(text);
  *countOut = text->unicodeLength / 2;
  return units;
}

void ASTextPutUnits(ASText text, const ASUns16* units, ASInt32 count) {
  const ASSize bytes = ASMulSizeOrRaise(static_cast<ASSize>(count) + 1, sizeof(ASUns16));
  if (bytes > 0x7FFFFFFF) ASRaise(kASErrTooBig);
  auto* copy = static_cast<ASUns16*>(ASMallocOrRaise(bytes));
  if (count > 0) std::memcpy(copy, units, static_cast<ASSize>(count) * sizeof(ASUns16));
  copy[count] = 0;
  ASTextAdoptUnicode(text, copy, count * 2);
}

void ASTextCat(ASText to, ASText from) {
  if (!to || !from) return;
  if (!to->unicode && !to->host) {
    ASTextCopy(to, from);
    return;
  }
  if (to->language == 0) {
    to->language = from->language;
    to->country = from->country;
  }
  ASInt32 fromCount = 0, toCount = 0;
  const ASUns16* fromUnits = ASTextUnits(from, &fromCount);
  const ASUns16* toUnits = ASTextUnits(to, &toCount);
  std::vector<ASUns16> joined(toUnits, toUnits + toCount);
  joined.insert(joined.end(), fromUnits, fromUnits + fromCount);
  if (joined.size() > 0x3FFFFFFE) ASRaise(kASErrTooBig);
  ASTextPutUnits(to, joined.data(), static_cast<ASInt32>(joined.size()));
}

void ASTextCatMany(ASText to, ...) {
  if (!to) ASRaise(kASErrBadParm);
  va_list args;
  va_start(args, to);
  try {
    while (ASText from = va_arg(args, ASText)) ASTextCat(to, from);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void ASTextReplace(ASText text, ASText find, ASText replacement) {
  if (!text || !find) ASRaise(kASErrBadParm);
  if (ASTextIsEmpty(find)) return;
  ASInt32 count = 0, findCount = 0, replCount = 0;
  const ASUns16* findUnits = ASTextUnits(find, &findCount);
  const ASUns16* replUnits = replacement ? ASTextUnits(replacement, &replCount) : nullptr;
  const ASUns16* units = ASTextUnits(text, &count);
  // The units are copied first: find or replacement may be the text itself.
  const std::vector<ASUns16> source(units, units + count);
  const std::vector<ASUns16> f(findUnits, findUnits + findCount);
  const std::vector<ASUns16> r(replUnits, replUnits + replCount);
  std::vector<ASUns16> out;
  out.reserve(source.size());
  bool found = false;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source.size() - i >= f.size() &&
        std::equal(f.begin(), f.end(), source.begin() + static_cast<std::ptrdiff_t>(i))) {
      out.insert(out.end(), r.begin(), r.end());
      i += f.size();
      found = true;
    } else {
      out.push_back(source[i++]);
    }
  }
  // A growing replacement without any occurrence leaves both forms as they were.
  if (!found && replCount > findCount) return;
  if (out.size() > 0x3FFFFFFE) ASRaise(kASErrTooBig);
  ASTextPutUnits(text, out.data(), static_cast<ASInt32>(out.size()));
}

void ASTextReplaceASCII(ASText text, const char* findString, ASText replacement) {
  if (!text || !findString) ASRaise(kASErrBadParm);
  ASText find = ASTextFromScriptText(findString, 0);
  try {
    ASTextReplace(text, find, replacement);
  } catch (...) {
    ASTextDestroy(find);
    throw;
  }
  ASTextDestroy(find);
}

namespace {

// Replaces every line end (CR LF, then LF, then CR) by `by`.
void LineEndsTo(ASText text, ASText by) {
  ASText cr = ASTextCachedCR();
  ASText crlf = ASTextCachedCRLF();
  if (!cr || !crlf || !by) return;
  ASText lf = ASTextFromScriptText("\n", 0);
  try {
    ASTextReplace(text, crlf, by);
    ASTextReplace(text, lf, by);
    if (by != cr) ASTextReplace(text, cr, by);
  } catch (...) {
    ASTextDestroy(lf);
    throw;
  }
  ASTextDestroy(lf);
}

template <class Unit>
void ReplaceIn(Unit* units, ASInt32 count, const char* set, char c) {
  const auto last = static_cast<signed char>(set[std::strlen(set) - 1]);
  for (ASInt32 i = 0; i < count; ++i) {
    const int value = std::is_same_v<Unit, char> ? static_cast<signed char>(units[i])
                                                 : static_cast<int>(units[i]);
    if (value > last) continue;
    for (const char* s = set; *s && static_cast<signed char>(*s) <= value; ++s) {
      if (static_cast<signed char>(*s) == value) {
        units[i] = static_cast<Unit>(static_cast<unsigned char>(c));
        break;
      }
    }
  }
}

}  // namespace

void ASTextNormalizeEndOfLine(ASText text) {
  if (!text) ASRaise(kASErrBadParm);
  // Every line end becomes a lone CR first, then each CR becomes CR LF.
  ASText cr = ASTextCachedCR();
  ASText crlf = ASTextCachedCRLF();
  if (!cr || !crlf) return;
  LineEndsTo(text, cr);
  ASTextReplace(text, cr, crlf);
}

void ASTextLineEndsToBlank(ASText text) { LineEndsTo(text, ASTextCachedBlank()); }

void ASTextReplaceChars(ASText text, const char* set, char replacementChar) {
  if (!text || !set) ASRaise(kASErrBadParm);
  if (!*set) return;
  if (text->host) ReplaceIn(text->host, text->hostLength, set, replacementChar);
  if (text->unicode) ReplaceIn(text->unicode, text->unicodeLength / 2, set, replacementChar);
}
