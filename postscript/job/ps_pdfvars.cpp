// The PDFVars part of the document setup and the PostScript re-encoding of PDF fonts.
#include "postscript/job/ps_pdfvars.h"

#include <cstring>

#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/text/ie_text_metrics.h"
#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_font_download.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_prolog.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/doc_resources.h"
#include "postscript/port/pd_page_t3_usage.h"
#include "support/fontdownload/ps_font_support.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Writes two parts of a PostScript job: the procsets with the glue that joins them, and the lines
// that re-encode PDF fonts. PSPDFVarsProcsets fixes the procset order and PSEmitPDFVarsProcset
// hangs opening and closing glue on certain numbers in it, so the two must change together. For
// fonts, PSDownloadFontEncoding decides whether to write in the current walk, lets the client step
// in, marks the page font entry as encoded, and hands over to PSEmitType0Encoding or
// PSEmitFontReencode. The trapping-hints switch is held per thread.
constexpr ASInt32 kProcsetPolicy = 6;
constexpr ASInt32 kFontNameMax = 100;
constexpr size_t kLiteralMax = 255;

// A new thread starts with the hints off, so the setting must be made on the same thread that
// later calls PSEmitPDFVarsProcset.
thread_local ASBool tTrappingHints = 0;

// The re-encoding kinds and the number each passes to TZ.
enum EncodingKind { kMacRoman, kWinAnsi, kBuiltIn, kCodeTable, kDifferences };
// Indexed by EncodingKind, so a new kind needs its number at the same position. kBuiltIn and
// kDifferences share -1; they differ in whether glyph names are written into the array ahead of
// the TZ line.
constexpr ASInt32 kKindNumber[] = {0, 1, -1, -2, -1};

// Accepts bytes 0x21 to 0x7E other than the listed delimiters. One bad byte rejects the whole
// name, so "A(1)" fails at its bracket. An empty name is not regular either, so PSPutNameToken
// writes it as a string.
bool IsRegularName(const char* name) {
  if (!name || !*name) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p <= 0x20 || *p >= 0x7F) return false;
    if (std::strchr("()<>[]{}/%", *p)) return false;
  }
  return true;
}

std::string FontName(PDFont font) {
  char name[kFontNameMax + 1] = {};
  PDFontGetName(font, name, sizeof name);
  return name;
}

// Null gives an empty string. strnlen stops at the limit, so longer text is cut there and no byte
// beyond it is read.
std::string Cut(const char* text, size_t limit) {
  if (!text) return {};
  return std::string(text, strnlen(text, limit));
}

bool IsType(PDFont font, const char* subtype) {
  return PDFontGetSubtype(font) == ASAtomFromString(subtype);
}

// The twelve Times, Helvetica and Courier faces.
bool IsStandardLatin(PDFont font) {
  const char* name = ASAtomGetString(PDFontGetNameAtom(font));
  return ASIsBaseFontName(name) && std::strcmp(name, "Symbol") != 0;
}

// A result of -1 means no engine font. Type 3 fonts are not asked at all, and an error raised by
// the lookup is caught and becomes the same -1, so the encoding can still be written from the
// font's own names.
ASInt32 EngineFontOf(PDFont font) {
  if (IsType(font, "Type3")) return -1;
  ASInt32 engine = -1;
  if (ASCatchToCode([&] { engine = PDFontGetEngineFont(font); }) != 0) return -1;
  return engine;
}

// TZG needs both the job's global VM setting and a page font entry marked as downloaded; a font
// without an entry gets TZ even when the setting is on.
const char* TZOperator(PDPrintController controller, PDFont font) {
  const PSPageFontEntry* entry = PSFindPageFont(controller, font);
  const bool global = controller->client->params->globalVMDownload && entry &&
                      (entry->flags & kPSPageFontDownloaded);
  return global ? "TZG" : "TZ";
}

void WriteStyleOperator(ASStm stm, const char* resourceName, const char* op) {
  if (op) ASStmPrintf(stm, "/%s /%s %s\n", resourceName, resourceName, op);
}

