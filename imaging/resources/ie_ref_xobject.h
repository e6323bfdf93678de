// The target page of a reference form: its file found beside the document, through a base path
// or the catalog's base URI, opened and checked against the form's identifiers.
#pragma once

#include "document/pd_doc.h"
#include "support/files/as_files.h"

// Statuses of an opening.
enum : ASInt32 {
  kRefTargetOpened = 0,
  kRefTargetIncomplete = 1,  // the Ref dictionary lacks F or Page
  kRefTargetNotOpened = 2,
  kRefTargetBadPage = 3,  // Page is neither a number nor a label
  kRefTargetNoSuchPage = 4,
};

// True when the target page is available: *doc is open (the caller closes it) and *path is the
// target's path in *fileSys (the caller releases it). Mode 0 follows no reference.
ASBool PDRefXObjectOpenTarget(CosObj form, ASInt32 mode, ASFileSys baseFileSys, ASPathName basePath,
                              ASFileSys* fileSys, ASPathName* path, PDDoc* doc, ASInt32* pageIndex,
                              ASInt32* status);

struct IPMachine;
constexpr ASErrorCode kIPErrRefTargetUnusable = 0x400A0014;
// IPMachine::UseRefXObjectTarget tells whether the form was switched to draw its target page,
// under the thread's reference settings (mode, base file system and path): the cached form
// resource then plays the target page's content through a parser that keeps the target document
// open until it goes. It raises 0x400A0014 in modes 3 and 4 when the target cannot be used;
// otherwise the form draws its own content.
// The same switch without a machine, for writers that take the form's content from its cached
// resource: raises 0x400A0014 when the target file opened but its Page is of a wrong type or out
// of range; any other failure leaves the form drawing its own content.
void PDFormPrepareRefTarget(CosObj form);
