/*
 * Stands in for the page, font, colour and print-job calls a conversion makes, answering from one
 * shared state that tests fill beforehand and inspect afterwards. Font queries look up a per-font
 * record in that state, while job starts, colour resets and font download states leave counts
 * there. Resetting the state between tests keeps one test's answers and counts out of the next.
 */
#include "frame/convert/tests/fake_convert_layer.h"

#include <cstdio>
#include <cstring>

#include "postscript/job/ps_font_download_state.h"
#include "support/streams/as_stm_proc.h"

namespace fake {

const char kDefaultProfileName[] = "controller default";

ConvertState& Convert() {
  static ConvertState state;
  return state;
}

// Assigning a fresh state also empties the font map, so a FontExtra reference taken earlier
// dangles after this call.
void ResetConvert() { Convert() = ConvertState{}; }

// The stream keeps only the raw client pointer, so the client must outlive it.
ASStm OpenJobStream(PDPrintClient* client) {
  return ASStmOpenOnWriteProc(
      [](const uint8_t* bytes, int32_t count, void* data) {
        auto* c = static_cast<PDPrintClient*>(data);
        c->writeProc(bytes, count, c);
      },
      nullptr, client);
}

}  // namespace fake

using fake::Convert;

namespace {

// The pointer serves only as a map key and is not dereferenced. Indexing adds a default record for
// an unknown font, so a font no test set up has an empty engine name and engine font type 0.
fake::FontExtra& Extra(PDFont font) { return Convert().fonts[reinterpret_cast<fake::Font*>(font)]; }

}  // namespace

void PDPageGetBoxForUse(PDPage page, ASInt32, ASFixedRect* box) { PDPageGetCropBox(page, box); }
void PDDocRecordFontWarning(PDDoc, ASErrorCode code, const char* name) {
  Convert().fontWarnings.emplace_back(code, name);
}
PDDoc PDFontGetDoc(PDFont font) { return reinterpret_cast<PDDoc>(Extra(font).doc); }
PDFont PDFontGetDescendant(PDFont font, ASInt32) {
  return reinterpret_cast<PDFont>(Extra(font).descendant);
}
ASUns8 PDFontGetSynthStyle(PDFont font) { return static_cast<ASUns8>(Extra(font).synthStyle); }
ASUns32 PDFontHasEngineFlag(PDFont font) { return Extra(font).engineFlag ? 0x40000 : 0; }
void PDFontGetEngineName(PDFont font, char* buffer, ASInt32 size) {
  // Cuts the name to fit and terminates it: "Arial" with size 4 gives "Ari".
  snprintf(buffer, static_cast<size_t>(size), "%s", Extra(font).engineName.c_str());
}
// The engine font stands for the font's own record, so the font engine's queries find it.
KVObject PDFontGetEngineFontObject(PDFont font) { return Extra(font).engineFontType ? font : nullptr; }
ASBool PDFontFindInThreadSets(const char*, ASUns32) { return false; }
ASInt32 KVFontDictGetFontType(KVObject font) {
  return Extra(static_cast<PDFont>(font)).engineFontType;
}
ASUns32 KVFontDictGetEmbeddingPermissions(KVObject font) {
  return Extra(static_cast<PDFont>(font)).permissions;
}
void CoreSetProfileOptionValue(ASInt32 value) { Convert().profileOption = value; }
void CoreResetColorSettings() { ++Convert().colorResets; }

void PDPrintParamsInit(PDPrintParams* params) {
  if (!params) return;
  // Must come before the assignments below; fields they don't set, such as eps, stay zero.
  memset(params, 0, sizeof(*params));
  params->size = 2092;
  params->annotSubMode = 1;
  params->emitPS = 1;
  params->psLevel = 2;
  params->scalePercent = 100;
  params->placementOptionA = 1;
  params->placementOptionB = 1;
  params->resolution = 300;
  params->flattenLevel = 80;
  params->workingSpacesAsDevice = 1;
  params->outputSpace = ASAtomFromString("controller space");
  snprintf(params->profileName, sizeof params->profileName, "%s", fake::kDefaultProfileName);
  for (ASInt32& intent : params->profileIntent) intent = 1;
}

void PDPrintJobStart(PDPrintClient* client) {
  // Counted before the check, so a start that raises for lack of a job still shows in jobsRun.
  ++Convert().jobsRun;
  if (!Convert().job) ASRaise(kASErrGeneral);
  Convert().job(client);
}

PSFontDownloadState* PSFontDownloadStateNew(PDPrintClient* client) {
  if (!client) ASRaise(0x40000003);
  // A simulated failure returns before the count, so fontStatesMade covers only states handed out
  // and can be balanced against fontStatesFreed.
  if (Convert().fontStateFails) return nullptr;
  ++Convert().fontStatesMade;
  return new PSFontDownloadState;
}

void PSFontDownloadStateFree(PSFontDownloadState* state) {
  // Counts calls, including one with a null state, which delete ignores.
  ++Convert().fontStatesFreed;
  delete state;
}
