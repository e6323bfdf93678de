// The CSS style reader of rich text: declarations of a style attribute into run values.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "annotations/rich_text_private.h"
#include "support/core/as_errors.h"
#include "support/text/as_utf8_append.h"

namespace {

using View = std::u16string_view;

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Removes only the space character; tabs and line breaks stay part of the text.
View Trim(View part) {
  while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
  while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
  return part;
}

// Cuts the text at the delimiter, except inside a section between two equal quotes; an unmatched
// quote is ordinary text. Empty parts go; the others are trimmed of spaces.
std::vector<View> Split(View text, char16_t delimiter) {
  std::vector<View> parts;
  auto add = [&](size_t from, size_t to) {
    // The length is tested before trimming, so a part made of spaces alone is kept as an empty
    // view. Callers have to expect empty parts.
    if (to > from) parts.push_back(Trim(text.substr(from, to - from)));
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\'' || c == u'"') {
      // Jumps to the matching quote, so delimiters in between do not cut. Splitting "A, B", C at
      // commas gives two parts, "A, B" with its quotes still on, and C. An apostrophe with no
      // partner falls through and is read like a letter.
      const size_t close = text.find(c, i + 1);
      if (close != View::npos) {
        i = close;
        continue;
      }
    }
    if (c == delimiter) {
      add(start, i);
      start = i + 1;
    }
  }
  add(start, text.size());
  return parts;
}

std::string Utf8(View text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    ASAppendUTF8(out, static_cast<uint32_t>(c));
  }
  return out;
}

// The value as an atom when it is all ASCII and one of the names; else ASAtomNull.
ASAtom OneOf(View value, std::initializer_list<const char*> names) {
  // The comparison is exact, case included: "Bold" does not match "bold".
  for (const char* name : names) {
    const std::string_view n(name);
    if (n.size() == value.size() && std::equal(n.begin(), n.end(), value.begin(),
                                               [](char a, char16_t b) { return a == b; }))
      return Atom(name);
  }
  return ASAtomNull;
}

bool Is(View value, const char* name) { return OneOf(value, {name}) != ASAtomNull; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The longest leading decimal number, as the C library's text-to-double reads it (white space,
// sign, digits, fraction, exponent), independent of the locale; 0 without one or when it does
// not fit a finite double.
double LeadingNumber(View value) {
  std::string ascii;
  for (char16_t c : value) {
    if (c >= 0x80) break;
    ascii.push_back(static_cast<char>(c));
  }
  size_t at = ascii.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return 0.0;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus. Whatever
  // follows the number is ignored, so 12.5pt gives 12.5, and 16px and 16pt both give 16.
  if (ascii[at] == '+' || ascii[at] == '-') negative = ascii[at++] == '-';
  double number = 0.0;
  const auto result = std::from_chars(ascii.data() + at, ascii.data() + ascii.size(), number,
                                      std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(number)) return 0.0;
  return negative ? -number : number;
}

ASInt32 HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

ASUns32 ParseColor(View value) {
  if (value.empty()) ASRaise(kASErrBadParm);
  ASUns32 packed = 0;
  if (value[0] == u'#') {
    // Characters that are not hex digits, the leading # among them, are skipped. Six digits are
    // gathered by shifting, so #336699 gives 0x336699. The first three are also kept apart for the
    // short form: #f80 has 15, 8 and 0, which makes 0xFF0000 + 0x8800 + 0 = 0xFF8800.
    ASInt32 digits[3] = {};
    ASInt32 count = 0;
    for (char16_t c : value) {
      const ASInt32 digit = HexDigit(c);
      if (digit < 0) continue;
      if (count < 3) digits[count] = digit;
      ++count;
      packed = (packed << 4) | static_cast<ASUns32>(digit);
    }
    // The short form doubles each digit, as CSS reads it.
    if (count == 3)
      packed = static_cast<ASUns32>(digits[0] * 0x110000 + digits[1] * 0x1100 + digits[2] * 0x11);
    return packed;
  }
  if (value[0] == u'r') {
    ASInt32 numbers = 0;
    ASUns16 number = 0;
    bool inNumber = false;
    // Runs one step past the end so that a number closing the value is stored too. For rgb(255,
    // 128, 0) the result grows from 0xFF through 0xFF80 to 0xFF8000. It stops after three numbers,
    // so a fourth one, as in rgba, is not read.
    for (size_t i = 0; i <= value.size() && numbers < 3; ++i) {
      if (i < value.size() && IsDigit(value[i])) {
        number = static_cast<ASUns16>(number * 10 + (value[i] - u'0'));
        inNumber = true;
      } else if (inNumber) {
        packed = (packed << 8) | number;
        ++numbers;
        number = 0;
        inNumber = false;
      }
    }
    return packed;
  }
  ASRaise(kASErrBadParm);
}

// Names of a family list: trimmed, one pair of enclosing quotes removed, empty names skipped.
void AppendFamilies(ASCab families, View value) {
  for (View name : Split(value, u',')) {
    if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'\'') &&
        name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    if (name.empty()) continue;
    char key[16];
    // Numbering goes on from the entries already there, so repeated calls extend one list in
    // order; the font shorthand depends on this.
    std::snprintf(key, sizeof key, "%d", static_cast<int>(ASCabNumEntries(families)));
    ASCab_PutAtom(families, key, ASAtomFromString(Utf8(name).c_str()));
  }
}

