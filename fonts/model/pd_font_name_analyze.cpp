/*
 * Derives width class, weight, style flags, a spaced name and a family name from a PostScript font
 * name by table-driven text edits. Two work buffers start from the same name. In the first, each
 * recognised word is erased so that later tables cannot match it again; the second is spaced into
 * words and then trimmed at both ends. Results depend on the order of the steps and on the order
 * of rows within the tables.
 */
#include "fonts/model/pd_font_name_analyze.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "support/core/as_strings.h"

namespace {

struct WordPair {
  const char* full;
  const char* abbreviation;
};

// Each row is tried once, in order, on text that earlier rows may have changed. For the shared
// abbreviation "Sh" the Shaded row comes first, and its result no longer passes as "Sh" for the
// Shadow row.
constexpr WordPair kStyleWords[] = {
    {"Bold", "Bd"},        {"Book", "Bk"},          {"Demi", "Dm"},        {"Nord", "Nd"},
    {"Semi", "Sm"},        {"Thin", "Th"},          {"Black", "Blk"},      {"Extra", "X"},
    {"Heavy", "Hv"},       {"Light", "Lt"},         {"Roman", "Rm"},       {"Super", "Su"},
    {"Swash", "Sw"},       {"Ultra", "Ult"},        {"Expert", "Exp"},     {"Italic", "It"},
    {"Kursiv", "Ks"},      {"Medium", "Md"},        {"Narrow", "Nr"},      {"Poster", "Po"},
    {"Script", "Scr"},     {"Shaded", "Sh"},        {"Shadow", "Sh"},      {"Compact", "Ct"},
    {"Display", "DS"},     {"Oblique", "Obl"},      {"Outline", "Ou"},     {"Regular", "Rg"},
    {"Rounded", "Rd"},     {"Slanted", "Sl"},       {"Sloped", "Sl"},      {"Titling", "Ti"},
    {"Upright", "Up"},     {"Extended", "Ex"},      {"Inclined", "Ic"},    {"Alternate", "Alt"},
    {"Condensed", "Cn"},   {"Oldstyle", "OS"},      {"Oldstyle", "Os"},    {"Ornaments", "Or"},
    {"Compressed", "Cm"},  {"Smallcaps", "SC"},
};

// Abbreviations must match exactly, full names in any letter case. A foundry with two
// abbreviations has two rows.
constexpr WordPair kFoundries[] = {
    {"Morva", "M"},         {"Agfa", "AT"},          {"Berthold", "BE"},
    {"Bitstream", "BT"},    {"Compugraphic", "CG"},  {"ClubType", "CT"},
    {"FontFont", "FF"},     {"ITC", "ITC"},          {"ITC", "Itc"},
    {"Linotype", "L"},      {"Linotype", "LH"},      {"LetterPerfect", "LP"},
    {"Monotype", "MT"},     {"Stempel", "__"},       {"European", "E"},
    {"CentralEuropean", "CE"},
};

constexpr WordPair kQualifiers[] = {
    {"alternate", "Alt"}, {"expert", "Exp"},    {"multimaster", "MM"}, {"monospace", "Mono"},
    {"regular", "Reg"},   {"number", "No"},     {"number", "Nr"},      {"thousand", "000"},
    {"hundred", "00"},    {"ninety", "90"},     {"eighty", "80"},      {"seventy", "70"},
    {"sixty", "60"},      {"fifty", "50"},      {"forty", "40"},       {"thirty", "30"},
    {"twenty", "20"},     {"nineteen", "19"},   {"eighteen", "18"},    {"seventeen", "17"},
    {"sixteen", "16"},    {"fifteen", "15"},    {"fourteen", "14"},    {"thirteen", "13"},
    {"twelve", "12"},     {"eleven", "11"},     {"ten", "10"},         {"nine", "9"},
    {"eight", "8"},       {"seven", "7"},       {"six", "6"},          {"five", "5"},
    {"four", "4"},        {"three", "3"},       {"two", "2"},          {"one", "1"},
    {"zero", "0"},
};

struct WordValue {
  const char* word;
  ASUns32 value;
};

// Longer words must stay ahead of the words they contain. If "condensed" came before
// "semicondensed", a semicondensed font would report 3 instead of 4.
constexpr WordValue kWidths[] = {
    {"ultracompressed", 1}, {"extracompressed", 1}, {"semicompressed", 3}, {"compressed", 2},
    {"ultracondensed", 1},  {"extracondensed", 2},  {"semicondensed", 4},  {"condensed", 3},
    {"cond", 3},            {"compact", 4},         {"narrow", 4},         {"semiexpanded", 6},
    {"extraexpanded", 8},   {"ultraexpanded", 9},   {"expanded", 7},       {"semiextended", 6},
    {"extraextended", 8},   {"ultraextended", 9},   {"extended", 7},
};

// The same ordering rule applies: "extralight" precedes "light" and "ultrabold" precedes both
// "bold" and "ultra".
constexpr WordValue kWeights[] = {
    {"thin", 100},      {"extralight", 200}, {"ultralight", 200}, {"semilight", 200},
    {"demilight", 200}, {"medium", 500},     {"semibold", 600},   {"demibold", 600},
    {"extrabold", 800}, {"ultrabold", 800},  {"super", 800},      {"extrablack", 900},
    {"ultrablack", 900}, {"poster", 900},    {"heavy", 900},      {"nord", 900},
    {"light", 300},     {"demi", 600},       {"bold", 700},       {"ultra", 800},
    {"black", 900},
};

// Matched with letter case, unlike the width and weight tables. A row may set several bits:
// "Roman" gives 0x4008, which includes the serif bit.
constexpr WordValue kStyleFlags[] = {
    {"Inclined", 0x1},    {"Slanted", 0x1},    {"Sloped", 0x1},     {"Oblique", 0x2},
    {"Italic", 0x4},      {"Roman", 0x4008},   {"Swash", 0x10},     {"Expert", 0x20},
    {"Monospace", 0x40},  {"Outlined", 0x80},  {"Pi", 0x100},       {"Symbol", 0x100},
    {"Dingbats", 0x100},  {"Kursiv", 0x200},   {"Script", 0x200},   {"Smallcaps", 0x400},
    {"Oldstyle", 0x800},  {"OldStyle", 0x800}, {"Oldestyle", 0x800}, {"OldeStyle", 0x800},
    {"Shaded", 0x1000},   {"Shadow", 0x1000},  {"Sansserif", 0x2000}, {"Sanserif", 0x2000},
    {"Sans", 0x2000},     {"Serif", 0x4000},   {"Mono", 0x40},      {"Outline", 0x80},
};

// The work buffer: the name plus room for what the expansions insert.
class Work {
 public:
  // The limit is fixed at the original length plus 200 and does not follow later cuts. text_ must
  // stay declared before limit_, whose initialiser reads it.
  explicit Work(const char* name) : text_(name), limit_(text_.size() + 200) {}

