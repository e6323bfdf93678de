// Names of the resources a content write uses: one name per object and per Cos object, given in
// the order of first use with a prefix per category, kept in the content (the registry owner)
// for the length of one write.
#pragma once

#include "editing/pde_contents.h"

// Registries of contents; each holds one reference on every object it names.
struct PDEResNameRegistry;

// Zeroes the 14 per-category counters, so names start again at 0.
void PDEContentResetResourceCounters(PDEContent content);
// A new direct dictionary of the document as the write's resources; the registry is made when
// the content has none. Flags are not used.
void PDEContentNewResourcesDict(PDEContent content, ASUns32 flags, CosDoc doc, CosObj* out);
// Names every resource the elements enumerate, in element order, but graphic-state dictionaries.
void PDEContentRegisterAllResources(PDEContent content, CosDoc doc, CosObj resources);
// The name given to the object, or -1.
ASAtom PDEContentGetResourceName(PDEContent owner, PDEObject object);
// Names the object (the given name unless -1, else the category's prefix and counter) and stores
// its Cos object for the document in the resources; an object already named, or whose Cos object
// is, keeps that name. -1 when the object has no Cos object. 0x40100003 for an object that is no
// resource.
ASAtom PDEContentAddResource(PDEContent owner, PDEObject object, CosDoc doc, CosObj resources,
                             ASAtom name);
// The name under which the Cos object was stored, or -1.
ASAtom PDEContentFindResNameByCosObj(PDEContent owner, CosObj obj);
// Frees the registry, releasing the objects held. Null registries are ignored.
void PDEContentClearResourceRegistry(PDEContent content);

// Puts into `dest` each category of `source` it lacks (an empty array for ProcSet, else an
// empty dictionary, made in `doc`), then each named entry of the dictionary categories it does
// not have yet and each ProcSet name it lacks; other categories stay empty. Nothing of `dest` is
// replaced.
ASBool PDEResourcesMerge(CosObj dest, CosDoc doc, CosObj source);
// The distinct fonts (kind 0), XObjects (1) or colour spaces (2) the content's elements name, in
// first use; stored into `out` when given (room for the count); no references are added.
ASInt32 PDEContentGetResources(PDEContent content, ASInt32 kind, PDEObject* out);

// The same operations by the names the incremental writer's callers use.
inline void PDEContentResNamesReset(PDEContent c) { PDEContentResetResourceCounters(c); }
inline void NewResources(PDEContent c, ASUns32 flags, CosDoc doc, CosObj* out) {
  PDEContentNewResourcesDict(c, flags, doc, out);
}
inline void RegisterElemResources(PDEContent c, CosDoc doc, CosObj resources) {
  PDEContentRegisterAllResources(c, doc, resources);
}
inline ASAtom FindResName(PDEContent owner, PDEObject object) {
  return PDEContentGetResourceName(owner, object);
}
inline ASAtom RegisterResource(PDEContent owner, PDEObject object, CosDoc doc, CosObj resources,
                               ASAtom name) {
  return PDEContentAddResource(owner, object, doc, resources, name);
}
inline void ResNamesFree(PDEContent c) { PDEContentClearResourceRegistry(c); }
