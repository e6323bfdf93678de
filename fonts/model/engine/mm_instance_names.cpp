// Multiple-master instance names: the whole name when the font set knows it, else the base font
// with the coordinates read from the name.
#include "fonts/model/engine/mm_instance_names.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/engine/engine_queries.h"

namespace {

constexpr size_t kInstanceScanLimit = 300;
constexpr size_t kInstanceNumberLimit = 299;
constexpr size_t kInstanceMaxCoordinates = 4;

bool InstanceNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// The coordinates after the first "_": at most four; a number that runs to the end of the name
// or past the length limit ends the reading unread.
size_t InstanceCoordinates(const char* text, float* out) {
  size_t read = 0;
  const char* p = text;
  while (read < kInstanceMaxCoordinates) {
    while (*p && !InstanceNumberChar(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    if (*p == '-') ++p;
    bool dot = false;
    while ((*p >= '0' && *p <= '9') || (*p == '.' && !dot)) {
      if (*p == '.') dot = true;
      ++p;
    }
    const size_t length = static_cast<size_t>(p - start);
    if (!*p || length > kInstanceNumberLimit) break;
    char number[kInstanceNumberLimit + 1];
    std::memcpy(number, start, length);
    number[length] = 0;
    float value = 0;
    if (std::sscanf(number, "%f", &value) != 1) value = 0;
    out[read++] = value;
  }
  return read;
}

}  // namespace

void KVFindFontByInstanceName(Tessel_NT_MT::CKVFontDict* font, float* vector, ASInt32* count,
                              const CKVFontSet& set, const char* name, ASInt32 options) {
  const ASInt32 room = *count > 0 ? *count : 0;
  font->Reset();
  *count = 0;
  const char* underscore =
      name ? static_cast<const char*>(std::memchr(name, '_', strnlen(name, kInstanceScanLimit)))
           : nullptr;
  if (!underscore) return;
  // 1. An instance the font set knows by its whole name brings its own vector.
  Tessel_NT_MT::CKVFontDict whole = set.FindFontSimple(name, options).font;
  if (whole.IsSet()) {
    const ASInt32 axes = font_engine::NumDesignAxes(whole);
    std::vector<float> values(static_cast<size_t>(axes > 0 ? axes : 0));
    const ASInt32 known =
        axes > 0 && font_engine::DefaultDesignVector(whole, values.data()) ? axes : 0;
    *count = known;
    if (known > room) return;
    if (known > 0) std::memcpy(vector, values.data(), values.size() * sizeof(float));
    *font = whole;
    return;
  }
  // 2. The base font, or its shadow font when that carries the same name or none.
  const std::string base(name, static_cast<size_t>(underscore - name));
  Tessel_NT_MT::CKVFontDict found = set.FindFontSimple(base.c_str(), options).font;
  if (!found.IsSet()) return;
  Tessel_NT_MT::CKVFontDict shadow = font_engine::ShadowFont(found);
  if (shadow.IsSet()) {
    Tessel_NT_MT::CTesselStringAtom shadowName = shadow.GetFontName();
    const char* text = shadowName.Text();
    if (text && *text && base != text) return;
    found = shadow;
  }
  // 3. As many coordinates in the name as the font has axes.
  const ASInt32 axes = font_engine::NumDesignAxes(found);
  if (axes <= 0) return;
  if (axes > room) {
    *count = axes;
    return;
  }
  float read[kInstanceMaxCoordinates];
  if (InstanceCoordinates(underscore + 1, read) != static_cast<size_t>(axes)) return;
  std::memcpy(vector, read, static_cast<size_t>(axes) * sizeof(float));
  *count = axes;
  *font = found;
}
