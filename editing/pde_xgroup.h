// The transparency group attributes dictionary (the Group entry of a form or page) as an editable
// object: one cached object per dictionary and document, its values kept only in the dictionary.
#pragma once

#include "editing/pde_object.h"

struct PDEXGroupRec {
  _t_PDEObject header;
  CosObj dict;
};
using PDEXGroup = PDEObject;

// Kind 1: a transparency group.
constexpr ASInt32 kPDEXGroupTypeTransparency = 1;

// The cached group of the dictionary with one more reference, else a new one entered in the cache
// of the dictionary's document; a null pointer raises 0x40000003.
PDEXGroup PDEXGroupCreateFromCosObj(const CosObj* dict);
// A new indirect dictionary of the document (Type Group, S Transparency) wrapped; kinds other than
// 1 raise 0x40000003.
PDEXGroup PDEXGroupCreate(CosDoc doc, ASInt32 kind);
// The accessors raise 0x40100002 unless given a group; null out raises 0x40000003.
void PDEXGroupGetCosObj(PDEXGroup group, CosObj* out);
ASBool PDEXGroupGetKnockout(PDEXGroup group);
void PDEXGroupSetKnockout(PDEXGroup group, ASBool knockout);
ASBool PDEXGroupGetIsolated(PDEXGroup group);
void PDEXGroupSetIsolated(PDEXGroup group, ASBool isolated);
// The colour space of CS with one reference for the caller, or null when CS is absent.
PDEObject PDEXGroupGetColorSpace(PDEXGroup group);
// Puts the space's Cos object as used in the dictionary's document under CS; anything but a
// colour space raises 0x40100002.
void PDEXGroupSetColorSpace(PDEXGroup group, PDEObject space);
