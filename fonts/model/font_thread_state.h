// The font model's per-thread record (the context's `fonts` member). Only the members that the
// support layer reads are declared so far; the font model completes the record.
#pragma once

#include <new>

#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

struct FontIndexCache;
struct ASCMapConverterCache;
struct CMapThreadState;
struct PDFontEncodingTable;
struct PDStdFontResource;
struct FontEngineThreadState;
struct GDIFontCache;
struct GDITempFontState;

struct FontThreadState {
  FontIndexCache* indexCache = nullptr;            // owned; made by the font code's start
  ASCMapConverterCache* converterCache = nullptr;  // owned; shared CMap converters
  CMapThreadState* cmap = nullptr;                 // owned; the CMap registry and code pages
  // The font records' members (fonts/model/pd_font_thread.cpp frees them at thread stop).
  PDFontEncodingTable* predefined = nullptr;  // owned; the six predefined encoding tables
  ASUns32 encodingStamp = 0;
  ASInt32 type3NameCounter = 0;
  ASInt32 serifPreference = 0;             // 0 none, 1 sans, 2 serif
  PDStdFontResource* stdMetrics[14] = {};  // owned; the standard-font metrics, loaded once
  FontEngineThreadState* engine = nullptr;  // owned; font list, CJK substitution, host fonts
  // The font-programs layer's GDI printing state (opaque here; that layer makes and frees them).
  GDIFontCache* gdiFontCache = nullptr;  // owned; Windows fonts made from LOGFONTs
  GDITempFontState* gdiTempFonts = nullptr;  // owned; temporary TrueType fonts and refused keys
  // Forbid building fonts from outlines (A) and registering embedded TrueType programs (B) for
  // GDI printing; 0 unless set.
  ASUns16 gdiNoBuiltFonts = 0;
  ASUns16 gdiNoEmbeddedPrograms = 0;
};

// The calling thread's record, made when missing (0x40000002 without memory). The stop hooks of
// its holders free it once all its members are gone.
inline FontThreadState& FontThreadStateEnsure() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.fonts) {
    context.fonts = new (std::nothrow) FontThreadState();
    if (!context.fonts) ASRaise(kASErrNoMemory);
  }
  return *context.fonts;
}

// Frees the thread's record when no member holds anything.
inline void FontThreadStateReleaseIfEmpty(ASThreadContext* context) {
  FontThreadState* fonts = context->fonts;
  if (!fonts) return;
  for (PDStdFontResource* loaded : fonts->stdMetrics)
    if (loaded) return;
  if (!fonts->indexCache && !fonts->converterCache && !fonts->cmap && !fonts->predefined &&
      !fonts->engine && !fonts->gdiFontCache && !fonts->gdiTempFonts) {
    delete fonts;
    context->fonts = nullptr;
  }
}
