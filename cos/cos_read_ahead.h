// The read-ahead planner of a document whose file arrives by byte ranges: it decides which ranges
// are asked for ahead of need, in batches, from the linearization data when the file has them,
// and answers page questions from the hint tables without walking the page tree.
#pragma once

#include <memory>
#include <set>

#include "cos/cos.h"
#include "cos/cos_hint_tables.h"

class CRangeTree;

struct SmartGuy {
  // keepMode 0 clears the file's mode bit 0x4 while the planner reads; aggressive plans pages
  // ahead of the document open.
  SmartGuy(CosDoc doc, ASFile file, ASUns32 slack, ASInt16 keepMode, ASInt16 aggressive);
  virtual ~SmartGuy();
  SmartGuy(const SmartGuy&) = delete;
  SmartGuy& operator=(const SmartGuy&) = delete;

  bool IsLinearized() const { return linearized != 0; }
  // The first-page cross-reference section's offset, 0 when the file is not linearized.
  ASInt64 FirstXrefOffset() const;
  ASInt32 GetNumPages();
  ASInt32 GetPageNum(CosObj obj);
  CosObj GetPageObj(ASUns32 page);
  CosObj GetThumbnail(ASUns32 page, ASInt16 keepMode);

  bool ReadAheadPages(ASUns32 first, ASUns32 count);
  void ReadAheadObject(CosObj obj);
  void ReadAheadBookmarks();
  void ReadAheadDests();
  void ReadAheadInfoDict();
  void ReadAheadEmbeddedFile(CosObj obj);
  // 0x1 interactive form, 0x8 logical structure, 0x10 renditions, 0x2 the whole file, 0x4 page
  // labels.
  void ReadAhead(ASUns32 flags);

  bool LoadHints();
  // Reads the hint stream (at hintOffset, H's length hintLength) into hints, with N and O of the
  // Linearized dictionary; raises 0x2002001B on damaged data.
  void ParseHintTables();
  // Drops the bulky hint vectors (not while a plan is being built); true when it freed anything.
  bool Purge();

  ASInt16 enabled = 1;
  ASUns8 linearized = 0;
  ASUns32 linearizationEnd = 0;
  ASUns8 busy = 0;
  CosDoc doc;
  ASFile file;
  std::unique_ptr<CRangeTree> ranges;
  ASUns32 L = 0;
  ASUns32 slack;
  ASUns32 pages = 0;  // N
  ASUns32 windowFirst = 0xFFFFFFFF, windowCount = 0;
  ASUns32 E = 0, P = 0, O = 0;
  std::set<ASUns32> planned;
  ASUns32 T = 0, headerOffset = 0;
  ASUns8 mainXrefRequested = 0;
  ASUns32 hintOffset = 0, hintLength = 0;
  CosObj hintStream{};
  ASInt16 hintsLoaded = 0;
  LinHintData hints;
  ASInt16 done[kHintTableCount] = {};
  ASUns32 appendedEnd = 0;
  ASInt32 refs = 1;

 private:
  bool CheckLinearization(const char* bytes, size_t length);
  void Add(ASInt64 offset, ASInt64 length);
  void Request();
  void RequestMainXref();
  void AddXrefEntries(ASUns32 first, ASUns32 count);
  bool PlanPages(ASUns32 first, ASUns32 count);
  void PlanGroupList(const std::vector<ASUns32>& groups);
  void PlanGeneric(int table);
  ASInt32 PageOfNumber(ASUns32 number);
};

// The indirect object whose label stands at the offset of the document's file; raises 0x20020009
// for a bad label, 0x40010017 for another generation and the kind error for another kind.
CosObj CosDocReadObjectAt(CosDoc doc, CosType kind, ASInt64 offset);
