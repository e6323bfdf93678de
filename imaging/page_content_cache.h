// The thread's cache of editable page contents, keyed by page dictionary and shared by every
// client working on the same page: acquire and release, store back into the page, flags and
// filters for the writer, and the procedures told when a page changed or left the cache.
#pragma once

#include <vector>

#include "cos/cos.h"
#include "editing/pde_content.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;

// Told with the page and its content; `client` is the one the procedure was added with.
using PageContentProc = void (*)(PDPage page, PDEContent content, void* client);

struct PageContentClientProc {
  void* client;
  PageContentProc proc;
};

struct PageContentEntry {
  CosObj page;  // the null object marks a free entry
  PDEContent content;
  ASInt32 filterCount;
  ASAtom filters[4];
  ASUns32 flags;
  ASInt32 useCount;
  ASUns32 stamp;
  ASUns16 invalid;
  std::vector<void*>* clients;  // one item per acquisition
  ASUns16 frozen;
};

struct PageContentCache {
  PageContentEntry* entries;
  ASInt32 count;
  ASInt32 capacity;
  ASUns32 stamp;
  std::vector<PageContentClientProc>* changed;
  std::vector<PageContentClientProc>* uncached;
  ASUns16 suspended;  // the cache's own store is under way
  ASAtom contentsKey;
  ASAtom resourcesKey;
};

// The thread's cache, or null before its start.
PageContentCache* PageContentCacheGet();

PDEContent PageContentAcquire(PDPage page, void* client);
ASInt32 PageContentRelease(PDPage page, void* client);
ASBool PageContentStore(PDPage page, void* client);
void PageContentNotifyChanged(PDPage page, void* client);
void PageContentAddChangedProc(PageContentProc proc, void* client);
void PageContentRemoveChangedProc(PageContentProc proc, void* client);
void PageContentAddUncachedProc(PageContentProc proc, void* client);
void PageContentRemoveUncachedProc(PageContentProc proc, void* client);
ASBool PageContentGetFlags(PDPage page, ASUns32* flags);
ASBool PageContentSetFlags(PDPage page, ASUns32 flags);
ASBool PageContentGetFilters(PDPage page, ASInt32* count, ASAtom* names);
ASBool PageContentSetFilters(PDPage page, ASInt32 count, const ASAtom* names);
void PageContentFreeze(PDPage page);
void PageContentThaw(PDPage page);
// Raises 0x40000003 for a null page; an error of one entry is raised after all were written.
void PageContentStoreNow(PDPage page, void* client);
// Frees every entry of the document's pages first to last (the document layer's drop).
void PageContentDropPages(PDDoc doc, ASInt32 first, ASInt32 last);

// The content cached for the page: a drawing record others hold is let go by the page (they keep
// it), and the thread's editable content is freed when no client holds it, else marked stale so
// that the next acquisition builds it again (left alone while the cache writes it back).
void PDPageDropContentCache(PDPage page);
// Drops the thread's content cached for pages first to last of the document (page deletion).
void PDDocDropEditContent(PDDoc doc, ASInt32 first, ASInt32 last);

// What the cache asks of the editing layer above: editable content built from a page's contents
// and resources, written back as contents and resources, told its page, and released. The
// editing layer fills the table when the library starts; while a slot is empty, building and
// writing raise 0x40000001 and the notices do nothing.
struct PageContentEditingProcs {
  PDEContent (*contentFromPage)(CosObj contents, CosObj resources, void* reserved);
  void (*contentToCosObj)(PDEContent content, ASUns32 flags, void* attrs, ASUns32 attrsSize,
                          CosDoc doc, const PDEFilterArray* filters, CosObj* contents,
                          CosObj* resources);
  void (*release)(void* object);
  void (*contentNotifyOwner)(PDEContent content, PDPage page);
};
// Process-wide; the table must outlive its use. Null empties it.
void PageContentSetEditingProcs(const PageContentEditingProcs* procs);
// The table in force, every slot set.
const PageContentEditingProcs& PageContentEditing();
