// Cross-reference tables, trailers and streams of linearized files.
#include "linearize/lz_xref.h"

#include <cstdio>

#include "cos/cos_mem_streams.h"
#include "cos/cos_streams.h"
#include "cos/cos_write.h"
#include "linearize/lz_private.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_stm_formatter.h"

using lz::Atom;

namespace {

// Writes cross-reference sections either as classic tables with a trailer or as compressed
// streams, both from the same map of entries. A section remembers where it started, so space can
// be reserved first and the real table written over it later, when offsets are known; the end of
// the first write and the length of the latest one are kept for comparison. Relative entries are
// resolved against the base only when they are encoded. Streams go through a sizing step first,
// because the field widths depend on the largest values.
constexpr char kFreeEntry[] = "0000000000 65535 f\r\n";

// Zero still takes one byte. For 70000 the shifts leave 273, then 1, then 0, which gives 3 bytes.
int BytesFor(ASUns64 value) {
  int n = 1;
  while (value >>= 8) ++n;
  return n;
}

ASUns64 Field2(const FilePosOrLMX& e, ASInt64 base) {
  switch (e.kind) {
    case kXRefAbsolute:
      return e.first;
    case kXRefRelative:
      return static_cast<ASUns64>(e.first) + static_cast<ASUns64>(base);
    case kXRefCompressed:
      return e.first;
    default:
      return 0;
  }
}

}  // namespace

// The result must fit 32 bits, whose largest value, 4294967295, also just fills the ten digits of
// a table row.
ASUns32 XRefMaker::Offset(const FilePosOrLMX& entry) const {
  ASUns64 offset = entry.first;
  if (entry.kind != kXRefAbsolute) offset += static_cast<ASUns64>(base);
  if (offset > 0xFFFFFFFFu) ASRaise(kASErrOverflow);
  return static_cast<ASUns32>(offset);
}

// A start of 0 means the section has no place yet and takes the current position. Later calls seek
// back there, so a rewrite lands on top of the earlier bytes.
void XRefMaker::Begin(const ASIOStm& out) {
  if (start == 0) start = out->Tell();
  if (out->Tell() != start) out->Seek(start, kASIOStmFromStart);
}

// Writes n - 1 spaces and a newline, so n of 0 still takes one byte. reservedEnd keeps the end of
// the first write; later writes change lastLength alone, and start + lastLength beyond reservedEnd
// means the section outgrew its room.
ASInt64 XRefMaker::Reserve(const ASIOStm& out, ASInt64 n) {
  Begin(out);
  for (ASInt64 i = 0; i + 1 < n; ++i) ASIOStmPutString(out, " ");
  ASIOStmPutString(out, "\n");
  const ASInt64 end = out->Tell();
  if (reservedEnd == 0) reservedEnd = end;
  lastLength = end - start;
  return lastLength;
}

// Numbers from + count up to end become free rows. A number in the counted range without an entry
// still gets a full row, with offset 0, so the table's length does not depend on which offsets are
// known.
void XRefMaker::WriteEntries(const ASIOStm& out, ASUns32 from, ASUns32 count, ASUns32 end) {
  char line[32];
  for (ASUns32 i = from; i < from + count; ++i) {
    const auto found = entries.find(i);
    const ASUns32 offset = found == entries.end() ? 0 : Offset(found->second);
    std::snprintf(line, sizeof line, "%010u 00000 n\r\n", offset);
    ASIOStmWrite(out, line, 20);
  }
  for (ASUns32 i = from + count; i < end; ++i) ASIOStmWrite(out, kFreeEntry, 20);
}

void XRefMaker::WriteTrailerEnd(const ASIOStm& out) {
  const ASInt64 at = overrideStartxref ? startxrefValue : start;
  ASIOStmPrintf(out, ">>\nstartxref\n%U\n%%%%EOF\n", static_cast<ASUns64>(at));
  const ASInt64 end = out->Tell();
  if (reservedEnd == 0) reservedEnd = end;
  lastLength = end - start;
}

