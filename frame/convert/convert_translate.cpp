// Translation of the public parameter records into the job's print parameters.
#include <cstring>

#include "frame/convert/convert.h"
#include "frame/core/core_globals.h"
#include "support/core/as_fixed.h"

namespace {

// Turns a host's record into the job's print parameters. ConvertTranslateParams checks the size
// word, sets initial values and links the records, then one path per layout copies the fields. The
// templates read fields by name, so the same code serves layouts that place them differently. Many
// words become 0 or 1, and several numbers outside their range are replaced by a fallback, so once
// the size word matches no value makes the translation return an error.
static_assert(sizeof(SorvexPageRange) == sizeof(PSPageRange));

// Testing against zero matters because a plain cut to 16 bits would turn 0x10000 into 0.
inline ASInt16 Flag(int32_t word) { return word != 0 ? 1 : 0; }
// Keeps the low 16 bits, for words whose value counts and not only whether they are set: 0x10002
// becomes 2.
inline ASInt16 Low(int32_t word) { return static_cast<ASInt16>(static_cast<uint32_t>(word)); }

void SetFixedRect(const float values[4], ASFixed out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = ASFloatToFixed(values[i]);
}

// A name's atom when the text is given and not empty; 0 otherwise.
ASAtom NameAtom(const char* text) { return text && text[0] ? ASAtomFromString(text) : 0; }

// A null path leaves the field as it was, while an empty one writes a terminator. At most 255
// bytes are copied, so a path of 300 bytes is cut and its terminator lands in the last byte.
void CopyPath(const char* text, char out[256]) {
  if (!text) return;
  size_t length = strnlen(text, 255);
  memcpy(out, text, length);
  out[length] = 0;
}

// Copies the whole field, including what follows the terminator. An empty name leaves the present
// value.
void CopyProfileName(const char text[256], char out[256]) {
  if (text[0]) memcpy(out, text, 256);
}

// Nothing in the translation sets the option back to 0, so a record without it leaves the thread's
// present value.
void SwitchPostScriptOptionOn() {
  if (CoreThreadGlobals* globals = CoreGetThreadGlobals()) globals->psOption = 1;
}

// The fields that layouts A, B and C place alike, from the size word to the showpage flag.
template <class Layout>
void TranslateHead(const Layout& in, PDPrintParams& p) {
  // The host's array is borrowed, not copied, so it must stay valid until the job ends. The cast
  // needs both range types to have the same layout.
  p.ranges = reinterpret_cast<PSPageRange*>(const_cast<SorvexPageRange*>(in.pageRanges));
  p.numRanges = in.pageRangeCount;
  p.fitFlag = Flag(in.fitToSheet);
  // Without annotations the submode keeps its initial value.
  if (in.annotations) {
    p.annotMode = 1;
    p.annotSubMode = 2;
  } else {
    p.annotMode = 0;
  }
  p.psLevel = in.psLevel;
  p.eps = Flag(in.eps);
  for (int i = 0; i < 8; ++i) p.resPolicy[i] = Low(in.resourcePolicy[i]);
  p.textFlushLimit = in.textFlushLimit;
  p.emitShowpage = Flag(in.emitShowpage);
}

// The fields that all three layouts have, wherever each layout puts them.
template <class Layout>
void TranslateShared(const Layout& in, PDPrintParams& p, PSFlattenerParams& s, ASFixedRect* clip) {
  TranslateHead(in, p);
  p.emitDSC = Flag(in.emitDSC);
  p.allowBinary = Flag(in.allowBinary);
  p.rawImageSamples = Flag(in.rawImageSamples);
  p.type42Fonts = Flag(in.type42Fonts);
  p.scalePercent = in.scalePercent;
  p.keepExternalImages = Flag(in.keepExternalImages);
  p.emitHalftones = Flag(in.emitHalftones);
  p.placementOptionA = Flag(in.placementClipped);
  SetFixedRect(in.boundingRect, p.clipRect);
  p.emitPageMatrix = Flag(in.emitPageMatrix);
  p.copyPSXObjects = Flag(in.copyPSXObjects);
  p.reverse = Flag(in.reverse);
  // Writes four consecutive values starting at left, so the fields of the rectangle must follow
  // the order of the host's floats. The caller has already zeroed and linked clip in this case.
  if (in.clipRect) SetFixedRect(in.clipRect, &clip->left);
  p.emitTransfer = Flag(in.emitTransfer);
  p.emitBlackGeneration = Flag(in.emitBlackGeneration);
  p.emitUndercolorRemoval = Flag(in.emitUndercolorRemoval);
  p.noSubstitution = Flag(in.noSubstitution);
  p.deviceImageSpaces = Flag(in.deviceImageSpaces);
  p.unused130 = Flag(in.printFlag130);
  if (ASAtom atom = NameAtom(in.portOption)) p.portOptionAtom = atom;
  p.flattenLevel = ConvertFlattenLevel(in.flattenLevel);
  s.flattenerOffA = s.flattenerOffB = in.flattenerOff == 0 ? 1 : 0;
  s.resolutionA = static_cast<float>(in.flattenerResolution[0]);
  s.resolutionB = static_cast<float>(in.flattenerResolution[1]);
  s.resolutionC = static_cast<float>(in.flattenerResolution[2]);
  s.memoryLimit = in.flattenerMemoryLimit;
  // Modes 1 and 2 pass, and anything else becomes 0.
  s.mode = in.flattenerMode == 1 || in.flattenerMode == 2 ? in.flattenerMode : 0;
  s.adaptiveThreshold = in.flattenerAdaptiveThreshold;
  p.placementOptionB = Flag(in.placementUseBox);
  p.hostColorConversion = Flag(in.hostColorConversion);
  CopyProfileName(in.profileName, p.profileName);
  p.fontsInGlobalVM = Flag(in.fontsInGlobalVM);
  p.threadPref = Flag(in.threadPref);
  p.globalVMDownload = Flag(in.globalVMDownload);
}

// What layouts B and C have beyond the shared fields.
template <class Layout>
void TranslateBC(const Layout& in, PDPrintParams& p, PSFlattenerParams& s, ASFixedRect* clip) {
  TranslateShared(in, p, s, clip);
  p.emitPDFVars = Flag(in.emitPDFVars);
  p.separableEPS = Flag(in.separableEPS);
  p.strictSeparable = Flag(in.strictSeparable);
  // Either word is enough: epsClip 0 with epsClipAlso 1 gives 1.
  p.epsClip = in.epsClip != 0 || in.epsClipAlso != 0 ? 1 : 0;
  s.flagCC = 1;
  if (in.outputSpace) p.outputSpace = ASAtomFromString(in.outputSpace);
}

// The early returns follow the length of the record. A 0x3C0000 record ends before
// cidTrueTypeFonts, so nothing from there on may be read for it. A new field must be read behind
// the return that matches the versions carrying it, and skipped parameters keep their initial
// values.
void TranslateA(SorvexAPIVersion version, const SorvexConvertParamsA& in, PDPrintParams& p,
                PSFlattenerParams& s, ASFixedRect* clip) {
  TranslateShared(in, p, s, clip);
  p.emitPDFVars = 1;
  p.separableEPS = 0;
  p.strictSeparable = 0;
  p.passThroughMarkers = Flag(in.passThroughMarkers);
  p.epsClip = Flag(in.epsClip);
  p.emitFlatness = Flag(in.emitFlatness);
  s.flagCC = Low(in.flattenerCC);
  s.tileSize = in.flattenerTileSize;
  s.flagPO = Low(in.flattenerPO);
  if (in.postScriptOption) SwitchPostScriptOptionOn();
  if (in.outputSpace) {
    p.outputSpace = ASAtomFromString(in.outputSpace);
  } else if (version != 0x3C0000) {
    p.outputSpace = ASAtomFromString("DeviceCMYK");
  }
  p.overprintNeedsSpots = in.overprintNeedsSpots;
  p.resolution = in.resolution;
  p.jpxFullResolution = Low(in.jpxFullResolution);
  p.noTransparency = Low(in.noTransparency);
  if (version == 0x3C0000) return;
  p.cidTrueTypeFonts = Low(in.cidTrueTypeFonts);
  p.workingSpacesAsDevice = Flag(in.workingSpacesAsDevice);
  if (version != 0x4E0078) return;
  // Modes 0 to 4 pass, so 7 becomes 0.
  p.colorSettingsMode =
      in.colorSettingsMode >= 0 && in.colorSettingsMode <= 4 ? in.colorSettingsMode : 0;
  CopyPath(in.colorSettingsPath, p.colorSettingsPath);
  CopyPath(in.rgbProfilePath, p.rgbProfilePath);
  CopyPath(in.cmykProfilePath, p.cmykProfilePath);
  CopyPath(in.grayProfilePath, p.grayProfilePath);
  CopyPath(in.outputProfilePath, p.outputProfilePath);
  for (int i = 0; i < 4; ++i) {
    ASInt32 intent = in.profileIntent[i];
    // Intents 0 to 3 pass, so both 4 and -5 become -1.
    p.profileIntent[i] = intent >= 0 && intent <= 3 ? intent : -1;
  }
  for (int i = 0; i < 3; ++i) p.colorFlags[i] = Flag(in.colorFlags[i]);
  p.useDocumentProfile = Flag(in.useDocumentProfile);
  p.flattenSpotConversion = Flag(in.flattenSpotConversion);
  s.flagMT = Low(in.flattenerMT);
  // One host word drives both this switch and the flattener's flag above.
  p.bracketTransparencyGroups = Flag(in.flattenerMT);
  p.formsAsReusableStreams = Flag(in.formsAsReusableStreams);
  p.patternsAsReusableStreams = Flag(in.patternsAsReusableStreams);
}

}  // namespace

