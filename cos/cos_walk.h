// A walk over every indirect object of an open document: one line per object, "number
// generation kind length", in number order; streams are read whole in decoded form.
#pragma once

#include <string>

#include "cos/cos.h"

// Lengths reported for streams whose data could not be read: a filter this system does not
// decode yet, and data that fails to decode.
constexpr long long kCosWalkFilterMissing = -2;
constexpr long long kCosWalkDecodeFailed = -3;

// The kind as the walk names it: null, integer, real, boolean, name, string, dictionary, array,
// stream.
const char* CosWalkKindName(CosType kind);
// Loads every object the document enumerates (CosDocEnumIndirect) and appends its line.
void CosWalkDocument(CosDoc doc, std::string* out);