void WriteCodeTable(ASStm stm, PDFont font) {
  PDFontEncodingTable* table = PDFontAcquireEncodingTable(font);
  // The destructor hands the table back, so a C++ exception thrown while the codes are written
  // releases it too.
  struct Release {
    PDFontEncodingTable* table;
    ~Release() { PDFontReleaseEncodingTable(table); }
  } release{table};
  for (ASInt32 code = 0; code < 256; ++code) {
    ASStmPrintf(stm, "%d ", static_cast<ASInt32>(table->hostCodes[code]));
    // Rows hold 18 codes. The last full row ends at code 251, and the newline after the loop
    // closes the remaining four.
    if ((code + 1) % 18 == 0) ASStmPutNewline(stm);
  }
  ASStmPutNewline(stm);
}

// Takes each code's name from the font's own names first and from the base encoding second. With
// neither present it writes nothing, which leaves the array the caller opened without names.
void WriteDifferences(ASStm stm, PDFont font, bool engineFallback, bool everyCode) {
  const ASInt32 engine = engineFallback ? EngineFontOf(font) : -1;
  PDFontEncodingArray encoding(font, engine, engine != -1);
  if (!encoding.names && !encoding.base) return;
  // Starting at -2 makes code 0 count as a break in the run, so its number is written; -1 would
  // leave it out.
  ASInt32 previous = -2;
  ASInt32 onLine = 0;
  for (ASInt32 code = 0; code < 256; ++code) {
    const char* name = encoding.names ? encoding.names[code] : nullptr;
    if (!name || !*name) name = encoding.base ? encoding.base[code] : nullptr;
    // Normally a code without a name is skipped while an explicit .notdef is still written. With
    // everyCode both become "space", so all 256 positions are filled.
    if (!name || !*name || std::strcmp(name, ".notdef") == 0) {
      if (!everyCode && (!name || !*name)) continue;
      if (everyCode) name = "space";
    }
    // A number goes out only where a run of codes breaks. Names at 32, 33 and 40 give 32, two
    // names, then 40 and one name. Skipped codes do not touch previous, which is how the gap is
    // noticed.
    if (code != previous + 1) ASStmPrintf(stm, " %d", code);
    previous = code;
    PSPutNameToken(stm, name);
    if (++onLine == 6) {
      ASStmPutNewline(stm);
      onLine = 0;
    }
  }
  if (onLine > 0) ASStmPutNewline(stm);
}

// True when the page being written shows glyphs of the Type 3 font: its usage record (kept by
// the page's content parser once the page was played to note its Type 3 codes) has an entry of
// the font. A page not yet played has none.
bool PageShowsType3Font(PDPrintController controller, PDFont font) {
  const auto* record = controller ? static_cast<const PDDrawRec*>(controller->drawRec) : nullptr;
  const PageT3Usage* usage = record && record->parser ? record->parser->T3Usage() : nullptr;
  PDDoc doc = font ? PDFontGetDoc(font) : nullptr;
  const DocResourcesRec* resources = doc ? PDDocGetResourcesRec(doc) : nullptr;
  if (!usage || !resources) return false;
  // The usage record is keyed by the font's index in the document's resources, not by the PDFont;
  // a negative index means the font is not listed there.
  const ASInt32 key = resources->FindFontIndex(PDFontGetCosObj(font));
  return key >= 0 && usage->Find(key) != nullptr;
}

}  // namespace

void PSSetTrappingHints(ASBool on) { tTrappingHints = on; }
ASBool PSTrappingHints() { return tTrappingHints; }

std::string PSFontObjectName(PDFont font) {
  char name[32] = {};
  CosObjMakeName(font->fontDict, name, 0);
  return name;
}

// The name must not be null, as its length is taken on the string path. Callers with an optional
// name pass "" instead.
void PSPutNameToken(ASStm stm, const char* name) {
  if (IsRegularName(name)) {
    ASStmPutChar(stm, '/');
    ASStmPutString(stm, name);
  } else {
    // A name the document chose may hold PostScript delimiters: it goes out as a string.
    ASStmPutPSName(stm, name, static_cast<uint32_t>(std::strlen(name)), false, false);
  }
}

