// Page labels: label dictionaries, the label tree lookup, label texts and finding a page by label.
#include "document/pd_page_label.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "document/pd_perm.h"
#include "support/core/as_strings.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Past this depth a Kids chain is taken for a loop.
constexpr int kMaxTreeDepth = 64;
// Room for the number part of a label with its terminator, so at most 99 characters; the prefix is
// joined afterwards and is not bound by it.
constexpr ASInt32 kLabelTextSize = 100;

ASBool IsStyle(ASAtom style) {
  for (const char* name : {"D", "R", "r", "A", "a", "None"})
    if (style == Atom(name)) return true;
  return false;
}

// Walks down Kids by their Limits to one leaf and scans its Nums, which hold key and value in
// turn. With atOrBefore it answers the entry with the greatest key not above key, otherwise the
// one with the smallest key not below it. Both rely on ascending keys. foundKey is written only
// when an entry is answered.
CosObj FindIn(CosObj node, ASInt32 key, ASInt32* foundKey, bool atOrBefore, int depth) {
  if (depth > kMaxTreeDepth || CosObjGetType(node) != CosDict) return CosNewNull();
  CosObj kids = CosDictGet(node, Atom("Kids"));
  if (CosObjGetType(kids) == CosArray) {
    ASInt32 n = CosArrayLength(kids);
    for (ASInt32 i = 0; i < n; ++i) {
      CosObj limits = CosDictGet(CosArrayGet(kids, i), Atom("Limits"));
      // A kid without usable Limits ends the search with null, because the order of the kids can
      // no longer be judged.
      if (CosObjGetType(limits) != CosArray || CosArrayLength(limits) < 2) return CosNewNull();
      ASInt32 low = CosIntegerValue(CosArrayGet(limits, 0));
      ASInt32 high = CosIntegerValue(CosArrayGet(limits, 1));
      if (low <= key && key <= high)
        return FindIn(CosArrayGet(kids, i), key, foundKey, atOrBefore, depth + 1);
      // The key lies in the gap before this kid. The next entry is then this kid's first, while
      // the entry at or before is the previous kid's last, which the leaf scan reaches by running
      // off its end.
      if (key < low) {
        if (!atOrBefore) return FindIn(CosArrayGet(kids, i), key, foundKey, atOrBefore, depth + 1);
        if (i == 0) return CosNewNull();
        return FindIn(CosArrayGet(kids, i - 1), key, foundKey, atOrBefore, depth + 1);
      }
    }
    // The key is past every kid's upper limit, so the nearest earlier entry is the last one of the
    // last kid.
    if (atOrBefore && n > 0)
      return FindIn(CosArrayGet(kids, n - 1), key, foundKey, atOrBefore, depth + 1);
    return CosNewNull();
  }
  CosObj nums = CosDictGet(node, Atom("Nums"));
  if (CosObjGetType(nums) != CosArray) return CosNewNull();
  // Counts pairs; an odd element left at the end is ignored.
  ASInt32 n = CosArrayLength(nums) / 2;
  if (n < 1) return CosNewNull();
  for (ASInt32 i = 0; i < n; ++i) {
    ASInt32 k = CosIntegerValue(CosArrayGet(nums, 2 * i));
    if (k == key || (k > key && !atOrBefore)) {
      *foundKey = k;
      return CosArrayGet(nums, 2 * i + 1);
    }
    // The scan has just passed the key, so the pair before it is the answer. With keys 0, 4, 10
    // and key 7 it stops at i = 2 and answers key 4 from index 2 and its value from index 3.
    if (k > key) {
      if (i == 0) return CosNewNull();
      *foundKey = CosIntegerValue(CosArrayGet(nums, 2 * i - 2));
      return CosArrayGet(nums, 2 * i - 1);
    }
  }
  if (!atOrBefore) return CosNewNull();
  *foundKey = CosIntegerValue(CosArrayGet(nums, 2 * n - 2));
  return CosArrayGet(nums, 2 * n - 1);
}

ASInt32 PageCount(PDDoc doc) { return PDDocGetNumPages(doc); }

// The UTF-8 bytes of a text: the one form searched texts and prefixes are compared in.
std::string Utf8Of(ASText text) {
  // The copy belongs to this function and is released with ASFree once the string holds the bytes.
  char* bytes = static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
  if (!bytes) return {};
  std::string out(bytes);
  ASFree(bytes);
  return out;
}

