// The word finder: a document's pages turned into word lists. A finder is created for a document
// with a version, an output mode and a configuration; a page's list is acquired, read while held,
// and released; the last list stays cached until another page is read, memory runs short, or the
// finder is disposed. Every finder belongs to the thread that made it.
#pragma once

#include <cstddef>

#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"
#include "support/core/as_types.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;
struct _t_PDPage;
using PDPage = _t_PDPage*;
struct PDWordFinderRec;
using PDWordFinder = PDWordFinderRec*;
struct PDWordRec;
using PDWord = PDWordRec*;

// The caller's configuration; `recSize` holds the bytes given (at most sizeof, else the record
// is ignored). The 16-bit options up to `noStyles` sit at the byte offsets other records quote.
struct PDWordFinderConfigRec {
  ASUns32 recSize;
  ASUns16 noStructure;            // tagged pages are read as plain content
  ASUns16 noOrderedTable;         // made without the reading-order table
  ASUns16 noWhiteSpaceClass;  // white space loses its class bit 0x100
  ASUns16 noBuiltInSubstitution;
  ASUns16 noCodeFallback;
  ASUns16 standardCodeFallback;
  ASUns16 breakOption16;
  ASUns16 oneLine;
  ASUns16 pageContentOnly;  // annotation appearances are not read
  ASUns16 breakOption22;
  ASUns16 keepWhiteSpaceJoined;
  ASUns16 noOffsetCopies;
  ASUns16 noStyles;
  ASUns16 reserved30;
  const ASUns16* substitutionData;  // UTF-16 pairs (key, zero-terminated replacement)
  ASUns32 substitutionLength;       // bytes
  const ASUns16* overrideData;      // UTF-16 triples (first, last, class)
  ASUns32 overrideLength;           // bytes
  ASUns16 toleranceOption48;
  ASUns16 reorderOption50;
};
using PDWordFinderConfig = PDWordFinderConfigRec*;
static_assert(offsetof(PDWordFinderConfigRec, pageContentOnly) == 20);
static_assert(offsetof(PDWordFinderConfigRec, noStyles) == 28);

// Creation flags.
enum : ASUns32 {
  kWXEBuildOrderedTable = 0x4,
  kWXEBuildContentOrderTable = 0x8,
};
// Output modes.
enum : ASUns32 { kWXEOutput8Bit = 0, kWXEOutputHost = 1, kWXEOutputUnicode = 2 };

// Answers false to stop the page.
using PDWordFinderProgressProc = ASBool (*)(ASUns32 startTime, void* clientData);

// Tables may be null (the defaults are made); the version 0 means the document's default.
// Raises 0x40000003 for a version outside 0..4, leaving nothing behind.
PDWordFinder PDWordFinderNew(PDDoc doc, const ASUns16* charTypeTable, const char** encodingVector,
                             const char** ligatures, ASInt16 version, ASUns16 flags,
                             void* clientData);
PDWordFinder PDWordFinderNewUnicode(PDDoc doc, ASInt16 version, ASUns16 flags, void* clientData);
PDWordFinder PDWordFinderNewWithConfig(PDDoc doc, ASInt16 version, ASUns16 unicode,
                                       PDWordFinderConfig config);
// Same document, version, flags, output mode and configuration; null for null.
PDWordFinder PDWordFinderNewLike(PDWordFinder other);
// Does nothing for null, for a finder in use, or for one held in its document's slots.
void PDWordFinderDispose(PDWordFinder finder);

// The outputs stay valid while the list is held. ordered and contentOrder may be null.
void PDWordFinderAcquirePageWords(PDWordFinder finder, ASInt32 pageNum, PDWord* firstWord,
                                  PDWord** ordered, PDWord** contentOrder, ASInt32* count);
// Raises 0x40000005 when no acquisition is held; the list stays cached.
void PDWordFinderReleasePageWords(PDWordFinder finder, ASInt32 pageNum);
// Borrowed from the current list; null outside it.
PDWord PDWordFinderGetWordAt(PDWordFinder finder, ASInt32 index);

ASInt16 PDWordFinderGetVersion(PDWordFinder finder);
void PDWordFinderGetVersions(PDWordFinder finder, ASInt16* version, ASInt16* subVersion);
// Only while idle and without a list.
void PDWordFinderSetVersions(PDWordFinder finder, ASInt16 version, ASInt16 subVersion);
// interval in seconds; 0 calls the procedure for every run.
void PDWordFinderSetProgressProc(PDWordFinder finder, ASUns32 interval,
                                 PDWordFinderProgressProc proc, void* clientData);

// The document's shared finders: 8-bit (host output) and UTF-16. Version 0 is the document's
// default; null for a null document, when the slot holds another document's finder, or when
// the slot's finder has another version and is in use (else it is replaced).
PDWordFinder PDDocGetSharedWordFinder(PDDoc doc, ASInt16 version);
PDWordFinder PDDocGetSharedUnicodeWordFinder(PDDoc doc, ASInt16 version);

// Answers false to stop the walk.
using PDWordFinderWordProc = ASBool (*)(PDWordFinder finder, PDWord word, ASInt32 pageNum,
                                        void* clientData);
// Every word of the page (-3: of every page) in list order; true when all were visited, false
// without a finder, document or procedure. Raises 0x40000003 for a page outside the document;
// what the procedure raises goes on after the page's list is released.
ASBool PDWordFinderForEachWord(PDWordFinder finder, ASInt32 pageNum, PDWordFinderWordProc proc,
                               void* clientData);

// 4 without a document or for a tagged one, else 3.
ASInt16 PDWordFinderDefaultVersion(PDDoc doc);
PDDoc PDWordFinderGetDoc(PDWordFinder finder);

// Entries of the "PDModel" and "CoreTool" tables; null for other selectors.
ASFuncTableProc PDWordFinderPDModelEntry(ASUns32 selector);
ASFuncTableProc PDWordFinderCoreToolEntry(ASUns32 selector);
