// The page cache behind a document's page-cache word; shared by the page model's sources only.
#pragma once

#include <vector>

#include "document/pd_page.h"

// Predefined atoms the page model reads on every page, by their fixed numbers.
enum : ASAtom {
  kPDAtomParent = 68,
  kPDAtomBBox = 70,
  kPDAtomRotate = 81,
  kPDAtomMediaBox = 84,
  kPDAtomCropBox = 85,
  kPDAtomBleedBox = 86,
  kPDAtomTrimBox = 87,
  kPDAtomArtBox = 88,
  kPDAtomResources = 153,
  kPDAtomTabs = 1520,
  kPDAtomUserUnit = 1589,
};

struct PDPageFlagPair {
  ASInt32 index;
  ASUns32 flags;
};

// Owns its records; records stay until the document goes.
struct PDPageCache : ASAlloc {
  std::vector<PDPage> pages;
  std::vector<PDPageFlagPair> flags;
};

// Made on first use.
PDPageCache& PDDocPageCache(PDDoc doc);
ASBool PDPageRaiseCaughtErrors();
void PDPageSetRaiseCaughtErrors(ASUns16 value);
void PDPageDropDrawRec(PDPage page);
void PDPagePurgeDocResources(PDDoc doc);