// Converts the prefix from PDF text to UTF-8 so that it can be compared with a searched text byte
// by byte. The temporary text is destroyed on the raising path too. A missing or empty prefix
// gives an empty string.
std::string PrefixUtf8(PDPageLabel label) {
  ASInt32 length = 0;
  const char* prefix = PDPageLabelGetPrefix(label, &length);
  if (!prefix || length <= 0) return {};
  ASText text = ASTextFromPDFText(prefix, length);
  std::string out;
  try {
    out = Utf8Of(text);
  } catch (...) {
    ASTextDestroy(text);
    throw;
  }
  ASTextDestroy(text);
  return out;
}

// The cast matters because UTF-8 bytes from 0x80 up can be negative as char, which isspace does
// not accept.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A decimal number of digits only; false when empty, not digits, or past 2^62.
bool DecimalValue(const std::string& s, ASInt64* value) {
  if (s.empty()) return false;
  ASInt64 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying: v is then below 2^59, so v * 10 + 9 still fits in 64 bits.
    if (v > (std::numeric_limits<ASInt64>::max() / 16)) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// strchr also finds the terminating zero of its string, so a zero character has to be excluded
// separately.
bool IsRomanLetter(char c) { return std::strchr("ivxlcdmIVXLCDM", c) != nullptr && c != '\0'; }

// The page within [first, last] whose label is `rest` in the range, or -1.
ASInt32 ParseInRange(PDPageLabel label, const std::string& text, ASInt32 first, ASInt32 last) {
  // Reverses PDDocGetPageLabelText for one range: strips the prefix, reads the rest in the range's
  // style, then turns the number into a page. Prefix and letter case must match exactly.
  std::string prefix = PrefixUtf8(label);
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) return -1;
  std::string rest = text.substr(prefix.size());
  ASAtom style = PDPageLabelGetStyle(label);
  ASInt64 value = 0;
  if (style == Atom("None")) {
    if (!rest.empty()) return -1;
    value = 1;
  } else if (rest.empty()) {
    return -1;
  } else if (style == Atom("R") || style == Atom("r")) {
    bool upper = style == Atom("R");
    for (char c : rest)
      if (!IsRomanLetter(c) || (upper ? !std::isupper(static_cast<unsigned char>(c))
                                      : !std::islower(static_cast<unsigned char>(c))))
        return -1;
    if (!PDPageLabelRomanValue(rest.data(), static_cast<ASInt32>(rest.size()), &value)) return -1;
  } else if (style == Atom("A") || style == Atom("a")) {
    char base = style == Atom("A") ? 'A' : 'a';
    for (char c : rest)
      if (c != rest[0] || c < base || c > base + 25) return -1;
    // Letters repeat after z, so all must be the same: "cc" is 3 + 26 * 1 = 29.
    value = (rest[0] - base + 1) + 26 * static_cast<ASInt64>(rest.size() - 1);
  } else if (!DecimalValue(rest, &value)) {
    return -1;
  }
  // For a range starting at page index 4 with start 10, the number 12 gives 4 + 12 - 10 = 6. The
  // sum is 64-bit because the typed number may be huge; the range check comes before narrowing.
  ASInt64 page = static_cast<ASInt64>(first) + value - PDPageLabelGetStart(label);
  if (page < first || page > last) return -1;
  return static_cast<ASInt32>(page);
}

ASInt32 FindByLabelText(PDDoc doc, const std::string& text) {
  ASInt32 count = PageCount(doc);
  ASInt32 first = -1, last = -1;
  // Page 0 decides the mode: if it has no label, or the preference is off, the text is read as a
  // plain one-based page number.
  if (CorePrefPageLabelFlag()) PDDocGetPageLabel(doc, 0, &first, &last);
  if (first >= 0) {
    // Steps from range to range rather than page to page. When several ranges produce the same
    // label, the earliest page wins.
    for (ASInt32 c = 0; c < count && c >= 0;) {
      PDPageLabel label = PDDocGetPageLabel(doc, c, &first, &last);
      if (first < 0) break;
      ASInt32 page = ParseInRange(label, text, first, last);
      if (page >= 0) return page;
      // Each round must move forward; a range ending before c would repeat forever.
      if (last < c) break;
      c = last + 1;
    }
    return -1;
  }
  ASInt64 value = 0;
  if (!DecimalValue(text, &value) || value < 1 || value > count) return -1;
  return static_cast<ASInt32>(value - 1);
}

}  // namespace

// ---- Label dictionaries ----

