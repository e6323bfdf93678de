// The DSC header of a job: version, title and creator lines, the bounding box over the pages of
// the ranges, the page count, colours and the procsets the job needs or supplies.
#include "postscript/job/ps_doc_header.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_prolog.h"
#include "support/core/as_resources.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Writes the DSC comment block that opens a job, from the %!PS line to %%EndComments, and supplies
// the page box geometry it rests on. PSEmitDocHeader draws on the document's Info entries, the
// print parameters and the controller's tables. RangesBox unites the boxes from PSPagePrintBox,
// which turns each page by PSPageRotationMatrix. Values still unknown are written as (atend), and
// the trailer fills them in from the same controller. The creation date stays in a thread-local
// record, so PSJobHeaderDate can answer only after the header is written. The constant below is
// the procsets' slot in resPolicy.
constexpr ASInt32 kProcsetPolicy = 6;
// The longest string literal a header text may take.
constexpr size_t kLiteralLimit = 254;

// Entry i is the name for procsetNeeded[i] of the controller, so the order and the count of seven
// must match that array.
const char* const kProcsetNames[7] = {
    "Morva Larkwell - PDF operators",
    "Morva Larkwell - type operators",
    "Morva Larkwell - general image support",
    "Morva Larkwell - monochrome image support",
    "Morva Larkwell - color image support",
    "Morva Larkwell - indexed color image support",
    "Morva Larkwell - CIDFont download support",
};

// The resource a procset's text opens, as its resource comment names it ("procset pdf 6.0 1");
// empty for a procset whose text opens none.
std::string ProcsetResource(ASInt32 number) {
  // The store entry gives the type and name under which the text is kept as a module resource; a
  // number without an entry yields an empty string, which SuppliedProcsets drops.
  const PSModuleResourceName* entry = PSProcsetStoreEntry(PSProcsetResourceId(number));
  if (!entry) return {};
  ASSize size = 0;
  const auto* data =
      static_cast<const char*>(ASFindModuleResource(entry->type, entry->name, &size));
  static constexpr char kBegin[] = "%%BeginResource: ";
  constexpr size_t kBeginLength = sizeof kBegin - 1;
  // The length is tested before memcmp, so a text shorter than the prefix is never read past its
  // end.
  if (!data || size <= kBeginLength || std::memcmp(data, kBegin, kBeginLength) != 0) return {};
  const std::string_view rest(data + kBeginLength, size - kBeginLength);
  // The name runs to the first line end of either kind; without one, find_first_of gives npos and
  // the rest of the text is taken.
  return std::string(rest.substr(0, rest.find_first_of("\r\n")));
}

// The procset resources the job's setup writes, each once; it writes them under policy 0 only.
std::vector<std::string> SuppliedProcsets(PDPrintController controller) {
  const PDPrintParams* params = controller->client->params;
  if (params->resPolicy[kProcsetPolicy] != 0) return {};
  std::vector<std::string> resources;
  // Whether the job has plates changes which procsets the setup writes, so the list is asked for
  // with the same parameters and plate state.
  for (ASInt32 number : PSPDFVarsProcsets(params, PSPort().portPlates(controller) != nullptr)) {
    std::string resource = ProcsetResource(number);
    if (!resource.empty() &&
        std::find(resources.begin(), resources.end(), resource) == resources.end())
      resources.push_back(std::move(resource));
  }
  return resources;
}

// Bytes a character takes in a string literal.
size_t LiteralCost(unsigned char c) {
  // Parentheses and the backslash are escaped with one backslash, as are the control characters
  // that have a letter escape, such as \n and \t. Other bytes outside printable ASCII count as a
  // backslash and three octal digits.
  if (c == '(' || c == ')' || c == '\\') return 2;
  if (c == 8 || c == 9 || c == 10 || c == 12 || c == 13) return 2;
  if (c >= 32 && c < 127) return 1;
  return 4;
}

// The text cut before the character that would take its literal past the limit.
size_t LiteralCut(const char* text, size_t length) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    used += LiteralCost(static_cast<unsigned char>(text[i]));
    if (used > kLiteralLimit) return i;
  }
  return length;
}

