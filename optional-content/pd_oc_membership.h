// Optional-content memberships of marked content: the group or membership dictionary that a
// Properties value names.
#pragma once

#include "cos/cos.h"

// The optional-content group or membership dictionary of a Properties value, or null when the
// value is neither. A context push reads the membership during the call and keeps no handle.
CosObj PDOCMembershipFromCosObj(CosObj object);
