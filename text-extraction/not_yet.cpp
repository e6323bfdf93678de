// Entries of text-extraction capabilities that are not built yet. Starts, stops, frees of what
// nothing has made yet, and notices succeed and do nothing; an operation whose result the caller
// needs raises 0x40000001 or answers its failure value.
#include "support/core/as_errors.h"
#include "text-extraction/wxe_finder_private.h"

