#include "support/text/as_text_lines.h"

#include <memory>

#include "support/core/as_errors.h"

namespace {

ASInt32 UnitCount(const ASUns16* units) {
  ASInt32 n = 0;
  while (units[n]) ++n;
  return n;
}

}  // namespace

ASInt32 ASTextMatchSeparatorAt(const ASUns16* position,
                               const std::vector<const ASUns16*>& separators) {
  for (const ASUns16* separator : separators) {
    ASInt32 n = 0;
    while (separator[n] && position[n] == separator[n]) ++n;
    if (n > 0 && !separator[n]) return n * 2;
  }
  return 0;
}

void ASTextSplitLines(ASText text, const std::vector<ASText>& separators,
                      std::vector<ASText>* lines) {
  if (!text || !lines) ASRaise(kASErrBadParm);
  // Each new line is owned here until it is in the list, so a failure leaks nothing.
  auto add = [&](const ASUns16* units, ASInt32 count) {
    std::unique_ptr<ASTextRec, void (*)(ASText)> line(ASTextNew(), &ASTextDestroy);
    if (count > 0) ASTextSetSizedUnicode(line.get(), units, count * 2, kUTF16HostEndian);
    lines->push_back(line.get());
    line.release();
  };
  if (ASTextIsEmpty(text)) {
    add(nullptr, 0);
    return;
  }
  // Units of the text and separators stay valid while their texts are not changed.
  std::vector<const ASUns16*> units;
  for (ASText separator : separators)
    if (separator && !ASTextIsEmpty(separator)) units.push_back(ASTextGetUnicode(separator));
  const ASUns16* all = ASTextGetUnicode(text);
  const ASInt32 length = UnitCount(all);
  ASInt32 start = 0, at = 0;
  while (at < length) {
    const ASInt32 matched = ASTextMatchSeparatorAt(all + at, units) / 2;
    if (matched == 0) {
      ++at;
      continue;
    }
    add(all + start, at - start);
    at += matched;
    start = at;
  }
  add(all + start, length - start);
}
