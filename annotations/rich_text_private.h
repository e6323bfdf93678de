// What the rich-text parser, writer and the annotation contents share inside the module.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "annotations/rich_text.h"
#include "support/core/as_memory.h"

// ---- Run lists ----
// Appends the run under the key equal to the list's entry count; the list takes the run (also
// when the put fails, the run is destroyed).
void RichTextAppendRun(ASCab runs, ASCab run);
// The entry under the count minus one when it is a run, else null. Borrowed.
ASCab RichTextLastRun(ASCab runs);
// Calls visit(run, isLast) for every sub-cabinet of the list in key order; isLast is true for the
// list's last entry, whatever its type.
template <class Visit>
void RichTextEnumRuns(ASCab runs, Visit&& visit);

// The text's UTF-16 units (host order), borrowed from the text object.
std::u16string_view RichTextUnits(ASText text);

// ---- Style reader ----
// Stores each recognised declaration of the style text into the target, overwriting values.
void RichTextReadStyle(const ASUns16* style, ASCab target);

// ---- Writer ----
// One conversion of a run list to markup: constructed, fed every entry in order, finished once.
class CRichTextOutput : public LarkStdBase {
 public:
  // Keeps a copy of the base style (an empty one without); no body style without a base.
  CRichTextOutput(ASCab baseStyle, ASBool bodyStyle);
  ~CRichTextOutput() override;
  CRichTextOutput(const CRichTextOutput&) = delete;
  CRichTextOutput& operator=(const CRichTextOutput&) = delete;

  // Writes one run; in body mode only its style, as attributes of the body element.
  void WriteRun(ASCab run, bool bodyMode);
  // Feeds every entry of the list in key order.
  void WriteRuns(ASCab runs);
  // Closes the markup and answers a copy of it (ASCII).
  std::string Finish();

 private:
  void Open();
  void StartParagraph(ASAtom dir);
  void Put(const char* bytes, size_t count);
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  static void Collect(const uint8_t* bytes, int32_t count, void* self);

  ASInt16 lastRun_ = 0;
  ASInt32 runCounter_ = 0;
  ASInt16 paragraphOpen_ = 0;
  ASInt16 paragraphPending_ = 0;
  ASInt16 bodyStyle_ = 0;
  ASStm stm_ = nullptr;
  std::string output_;
  ASCab baseStyle_ = nullptr;
};

// ---- Template definitions ----
namespace rich_text_detail {
template <class Visit>
struct EnumState {
  Visit* visit;
  ASInt32 count;
  ASInt32 seen;
};
template <class Visit>
ASBool EnumProc(ASCab cab, const char* key, ASInt16 type, void* data) {
  auto* state = static_cast<EnumState<Visit>*>(data);
  ++state->seen;
  if (type == kASValueCabinet) (*state->visit)(ASCab_GetCab(cab, key), state->seen == state->count);
  return true;
}
}  // namespace rich_text_detail

template <class Visit>
void RichTextEnumRuns(ASCab runs, Visit&& visit) {
  using V = std::remove_reference_t<Visit>;
  rich_text_detail::EnumState<V> state{&visit, ASCabNumEntries(runs), 0};
  ASCab_Enum(runs, &rich_text_detail::EnumProc<V>, &state);
}
