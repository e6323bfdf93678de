// The library's module resources, compiled in.
#include "support/core/as_resources.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// A row's position is the index callers pass, so the order of rows must not change; the third
// field is that index plus one, so "Courier" at index 7 carries 8. A new row also needs
// kASModuleResourceCount raised.
const ASModuleResourceEntry kTable[kASModuleResourceCount] = {
    {"GLYPHDATA", "glyphPDFDocEncoding", 1},
    {"GLYPHDATA", "glyphMacRomanString", 2},
    {"GLYPHDATA", "glyphMacExpertString", 3},
    {"GLYPHDATA", "glyphEncodeString", 4},
    {"GLYPHDATA", "glyphStdEncodingString", 5},
    {"GLYPHDATA", "glyphUnicodeString", 6},
    {"GLYPHDATA", "glyphHostEncoding", 7},
    {"RCDATA", "Courier", 8},
    {"RCDATA", "Courier-Oblique", 9},
    {"RCDATA", "Courier-Bold", 10},
    {"RCDATA", "Courier-BoldOblique", 11},
    {"RCDATA", "Helvetica", 12},
    {"RCDATA", "Helvetica-Oblique", 13},
    {"RCDATA", "Helvetica-Bold", 14},
    {"RCDATA", "Helvetica-BoldOblique", 15},
    {"RCDATA", "Times-Roman", 16},
    {"RCDATA", "Times-Italic", 17},
    {"RCDATA", "Times-Bold", 18},
    {"RCDATA", "Times-BoldItalic", 19},
    {"RCDATA", "Symbol", 20},
    {"RCDATA", "ZapfDingbats", 21},
    {"GLYPHRES", "glyphNameStringList", 22},
    {"GLYPHRES", "hostExpertEncoding", 23},
    {"GLYPHRES", "pdfDocEncoding", 24},
    {"TEXT", "psHeader", 25},
    {"RCDATA", "WXEEncInfo", 26},
    {"RCDATA", "WXEPDFDocEncInfo", 27},
    {"GLYPHDATA", "glyphFullStdEncoding", 28},
    {"GLYPHDATA", "glyphExpertEncoding", 29},
};

struct Resource {
  std::string_view type;
  std::string_view name;
  const void* data;
  ASSize size;
};

struct Registry {
  std::mutex lock;
  std::vector<Resource> resources;
};

// Built on the first call, so it is ready whichever source file's static initialiser registers
// first.
Registry& Resources() {
  static Registry* registry = new Registry();  // lives for the process; static initialisers use it
  return *registry;
}

// The first line of every PostScript job the library writes.
constexpr char kPSHeader[] = "%!PS-Adobe-3.0\n";

}  // namespace

// The size leaves out the array's closing NUL: 15 bytes of text, newline included.
AS_MODULE_RESOURCE(psHeader, "TEXT", "psHeader", kPSHeader, sizeof kPSHeader - 1);

const ASModuleResourceEntry* ASModuleResourceTableEntry(ASInt32 index) {
  return index >= 0 && index < kASModuleResourceCount ? &kTable[index] : nullptr;
}

void ASModuleResourceRegister(const char* type, const char* name, const void* data, ASSize size) {
  Registry& r = Resources();
  std::lock_guard<std::mutex> hold(r.lock);
  // Replacing in place keeps each (type, name) pair unique, which lets ASFindModuleResource stop
  // at its first match. The string views compare contents, so equal names from different literals
  // match.
  for (Resource& res : r.resources)
    if (res.type == type && res.name == name) {
      res.data = data;
      res.size = size;
      return;
    }
  r.resources.push_back({type, name, data, size});
}

// Turns the index into a (type, name) pair through kTable, then searches the registered data for
// that pair. The table holds no data itself, so a valid index still raises if nothing was
// registered under its names.
char* ASLoadModuleResource(ASInt32 index, ASInt32* lengthOut) {
  // Cleared before anything can raise, so a caller that catches the error finds length 0.
  if (lengthOut) *lengthOut = 0;
  const ASModuleResourceEntry* entry = ASModuleResourceTableEntry(index);
  if (!entry) ASRaise(kASErrNoResource);
  const void* data = nullptr;
  ASSize size = 0;
  {
    Registry& r = Resources();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const Resource& res : r.resources)
      if (res.type == entry->type && res.name == entry->name) {
        data = res.data;
        size = res.size;
      }
  }
  // The upper bound keeps size + 1 within 0x7FFFFFFF, so the length fits in ASInt32 below.
  if (!data || size == 0 || size > 0x7FFFFFFE) ASRaise(kASErrNoResource);
  auto* copy = static_cast<char*>(ASMalloc(size + 1));
  if (!copy) ASRaise(kASErrNoResource);
  std::memcpy(copy, data, size);
  // The terminator lies outside the reported length, so binary data may hold NULs of its own.
  copy[size] = 0;
  if (lengthOut) *lengthOut = static_cast<ASInt32>(size);
  return copy;
}

// ---- Numbered string resources -------------------------------------------

namespace {

struct StringRun {
  ASInt32 first;
  const char* const* texts;
  ASInt32 count;
};

struct StringRegistry {
  std::mutex lock;
  std::vector<StringRun> runs;
};

StringRegistry& Strings() {
  static StringRegistry* registry = new StringRegistry();  // static initialisers use it
  return *registry;
}

}  // namespace

void ASStringResourceRegister(ASInt32 first, const char* const* texts, ASInt32 count) {
  // Comparing with 0x7FFFFFFF - count avoids a sum that could overflow: with count 3, the highest
  // first accepted is 0x7FFFFFFC. A rejected run is dropped without an error.
  if (!texts || count <= 0 || first < 0 || first > 0x7FFFFFFF - count) return;
  StringRegistry& r = Strings();
  std::lock_guard<std::mutex> hold(r.lock);
  r.runs.push_back({first, texts, count});
}

const char* ASGetStringResource(ASInt32 number) {
  StringRegistry& r = Strings();
  std::lock_guard<std::mutex> hold(r.lock);
  // Searches newest first, so a later run wins an overlap. With runs at 100..104 and then
  // 102..103, number 102 reads texts[0] of the second; a null there is returned as it is, hiding
  // the older text.
  for (auto run = r.runs.rbegin(); run != r.runs.rend(); ++run)
    if (number >= run->first && number - run->first < run->count)
      return run->texts[number - run->first];
  return nullptr;
}

bool ASLoadStringResource(ASInt32 number, char* buffer, ASInt32 size) {
  const char* text = ASGetStringResource(number);
  if (!text) return false;
  // With no buffer or no room the call only reports whether the text exists.
  if (buffer && size > 0) {
    ASSize length = std::strlen(text);
    // One byte is kept for the terminator: with size 5, a 9-byte text is cut to 4 bytes and the
    // NUL goes to buffer[4].
    if (length > static_cast<ASSize>(size) - 1) length = static_cast<ASSize>(size) - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
  }
  return true;
}

const void* ASFindModuleResource(const char* type, const char* name, ASSize* sizeOut) {
  if (sizeOut) *sizeOut = 0;
  // Building a string view from a null pointer is undefined, so nulls must be turned away before
  // the comparisons.
  if (!type || !name) return nullptr;
  Registry& r = Resources();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const Resource& res : r.resources)
    if (res.type == type && res.name == name) {
      if (sizeOut) *sizeOut = res.size;
      return res.data;
    }
  return nullptr;
}