// A style outside 0 to 3 counts as 0. Italic has no operator in the table: "Arial,Italic" reports
// offset 5 but returns null, while "Arial,Bold" and "Arial,BoldItalic" both report 5 and return
// MakeBold.
const char* PSFontStyleOperator(PDFont font, const char* name, ASInt32 style, ASInt32* suffixAt) {
  static const char* const kOperators[4] = {nullptr, nullptr, "MakeBold", "MakeBold"};
  if (suffixAt) *suffixAt = -1;
  if (style < 0 || style > 3) style = 0;
  if (name && style == 0 && !PDFontIsEmbedded(font)) {
    const char* bold = std::strstr(name, ",BoldItalic");
    if (!bold) bold = std::strstr(name, ",Bold");
    if (bold) {
      if (suffixAt) *suffixAt = static_cast<ASInt32>(bold - name);
      return "MakeBold";
    }
    if (const char* italic = std::strstr(name, ",Italic")) {
      if (suffixAt) *suffixAt = static_cast<ASInt32>(italic - name);
      return kOperators[1];
    }
  }
  return kOperators[style];
}

// Returns 1 for skipped nodes and reported fonts alike. Nodes whose font cannot be acquired are
// passed over.
ASBool PSReportTreeFont(CPDRes* node, void* data) {
  auto* controller = static_cast<PDPrintController>(data);
  PDPrintClient* client = controller->client;
  if (node->kind != 4 || !client->fontProcSets) return 1;
  PDFont font = PSAcquirePDFont(PSResourceNodeDoc(controller, node), node->object);
  if (font) client->fontProcSets(controller->stream, font, client);
  return 1;
}

// The order matters because PSEmitPDFVarsProcset opens dictionaries after 3 and closes them after
// 13. Level 3 with no separable EPS, plates or halftones gives 1, 3, 4, 6, 19, 7, 101, 102, 13.
// Procset policy 2 gives an empty list.
std::vector<ASInt32> PSPDFVarsProcsets(const PDPrintParams* params, bool plates) {
  std::vector<ASInt32> numbers;
  if (params->resPolicy[kProcsetPolicy] == 2) return numbers;
  if (params->psLevel == 2) numbers.push_back(2);
  if (params->psLevel == 3) numbers.push_back(1);
  for (const ASInt32 n : {3, 4, 6}) numbers.push_back(n);
  // Separable EPS takes precedence over the language level: it brings 14 and 17 in place of the
  // level's own 18 or 19.
  if (params->separableEPS) {
    for (const ASInt32 n : {14, 17}) numbers.push_back(n);
  } else if (params->psLevel == 2) {
    numbers.push_back(18);
  } else if (params->psLevel == 3) {
    numbers.push_back(19);
  }
  if (plates) numbers.push_back(21);
  if (params->emitHalftones) numbers.push_back(20);
  for (const ASInt32 n : {7, 101, 102, 13}) numbers.push_back(n);
  return numbers;
}

