// Errors raised with a text message instead of one of the library's numbered messages.
#pragma once

#include "support/text/as_text.h"

// Raises the code registered for (severity, the text in the thread's host encoding), registering
// the message on first use so that raising it again reuses the code. Destroys text before the
// raise; allocation failures raise 0x40000002 instead.
[[noreturn]] void ASRaiseWithText(ASInt16 severity, ASText text);

// The thread's host encoding, from the library core. Until the core installs it, raising with a
// text raises 0x40000001.
using ASHostEncodingProc = ASHostEncoding (*)();
void ASSetMessageErrorEncodingProc(ASHostEncodingProc proc);
