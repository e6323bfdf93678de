// The primary hint stream: page offset, shared object and generic hint tables.
#include "linearize/lz_hints.h"

#include <algorithm>
#include <cstring>

#include "cos/cos_streams.h"
#include "linearize/lz_number.h"
#include "linearize/lz_private.h"
#include "support/streams/as_stm_formatter.h"

using lz::Atom;

namespace {

// Table offset slots.
enum { kS, kT, kO, kA, kV, kC, kR, kM, kB, kE, kL, kI };

// Packed members are left out: the object streams holding them stand in their place.
ASUns32 Count(const LinCollection& c) {
  return static_cast<ASUns32>(c.plain.size() + c.objStms.size());
}

// Appends the hint tables to one record, reading a numbered plan through old-to-new number
// lookups. The identifiers SharedId hands out are positions in the list SharedObjectTable writes,
// so both must keep the same order: first page, outlines written with it, shared objects.
class Tables {
 public:
  // Positions start at 0, as C++17 evaluates size() before the subscript inserts the entry. The
  // map stays empty unless outlines are written with the first page, and SharedObjectTable takes
  // that as its test.
  Tables(const LinC& lin, HintTableRec& out) : lin_(lin), out_(out), remap_(lin.doc) {
    // Outlines written with the first page are among its groups, after its own objects.
    if (lin_.outlinesFirst && lin_.outlines)
      for (ObjInfo o : lin_.outlines->order)
        outlinePositions_[o->number] = static_cast<ASUns32>(outlinePositions_.size());
  }

  ASUns32 New(ASUns32 old) { return remap_[old]; }
  // Numbers beyond the vector give 0 instead of reading past its end.
  ASUns32 At(const AS_vector<ASUns32>& v, ASUns32 n) const { return n < v.size() ? v[n] : 0; }
  ASUns32 Offset(ASUns32 n) const { return At(lin_.offsets, n); }
  ASUns32 Length(ASUns32 n) const { return At(lin_.lengths, n); }

  // The number of groups of the first page: its objects, then the outlines written with it.
  ASUns32 FirstGroups() const {
    return static_cast<ASUns32>(lin_.firstPage->order.size() + outlinePositions_.size());
  }

  // The shared object identifier of an old object number.
  ASUns32 SharedId(ASUns32 old) const {
    // With 10 first page objects and 3 outlines, the shared object at position 2 gets 10 + 3 + 2 =
    // 15.
    const auto* first = static_cast<const SpecialPageCollection*>(lin_.firstPage.get());
    const auto f = first->positionOf.find(old);
    if (f != first->positionOf.end()) return f->second;
    const auto o = outlinePositions_.find(old);
    if (o != outlinePositions_.end()) return static_cast<ASUns32>(first->order.size()) + o->second;
    const auto* shared = static_cast<const SOCollection*>(lin_.shared.get());
    const auto s = shared->positionOf.find(old);
    if (s != shared->positionOf.end()) return FirstGroups() + s->second;
    return 1;
  }

