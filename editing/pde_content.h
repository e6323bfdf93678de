// Editable page content as the page content cache uses it: made from a page's Contents and
// Resources, written back as new content objects, released, and told which page owns it.
#pragma once

#include "cos/cos.h"
#include "support/core/as_atoms.h"

struct _t_PDPage;
using PDPage = _t_PDPage*;
using PDEContent = struct _t_PDEContent*;

// One filter of a written stream: its decode and encode parameters and its name.
struct PDEFilterSpec {
  CosObj decodeParms;
  CosObj encodeParms;
  ASAtom name;
};
// A count followed by the filters; the page content cache lists at most two.
struct PDEFilterArray {
  ASInt32 count;
  PDEFilterSpec spec[2];
};

PDEContent PDEContentFromPage(CosObj contents, CosObj resources, void* reserved);
// Writes the content as new objects of the document: the content stream (or form) and its
// resources dictionary.
void PDEContentToCosObj(PDEContent content, ASUns32 flags, void* attrs, ASUns32 attrsSize,
                        CosDoc doc, const PDEFilterArray* filters, CosObj* contents,
                        CosObj* resources);
// Drops one reference; the last destroys the object.
void PDERelease(void* object);
// Calls the content's owner, when it has one, with the page.
void PDEContentNotifyOwner(PDEContent content, PDPage page);
