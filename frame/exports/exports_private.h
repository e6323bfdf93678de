// What the export files share among themselves; nothing outside frame/exports includes it.
#pragma once

#include "frame/exports/sorvex.h"
#include "support/notify/as_notify.h"

// Borrowed: the open document of a handle, or null.
PDDoc SorvexDocHandleGetDoc(const SorvexDocHandle* handle);
