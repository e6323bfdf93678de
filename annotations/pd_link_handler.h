// The Link annotation handler: its clipboard record and operations, and the action copies the
// annotation layer gives it.
#pragma once

#include "document/pd_page_utils.h"

// Handler record of the annotation layer: a size word, then procedures, in this order.
struct PDAnnotHandlerRec;
using PDAnnotHandler = PDAnnotHandlerRec*;
// Copying actions for the clipboard, filled by the annotation layer; unfilled, no action can
// be copied or pasted.
struct PDLinkActionProcs {
  ASBool (*canCopy)(CosObj action);
  void* (*copy)(CosObj action);
  ASBool (*canPaste)(PDDoc doc, void* data);
  CosObj (*paste)(PDDoc doc, void* data);
  void (*destroy)(void* data);
};
void PDLinkSetActionProcs(const PDLinkActionProcs* procs);
// The same five operations for a link's Dest (a destination in place of an action), filled by
// the annotation layer; unfilled, a link that carries Dest cannot be copied.
void PDLinkSetDestProcs(const PDLinkActionProcs* procs);

// The annotation colour and border records the clipboard keeps.
struct PDAnnotColorRec {
  PDColorValueRec color;
  ASBool present;
};
constexpr ASInt32 kPDAnnotMaxDashes = 10;
struct PDAnnotBorderRec {
  ASFixed hCornerRadius;
  ASFixed vCornerRadius;
  ASFixed width;
  ASInt32 dashCount;
  ASFixed dashes[kPDAnnotMaxDashes];
};

// The copied form of a Link annotation; owns its two action copies.
class CPDLinkAnnotHandler {
 public:
  class ClipData {
   public:
    ClipData() = default;
    ClipData(const ClipData&) = delete;
    ClipData& operator=(const ClipData&) = delete;
    virtual ~ClipData();

    ASInt32 flags = 0;
    ASFixedRect rect{};
    PDAnnotColorRec color{};
    PDAnnotBorderRec border{};
    void* action = nullptr;
    ASInt32 highlight = 0;
    void* mouseAction = nullptr;
    void* dest = nullptr;  // the copy of the link's Dest, owned, may be null
  };
};

// The record registered for Link; its size word is sizeof the record.
PDAnnotHandler PDLinkAnnotHandler();
void PDRegisterLinkAnnotHandler();
ASBool PDLinkHandlerCanCopy(PDAnnotHandler handler, PDPage page, PDAnnot annot);
void* PDLinkHandlerCopy(PDAnnotHandler handler, PDPage page, PDAnnot annot);
ASBool PDLinkHandlerCanPaste(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center,
                             void* data);
PDAnnot PDLinkHandlerPaste(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center,
                           void* data);
void PDLinkHandlerDestroyData(PDAnnotHandler handler, void* data);

// Registers the Link handler with the thread's annotation handler registry; the core start calls
// it.
void PDLinkUtilsInit();
