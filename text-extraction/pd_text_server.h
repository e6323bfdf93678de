// The "Text" content server: answers the content-server registry's questions about a document's
// words from the owner's word finder, makes text selections from word ranges, and tells when the
// document changed so that earlier answers are stale. One context per owner and document, on the
// thread that made it.
#pragma once

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/core/as_types.h"
#include "text-extraction/pd_word_finder.h"

struct _t_PDOCContext;
using PDOCContext = _t_PDOCContext*;
struct PDWordSelectionRec;
using PDTextSelect = PDWordSelectionRec*;  // a word selection

// What the registry hands the server to make a context from (the head of a text-item context):
// a document, the context's options and its word finder.
struct PDTextServerOwnerRec {
  PDDoc doc;
  ASUns32 options;
  PDWordFinder finder;
};
using PDTextServerOwner = PDTextServerOwnerRec*;

constexpr ASInt32 kTextServerIDMax = 32;

struct TextServerContextRec {
  PDTextServerOwner owner;
  PDDoc doc;
  ASInt16 changed;
  ASUns8* storedID;  // owned; null when none
  ASInt32 storedIDLength;
  PDWordFinder finder;
};
using TextServerContext = TextServerContextRec*;

// One word range of a selection request: words first..last of a part of a page.
struct TextServerWordRangeItem {
  ASInt32 page;
  ASUns16 part;
  ASInt16 first;
  ASInt16 last;
};

// A run of words a selection is made of: the first word's index and the number of words.
struct TextServerWordSpan {
  ASInt16 first;
  ASInt16 count;
};

// What the client procedure of TextServerEnumWords reads of each word.
struct TextServerWordInfo {
  ASInt32 size;        // sizeof this record
  ASUns32 wordValue;   // the word's optional-content node; 0 outside optional content
  ASInt16 wordValueZero;
  ASInt32 charValue;  // structure tag of the word's first character
  ASInt32 reserved;   // -1
  CosObj object;     // the null object
  ASInt16 charFlag;  // 1 when that character came from a structure block or ActualText
};
static_assert(sizeof(TextServerWordInfo) == 32);

using TextServerEnumProc = ASBool (*)(PDWordFinder finder, PDWord word, TextServerWordInfo* info,
                                      void* clientData);

// The registration record, in the content-server registry's layout; its size word is this
// record's size, which the registry compares with. The procedures take the registry's
// arguments, some of which the server does not read (an item index: a page has one item).
struct PDTextServerRec {
  ASUns32 size;
  const char* type;
  ASUns32 defaultData;
  ASUns16 enabledByDefault;
  ASUns16 kind;
  TextServerContext (*create)(PDTextServerOwner owner, PDDoc doc, ASUns32 data);
  void (*destroy)(TextServerContext context);
  ASInt32 (*releaseWords)(TextServerContext context);
  ASBool (*isValidPage)(TextServerContext context, ASInt32 page);
  // Text of an item (UTF-16) with its attributes; the byte length.
  ASInt32 (*getText)(TextServerContext context, ASUns32 options, ASInt32 page, ASInt32 item,
                     ASUns16** text, TextServerWordInfo* attributes);
  ASBool (*enumWords)(TextServerContext context, ASUns32 flags, ASInt32 page, ASInt16 busy,
                      TextServerEnumProc proc, void* clientData);
  PDTextSelect (*selectWordRanges)(TextServerContext context, const TextServerWordRangeItem* items,
                                   ASInt32 count, ASAtom* type);
  ASBool (*freeSelection)(TextServerContext context, PDTextSelect selection, ASAtom type);
  ASBool (*hasChanged)(TextServerContext context);
  CosObj (*getPageObj)(TextServerContext context, ASInt32 page, ASInt32 item);
  ASBool (*isItemVisible)(TextServerContext context, ASInt32 page, ASInt32 item, ASUns32 node,
                          PDOCContext oc);
  ASBool (*isItemInOC)(TextServerContext context, ASInt32 page, ASInt32 item, ASUns32 node,
                       PDOCContext membership);
  ASBool (*ready)(TextServerContext context, ASInt32 page);
};

// The record the text-extraction start registers; filled with the procedures below.
const PDTextServerRec* PDTextServerGetRec();

// Null unless the owner's word finder holds no word list and belongs to doc, the owner's document;
// data (the registry's default data) is not read.
TextServerContext TextServerCreate(PDTextServerOwner owner, PDDoc doc, ASUns32 data);
void TextServerDestroy(TextServerContext context);
ASInt32 TextServerReleaseWords(TextServerContext context);
ASBool TextServerIsValidPage(TextServerContext context, ASInt32 page);
// Calls proc for each word of the page (flag bit 0: in reading order) until it answers false;
// true when every word was visited. False for a null context, an item other than 0 (busy), or an
// index that is no page of the document.
ASBool TextServerEnumWords(TextServerContext context, ASUns32 flags, ASInt32 page, ASInt16 busy,
                           TextServerEnumProc proc, void* clientData);
// Runs of items of one page and part 0 make one selection each, merged into the first. Items
// whose range is empty or starts before the page's first word are left out.
PDTextSelect TextServerSelectWordRanges(TextServerContext context,
                                        const TextServerWordRangeItem* items, ASInt32 count,
                                        ASAtom* type);
ASBool TextServerFreeSelection(TextServerContext context, PDTextSelect selection, ASAtom type);
ASBool TextServerHasChanged(TextServerContext context);
CosObj TextServerGetPageObj(TextServerContext context, ASInt32 page, ASInt32 item);
// Whether the page's optional-content node (a word's wordValue) is visible under the context, or
// its memberships are met; true whenever the arguments allow no test.
ASBool TextServerIsItemVisible(TextServerContext context, ASInt32 page, ASInt32 item,
                               ASUns32 node, PDOCContext oc);
ASBool TextServerIsItemInOC(TextServerContext context, ASInt32 page, ASInt32 item, ASUns32 node,
                            PDOCContext membership);

// The word-list and selection operations the server uses; they default to the word finder's and
// the word selection's. Tests put doubles in; null restores the defaults.
struct TextServerWordOps {
  void (*acquire)(PDWordFinder finder, ASInt32 page, PDWord* first, PDWord** ordered,
                  PDWord** contentOrder, ASInt32* count);
  void (*release)(PDWordFinder finder, ASInt32 page);
  PDWord (*wordAt)(PDWordFinder finder, ASInt32 index);
  void (*dropWords)(PDWordFinder finder);
  PDTextSelect (*selectSpans)(PDPage page, const TextServerWordSpan* spans, ASInt32 count);
  void (*merge)(PDTextSelect selection, PDTextSelect other);
  void (*destroySelection)(PDTextSelect selection);
};
void TextServerSetWordOps(const TextServerWordOps* ops);
