// Holders of a font's encoding table and text decoder for one measuring call, and the code
// walks over the table's code reader that layout and measuring share.
#pragma once

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_text_decoder.h"

class IEHeldEncodingTable {
 public:
  explicit IEHeldEncodingTable(PDFont font) : table_(PDFontAcquireEncodingTable(font)) {}
  ~IEHeldEncodingTable() { PDFontReleaseEncodingTable(table_); }
  IEHeldEncodingTable(const IEHeldEncodingTable&) = delete;
  IEHeldEncodingTable& operator=(const IEHeldEncodingTable&) = delete;
  PDFontEncodingTable* get() const { return table_; }

 private:
  PDFontEncodingTable* table_;
};

class IEHeldTextDecoder {
 public:
  explicit IEHeldTextDecoder(PDFont font) : decoder_(PDFontAcquireTextDecoder(font)) {}
  ~IEHeldTextDecoder() { PDFontReleaseTextDecoder(decoder_); }
  IEHeldTextDecoder(const IEHeldTextDecoder&) = delete;
  IEHeldTextDecoder& operator=(const IEHeldTextDecoder&) = delete;
  PDFontTextDecoder* get() const { return decoder_; }

 private:
  PDFontTextDecoder* decoder_;
};

// Calls found(byte offset) for every code the table's code reader stops at in mode (1 tab,
// 3 word space: the single byte 32).
template <class Found>
void IEForEachSeparator(const PDFontEncodingTable* table, const ASUns8* codes, ASInt32 count,
                        ASInt32 mode, Found found) {
  if (!table || !table->scanner || count <= 0) return;
  TextScanner* scanner = table->scanner;
  const ASUns8* cursor = codes;
  ASInt32 remaining = count;
  ASInt32 skipped = 0;
  while (remaining > 0) {
    const ASInt32 before = remaining;
    const ASUns8* at =
        scanner->procs->ScanToSeparator(scanner, &cursor, &remaining, &skipped, mode);
    if (!at) return;
    found(static_cast<ASInt32>(at - codes));
    if (remaining >= before) return;
  }
}

// Byte offset of the last code of a string, as the table's code reader finds it.
inline ASInt32 IELastCodeOffset(const PDFontEncodingTable* table, const ASUns8* bytes,
                                ASInt32 length) {
  ASInt32 at = length - 1;
  if (table && table->scanner && table->scanner->procs->LastCodeOffset)
    at = table->scanner->procs->LastCodeOffset(table->scanner, bytes, length);
  return at < 0 ? 0 : at >= length ? length - 1 : at;
}