// Owns a cabinet until it is handed on.
struct CabHolder {
  // Null once released. A holder must not be copied, since both copies would destroy the same
  // cabinet.
  ASCab cab;
  ~CabHolder() {
    if (cab) ASCatchToCode([&] { ASCab_Destroy(cab); });
  }
  ASCab Release() {
    ASCab held = cab;
    cab = nullptr;
    return held;
  }
};

void ReadTextDecoration(View value, ASCab target) {
  const std::vector<View> words = Split(value, u' ');
  for (size_t i = 0; i < words.size(); ++i) {
    const View word = words[i];
    // The pair is tested before the single words; otherwise "double" would be stored and then
    // overwritten by "word".
    if (Is(word, "double") && i + 1 < words.size() && Is(words[i + 1], "word")) {
      ASCab_PutAtom(target, "underline", Atom("double word"));
      ++i;
    } else if (ASAtom line = OneOf(word, {"underline", "double", "word"}); line != ASAtomNull) {
      ASCab_PutAtom(target, "underline", line);
    } else if (Is(word, "line-through")) {
      ASCab_PutBool(target, "strikethrough", true);
    } else if (Is(word, "none")) {
      // Overwrites values the style may have copied from an outer element. Words after this one
      // can set either value again.
      ASCab_PutAtom(target, "underline", ASAtomNull);
      ASCab_PutBool(target, "strikethrough", false);
    }
  }
}

// Gathers the parts in a scratch cabinet that starts with defaults, then writes them all, so what
// the value leaves out is reset and not inherited. After "italic 12pt serif" the weight is 400
// even inside a bold element. With no size given, "textSize" becomes 0.0, and with no family the
// inherited "fontFamily" is removed.
void ReadFontShorthand(View value, ASCab target) {
  CabHolder scratch{ASCab_New()};
  ASCab_PutAtom(scratch.cab, "fontStyle", Atom("normal"));
  ASCab_PutInt(scratch.cab, "fontWeight", 400);
  ASCab_PutAtom(scratch.cab, "fontStretch", Atom("normal"));
  CabHolder families{ASCab_New()};
  for (View token : Split(value, u' ')) {
    if (token.empty() || Is(token, "normal")) continue;
    if (Is(token, "italic")) {
      ASCab_PutAtom(scratch.cab, "fontStyle", Atom("italic"));
    } else if (Is(token, "bold")) {
      ASCab_PutInt(scratch.cab, "fontWeight", 700);
    } else if (token.size() == 3 && token[0] >= u'1' && token[0] <= u'9' && token[1] == u'0' &&
               token[2] == u'0') {
      // Exactly three characters make a weight: 700 is one, while 100pt is longer and goes on to
      // the size branch. This test must therefore come before the one for a leading digit.
      ASCab_PutInt(scratch.cab, "fontWeight", (token[0] - u'0') * 100);
    } else if (IsDigit(token[0])) {
      // Family names in CSS do not start with a digit, so every digit-led token is the size.
      ASCab_PutDouble(scratch.cab, "textSize", LeadingNumber(token));
    } else {
      // A quoted name with spaces stays one token. From "Foo Sans", serif come two tokens, the
      // first with its comma still attached; AppendFamilies drops the comma and the quotes, and
      // the two calls fill entries "0" and "1".
      AppendFamilies(families.cab, token);
    }
  }
  ASCab_PutAtom(target, "fontStyle", ASCab_GetAtom(scratch.cab, "fontStyle", Atom("normal")));
  ASCab_PutInt(target, "fontWeight", ASCab_GetInt(scratch.cab, "fontWeight", 400));
  ASCab_PutDouble(target, "textSize", ASCab_GetDouble(scratch.cab, "textSize", 0.0));
  if (ASCabNumEntries(families.cab) > 0)
    ASCab_PutCab(target, "fontFamily", families.Release());
  else if (ASCab_KeyExists(target, "fontFamily"))
    ASCab_RemoveKey(target, "fontFamily");
  ASCab_PutAtom(target, "fontStretch", Atom("normal"));
}