// Object 0 is the free row in front. With endNumber 10 and count 6, objects 1 to 6 are in use and
// 7 to 9 free, making the ten rows the header announces.
void XRefMaker::WriteMainTable(const ASIOStm& out, ASUns32 count) {
  Begin(out);
  ASIOStmPrintf(out, "xref\n0 %u\n", endNumber);
  firstEntryPos = out->Tell();
  ASIOStmWrite(out, kFreeEntry, 20);
  WriteEntries(out, 1, count, endNumber);
  ASIOStmPrintf(out, "trailer\n<</Size %u", endNumber);
  ASUns16 flag = 0;
  CosWriteTrailerEntries(out, doc, 0, 1, &flag);
  WriteTrailerEnd(out);
}

void XRefMaker::WriteFirstPageTable(const ASIOStm& out, ASUns32 count, ASUns32 hybridNumber) {
  Begin(out);
  ASIOStmPrintf(out, "xref\n%u %u\n", firstNumber, endNumber - firstNumber);
  firstEntryPos = out->Tell();
  WriteEntries(out, firstNumber, count, endNumber);
  ASIOStmPrintf(out, "trailer\n<</Size %u/Prev %U", endNumber, static_cast<ASUns64>(prev));
  // A hybrid file's table also points to a cross-reference stream; its position comes from that
  // stream's own entry, which must already be in the map.
  if (hybridNumber) {
    const FilePosOrLMX& e = Entry(hybridNumber);
    ASUns64 at = e.first;
    if (e.kind == kXRefRelative) at += static_cast<ASUns64>(base);
    ASIOStmPrintf(out, "/XRefStm %U", at);
  }
  ASUns16 flag = 0;
  CosWriteTrailerEntries(out, doc, 1, 0, &flag);
  WriteTrailerEnd(out);
}

// Fields are stored high byte first. Offset 70000 with widths 3 and 1 gives the bytes 01, 01 11
// 70, 00. A value wider than its field loses its high bytes, so the widths must come from the
// largest values; free entries are all zeros.
void XRefStmEncodeEntry(ASUns8* out, const FilePosOrLMX& entry, ASInt64 base, int w2, int w3) {
  ASUns8 type = 0;
  ASUns64 f2 = 0, f3 = 0;
  switch (entry.kind) {
    case kXRefAbsolute:
    case kXRefRelative:
      type = 1;
      f2 = Field2(entry, base);
      break;
    case kXRefCompressed:
      type = 2;
      f2 = entry.first;
      f3 = entry.second;
      break;
    default:
      break;
  }
  out[0] = type;
  for (int i = w2 - 1; i >= 0; --i, f2 >>= 8) out[1 + i] = static_cast<ASUns8>(f2);
  for (int i = w3 - 1; i >= 0; --i, f3 >>= 8) out[1 + w2 + i] = static_cast<ASUns8>(f3);
}

