// Optional-content contexts as other layers query them.
#pragma once

#include "support/core/as_types.h"

struct _t_PDOCContext;
using PDOCContext = _t_PDOCContext*;

// The index of the context's current node in its visibility cache, after bringing the context up
// to date with its document; 0 when no optional-content marked content is open or there is no
// cache yet.
ASUns32 PDOCContextGetVisNode(PDOCContext context);
