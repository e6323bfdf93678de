// The engine binding's per-thread record (FontThreadState::engine): the last-resort font, the
// CJK substitution databases and default names, and the GDI font context.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/fontengine/kv_client.h"
#include "support/core/as_types.h"

struct DeviceFontEntry;
struct EmbeddedFontCacheEntry;
struct EngineFontRecord;
struct HostCJKDatabase;
struct HostFontNameCallback;
struct KVObjectArray;

// The thread's GDI font context.
struct HostFontContext {
  void* dc = nullptr;                            // memory device context
  void* selected = nullptr;                      // selected font; null is the stock system font
  ASUns8 visibleResources = 0;                   // new temporary resources are visible
  ASUns8 active = 0;                             // embedded TrueType programs stay in memory
  HostFontNameCallback* nameCallback = nullptr;  // owned through its free procedure
  HostFontNameCallback* auxCallback = nullptr;   // owned
};

struct FontEngineThreadState {
  Tessel_NT_MT::CKVFontDict lastResort;
  std::vector<HostCJKDatabase*> cjkDatabases;  // owned
  std::string cjkDefaultNames[8];              // empty: not cached
  HostFontContext gdi;
  // Engine font handles: 523 buckets of (handle, record), the next handle.
  std::vector<std::vector<std::pair<ASInt32, EngineFontRecord*>>> handles;
  ASInt32 nextHandle = 1;
  // Shared engine encodings: a key's 20 bytes, its use count and the encoding.
  struct EncodingEntry {
    ASInt32 useCount;
    CKVObjectRef encoding;
  };
  std::map<std::string, EncodingEntry> encodings;
  std::vector<EmbeddedFontCacheEntry*> embeddedFonts;  // owned, most recent first
  std::vector<DeviceFontEntry*> deviceFonts;           // owned, most recent first
  // Resolution state: font names in use and the counter their tags start from, the host-font
  // switch, the standard-font alias groups (built on first use) and the font list's state.
  std::set<std::string> namesInUse;
  ASUns16 nameCounter = 0;
  ASInt32 nameSetUsers = 0;
  ASBool hostFontsForbidden = 0;
  std::vector<std::vector<ASUns32>> aliasGroups;  // atoms
  ASBool initialised = 0;
  ASBool engineReady = 0;
  ASBool listSynced = 0;             // the font list was synchronised with the font set once
  ASBool listRebuilt = 0;            // rebuilt in this synchronisation cycle
  // Folders were added since: the list is rebuilt when it is first read, not when they come, as
  // listing the host's fonts costs a job that needs none most of its start.
  ASBool listStale = 0;
  std::vector<std::string> listIds;  // the font IDs of the last synchronisation
  // Whether the font list may take a font for a PDF font; null accepts every font.
  ASBool (*listAccept)(const Tessel_NT_MT::CKVFontDict& font, void* pdFont) = nullptr;
  // Glyph-name tables of engine font records by handle: 256 names into one block of their
  // texts, each ended by a zero (a code without a name points at the block's first, empty text).
  struct GlyphNameTable {
    std::vector<char> texts;
    std::vector<const char*> names;
  };
  std::map<ASInt32, GlyphNameTable> glyphNames;
  KVObjectArray* cjkCMapEncodings = nullptr;  // owned; the host CMaps' encodings, 4 rows of 13
};

// The calling thread's record, made when missing (0x40000002 without memory).
FontEngineThreadState& FontEngineThreadStateEnsure();
// The record or null.
FontEngineThreadState* FontEngineThreadStateGet();
// Frees the record: engine references, databases and callbacks (also the thread stop's work).
void FontEngineThreadStateFree();
