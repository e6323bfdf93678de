// A fake document layer for the document exports: documents, pages and fonts held in memory, with
// the object layer's real documents underneath for the catalog and the information dictionary.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/documents/doc_layer.h"

namespace fake {

struct Page {
  ASInt32 rotate = 0;  // as the file has it; the layer reduces it
  float userUnit = 1;
  ASFixed width = 612 << 16, height = 792 << 16;
  ASFixedRect media{0, 792 << 16, 612 << 16, 0};
  ASFixedRect crop{0, 792 << 16, 612 << 16, 0};
  ASFixedRect marks{0, 0, 0, 0};
  ASUns32 features = 0;
  bool failScan = false;
  int acquired = 0;
  int scans = 0;
};

struct Font {
  std::string name;
  std::string subtype = "Type1";
  std::string ordering;
  ASInt32 supplement = 0;
  bool embedded = false;
  bool hasSubstitute = false;
  std::string substitute;
  bool failAlias = false;
};

struct Doc {
  CosDoc cos = nullptr;
  std::vector<Page> pages;
  std::vector<Font> fonts;
  std::string password;                          // needed to open, empty: none
  std::set<std::pair<ASInt32, ASInt32>> denied;  // permission requests refused
  std::vector<std::string> passwordsSeen;        // data of each request
  int authCalls = 0;
  int closes = 0;
  int fontCallbacks = 0;
};

// Documents the fake "opens" by device-independent path; other paths go to the file system.
void Register(const std::string& diPath, Doc* doc);
void Reset();
// The kind the fake asks its authorisation procedure with.
void SetAuthKind(ASInt32 kind);
int ResourceCachePurges();
int ColorSpaceCacheClears();

inline PDFont AsFont(Font* font) { return reinterpret_cast<PDFont>(font); }

}  // namespace fake
