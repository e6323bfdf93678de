// Groups, marked-content containers with their property-dictionary wrappers, and the flat
// markers that stand for the brackets in a content kept flat.
#include <cstring>

#include "editing/pde_clip.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_resource_ops.h"
#include "support/core/as_containers.h"

namespace {

// The casts in these three helpers are unchecked, so each object goes through its type's check
// function first and the method bodies need no test of their own.
PDEGroupRec* AsGroup(PDEObject group) {
  return reinterpret_cast<PDEGroupRec*>(PDECheckGroup(group));
}
PDEContainerRec* AsContainer(const void* container) {
  return reinterpret_cast<PDEContainerRec*>(PDECheckContainer(container));
}
PDEBeginContainerRec* AsBegin(PDEObject marker) {
  return reinterpret_cast<PDEBeginContainerRec*>(PDECheckBeginContainer(marker));
}

// The slot is emptied before the release, so code that runs during the release finds null there
// and not a dying object. Errors are caught and dropped, which lets destroy methods and setters
// finish their remaining steps. A null slot is fine.
void Release(PDEObject& slot) {
  PDEObject held = slot;
  slot = nullptr;
  if (held) ASCatchToCode([&] { PDERelease(held); });
}

// ---- Group ----

void GroupDestroy(PDEObject group) {
  PDEGroupRec* rec = AsGroup(group);
  // Release needs a PDEObject reference and the field has another pointer type, so a local carries
  // the content and the field is cleared by hand.
  PDEObject content = reinterpret_cast<PDEObject>(rec->content);
  rec->content = nullptr;
  Release(content);
  PDEElementFree(group);
}

// Makes a deep copy: a new content is filled with a copy of each element in order, with flags
// passed on to each. A group without content gives a copy without content. Each nested try guards
// one object this function still owns, so a failure at any depth releases all that was made so
// far.
PDEObject GroupCopy(PDEObject group, ASUns32 flags) {
  PDEGroupRec* rec = AsGroup(group);
  PDEGroup copy = PDEGroupCreate();
  try {
    if (PDEContent source = rec->content) {
      PDEContent content = PDEContentCreate();
      try {
        for (ASInt32 i = 0; i < PDEContentGetNumElems(source); ++i) {
          PDEObject made = PDEElementCopy(PDEContentGetElem(source, i), flags);
          try {
            PDEContentAddElem(content, kASListAppend, made);
          } catch (...) {
            PDERelease(made);
            throw;
          }
          // The content keeps the element alive from here, so the reference from the copy call is
          // given up.
          PDERelease(made);
        }
        PDEGroupSetContent(copy, content);
      } catch (...) {
        PDERelease(content);
        throw;
      }
      // PDEGroupSetContent took its own reference, so the one from creation is dropped and the
      // copy is the remaining holder.
      PDERelease(content);
    }
  } catch (...) {
    PDERelease(copy);
    throw;
  }
  return copy;
}

// Every element is asked, whatever an earlier one answered.
ASBool GroupEnumResources(PDEObject group, PDEElementEnumResourcesProc proc, void* clientData) {
  // The elements' answers are discarded, so a 0 from one of them does not reach the caller. A
  // group without content also answers 1.
  if (PDEContent content = AsGroup(group)->content)
    for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
      PDEElementEnumResources(PDEContentGetElem(content, i), proc, clientData);
  return 1;
}

void GroupGetBBox(PDEObject group, ASFixedRect* box) {
  *box = kPDEEmptyRect;
  PDEContentGetBBox(AsGroup(group)->content, box);
}

const PDETypeMethodTable kGroupMethods = {.PDEMethodDestroy = GroupDestroy,
                                          .PDEMethodCopy = GroupCopy,
                                          .PDEMethodEnumResources = GroupEnumResources,
                                          .PDEMethodGetBBox = GroupGetBBox};

// ---- Container and begin-container marker ----

CosObj WrapperObj(PDEObject wrapper) {
  // An absent wrapper reads as the Cos null object, which PDEContainerDictWrapper turns back into
  // no wrapper. ContainerCopy relies on that round trip.
  return wrapper ? PDEObjectGetCosObj(wrapper) : CosNewNull();
}

// Also runs on a container whose creation failed halfway, so either slot may still be null. The
// element's memory goes last because both slots lie inside it.
void ContainerDestroy(PDEObject object) {
  PDEContainerRec* rec = AsContainer(object);
  Release(rec->group);
  Release(rec->dict);
  PDEElementFree(object);
}

CosObj ContainerGetCosObj(PDEObject object) { return WrapperObj(AsContainer(object)->dict); }

CosObj ContainerGetCosObjForDoc(PDEObject object, CosDoc doc) {
  PDEObject wrapper = AsContainer(object)->dict;
  return wrapper ? PDEObjectGetCosObjForDoc(wrapper, doc) : CosNewNull();
}

void ContainerSetCosObj(PDEObject object, CosObj obj) {
  PDEContainerRec* rec = AsContainer(object);
  // The new wrapper is made before the record is touched, so a failure here leaves the old
  // dictionary in place. A null obj clears the dictionary.
  PDEObject wrapper = PDEContainerDictWrapper(&obj, 0);
  PDEObject old = rec->dict;
  rec->dict = wrapper;
  Release(old);
}

PDEObject ContainerCopy(PDEObject object, ASUns32 flags) {
  PDEContainerRec* rec = AsContainer(object);
  CosObj dict = WrapperObj(rec->dict);
  // An inline dictionary is duplicated within its own document, so editing the copy leaves the
  // original alone. One that is not inline stays shared: both containers then refer to the same
  // Cos object.
  if (rec->isInline && rec->dict) dict = PDECosObjCopy(PDECosObjGetDocOrNull(dict), dict, 0);
  PDEContainer made = PDEContainerCreate(rec->tag, &dict, rec->isInline);
  PDEObject copy = reinterpret_cast<PDEObject>(made);
  try {
    PDEObject group = PDEElementCopy(rec->group, flags);
    PDEContainerRec* out = AsContainer(copy);
    // PDEContainerCreate already gave the copy an empty group. The copied group takes its place
    // before the empty one is released, so the container is never without a group.
    PDEObject old = out->group;
    out->group = group;
    Release(old);
  } catch (...) {
    PDERelease(copy);
    throw;
  }
  return copy;
}

// Shared by containers and begin markers. The clip's resources come first, then the property list,
// and a 0 from either step ends the enumeration. An inline property list is not reported.
ASBool MarkerEnumResources(PDEObject object, PDEObject wrapper, ASUns16 isInline,
                           PDEElementEnumResourcesProc proc, void* clientData) {
  PDEClip clip = reinterpret_cast<PDEElementRec*>(object)->clip;
  if (clip && !PDEClipEnumResources(clip, proc, clientData)) return 0;
  // A property list named in the resources is the element itself.
  if (wrapper && !isInline && !proc(object, object, clientData)) return 0;
  return 1;
}

ASBool ContainerEnumResources(PDEObject object, PDEElementEnumResourcesProc proc,
                              void* clientData) {
  PDEContainerRec* rec = AsContainer(object);
  // The container's own clip and property list come before its contents. If they answer 0, the
  // group is not visited.
  if (!MarkerEnumResources(object, rec->dict, rec->isInline, proc, clientData)) return 0;
  return PDEElementEnumResources(rec->group, proc, clientData);
}

void ContainerGetBBox(PDEObject object, ASFixedRect* box) {
  GroupGetBBox(AsContainer(object)->group, box);
}

const PDETypeMethodTable kContainerMethods = {.PDEMethodDestroy = ContainerDestroy,
                                              .PDEMethodGetCosObj = ContainerGetCosObj,
                                              .PDEMethodGetCosObjForDoc = ContainerGetCosObjForDoc,
                                              .PDEMethodSetCosObj = ContainerSetCosObj,
                                              .PDEMethodCopy = ContainerCopy,
                                              .PDEMethodEnumResources = ContainerEnumResources,
                                              .PDEMethodGetBBox = ContainerGetBBox};

void BeginDestroy(PDEObject object) {
  Release(AsBegin(object)->dict);
  PDEElementFree(object);
}
CosObj BeginGetCosObj(PDEObject object) { return WrapperObj(AsBegin(object)->dict); }
CosObj BeginGetCosObjForDoc(PDEObject object, CosDoc doc) {
  PDEObject wrapper = AsBegin(object)->dict;
  return wrapper ? PDEObjectGetCosObjForDoc(wrapper, doc) : CosNewNull();
}
ASBool BeginEnumResources(PDEObject object, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEBeginContainerRec* rec = AsBegin(object);
  return MarkerEnumResources(object, rec->dict, rec->isInline, proc, clientData);
}

// Markers supply no copy, set-object or bounding-box method, unlike containers.
const PDETypeMethodTable kBeginContainerMethods = {.PDEMethodDestroy = BeginDestroy,
                                                   .PDEMethodGetCosObj = BeginGetCosObj,
                                                   .PDEMethodGetCosObjForDoc = BeginGetCosObjForDoc,
                                                   .PDEMethodEnumResources = BeginEnumResources};

// The three bare markers own nothing beyond the base element record, so freeing the element is the
// whole of their destruction.
void BareDestroy(PDEObject object) { PDEElementFree(object); }
const PDETypeMethodTable kEndContainerMethods = {.PDEMethodDestroy = BareDestroy};
const PDETypeMethodTable kBeginGroupMethods = {.PDEMethodDestroy = BareDestroy};
const PDETypeMethodTable kEndGroupMethods = {.PDEMethodDestroy = BareDestroy};

CosDoc DocOfDict(const CosObj* dict) { return dict ? PDECosObjGetDocOrNull(*dict) : nullptr; }

}  // namespace