ASBool PDPageLabelIsValid(PDPageLabel label) {
  // Absent entries are accepted, since the getters supply defaults for them; an entry that is
  // present must have the right type and value.
  if (CosObjGetType(label) != CosDict) return false;
  CosObj type = CosDictGet(label, Atom("Type"));
  if (CosObjGetType(type) != CosNull &&
      (CosObjGetType(type) != CosName || CosNameValue(type) != Atom("PageLabel")))
    return false;
  CosObj style = CosDictGet(label, Atom("S"));
  if (CosObjGetType(style) != CosNull &&
      (CosObjGetType(style) != CosName || !IsStyle(CosNameValue(style))))
    return false;
  CosObj prefix = CosDictGet(label, Atom("P"));
  if (CosObjGetType(prefix) != CosNull && CosObjGetType(prefix) != CosString) return false;
  CosObj start = CosDictGet(label, Atom("St"));
  if (CosObjGetType(start) != CosNull &&
      (CosObjGetType(start) != CosInteger || CosIntegerValue(start) < 1))
    return false;
  return true;
}

// Compares effective values, so a label without St equals one with St 1, and one without S equals
// one with the style None. Invalid labels equal nothing, not even themselves.
ASBool PDPageLabelEqual(PDPageLabel a, PDPageLabel b) {
  if (!PDPageLabelIsValid(a) || !PDPageLabelIsValid(b)) return false;
  if (PDPageLabelGetStyle(a) != PDPageLabelGetStyle(b)) return false;
  if (PDPageLabelGetStart(a) != PDPageLabelGetStart(b)) return false;
  ASInt32 la = 0, lb = 0;
  const char* pa = PDPageLabelGetPrefix(a, &la);
  const char* pb = PDPageLabelGetPrefix(b, &lb);
  return la == lb && (la == 0 || std::memcmp(pa, pb, static_cast<size_t>(la)) == 0);
}

PDPageLabel PDPageLabelFromCosObj(CosObj obj) {
  return PDPageLabelIsValid(obj) ? obj : CosNewNull();
}

PDPageLabel PDPageLabelCheck(PDPageLabel label) {
  if (!PDPageLabelIsValid(label)) ASRaise(kPDErrBadPageLabel);
  return label;
}

ASAtom PDPageLabelGetStyle(PDPageLabel label) {
  if (!PDPageLabelIsValid(label)) return Atom("None");
  CosObj style = CosDictGet(label, Atom("S"));
  return CosObjGetType(style) == CosName ? CosNameValue(style) : Atom("None");
}

const char* PDPageLabelGetPrefix(PDPageLabel label, ASInt32* length) {
  // The length is cleared first so that every null answer comes with 0. An empty prefix string is
  // answered like a missing one.
  if (length) *length = 0;
  if (!PDPageLabelIsValid(label)) return nullptr;
  CosObj prefix = CosDictGet(label, Atom("P"));
  if (CosObjGetType(prefix) != CosString) return nullptr;
  ASInt32 n = 0;
  const char* bytes = CosStringValue(prefix, &n);
  if (n <= 0) return nullptr;
  if (length) *length = n;
  return bytes;
}

ASInt32 PDPageLabelGetStart(PDPageLabel label) {
  if (!PDPageLabelIsValid(label)) return 1;
  CosObj start = CosDictGet(label, Atom("St"));
  return CosObjGetType(start) == CosInteger ? CosIntegerValue(start) : 1;
}

PDPageLabel PDPageLabelNew(PDDoc doc, ASAtom style, const char* prefix, ASInt32 prefixLength,
                           ASInt32 start) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  // The prefix may live in a dictionary this call changes: keep a copy of our own.
  std::string ownPrefix;
  if (prefix && prefixLength > 0) ownPrefix.assign(prefix, static_cast<size_t>(prefixLength));
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj label = CosNewDict(cos, 1);
  // Defaults are left out of the dictionary and come back from the getters: None writes no S, and
  // a start of 1 or less writes no St and so reads as 1.
  if (style != Atom("None")) CosDictPut(label, Atom("S"), CosNewName(cos, 0, style));
  if (start > 1) CosDictPut(label, Atom("St"), CosNewInteger(cos, 0, start));
  if (!ownPrefix.empty())
    CosDictPut(label, Atom("P"),
               CosNewString(cos, 0, ownPrefix.data(), static_cast<ASInt32>(ownPrefix.size())));
  // A style outside the accepted names is caught only here, after the dictionary has been built,
  // and raises.
  return PDPageLabelCheck(label);
}

// ---- The label tree ----

ASBool PDDocHasPageLabels(PDDoc doc) {
  PDDocReadAhead(doc, 4, 0);
  return CosDictKnown(CosDocGetRoot(PDDocGetCosDoc(doc)), Atom("PageLabels"));
}

