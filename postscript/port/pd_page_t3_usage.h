// Which character codes of each Type 3 font a page shows. The content interpreter fills it while
// it plays the page; the PostScript path asks it which fonts and codes the page needs. Kept in
// the header so the interpreter, below this module, uses it without linking the print port.
#pragma once

#include <cstring>

#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/core/as_types.h"

class PageT3Usage : public ASAlloc {
 public:
  // A font key (the font's index in the document's font list) and one used flag per code.
  struct Entry {
    ASInt32 fontKey;
    ASUns8 used[256];
  };
  static_assert(sizeof(Entry) == 260);

  PageT3Usage() : entries_(ASArrayNewEx(sizeof(Entry), 4, 8)) {}
  ~PageT3Usage() override { ASArrayDestroy(entries_); }
  PageT3Usage(const PageT3Usage&) = delete;
  PageT3Usage& operator=(const PageT3Usage&) = delete;

  // Borrowed: valid until the next NoteCodes. Null when the page noted nothing of the font.
  Entry* Find(ASInt32 fontKey) const {
    for (ASUns32 i = 0; i < entries_->count; ++i) {
      auto* entry = static_cast<Entry*>(ASArrayAt(entries_, i));
      if (entry->fontKey == fontKey) return entry;
    }
    return nullptr;
  }
  // Marks each of count one-byte codes as used; the font's entry is made on its first note.
  void NoteCodes(ASInt32 fontKey, const ASUns8* codes, ASInt32 count) {
    Entry* entry = Find(fontKey);
    if (!entry) {
      entry = static_cast<Entry*>(ASArrayAt(entries_, ASArrayAppend(entries_, nullptr)));
      entry->fontKey = fontKey;
    }
    for (ASInt32 i = 0; i < count; ++i) entry->used[codes[i]] = 1;
  }
  // The interpreter's name for NoteCodes.
  void MarkCodes(ASInt32 fontKey, const ASUns8* codes, ASInt32 count) {
    NoteCodes(fontKey, codes, count);
  }
  ASUns32 Count() const { return entries_->count; }

 private:
  ASArray* entries_;
};
