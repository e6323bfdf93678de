// Optional content of editable elements: reading, setting and removing an element's OC entry, a
// walk that keeps a context's open sections in step with the content, the visibility queries
// built on it, and flattening a content, a page or a document under a context.
#pragma once

#include "editing/pde_contents.h"
#include "optional-content/pd_oc_context.h"

constexpr ASErrorCode kPDEOCErrNotXObjectImage = 0x40030068;

// The element's own OC entry: an XObject image's or a form's OC, an OC container's property
// dictionary; null for anything else.
PDOCMD PDEElementGetOCMD(PDEElement element);
// Containers that are not OC containers get their elements wrapped into a new one.
void PDEElementSetOCMD(PDEElement element, PDOCMD ocmd);
// An OC container stays, without property dictionary.
void PDEElementRemoveOCMD(PDEElement element);
// Moves elements first..last of the content into a new OC container put in their place.
void PDEContentWrapInOCContainer(PDOCMD ocmd, ASInt32 last, PDEContent content, ASInt32 first);

// One visit of the walk: the element, whether it would be drawn, and the walk's own context with
// the sections enclosing the element open. False ends the walk.
class PDEElemHandler : public LarkStdBase {
 public:
  virtual ~PDEElemHandler() = default;
  virtual ASBool Visit(PDEElement element, ASBool drawn, PDOCContext working) = 0;
};
// Depth first, an element before what it holds; the caller's context is never changed. A content
// already open on the path (a form that draws itself) is not entered again.
void PDEContentWalkWithOC(PDEContent content, PDOCContext context, PDEElemHandler* handler);

// With a content: whether the element's first occurrence in it is drawn (false when absent);
// without: its own OC entry's visibility.
ASBool PDEElementIsCurrentlyVisible(PDEElement element, PDEContent content, PDOCContext context);
// The number of occurrences; the first `length` drawn states go into states.
ASInt32 PDEElementGetAllVisibilities(PDEElement element, PDEContent content, PDOCContext context,
                                     ASBool* states, ASInt32 length);
// Sets group states so that the element's first occurrence is drawn; false when it does not
// occur or no assignment works.
ASBool PDEElementMakeVisible(PDEElement element, PDEContent content, PDOCContext context);

// Removes what the context hides and the OC marks of what it shows; true when the content has
// elements. Forms and containers without OC entries of their own are looked into as well.
ASBool PDEContentFlattenOC(PDEContent content, PDOCContext context);
// The page's content (stored back when it changed) and its annotations, last to first.
ASBool PDPageFlattenOC(PDPage page, PDOCContext context);
// Every page under the context (the document's own when null), then the optional-content
// properties go; false without a change or without permission.
ASBool PDDocFlattenOC(_t_PDDoc* doc, PDOCContext context);

// Form elements hand their content to the walk and flattening through these; the layer's start
// fills them (without them, forms are walked as leaves).
struct PDEOCFormProcs {
  PDEContent (*getContent)(PDEElement form);  // borrowed, or null
  // Writes a flattened content back into the form.
  void (*setContent)(PDEElement form, PDEContent content);
};
void PDEOCSetFormProcs(const PDEOCFormProcs* procs);