PDNumTree PDDocGetPageLabelTree(PDDoc doc) {
  PDDocReadAhead(doc, 4, 0);
  CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  if (CosObjGetType(catalog) != CosDict) return CosNewNull();
  return CosDictGet(catalog, Atom("PageLabels"));
}

CosObj PDPageLabelTreeFind(PDNumTree tree, ASInt32 key, ASInt32* foundKey, ASBool atOrBefore) {
  ASInt32 found = -1;
  CosObj value = CosNewNull();
  // A raise on a damaged tree is swallowed and looks like a missing entry: null and -1. Callers
  // can therefore test the found key alone.
  if (ASCatchToCode([&] { value = FindIn(tree, key, &found, atOrBefore, 0); }) != 0 ||
      CosObjGetType(value) == CosNull) {
    value = CosNewNull();
    found = -1;
  }
  if (foundKey) *foundKey = found;
  return value;
}

// Finds the label in force on a page and the range it covers. With keys 0 and 4 in a ten-page
// document, page 2 gives 0 to 3 and page 7 gives 4 to 9. A page out of range or without a label
// gives null and -1 for both ends. The label itself is not validated here.
PDPageLabel PDDocGetPageLabel(PDDoc doc, ASInt32 page, ASInt32* first, ASInt32* last) {
  ASInt32 f = -1, l = -1;
  PDPageLabel label = CosNewNull();
  ASInt32 count = PageCount(doc);
  if (page >= 0 && page < count) {
    PDNumTree tree = PDDocGetPageLabelTree(doc);
    label = PDPageLabelTreeFind(tree, page, &f, true);
    if (CosObjGetType(label) != CosNull) {
      ASInt32 next = -1;
      if (page < std::numeric_limits<ASInt32>::max())
        PDPageLabelTreeFind(tree, page + 1, &next, false);
      // With no later entry, or one past the end of the document, the range runs to the last page.
      l = next > 0 && next <= count ? next - 1 : count - 1;
    } else {
      f = -1;
    }
  }
  if (first) *first = f;
  if (last) *last = l;
  return label;
}

// ---- Label text ----

ASInt32 PDPageLabelRomanText(ASInt64 n, char* buffer, ASInt32 size) {
  if (!buffer || size < 1) return 0;
  if (n < 1) {
    buffer[0] = '\0';
    return 0;
  }
  ASInt64 room = size - 1;
  // Limits the run of m's, and so the loop below, while keeping the letters that survive. With
  // size 4, 5004 becomes 3004, "mmmiv", which is cut to "miv", the same last three letters the
  // full number has.
  if (n > room * 1000) n = n % 1000 + room * 1000;
  static const struct {
    ASInt32 value;
    const char* letters;
  } kSteps[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                {5, "v"},    {4, "iv"},   {1, "i"}};
  std::string text;
  // Greedy from the largest step, with the subtractive pairs as steps of their own: 1994 takes m,
  // cm, xc, iv.
  for (const auto& step : kSteps) {
    while (n >= step.value) {
      text += step.letters;
      n -= step.value;
    }
  }
  // A full buffer keeps the last letters.
  if (static_cast<ASInt64>(text.size()) > room) text.erase(0, text.size() - room);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<ASInt32>(text.size());
}

ASInt32 PDPageLabelLetterText(ASInt64 n, char* buffer, ASInt32 size) {
  if (!buffer || size < 1) return 0;
  ASInt32 length = 0;
  if (n >= 1) {
    char letter = static_cast<char>('a' + (n - 1) % 26);
    // Rounds n / 26 up: 29 gives "cc" and 52 gives "zz". The count is then capped to leave room
    // for the terminator.
    ASInt64 times = n / 26 + (n % 26 != 0);
    if (times > size - 1) times = size - 1;
    length = static_cast<ASInt32>(times);
    std::memset(buffer, letter, static_cast<size_t>(length));
  }
  buffer[length] = '\0';
  return length;
}

// Reads either case and does not insist on the usual spelling: "iiii" is 4. ParseInRange checks
// the case beforehand. value is written only on success.
ASBool PDPageLabelRomanValue(const char* text, ASInt32 length, ASInt64* value) {
  static const char kDigits[] = "0ivxlcdm";
  static const ASInt64 kValues[] = {0, 1, 5, 10, 50, 100, 500, 1000};
  ASInt64 previous = 0, sum = 0;
  for (ASInt32 i = 0; i < length; ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    // The search skips the placeholder at index 0, which keeps letters and values aligned; the
    // test of c stops strchr from matching the terminator.
    const char* at = c ? std::strchr(kDigits + 1, c) : nullptr;
    if (!at) return false;
    ASInt64 v = kValues[at - kDigits];
    // Each value waits in previous until the next letter shows whether it is added or subtracted.
    // For "xiv", x adds 10, then i before v adds 5 - 1 = 4 and clears previous, giving 14.
    if (previous != 0) {
      if (previous < v) {
        sum += v - previous;
        v = 0;
      } else {
        sum += previous;
      }
    }
    previous = v;
    if (sum > (ASInt64{1} << 50)) return false;
  }
  *value = sum + previous;
  return true;
}

