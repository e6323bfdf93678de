// Planning the byte ranges of a partially arrived file: the initial plan, pages and their shared
// groups, document parts, cross-reference entries, and the answers taken from the hint tables.
#include "cos/cos_read_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cos/cos_xref_private.h"
#include "support/files/as_file_classes.h"
#include "support/files/as_offset_list_private.h"

namespace {

// Raised by the constructor when the opening read returns less than one byte.
constexpr ASErrorCode kErrNoBytes = 0x400A0007;
// The one error the constructor passes on to its caller; the others it catches just leave planning
// switched off.
constexpr ASErrorCode kErrTransferStopped = 0x300A0014;
constexpr ASUns32 kPurgePriority = 0x91;
// Bounds, in bytes, how long a group may be and how far apart groups may lie when PlanGroupList
// joins them into one range.
constexpr ASInt64 kGroupWindow = 10240;

// Keeps the busy byte set for the length of a plan, also when an error passes.
class BusyScope {
 public:
  // Saving the old value lets scopes nest: LoadHints opens one inside ReadAheadPages, and closing
  // the inner scope must leave the outer one still blocking Purge.
  explicit BusyScope(SmartGuy* g) : g_(g), saved_(g->busy) { g_->busy = 1; }
  ~BusyScope() { g_->busy = saved_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  SmartGuy* g_;
  ASUns8 saved_;
};

// Called back with the SmartGuy that registered itself; 1 reports that Purge found hint data to
// drop, 0 that it was busy or had nothing.
ASInt32 PurgeProc(ASSize, void* clientData) {
  return static_cast<SmartGuy*>(clientData)->Purge() ? 1 : 0;
}

// On a missing key or a value that is not a number, out keeps what it held, so callers must test
// the result before using it.
bool ParsedNumber(const Obj& dict, const char* key, ASInt64* out) {
  Obj value;
  if (!dict->Find(CTesselStringAtom(key), value)) return false;
  const ASInt32 kind = value->GetKind();
  if (kind != CosInteger && kind != CosInteger64 && kind != CosReal) return false;
  *out = value->GetInt64();
  return true;
}

// Remembers the newest section as the first-page one, but only while the layout counts as
// linearized and the section starts exactly at the given offset. The result may be null, and
// callers check for it.
XrefSectionRec* FirstPageSection(CosDoc doc, ASUns32 at) {
  if (!doc->firstPageSection && doc->linearizedLayout && doc->newestSection &&
      static_cast<XrefSectionRec*>(doc->newestSection)->offset == at)
    doc->firstPageSection = doc->newestSection;
  return static_cast<XrefSectionRec*>(doc->firstPageSection);
}

}  // namespace

SmartGuy::SmartGuy(CosDoc d, ASFile f, ASUns32 slackBytes, ASInt16 keepMode, ASInt16 aggressive)
    : doc(d), file(f), slack(slackBytes) {
  BusyScope busyScope(this);
  ASInt64 size = 0;
  ASUns32 status = 0;
  bool partial = false;
  // If the size or status cannot be had, partial stays false, and that alone clears enabled
  // further down.
  if (ASCatchToCode([&] {
        size = ASFileGetEOF(file);
        status = ASFileGetStatus(file);
      }) == 0)
    partial = (status & 0x3) != 0;
  // Ranges are handed over as signed 32-bit offsets and lengths, so a file of 2 GB or more gets no
  // planning at all.
  if (size >= (ASInt64{1} << 31)) {
    enabled = 0;
    linearized = 0;
    doc->linearizedLayout = 0;
    doc->firstPageSection = nullptr;
    return;
  }
  L = static_cast<ASUns32>(size);
  const bool aggr = aggressive && ((partial && (status & 0x10)) || size >= 250000);
  ASMemRegisterPurgeProc(PurgeProc, this, kPurgePriority);
  ASFileModeScope modeScope(file, false, keepMode == 0);
  bool whole = false;
  const ASErrorCode kept = ASCatchToCode([&] {
    ranges = std::make_unique<CRangeTree>();
    ASFileSetPos(file, 0);
    char buffer[1024];
    const ASInt32 n = ASFileRead(file, buffer, sizeof buffer);
    if (n < 1) ASRaise(kErrNoBytes);
    // Fewer than 1024 bytes leaves whole false, which ends planning for this file without counting
    // as an error.
    if (n < static_cast<ASInt32>(sizeof buffer)) return;
    whole = true;
    linearized = CheckLinearization(buffer, sizeof buffer) ? 1 : 0;
    if (!linearized) {
      // The first 1024 bytes have just been read, so the plans start after them. With L = 300000
      // the range is 1024 for 298976 bytes. With L = 1000000 the ranges are 998976 for 1024,
      // 991808 for 8192, and 1024 for 997952, which stops where the last kilobyte begins.
      if (L < 500000) {
        if (L > 1024) Add(1024, ASInt64{L} - 1024);
      } else {
        Add(ASInt64{L} - 1024, 1024);
        if (L <= 2000000)
          Add(ASInt64{L} - 8192, 8192);
        else
          Add(ASInt64{L} - 204800, 204800);
        Add(1024, ASInt64{L} - 2048);
      }
      Request();
      enabled = 0;
    } else if (!aggr) {
      // CheckLinearization cut L back to the declared length, so the bytes appended after it need
      // a range of their own.
      if (appendedEnd) Add(L, ASInt64{appendedEnd} - L);
      Add(1024, ASInt64{L} - 1024);
      Request();
    } else {
      // Page P on its own is planned from E and slack, so the hint tables are not parsed during
      // construction.
      ReadAheadPages(P, 1);
    }
  });
  // Planning outlives the constructor only if the opening read succeeded in full, the file is
  // still arriving and the aggressive conditions hold.
  if (kept || !whole || !partial || !aggr) enabled = 0;
  if (!kept) {
    // Appended bytes mean a later update, so the file no longer counts as linearized, though
    // enabled may stay set and page planning go on.
    if (appendedEnd) linearized = 0;
    doc->linearizedLayout = enabled && linearized ? 1 : 0;
    if (!doc->linearizedLayout) doc->firstPageSection = nullptr;
    return;
  }
  linearized = 0;
  doc->linearizedLayout = 0;
  doc->firstPageSection = nullptr;
  if (kept == kErrTransferStopped) ASRaise(kept);
}

// The callback is removed first so that it cannot reach a half-destroyed object; busy is cleared
// because Purge refuses to work while it is set.
SmartGuy::~SmartGuy() {
  ASMemUnregisterPurgeProc(PurgeProc, this);
  busy = 0;
  Purge();
}

bool SmartGuy::CheckLinearization(const char* bytes, size_t length) {
  bool answer = false;
  // An error raised while parsing ends here and leaves the answer false, so the file is treated as
  // an ordinary one.
  ASCatchToCode([&] {
    if (L == 0) L = ASFileGetEOF32(file);
    const char* marker = nullptr;
    // The header need not be at byte 0; its distance from the start is kept in headerOffset, and
    // parsing starts there.
    for (size_t i = 0; i + 5 <= length && !marker; ++i)
      if (std::memcmp(bytes + i, "%PDF-", 5) == 0) marker = bytes + i;
    if (!marker) return;
    headerOffset = static_cast<ASUns32>(marker - bytes);
    ASIOStm in(new ASIOMemRdStm(bytes, static_cast<int32_t>(length)));
    CosTokenStream tokens(in, headerOffset);
    Obj object = CosParseIndirectObject(tokens);
    // The position just after the first object. It is later compared with the offset of the newest
    // cross-reference section to recognise the first-page section, and FirstXrefOffset returns it.
    linearizationEnd = headerOffset + static_cast<ASUns32>(tokens.PeekPosition() - headerOffset);
    if (object->GetKind() != CosDict) return;
    Obj version;
    if (!object->Find(CTesselStringAtom("Linearized"), version)) return;
    const ASInt32 kind = version->GetKind();
    if ((kind != CosInteger && kind != CosReal) || version->GetReal() > 1.0) return;
    ASInt64 l = 0, t = 0, p = 0, o = 0, n = 0, e = 0;
    if (!ParsedNumber(object, "L", &l) || !ParsedNumber(object, "T", &t) ||
        !ParsedNumber(object, "O", &o) || !ParsedNumber(object, "N", &n) ||
        !ParsedNumber(object, "E", &e))
      return;
    // The upper bounds keep every value within 32 bits before the casts below, and T may not lie
    // beyond the declared length.
    if (l <= 0 || l > 0x7FFFFFFF || t < 0 || o < 0 || n < 0 || e < 0 || t > l || o > 0x7FFFFF ||
        n > 0x7FFFFF)
      return;
    if (L < l) return;
    // With a file of 120000 bytes and a declared length of 100000, appendedEnd becomes 120000 and
    // L becomes 100000. From here on L is the end of the linearized part, not of the file.
    if (L > l) {
      appendedEnd = L;
      L = static_cast<ASUns32>(l);
    } else {
      appendedEnd = 0;
    }
    T = static_cast<ASUns32>(t) + headerOffset;
    Obj hint;
    if (!object->Find(CTesselStringAtom("H"), hint) || hint->GetKind() != CosArray ||
        hint->Length() < 2)
      return;
    hintOffset = hint->Element(0)->GetUns32();
    hintLength = hint->Element(1)->GetUns32();
    // P is optional: if it is missing or not below the page count, the member keeps its earlier
    // value.
    if (ParsedNumber(object, "P", &p) && p >= 0 && p < n) P = static_cast<ASUns32>(p);
    O = static_cast<ASUns32>(o);
    pages = static_cast<ASUns32>(n);
    E = static_cast<ASUns32>(e);
    answer = E < L;
  });
  return answer;
}

ASInt64 SmartGuy::FirstXrefOffset() const {
  return linearized && doc->linearizedLayout ? linearizationEnd : 0;
}

// Callers lean on the silent rejection: they subtract without checking, and a zero or negative
// length simply adds nothing. The length is also trimmed so that the end stays within 0x7FFFFFFF:
// offset 2147483000 leaves room for 647 bytes at most.
void SmartGuy::Add(ASInt64 offset, ASInt64 length) {
  if (length < 1 || offset < 0 || offset > 0x7FFFFFFF) return;
  length = std::min<ASInt64>(length, 0x7FFFFFFF - offset);
  ranges->Add(static_cast<ASInt32>(offset), static_cast<ASInt32>(length));
}

// Clears the ranges after handing them over, so the next plan starts empty.
void SmartGuy::Request() {
  if (ranges->Count() > 0) ASFileRequestRanges(file, ranges->Array(), ranges->Count());
  ranges->Clear();
}

// The flag is set before anything can fail or return, so PlanPages tries this once only, even if
// the first-page section is not known yet.
void SmartGuy::RequestMainXref() {
  mainXrefRequested = 1;
  XrefSectionRec* first = FirstPageSection(doc, linearizationEnd);
  if (!first) return;
  ASInt64 start = 0, length = 0;
  if (first->IsStream()) {
    const ASInt64 prev = first->PrevOffset();
    if (prev < 0) return;
    start = prev;
    length = ASInt64{doc->blockBytes} + 1024;
  } else {
    start = doc->baseEntriesPos;
    length = ASInt64{doc->blockBytes} + doc->baseEntryWidth;
  }
  // Trims the range to the linearized part; a start beyond L gives a negative length, which Add
  // drops.
  length = std::min<ASInt64>(length, ASInt64{L} - start);
  Add(start, length);
}

// Plans the bytes of k entries from object n in the base table, rounded out to read blocks. With
// 20-byte entries and 1024-byte blocks, g is 1020. For n = 100 and k = 3 the entries lie 2000 to
// 2060 bytes into the table; the range starts at 1018 and is 2110 long, so it covers them with
// room to spare.
void SmartGuy::AddXrefEntries(ASUns32 n, ASUns32 k) {
  if (!doc->linearizedLayout || n > doc->baseObjectCount) return;
  auto* base = static_cast<XrefSectionRec*>(doc->baseSection);
  // Entries that begin at or before E are left out, since the range planned for page P already
  // runs past E.
  if (!base || !base->located || doc->baseEntriesPos <= E) return;
  const ASInt64 s = doc->baseEntryWidth, b = doc->blockBytes;
  if (s <= 0 || b < s) return;
  const ASInt64 g = s * (b / s);
  const ASInt64 start = doc->baseEntriesPos + g * ((s * n) / g) - 2;
  ASInt64 length = s * k + 2 * b + 2;
  length = std::min<ASInt64>(length, ASInt64{L} - start);
  if (length > 0) Add(start, length);
}

bool SmartGuy::LoadHints() {
  if (!enabled) return false;
  if (hintsLoaded) return true;
  BusyScope busyScope(this);
  const ASErrorCode code = ASCatchToCode([&] { ParseHintTables(); });
  // Set on failure too, so a broken table is not parsed again at each call.
  hintsLoaded = 1;
  if (code) {
    // Purge does nothing while busy is set, so it is cleared here to drop half-filled tables; the
    // scope puts the saved value back on the way out.
    busy = 0;
    Purge();
    // Purge has just reset this flag. After a raised error, later calls therefore return true with
    // empty tables, which is why users of the vectors check their sizes.
    hintsLoaded = 1;
    const ASUns32 system = ASErrorSystem(code);
    if (code == kASErrNoMemory || system == 1 || system == 2)
      enabled = 0;
    else
      ASRaise(code);
  }
  return enabled != 0;
}

void SmartGuy::ParseHintTables() {
  // The stream object is kept across a Purge, so parsing again does not have to locate it a second
  // time.
  if (CosObjGetType(hintStream) == CosNull)
    hintStream = CosDocReadObjectAt(doc, CosStream, hintOffset);
  LinParseHintTables(hintStream, hintOffset, hintLength, pages, O, hints);
}

// Empties the large per-page and group tables and lets the next LoadHints parse them again. The
// planned and done marks are untouched, so ranges already requested are not requested anew.
bool SmartGuy::Purge() {
  if (busy) return false;
  const bool any = !hints.pageFirstObject.empty() || !hints.groups.empty() ||
                   !hints.sharing.empty() || !hints.thumbnails.pageObject.empty() ||
                   !hints.embedded.sharing.empty();
  hints.pageFirstObject = {};
  hints.pageOffset = {};
  hints.pageObjects = {};
  hints.thumbnails.pageObject = {};
  hints.thumbnails.pageOffset = {};
  hints.groups = {};
  hints.sharing = {};
  hints.embedded.sharing = {};
  hintsLoaded = 0;
  return any;
}

ASInt32 SmartGuy::GetNumPages() {
  // An appended update may have changed the page count, so the declared number is not given out
  // then.
  if (!enabled || !LoadHints() || appendedEnd) return -1;
  return static_cast<ASInt32>(pages);
}

// Needs loaded hints. Numbers from O upward answer 0 at once, so the search covers only the
// entries from index 1, which must be in rising order. If pages 1, 2 and 3 start at objects 1, 12
// and 30, number 15 stops at 30 and gives page 2, provided that page has more than 3 objects. A
// number past the page's run gives -1.
ASInt32 SmartGuy::PageOfNumber(ASUns32 n) {
  if (pages == 0) return -1;
  if (n >= O) return 0;
  const std::vector<ASUns32>& first = hints.pageFirstObject;
  if (pages < 2 || first.size() < pages) return -1;
  if (n == first[1]) return 1;
  // The page whose run of object numbers holds n.
  auto it = std::upper_bound(first.begin() + 1, first.end(), n);
  if (it == first.begin() + 1) return -1;
  const auto page = static_cast<ASUns32>(it - first.begin() - 1);
  const ASUns32 objects = page < hints.pageObjects.size() ? hints.pageObjects[page] : 0;
  return n - first[page] < objects ? static_cast<ASInt32>(page) : -1;
}

ASInt32 SmartGuy::GetPageNum(CosObj obj) {
  if (!enabled || !CosObjIsIndirect(obj) || !LoadHints()) return -1;
  return PageOfNumber(CosObjGetID(obj));
}

CosObj SmartGuy::GetPageObj(ASUns32 page) {
  if (!enabled || !LoadHints() || appendedEnd || page >= pages ||
      page >= hints.pageFirstObject.size())
    return CosNewNull();
  const CosObj obj = CosDocGetObjByID(doc, hints.pageFirstObject[page]);
  // The number comes from the hints, so the object is checked to be a dictionary before it is
  // returned.
  return CosObjGetType(obj) == CosDict ? obj : CosNewNull();
}

CosObj SmartGuy::GetThumbnail(ASUns32 page, ASInt16 keepMode) {
  if (!enabled || !LoadHints() || !hints.present[kHintT]) return CosNewNull();
  ASFileModeScope modeScope(file, false, keepMode == 0);
  const HintThumbnailTable& t = hints.thumbnails;
  // lastPage is inclusive, and an offset of 0 marks a page without a thumbnail.
  if (page > t.lastPage || page >= t.pageOffset.size() || t.pageOffset[page] == 0)
    return CosNewNull();
  return CosDocReadObjectAt(doc, CosStream, t.pageOffset[page]);
}

bool SmartGuy::ReadAheadPages(ASUns32 first, ASUns32 count) {
  if (!enabled) return false;
  BusyScope busyScope(this);
  const ASUns64 end = ASUns64{first} + count;
  // A request lying inside the last window needs no new plan: after pages 4 to 7, asking for 5 and
  // 6 returns true at once. The 64-bit sum keeps first + count from wrapping.
  if (windowFirst != 0xFFFFFFFF && first >= windowFirst &&
      end <= ASUns64{windowFirst} + windowCount)
    return true;
  windowFirst = first;
  windowCount = count;
  ranges->Clear();
  const bool answer = PlanPages(first, count);
  Request();
  return answer;
}

bool SmartGuy::PlanPages(ASUns32 first, ASUns32 count) {
  if (!(first == P && count == 1) && !LoadHints()) return false;
  if (first > pages) return false;
  const ASUns32 last = static_cast<ASUns32>(std::min<ASUns64>(ASUns64{first} + count, pages));
  for (ASUns32 page = first; page < last; ++page) {
    if (page == P) {
      // Covers everything from 50 bytes before T to the end of the appended data.
      if (appendedEnd) Add(ASInt64{T} - 50, ASInt64{appendedEnd} - T + 50);
      Add(1024, ASInt64{E} + slack);
      continue;
    }
    // Each page other than P is planned at most once in the life of this object.
    if (!planned.insert(page).second) continue;
    if (hints.pageOffset.size() < pages) continue;
    const ASInt64 offset = hints.pageOffset[page];
    // A page's length and object count are the distance to the next page's values; the last page
    // has no successor, so its figures are stored separately.
    const ASInt64 length = page + 1 < pages ? ASInt64{hints.pageOffset[page + 1]} - offset
                                             : hints.lastPageLength;
    const ASUns32 objects = page + 1 < pages
                                ? hints.pageFirstObject[page + 1] - hints.pageFirstObject[page]
                                : hints.lastPageObjects;
    if (!mainXrefRequested) RequestMainXref();
    AddXrefEntries(hints.pageFirstObject[page], objects);
    bool piece = false;
    size_t handled = 0;
    const SharingPageRec* sharing = page < hints.sharing.size() ? &hints.sharing[page] : nullptr;
    if (sharing && !hints.groups.empty()) {
      // Interleaves the page with the shared groups it needs. With length 16000 a unit is 1000.
      // References with numerators 2 and 5 give page bytes 0 to 3300, the first group, bytes 3300
      // to 6300, the second group, then the rest from 6300 with slack.
      const ASInt64 unit = length / 16;
      // Numerators at or above this limit have no place within the page; the first one ends the
      // interleaving, and the loop after it adds the remaining groups. With 4 bits the limit is
      // 16.
      const ASUns64 denominator = ASUns64{1} << std::min<ASUns32>(hints.numeratorBits, 32);
      ASUns32 previous = 0;
      if (length >= 100) {
        for (; handled < sharing->refs.size(); ++handled) {
          const SORefRec& ref = sharing->refs[handled];
          if (ref.numerator >= denominator) break;
          if (!piece) {
            Add(offset, (ASInt64{ref.numerator} + 1) * unit + 300);
            // References sharing a numerator add their groups without adding page bytes again.
            piece = true;
          } else if (ref.numerator != previous) {
            Add(offset + (ASInt64{previous} + 1) * unit + 300,
                (ASInt64{ref.numerator} - previous) * unit);
          }
          if (ref.group < hints.groups.size()) {
            AddXrefEntries(hints.GroupFirstObject(ref.group, O), 1);
            Add(hints.groups[ref.group].offset, ASInt64{hints.GroupLength(ref.group, E)} + slack);
          }
          previous = ref.numerator;
        }
        if (piece) {
          const ASInt64 s = (ASInt64{previous} + 1) * unit + 300;
          Add(offset + s, length - s + slack);
        }
      }
      for (; handled < sharing->refs.size(); ++handled) {
        const SORefRec& ref = sharing->refs[handled];
        if (ref.group >= hints.groups.size()) continue;
        AddXrefEntries(hints.GroupFirstObject(ref.group, O), 1);
        Add(hints.groups[ref.group].offset, ASInt64{hints.GroupLength(ref.group, E)} + slack);
      }
    }
    // No reference was interleaved, so the page is requested in one range.
    if (!piece) Add(offset, length + slack);
  }
  return true;
}

// Joins neighbouring groups of the list into one range and one run of cross-reference entries, and
// starts a new range when a group lies too far off.
void SmartGuy::PlanGroupList(const std::vector<ASUns32>& groups) {
  if (!doc->firstPageSection && !FirstPageSection(doc, linearizationEnd)) return;
  size_t i = 0;
  while (i < groups.size()) {
    struct Member {
      ASUns32 object;
      ASInt64 offset, length;
    };
    auto member = [&](ASUns32 g) {
      return Member{hints.GroupFirstObject(g, O), hints.groups[g].offset,
                    ASInt64{hints.GroupLength(g, E)}};
    };
    if (groups[i] >= hints.groups.size()) {
      ++i;
      continue;
    }
    const Member start = member(groups[i]);
    Member lowest = start, highest = start;
    ASInt64 lowestOffset = start.offset;
    // A run never mixes object numbers from both sides of baseObjectCount, because AddXrefEntries
    // plans entries of the base table only.
    const bool below = start.object < doc->baseObjectCount;
    for (++i; i < groups.size(); ++i) {
      if (groups[i] >= hints.groups.size()) break;
      const Member m = member(groups[i]);
      if ((m.object < doc->baseObjectCount) != below || m.length > kGroupWindow ||
          std::llabs(m.offset - lowestOffset) > kGroupWindow)
        break;
      lowestOffset = std::min(lowestOffset, m.offset);
      if (m.object < lowest.object) lowest = m;
      if (m.object > highest.object) highest = m;
      const ASInt64 spread = highest.offset - lowest.offset;
      // Either the run has grown to the window's limit or object order and file order disagree;
      // the current member still belongs to the run, hence the step forward before leaving.
      if (spread < 0 || spread > kGroupWindow) {
        ++i;
        break;
      }
    }
    // Two groups at 5000 (object 10, 400 bytes) and 5400 (object 14, 600 bytes) give five entries
    // from object 10 and a range of 1000 bytes plus slack from 5000.
    AddXrefEntries(lowest.object, highest.object - lowest.object + 1);
    Add(lowestOffset, highest.length + slack + highest.offset - lowest.offset);
  }
}

void SmartGuy::PlanGeneric(int table) {
  const HintGenericTable& g = hints.generic[table];
  if (g.objects != 0) {
    Add(g.location, ASInt64{g.length} + slack);
    AddXrefEntries(g.firstObject, g.objects);
  }
}

// Keeps no done mark, so each call requests the range again, unlike the parts that go through
// Once.
void SmartGuy::ReadAheadBookmarks() {
  if (!enabled) return;
  BusyScope busyScope(this);
  ranges->Clear();
  if (!LoadHints() || !hints.present[kHintO]) return;
  PlanGeneric(kHintO);
  Request();
}

namespace {
template <class Plan>
void Once(SmartGuy* g, int table, Plan&& plan) {
  if (!g->enabled) return;
  BusyScope busyScope(g);
  // LoadHints must come before the test of present, which is filled in by parsing.
  if (!g->LoadHints() || !g->hints.present[table] || g->done[table]) return;
  // Marked before the plan runs, so a plan that raises an error is not tried again.
  g->done[table] = 1;
  plan();
}
}  // namespace

void SmartGuy::ReadAheadDests() {
  Once(this, kHintE, [&] {
    ranges->Clear();
    PlanGeneric(kHintE);
    Request();
  });
}

void SmartGuy::ReadAheadInfoDict() {
  Once(this, kHintI, [&] {
    ranges->Clear();
    PlanGeneric(kHintI);
    Request();
  });
}

void SmartGuy::ReadAhead(ASUns32 flags) {
  if (!enabled) return;
  BusyScope busyScope(this);
  if (!LoadHints()) return;
  ranges->Clear();
  static const struct {
    ASUns32 flag;
    int table;
  } kParts[] = {{0x1, kHintV}, {0x8, kHintC}, {0x10, kHintR}};
  for (const auto& part : kParts) {
    if (!(flags & part.flag)) continue;
    // An absent or finished part ends the call: the later flags wait for another one.
    if (!hints.present[part.table] || done[part.table]) return;
    done[part.table] = 1;
    PlanGeneric(part.table);
    if (!hints.generic[part.table].groups.empty()) PlanGroupList(hints.generic[part.table].groups);
    Request();
  }
  if (flags & 0x2) {
    // Takes the size from the file rather than L, which may have been cut back to the linearized
    // part. For 20000 bytes the ranges are 18976 for 1024, 11808 for 8192, and 1024 for 17952.
    const ASUns32 size = ASFileGetEOF32(file);
    if (size > 1024) Add(ASInt64{size} - 1024, 1024);
    if (size > 10240) Add(ASInt64{size} - 8192, 8192);
    Add(1024, ASInt64{size} - 2048);
    Request();
  }
  if ((flags & 0x4) && hints.present[kHintL] && !done[kHintL]) {
    done[kHintL] = 1;
    PlanGeneric(kHintL);
    Request();
  }
}

void SmartGuy::ReadAheadObject(CosObj obj) {
  if (!enabled || !CosObjIsIndirect(obj)) return;
  const ASInt32 page = GetPageNum(obj);
  // Both -1 for an unknown page and page 0 end here without a request.
  if (page > 0) ReadAheadPages(static_cast<ASUns32>(page), 1);
}

void SmartGuy::ReadAheadEmbeddedFile(CosObj obj) {
  // A direct object is a caller's mistake and raises even when planning is off; a nonzero
  // generation is merely ignored.
  if (!CosObjIsIndirect(obj)) ASRaise(kASErrBadParm);
  if (!enabled || CosObjGetGeneration(obj) != 0) return;
  BusyScope busyScope(this);
  if (!LoadHints() || !hints.present[kHintB]) return;
  const HintEmbeddedTable& b = hints.embedded;
  const ASUns32 number = CosObjGetID(obj);
  for (size_t i = 0; i < b.object.size(); ++i) {
    if (b.object[i] != number) continue;
    ranges->Clear();
    if (b.objects[i] != 0) {
      // The length runs up to the next file's offset; the last entry uses its stored length.
      const ASInt64 length =
          i + 1 < b.offset.size() ? ASInt64{b.offset[i + 1]} - b.offset[i] : b.lastLength;
      Add(b.offset[i], length + slack);
      AddXrefEntries(number, b.objects[i]);
    }
    if (i < b.sharing.size()) PlanGroupList(b.sharing[i].groups);
    Request();
    return;
  }
}

// Reads only the "number generation obj" label at the offset, then fetches the object through the
// document by that number. It raises if the label is malformed, or if the generation or type
// differs from what was found, so a wrong offset does not yield an unrelated kind of object.
CosObj CosDocReadObjectAt(CosDoc doc, CosType kind, ASInt64 offset) {
  CosTokenStream tokens(doc->docStream, offset);
  Token number, generation, keyword;
  tokens.Next(number);
  tokens.Next(generation);
  tokens.Next(keyword);
  if (number.kind != kCosTokenInteger || number.value.i32 <= 0 ||
      generation.kind != kCosTokenInteger || generation.value.i32 < 0 ||
      generation.value.i32 > 65535 || !CosTokenIsKeyword(keyword, "obj"))
    ASRaise(CosSyntaxError(kCosSynErrBadObjLabel));
  const CosObj obj = CosDocGetObjByFileNumber(doc, static_cast<ASUns32>(number.value.i32));
  if (CosObjGetGeneration(obj) != generation.value.i32) ASRaise(CosError(0x17));
  if (CosObjGetType(obj) != kind) CosRaiseKindMismatch(kind);
  return obj;
}