  std::string& text() { return text_; }

  // Replaces [at, at + length) when the result still fits the buffer.
  bool Replace(size_t at, size_t length, std::string_view with) {
    // A replacement that would exceed the limit leaves the text untouched. The range must lie
    // inside the text, or the unsigned subtraction wraps.
    if (text_.size() - length + with.size() > limit_) return false;
    text_.replace(at, length, with);
    return true;
  }

  // Exactly six capitals and a plus sign count as a tag: "ABCDEF+Foo" becomes "Foo", while
  // "ABCDE1+Foo" stays whole.
  void StripSubsetTag() {
    if (text_.size() < 7 || text_[6] != '+') return;
    for (size_t i = 0; i < 6; ++i)
      if (text_[i] < 'A' || text_[i] > 'Z') return;
    text_.erase(0, 7);
  }

  void RemoveSeparators() {
    std::string kept;
    for (char c : text_)
      if (!IsSeparator(c)) kept.push_back(c);
    text_ = kept;
  }

  // Spaces and dots do not end the name here; they are left for RemoveSeparators. A name that
  // starts with one of the three marks becomes empty.
  void CutAtFirstSeparator() {
    const size_t at = text_.find_first_of(",-_");
    if (at != std::string::npos) text_.resize(at);
  }

  void ExpandStyleAbbreviations() {
    for (const WordPair& pair : kStyleWords) {
      const size_t at = text_.find(pair.abbreviation);
      if (at == std::string::npos) continue;
      const size_t end = at + std::strlen(pair.abbreviation);
      // A lower-case letter after the match means it is the start of a longer word, so the "It" in
      // "Italic" is left alone. "FooMdIt" becomes "FooMediumItalic". Only the first occurrence of
      // an abbreviation is examined.
      if (end < text_.size() && std::islower(static_cast<unsigned char>(text_[end]))) continue;
      Replace(at, end - at, pair.full);
    }
  }

