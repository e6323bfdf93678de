// The prolog and document setup: the DSC comments of both, the print-settings comment, the
// procsets and the resources the tree places in the setup; and the procset store.
#include "postscript/job/ps_prolog.h"

#include <cstring>
#include <iterator>

#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_procset_library.h"
#include "postscript/job/ps_res_tree.h"
#include "support/core/as_resources.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Index into resPolicy. An entry of 0 there makes the setup write the PDFVars procset itself.
constexpr ASInt32 kProcsetPolicy = 6;
constexpr ASErrorCode kWriteFailed = 0x40010002;

// Procsets the job never writes keep their resource lines alone, so that a client asking for one
// by number still gets a well-formed resource.
#define PS_PROCSET(line) "%%BeginResource: " line "\n%%EndResource\n"
// The text is a string literal, so its address holds for the whole run and strlen gives its size
// at registration.
struct ProcsetRow {
  ASInt32 number;
  const char* text;
};
constexpr ProcsetRow kLinesOnly[] = {
    {5, PS_PROCSET("procset l2compat 6.0 1")},  {8, PS_PROCSET("file pdfimage.prc 5.0 1")},
    {9, PS_PROCSET("file pdfimg1b.prc")},       {10, PS_PROCSET("file pdfimg1c.prc")},
    {11, PS_PROCSET("file pdfimg1i.prc")},      {12, PS_PROCSET("file pdfimg2.prc 4.0 5")},
    {15, PS_PROCSET("file makeocf.prc 6.0 1")}, {16, PS_PROCSET("procset pdflev1 6.0 1")},
};
#undef PS_PROCSET

// A row's position is its id less 33: PSPROCSET 21 sits at index 20 and has id 53, 101 has 54, and
// the last note has 59. Inserting or moving a row shifts the ids after it, and PSProcsetResourceId
// must change with it.
constexpr PSModuleResourceName kStore[] = {
    {"PSPROCSET", "1"},
    {"PSPROCSET", "2"},
    {"PSPROCSET", "3"},
    {"PSPROCSET", "4"},
    {"PSPROCSET", "5"},
    {"PSPROCSET", "6"},
    {"PSPROCSET", "7"},
    {"PSPROCSET", "8"},
    {"PSPROCSET", "9"},
    {"PSPROCSET", "10"},
    {"PSPROCSET", "11"},
    {"PSPROCSET", "12"},
    {"PSPROCSET", "13"},
    {"PSPROCSET", "14"},
    {"PSPROCSET", "15"},
    {"PSPROCSET", "16"},
    {"PSPROCSET", "17"},
    {"PSPROCSET", "18"},
    {"PSPROCSET", "19"},
    {"PSPROCSET", "20"},
    {"PSPROCSET", "21"},
    {"PSPROCSET", "101"},
    {"PSPROCSET", "102"},
    {"TEXT", "CJKNOTE_JAPANESE"},
    {"TEXT", "CJKNOTE_TRADCHINESE"},
    {"TEXT", "CJKNOTE_SIMPCHINESE"},
    {"TEXT", "CJKNOTE_KOREAN"},
};
constexpr ASInt32 kFirstStoreId = 33;

// Registers the store during static initialization. The two loops together cover each PSPROCSET
// row once. The lambda uses the entry without a null check, so a number added to either list needs
// an id and a row first.
const bool kRegistered = [] {
  auto add = [](ASInt32 number, const char* text, size_t size) {
    const PSModuleResourceName* entry = PSProcsetStoreEntry(PSProcsetResourceId(number));
    ASModuleResourceRegister(entry->type, entry->name, text, size);
  };
  for (const ProcsetRow& row : kLinesOnly) add(row.number, row.text, std::strlen(row.text));
  for (ASInt32 number : {1, 2, 3, 4, 6, 7, 13, 14, 17, 18, 19, 20, 21, 101, 102}) {
    // A reference into a static map, so the registered pointer stays valid after the loop.
    const std::string& body = PSProcsetBody(number);
    add(number, body.data(), body.size());
  }
  return true;
}();

void FlushOrRaise(ASStm stm) {
  if (ASStmFlush(stm) != 0) ASRaise(kWriteFailed);
}

const char* Token(bool set, const char* upper, const char* lower) { return set ? upper : lower; }

}  // namespace

// Maps a procset number to its store id: 7 gives 39, and 101 and 102 follow directly after 21.
// Other numbers give -1, which PSProcsetStoreEntry turns into null.
ASInt32 PSProcsetResourceId(ASInt32 number) {
  if (number >= 1 && number <= 21) return kFirstStoreId - 1 + number;
  if (number == 101) return 54;
  if (number == 102) return 55;
  return -1;
}

const PSModuleResourceName* PSProcsetStoreEntry(ASInt32 id) {
  const ASInt32 index = id - kFirstStoreId;
  if (index < 0 || index >= static_cast<ASInt32>(std::size(kStore))) return nullptr;
  return &kStore[index];
}

// A client with a writeProcset callback takes over the writing completely. Otherwise the text
// comes from the module resources, and a number without an entry or data writes nothing.
void PSWriteProcset(PDPrintClient* client, ASInt32 number, ASStm stm) {
  (void)kRegistered;
  // Flushed first, so that text already buffered precedes whatever the client writes; a failed
  // flush raises before the callback runs.
  FlushOrRaise(stm);
  if (client && client->writeProcset) {
    client->writeProcset(stm, number, client);
    return;
  }
  const PSModuleResourceName* entry = PSProcsetStoreEntry(PSProcsetResourceId(number));
  if (!entry) return;
  ASSize size = 0;
  const void* data = ASFindModuleResource(entry->type, entry->name, &size);
  if (data && size > 0) ASStmPutBytes(stm, data, static_cast<uint32_t>(size));
}

