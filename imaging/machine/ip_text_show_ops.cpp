// The text-showing operators Tj, TJ, ' and ". Each run record is measured once (its start,
// advance and device bounds); a drawing pass reads them back and never moves the text position.
// Per pass a run is counted, measured, told to the listeners, culled, greeked or drawn; every
// way that returns normally counts its string bytes once.
#include "imaging/machine/ip_text_show_ops.h"

#include <cstring>

#include "frame/colour/colour_small.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_draw.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics.h"
#include "postscript/port/pd_page_t3_usage.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASUns8 kRenderBits[8] = {1, 2, 3, 0, 5, 6, 7, 4};
// Arrays with more string bytes than this are drawn string by string unless they clip.
constexpr ASUns32 kWholeRunBytes = 8000;
constexpr size_t kElementBytes = sizeof(IPOperand);

ASRealRect RecordBox(const ASUns8* record) {
  ASRealRect box;
  std::memcpy(&box, record, sizeof box);
  return box;
}
float RecordAdvance(const ASUns8* record) { return IPReadAt<float>(record + 16); }
ASRealPoint RecordStart(const ASUns8* record) {
  return {IPReadAt<float>(record + 20), IPReadAt<float>(record + 24)};
}
ASUns32 RecordData(const ASUns8* record) { return IPReadAt<ASUns32>(record + 28); }

PDFont FontOrRaise(IPMachine* m) {
  PDFont font = m->gstate->font < 0 ? nullptr : m->CurrentFont();
  if (!font) ASRaise(kIEErrNoFont);
  return font;
}

bool IsType3(PDFont font) { return PDFontGetSubtype(font) == ASPredefinedAtom<"Type3">(); }

// Text shown with text knockout on while the state paints with transparency makes its text
// object knock out its own glyphs.
void NoteKnockout(IPMachine* m) {
  ASUns8* object = IPMachineTextObjectRecord(m);
  if (!object) return;
  const ASUns32 flags = IPReadAt<ASUns32>(object + 16);
  if (flags & kIPTextObjectKnockout) return;
  const IEGStateRec& g = *m->gstate.get();
  const bool transparent = g.fillColor.alpha < 1.0f || g.strokeColor.alpha < 1.0f ||
                           GrafonBlendModeFromAtom(GrafonBlendModeFromList(g.blendModes)) != 0;
  if (g.textKnockout && transparent) IPWriteAt<ASUns32>(object + 16, flags | kIPTextObjectKnockout);
}

// Partial updates skip runs outside every update rectangle, unless they clip.
bool OutsideUpdate(const IPMachine* m, const ASUns8* record, ASUns8 bits) {
  return m->current->updateRects && !(bits & kIETextClip) &&
         !m->IntersectsUpdateRects(RecordBox(record));
}

bool Culled(const IPMachine* m, const ASUns8* record, ASUns8 bits) {
  const IEGStateRec& g = *m->gstate.get();
  const ASRealRect box = RecordBox(record);
  return !g.noCulling && !(bits & kIETextClip) && !m->t3UsageMode &&
         ASRealRectsDisjoint(&box, &g.visibleBounds);
}

bool Measuring(const IPMachine* m) { return m->current->ignoreMarkedContent > 0; }
bool Draws(const IPMachine* m) {
  return !Measuring(m) && ((m->current->flags & kIPExecDraw) || m->t3UsageMode);
}
// A page played only to note the Type 3 codes it shows draws no other font's runs: nothing in them
// can show a Type 3 glyph, and laying them out took a fifth of a browser's page of text.
bool NotesOnlyType3(const IPMachine* m, PDFont font) { return m->t3UsageMode && !IsType3(font); }

// Bounds are taken while measuring a text object, in bounds passes, for listeners of a run not
// yet measured, and before an unmeasured run is drawn (its start is only known once measured).
bool WantsBounds(const IPMachine* m, const ASUns8* record) {
  const ASUns32 flags = m->current->flags;
  const bool unmeasured = RecordAdvance(record) == kIETextUnmeasured;
  const bool listeners = (flags & (kIPExecSecondClient | kIPExecClientCallback)) != 0;
  return (Measuring(m) || (flags & (kIPExecCollectBounds | 0x2)) || (listeners && unmeasured) ||
          (Draws(m) && unmeasured)) &&
         m->OCCountsForBounds();
}

void TellTextRun(IPMachine* m, const IETextRunEvent& event, ASInt32 kind) {
  if (!m->secondClientProc) return;
  m->textRunEvent = &event;
  const ASInt32 answer = m->secondClientProc(m, kind, m->clientData);
  m->textRunEvent = nullptr;
  if (answer == 0) m->stopped = 1;
}

ASRealMatrix StartMatrix(IPMachine* m, const ASUns8* record) {
  ASRealMatrix matrix = m->GetTextRenderingMatrix();
  const ASRealPoint start = RecordStart(record);
  matrix.h = start.h;
  matrix.v = start.v;
  return matrix;
}