  // The first word of the table found in a lower-case copy is removed where it was found.
  template <size_t N>
  ASUns32 TakeWord(const WordValue (&table)[N], ASUns32 fallback) {
    // Lower-casing byte by byte keeps the length, so a position found in the copy is valid in
    // text_. Table order decides which word wins, not its place in the name.
    std::string lower = text_;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const WordValue& row : table) {
      const size_t at = lower.find(row.word);
      if (at == std::string::npos) continue;
      text_.erase(at, std::strlen(row.word));
      return row.value;
    }
    return fallback;
  }

  // Unlike TakeWord, this goes through the whole table and combines the matches: "SansItalic"
  // gives 0x4 | 0x2000 = 0x2004.
  ASUns32 TakeStyleFlags() {
    ASUns32 flags = 0;
    for (const WordValue& row : kStyleFlags) {
      const size_t at = text_.find(row.word);
      if (at == std::string::npos) continue;
      flags |= row.value;
      text_.erase(at, std::strlen(row.word));
    }
    return flags;
  }

  // "Foo55Bold" becomes "Foo55 Bold" after the capitals pass and "Foo 55 Bold" after the digits
  // pass.
  void InsertWordSpaces() {
    SpacePass([](char c) { return c >= 'A' && c <= 'Z'; });
    SpacePass([](char c) { return c >= '0' && c <= '9'; });
  }

  void ExpandLeadingFoundry() {
    const size_t end = std::min(text_.find(' '), text_.size());
    const std::string_view first(text_.data(), end);
    for (const WordPair& row : kFoundries) {
      // Compares the whole first word, so "ITC Foo" matches on "ITC" but "ITCx Foo" does not. Only
      // the first matching row is applied.
      if (first != row.abbreviation) continue;
      Replace(0, end, row.full);
      return;
    }
  }

  // "Foo MT" becomes "Foo". The first word is dropped together with its space, even if it is the
  // entire name, which then ends empty; a last word is dropped only if something stands before it.
  void DropFoundryWords() {
    size_t end = std::min(text_.find(' '), text_.size());
    if (IsFoundry(std::string_view(text_.data(), end)))
      text_.erase(0, end < text_.size() ? end + 1 : end);
    const size_t last = text_.rfind(' ');
    if (last == std::string::npos || last == 0) return;
    if (IsFoundry(std::string_view(text_).substr(last + 1))) text_.resize(last);
  }

  // Repeats from the end until a word is not a qualifier: "Foo Expert 55" loses "55", then
  // "Expert". The first word always remains, as the loop needs a space in front of the word it
  // cuts.
  void DropTrailingQualifiers() {
    for (;;) {
      const size_t last = text_.rfind(' ');
      if (last == std::string::npos) return;
      if (!IsQualifier(std::string_view(text_).substr(last + 1))) return;
      text_.resize(last);
    }
  }

 private:
  static bool IsSeparator(char c) {
    return c == ' ' || c == ',' || c == '-' || c == '.' || c == '_';
  }

