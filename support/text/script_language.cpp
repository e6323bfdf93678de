// Scripts of two-letter language codes, the script-or-none answer, and the 16-bit swap under
// the name the font model publishes.
#include <cstring>

#include "support/text/as_text.h"

namespace {

// Looks up the script number of a two-letter language code by binary search in a constant table,
// next to two independent helpers for script numbers and byte swapping. The search relies on the
// table being sorted the way Compare ranks codes: unsigned bytes, the first before the second.
struct LanguageScript {
  char code[2];
  ASScript script;
};

// Sorted by code, first then second byte.
const LanguageScript kLanguages[] = {
    {{'a', 'r'}, 4}, {{'b', 'e'}, 7},  {{'b', 'g'}, 7},  {{'b', 'n'}, 13}, {{'c', 's'}, 29},
    {{'d', 'a'}, 0}, {{'d', 'e'}, 0},  {{'e', 'l'}, 6},  {{'e', 'n'}, 0},  {{'e', 's'}, 0},
    {{'f', 'i'}, 0}, {{'f', 'r'}, 0},  {{'g', 'u'}, 11}, {{'h', 'u'}, 29}, {{'h', 'y'}, 24},
    {{'i', 't'}, 0}, {{'i', 'w'}, 5},  {{'j', 'a'}, 1},  {{'k', 'a'}, 23}, {{'k', 'n'}, 16},
    {{'k', 'o'}, 3}, {{'l', 'o'}, 22}, {{'m', 'l'}, 17}, {{'m', 'n'}, 27}, {{'n', 'l'}, 0},
    {{'n', 'o'}, 0}, {{'o', 'r'}, 12}, {{'p', 'l'}, 29}, {{'p', 't'}, 0},  {{'r', 'o'}, 29},
    {{'r', 'u'}, 7}, {{'s', 'h'}, 7},  {{'s', 'i'}, 18}, {{'s', 'k'}, 29}, {{'s', 'l'}, 29},
    {{'s', 'r'}, 7}, {{'s', 'v'}, 0},  {{'t', 'a'}, 14}, {{'t', 'e'}, 15}, {{'t', 'h'}, 21},
    {{'u', 'k'}, 7}, {{'u', 'z'}, 8},  {{'v', 'i'}, 30}, {{'z', 'h'}, 2},
};
// Checks the row count alone, so a new row must also be put at its sorted place by hand.
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 44);

int Compare(const LanguageScript& row, const unsigned char* code) {
  if (static_cast<unsigned char>(row.code[0]) != code[0])
    return static_cast<unsigned char>(row.code[0]) < code[0] ? -1 : 1;
  if (static_cast<unsigned char>(row.code[1]) != code[1])
    return static_cast<unsigned char>(row.code[1]) < code[1] ? -1 : 1;
  return 0;
}

}  // namespace

// 31 passes unchanged, 32 becomes kASScriptNone.
ASScript ASScriptOrNone(ASScript script) { return script < 32 ? script : kASScriptNone; }

ASScript ASLanguageToScript(const char* twoLetters) {
  // Two bytes are read and the rest ignored, so "en-US" answers as "en". Upper case matches no
  // row, nor does a single letter, whose terminator becomes the second byte.
  if (!twoLetters || !twoLetters[0]) return -1;
  const unsigned char code[2] = {static_cast<unsigned char>(twoLetters[0]),
                                 static_cast<unsigned char>(twoLetters[1])};
  ASInt32 low = 0, high = static_cast<ASInt32>(sizeof kLanguages / sizeof kLanguages[0]) - 1;
  while (low <= high) {
    const ASInt32 mid = (low + high) / 2;
    const int c = Compare(kLanguages[mid], code);
    if (c == 0) return kLanguages[mid].script;
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  // Unknown codes give -1 because 0 is a real answer, as for "en".
  return -1;
}

void ASSwapBytes16(void* buffer, ASInt32 count) {
  if (!buffer) return;
  auto* bytes = static_cast<unsigned char*>(buffer);
  // The count is in 16-bit units, not bytes. Moving single bytes lets the buffer start at an odd
  // address.
  for (ASInt32 i = 0; i < count; ++i) {
    const unsigned char first = bytes[2 * i];
    bytes[2 * i] = bytes[2 * i + 1];
    bytes[2 * i + 1] = first;
  }
}