// ---- Group ----

PDEGroup PDEGroupCreate() {
  return PDEElementNew(kPDEGroup, sizeof(PDEGroupRec), &kGroupMethods, nullptr, kPDEEmptyRect);
}

// No reference is added: the pointer is borrowed from the group and may be null. A caller that
// keeps it past a change of content needs a reference of its own.
PDEContent PDEGroupGetContent(PDEGroup group) { return AsGroup(group)->content; }

void PDEGroupSetContent(PDEGroup group, PDEContent content) {
  PDEGroupRec* rec = AsGroup(group);
  // The new reference is taken before the old one is dropped. Setting the content the group
  // already holds therefore goes from, say, 1 reference to 2 and back to 1, where the reverse
  // order would reach 0 and destroy it. Null clears the content.
  if (content) PDEAddRef(PDECheckContent(content));
  PDEObject old = reinterpret_cast<PDEObject>(rec->content);
  rec->content = content;
  Release(old);
}

// ---- Container ----

PDEObject PDEContainerDictWrapper(const CosObj* dict, ASBool isInline) {
  // No dictionary can be said in two ways, a null pointer or a Cos null object, and both give a
  // null wrapper. Inline dictionaries get an uncached wrapper, others the one from
  // PDECosObjCreate.
  if (!dict || CosObjIsNull(*dict)) return nullptr;
  return isInline ? PDECosObjCreateUncached(*dict) : PDECosObjCreate(*dict);
}

