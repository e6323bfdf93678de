// Alternate text at a point: for a page of a tagged document, a table of image boxes and the Alt
// text of the nearest enclosing structure element that has one, built once per page and kept in
// a per-thread cache of the ten pages most recently built.
#pragma once

#include <deque>
#include <vector>

#include "cos/cos.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"

struct _t_PDPage;
struct _t_PDDoc;
struct _t_PDEObject;

// The one thing the structure layer's editing table does not give: an element's bounding box.
// Filled with the editing layer's own; tests replace it.
struct WXEAltTextProcs {
  void (*elementGetBBox)(_t_PDEObject* element, ASFixedRect* bbox);
};
// Null restores the editing layer's.
void WXESetAltTextProcs(const WXEAltTextProcs* procs);

struct WXEPointToTextEntry {
  ASFixedRect box;
  ASText text;  // owned by the table
};

class WXEPointToTextTable : public LarkStdBase {
 public:
  WXEPointToTextTable() = default;
  WXEPointToTextTable(const WXEPointToTextTable&) = delete;
  WXEPointToTextTable& operator=(const WXEPointToTextTable&) = delete;
  ~WXEPointToTextTable();
  // Takes ownership of `text`; entries added later may share it.
  void Own(ASText text);
  void Add(const ASFixedRect& box, ASText text);
  // The text of the first entry whose box holds the point, edges included; null when none.
  ASText Find(ASFixed h, ASFixed v) const;
  size_t Count() const { return entries_.size(); }

 private:
  std::vector<WXEPointToTextEntry> entries_;
  std::vector<ASText> texts_;
};

// A page is known by its Cos document's serial number, never reused, with its dictionary: a
// table never answers for a document opened later in a closed one's place.
struct WXEAltTextPageEntry {
  ASUns32 docSerial;
  CosObj pageDict;
  WXEPointToTextTable* table;
};

class WXEAltTextMap : public LarkStdBase {
 public:
  static constexpr size_t kLimit = 10;
  WXEAltTextMap() = default;
  WXEAltTextMap(const WXEAltTextMap&) = delete;
  WXEAltTextMap& operator=(const WXEAltTextMap&) = delete;
  ~WXEAltTextMap();
  WXEPointToTextTable* FindTable(_t_PDPage* page) const;
  // Builds the page's table and puts it in front; raises, caching nothing, when the build fails.
  WXEPointToTextTable* AddPage(_t_PDPage* page);
  // Drops the tables of one document's page (or all its pages with a null dictionary).
  void Forget(ASUns32 docSerial, CosObj pageDict);
  size_t Size() const { return pages_.size(); }

 private:
  std::deque<WXEAltTextPageEntry> pages_;
};

// The calling thread's map, made on first use; null without a thread context.
WXEAltTextMap* WXEThreadAltTextMap(bool make);
// Drops this thread's tables of the document's pages: a changed page must not keep old answers.
// Page numbers move with inserts, deletes and moves, so the whole document's tables go.
void WXEAltTextDocPagesChanged(_t_PDDoc* doc);
// Tables built on this thread so far: lets callers see whether a request rebuilt.
ASUns32 WXEAltTextBuildCount();

// A new text the caller destroys, or null when the document is untagged or no image with an
// alternate text lies under the point.
ASText PDPageGetAltTextAtPoint(_t_PDPage* page, ASFixed h, ASFixed v);