// Levels 0 to 5 are looked up in the table, so 3 gives 50 and both 0 and 5 give 100. Levels 6 to
// 100 are used as they stand, 250 is cut to 100, and negative levels give 0.
ASInt32 ConvertFlattenLevel(ASInt32 level) {
  static constexpr ASInt32 kNamed[] = {100, 0, 25, 50, 75, 100};
  if (level >= 0 && level <= 5) return kNamed[level];
  if (level < 0) return 0;
  return level > 100 ? 100 : level;
}

ASErrorCode ConvertTranslateParams(SorvexAPIVersion version, const SorvexConvertParams* in,
                                   bool hasClipProc, ConvertJobParams* job) {
  memset(&job->params, 0, sizeof(job->params));
  ASUns32 wanted = ConvertParamsSize(version);
  // The test for 0 refuses an unknown version even when the record's own size word is 0.
  if (!in || wanted == 0 || in->size != wanted) return kConvertErrBadParams;

  PDPrintParams& p = job->params;
  PSFlattenerParams& s = job->settings;
  // Comes before any field is set, because the paths below leave some parameters as they find
  // them.
  PDPrintParamsInit(&p);
  memset(&s, 0, sizeof(s));
  p.flattener = &s;
  const bool layoutA = version != 0x370000 && version != 0x13880000;
  const float* clipFloats = layoutA               ? in->a.clipRect
                            : version == 0x370000 ? in->b.clipRect
                                                  : in->c.clipRect;
  // The versions with a clip procedure give it the rectangle even when the record has none.
  const bool clipProcCounts = version == 0x4E0078 || version == 0x460071 || version == 0x460075;
  if (clipFloats || (hasClipProc && clipProcCounts)) {
    // With a clip procedure but no rectangle in the record, the job gets four zeros. In the
    // remaining case mediaRect keeps its initial value and job->clip is not written.
    memset(&job->clip, 0, sizeof(job->clip));
    p.mediaRect = &job->clip;
  }

  p.emitPS = 1;
  p.unused54 = p.unused56 = 0;
  p.fontBaseNames = 0;
  p.cjkFontPolicy = 0;
  p.unused418 = 0;
  s.flagTX = 0;
  if (layoutA) {
    TranslateA(version, in->a, p, s, &job->clip);
    return 0;
  }
  p.passThroughMarkers = 1;
  p.unused86 = 0;
  if (version == 0x370000) {
    TranslateBC(in->b, p, s, &job->clip);
    s.tileSize = in->b.flattenerTileSize;
    s.flagPO = Low(in->b.flattenerPO);
  } else {
    TranslateBC(in->c, p, s, &job->clip);
    // Layout C takes these from no record field. The fixed values equal layout B's defaults.
    s.tileSize = 250;
    s.flagPO = 1;
  }
  // The older hosts expect the word cleared; the library's own defaults stay constant.
  if (in != ConvertDefaultParams(version)) {
    // Writes through the const pointer, so a host's record under these two versions must be in
    // writable memory. Layout A has returned by now and is left alone.
    auto* host = const_cast<SorvexConvertParams*>(in);
    if (version == 0x370000) {
      host->b.cleared120 = 0;
    } else {
      host->c.cleared120 = 0;
    }
  }
  return 0;
}
