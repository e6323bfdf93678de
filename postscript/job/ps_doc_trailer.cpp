// The document trailer, the DSC font lines and the font download driver.
#include "postscript/job/ps_doc_trailer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "document/pd_doc.h"
#include "imaging/text/ie_text_metrics.h"
#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_pdfvars.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/job/ps_type0_fonts.h"
#include "support/fontdownload/ps_font_support.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Decides how each font of a job reaches the printer, writes the DSC lines that name fonts, and
// closes the job with its trailer. PSFontDownloadMode turns font and policy into a mode, and
// PSDownloadFont acts when that mode equals the controller's walkMode. Two controller tables carry
// the state: fontUse marks fonts as supplied (1) or needed (0), and pageFonts records those
// already handled, by engine font. PSNoteFontUse has to run before the downloads and the trailer,
// which both read the marks. PSFreeFontUsage releases the pageFonts records at the end.
constexpr ASInt32 kProcsetPolicy = 6;
// Longest font name read, in bytes; the buffers add one for the terminator.
constexpr ASInt32 kFontNameMax = 100;

// Indexes into resPolicy. Slot 3 is passed over, which puts TrueType at 4 and CID fonts at 5, just
// before the procsets' slot 6.
enum : ASInt32 { kStandardPolicy, kEmbeddedPolicy, kType1Policy, kTrueTypePolicy = 4, kCIDPolicy };

struct FontKinds {
  ASAtom type0 = ASAtomFromString("Type0");
  ASAtom type1 = ASAtomFromString("Type1");
  ASAtom mmType1 = ASAtomFromString("MMType1");
  ASAtom type3 = ASAtomFromString("Type3");
  ASAtom trueType = ASAtomFromString("TrueType");
  ASAtom cid0 = ASAtomFromString("CIDFontType0");
  ASAtom cid2 = ASAtomFromString("CIDFontType2");
};
// Built on the first call, so the atoms are looked up once and not while the program is still
// loading.
const FontKinds& Kinds() {
  static const FontKinds kinds;
  return kinds;
}

// Holds the message across the raise, which passes on an error code alone; PSFontDownloadErrorText
// reads it afterwards on the same thread.
thread_local std::string tDownloadError;

std::string FontName(PDFont font) {
  char name[kFontNameMax + 1] = {};
  PDFontGetName(font, name, sizeof name);
  return name;
}

// The font's engine font, or -1 when it has none or it cannot be built.
ASInt32 EngineKey(PDFont font) {
  // Type 3 fonts are refused here, so they never get a pageFonts entry and PSFindPageFont always
  // answers null for them.
  if (!font || PDFontGetSubtype(font) == Kinds().type3) return -1;
  ASInt32 engine = -1;
  if (ASCatchToCode([&] { engine = PDFontGetEngineFont(font); }) != 0) return -1;
  return engine;
}

// Widens the engine number to pointer size, because the pageFonts table is made with keys of
// sizeof(void*) bytes.
void* TableKey(ASInt32 engine) { return reinterpret_cast<void*>(static_cast<intptr_t>(engine)); }

// Records a font as handled at the current save level. The key is the engine font, so two font
// objects that share one also share the record. Returns null, with nothing recorded, when there is
// no engine font. The entry belongs to the table until PSFreeFontUsage deletes it.
PSPageFontEntry* AddPageFont(PDPrintController controller, PDFont font, ASAtom name, ASInt32 mode,
                             ASUns16 flags) {
  const ASInt32 engine = EngineKey(font);
  if (engine == -1) return nullptr;
  if (!controller->pageFonts)
    controller->pageFonts = ASHashTableNew(13, sizeof(void*), sizeof(void*), nullptr, nullptr);
  auto* entry =
      new PSPageFontEntry{name, font, controller->saveLevel, static_cast<ASInt16>(mode), flags};
  void* key = TableKey(engine);
  ASHashTableAdd(controller->pageFonts, &key, &entry);
  return entry;
}

// True for a name that can stand in a comment as it is: characters 0x21 to 0x7E only. A space
// would split the name into two words, and an empty name would leave nothing to read, so both
// fail.
bool PrintableName(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x21 || c > 0x7E) return false;
  return !name.empty();
}

void FontLine(ASStm stm, const char* prefix, const std::string& name) {
  ASStmPutString(stm, prefix);
  ASStmPutChar(stm, ' ');
  PSPutCommentName(stm, name.c_str());
  ASStmPutNewline(stm);
}

