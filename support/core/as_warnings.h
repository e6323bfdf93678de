// External warning handlers: clients ask, per thread, to be told about kinds
// of warnings raised deep inside the library.  Reached by clients through the
// "ASExternalWarningHandler" function table.
#pragma once

#include "support/core/as_types.h"

// Handler: (kind, value, pointer, value, value, pointer, client value).
using ASExternalWarningHandlerProc = void (*)(ASUns32 kind, ASUns32 value1, void* pointer1,
                                              ASUns32 value2, ASUns32 value3, void* pointer2,
                                              void* clientValue);

struct RegisteredWarningHandler {
  ASExternalWarningHandlerProc handler;
  ASUns32 kindMask;
  void* clientValue;
};

constexpr ASUns32 kASExternalWarningHandlerVersion = 0x70000;
constexpr ASUns32 kASExternalWarningHandlerCount = 4;

// Entries 1-4 of the table.  A (handler, client value) pair is registered once.
void ASExternalWarningHandlerRegister(ASExternalWarningHandlerProc handler, ASUns32 kindMask,
                                      void* clientValue);
void ASExternalWarningHandlerUnregister(ASExternalWarningHandlerProc handler, void* clientValue);
void ASExternalWarningHandlerSetMask(ASExternalWarningHandlerProc handler, ASUns32 kindMask,
                                     void* clientValue);
ASUns32 ASExternalWarningHandlerGetMask(ASExternalWarningHandlerProc handler, void* clientValue);

// Library side.
ASBool ASHasExternalWarningHandler();
ASBool ASExternalWarningWanted(ASUns32 kinds);
// Calls every handler whose mask shares a bit with kind, in registration-set
// order (by handler, then client value).
void ASExternalWarningDispatch(ASUns32 kind, ASUns32 value1, void* pointer1, ASUns32 value2,
                               ASUns32 value3, void* pointer2);

// The table's server on the calling thread: made by the first registration
// (or this call), destroyed with the support layer's stop.
void ASExternalWarningServerCreate();
void ASExternalWarningServerDestroy();
