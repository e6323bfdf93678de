// Shared by the registry and the broadcasters.
#pragma once

#include "support/notify/as_notify.h"

// The calling thread's registry, or null.
ASNotifyThreadState* NotifyState();
void NotifyUnlinkAndFree(ASNotifyThreadState* state, Notify_Type type, Notify_Node* node);
