// Per-thread state of the text layer: made on first use, freed with the
// support layer's stop.
#include "support/core/as_thread.h"
#include "support/text/as_text.h"
#include "support/text/text_private.h"

namespace {

void TextThreadStop(ASThreadContext* context) {
  if (ASTextThreadState* t = context->text) {
    delete t->ucsTables;
    delete t;
    context->text = nullptr;
  }
  delete context->hostEncoding;
  context->hostEncoding = nullptr;
  delete context->codePages;
  context->codePages = nullptr;
}

// Stops last: other modules' stops may still convert text.
const ASThreadModule kTextThreadModule = {"text", 0, nullptr, 0x7FFF0000, TextThreadStop};
AS_REGISTER_THREAD_MODULE(kTextThreadModule);

template <class T>
T* Ensure(T*& slot) {
  if (!slot) slot = new (std::nothrow) T();
  return slot;
}

// State is made only while the support layer runs, so its stop frees it.
ASThreadContext* StartedContext() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->supportStarted ? context : nullptr;
}

}  // namespace

ASTextThreadState* ASTextThreadStateGet() {
  ASThreadContext* context = StartedContext();
  return context ? Ensure(context->text) : nullptr;
}

ASUCSTables* ASUCSTablesGet() {
  ASTextThreadState* t = ASTextThreadStateGet();
  if (!t) return nullptr;
  if (!t->ucsTables) t->ucsTables = new (std::nothrow) ASUCSTables();
  return t->ucsTables;
}

void ASUCSTablesRelease() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->text) return;
  delete context->text->ucsTables;
  context->text->ucsTables = nullptr;
}

ASHostEncodingThreadState* ASHostEncodingStateGet() {
  ASThreadContext* context = StartedContext();
  return context ? Ensure(context->hostEncoding) : nullptr;
}

ASCodePageThreadState* ASCodePageStateGet() {
  ASThreadContext* context = StartedContext();
  return context ? Ensure(context->codePages) : nullptr;
}