// The Info entry's text, whole; empty when absent.
std::string InfoText(PDDoc doc, const char* key) {
  // The first call, with no buffer, only asks for the length; the second fills a buffer one byte
  // longer, for the terminator. The final resize drops that byte and whatever follows an earlier
  // zero byte.
  const ASInt32 length = PDDocGetInfo(doc, key, nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  PDDocGetInfo(doc, key, text.data(), length + 1);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The document's file path as the file system shows it; empty when it has none.
std::string PathText(PDDoc doc) {
  std::string text;
  // A failure in here is swallowed: the path only stands in for a missing title, and the job can
  // go on without a %%Title line.
  ASCatchToCode([&] {
    ASFile file = PDDocGetFile(doc);
    if (!file) return;
    ASFileSys fileSys = ASFileGetFileSys(file);
    ASPathName path = ASFileCopyPathName(file);
    if (!path) return;
    char* shown = nullptr;
    // Caught separately so that the path name is still released when the display string cannot be
    // made.
    ASCatchToCode([&] { shown = ASFileSysDisplayStringFromPath(fileSys, path); });
    ASFileSysReleasePathName(fileSys, path);
    if (shown) text = shown;
    ASFree(shown);
  });
  return text;
}

void PutLiteralLine(ASStm stm, const char* prefix, const std::string& text) {
  ASStmPutString(stm, prefix);
  const size_t cut = LiteralCut(text.data(), text.size());
  ASStmPutStringLiteral(stm, text.data(), static_cast<uint32_t>(cut), false, 255);
  ASStmPutNewline(stm);
}

// Rounds to the nearest integer, halves upwards: 1.5 gives 2 and -1.5 gives -1. The sum is made in
// 64 bits because adding 0x8000 to a value near the top of the fixed range would overflow 32.
ASInt32 RoundFixed(ASFixed v) {
  return static_cast<ASInt32>((static_cast<int64_t>(v) + 0x8000) >> 16);
}

double FixedValue(ASFixed v) { return static_cast<double>(v) / 65536.0; }

void Union(ASFixedRect* into, const ASFixedRect& box, bool first) {
  // The first box is copied, not merged: merging with the zeroed start value would stretch the
  // result to the origin.
  if (first) {
    *into = box;
    return;
  }
  into->left = std::min(into->left, box.left);
  into->bottom = std::min(into->bottom, box.bottom);
  into->right = std::max(into->right, box.right);
  into->top = std::max(into->top, box.top);
}

// Four zeros stand for no clip rectangle; a single nonzero edge is enough to make it count.
bool AnyClip(const PDPrintParams* params) {
  for (ASFixed v : params->clipRect)
    if (v != 0) return true;
  return false;
}

// The box of the ranges' pages and their count.
ASInt32 RangesBox(PDDoc doc, const PSPageRange* ranges, ASInt32 numRanges, ASFixedRect* box) {
  ASInt32 count = 0;
  for (ASInt32 r = 0; r < numRanges; ++r) {
    const PSPageRange& range = ranges[r];
    // Expects ranges already clamped to the document. One that still has a negative first page,
    // such as the -1 for all pages, or that ends before it starts adds nothing to the box or the
    // count.
    if (range.first < 0 || range.last < range.first) continue;
    const ASInt32 step = std::max<ASInt32>(1, PSPageRangeStep(range));
    // Steps from first as given: 0 to 4 with step 2 visits 0, 2 and 4 and counts 3. A page that
    // lies in two ranges is counted twice.
    for (ASInt32 index = range.first; index <= range.last; index += step) {
      PDPageRef page(doc, index);
      ASFixedRect pageBox;
      PSPagePrintBox(page.Get(), &pageBox);
      Union(box, pageBox, count == 0);
      ++count;
      // Leaves before the increment could pass last, so index cannot overflow when last is near
      // the largest 32-bit value.
      if (range.last - index < step) break;
    }
  }
  return count;
}

// The date of the latest header written on this thread, tagged with its controller so that another
// job does not pick it up.
struct HeaderDate {
  PDPrintController controller = nullptr;
  ASTimeRec date{};
};
thread_local HeaderDate tHeaderDate;

void WriteCreationDate(ASStm stm, ASTimeRec* rec) {
  ASGetLocalTimeRec(rec);
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. The -1 in
  // tm_isdst leaves daylight saving undetermined. %X and %x follow the C locale in force, so the
  // text of the line can differ between setups.
  std::tm when{};
  when.tm_year = rec->year - 1900;
  when.tm_mon = rec->month - 1;
  when.tm_mday = rec->date;
  when.tm_hour = rec->hour;
  when.tm_min = rec->minute;
  when.tm_sec = rec->second;
  when.tm_wday = rec->dayOfWeek;
  when.tm_isdst = -1;
  char time[50] = "";
  char date[50] = "";
  std::strftime(time, sizeof time, "%X", &when);
  std::strftime(date, sizeof date, "%x", &when);
  ASStmPrintf(stm, "%%%%CreationDate: %s %s\n", time, date);
}

struct ColorantListing {
  ASStm stream;
  const PSPlateList* known;  // the colorants the job's plates know; null: every colorant
};

// Table callback for the %%DocumentCustomColors list; colorants that the job's plates do not have
// are passed over.
ASInt32 WriteColorant(void* data, void* key, void*) {
  const auto* listing = static_cast<ColorantListing*>(data);
  const ASAtom colorant = *static_cast<ASAtom*>(key);
  if (listing->known && PSPort().findPlateIndex(listing->known, colorant) < 0) return 1;
  ASStmPrintf(listing->stream, "%%%%+ %S\n", ASAtomGetString(colorant));
  return 1;
}

// With host separations the plates name the colorants the job knows.
const PSPlateList* KnownColorants(PDPrintController controller) {
  return PSPort().portPlates(controller);
}

// The kind is a template argument because the callback's one data pointer already carries the
// stream. Entries of the other kind are skipped, so each list needs its own pass over the table.
template <int kKind>
ASInt32 WriteCustomColor(void* data, void* key, void* value) {
  auto* stm = static_cast<ASStm>(data);
  // The table's values sit at any alignment.
  PSCustomColor color;
  std::memcpy(&color, value, sizeof color);
  if (static_cast<int>(color.kind) != kKind) return 1;
  const char* name = ASAtomGetString(*static_cast<ASAtom*>(key));
  const float* c = color.components;
  if (kKind == 4) {
    ASStmPrintf(stm, "%%%%+ %F %F %F %F %S\n", double{c[0]}, double{c[1]}, double{c[2]},
                double{c[3]}, name);
  } else {
    // Brings -128..127 into the unit range: -128 gives 0, 0 gives 0.5 and 127 gives about 0.996.
    // CMYK components are in 0..1 already and go out unchanged.
    auto rgb = [](float v) { return (static_cast<double>(v) + 128.0) / 256.0; };
    ASStmPrintf(stm, "%%%%+  %F %F %F %S\n", rgb(c[0]), rgb(c[1]), rgb(c[2]), name);
  }
  return 1;
}

}  // namespace

// Turns the box and then moves it so that its lower-left corner stays put. With left 10, bottom
// 20, right 110, top 220 and a rotation of 90, x' = y - 10 and y' = 130 - x, which gives 10 to 210
// across and 20 to 120 up: width and height change places. The matrix is set in every case, also
// when the result is false.
ASBool PSPageRotationMatrix(const ASFixedRect& box, ASInt32 rotate, ASFixedMatrix* m) {
  *m = ASFixedMatrix{fixedOne, 0, 0, fixedOne, 0, 0};
  switch (rotate) {
    case 90:
      *m = ASFixedMatrix{0, -fixedOne, fixedOne, 0, box.left - box.bottom, box.bottom + box.right};
      return 1;
    case 180:
      *m = ASFixedMatrix{-fixedOne, 0, 0, -fixedOne, box.left + box.right, box.bottom + box.top};
      return 1;
    case 270:
      *m = ASFixedMatrix{0, fixedOne, -fixedOne, 0, box.left + box.top, box.bottom - box.left};
      return 1;
    case 0:
      // Only a box wholly left of or below the origin is moved by its size; one that straddles
      // an axis is moved to 0 0 by the bounding box lines.
      if (box.right >= 0 && box.top >= 0) return 0;
      if (box.right < 0) m->h = box.right - box.left;
      if (box.top < 0) m->v = box.top - box.bottom;
      return 1;
    default:
      return 1;
  }
}

void PSPagePrintBox(PDPage page, ASFixedRect* box) {
  ASFixedRect raw;
  PDPageGetBoxForUse(page, 1, &raw);
  ASFixedMatrix m;
  // The result can be ignored, since the matrix is the identity when the page needs no mapping.
  PSPageRotationMatrix(raw, PDPageGetRotate(page), &m);
  ASFixedMatrixTransformRect(box, &m, &raw);
}

// The box is passed by value, so a shift leaves the caller's copy alone. Each axis moves by itself
// and keeps its size: left -10 and right 100 become 0 and 110, while a positive left stays where
// it is.
void PSWriteBoundingBox(ASStm stm, const char* prefix, ASFixedRect box, bool shift) {
  if (shift) {
    if (box.left < 0) {
      box.right -= box.left;
      box.left = 0;
    }
    if (box.bottom < 0) {
      box.top -= box.bottom;
      box.bottom = 0;
    }
  }
  ASStmPrintf(stm, "%%%%%sBoundingBox: %d %d %d %d\n", prefix, RoundFixed(box.left),
              RoundFixed(box.bottom), RoundFixed(box.right), RoundFixed(box.top));
  ASStmPrintf(stm, "%%%%%sHiResBoundingBox: %F %F %F %F\n", prefix, FixedValue(box.left),
              FixedValue(box.bottom), FixedValue(box.right), FixedValue(box.top));
}

void PSWriteProcsetLines(PDPrintController controller, ASStm stm) {
  for (int i = 0; i < 7; ++i)
    if (controller->procsetNeeded[i])
      ASStmPrintf(stm, "%%%%+ procset %S 1.2 0\n", kProcsetNames[i]);
}

void PSWriteSuppliedProcsetLines(PDPrintController controller, ASStm stm) {
  for (const std::string& resource : SuppliedProcsets(controller)) {
    ASStmPutString(stm, "%%+ ");
    ASStmPutBytes(stm, resource.data(), static_cast<uint32_t>(resource.size()));
    ASStmPutNewline(stm);
  }
}

void PSEmitCustomColors(PDPrintController controller) {
  if (controller->rgbCustomCount <= 0 && controller->cmykCustomCount <= 0) return;
  // The table holds each colour itself; a table of any other shape is not the job's.
  if (!controller->customColors || controller->customColors->valueSize != sizeof(PSCustomColor))
    return;
  ASStm stm = controller->stream;
  ASStmPutString(stm, "%%DocumentCustomColors:\n");
  ColorantListing listing{stm, KnownColorants(controller)};
  ASHashTableEnum(controller->customColors, WriteColorant, &listing);
  if (controller->cmykCustomCount > 0) {
    ASStmPutString(stm, "%%CMYKCustomColor:\n");
    ASHashTableEnum(controller->customColors, WriteCustomColor<4>, stm);
  }
  if (controller->rgbCustomCount > 0) {
    ASStmPutString(stm, "%%RGBCustomColor:\n");
    ASHashTableEnum(controller->customColors, WriteCustomColor<3>, stm);
  }
}

void PSEmitDocHeader(PDPrintController controller, PSPageRange* ranges, ASInt32 numRanges,
                     ASBool atEnd, ASTimeRec* dateOut) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  PDDoc doc = client->doc;
  ASStm stm = controller->stream;
  ASStmPutString(stm, params->eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n");
  // The title falls back to the file path, and the line is left out when both are empty.
  std::string title = InfoText(doc, "Title");
  if (title.empty()) title = PathText(doc);
  if (!title.empty()) PutLiteralLine(stm, "%%Title: ", title);
  ASInt16 major = 1, minor = 0;
  PDDocGetVersion(doc, &major, &minor);
  ASStmPrintf(stm, "%%%%Version: %d %d\n", major, minor);
  ASStmPutString(stm, "%%Creator: Qorl 7.0\n");
  ASTimeRec date{};
  WriteCreationDate(stm, &date);
  if (dateOut) *dateOut = date;
  // Kept even when the caller passes no dateOut, so the setup's metadata can carry the same moment
  // as the %%CreationDate line.
  tHeaderDate = HeaderDate{controller, date};
  const std::string author = InfoText(doc, "Author");
  if (!author.empty()) PutLiteralLine(stm, "%%For: ", author);
  ASStmPrintf(stm, "%%%%DocumentData: %s\n", params->allowBinary ? "Binary" : "Clean7Bit");
  if (params->psLevel == 2) ASStmPutString(stm, "%%LanguageLevel: 2\n");
  if (params->psLevel == 3) ASStmPutString(stm, "%%LanguageLevel: 3\n");

  ASFixedRect box{};
  ASInt32 pages = 0;
  // A clip rectangle replaces the pages' box, and the pages are then neither visited nor counted.
  // Otherwise the count is multiplied by the printed pages per document page: 3 pages at 4 plates
  // each make 12.
  if (AnyClip(params))
    box = ASFixedRect{params->clipRect[0], params->clipRect[1], params->clipRect[2],
                      params->clipRect[3]};
  else
    pages = RangesBox(doc, ranges, numRanges, &box) *
            PSPort().platePagesPerPage(KnownColorants(controller));
  // The controller keeps the box as measured; the shift to 0 0 affects the written lines only.
  controller->bbox = box;
  PSWriteBoundingBox(stm, "", box, !params->eps && params->emitDSC);
  if (atEnd)
    ASStmPutString(stm, "%%Pages: (atend)\n");
  else if (params->eps)
    ASStmPutString(stm, "%%Pages: 0\n");
  else if (pages > 0)
    ASStmPrintf(stm, "%%%%Pages: %d\n", pages);
  // The colours are known only once the pages are written, so the trailer gives the list.
  ASStmPutString(stm, "%%DocumentProcessColors: (atend)\n");
  PSEmitCustomColors(controller);

  bool anyProcset = false;
  for (ASInt16 needed : controller->procsetNeeded) anyProcset = anyProcset || needed != 0;
  const bool needed = params->resPolicy[kProcsetPolicy] == 2;
  // A positive neededAtEnd defers the list to PSEmitDocTrailer, which tests the same counter.
  // Otherwise the procsets are named here, provided that a page needs one and policy 2 leaves them
  // to the printer.
  if (controller->neededAtEnd > 0) {
    ASStmPutString(stm, "%%DocumentNeededResources: (atend)\n");
  } else if (anyProcset && needed) {
    ASStmPutString(stm, "%%DocumentNeededResources:\n");
    PSWriteProcsetLines(controller, stm);
  }
  // Supplied: exactly the resources the job's setup writes between resource comments.
  if (controller->suppliedAtEnd > 0) {
    ASStmPutString(stm, "%%DocumentSuppliedResources: (atend)\n");
  } else if (!SuppliedProcsets(controller).empty()) {
    ASStmPutString(stm, "%%DocumentSuppliedResources:\n");
    PSWriteSuppliedProcsetLines(controller, stm);
  }
  // Sent while the comment block is still open, before %%EndComments ends it.
  Notify_PrintDidEmitHeader(doc, stm);
  // A comment of one percent sign ends the header for common DSC readers, which would miss
  // every header comment after it: it comes last.
  ASStmPrintf(stm, "%%QRV_ContainsXMP: MainFirst\n");
  ASStmPutString(stm, "%%EndComments\n");
  if (!params->eps) ASStmPutString(stm, "%%BeginDefaults\n%%EndDefaults\n");
}

void PSEmitDocHeader(PDPrintController controller, CPDResTree*) {
  const PDPrintParams* params = controller->client->params;
  PSEmitDocHeader(controller, params->ranges, params->numRanges, 0, nullptr);
}

void PSEmitCustomColorComments(PDPrintController controller) { PSEmitCustomColors(controller); }

// Null when the last header on this thread belongs to another controller. The pointer leads into
// thread-local storage, which the next header on the thread overwrites, so a caller that needs the
// date longer must copy it.
const ASTimeRec* PSJobHeaderDate(PDPrintController controller) {
  return tHeaderDate.controller == controller ? &tHeaderDate.date : nullptr;
}
