// Clip objects: the ordered clipping elements whose intersection clips an element; shared by
// reference between elements.
#pragma once

#include "editing/pde_element.h"

struct ASList;

struct PDEClipRec {
  _t_PDEObject header;
  ASList* elements;  // one reference each
};

PDEClip PDEClipCreate();
ASInt32 PDEClipGetNumElems(PDEClip clip);
// Borrowed, or null out of range.
PDEElement PDEClipGetElem(PDEClip clip, ASInt32 index);
// Inserts at index + 1 (clamped), with one reference.
void PDEClipAddElem(PDEClip clip, ASInt32 after, PDEElement element);
void PDEClipRemoveElems(PDEClip clip, ASInt32 index, ASInt32 count);
// 0x40100002 for a kind a clip may not hold; 0x40000003 for a container or group without content.
void PDEClipCheckElem(PDEElement element);
// Deep copies copy each element without its graphic state; shallow ones share the elements.
PDEClip PDEClipCopy(PDEClip clip, ASBool deep);
PDEClip PDEClipCopyDeep(PDEClip clip);
ASBool PDEClipEnumResources(PDEClip clip, PDEElementEnumResourcesProc proc, void* clientData);
using PDEClipEnumProc = ASBool (*)(PDEElement element, void* clientData);
// Places are skipped; containers and groups are entered; every other element goes to the proc.
ASBool PDEClipFlattenedEnum(PDEClip clip, PDEClipEnumProc proc, void* clientData);
