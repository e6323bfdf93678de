// What the permission files share among themselves.
#pragma once

#include <utility>
#include <vector>

#include "document/pd_perm.h"

// Rewrites Perms from the list; a key of an unregistered handler is kept unless it is `removing`.
void PDDocWritePermsWithout(PDDoc doc, ASAtom removing);
// The (key, value) pairs of a dictionary (none for another object), read before anything that
// may raise works on them.
std::vector<std::pair<CosObj, CosObj>> PDCosDictPairs(CosObj dict);