void AddShownBounds(IPMachine* m, const ASUns8* record) {
  const ASRealRect box = RecordBox(record);
  ASRealRectUnion(&m->current->paintedBounds, &m->current->paintedBounds, &box);
}

PageT3Usage* T3Usage(const IPMachine* m) {
  const SmartPointer<IPParser> root = m->GetRootParser();
  return root ? root->T3Usage() : nullptr;
}

}  // namespace

ASUns8 IETextRenderBits(ASInt32 mode) { return mode >= 0 && mode <= 7 ? kRenderBits[mode] : 0; }

void IPMachine::ShowTextRun(const ASRealMatrix& matrix, PDFontRec* font, ASInt16 isArray,
                            ASInt32 recordOffset, ASUns8* record, ASUns8* elements) {
  IETextShowRequest request;
  request.mode = kIETextShowDraw;
  request.matrix = matrix;
  request.font = font;
  request.advance = RecordAdvance(record);
  request.isArray = isArray;
  request.recordOffset = recordOffset;
  request.record = record;
  if (isArray && elements) {
    request.elements = elements;
    request.elementCount = IPReadAt<ASUns16>(elements - sizeof(IPArrayRecord));
  }
  request.firstCode = -1;
  request.lastCode = -1;
  CaptureTextColors(&request.colors);
  DrawTextRun(request);
}

ASInt32 IPMachine::ShowTextArrayPiecewise(const ASRealMatrix& matrix, PDFontRec* font,
                                          ASUns8* record, ASUns32 what) {
  ASRealMatrix pen = matrix;
  const bool vertical = PDFontGetWMode(font) != kIEHorizontal;
  const bool tabs = (PDFontGetFlags(font) & kPDFontCode9) != 0;
  ASUns8* array = IEObjArrayData(this, RecordData(record));
  const ASUns16 count = IPReadAt<ASUns16>(array);
  ASUns8* elements = array + sizeof(IPArrayRecord);
  const ASArray* strings = current->chunks[kIPChunkStrings - 1]->bytes;
  const ASRealPoint start = RecordStart(record);
  const IEGStateRec& g = *gstate.get();
  bool afterString = false;
  ASUns32 before = 0;
  for (ASUns32 i = 0; i < count; ++i) {
    const ASUns8* element = elements + kElementBytes * i;
    const ASUns32 value = IPReadAt<ASUns32>(element);
    const ASUns16 kind = IPReadAt<ASUns16>(element + 4);
    if (kind == kIPInteger || kind == kIPReal) {
      float number;
      if (kind == kIPInteger)
        number = static_cast<float>(static_cast<ASInt32>(value));
      else
        std::memcpy(&number, &value, sizeof number);
      // Numbers before the first string moved the recorded start already.
      if (!afterString) continue;
      const float a = number / -1000.0f;
      const ASRealPoint shift = vertical ? ASRealPoint{0, a} : ASRealPoint{a, 0};
      ASRealPoint moved;
      ASRealMatrixTransformDelta(&moved, &pen, &shift);
      pen.h += moved.h;
      pen.v += moved.v;
      continue;
    }
    if (kind != kIPString) ASRaise(kIEErrTextArrayElement);
    const ASInt32 length = IETextStringLength(strings, value);
    if (length <= 0) continue;
    ASUns8* bytes = IETextStringBytes(strings, value);
    const auto n = static_cast<ASUns16>(length);
    if (tabs)
      for (ASUns16 k = 0; k < n; ++k)
        if (bytes[k] == '\t') bytes[k] = ' ';
    const float w = IEStringAdvance(font, bytes, n, g.charSpacing, g.wordSpacing, g.fontSize);
    const ASRealPoint advance = vertical ? ASRealPoint{0, w} : ASRealPoint{w, 0};
    ASRealPoint moved;
    ASRealMatrixTransformDelta(&moved, &pen, &advance);
    IETextFixControlChars(font, bytes, n, 1);
    if ((what & kIPExecSecondClient) && !stopped) {
      const IETextRunEvent event{
          font,           1, record, bytes, n, static_cast<ASUns16>(before), pen.h - start.h,
          pen.v - start.v};
      TellTextRun(this, event, kIPClientShowTextArray);
    }
    if (what & kIPExecDraw) {
      IPShowRecord own{};
      std::memcpy(own.box, record, sizeof own.box);
      own.limit = RecordAdvance(record);
      own.text = value;
      own.length = n;
      ASUns8* bytesOfOwn = reinterpret_cast<ASUns8*>(&own);
      IPWriteAt(bytesOfOwn + 20, pen.h);
      IPWriteAt(bytesOfOwn + 24, pen.v);
      ShowTextRun(pen, font, 0, -1, bytesOfOwn, nullptr);
      shownCodeCount += n;
    }
    pen.h += moved.h;
    pen.v += moved.v;
    before += n;
    afterString = true;
  }
  return count;
}