void PSEmitPDFVarsProcset(PDPrintController controller, CPDResTree* tree) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  ASStm stm = controller->stream;
  // The header lists the same numbers as the resources the job supplies.
  const bool plates = PSPort().portPlates(controller) != nullptr;
  for (ASInt32 number : PSPDFVarsProcsets(params, plates)) {
    // Font procsets go out ahead of procset 3, and with the global VM setting they are enclosed in
    // their own open and close pair.
    if (number == 3) {
      if (params->globalVMDownload) PSEmitGlobalVMOpen(controller);
      if (client->fontProcSets && tree)
        tree->ForEachOfKind(ASAtomFromString("Font"), PSReportTreeFont, controller);
      if (params->fontProcsetOptions &&
          (static_cast<const ASUns32*>(params->fontProcsetOptions)[2] & 4))
        PSFontEmitJobProcSets(stm, client);
      if (params->globalVMDownload) PSEmitGlobalVMClose(controller);
      // Leaves the old packing value on the operand stack until the glue after procset 13 restores
      // it, so everything written in between must leave the stack balanced. An interpreter without
      // currentpacking pushes nothing, and the closing test then does nothing either.
      ASStmPutString(stm, "/currentpacking where{pop currentpacking true setpacking}if\n");
    } else if (number == 101) {
      // Opens the PDFText dictionary, an array mark and global VM, which stay open across 101 and
      // 102. Each of the two procsets is followed by its TE line, and the glue after 102 ends the
      // dictionary and closes global VM. Dropping 102 from the list would leave both open.
      ASStmPutString(stm, "PDFText begin\n[");
      PSEmitGlobalVMOpen(controller);
    }
    PSWriteProcset(client, number, stm);
    if (number == 3) {
      ASStmPutString(stm, "PDFVars begin PDF begin\n");
    } else if (number == 101) {
      ASStmPutString(stm, "0 TE\n[");
    } else if (number == 102) {
      ASStmPutString(stm, "1 TE\nend\n");
      PSEmitGlobalVMClose(controller);
    } else if (number == 13) {
      // With PDFText already ended, the current dictionary is PDF again: it is made read-only,
      // then the two ends match the two begins written after procset 3.
      ASStmPutString(
          stm, "currentdict readonly pop\nend end\n/currentpacking where {pop setpacking}if\n");
    }
  }
  // The list was empty under this policy, so returning here means the hint procedures and the
  // three InitAll-style entries are left out as well and nothing is written.
  if (params->resPolicy[kProcsetPolicy] == 2) return;

  if (PSTrappingHints()) {
    // The definitions pop the stack from the top, so a caller pushes wt ht ma mb mc md mtx mty in
    // that order. These eight names fill the "8 dict" opened just before.
    static const char kOperands[] =
        "  /mty exch def\n  /mtx exch def\n  /md exch def\n  /mc exch def\n"
        "  /mb exch def\n  /ma exch def\n  /ht exch def\n  /wt exch def\n";
    // Rescales the matrix of a wt by ht image to a proxy of one pixel over the same area: x terms
    // are divided by wt and y terms by ht. With wt 200, ht 100 and [200 0 0 -100 0 100] the result
    // is [1 0 0 -1 0 1].
    static const char kImageMatrix[] =
        "                 /ImageMatrix [ ma wt div mb ht div mc wt div md ht div mtx wt div mty "
        "ht div ]\n";
    // In the drop shadow data, one mask byte precedes the four CMYK bytes, as InterleaveType 1
    // expects. The literal is split after \xFF because a hex escape would otherwise take the
    // following A as another digit.
    const char* const lines[] = {
        "/ZORProcsetsPresent /Trapping /ProcSet resourcestatus { pop pop true } { false } "
        "ifelse def\n",
        "/ZORBeginXPHints {\n",
        "\tZORProcsetsPresent {\n",
        "\t\t/Trapping /ProcSet findresource /begintransparencyimagehints known {\n",
        "\t\t\t/Trapping /ProcSet findresource /begintransparencyimagehints get exec\n",
        "\t\t} { pop pop pop pop false } ifelse\n",
        "\t} {false} ifelse } def\n",
        "/ZOREndXPHints {\n",
        "\tZORProcsetsPresent {\n",
        "\t\t/Trapping /ProcSet findresource /endtransparencyimagehints known {\n",
        "\t\t\t/Trapping /ProcSet findresource /endtransparencyimagehints get exec \n",
        "\t}\t if } if } def\n",
        "/ZOREndXPImage {\n",
        "\tZORProcsetsPresent {\n",
        "\t\t/Trapping /ProcSet findresource /endtransparencyimage known {\n",
        "\t\t\t/Trapping /ProcSet findresource /endtransparencyimage get exec \n",
        "\t}\t if } if } def\n",
        "/ZORXPHintsProxyImage {\n",
        "  8 dict begin\n",
        kOperands,
        "  1 1 8 [ ma wt div mb ht div mc wt div md ht div mtx wt div mty ht div ] (AzAz) false 4 "
        "colorimage\n",
        "  end\n",
        "} def\n",
        "/ZORXPHintsProxyDropShadowImage {\n",
        "  gsave\n",
        "  8 dict begin\n",
        kOperands,
        "  /DeviceCMYK setcolorspace\n",
        "  << /ImageType 3\n",
        "     /DataDict <<\n",
        "                 /ImageType 1\n",
        "                 /Width 1\n",
        "                 /Height 1\n",
        kImageMatrix,
        "                 /BitsPerComponent 8\n",
        "                 /Decode [0 1 0 1 0 1 0 1]\n",
        "                 /DataSource (\xFF"
        "AzAz)\n",
        "               >>\n",
        "     /MaskDict <<\n",
        "                 /ImageType 1\n",
        "                 /Width 1\n",
        "                 /Height 1\n",
        kImageMatrix,
        "                 /BitsPerComponent 8\n",
        "                 /Decode [0 1]\n",
        "               >>\n",
        "     /InterleaveType 1\n",
        "  >> image\n",
        "  end\n",
        "  grestore\n",
        "} def\n",
        "/ZORXPHintsProxyShade {\n",
        "  4 dict begin\n",
        "  /yMax exch def\n",
        "  /xMax exch def\n",
        "  /yMin exch def\n",
        "  /xMin exch def\n",
        "  <</PatternType 2\n",
        "    /Shading <</ShadingType 2\n",
        "      /ColorSpace [ /DeviceCMYK ] \n",
        "      /BBox   [xMin yMin xMax yMax]\n",
        "      /Coords [xMin yMin xMax yMax]\n",
        "      /Function << /FunctionType 2 /Domain [0 1] /N 1 >>\n",
        "      /Domain [0 1]\n",
        "      /Extend [true true]\n",
        "    >>\n",
        "  >>\n",
        "  end\n",
        "  matrix makepattern setpattern\n",
        "} def\n",
    };
    for (const char* line : lines) ASStmPutString(stm, line);
  }
  // These entries name PDFVars explicitly because its dictionary has been ended by now. Both init
  // procedures run PDF before PDFText, and TermAll runs them in reverse.
  ASStmPutString(stm, "PDFVars/DocInitAll{[PDF PDFText]{/docinitialize get exec}forall }put\n");
  ASStmPutString(stm, "PDFVars/InitAll{[PDF PDFText]{/initialize get exec}forall initgs}put\n");
  ASStmPutString(stm, "PDFVars/TermAll{[PDFText PDF]{/terminate get exec}forall}put\n");
}

