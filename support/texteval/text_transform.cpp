// Whole-text transforms chosen by kind: case, hidden letters, mnemonics, full-width folding and
// the pseudo-translation that exercises user-interface text.
#include <cstring>
#include <vector>

#include "support/core/as_memory.h"
#include "support/texteval/texteval_private.h"

namespace {

using Units = std::vector<ASUns16>;

bool IsLetter(ASUns16 u) { return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'); }
bool IsNameChar(ASUns16 u) { return IsLetter(u) || u == '_'; }
bool Among(ASUns16 u, const char* set) {
  return u != 0 && u < 128 && std::strchr(set, u) != nullptr;
}

ASUns16 Swap(ASUns16 u) { return static_cast<ASUns16>((u >> 8) | (u << 8)); }
ASUns16 Upper(ASUns16 u) { return Swap(ASUCS2ToUpperBE(Swap(u))); }

Units Copy(ASText text) {
  ASInt32 count = 0;
  const ASUns16* units = ASTextUnits(text, &count);
  return Units(units, units + count);
}

void Store(ASText text, const Units& units) {
  if (units.size() > 0x3FFFFFFE) ASRaise(kASErrTooBig);
  ASTextPutUnits(text, units.data(), static_cast<ASInt32>(units.size()));
}

// Kinds 3 and 4: a per-unit change everywhere outside format tokens.
template <class Change>
void OutsideTokens(ASText text, Change&& change) {
  Units u = Copy(text);
  const auto count = static_cast<ASInt32>(u.size());
  for (ASInt32 i = 0; i < count;) {
    const ASInt32 token = ASTextFormatTokenLength(u.data(), count, i);
    if (token > 0) {
      i += token;
      continue;
    }
    u[static_cast<std::size_t>(i)] = change(u[static_cast<std::size_t>(i)]);
    ++i;
  }
  Store(text, u);
}

void RemoveMnemonics(ASText text) {
  Units u = Copy(text);
  // "(&x)" goes whole, the first one only.
  for (std::size_t i = 0; i + 4 <= u.size(); ++i) {
    if (u[i] == '(' && u[i + 1] == '&' && u[i + 3] == ')') {
      u.erase(u.begin() + static_cast<std::ptrdiff_t>(i),
              u.begin() + static_cast<std::ptrdiff_t>(i + 4));
      break;
    }
  }
  Units out;
  bool pending = false;
  for (ASUns16 c : u) {
    if (c == '&' && !pending) {
      pending = true;
    } else if (c == ' ' && pending) {
      out.push_back('&');
      out.push_back(' ');
    } else {
      out.push_back(c);
      pending = false;
    }
  }
  Store(text, out);
}

class Pseudo {
 public:
  explicit Pseudo(const Units& in) : s_(in) {}

  Units Run() {
    while (i_ < s_.size()) Step();
    return out_;
  }

 private:
  ASUns16 At(std::size_t k) const { return k < s_.size() ? s_[k] : 0; }
  bool WordChar(ASUns16 u) const { return IsLetter(u) || u == '\''; }
  bool WordEnd(ASUns16 u) const {
    return !IsLetter(u) && u != 0 && u != '\r' && u != '\n' && u != '\'';
  }
  bool Starts(const char* text) const {
    for (std::size_t k = 0; text[k]; ++k) {
      if (At(i_ + k) != static_cast<ASUns8>(text[k])) return false;
    }
    return true;
  }
  void Emit(const char* text, std::size_t consumed) {
    for (; *text; ++text) out_.push_back(static_cast<ASUns8>(*text));
    i_ += consumed;
  }
  void Keep(std::size_t consumed) {
    for (std::size_t k = 0; k < consumed && i_ < s_.size(); ++k) out_.push_back(s_[i_++]);
  }
  void Reset() {
    inWord_ = false;
    atStart_ = true;
    iCount_ = 0;
  }
  void SetWord() {
    inWord_ = true;
    atStart_ = false;
  }

  void Step() {
    const ASUns16 u = s_[i_];
    const ASUns16 next = At(i_ + 1);
    if (u >= 0xDC00 && u <= 0xDFFF) {
      Keep(2);
      Reset();
      return;
    }
    const ASInt32 token = ASTextFormatTokenLength(s_.data(), static_cast<ASInt32>(s_.size()),
                                                  static_cast<ASInt32>(i_));
    if (token > 0) {
      Keep(static_cast<std::size_t>(token));
      Reset();
      return;
    }
    if (!IsLetter(u) && u != '\'' && u != '\r' && u != '\n') {
      Keep(1);
      Reset();
      return;
    }
    static const char* const kPairs[][2] = {{"an", "un"}, {"An", "Un"}, {"au", "oo"}, {"Au", "Oo"}};
    for (const auto& pair : kPairs) {
      if (Starts(pair[0])) {
        Emit(pair[1], 2);
        SetWord();
        return;
      }
    }
    if ((u == 'a' || u == 'A') && WordChar(next)) {
      Emit(u == 'a' ? "e" : "E", 1);
      SetWord();
      return;
    }
    if (Starts("en") && WordEnd(At(i_ + 2))) {
      Emit("ee", 2);
      SetWord();
      return;
    }
    if (inWord_ && u == 'e') {
      if (next == 'w') return Emit("oo", 2);
      if (WordEnd(next)) return Emit("e-a", 1);
    }
    if (atStart_ && (u == 'e' || u == 'E')) {
      Emit(u == 'e' ? "i" : "I", 1);
      SetWord();
      return;
    }
    if (inWord_) {
      if (u == 'f') return Emit("ff", 1);
      if (Starts("ir")) return Emit("ur", 2);
      if (u == 'i') return Emit(iCount_++ == 0 ? "ee" : "i", 1);
      if (Starts("ow")) return Emit("oo", 2);
    }
    if (atStart_ && (u == 'o' || u == 'O')) {
      Emit(u == 'o' ? "oo" : "Oo", 1);
      SetWord();
      return;
    }
    if (inWord_ && u == 'o') return Emit("u", 1);
    if (Starts("the") || Starts("The")) {
      Emit(u == 't' ? "zee" : "Zee", 3);
      SetWord();
      return;
    }
    if (Starts("th") && WordEnd(At(i_ + 2))) {
      Emit("t", 2);
      SetWord();
      return;
    }
    if (!inWord_) {
      Keep(1);
      SetWord();
      return;
    }
    if (Starts("tion")) return Emit("shun", 4);
    switch (u) {
      case 'u':
        return Emit("oo", 1);
      case 'U':
        return Emit("Oo", 1);
      case 'v':
        return Emit("f", 1);
      case 'V':
        return Emit("F", 1);
      case 'w':
        return Emit("v", 1);
      case 'W':
        return Emit("V", 1);
      default:
        Keep(1);
    }
  }

  const Units& s_;
  Units out_;
  std::size_t i_ = 0;
  bool inWord_ = false;
  bool atStart_ = true;
  int iCount_ = 0;
};

}  // namespace

ASInt32 ASTextFormatTokenLength(const ASUns16* s, ASInt32 n, ASInt32 p) {
  if (p < 0 || p >= n) return 0;
  const ASUns16 open = s[p];
  if (open != '$' && open != '%') return 0;
  ASInt32 q = p + 1;
  while (q < n && IsNameChar(s[q])) ++q;
  if (q > p + 1 && q < n && s[q] == open) return q - p + 1;
  if (open != '%') return 0;
  char seen[6] = {};
  bool length = false;
  for (q = p + 1; q < n; ++q) {
    const ASUns16 c = s[q];
    if (Among(c, "CEGSXcdefginopsux")) return q - p + 1;
    if (length) return 0;
    if (Among(c, " #+-.")) {
      if (std::strchr(seen, c)) return 0;
      seen[std::strlen(seen)] = static_cast<char>(c);
    } else if (c >= '0' && c <= '9') {
      continue;
    } else if (Among(c, "Lhl")) {
      length = true;
    } else {
      return 0;
    }
  }
  return 0;
}

void ASTextTransform(ASText text, ASInt32 kind) {
  if (!text) ASRaise(kASErrBadParm);
  switch (kind) {
    case kASTextTransformNone:
      return;
    case kASTextTransformLineEnds:
      ASTextNormalizeEndOfLine(text);
      return;
    case kASTextTransformUpper: {
      Units u = Copy(text);
      for (ASUns16& c : u) c = Upper(c);
      Store(text, u);
      return;
    }
    case kASTextTransformHideLetters:
      OutsideTokens(text, [](ASUns16 c) -> ASUns16 {
        const ASUns32 flags = ASUCSClassFlags(c);
        if (!(flags & kUCSLetter)) return c;
        return (flags & kUCSUpper) ? 'X' : 'x';
      });
      return;
    case kASTextTransformUpperKeepTokens:
      OutsideTokens(text, [](ASUns16 c) { return Upper(c); });
      return;
    case kASTextTransformNoMnemonics:
      RemoveMnemonics(text);
      return;
    case kASTextTransformFoldFullWidth: {
      Units u = Copy(text);
      for (ASUns16& c : u) {
        if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<ASUns16>(c - 0xFEE0);
      }
      Store(text, u);
      return;
    }
    case kASTextTransformLineEndsToBlank:
      ASTextLineEndsToBlank(text);
      return;
    case kASTextTransformPseudo: {
      const Units in = Copy(text);
      const Units out = Pseudo(in).Run();
      if (!out.empty()) {
        ASTextSetSizedUnicode(text, out.data(), static_cast<ASInt32>(out.size() * 2),
                              kUTF16HostEndian);
      }
      return;
    }
    default:
      ASRaise(kASErrBadParm);
  }
}