void IPMachine::ShowText() {
  PDFont font = FontOrRaise(this);
  if (t3UsageMode) ++t3UsageShows;
  const ASUns16 offset = NextWord();
  ASUns8* record = IEObjArrayData(this, offset);
  ASUns8* string = IEObjStringData(this, RecordData(record));
  const ASUns16 stored = IPReadAt<ASUns16>(string - 2);
  const ASUns8 bits = IETextRenderBits(gstate->textRenderMode);
  // The measuring play of a first drawing pass is followed by the play that shows the run, which
  // counts it: counted in both, every run of the pass would count twice.
  auto counted = [&] {
    if (!Measuring(this)) shownCodeCount += stored;
  };

  if (OutsideUpdate(this, record, bits)) return counted();
  if (WantsBounds(this, record)) ComputeTextBounds(offset, 0);
  if (!OCVisible()) return counted();
  NoteKnockout(this);
  // The usable count: measuring may have cut control bytes or a broken last code.
  const ASUns16 usable = IPReadAt<ASUns16>(record + 32);
  if (current->flags & kIPExecClientCallback) CallClient(kIPClientShowText, offset);
  if (t3UsageMode && IsType3(font))
    if (PageT3Usage* usage = T3Usage(this)) usage->NoteCodes(gstate->font, string, usable);
  if (current->flags & kIPExecSecondClient) {
    const IETextRunEvent event{font, 0, record, string, usable, 0, 0, 0};
    TellTextRun(this, event, kIPClientShowText);
  }
  if (NotesOnlyType3(this, font)) return counted();
  if (!Draws(this) || bits == 0 || usable == 0 || Culled(this, record, bits)) return counted();
  AddShownBounds(this, record);
  const ASRealMatrix matrix = StartMatrix(this, record);
  EraseBackgroundIfPending();
  const ASRealRect box = RecordBox(record);
  if (!t3UsageMode && GreekTextRun(matrix, font, &box.x0, RecordAdvance(record), string, usable))
    return counted();
  ShowTextRun(matrix, font, 0, offset, record, nullptr);
  counted();
}

void IPMachine::ShowTextArray() {
  PDFont font = FontOrRaise(this);
  if (t3UsageMode) ++t3UsageShows;
  const ASUns16 offset = NextWord();
  ASUns8* record = IEObjArrayData(this, offset);
  ASUns8* array = IEObjArrayData(this, RecordData(record));
  const ASUns16 count = IPReadAt<ASUns16>(array);
  ASUns8* elements = array + sizeof(IPArrayRecord);
  const ASArray* strings = current->chunks[kIPChunkStrings - 1]->bytes;
  // Unsigned: arrays of more than 32,767 string bytes keep their true total.
  const ASUns32 total = IETextArrayCodeCount(strings, elements, count);
  const ASUns8 bits = IETextRenderBits(gstate->textRenderMode);
  auto counted = [&] {
    if (!Measuring(this)) shownCodeCount += total;
  };

  NoteKnockout(this);
  if (OutsideUpdate(this, record, bits)) return counted();
  if (WantsBounds(this, record)) ComputeTextBounds(offset, 1);
  if (!OCVisible()) return counted();
  if (current->flags & kIPExecClientCallback) CallClient(kIPClientShowTextArray, offset);
  if (t3UsageMode && IsType3(font)) {
    PageT3Usage* usage = T3Usage(this);
    for (ASUns32 i = 0; usage && i < count; ++i) {
      const ASUns8* element = elements + kElementBytes * i;
      if (IPReadAt<ASUns16>(element + 4) != kIPString) continue;
      const ASUns32 value = IPReadAt<ASUns32>(element);
      const ASInt32 length = IETextStringLength(strings, value);
      // An empty string notes nothing; the codes after it are still noted.
      if (length <= 0) continue;
      ASUns8* bytes = IETextStringBytes(strings, value);
      IETextFixControlChars(font, bytes, static_cast<ASUns16>(length), 1);
      usage->NoteCodes(gstate->font, bytes, length);
    }
  }
  const ASRealMatrix matrix = StartMatrix(this, record);
  if (current->flags & kIPExecSecondClient)
    ShowTextArrayPiecewise(matrix, font, record, kIPExecSecondClient);
  if (NotesOnlyType3(this, font)) return counted();
  if (!Draws(this) || bits == 0 || Culled(this, record, bits)) return counted();
  EraseBackgroundIfPending();
  const ASRealRect box = RecordBox(record);
  if (!t3UsageMode && GreekTextRun(matrix, font, &box.x0, RecordAdvance(record), nullptr, 0))
    return counted();
  if (total == 0) return counted();
  AddShownBounds(this, record);
  if (total <= kWholeRunBytes || (bits & kIETextClip)) {
    ShowTextRun(matrix, font, 1, offset, record, elements);
    return counted();
  }
  // Each string drawn adds its own bytes to the counter.
  ShowTextArrayPiecewise(matrix, font, record, kIPExecDraw);
}

void IPMachine::NextLineShowText() {
  FontOrRaise(this);
  NextLine();
  ShowText();
}

void IPMachine::SpacingNextLineShowText() {
  FontOrRaise(this);
  SetWordSpacing();
  SetCharSpacing();
  NextLine();
  ShowText();
}
