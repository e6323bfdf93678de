// Graphics-state parameter dictionaries: each parsed once per object (and document) into the
// parameter record the gs operator applies: which entries it holds and their values.
#pragma once

#include "imaging/ie_resource.h"
#include "imaging/machine/ip_gstate_ops.h"

// Reads the entries in their fixed order and hands the new record to out; any failure raises and
// leaves nothing cached.  The machine gives the document's fonts and the soft mask's state.
void EGStateBuild(const CacheKey& key, const IPMachine* machine, Resource<EGState>& out);
// Frees the thread's memo of the last plain record; the machine's thread end calls it.
struct ImagingThreadState;
void EGStateMemoFree(ImagingThreadState* state);
