// Builds a complete TrueType file (ten tables) from glyph outlines given as path operations in
// 16.16 font units. Every file, memory and string operation goes through the caller's procedure
// record, so the builder can write to any sink. Single-byte fonts: codes 0..255 map to the first
// 256 glyphs.
#pragma once

#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct TTBuilderProcs {
  // Offset -1 appends; an offset >= 0 first moves the output position there. Null data with
  // length 0 only moves the position. The result is ignored.
  ASInt32 (*write)(const void* data, ASInt32 offset, ASUns16 length, void* clientData);
  void* writeClientData;
  // Null *block allocates, size 0 frees and nulls *block, otherwise resizes; nonzero on success.
  ASInt32 (*reallocate)(void** block, ASUns32 size, void* clientData);
  void* reallocateClientData;
  ASUns16 (*stringLength)(const char* text);
  void (*copy)(void* destination, const void* source, ASUns32 length);
  void (*fill)(void* destination, ASUns8 value, ASUns32 length);
  void (*fatalMessage)(const char* text);  // may be null
};

struct TTHeadInfo {
  ASInt32 fontRevision;
  ASUns16 flags;
  ASUns16 unitsPerEm;
  ASUns8 created[8];
  ASUns8 modified[8];
  ASUns16 macStyle;
  ASUns16 lowestRecPPEM;
  ASInt16 fontDirectionHint;
};

struct TTHheaInfo {
  ASInt16 ascender, descender, lineGap, caretSlopeRise, caretSlopeRun;
};

struct TTPostInfo {
  ASInt32 italicAngle;
  ASInt16 underlinePosition, underlineThickness;
  ASUns32 isFixedPitch, minMemType42, maxMemType42, minMemType1, maxMemType1;
};

struct TTOS2Info {
  // xAvgCharWidth, usWeightClass, usWidthClass, fsType, ySubscriptXSize, ySubscriptYSize,
  // ySubscriptXOffset, ySubscriptYOffset, ySuperscriptXSize, ySuperscriptYSize,
  // ySuperscriptXOffset, ySuperscriptYOffset, yStrikeoutSize, yStrikeoutPosition, sFamilyClass.
  ASUns16 values[15];
  ASUns8 panose[10];
  ASUns32 unicodeRange[4];
  ASUns16 vendor[4];  // only the low byte of each is written
  ASUns16 fsSelection;
  ASInt16 sTypoAscender, sTypoDescender, sTypoLineGap;
};

struct TTBuilderRec;
using TTBuilder = TTBuilderRec*;

// Every call below answers 0, or 1 when the build was abandoned (the context could not be made,
// or an array could not grow: the fatal message procedure was told and the output is incomplete;
// the caller still finishes the builder to release it and discards the output).
// names: eight zero-terminated strings for name IDs 0..7; an empty string makes no record.
ASInt32 TTBuilderNew(TTBuilder* out, const TTBuilderProcs* procs, const TTHeadInfo* head,
                     const TTHheaInfo* hhea, const TTPostInfo* post, const TTOS2Info* os2,
                     const char* const* names);
ASInt32 TTBuilderBeginGlyph(TTBuilder b, ASUns32 code, ASUns16 advance);
ASInt32 TTBuilderResetGlyph(TTBuilder b);
ASInt32 TTBuilderMoveTo(TTBuilder b, ASFixed x, ASFixed y);
ASInt32 TTBuilderLineTo(TTBuilder b, ASFixed x, ASFixed y);
ASInt32 TTBuilderCurveTo(TTBuilder b, ASFixed x1, ASFixed y1, ASFixed x2, ASFixed y2, ASFixed x3,
                         ASFixed y3);
ASInt32 TTBuilderClosePath(TTBuilder b);
ASInt32 TTBuilderEndGlyph(TTBuilder b);
ASInt32 TTBuilderMapCode(TTBuilder b, ASUns32 code, ASUns32 glyph);
ASInt32 TTBuilderFinish(TTBuilder* b);