// Writes the process colours gathered in the controller's bits, in the fixed order cyan, magenta,
// yellow, black, although black is the lowest bit: 9 gives " Yellow Black". With no bit set the
// line has no names.
void ProcessColorsLine(PDPrintController controller, ASStm stm) {
  ASStmPutString(stm, "%%DocumentProcessColors:");
  const ASUns16 bits = controller->processColors;
  if (bits & 2) ASStmPutString(stm, " Cyan");
  if (bits & 4) ASStmPutString(stm, " Magenta");
  if (bits & 8) ASStmPutString(stm, " Yellow");
  if (bits & 1) ASStmPutString(stm, " Black");
  ASStmPutNewline(stm);
}

// A font's entry in fontUse holds its mark in the low byte and, above it, the order in which the
// font was first recorded: the table's own order follows addresses, which change from run to
// run, and the same document must give the same job.
constexpr intptr_t kFontUseMarkMask = 0xFF;
// The fourth font recorded with mark 1 is stored as (3 << 8) | 1 = 769.
constexpr int kFontUseOrderShift = 8;

struct FontListing {
  ASInt32 mark;
  std::vector<std::pair<intptr_t, PDFont>> fonts;
};

// Picks the fonts that carry the wanted mark and keeps their recording order next to them for the
// sort in ListFonts.
ASInt32 CollectFont(void* data, void* key, void* value) {
  auto* listing = static_cast<FontListing*>(data);
  PDFont font = *static_cast<PDFont*>(key);
  const intptr_t entry = *static_cast<intptr_t*>(value);
  const auto mark = static_cast<ASInt32>(entry & kFontUseMarkMask);
  // A subset font is never asked of the printer, but one the job supplies is listed like any
  // other: its download stands between resource comments naming it.
  if (mark == listing->mark && (mark == 1 || !PSFontHasSubsetTag(font)))
    listing->fonts.emplace_back(entry >> kFontUseOrderShift, font);
  return 1;
}

ASInt32 CountEntry(void* data, void*, void*) {
  ++*static_cast<intptr_t*>(data);
  return 1;
}

void ListFonts(PDPrintController controller, ASStm stm, ASInt32 mark) {
  if (!controller->fontUse) return;
  FontListing listing{mark, {}};
  ASHashTableEnum(controller->fontUse, CollectFont, &listing);
  // Sorts on the recording order alone, never on the font pointer, so the list comes out the same
  // in every run.
  std::sort(listing.fonts.begin(), listing.fonts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : listing.fonts)
    PSWriteFontComment(entry.second, controller, stm, "%%+ font");
}

[[noreturn]] void RaiseDownloadFailed(PDFont font) {
  // The text is stored first because ASRaise does not return.
  tDownloadError = "Error in downloading font: " + FontName(font);
  ASRaise(kPSErrFontDownload);
}

}  // namespace

const char* PSFontDownloadErrorText() { return tDownloadError.c_str(); }
void PSFontDownloadErrorClear() { tDownloadError.clear(); }

// A null text counts as empty. Names with blanks, control or non-ASCII bytes, and empty ones, go
// through the DSC text writer instead of being copied byte for byte.
void PSPutCommentName(ASStm stm, const char* text) {
  const std::string name = text ? text : "";
  if (PrintableName(name))
    ASStmPutBytes(stm, name.data(), static_cast<uint32_t>(name.size()));
  else
    ASStmPutDSCText(stm, name.data(), static_cast<uint32_t>(name.size()));
}

// Null can mean that nothing has been recorded yet, that the font has no engine font, or that this
// engine font is not in the table.
PSPageFontEntry* PSFindPageFont(PDPrintController controller, PDFont font) {
  if (!controller->pageFonts) return nullptr;
  const ASInt32 engine = EngineKey(font);
  if (engine == -1) return nullptr;
  void* key = TableKey(engine);
  auto* value = static_cast<PSPageFontEntry**>(ASHashTableFind(controller->pageFonts, &key));
  return value ? *value : nullptr;
}

// 0 is the answer both for a font recorded as needed and for one never recorded; callers cannot
// tell the two apart.
ASInt32 PSFontUseMark(PDPrintController controller, PDFont font) {
  if (!controller->fontUse) return 0;
  auto* value = static_cast<intptr_t*>(ASHashTableFind(controller->fontUse, &font));
  return value ? static_cast<ASInt32>(*value & kFontUseMarkMask) : 0;
}

