// Operation lists the frame places itself, for the table layouts.
#pragma once

#include <cstddef>

#include "support/core/as_functable.h"

// An operation at its selector, in the lists the frame keeps.
struct FrameEntry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

template <class Fn>
constexpr FrameEntry FrameEntryOf(ASUns32 selector, Fn* fn) {
  return {selector, reinterpret_cast<ASFuncTableProc>(fn)};
}

// The operation a list holds at a selector, null when none.
inline ASFuncTableProc FrameEntryFind(const FrameEntry* entries, size_t count, ASUns32 selector) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i].selector == selector) return entries[i].proc;
  return nullptr;
}
template <size_t N>
ASFuncTableProc FrameEntryFind(const FrameEntry (&entries)[N], ASUns32 selector) {
  return FrameEntryFind(entries, N, selector);
}

// The document model's records, opening, security, read-ahead, save and creation operations, and
// the page transition and content setters, at their "PDModel" and "CoreTool" selectors.
ASFuncTableProc FrameDocumentPDModelEntry(ASUns32 selector);
ASFuncTableProc FrameDocumentCoreToolEntry(ASUns32 selector);