  static bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }

  static bool IsFoundry(std::string_view word) {
    for (const WordPair& row : kFoundries)
      if (word == row.abbreviation || EqualIgnoringCase(word, row.full)) return true;
    return false;
  }

  static bool IsQualifier(std::string_view word) {
    for (const WordPair& row : kQualifiers)
      if (word == row.abbreviation || EqualIgnoringCase(word, row.full)) return true;
    // The digit loop would accept an empty word, so it is rejected first.
    if (word.empty()) return false;
    for (char c : word)
      if (c < '0' || c > '9') return false;
    return true;
  }

  // A space goes before a character of the class that starts or ends a run of its class; the
  // character after one given a space is copied untested.
  template <typename Class>
  void SpacePass(Class inClass) {
    const std::string source = text_;
    if (source.size() < 2) return;
    std::string out(1, source[0]);
    // Counts the spaces that can still be added within the limit. Once it reaches zero, characters
    // are copied without further spacing.
    size_t room = limit_ - std::min(limit_, source.size());
    for (size_t i = 1; i < source.size(); ++i) {
      const char c = source[i];
      // A run of capitals stays together up to the one that begins a word: in "ITCFoo" only F is
      // marked, as a lower-case letter follows it, giving "ITC Foo".
      const bool mark = inClass(c) && (!inClass(source[i - 1]) ||
                                       (i + 1 < source.size() && !inClass(source[i + 1])));
      if (mark && room > 0) {
        out.push_back(' ');
        --room;
        out.push_back(c);
        // Skipping the test for this character keeps short capital runs joined: "FooABar" becomes
        // "Foo ABar", where testing B as well would give "Foo A Bar".
        if (i + 1 < source.size()) out.push_back(source[++i]);
        continue;
      }
      out.push_back(c);
    }
    text_ = out;
  }

  std::string text_;
  size_t limit_;
};

void CopyOut(const std::string& text, char* out, ASSize capacity) {
  if (out && capacity > 0) ASStrLCopy(out, text.c_str(), capacity);
}

}  // namespace

// A null name is handled as an empty one and gives width 5, weight 400 and no flags.
// "ABCDEF+FooCondensed-BoldItalic" gives width 3, weight 700 and flags 0x4, with "Foo Condensed"
// as both spaced and family name, because the text after the hyphen counts only for the first
// three results.
void PDFontNameAnalyze(const char* fontName, char* spacedName, ASSize spacedCapacity,
                       char* familyName, ASSize familyCapacity, ASInt32* widthClass,
                       ASInt32* weight, ASUns32* styleFlags) {
  const char* name = fontName ? fontName : "";

  Work styles(name);
  styles.StripSubsetTag();
  styles.RemoveSeparators();
  styles.ExpandStyleAbbreviations();
  // Width goes before weight so that "ultracondensed" is already gone when the weight table looks
  // for "ultra".
  const ASUns32 width = styles.TakeWord(kWidths, 5);
  const ASUns32 heaviness = styles.TakeWord(kWeights, 400);
  const ASUns32 flags = styles.TakeStyleFlags();
  if (widthClass) *widthClass = static_cast<ASInt32>(width);
  if (weight) *weight = static_cast<ASInt32>(heaviness);
  if (styleFlags) *styleFlags = flags;

  Work words(name);
  words.StripSubsetTag();
  // The cut has to come before RemoveSeparators, which would delete the mark it looks for.
  words.CutAtFirstSeparator();
  words.RemoveSeparators();
  words.ExpandStyleAbbreviations();
  words.InsertWordSpaces();
  words.ExpandLeadingFoundry();
  // Copied out before the trimming below, so the spaced name keeps its foundry and qualifiers.
  CopyOut(words.text(), spacedName, spacedCapacity);

  words.DropFoundryWords();
  words.DropTrailingQualifiers();
  CopyOut(words.text(), familyName, familyCapacity);
}