// The first mark given to a font stays; later calls for the same font change nothing.
void PSNoteFontUse(PDPrintController controller, PDFont font, ASInt32 mark) {
  if (!controller->fontUse)
    controller->fontUse = ASHashTableNew(13, sizeof(void*), sizeof(void*), nullptr, nullptr);
  if (ASHashTableFind(controller->fontUse, &font)) return;
  intptr_t order = 0;
  // The number of entries already present becomes the new font's order. Since no entry is removed
  // here, the orders run 0, 1, 2 and so on without repeats.
  ASHashTableEnum(controller->fontUse, CountEntry, &order);
  const intptr_t value = (order << kFontUseOrderShift) | (mark & kFontUseMarkMask);
  ASHashTableAdd(controller->fontUse, &font, &value);
}

ASBool PSNameHasSubsetTag(const char* name, ASInt32 length) {
  // The length test comes first because name[6] is read next. "ABCDEF+Body" passes; "ABCDE1+Body"
  // and a plain "ABCDEF" do not.
  if (!name || length <= 6 || name[6] != '+') return 0;
  for (int i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return 0;
  return 1;
}

ASBool PSFontHasSubsetTag(PDFont font) {
  if (!font) return 0;
  const std::string name = FontName(font);
  if (PSNameHasSubsetTag(name.c_str(), static_cast<ASInt32>(name.size()))) return 1;
  // A Type 0 font may carry the tag on its descendant alone, so the first descendant's name is
  // tried as well.
  if (PDFontGetSubtype(font) != Kinds().type0 || PDFontGetDescendantCount(font) == 0) return 0;
  PDFont descendant = PDFontGetDescendant(font, 0);
  if (!descendant) return 0;
  const std::string inner = FontName(descendant);
  return PSNameHasSubsetTag(inner.c_str(), static_cast<ASInt32>(inner.size()));
}

// The order of the tests matters: an embedded font follows the embedded policy even if it bears a
// base font name, and a base font name outranks the subtype. Type 3 fonts that are not embedded
// skip the policies and go with the page. A subtype that matches none of the tests keeps policy 0.
ASInt32 PSFontDownloadMode(PDFont font, const CPDRes* node, const PDPrintParams* params) {
  const FontKinds& k = Kinds();
  const ASAtom subtype = PDFontGetSubtype(font);
  ASInt32 policy = 0;
  if (PDFontIsEmbedded(font)) {
    policy = params->resPolicy[kEmbeddedPolicy];
  } else if (ASIsBaseFontName(ASAtomGetString(PDFontGetNameAtom(font)))) {
    policy = params->resPolicy[kStandardPolicy];
  } else if (subtype == k.type1 || subtype == k.mmType1) {
    policy = params->resPolicy[kType1Policy];
  } else if (subtype == k.trueType) {
    policy = params->resPolicy[kTrueTypePolicy];
  } else if (subtype == k.cid0 || subtype == k.cid2 || subtype == k.type0) {
    policy = params->resPolicy[kCIDPolicy];
  } else if (subtype == k.type3) {
    return kPSFontModePage;
  }
  // Policy 0 places the font by its use: with the page when the node says a single page uses it,
  // else in the setup. Without a node the answer is the setup.
  if (policy == 0) return node && node->singlePage ? kPSFontModePage : kPSFontModeSetup;
  // Policy 3 cannot be kept at language level 1 and falls back to the page. Other policies are
  // returned as the mode itself, so the two sets of numbers must agree.
  if (policy == 3 && params->psLevel == 1) return kPSFontModePage;
  return policy;
}

ASAtom PSFontResourceName(PDFont font, ASInt32 mode, PDPrintController controller) {
  return PSFontResourceName(font, mode, controller->client->params);
}

// Prefers the alias name, except for a font that is never downloaded; with fontBaseNames set, the
// alias counts only if it is a base font name. Otherwise the font's own name is used, and under
// embedded policy 2 it loses its subset tag: "ABCDEF+Body" becomes "Body", as 7 characters are
// skipped.
ASAtom PSFontResourceName(PDFont font, ASInt32 mode, const PDPrintParams* params) {
  const std::string name = FontName(font);
  char base[kFontNameMax + 1] = {};
  PDFontGetAliasName(font, base, sizeof base);
  if (mode != kPSFontModeNever && base[0] && (!params->fontBaseNames || ASIsBaseFontName(base)))
    return ASAtomFromString(base);
  if (params->resPolicy[kEmbeddedPolicy] == 2 &&
      PSNameHasSubsetTag(name.c_str(), static_cast<ASInt32>(name.size())))
    return ASAtomFromString(name.c_str() + 7);
  return ASAtomFromString(name.c_str());
}

PDFont PSAcquirePDFont(PDDoc doc, CosObj fontDict) {
  DocResourcesRec* resources = PDDocGetResourcesRec(doc);
  return DocResourcesRecGetFont(resources,
                                PDFontAcquireFromCosObj(resources, fontDict, "Helvetica"));
}

// A resource node may come from a document other than the job's, and its font has to be acquired
// through the resources of the document that holds the object. The job's document is the fallback
// when the owner cannot be found.
PDDoc PSResourceNodeDoc(PDPrintController controller, const CPDRes* node) {
  PDDoc jobDoc = controller->client->doc;
  CosDoc cosDoc = CosObjGetDoc(node->object);
  if (!cosDoc || cosDoc == PDDocGetCosDoc(jobDoc)) return jobDoc;
  PDDoc other = PDDocFromCosDoc(cosDoc);
  return other ? other : jobDoc;
}

// Saves the current VM mode in userdict before switching to global, so PSEmitGlobalVMClose can put
// back whatever was in force. The two must be called in pairs and must test the same conditions.
// Level 1 is left out because currentglobal and setglobal are Level 2 operators.
void PSEmitGlobalVMOpen(PDPrintController controller) {
  const PDPrintParams* params = controller->client->params;
  if (!params->eps && params->psLevel >= 2)
    ASStmPrintf(controller->stream, "userdict /pdf_svglb currentglobal put %s setglobal\n", "true");
}

void PSEmitGlobalVMClose(PDPrintController controller) {
  const PDPrintParams* params = controller->client->params;
  // The leading newline keeps these operators apart from whatever the font download wrote last.
  if (!params->eps && params->psLevel >= 2)
    ASStmPutString(controller->stream, "\nuserdict /pdf_svglb get setglobal\n");
}

void PSWriteFontComment(PDFont font, PDPrintController controller, ASStm stream,
                        const char* prefix) {
  PDPrintClient* client = controller->client;
  if (PDFontGetSubtype(font) == Kinds().type0) {
    // A downloaded font is known by the composite fonts its download defined.
    if (const std::vector<std::string>* names = PSFontSuppliedComposites(client->fontState, font)) {
      for (const std::string& name : *names) FontLine(stream, prefix, name);
      return;
    }
    // Without supplied composites the client is asked for them. An empty answer falls back to the
    // font's own name. Otherwise the plain items that have a composite name get a line each, and
    // if there are none, no line is written.
    if (PSCJKFontResourceProc resource = PSClientCJKResourceProc(client)) {
      PSCJKFontResource items{};
      resource(font, &items, client);
      if (items.count <= 0 || !items.items) {
        FontLine(stream, prefix, FontName(font));
        return;
      }
      for (ASInt32 i = 0; i < items.count; ++i) {
        const PSCJKFontItem& item = items.items[i];
        if ((item.flags & 1) && item.compositeName) FontLine(stream, prefix, item.compositeName);
      }
      return;
    }
  }
  // The null node may turn page mode into setup mode here. That does not alter the name, because
  // PSFontResourceName looks only at whether the mode is kPSFontModeNever.
  const ASAtom name =
      PSFontResourceName(font, PSFontDownloadMode(font, nullptr, client->params), controller);
  FontLine(stream, prefix, ASAtomGetString(name));
}

void PSBeginFontResource(PDFont font, const PDPrintParams* params, ASStm stream) {
  FontLine(
      stream, "%%BeginResource: font",
      ASAtomGetString(PSFontResourceName(font, PSFontDownloadMode(font, nullptr, params), params)));
}

// Downloads the font when its mode is the one being walked and it is marked as supplied; in other
// cases it may write a comment asking for the font, or record it. Returns 1 when it downloaded or
// recorded something and 0 when there was nothing to do. A failed download raises
// kPSErrFontDownload.
ASBool PSDownloadFont(PDPrintController controller, ASInt32* estimate, CPDRes* node, PDFont font,
                      ASInt32 mode) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  ASStm stm = controller->stream;
  const bool type3 = PDFontGetSubtype(font) == Kinds().type3;
  const ASInt32 mark = PSFontUseMark(controller, font);
  PSPageFontEntry* entry = PSFindPageFont(controller, font);

  if (mode == controller->walkMode && mark == 1) {
    const ASAtom name = PSFontResourceName(font, mode, controller);
    // Already downloaded: the entry is only flagged as seen again, which keeps the font from being
    // sent twice.
    if (entry) {
      entry->flags |= kPSPageFontSeen;
      return 0;
    }
    if (client->willDownloadFont) client->willDownloadFont(stm, font, client);
    // A Type 3 font is defined from its resource tree, which needs the node; without one it takes
    // the client's download path like other fonts.
    if (type3 && node) {
      if (params->emitDSC) FontLine(stm, "%%BeginResource: font", ASAtomGetString(name));
      PSEnsureResourcePage(node, controller);
      // A Type 3 font's glyphs paint nothing yet; the colours they use count where they are shown.
      const ASUns16 colours = controller->processColors;
      PSPort().defineResourceFromTree(node, controller);
      controller->processColors = colours;
      if (params->emitDSC) ASStmPutString(stm, "%%EndResource\n");
    } else {
      if (params->globalVMDownload) PSEmitGlobalVMOpen(controller);
      // Pushes out what has been written and raises on a write error before the client starts to
      // send the font over the same stream.
      if (ASStmFlush(stm) != 0) ASRaise(kASErrStmWrite);
      if (!client->downloadFont ||
          !client->downloadFont(stm, font, client,
                                static_cast<ASUns8>(params->fontsInGlobalVM != 0)))
        RaiseDownloadFailed(font);
      // The download may have given the font a PostScript name of its own.
      AddPageFont(controller, font, PSFontResourceName(font, mode, controller), mode,
                  kPSPageFontSeen | kPSPageFontDownloaded);
      // The client's figure is added to the caller's running total; callers that do not keep one
      // pass null.
      if (estimate) *estimate += client->vmUsed;
      if (params->globalVMDownload) PSEmitGlobalVMClose(controller);
    }
    if (client->didDownloadFont) client->didDownloadFont(stm, font, client);
    return 1;
  }

  // A subset font is never on the printer, so no comment asks for it.
  if (params->emitDSC && !PSFontHasSubsetTag(font)) {
    // Two cases ask the printer for the font: one that is never downloaded, noted during the setup
    // walk, and one of the mode being walked that is marked as needed and has no entry yet.
    const bool resident = PDFontGetSubtype(font) != Kinds().type0 && mode == kPSFontModeNever &&
                          controller->walkMode == kPSFontModeSetup;
    const bool missing = mode == controller->walkMode && mark == 0 && !entry;
    if (resident || missing) PSWriteFontComment(font, controller, stm, "%%IncludeResource: font");
  }
  // Past this point the font is not downloaded but gets an entry, which makes the next call find
  // it and not repeat the %%IncludeResource comment.
  if (entry || mode != controller->walkMode || mode != kPSFontModeOnDemand ||
      !(PDFontGetFlags(font) & 8))
    return 0;
  AddPageFont(controller, font, PSFontResourceName(font, kPSFontModeOnDemand, controller), mode,
              kPSPageFontSeen | kPSPageFontRecorded);
  return 1;
}

