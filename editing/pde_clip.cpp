// Clip objects: the allowed clipping elements, copies, the flattened walk and the dump.
#include "editing/pde_clip.h"

#include <cstdio>

#include "editing/pde_contents.h"
#include "support/core/as_containers.h"

namespace {

// Keeps an ordered list of clipping elements and holds one reference on each from insertion until
// removal or destruction. Additions, including those made by copying, go through PDEClipAddElem,
// which checks the element's kind before the list changes. The flattened walk is a recursion
// between FlattenOne and FlattenContent that descends into containers and groups, and a 0 from the
// callback ends it at every level.
PDEClipRec* AsClip(PDEObject clip) { return reinterpret_cast<PDEClipRec*>(PDECheckClip(clip)); }

// The content a container or group encloses.
PDEContent EnclosedContent(PDEObject element) {
  return element->type == kPDEGroup
             ? PDEGroupGetContent(element)
             : PDEContainerGetContent(reinterpret_cast<PDEContainer>(element));
}

void ClipDestroy(PDEObject clip) {
  PDEClipRec* rec = AsClip(clip);
  if (ASList* list = rec->elements) {
    // The field is cleared first, so the record no longer points at a list that is being emptied.
    rec->elements = nullptr;
    // Each release is caught on its own, so one that raises does not keep the remaining elements,
    // the list or the clip from being freed.
    for (ASInt32 i = 0; i < ASListCount(list); ++i)
      ASCatchToCode([&] { PDERelease(ASListGetItem(list, i)); });
    ASListDestroy(list);
  }
  PDEObjectFree(clip);
}

ASBool ClipDump(PDEObject clip, ASInt32, PDEDumpProc proc, void* clientData) {
  PDEClipRec* rec = AsClip(clip);
  if (!proc) return 0;
  char line[64];
  std::snprintf(line, sizeof line, "Num elems: %ld {",
                static_cast<long>(ASListCount(rec->elements)));
  proc(clip, line, clientData);
  for (ASInt32 i = 0; i < ASListCount(rec->elements); ++i) {
    auto* element = static_cast<PDEObject>(ASListGetItem(rec->elements, i));
    std::snprintf(line, sizeof line, "(%d) %lx", static_cast<int>(element->type),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(element)));
    proc(clip, line, clientData);
  }
  char close[] = "}";
  // Only the result for the closing brace is returned; what the callback answers for the earlier
  // lines does not stop the dump.
  return proc(clip, close, clientData);
}

const PDETypeMethodTable kClipMethods = {.PDEMethodDestroy = ClipDestroy,
                                         .PDEMethodDump = ClipDump};

// Declared ahead because FlattenOne and FlattenContent call each other.
ASBool FlattenContent(PDEContent content, PDEClipEnumProc proc, void* clientData);

ASBool FlattenOne(PDEObject element, PDEClipEnumProc proc, void* clientData) {
  switch (element->type) {
    case kPDEPlace:
      // Skipping a place answers 1, since 0 would end the whole walk.
      return 1;
    case kPDEContainer:
    case kPDEGroup:
      return FlattenContent(EnclosedContent(element), proc, clientData);
    default:
      return proc(element, clientData);
  }
}

ASBool FlattenContent(PDEContent content, PDEClipEnumProc proc, void* clientData) {
  // Missing content counts as empty here and the walk goes on, whereas PDEClipCheckElem raises for
  // it.
  if (!content) return 1;
  for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
    if (!FlattenOne(PDEContentGetElem(content, i), proc, clientData)) return 0;
  return 1;
}

}  // namespace

PDEClip PDEClipCreate() {
  PDEObject clip = PDENewObject(kPDEClip, sizeof(PDEClipRec), &kClipMethods, nullptr);
  try {
    reinterpret_cast<PDEClipRec*>(clip)->elements = ASListNew(1);
  } catch (...) {
    // The list was not made, so there is nothing to release and the bare object is freed directly.
    PDEObjectFree(clip);
    throw;
  }
  return clip;
}

ASInt32 PDEClipGetNumElems(PDEClip clip) { return ASListCount(AsClip(clip)->elements); }

PDEElement PDEClipGetElem(PDEClip clip, ASInt32 index) {
  return static_cast<PDEElement>(ASListGetItem(AsClip(clip)->elements, index));
}