// Builds one line of space-separated fields, upper case for a flag that is set and lower case for
// one that is not. Level 3 with annotMode 0 starts it "L3 W0".
std::string PSPrintSettingsComment(const PDPrintParams& p, ASInt32 plateSource) {
  // Built to the length of its text: the profile name alone may take 255 bytes.
  std::string line =
      "%QRVPrintSettings: L" + std::to_string(p.psLevel) + " W" + std::to_string(p.annotMode);
  // Order matters: EF or ef stands in three places, so only the position tells those fields apart.
  const char* const tokens[] = {
      Token(p.fontsInGlobalVM, "VM", "vm"),
      Token(p.threadPref, "OP", "op"),
      "crd",
      Token(p.globalVMDownload, "OS", "os"),
      Token(p.deviceImageSpaces, "SCSA", "scsa"),
      Token(p.emitTransfer, "T", "t"),
      Token(p.emitHalftones, "H", "h"),
      Token(p.noTransparency, "EF", "ef"),
      Token(p.emitBlackGeneration, "BG", "bg"),
      Token(p.emitUndercolorRemoval, "UCR", "ucr"),
      Token(p.fitFlag, "SF", "sf"),
      "ef",
      Token(p.reverse, "R", "r"),
      Token(p.allowBinary, "B", "b"),
      Token(p.fontBaseNames, "FA", "fa"),
      "pr",
      Token(p.separableEPS, "SEPS", "seps"),
      "ttf",
      Token(p.hostColorConversion, "HB", "hb"),
      Token(p.emitFlatness, "EF", "ef"),
      Token(p.cidTrueTypeFonts, "T2", "t2"),
      "irt",
  };
  for (const char* token : tokens) {
    line += ' ';
    line += token;
  }
  line += ' ';
  // With host colour conversion the name stays empty but both spaces remain. strnlen stops at the
  // array's end if the name fills it without a terminator.
  if (!p.hostColorConversion)
    line.append(p.profileName, strnlen(p.profileName, sizeof p.profileName));
  line += ' ';
  line += std::to_string(plateSource);
  line += "\n\r";
  return line;
}

void PSEmitPrologAndSetup(PDPrintController controller, CPDResTree* tree) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  PDDoc doc = client->doc;
  ASStm main = controller->stream;
  // Puts the main stream back if a raise leaves the function before the plain assignment near the
  // end.
  struct Restore {
    PDPrintController controller;
    ASStm main;
    ~Restore() { controller->stream = main; }
  } restore{controller, main};
  controller->stream = controller->stream2 ? controller->stream2 : main;
  ASStm stm = controller->stream;

  if (params->emitDSC) {
    ASStmPutString(stm, "%%BeginProlog\n");
    Notify_PrintDidBeginProlog(doc, stm);
    ASStmPutString(stm, "%%EndProlog\n");
    ASStmPutString(stm, "%%BeginSetup\n");
    Notify_PrintDidBeginSetup(doc, stm);
  }
  const std::string settings = PSPrintSettingsComment(*params, 0);
  ASStmPutBytes(stm, settings.data(), static_cast<uint32_t>(settings.size()));
  ASStmPutNewline(stm);

  // Without a callback the setup is written. A callback returning 0 skips the procsets, resources
  // and metadata, but the closing notices and setupEnd still run.
  const bool setup = !client->setupBegin ||
                     client->setupBegin(params->ranges, params->numRanges, stm, client) != 0;
  if (setup) {
    controller->walkMode = 0;
    Notify_PrintWillEmitDocResources(doc, stm);
    // Must come before the next line, whose PostScript looks up PDFVars and PDF by name.
    if (params->resPolicy[kProcsetPolicy] == 0) PSJobStages().emitPDFVarsProcset(controller, tree);
    // Leaves two dictionaries on the PostScript stack, which the "end end" after the metadata
    // removes under the same flag.
    if (params->emitPDFVars)
      ASStmPutString(
          stm, "PDFVars begin PDF begin\nPDFVars/DocInitAll get exec PDFVars/InitAll get exec\n");
    controller->machine = nullptr;
    controller->page = nullptr;
    controller->drawRec = nullptr;
    // The page a pattern or shading was written for goes back however the walk ends.
    const ASErrorCode walked = ASCatchToCode([&] {
      if (tree) tree->WalkAll(PSDefineTreeResource, controller);
    });
    const ASErrorCode released = ASCatchToCode([&] { PSReleaseResourcePage(controller); });
    // If both failed, the walk's error is the one raised, as it came first.
    if (walked != 0 || released != 0) ASRaise(walked != 0 ? walked : released);
    PSJobStages().emitDocMetadata(controller, PSJobHeaderDate(controller));
    if (params->emitPDFVars) ASStmPutString(stm, "PDFVars/TermAll get exec end end\n");
  }
  Notify_PrintDidEmitDocSetup(doc, stm, params->psLevel);
  if (client->setupEnd) client->setupEnd(stm, client);
  Notify_PrintDidEmitSetup(doc, stm);
  if (params->emitDSC) ASStmPutString(stm, "\n%%EndSetup\n");
  // A separate setup stream is emptied before any more text goes to the main one.
  if (stm != main) FlushOrRaise(stm);
  controller->stream = main;
  // Goes to the main stream, even when the setup had its own. PDF is fetched by name because it is
  // no longer on the dictionary stack.
  if (!params->separableEPS && params->emitPDFVars)
    ASStmPutString(main, " PDF /docinitialize get exec\n");
}