void PSDownloadTreeFont(CPDRes* node, PDPrintController controller) {
  PDFont font = PSAcquirePDFont(PSResourceNodeDoc(controller, node), node->object);
  if (!font) return;
  PSDownloadFont(controller, nullptr, node, font,
                 PSFontDownloadMode(font, node, controller->client->params));
}

ASBool PSDownloadFontOnDemand(PDFont font, PDPrintController controller, ASInt32* estimate) {
  if (!controller || !font) return 0;
  // A null node is enough, since the question is only whether the policy asks for downloads on
  // demand; fonts of other modes are left to the tree walk.
  if (PSFontDownloadMode(font, nullptr, controller->client->params) != kPSFontModeOnDemand)
    return 0;
  // Puts the previous walk mode back when the function's scope ends, after both calls below have
  // used the changed one.
  struct RestoreWalk {
    PDPrintController controller;
    ASInt16 walkMode;
    ~RestoreWalk() { controller->walkMode = walkMode; }
  } restore{controller, controller->walkMode};
  // PSDownloadFont compares the font's mode with walkMode, so without this switch an on-demand
  // font met during a page walk would not be sent.
  controller->walkMode = kPSFontModeOnDemand;
  const ASBool done = PSDownloadFont(controller, estimate, nullptr, font, kPSFontModeOnDemand);
  // Runs even when the font itself was already there, because a new use may still need its
  // encoding.
  PSDownloadFontEncoding(controller, font, kPSFontModeOnDemand, estimate);
  return done;
}

