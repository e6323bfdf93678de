// The template expander over any text: the first byte picks the variables (none, or a cabinet
// with numbers, strings, nested cabinets and a function), the rest is the template as UTF-8.
// Expansion must finish or raise a library error; a template without "%" is left as it is.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "support/core/as_memory.h"
#include "support/texteval/as_texteval.h"

namespace {

ASText Echo(ASCab args) {
  ASText out = ASTextNew();
  if (ASText a = ASCab_GetText(args, "a")) ASTextCopy(out, a);
  return out;
}

ASCab MakeVariables() {
  ASCab vars = ASCab_New();
  ASCab_PutInt(vars, "count", 3);
  ASCab_PutDouble(vars, "half", 0.5);
  ASCab_PutUns(vars, "big", 4000000000u);
  ASCab_PutBool(vars, "yes", true);
  char* s = static_cast<char*>(ASMallocOrRaise(4));
  std::memcpy(s, "Ann", 4);
  ASCab_PutString(vars, "name", s);
  ASCab_PutText(vars, "t", ASTextFromScriptText("text", 0));
  ASCab_PutInt(vars, "s:t", 7);
  ASCab_PutPointer(vars, "f", kASTextEvalProcType, reinterpret_cast<void*>(&Echo), nullptr);
  return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (FuzzSetUp(), true);
  (void)started;
  if (size == 0 || size > (1 << 14)) return 0;
  const bool withVariables = data[0] & 1;
  const std::string templ(reinterpret_cast<const char*>(data) + 1, size - 1);
  ASCatchToCode([&] {
    ASCab vars = withVariables ? MakeVariables() : nullptr;
    ASText text = ASTextFromSizedUnicode(templ.data(), static_cast<ASInt32>(templ.size()), kUTF8);
    ASText before = ASTextDup(text);
    const ASErrorCode code = ASCatchToCode([&] { ASTextEval(text, vars); });
    FuzzCheck(code == 0 || (code & 0x40000000) != 0, "a library error");
    ASInt32 n = 0;
    const ASUns16* units = ASTextGetUnicode(before);
    n = before->unicodeLength / 2;
    bool percent = false;
    for (ASInt32 i = 0; i < n; ++i) percent = percent || units[i] == '%';
    if (!percent && code == 0) {
      FuzzCheck(ASTextCompareOrdinal(text, before) == 0, "no expression, no change");
    }
    ASTextDestroy(before);
    ASTextDestroy(text);
    if (vars) ASCab_Destroy(vars);
  });
  return 0;
}
