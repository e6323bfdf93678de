// Stamping lines of text: the font chosen or made from an installed font, the colour, the form,
// and the font's pending parts written into the target afterwards.
#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "editing/fonts/pd_font_cid_system_info.h"
#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_artwork_place.h"
#include "editing/pde_artwork_text.h"
#include "optional-content/pd_watermark_spec.h"

namespace {

// The artwork of one text stamping and what was made for it.
class TextArtwork {
 public:
  TextArtwork(CosDoc target, const PDWatermarkTextSpec& spec) : target_(target), spec_(spec) {}
  TextArtwork(const TextArtwork&) = delete;
  TextArtwork& operator=(const TextArtwork&) = delete;
  // A font given in the spec belongs to the caller and is left alone; only a font made by MakeFont
  // is released. The colour space reference comes from Make.
  ~TextArtwork() {
    if (color_.space) PDERelease(color_.space);
    if (made_) PDERelease(font_);
  }

  // The order matters: MakeFont reads the script found in the text and may replace it, and the
  // form must be created with the script that fits the font finally used.
  PDEForm Make(const char* markName) {
    script_ = spec_.text ? ASTextGetBestScript(spec_.text, 0) : 0;
    font_ = spec_.font;
    if (!font_) MakeFont();
    color_ = PDEWatermarkColorSpec(spec_.colorSpace, spec_.color);
    return PDEFormCreateFromWatermarkText(target_, spec_.text, script_, font_, spec_.fontSize,
                                          &color_, spec_.textAlign, markName);
  }

  // What the form uses of the font but the writing left pending; errors here are dropped.
  void WritePendingFontParts() {
    // Leaves a caller's font untouched, and does nothing when Make never ran, for example after an
    // early cancellation, because made_ is then still false.
    if (!made_ || !embeddable_) return;
    ASCatchToCode([&] {
      // The pending flags are read again before each write, so each test sees the state that the
      // write before it left. One guard covers all three, so a raise in one skips those after it.
      if (PDEFontGetPendingWrites(font_) & kPDEFontProgramPending) PDEFontEmbed(font_, target_);
      if (PDEFontGetPendingWrites(font_) & kPDEFontToUnicodePending)
        PDEFontWriteToUnicode(font_, target_);
      if (PDEFontGetPendingWrites(font_) & kPDEFontWidthsPending) PDEFontWriteWidths(font_, target_);
    });
  }

 private:
  // Finds the installed font by name, then picks an encoding and creation flags from two facts:
  // whether it may be embedded and whether its own encoding is one of the two roman ones. May
  // change script_, which Make reads afterwards.
  void MakeFont() {
    PDEFontAttrsRec wanted{};
    wanted.name = spec_.sysFontName;
    wanted.type = static_cast<ASAtom>(-1);
    wanted.charSet = static_cast<ASAtom>(-1);
    PDESysFont sysFont =
        PDESysFontFindWithDesignVector(&wanted, sizeof wanted, 3, nullptr, nullptr);
    PDEFontAttrsRec attrs{};
    PDESysFontCopyAttrs(sysFont, &attrs, sizeof attrs);
    const bool roman = attrs.encoding == ASAtomFromString("MacRomanEncoding") ||
                       attrs.encoding == ASAtomFromString("WinAnsiEncoding");
    embeddable_ = attrs.cantEmbed == 0;
    PDESysEncoding encoding = nullptr;
    ASUns32 flags = 0;
    if (embeddable_) {
      // Single-byte codes are enough only when text and font are both roman. A WinAnsi font with
      // text of another script takes the other branch and is addressed through Identity-H.
      if (script_ == 0 && roman) {
        encoding = PDESysEncodingNewFromNames(attrs.encoding, nullptr);
        flags = kPDEFontCreateEmbedded;
      } else {
        // Marks the Identity-H case, for the form's creation and for the test at the end of this
        // method.
        script_ = -1;
        encoding = PDESysEncodingNewFromCMapName(ASAtomFromString("Identity-H"));
        flags = kPDEFontCreateEmbedded | kPDEFontCreateSubset | kPDEFontCreateIdentity;
      }
    } else {
      // Without an embedded program, glyph ids would mean nothing to a reader that substitutes the
      // font, so the encoding here follows the font's own attributes and not Identity-H.
      flags = kPDEFontCreateNeverEmbed;
      if (roman) {
        // The roman encoding holds single-byte codes, so the script is set to match it whatever
        // the text suggested.
        script_ = 0;
        encoding = PDESysEncodingNewFromNames(attrs.encoding, nullptr);
      } else if (attrs.encoding == static_cast<ASAtom>(-1)) {
        encoding = PDESysEncodingNewFromNames(static_cast<ASAtom>(-1), nullptr);
      } else {
        encoding = PDESysEncodingNewFromCMapName(attrs.encoding);
      }
    }
    // Guarded so that the encoding is released whether or not the font could be made.
    const ASErrorCode code = ASCatchToCode([&] {
      // An answer of -1 means that the pair cannot be used together; the font is then made from
      // the installed font alone.
      font_ = PDESysFontCheckEncoding(sysFont, encoding) == -1
                  ? PDEFontNewFromSysFont(sysFont, flags)
                  : PDEFontNewFromSysFontAndEncoding(sysFont, encoding, static_cast<ASAtom>(-1),
                                                     flags);
    });
    if (encoding) PDERelease(encoding);
    if (code) ASRaise(code);
    // Set only once a font exists. If creation raised, made_ is still false and the destructor has
    // nothing to release.
    made_ = font_ != nullptr;
    if (script_ == -1 && made_) NameIdentityCollection(sysFont);
  }