void PSEnsureResourcePage(CPDRes* node, PDPrintController controller) {
  // Resources of the document setup are written for the first page that uses them; inside a page
  // the page is already the current one.
  if (controller->walkMode != kPSFontModeSetup || !node) return;
  controller->pageIndex = node->firstPage;
}

// Adds the process inks that a Separation or DeviceN space names to the bits ProcessColorsLine
// prints. Bits are only ever set, so the result covers all spaces seen. A DeviceN space naming
// Cyan and a spot colour sets bit 2 alone; spaces of other families leave the bits as they are.
void PSNoteProcessColors(PDPrintController controller, CosObj space) {
  if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 2) return;
  const CosObj family = CosArrayGet(space, 0);
  if (CosObjGetType(family) != CosName) return;
  auto note = [&](CosObj colorant) {
    if (CosObjGetType(colorant) != CosName) return;
    const std::string name = CosNameValueAsString(colorant);
    if (name == "Cyan") controller->processColors |= 2;
    if (name == "Magenta") controller->processColors |= 4;
    if (name == "Yellow") controller->processColors |= 8;
    if (name == "Black") controller->processColors |= 1;
  };
  const std::string kind = CosNameValueAsString(family);
  if (kind == "Separation") {
    // In both families element 1 holds the colorants: a single name for Separation, an array of
    // names for DeviceN.
    note(CosArrayGet(space, 1));
  } else if (kind == "DeviceN") {
    const CosObj names = CosArrayGet(space, 1);
    if (CosObjGetType(names) != CosArray) return;
    for (ASInt32 i = 0; i < CosArrayLength(names); ++i) note(CosArrayGet(names, i));
  }
}