PDEContainer PDEContainerCreate(ASAtom tag, const CosObj* dict, ASBool isInline) {
  PDEObject object = PDEElementNew(kPDEContainer, sizeof(PDEContainerRec), &kContainerMethods,
                                   DocOfDict(dict), kPDEEmptyRect);
  PDEContainerRec* rec = reinterpret_cast<PDEContainerRec*>(object);
  try {
    rec->tag = tag;
    rec->isInline = isInline ? 1 : 0;
    rec->dict = PDEContainerDictWrapper(dict, isInline);
    // Each container gets its group here, and the content accessors below use it without a null
    // test.
    rec->group = PDEGroupCreate();
  } catch (...) {
    // The release runs ContainerDestroy on the half-built record, so dict and group must read as
    // null until they are assigned.
    PDERelease(object);
    throw;
  }
  return reinterpret_cast<PDEContainer>(object);
}

ASAtom PDEContainerGetTag(PDEContainer container) { return AsContainer(container)->tag; }
void PDEContainerSetTag(PDEContainer container, ASAtom tag) { AsContainer(container)->tag = tag; }
PDEContent PDEContainerGetContent(PDEContainer container) {
  // The group is there from creation, but its content can still be null until one is set.
  return PDEGroupGetContent(AsContainer(container)->group);
}
void PDEContainerSetContent(PDEContainer container, PDEContent content) {
  PDEGroupSetContent(AsContainer(container)->group, content);
}