  // A font of technology 1 laid out by glyph ids names the identity collection of the standard
  // registry.
  void NameIdentityCollection(PDESysFont sysFont) {
    KVObject engine = PDESysFontGetEngineFont(sysFont);
    // Fonts of another technology, or without an engine font, keep the collection they were
    // created with.
    if (!engine || pde_kv::Technology(Tessel_NT_MT::CKVFontDict(engine, false)) != 1) return;
    CosObj dict;
    PDEFontGetCosObj(font_, &dict);
    if (CosObjGetType(dict) != CosDict) return;
    // Made before the guard, so it always exists at the cleanup; the registry is made inside and
    // may still be null there.
    ASText ordering = ASTextFromPDFTextStr("Identity");
    ASText registry = nullptr;
    const ASErrorCode code = ASCatchToCode([&] {
      registry = ASTextFromPDFTextStr(ASAtomGetString(PDESysEncodingCJKRegistry()));
      PDFontSetCIDSystemInfo(dict, ordering, registry, 0);
    });
    ASTextDestroy(ordering);
    if (registry) ASTextDestroy(registry);
    if (code) ASRaise(code);
  }

  CosDoc target_;
  PDWatermarkTextSpec spec_;
  // Taken from the text in Make; MakeFont may replace it with 0 (roman codes) or -1 (Identity-H).
  ASScript script_ = 0;
  PDEFont font_ = nullptr;
  // True when font_ was created here and must be released here.
  bool made_ = false;
  // Set by MakeFont alone, so it stays false for a font given by the caller.
  bool embeddable_ = false;
  PDEColorSpec color_{};
};

}  // namespace

namespace {

// Checks and reads the text spec, stamps the pages, then finishes the font. A missing spec or one
// with a size below 4 is ignored, while a colour space outside 0 to 2 raises before anything is
// made.
void ApplyText(_t_PDDoc* target, const PDWatermarkTextSpec* text, const PDWatermarkSpec* spec,
               CosObj* outForm) {
  if (!text || !spec || text->size < 4 || spec->size < 4) return;
  const PDWatermarkTextSpec textSpec = PDWatermarkTextSpecRead(text);
  if (textSpec.colorSpace < 0 || textSpec.colorSpace > 2) ASRaise(kASErrBadParm);
  TextArtwork artwork(PDDocGetCosDoc(target), textSpec);
  // The error waits until the font's pending parts are written: pages stamped before a failure
  // already use the font and need them. The artwork object must outlive that step, since its
  // destructor releases the font.
  const ASErrorCode code = ASCatchToCode([&] {
    PDDocStampArtwork(
        target, spec,
        [](void* data, const char* markName) -> PDEElement {
          return static_cast<TextArtwork*>(data)->Make(markName);
        },
        &artwork, outForm);
  });
  artwork.WritePendingFontParts();
  if (code) ASRaise(code);
}

void CheckPermission(_t_PDDoc* target) {
  if (PDDocPermRequest(target, 2, 4, nullptr) != kPermGranted) ASRaise(kPDErrOpNotPermitted);
}

}  // namespace

void PDDocApplyTextWatermarkEx(_t_PDDoc* target, const PDWatermarkTextSpec* text,
                               const PDWatermarkSpec* spec, CosObj* outForm) {
  // Comes before the permission request, so a call with unusable arguments returns quietly even on
  // a protected document.
  if (!target || !text || !spec || text->size < 4 || spec->size < 4) return;
  // Reached directly through its table entry, so it asks for the change itself.
  CheckPermission(target);
  ApplyText(target, text, spec, outForm);
}

void PDDocApplyTextWatermark(_t_PDDoc* target, const PDWatermarkTextSpec* text,
                             const PDWatermarkSpec* spec) {
  if (!target) return;
  // Asked before the specs are looked at, unlike in PDDocApplyTextWatermarkEx: with a null text, a
  // protected document raises here, and ApplyText returns quietly on others.
  CheckPermission(target);
  ApplyText(target, text, spec, nullptr);
}