// Writes a font's encoding at most once per page font entry, since the flag set at the end makes
// later calls return early. A font without an entry cannot be marked, so each call that gets
// through writes again.
PSPageFontEntry* PSDownloadFontEncoding(PDPrintController controller, PDFont font, ASInt32 mode,
                                        ASInt32* estimate) {
  const ASInt32 walk = controller->walkMode;
  // A font is handled in the walk that matches its mode. The exception is a font that is never
  // downloaded: it still needs re-encoding, and the setup walk does that.
  if (mode != walk && !(mode == kPSFontModeNever && walk == kPSFontModeSetup)) return nullptr;
  PSPageFontEntry* entry = PSFindPageFont(controller, font);
  if (entry && (entry->flags & kPSPageFontEncoded)) return entry;
  const bool type0 = IsType(font, "Type0");
  // Returns before the entry is marked, so a later page that does show the font can still write
  // its encoding.
  if (walk == kPSFontModePage && IsType(font, "Type3") && !PageShowsType3Font(controller, font))
    return nullptr;
  PDPrintClient* client = controller->client;
  ASStm stm = controller->stream;
  // A client that answers 0 suppresses the text written here, but the closing notice, the estimate
  // and the encoded flag still follow.
  if (!client->willWriteEncoding || client->willWriteEncoding(stm, font, client)) {
    if (type0) {
      const ASAtom encoding = PDFontGetEncodingNameAtom(font);
      const bool comment = encoding && client->params->emitDSC;
      if (comment) {
        ASStmPutString(stm, "%%BeginResource: encoding\n% ");
        PSPutCommentName(stm, ASAtomGetString(encoding));
        ASStmPutNewline(stm);
      }
      PSEmitType0Encoding(stm, font, controller);
      if (comment) ASStmPutString(stm, "%%EndResource\n");
    } else {
      PSEmitFontReencode(mode, font, stm, controller);
    }
  }
  if (client->didWriteEncoding) client->didWriteEncoding(stm, font, client);
  // One Type0 font and two simple fonts add 2500 + 1000 + 1000 = 4500.
  if (estimate) *estimate += type0 ? 2500 : 1000;
  if (entry) entry->flags |= kPSPageFontEncoded;
  return entry;
}

