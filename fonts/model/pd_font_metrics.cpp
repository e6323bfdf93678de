// Descriptor metrics: one counted record per font, read from the FontDescriptor (and the FD
// sub-descriptors of CID fonts) or from the standard-font metrics, normalised once.
#include <cstring>

#include "document/pd_doc.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Builds, caches and hands out one use-counted metrics record per font. The first acquire reads
// the font descriptor, or takes standard metrics when there is none, passes descriptor values
// through a repair step and stores the record on the font. The getters below acquire, copy what
// they need and release, so their callers hold no reference. Per-FD records sit in a hash table
// beside the main one and fall back to it.
constexpr ASInt32 kMetricsSize = static_cast<ASInt32>(sizeof(PDFontMetrics));

// Replaces a bad value instead of clamping it: a stemV of 5000 becomes 0, which a later step turns
// into 100.
void OutOfRange(ASInt16& v, ASInt32 low, ASInt32 high, ASInt16 replacement) {
  if (v < low || v > high) v = replacement;
}

// A font program in the descriptor (FontFile, FontFile2 or FontFile3).
bool DescriptorHasProgram(PDFont font) {
  CosObj descriptor = CosDictGet(font->fontDict, PDFontNames().fontDescriptor);
  if (CosObjGetType(descriptor) != CosDict) return false;
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
    if (!CosObjIsNull(CosDictGetByString(descriptor, key))) return true;
  return false;
}

void ApplyDefaultBox(PDFontMetrics* m) {
  // The box is 16.16 fixed point, while ascent and descent are plain integers and are filled only
  // if still zero.
  m->bbox = {-500 << 16, 1500 << 16, 1500 << 16, -800 << 16};
  if (m->ascent == 0) m->ascent = 1000;
  if (m->descent == 0) m->descent = -800;
}

void Normalise(PDFont font, PDFontMetrics* m) {
  const PDFontAtoms& a = PDFontNames();
  OutOfRange(m->stemV, 0, 4000, 0);
  OutOfRange(m->stemH, 0, 4000, 0);
  OutOfRange(m->capHeight, 0, 4000, 0);
  OutOfRange(m->xHeight, 0, 4000, 0);
  OutOfRange(m->ascent, 0, 4000, 0);
  OutOfRange(m->descent, -4000, 1000, -4000);
  OutOfRange(m->leading, 0, 2000, 0);
  // With neither bit set the whole flag word is replaced, so other bits read from the descriptor
  // are lost too.
  if (!(m->flags & (kPDFontSymbolic | kPDFontNonsymbolic))) {
    m->flags = 0x22;
    PDFontRecordWarning(font, kPDFontWarnBadFlags);
  }
  // An all-zero box counts as absent and is filled silently. Only a box that has values but is
  // empty or inverted records a warning.
  const ASFixedRect& b = m->bbox;
  if (!b.left && !b.top && !b.right && !b.bottom) {
    ApplyDefaultBox(m);
  } else if (b.left >= b.right || b.top <= b.bottom) {
    ApplyDefaultBox(m);
    PDFontRecordWarning(font, kPDFontWarnBadBBox);
  }
  // These defaults must follow the range checks, because they pick up the zeros written there: an
  // ascent of 5000 became 0 and ends as 1000.
  if (m->stemV <= 0) m->stemV = 100;
  if (m->ascent <= 0) m->ascent = 1000;
  if (m->capHeight == 0) m->capHeight = 900;
  if (m->italicAngle < -90) m->italicAngle = -13;
  if (m->italicAngle > 90) m->italicAngle = 13;
  if (m->italicAngle != 0) m->flags |= kPDFontItalic;
  m->flags = SerifPreferenceApply(m->flags);
  if (font->subtype == a.cidFontType2 && !DescriptorHasProgram(font)) {
    // Subtracts 88% of the ascent-to-descent height from the ascent, with 0x8000 rounding to the
    // nearest integer. Ascent 880 and descent -120 give 0; ascent 1000 and descent -800 give 1000
    // - 1584 = -584.
    const ASFixed d = ASFixedMul(ASFixedFromIntRatio(880, 1000), (m->ascent - m->descent) << 16);
    m->derivedOrigin = static_cast<ASInt16>(((m->ascent << 16) - d + 0x8000) >> 16);
  }
  ASUns8* cls = m->classBytes;
  if (PDFontIsCIDSubtype(font->subtype) && (cls[2] == 0 || (cls[0] == 0 && cls[1] == 0))) {
    char name[100] = {};
    std::strncpy(name, PDFontNameText(font), sizeof name - 1);
    ASUns8 known[6] = {};
    // A successful classification replaces all six bytes. The flag-based guesses below run only
    // when it fails, and use the flags as SerifPreferenceApply left them.
    if (HostCJKClassify(name, font->registryOrdering, known)) {
      std::memcpy(cls, known, 6);
      return;
    }
    if (m->flags & kPDFontSerif) {
      cls[0] = 1, cls[1] = 5, cls[3] = 2;
    } else {
      cls[0] = 8;
      // An existing 15 in byte 3 is kept and paired with 9 in byte 1; other values are overwritten
      // with 11.
      if (cls[3] == 15)
        cls[1] = 9;
      else
        cls[1] = 1, cls[3] = 11;
    }
    cls[5] = (m->flags & kPDFontFixedPitch) ? 9 : 1;
    cls[2] = 2;
    cls[4] = 5;
  }
}