// Names not listed here are ignored. The count of parts includes the name; only text-align uses
// it, to skip a declaration with a second colon, while the others work with the piece before that
// colon.
void ReadDeclaration(View name, View value, size_t parts, ASCab target) {
  if (Is(name, "text-align")) {
    if (parts > 2) return;
    const ASAtom align = OneOf(value, {"left", "right", "center", "justify"});
    if (align != ASAtomNull) ASCab_PutAtom(target, "alignment", align);
  } else if (Is(name, "text-decoration")) {
    ReadTextDecoration(value, target);
  } else if (Is(name, "color")) {
    CabHolder color{
        RichTextColorFromPacked(static_cast<ASInt32>(ParseColor(value)), kPDColorSpaceRGB)};
    ASCab_PutCab(target, "textColor", color.Release());
  } else if (Is(name, "vertical-align")) {
    bool subscript = false;
    for (char16_t c : value) {
      if (c == u'-') subscript = true;
      if (c == u'+') subscript = false;
    }
    ASCab_PutBool(target, subscript ? "subscript" : "superscript", true);
  } else if (Is(name, "line-height")) {
    ASCab_PutDouble(target, "linespacing", LeadingNumber(value));
  } else if (Is(name, "font-family")) {
    // The new list replaces the inherited one and is not merged with it. Unlike the font
    // shorthand, this stores a list even when the value yields no names.
    if (ASCab_KeyExists(target, "fontFamily")) ASCab_RemoveKey(target, "fontFamily");
    CabHolder families{ASCab_New()};
    AppendFamilies(families.cab, value);
    ASCab_PutCab(target, "fontFamily", families.Release());
  } else if (Is(name, "font-size")) {
    ASCab_PutDouble(target, "textSize", LeadingNumber(value));
  } else if (Is(name, "font-weight")) {
    ASInt32 weight = 0;
    if (Is(value, "bold"))
      weight = 700;
    else if (Is(value, "normal"))
      weight = 400;
    else if (!value.empty() && value[0] >= u'1' && value[0] <= u'9')
      weight = (value[0] - u'0') * 100;
    ASCab_PutInt(target, "fontWeight", weight);
  } else if (Is(name, "font-style")) {
    ASCab_PutAtom(target, "fontStyle", Atom(Is(value, "italic") ? "italic" : "normal"));
  } else if (Is(name, "font")) {
    ReadFontShorthand(value, target);
  } else if (Is(name, "font-stretch")) {
    const ASAtom stretch =
        OneOf(value, {"ultra-condensed", "extra-condensed", "condensed", "semi-condensed", "normal",
                      "semi-expanded", "expanded", "extra-expanded", "ultra-expanded"});
    // A word outside the list leaves the inherited value in place.
    if (stretch != ASAtomNull) ASCab_PutAtom(target, "fontStretch", stretch);
  }
}

}  // namespace

void RichTextReadStyle(const ASUns16* style, ASCab target) {
  if (!style || !target) ASRaise(kASErrBadParm);
  const View text(reinterpret_cast<const char16_t*>(style));
  // Declarations take effect in order and later ones win, so a font shorthand after a font-size
  // replaces that size. When a bad colour raises, the declarations before it have already been
  // stored in the target.
  for (View declaration : Split(text, u';')) {
    const std::vector<View> parts = Split(declaration, u':');
    // A declaration without a value part names nothing to store.
    if (parts.size() < 2) continue;
    ReadDeclaration(parts[0], parts[1], parts.size(), target);
  }
}

ASCab RichTextParseStyle(const ASUns16* style) {
  if (!style) ASRaise(kASErrBadParm);
  // The holder destroys the partly filled cabinet when a declaration raises; Release hands the
  // finished one to the caller, who then owns it.
  CabHolder result{ASCab_New()};
  RichTextReadStyle(style, result.cab);
  return result.Release();
}