  // Gathers the per-page figures first, then writes a fixed header with minimums and bit widths,
  // then one packed run per figure. Object counts of 12, 5 and 9 give a minimum of 5 and a width
  // of 3 bits. At least one page is required, since the minimum and maximum are dereferenced.
  void PageOffsetTable() {
    const size_t n = lin_.pages.size();
    AS_vector<ASUns32> objects(n), lengths(n), refCounts(n, 0), ids, numerators;
    for (size_t i = 0; i < n; ++i) {
      const auto* page = static_cast<const PageCollection*>(lin_.pages[i].get());
      objects[i] = Count(*page);
      lengths[i] = static_cast<ASUns32>(page->length);
      if (i == 0 && lin_.outlinesFirst && lin_.outlines) {
        // The outlines written with the first page count with it, in objects and bytes.
        objects[i] += Count(*lin_.outlines.get());
        lengths[i] += static_cast<ASUns32>(lin_.outlines->length);
      }
      // The first page has no shared references of its own: its objects lead the file.
      if (i == 0) continue;
      // The references of the pages go into common runs without separators; these counts let a
      // reader split them, so they must be collected in page order.
      refCounts[i] = static_cast<ASUns32>(page->soRefs.size());
      for (const LinSORefRec& ref : page->soRefs) {
        ids.push_back(SharedId(ref.obj->number));
        numerators.push_back(ref.numerator);
      }
    }
    const auto [minObj, maxObj] = std::minmax_element(objects.begin(), objects.end());
    const auto [minLen, maxLen] = std::minmax_element(lengths.begin(), lengths.end());
    const ASUns32 objWidth = HintBitWidth(*maxObj - *minObj);
    const ASUns32 lenWidth = HintBitWidth(*maxLen - *minLen);
    const ASUns32 refWidth = HintBitWidth(*std::max_element(refCounts.begin(), refCounts.end()));
    // There may be no references at all, and max_element of an empty list has nothing to point at.
    const ASUns32 idWidth =
        ids.empty() ? 0 : HintBitWidth(*std::max_element(ids.begin(), ids.end()));
    const ASUns32 numWidth = lin_.numeratorBits;

    HintTableRec header;
    header.AppendU32(*minObj);
    header.AppendU32(static_cast<ASUns32>(lin_.firstPage->absoluteStart));
    header.AppendU16(static_cast<ASUns16>(objWidth));
    header.AppendU32(*minLen);
    header.AppendU16(static_cast<ASUns16>(lenWidth));
    // Content offsets get a least value and a width of zero, and the page length serves again as
    // the content length; hence no offset run is written and the length run appears twice.
    header.AppendU32(0);
    header.AppendU16(0);
    header.AppendU32(*minLen);
    header.AppendU16(static_cast<ASUns16>(lenWidth));
    header.AppendU16(static_cast<ASUns16>(refWidth));
    header.AppendU16(static_cast<ASUns16>(idWidth));
    header.AppendU16(static_cast<ASUns16>(numWidth));
    header.AppendU16(8);
    out_.AppendBytes(header.length, header.Bytes().data());
    out_.AppendPackedRun(objWidth, objects, *minObj, HintRunBytes(objWidth, n));
    out_.AppendPackedRun(lenWidth, lengths, *minLen, HintRunBytes(lenWidth, n));
    out_.AppendPackedRun(refWidth, refCounts, 0, HintRunBytes(refWidth, n));
    out_.AppendPackedRun(idWidth, ids, 0, HintRunBytes(idWidth, ids.size()));
    out_.AppendPackedRun(numWidth, numerators, 0, HintRunBytes(numWidth, numerators.size()));
    out_.AppendPackedRun(lenWidth, lengths, *minLen, HintRunBytes(lenWidth, n));
  }

  void SharedObjectTable() {
    out_.tableOffsets[kS] = out_.length;
    AS_vector<ASUns32> lengths;
    // Lengths are stored by new number while the order lists hold old ones, hence New before
    // Length.
    for (ObjInfo o : lin_.firstPage->order) lengths.push_back(Length(New(o->number)));
    if (!outlinePositions_.empty())
      for (ObjInfo o : lin_.outlines->order) lengths.push_back(Length(New(o->number)));
    for (ObjInfo o : lin_.shared->order) lengths.push_back(Length(New(o->number)));
    const ASUns32 firstGroups = FirstGroups();
    ASUns32 least = 0, width = 0;
    if (!lengths.empty()) {
      const auto [lo, hi] = std::minmax_element(lengths.begin(), lengths.end());
      least = *lo;
      width = HintBitWidth(*hi - *lo);
    }
    // Zero when there are no shared objects, and then the offset is written as zero too.
    const ASUns32 first = lin_.shared->order.empty() ? 0 : New(lin_.shared->order.front()->number);
    out_.AppendU32(first);
    out_.AppendU32(first ? Offset(first) : 0);
    out_.AppendU32(firstGroups);
    out_.AppendU32(static_cast<ASUns32>(lengths.size()));
    // A width of zero for the object count: a group here is a single object.
    out_.AppendU16(0);
    out_.AppendU32(least);
    out_.AppendU16(static_cast<ASUns16>(width));
    out_.AppendPackedRun(width, lengths, least, HintRunBytes(width, lengths.size()));
    // One zero bit per group says that no signature follows for it.
    out_.AppendZeroBytes(HintRunBytes(1, lengths.size()));
  }