// Supplies what PSEmitDocHeader put off with (atend): the process colours, and the resource lists
// when the same counters are positive. It belongs after the last page, when colours and font marks
// are complete.
void PSEmitDocTrailer(PDPrintController controller, CPDResTree*) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  ASStm stm = controller->stream;
  // With PostScript or DSC output turned off, no trailer is written, just the process colours line
  // if there is a stream.
  if (!params->emitPS || !params->emitDSC) {
    if (stm) ProcessColorsLine(controller, stm);
    return;
  }
  ASStmPutString(stm, "%%Trailer\n");
  Notify_PrintDidEmitTrailer(client->doc, stm);
  ProcessColorsLine(controller, stm);
  const bool procsetsNeeded = params->resPolicy[kProcsetPolicy] == 2;
  if (controller->neededAtEnd > 0) {
    ASStmPutString(stm, "%%DocumentNeededResources:\n");
    // Mark 0 lists the fonts the printer must have; the supplied list below takes mark 1.
    ListFonts(controller, stm, 0);
    if (procsetsNeeded) PSWriteProcsetLines(controller, stm);
  }
  if (controller->suppliedAtEnd > 0) {
    ASStmPutString(stm, "%%DocumentSuppliedResources:\n");
    ListFonts(controller, stm, 1);
    PSWriteSuppliedProcsetLines(controller, stm);
  }
  ASStmPutString(stm, "%%EOF\n");
  // The last flush of the job text here, so an error in writing the final buffered bytes is raised
  // and not lost.
  if (ASStmFlush(stm) != 0) ASRaise(kASErrStmWrite);
}

// The entries were made with new in AddPageFont and the table holds only pointers to them, so they
// are deleted before the table goes. Clearing the pointer makes a second call harmless and lets
// AddPageFont start a new table.
void PSFreeFontUsage(PDPrintController controller) {
  if (!controller->pageFonts) return;
  ASHashTableEnum(
      controller->pageFonts,
      [](void*, void*, void* value) -> ASInt32 {
        delete *static_cast<PSPageFontEntry**>(value);
        return 1;
      },
      nullptr);
  ASHashTableDestroy(controller->pageFonts);
  controller->pageFonts = nullptr;
}