void XRefMaker::BuildStream(CosObj stream, ASInt32 version, bool firstSection) const {
  if (CosObjIsNull(stream)) return;
  ASUns32 largest = 0;
  ASUns64 v2 = 0, v3 = 0;
  for (const auto& [number, e] : entries) {
    largest = std::max(largest, number);
    v2 = std::max(v2, Field2(e, base));
    if (e.kind == kXRefCompressed) v3 = std::max<ASUns64>(v3, e.second);
  }
  const int w2 = BytesFor(v2), w3 = BytesFor(v3);
  const int width = 1 + w2 + w3;

  const CosObj index = CosNewArray(doc, 0, 2);
  // Runs only when SetFlateData calls it, after the dictionary has taken the still empty index
  // array, and fills that array before the dictionary goes to the stream. Entries 1, 2, 3, 7, 8
  // give the Index 1 3 7 2.
  const auto rows = [&](const ASIOStm& encoder) {
    // BytesFor returns at most 8 for a 64-bit value, so the widest row fits.
    ASUns8 row[1 + 8 + 8];
    bool open = false;
    ASUns32 runStart = 0, runCount = 0;
    const auto closeRun = [&] {
      CosArrayInsert(index, CosArrayLength(index), CosNewInteger64(doc, 0, runStart));
      CosArrayInsert(index, CosArrayLength(index), CosNewInteger64(doc, 0, runCount));
    };
    for (const auto& [number, e] : entries) {
      if (e.kind == kXRefAbsolute || e.kind == kXRefRelative)
        if (Field2(e, base) > 0xFFFFFFFFu) ASRaise(kASErrOverflow);
      XRefStmEncodeEntry(row, e, base, w2, w3);
      ASIOStmWrite(encoder, row, width);
      if (open && number == runStart + runCount) {
        ++runCount;
        continue;
      }
      if (open) closeRun();
      open = true;
      runStart = number;
      runCount = 1;
    }
    if (open) closeRun();
  };

  const CosObj dict = CosNewDict(doc, 0);
  // The rows first: they fill the Index runs.
  CosDictPut(dict, Atom("Type"), CosNewName(doc, 0, Atom("XRef")));
  CosDictPut(dict, Atom("Size"), CosNewInteger64(doc, 0, static_cast<ASInt64>(largest) + 1));
  CosDictPut(dict, Atom("Index"), index);
  const CosObj w = CosNewArray(doc, 0, 3);
  for (int v : {1, w2, w3}) CosArrayInsert(w, CosArrayLength(w), CosNewInteger(doc, 0, v));
  CosDictPut(dict, Atom("W"), w);
  if (writePrev) CosDictPut(dict, Atom("Prev"), CosNewInteger64(doc, 0, prev));
  // For other versions the stream's dictionary carries none of the document-level entries below.
  if (version == 2) {
    const CosObj encrypt = CosDocGetEncryptDict(doc);
    if (CosObjGetType(encrypt) == CosDict) CosDictPut(dict, Atom("Encrypt"), encrypt);
    if (firstSection) {
      CosDictPut(dict, Atom("Root"), CosDocGetRoot(doc));
      const CosObj info = CosDocGetInfoDict(doc);
      if (CosObjGetType(info) == CosDict) CosDictPut(dict, Atom("Info"), info);
      const ASUns8 *id1 = nullptr, *id2 = nullptr;
      ASUns32 len1 = 0, len2 = 0;
      if (CosDocGetID(doc, &id1, &id2, &len1, &len2)) {
        const CosObj ids = CosNewArray(doc, 0, 2);
        // The second identifier is the array's first element.
        for (const auto& [bytes, n] : {std::pair{id2, len2}, std::pair{id1, len1}}) {
          const CosObj s =
              CosNewString(doc, 0, reinterpret_cast<const char*>(bytes), static_cast<ASInt32>(n));
          CosStringSetHexFlag(s, 1);
          CosArrayInsert(ids, CosArrayLength(ids), s);
        }
        CosDictPut(dict, Atom("ID"), ids);
      }
    }
  }
  const CosObj parms = CosNewDict(doc, 0);
  // Each row is predicted from the one above, so Columns must equal the row width. These values
  // have to match the parameters SetFlateData gives the encoder.
  CosDictPut(parms, Atom("Predictor"), CosNewInteger(doc, 0, 12));
  CosDictPut(parms, Atom("Columns"), CosNewInteger(doc, 0, width));
  CosDictPut(dict, Atom("DecodeParms"), parms);
  CosDictPut(dict, Atom("Filter"), CosNewName(doc, 0, Atom("FlateDecode")));
  lz::SetFlateData(stream, dict, width, rows);
}

// With columns of 0 the data is compressed without a predictor. The dictionary must already name
// the filter and its parameters, as the bytes handed to the stream are encoded here.
void lz::SetFlateData(CosObj stream, CosObj dict, int columns,
                      const std::function<void(const ASIOStm& encoder)>& write) {
  auto* memory = new CosMemOStm;
  ASIOStm encoded(memory);
  {
    ASFlateParams params{0, {columns ? 12 : 1, columns ? columns : 1, 1, 8}, nullptr, 9};
    ASIOStm encoder = FlateEncodeIOStm(encoded, &params, nullptr, nullptr);
    if (!encoder) ASRaise(kASErrGeneral);
    write(encoder);
    // The encoder is flushed and released before the memory stream is drained, so that its last
    // compressed bytes are counted in the length.
    encoder->Flush();
  }
  memory->Drain();
  // Taken before the bytes are moved out on the next line.
  const ASInt64 length = static_cast<ASInt64>(memory->bytes.size());
  ASIOStm data(new CosOwnedMemRdStm(std::move(memory->bytes)));
  CosStreamSetData(stream, data, 0, 0, dict, CosNewNull(), length, 1);
}
