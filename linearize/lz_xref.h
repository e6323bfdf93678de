// The cross-reference sections of a linearized file: the first-page and main tables with their
// trailers, and cross-reference streams. Each maker remembers where its section starts, so a
// later layout can seek back and write it again in the region reserved for it.
#pragma once

#include "cos/cos.h"
#include "linearize/lz_plan.h"
#include "support/streams/as_stm_class.h"

// Entry kinds.
enum : ASUns32 {
  kXRefAbsolute = 0,    // offset in the file, length
  kXRefRelative = 1,    // offset from the start of its part, length
  kXRefCompressed = 2,  // object-stream number, index in it
  kXRefFree = 3,
  kXRefAbsent = 4,
};

struct FilePosOrLMX {
  ASUns32 kind = kXRefAbsent;
  ASUns32 first = 0;
  ASUns32 second = 0;
};

class XRefMaker : public ASAlloc {
 public:
  // The section covers numbers first to end - 1.
  XRefMaker(CosDoc doc, ASUns32 first, ASUns32 end)
      : doc(doc), firstNumber(first), endNumber(end) {}
  ~XRefMaker() override = default;

  // The entry of a number; an absent one is inserted as kind 4.
  FilePosOrLMX& Entry(ASUns32 number) { return entries[number]; }
  // The offset an in-use entry gives: the first value, plus the base unless it is absolute.
  // Raises 0x4000000C when it does not fit 32 bits.
  ASUns32 Offset(const FilePosOrLMX& entry) const;

  // Seeks to the section's start, taking the stream's position as the start on first use.
  void Begin(const ASIOStm& out);
  // Begin, then n - 1 spaces and a line feed; the end is kept as the reserved end on first use.
  ASInt64 Reserve(const ASIOStm& out, ASInt64 n);
  // Clears start and end, as a new layout attempt does; the entries stay.
  void Restart() { start = reservedEnd = 0; }

  // The main table (numbers 0 to end - 1, in-use entries 1 to count) with its trailer.
  void WriteMainTable(const ASIOStm& out, ASUns32 count);
  // The first-page table (in-use entries first to first + count - 1) with its full trailer;
  // hybridNumber is the renumbered hybrid stream listed under /XRefStm, 0 for none.
  void WriteFirstPageTable(const ASIOStm& out, ASUns32 count, ASUns32 hybridNumber);
  // Fills stream's data and dictionary from the entries (version 2 adds Encrypt, and with
  // firstSection Root, Info and ID).
  void BuildStream(CosObj stream, ASInt32 version, bool firstSection) const;

  CosDoc doc;
  AS_map<ASUns32, FilePosOrLMX> entries;
  ASUns32 firstNumber;
  ASUns32 endNumber;
  ASInt64 firstEntryPos = 0;
  ASInt64 base = 0;
  bool writePrev = false;
  ASInt64 prev = 0;
  bool overrideStartxref = false;
  ASInt64 startxrefValue = 0;
  ASInt64 start = 0;
  ASInt64 reservedEnd = 0;
  ASInt64 lastLength = 0;

 private:
  void WriteEntries(const ASIOStm& out, ASUns32 from, ASUns32 count, ASUns32 end);
  // ">>", the startxref lines, and the reserved end and written length.
  void WriteTrailerEnd(const ASIOStm& out);
};

// One cross-reference stream row: type, then the two fields in w2 and w3 bytes, most significant
// byte first.
void XRefStmEncodeEntry(ASUns8* out, const FilePosOrLMX& entry, ASInt64 base, int w2, int w3);