struct NormaliseWalk {
  PDFont font;
};

ASInt32 NormaliseEntry(void* clientData, void*, void* value) {
  Normalise(static_cast<NormaliseWalk*>(clientData)->font, static_cast<PDFontMetrics*>(value));
  return 1;
}

PDFontMetricsRec* StandardRecordOrRaise(const char* name) {
  PDFontMetricsRec* rec = PDStdFontMetricsNew(name);
  if (!rec) ASRaise(kPDErrBadFont);
  return rec;
}

}  // namespace

// Each call must be matched by PDFontReleaseMetricsRec. A cached record only has its count raised;
// otherwise the record is built completely before it is attached to the font.
PDFontMetricsRec* PDFontAcquireMetricsRec(PDFont font) {
  PDFontValidate(font);
  if (font->metrics) {
    ++font->metrics->useCount;
    return font->metrics;
  }
  const PDFontAtoms& a = PDFontNames();
  CosObj descriptor =
      CosObjIsNull(font->fontDict) ? CosNewNull() : CosDictGet(font->fontDict, a.fontDescriptor);
  PDFontMetricsRec* rec = nullptr;
  if (CosObjGetType(descriptor) == CosDict) {
    rec = static_cast<PDFontMetricsRec*>(ASCallocOrRaise(1, sizeof(PDFontMetricsRec)));
    // Errors are caught here because the half-filled record has to be freed before anything is
    // raised further.
    const ASErrorCode code = ASCatchToCode([&] {
      PDFontReadMetricsDict(rec, a.defaultKey, descriptor);
      CosObj fd = CosDictGet(descriptor, a.fd);
      if (CosObjGetType(fd) != CosDict) return;
      struct Walk {
        PDFontMetricsRec* rec;
      } walk{rec};
      CosObjEnum(
          fd,
          [](CosObj key, CosObj value, void* data) -> ASBool {
            if (CosObjGetType(value) == CosDict)
              PDFontReadMetricsDict(static_cast<Walk*>(data)->rec, CosNameValue(key), value);
            return 1;
          },
          &walk);
    });
    if (code != 0) {
      PDFontFreeMetricsRec(rec);
      // Data that has not arrived yet is raised on with nothing cached, so a later call can read
      // the descriptor again. Other read errors settle for Helvetica metrics, which are then
      // cached.
      if (code == kPDErrNotYetAvailable) ASRaise(code);
      rec = StandardRecordOrRaise("Helvetica");
    } else {
      const ASErrorCode normalised = ASCatchToCode([&] {
        Normalise(font, &rec->main);
        NormaliseWalk walk{font};
        if (rec->fdMap) ASHashTableEnum(rec->fdMap, NormaliseEntry, &walk);
      });
      if (normalised != 0) {
        PDFontFreeMetricsRec(rec);
        ASRaise(normalised);
      }
    }
  } else {
    rec = StandardRecordOrRaise(PDFontNameText(font));
  }
  // One use belongs to the font's own cached pointer and one to the caller.
  rec->useCount = 2;
  font->metrics = rec;
  return rec;
}

// The buffer is cleared first, so it holds zeros if a later step raises, and any part beyond the
// record's size stays zero. A Type 0 font answers with the metrics of its first descendant.
void PDFontGetMetrics(PDFont font, ASAtom key, void* out, ASInt32 size) {
  if (out && size > 0) std::memset(out, 0, static_cast<size_t>(size));
  if (font->subtype == PDFontNames().type0) font = PDFontGetFirstDescendant(font);
  PDFontMetricsRec* rec = PDFontAcquireMetricsRec(font);
  const PDFontMetrics* chosen = &rec->main;
  if (PDFontIsCIDSubtype(font->subtype) && key != PDFontNames().defaultKey && rec->fdMap) {
    if (auto* entry = static_cast<const PDFontMetrics*>(ASHashTableFind(rec->fdMap, &key)))
      chosen = entry;
  }
  // A smaller size copies just the leading bytes of the record. The copy must come before the
  // release, as chosen points into the counted record.
  if (out && size > 0)
    std::memcpy(out, chosen, static_cast<size_t>(size < kMetricsSize ? size : kMetricsSize));
  PDFontReleaseMetricsRec(font);
}

void PDFontGetDefaultMetrics(PDFont font, void* out, ASInt32 size) {
  PDFontGetMetrics(font, PDFontNames().defaultKey, out, size);
}

ASUns32 PDFontGetDescriptorFlags(PDFont font) {
  if (font->subtype == PDFontNames().type0) return 0;
  PDFontMetricsRec* rec = PDFontAcquireMetricsRec(font);
  const ASUns32 flags = rec->main.flags;
  PDFontReleaseMetricsRec(font);
  return flags;
}

ASBool PDFontClassIsRoundedOrTypewriter(const PDFontClassRecord* r) {
  return r->subclass == 9 || r->serifStyle == 15;
}

// Every record accepted by PDFontClassIsRoundedOrTypewriter is accepted here too, since 9 and 15
// are in both tests.
ASBool PDFontClassIsSans(const PDFontClassRecord* r) {
  return r->familyClass == 8 || r->subclass == 1 || r->subclass == 9 || r->serifStyle == 11 ||
         r->serifStyle == 15;
}