void PSDownloadTreeFontEncoding(PDPrintController controller, CPDRes* node) {
  PDFont font = PSAcquirePDFont(PSResourceNodeDoc(controller, node), node->object);
  if (font)
    PSDownloadFontEncoding(controller, font,
                           PSFontDownloadMode(font, node, controller->client->params), nullptr);
}

// Settles the encoding kind in stages, each able to override the one before: the client's answer
// or the font's encoding index, then the ZapfDingbats case, then the standard Latin case, then the
// check that a code table exists. Only after that are the codes or names written, followed by the
// TZ line and an optional style line.
void PSEmitFontReencode(ASInt32 mode, PDFont font, ASStm stm, PDPrintController controller) {
  PDPrintClient* client = controller->client;
  const bool type3 = IsType(font, "Type3");
  // Type 3 fonts skip the client and take 1, the built-in kind. Any answer other than 1 or 2,
  // including the 0 used without a client procedure, leaves the choice to the font's encoding
  // index.
  const ASInt32 answer =
      type3 ? 1 : (client->encodingKind ? client->encodingKind(font, client) : 0);
  const std::string resource = PSFontObjectName(font);
  const ASAtom name = PSFontResourceName(font, mode, controller);
  const bool embedded = PDFontIsEmbedded(font) != 0;
  // Opens the array that the codes or names below go into; for the other kinds it stays empty up
  // to the TZ line.
  ASStmPutChar(stm, '[');

  EncodingKind kind;
  if (answer == 1) {
    kind = kBuiltIn;
  } else if (answer == 2) {
    kind = kCodeTable;
  } else {
    switch (PDFontGetEncodingIndex(font)) {
      case -1:
        kind = embedded && IsType(font, "Type1") ? kDifferences : kBuiltIn;
        break;
      case 0:
        kind = kMacRoman;
        break;
      case 1:
        kind = kDifferences;
        break;
      case 2:
        kind = kWinAnsi;
        break;
      case 3:
        kind = kBuiltIn;
        break;
      default:
        kind = kDifferences;
        break;
    }
  }
  bool engineFallback = true;
  // A ZapfDingbats that is never downloaded keeps its kind, and any names written for it leave out
  // the engine font. In the other modes its names are written out.
  if (PDFontGetNameAtom(font) == ASAtomFromString("ZapfDingbats")) {
    if (mode == kPSFontModeNever)
      engineFallback = false;
    else
      kind = kDifferences;
  }
  bool everyCode = false;
  // Overrides even the client's answer: a standard face that is not embedded gets a name for all
  // 256 codes.
  if (IsStandardLatin(font) && !embedded && !type3) {
    kind = kDifferences;
    everyCode = true;
  }
  // Must come after the overrides and before the writing, so that the number in the TZ line agrees
  // with what the array holds.
  if (kind == kCodeTable && !PDFontFindEncodingTable(font)) kind = kBuiltIn;
  if (kind == kCodeTable) WriteCodeTable(stm, font);
  if (kind == kDifferences) WriteDifferences(stm, font, engineFallback, everyCode);

  if (type3) {
    // The Type 3 writer defines the font under its object name: the copy is made from that font,
    // as no font stands under the resource name (a copy of a missing font would be a substitute).
    PSPutNameToken(stm, resource.c_str());
    ASStmPrintf(stm, "/%s %d TZ\n", resource.c_str(), kKindNumber[kind]);
  } else {
    ASStmPrintf(stm, "/%s %S %d %s\n", resource.c_str(), ASAtomGetString(name), kKindNumber[kind],
                TZOperator(controller, font));
  }
  // With no name passed, a suffix such as ",Bold" is not looked at; just the font's synthesized
  // style can add a MakeBold line.
  WriteStyleOperator(stm, resource.c_str(),
                     PSFontStyleOperator(font, nullptr, PDFontGetSynthStyle(font), nullptr));
}