void PDEClipCheckElem(PDEElement element) {
  if (!PDEObjectIsValid(element)) ASRaise(0x40100002);
  switch (element->type) {
    case kPDEText:
    case kPDEPath:
    case kPDEPlace:
    case kPDEBeginContainer:
    case kPDEEndContainer:
    case kPDEBeginGroup:
    case kPDEEndGroup:
      return;
    case kPDEContainer:
    case kPDEGroup: {
      PDEContent content = EnclosedContent(element);
      if (!content) ASRaise(kASErrBadParm);
      // Nested elements must pass the same test: a path inside a group inside a container is
      // accepted, but one forbidden kind at any depth refuses the whole element.
      for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
        PDEClipCheckElem(PDEContentGetElem(content, i));
      return;
    }
    default:
      ASRaise(0x40100002);
  }
}

void PDEClipAddElem(PDEClip clip, ASInt32 after, PDEElement element) {
  PDEClipRec* rec = AsClip(clip);
  PDEClipCheckElem(element);
  // index + 1, clamped by the list: -1 and below insert first.
  const ASInt32 at = after < 0 ? 0 : (after >= kASListAppend - 1 ? kASListAppend : after + 1);
  // The list's reference is taken before the insertion and given back if the insertion raises, so
  // the caller's count is unchanged on failure.
  PDEAddRef(element);
  try {
    ASListInsertAt(rec->elements, at, element);
  } catch (...) {
    PDERelease(element);
    throw;
  }
}

void PDEClipRemoveElems(PDEClip clip, ASInt32 index, ASInt32 count) {
  PDEClipRec* rec = AsClip(clip);
  for (ASInt32 n = 0; n < count; ++n) {
    // The index stays put because later elements move down after each removal: index 1 and count 2
    // on A B C D take B, then C. A count past the end stops at the first null.
    void* element = ASListGetItem(rec->elements, index);
    if (!element) break;
    // Taken out before the release, so the list does not hold an element whose reference is gone.
    ASListRemoveAt(rec->elements, index);
    PDERelease(element);
  }
}

PDEClip PDEClipCopy(PDEClip clip, ASBool deep) {
  PDEClipRec* rec = AsClip(clip);
  PDEClip copy = PDEClipCreate();
  try {
    for (ASInt32 i = 0; i < ASListCount(rec->elements); ++i) {
      auto* element = static_cast<PDEObject>(ASListGetItem(rec->elements, i));
      if (deep) {
        // The new element starts with a reference of our own. PDEClipAddElem adds the clip's, and
        // ours is dropped afterwards whether or not the insertion succeeds.
        PDEObject made = PDEElementCopy(element, kPDEElementCopyNoGState);
        try {
          PDEClipAddElem(copy, kASListAppend, made);
        } catch (...) {
          PDERelease(made);
          throw;
        }
        PDERelease(made);
      } else {
        PDEClipAddElem(copy, kASListAppend, element);
      }
    }
  } catch (...) {
    // Releasing the half-filled copy also gives back the elements it already holds.
    PDERelease(copy);
    throw;
  }
  return copy;
}

PDEClip PDEClipCopyDeep(PDEClip clip) { return PDEClipCopy(clip, 1); }

ASBool PDEClipEnumResources(PDEClip clip, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEClipRec* rec = AsClip(clip);
  // Top-level elements are handed over as they are, without the flattening of
  // PDEClipFlattenedEnum; the first 0 stops the walk.
  for (ASInt32 i = 0; i < ASListCount(rec->elements); ++i)
    if (!PDEElementEnumResources(static_cast<PDEObject>(ASListGetItem(rec->elements, i)), proc,
                                 clientData))
      return 0;
  return 1;
}

ASBool PDEClipFlattenedEnum(PDEClip clip, PDEClipEnumProc proc, void* clientData) {
  PDEClipRec* rec = AsClip(clip);
  // A null callback raises even when the clip is empty.
  if (!proc) ASRaise(kASErrBadParm);
  for (ASInt32 i = 0; i < ASListCount(rec->elements); ++i)
    if (!FlattenOne(static_cast<PDEObject>(ASListGetItem(rec->elements, i)), proc, clientData))
      return 0;
  return 1;
}