void ASTextSetDecimal(ASText text, ASInt64 value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  ASTextSetEncoded(text, digits, 0);
}

void PDDocGetPageLabelText(PDDoc doc, ASInt32 page, ASText text) {
  // A page without a label (most documents have none) is the common case: it takes the
  // decimal page number without raising.
  bool labelled = false;
  // Any raise, even after the page was found to be labelled, ends in the decimal page number
  // below, so the caller still gets a text.
  ASErrorCode error = ASCatchToCode([&] {
    ASInt32 first = -1, last = -1;
    PDPageLabel label = PDDocGetPageLabel(doc, page, &first, &last);
    if (first < 0 || !CorePrefPageLabelFlag()) return;
    labelled = true;
    // Page 6 in a range from index 4 with start 10 is number 12; ParseInRange does the reverse.
    ASInt64 n = static_cast<ASInt64>(PDPageLabelGetStart(label)) + page - first;
    char number[kLabelTextSize] = {};
    ASAtom style = PDPageLabelGetStyle(label);
    if (style == Atom("R") || style == Atom("r")) {
      PDPageLabelRomanText(n, number, kLabelTextSize);
    } else if (style == Atom("A") || style == Atom("a")) {
      PDPageLabelLetterText(n, number, kLabelTextSize);
    } else if (style != Atom("None")) {
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(n));
    }
    // Only the number is raised to capitals; the prefix is joined later and keeps its case.
    if (style == Atom("R") || style == Atom("A"))
      for (char& c : number) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string whole = PrefixUtf8(label) + number;
    ASTextSetUnicode(text, whole.c_str(), kUTF8);
  });
  if (error != 0 || !labelled) ASTextSetDecimal(text, static_cast<ASInt64>(page) + 1);
}

ASInt32 PDDocGetPageLabelString(PDDoc doc, ASInt32 page, char* buffer, ASInt32 bufferLength) {
  ASText text = ASTextNew();
  ASInt32 length = 0;
  ASErrorCode error = ASCatchToCode([&] {
    PDDocGetPageLabelText(doc, page, text);
    // A label with style None and no prefix yields an empty text, which is raised as an error
    // here.
    if (ASTextIsEmpty(text)) ASRaise(kASErrGeneral);
    const char* host = ASTextGetEncoded(text, CoreGetHostEncoding());
    // This is the full length, whatever the buffer holds, so a null buffer can be used to ask for
    // the size needed.
    length = static_cast<ASInt32>(std::strlen(host));
    if (buffer && bufferLength > 0) ASStrLCopy(buffer, host, static_cast<ASSize>(bufferLength));
  });
  ASTextDestroy(text);
  if (error != 0) ASRaise(error);
  return length;
}

ASInt32 PDDocFindPageByLabel(PDDoc doc, ASText text) {
  if (!text || ASTextIsEmpty(text)) return -1;
  std::string bytes = Trim(Utf8Of(text));
  if (bytes.empty()) return -1;
  ASInt32 page = FindByLabelText(doc, bytes);
  if (page >= 0) return page;
  // Labels are tried first; only then does a number in parentheses count as a physical page, so
  // "(12)" gives index 11.
  if (bytes.size() >= 3 && bytes.front() == '(' && bytes.back() == ')') {
    std::string inside = Trim(bytes.substr(1, bytes.size() - 2));
    ASInt64 value = 0;
    if (DecimalValue(inside, &value) && value >= 1 && value <= PageCount(doc))
      return static_cast<ASInt32>(value - 1);
  }
  return -1;
}

ASInt32 PDDocFindPageByLabelString(PDDoc doc, const char* text, ASInt32 length) {
  if (!text || length <= 0) return -1;
  ASText obj = ASTextFromSizedEncoded(text, length, CoreGetHostEncoding());
  ASInt32 page = -1;
  // Caught so that the temporary text is destroyed before the error is raised again.
  ASErrorCode error = ASCatchToCode([&] { page = PDDocFindPageByLabel(doc, obj); });
  ASTextDestroy(obj);
  if (error != 0) ASRaise(error);
  return page;
}