// ---- Markers ----

PDEObject PDEBeginContainerCreate(ASAtom tag, const CosObj* dict, ASBool isInline) {
  PDEObject object = PDEElementNew(kPDEBeginContainer, sizeof(PDEBeginContainerRec),
                                   &kBeginContainerMethods, DocOfDict(dict), kPDEEmptyRect);
  PDEBeginContainerRec* rec = reinterpret_cast<PDEBeginContainerRec*>(object);
  try {
    rec->tag = tag;
    rec->isInline = isInline ? 1 : 0;
    rec->dict = PDEContainerDictWrapper(dict, isInline);
  } catch (...) {
    // As for containers, the destroy method cleans up, and it accepts a dict that was never
    // assigned.
    PDERelease(object);
    throw;
  }
  return object;
}

ASAtom PDEBeginContainerGetTag(PDEObject marker) { return AsBegin(marker)->tag; }
void PDEBeginContainerSetTag(PDEObject marker, ASAtom tag) { AsBegin(marker)->tag = tag; }

// Both out pointers are optional and are filled whatever the result. The answer is 1 only for a
// real dictionary: a wrapper around another type still hands out its object but answers 0, and no
// wrapper gives Cos null and 0.
ASBool PDEBeginContainerGetDict(PDEObject marker, CosObj* dict, ASBool* isInline) {
  PDEBeginContainerRec* rec = AsBegin(marker);
  const CosObj obj = WrapperObj(rec->dict);
  if (dict) *dict = obj;
  if (isInline) *isInline = rec->isInline;
  return rec->dict && CosObjGetType(obj) == CosDict ? 1 : 0;
}

void PDEBeginContainerSetDict(PDEObject marker, const CosObj* dict, ASBool isInline) {
  PDEBeginContainerRec* rec = AsBegin(marker);
  // Creating the wrapper can fail, so it comes before both assignments. That way isInline and dict
  // change together or not at all.
  PDEObject wrapper = PDEContainerDictWrapper(dict, isInline);
  rec->isInline = isInline ? 1 : 0;
  PDEObject old = rec->dict;
  rec->dict = wrapper;
  Release(old);
}

// End markers and both group markers carry no tag or dictionary, so they use the plain element
// record and belong to no document.
PDEObject PDEEndContainerCreate() {
  return PDEElementNew(kPDEEndContainer, sizeof(PDEElementRec), &kEndContainerMethods, nullptr,
                       kPDEEmptyRect);
}
PDEObject PDEBeginGroupCreate() {
  return PDEElementNew(kPDEBeginGroup, sizeof(PDEElementRec), &kBeginGroupMethods, nullptr,
                       kPDEEmptyRect);
}
PDEObject PDEEndGroupCreate() {
  return PDEElementNew(kPDEEndGroup, sizeof(PDEElementRec), &kEndGroupMethods, nullptr,
                       kPDEEmptyRect);
}