  // Pages with a thumbnail, in page order: how many pages without one came before each, and the
  // count and length of the objects it was written with.
  void ThumbnailTable() {
    const LinCollectionP& c = lin_.thumbs;
    if (!c || c->firstNumber == 0) return;
    out_.tableOffsets[kT] = out_.length;
    const size_t n = lin_.pages.size();
    // A thumbnail's objects are those registered for its page; they are numbered page by page.
    AS_vector<ASUns32> objectsOf(n, 0), lengthOf(n, 0);
    for (ObjInfo o : c->order) {
      const auto page = static_cast<size_t>(o->page);
      // Records whose page is outside the list would index past the vectors.
      if (page >= n) continue;
      ++objectsOf[page];
      lengthOf[page] += Length(New(o->number));
    }
    // With five pages and thumbnails on pages 1 and 4, counting from 0, lacking becomes 1, 2.
    // Pages after the last thumbnail leave no trace.
    AS_vector<ASUns32> lacking, objects, lengths;
    ASUns32 without = 0;
    for (size_t i = 0; i < n; ++i) {
      if (objectsOf[i] == 0) {
        ++without;
        continue;
      }
      lacking.push_back(without);
      objects.push_back(objectsOf[i]);
      lengths.push_back(lengthOf[i]);
      without = 0;
    }
    const ASUns32 count = static_cast<ASUns32>(objects.size());
    ASUns32 leastLength = 0, lengthWidth = 0, leastObjects = 0, objectWidth = 0, lackWidth = 0;
    if (count) {
      const auto [lo, hi] = std::minmax_element(lengths.begin(), lengths.end());
      leastLength = *lo;
      lengthWidth = HintBitWidth(*hi - *lo);
      const auto [olo, ohi] = std::minmax_element(objects.begin(), objects.end());
      leastObjects = *olo;
      objectWidth = HintBitWidth(*ohi - *olo);
      lackWidth = HintBitWidth(*std::max_element(lacking.begin(), lacking.end()));
    }
    const ASUns32 first = static_cast<ASUns32>(c->firstNumber);
    out_.AppendU32(first);
    out_.AppendU32(Offset(first));
    out_.AppendU32(count);
    out_.AppendU16(static_cast<ASUns16>(lackWidth));
    out_.AppendU32(leastLength);
    out_.AppendU16(static_cast<ASUns16>(lengthWidth));
    out_.AppendU32(leastObjects);
    out_.AppendU16(static_cast<ASUns16>(objectWidth));
    const LinCollectionP& shared = lin_.sharedThumbs;
    const ASUns32 sharedFirst =
        shared && shared->firstNumber > 0 ? static_cast<ASUns32>(shared->firstNumber) : 0;
    ASUns32 sharedLength = 0;
    const ASUns32 sharedCount = sharedFirst ? Count(*shared.get()) : 0;
    // NumberPart numbers a collection's written objects consecutively, so counting up from the
    // first number reaches them.
    for (ASUns32 k = 0; k < sharedCount; ++k) sharedLength += Length(sharedFirst + k);
    out_.AppendU32(sharedFirst);
    out_.AppendU32(sharedFirst ? Offset(sharedFirst) : 0);
    out_.AppendU32(sharedCount);
    out_.AppendU32(sharedLength);
    // Object counts precede lengths here, although the header gives the length fields first.
    out_.AppendPackedRun(lackWidth, lacking, 0, HintRunBytes(lackWidth, count));
    out_.AppendPackedRun(objectWidth, objects, leastObjects, HintRunBytes(objectWidth, count));
    out_.AppendPackedRun(lengthWidth, lengths, leastLength, HintRunBytes(lengthWidth, count));
  }

  bool GenericTable(int slot, const LinCollectionP& c) {
    // A table without objects would name object 0; readers take that for damage.
    if (!c || c->firstNumber == 0) return false;
    // The page offset table is already in the record, so a real offset is never 0 and 0 can mean
    // absent.
    out_.tableOffsets[slot] = out_.length;
    const ASUns32 first = static_cast<ASUns32>(c->firstNumber);
    out_.AppendU32(first);
    out_.AppendU32(Offset(first));
    out_.AppendU32(Count(*c.get()));
    out_.AppendU32(static_cast<ASUns32>(c->length));
    return true;
  }