// Asks the client for the fonts that make up the composite one. The items start zeroed, so without
// a client procedure the count is 0 and a single encoding is written from the PDF font itself.
void PSEmitType0Encoding(ASStm stm, PDFont font, PDPrintController controller) {
  PDPrintClient* client = controller->client;
  const std::string resource = PSFontObjectName(font);
  PSCJKFontResource items{};
  if (PSCJKFontResourceProc proc = PSClientCJKResourceProc(client)) proc(font, &items, client);
  if (items.count <= 0 || !items.items) {
    PSEmitCompositeEncoding(nullptr, stm, font, resource.c_str(), client->params->noSubstitution);
    return;
  }
  for (ASInt32 i = 0; i < items.count; ++i) {
    const PSCJKFontItem& item = items.items[i];
    if (!item.compositeName || !*item.compositeName) continue;
    std::string name = resource;
    // Later items get numbered names: three items of font R become R, RComponent1 and RComponent2.
    // The number is the item's index, so a skipped item leaves a gap rather than renaming those
    // after it.
    if (i > 0) name += "Component" + std::to_string(i);
    if (item.flags & kPSCJKItemPlain)
      ASStmPrintf(stm, "[ /%s %S %d %s\n", name.c_str(),
                  Cut(item.compositeName, kLiteralMax).c_str(),
                  (item.flags & kPSCJKItemWinAnsi) ? 1 : -1, TZOperator(controller, font));
    else
      PSEmitCompositeEncoding(&item, stm, font, name.c_str(), client->params->noSubstitution);
  }
}

// Writes one composite font definition. With an item, the name, CMap, base font, style and family
// come from it; with null they come from the PDF font, its first descendant and the defaults.
void PSEmitCompositeEncoding(const PSCJKFontItem* item, ASStm stm, PDFont font,
                             const char* resourceName, ASBool noSubstitution) {
  const std::string fontName =
      item ? Cut(item->compositeName, kLiteralMax) : Cut(FontName(font).c_str(), kFontNameMax);
  ASStmPrintf(stm, "%%PDF_BeginEncoding: %s %S\n", resourceName, fontName.c_str());
  ASStmPrintf(stm, "/%s %S ", resourceName, fontName.c_str());
  const char* cmap = item ? item->cmapName : ASAtomGetString(PDFontGetEncodingNameAtom(font));
  PSPutNameToken(stm, cmap ? cmap : "");

  std::string base;
  if (item) {
    base = Cut(item->baseName, kFontNameMax);
  } else if (PDFontGetDescendantCount(font) > 0) {
    if (PDFont descendant = PDFontGetDescendant(font, 0)) base = FontName(descendant);
  }
  ASInt32 suffixAt = -1;
  const char* op = PSFontStyleOperator(font, base.c_str(), item ? item->style : 0, &suffixAt);
  // The suffix is cut so the base font is requested by its plain name: "Gothic,Bold" has its
  // suffix at 6, becomes "Gothic", and MakeBold follows below. The operator points to a literal,
  // so it outlives the cut.
  if (suffixAt >= 0) base.resize(static_cast<size_t>(suffixAt));
  ASStmPrintf(stm, " [ %S ]\n ", base.c_str());
  // The NoSubstitution name takes the place of the registry and ordering name, so the operand
  // count is the same either way.
  if (noSubstitution) {
    ASStmPutString(stm, "/NoSubstitution");
  } else {
    const char* collection = ASAtomGetString(PDFontGetRegistryOrdering(font));
    PSPutNameToken(stm, collection ? collection : "");
  }
  const ASUns16 classification = item ? item->classification : 0;
  const char* family = classification == 1   ? "/SansSerif "
                       : classification == 2 ? "/RoundSansSerif "
                                             : "/Serif ";
  ASStmPrintf(stm, " [ %s] %d TZzero\n", family, static_cast<ASInt32>(PDFontGetWMode(font)));
  // Goes last because the style line refers to the resource name that the TZzero line has just
  // been given.
  WriteStyleOperator(stm, resourceName, op);
}
