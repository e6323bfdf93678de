// Errors with a text message: one registered code per (severity, message) and thread.
#include "support/text/as_text_errors.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "support/core/as_thread.h"
#include "support/text/text_private.h"

// Turns a severity and a text into an error code and raises it. The encoded text is looked up in a
// map that hangs off the thread's text state, and a miss registers it. The map is built on first
// use and deleted by the thread-stop hook.
struct ASMessageErrorMap {
  std::map<std::pair<ASInt16, std::string>, ASErrorCode> codes;
};

namespace {

std::atomic<ASHostEncodingProc> gHostEncoding{nullptr};

ASErrorCode CodeFor(ASInt16 severity, ASText text) {
  const ASHostEncodingProc encoding = gHostEncoding.load();
  if (!encoding) ASRaise(kASErrGeneral);
  const char* bytes = ASTextGetEncoded(text, encoding());
  ASTextThreadState* state = ASTextThreadStateGet();
  if (!bytes || !state) ASRaise(kASErrGeneral);
  if (!state->messageErrors) state->messageErrors = new ASMessageErrorMap();
  auto key = std::make_pair(severity, std::string(bytes));
  auto found = state->messageErrors->codes.find(key);
  // A code outlives its registration only if the registry was emptied meanwhile.
  if (found != state->messageErrors->codes.end()) {
    // A stale code may now name nothing or another message, so the strings are compared; on a
    // mismatch the entry is overwritten below.
    const char* registered = ASGetRegisteredErrorString(found->second);
    if (registered && key.second == registered) return found->second;
  }
  // Going through 16 bits stops sign extension: severity -1 becomes 0xFFFF, not 0xFFFFFFFF.
  const ASErrorCode code =
      ASRegisterErrorString(static_cast<ASUns32>(static_cast<ASUns16>(severity)), bytes);
  state->messageErrors->codes[std::move(key)] = code;
  return code;
}

void MessageErrorsThreadStop(ASThreadContext* context) {
  if (context->text) {
    delete context->text->messageErrors;
    // Nulled so that a later CodeFor would build a new map, not use the deleted one.
    context->text->messageErrors = nullptr;
  }
}

// Before the text layer's own stop frees its state.
const ASThreadModule kMessageErrorsModule = {"messageerrors", 0, nullptr, 0x7FFE8000,
                                             MessageErrorsThreadStop};
AS_REGISTER_THREAD_MODULE(kMessageErrorsModule);

}  // namespace

void ASRaiseWithText(ASInt16 severity, ASText text) {
  ASErrorCode code = 0;
  // Failures are caught because the text must be destroyed on both paths before ASRaise leaves.
  const ASErrorCode failure = ASCatchToCode([&] { code = CodeFor(severity, text); });
  ASTextDestroy(text);
  ASRaise(failure ? failure : code, 0);
}

void ASSetMessageErrorEncodingProc(ASHostEncodingProc proc) { gHostEncoding.store(proc); }
