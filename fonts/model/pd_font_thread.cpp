// The font records' per-thread state: made on first use, freed at thread stop.
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "support/core/as_atoms.h"

namespace {

// Makes the calling thread's font state on demand, keeps the thread's record of font-related
// atoms, and tears the state down when the thread stops. Teardown runs in a fixed order: the
// predefined encoding tables, then the standard-font metrics, then the state record itself if
// nothing is left in it. The first two steps catch their own errors, so a failure in one does not
// keep the next from running.
void FreePredefined(PDFontEncodingTable* tables) {
  for (ASInt32 i = 0; i < kPDPredefinedEncodingCount; ++i) {
    PDFontEncodingTable& t = tables[i];
    if (t.decoder) t.decoder->procs->Release(t.decoder);
    if (t.scanner) t.scanner->procs->Destroy(t.scanner);
  }
  ASFree(tables);
}

void PDFontThreadStop(ASThreadContext* context) {
  if (!context->fonts) return;
  if (context->fonts->predefined) {
    PDFontEncodingTable* tables = context->fonts->predefined;
    // Detached before the tables are freed, so nothing that runs during the release can reach them
    // through the context.
    context->fonts->predefined = nullptr;
    ASCatchToCode([&] { FreePredefined(tables); });
  }
  ASCatchToCode([] { PDStdFontResourcesRelease(); });
  FontThreadStateReleaseIfEmpty(context);
}
// Before the CMap registry and the atom table go.
const ASThreadModule kPDFontThreadModule = {"pdfonts", 0, nullptr, 85, PDFontThreadStop};
AS_REGISTER_THREAD_MODULE(kPDFontThreadModule);

}  // namespace

FontThreadState& PDFontThreadState() { return FontThreadStateEnsure(); }

const PDFontAtoms& PDFontNames() {
  // Predefined atoms keep their numbers for the process; later ones are made per thread, so the
  // record is filled per thread.
  static thread_local PDFontAtoms atoms{};
  // The pointer alone does not identify a context, since a new one may get the address of a freed
  // one; the serial tells them apart.
  static thread_local ASThreadContext* filledFor = nullptr;
  static thread_local ASUns32 filledSerial = 0;
  ASThreadContext* context = ASGetThreadContext();
  if (filledFor != context || !context || filledSerial != context->serial) {
    auto a = [](const char* text) { return ASAtomFromString(text); };
    // The values are matched to the fields of PDFontAtoms by position, so a new atom must go in
    // the same place in both lists.
    atoms = {a("Type0"),
             a("Type1"),
             a("MMType1"),
             a("Type3"),
             a("TrueType"),
             a("CIDFontType0"),
             a("CIDFontType2"),
             a("Subtype"),
             a("BaseFont"),
             a("Name"),
             a("FontDescriptor"),
             a("DescendantFonts"),
             a("Encoding"),
             a("Flags"),
             a("FontBBox"),
             a("FontMatrix"),
             a("CharProcs"),
             a("CIDSystemInfo"),
             a("Registry"),
             a("Ordering"),
             a("ToUnicode"),
             a("WMode"),
             a("Differences"),
             a("BaseEncoding"),
             a("Widths"),
             a("FirstChar"),
             a("LastChar"),
             a("MissingWidth"),
             a("W"),
             a("W2"),
             a("DW"),
             a("FD"),
             a("Type"),
             a("CMap"),
             a("Length"),
             a("Unknown"),
             a("Symbol"),
             a("ZapfDingbats"),
             a("Helvetica"),
             a("Default"),
             a(".notdef")};
    // Marked as filled after the assignment, so an error while making an atom leads to another
    // attempt on the next call.
    filledFor = context;
    filledSerial = context ? context->serial : 0;
  }
  return atoms;
}
