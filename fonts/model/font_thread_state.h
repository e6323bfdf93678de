// The font model's per-thread record (the context's `fonts` member). Only the members that the
// support layer reads are declared so far; the font model completes the record.
#pragma once

struct FontIndexCache;

struct FontThreadState {
  FontIndexCache* indexCache = nullptr;  // owned; made by the font code's start
};