  // A generic table followed by the shared objects the section refers to.
  void ExtendedGenericTable(int slot, const LinCollectionP& c, const LinSORefList& refs) {
    // The reference block belongs to the table, so none is written when the table itself is left
    // out.
    if (!GenericTable(slot, c)) return;
    AS_vector<ASUns32> ids;
    ids.reserve(refs.size());
    for (const LinSORefRec& ref : refs) ids.push_back(SharedId(ref.obj->number));
    const ASUns32 width = ids.empty() ? 0 : HintBitWidth(*std::max_element(ids.begin(), ids.end()));
    out_.AppendU32(static_cast<ASUns32>(ids.size()));
    out_.AppendU16(static_cast<ASUns16>(width));
    out_.AppendPackedRun(width, ids, 0, HintRunBytes(width, ids.size()));
  }

  // Each embedded file's stream number, object count and length, collection by collection.
  void EmbeddedFileTable() {
    const auto& files = lin_.embeddedFiles;
    if (files.empty() || files.front()->firstNumber == 0) return;
    out_.tableOffsets[kB] = out_.length;
    AS_vector<ASUns32> streams, objects, lengths;
    for (const LinCollectionP& c : files) {
      if (c->firstNumber == 0) continue;
      streams.push_back(New(static_cast<const EmbeddedFileCollection*>(c.get())->streamNumber));
      objects.push_back(Count(*c.get()));
      lengths.push_back(static_cast<ASUns32>(c->length));
    }
    const ASUns32 count = static_cast<ASUns32>(streams.size());
    // The front collection passed the check above, so the lists are not empty and max_element can
    // be dereferenced.
    const auto widthOf = [](const AS_vector<ASUns32>& v) {
      return HintBitWidth(*std::max_element(v.begin(), v.end()));
    };
    const ASUns32 streamWidth = widthOf(streams), objectWidth = widthOf(objects),
                  lengthWidth = widthOf(lengths);
    const ASUns32 first = static_cast<ASUns32>(files.front()->firstNumber);
    out_.AppendU32(first);
    out_.AppendU32(Offset(first));
    out_.AppendU32(count);
    out_.AppendU16(static_cast<ASUns16>(streamWidth));
    out_.AppendU16(static_cast<ASUns16>(objectWidth));
    out_.AppendU16(static_cast<ASUns16>(lengthWidth));
    out_.AppendU16(0);
    // These values are stored whole, as the header carries no least value for them.
    out_.AppendPackedRun(streamWidth, streams, 0, HintRunBytes(streamWidth, count));
    out_.AppendPackedRun(objectWidth, objects, 0, HintRunBytes(objectWidth, count));
    out_.AppendPackedRun(lengthWidth, lengths, 0, HintRunBytes(lengthWidth, count));
  }

 private:
  const LinC& lin_;
  HintTableRec& out_;
  mutable RemapTable remap_;
  AS_map<ASUns32, ASUns32> outlinePositions_;
};

}  // namespace

// Zero gives width 0, so a run whose entries all equal the minimum takes no space. 5 needs 3 bits,
// 8 needs 4.
ASUns32 HintBitWidth(ASUns32 value) {
  ASUns32 bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

// Three values of 3 bits make 9 bits, hence 2 bytes.
ASUns32 HintRunBytes(ASUns32 width, size_t count) {
  // The product is formed in 64 bits so that the range check sees the true size before it is
  // narrowed.
  const ASUns64 bits = static_cast<ASUns64>(width) * count;
  if (bits / 8 + 1 > 0xFFFFFFFFu) ASRaise(kASErrOverflow);
  return static_cast<ASUns32>(bits / 8 + (bits % 8 ? 1 : 0));
}

// Fills the last buffer and adds another only when more bytes remain: 3,000 bytes into a new
// record take 2,048 and 952. The constructor makes the first buffer, so there is a last one to
// start from.
void HintTableRec::AppendBytes(ASUns32 count, const ASUns8* bytes) {
  while (count > 0) {
    OneBufRec* last = buffers.back().get();
    const ASUns32 room = static_cast<ASUns32>(sizeof last->bytes) - last->fill;
    if (room == 0) {
      buffers.emplace_back(new OneBufRec());
      continue;
    }
    const ASUns32 n = std::min(room, count);
    if (bytes) {
      std::memcpy(last->bytes + last->fill, bytes, n);
      bytes += n;
    } else {
      std::memset(last->bytes + last->fill, 0, n);
    }
    last->fill += n;
    length += n;
    count -= n;
  }
}

// Most significant byte first whatever the machine's byte order: 0x12345678 becomes 12 34 56 78.
void HintTableRec::AppendU32(ASUns32 value) {
  const ASUns8 b[4] = {static_cast<ASUns8>(value >> 24), static_cast<ASUns8>(value >> 16),
                       static_cast<ASUns8>(value >> 8), static_cast<ASUns8>(value)};
  AppendBytes(4, b);
}

void HintTableRec::AppendU16(ASUns16 value) {
  const ASUns8 b[2] = {static_cast<ASUns8>(value >> 8), static_cast<ASUns8>(value)};
  AppendBytes(2, b);
}

// Values 12, 5 and 9 with least 5 and width 3 are stored as 7, 0 and 4, the bits 111 000 100,
// which makes the bytes E2 00. No value may be below least, and each difference must fit in width
// bits. byteCount has to come from HintRunBytes for the same width and count, or bits would land
// outside the buffer.
void HintTableRec::AppendPackedRun(ASUns32 width, const AS_vector<ASUns32>& values, ASUns32 least,
                                   ASUns32 byteCount) {
  if (byteCount == 0) return;
  AS_vector<ASUns8> bytes(byteCount, 0);
  ASUns64 bit = 0;
  for (ASUns32 value : values) {
    const ASUns32 v = value - least;
    for (ASUns32 i = width; i-- > 0; ++bit)
      if ((v >> i) & 1u) bytes[bit / 8] |= static_cast<ASUns8>(0x80u >> (bit % 8));
  }
  AppendBytes(byteCount, bytes.data());
}

// Only the first buffer is touched, so count may not exceed 2,048. Fill and length stay as they
// are, so the bytes must have been appended before.
void HintTableRec::OverwriteStart(const HintTableRec& other, ASUns32 count) {
  std::memcpy(buffers.front()->bytes, other.buffers.front()->bytes, count);
}

AS_vector<ASUns8> HintTableRec::Bytes() const {
  AS_vector<ASUns8> out;
  out.reserve(length);
  for (const auto& b : buffers) out.insert(out.end(), b->bytes, b->bytes + b->fill);
  return out;
}

// Expects an empty record, as offsets are counted from its start. The page offset table comes
// first because its position has no slot; the later tables are found by their recorded offsets.
ASUns32 LinBuildHintTables(const LinC& lin, HintTableRec& table) {
  Tables tables(lin, table);
  tables.PageOffsetTable();
  tables.SharedObjectTable();
  tables.ThumbnailTable();
  tables.GenericTable(kO, lin.outlines);
  tables.GenericTable(kA, lin.threads);
  tables.ExtendedGenericTable(kV, lin.interactiveForm, lin.formRefs);
  tables.GenericTable(kE, lin.namedDests);
  tables.GenericTable(kL, lin.pageLabels);
  tables.ExtendedGenericTable(kC, lin.structure, lin.structRefs);
  tables.ExtendedGenericTable(kR, lin.renditions, lin.renditionRefs);
  tables.ExtendedGenericTable(kM, lin.mediaClips, lin.mediaClipRefs);
  tables.EmbeddedFileTable();
  tables.GenericTable(kI, lin.info);
  return table.length;
}

ASUns32 LinSetHintStreamData(LinC& lin) {
  HintTableRec table;
  const ASUns32 length = LinBuildHintTables(lin, table);
  const CosObj dict = CosNewDict(lin.doc, 0);
  // Indexed by the table slots, so it must keep their order; a null key puts nothing in the
  // dictionary.
  static const char* const kKeys[] = {"S", "T",     "O", "A", "V", "C",
                                      "R", nullptr, "B", "E", "L", "I"};
  for (int i = 0; i < 12; ++i)
    if (kKeys[i] && (i == kS || table.tableOffsets[i]))
      CosDictPut(dict, Atom(kKeys[i]),
                 CosNewInteger64(lin.doc, 0, static_cast<ASInt64>(table.tableOffsets[i])));
  CosDictPut(dict, Atom("Filter"), CosNewName(lin.doc, 0, Atom("FlateDecode")));
  // The buffers go to the encoder in turn, so the recorded offsets apply to the decoded data.
  lz::SetFlateData(lin.hintStream, dict, 0, [&](const ASIOStm& encoder) {
    for (const auto& b : table.buffers)
      if (b->fill) ASIOStmWrite(encoder, b->bytes, static_cast<int32_t>(b->fill));
  });
  return length;
}
