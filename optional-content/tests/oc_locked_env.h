// Files qpdf encrypts with changes or annotations refused, opened with the user password, over
// the thread's standard security handler.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "frame/core/core_globals.h"
#include "security/standard/std_security.h"
#include "support/core/as_errors.h"
#include "test_support.h"

namespace oc_test {

class LockedDocs {
 public:
  static ASBool GivePassword(PDDoc doc, void* password, ASInt32) {
    return PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, password) == kPermGranted;
  }
  ASErrorCode Start() {
    return ASCatchToCode([] {
      CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
      PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew, PDSecurityHandlerRecFree);
      PDSecurityHandlerRegistryInit();
    });
  }
  // Closes what it opened; before the document layer's own tear-down.
  void Stop() {
    for (PDDoc doc : docs_) ASCatchToCode([&] { PDDocClose(doc); });
    docs_.clear();
    ASCatchToCode([] {
      PDSecurityHandlerRegistryTerm();
      PDSecurityThreadTerminate();
      PDSecurityRegistryFreeA();
    });
  }
  // `in` encrypted into `out` with qpdf's restriction flag and opened from `path` (out's path).
  PDDoc Open(const std::filesystem::path& in, const std::filesystem::path& out, ASPathName path,
             const std::string& restriction) {
    std::string text;
    if (lark_testing::RunProcess({"qpdf", "--allow-weak-crypto", "--encrypt", "u", "o", "128",
                                  "--use-aes=n", restriction, "--", in.string(), out.string()},
                                 "", &text) != 0)
      return nullptr;
    PDDoc doc = nullptr;
    ASCatchToCode([&] { doc = PDDocOpen(path, nullptr, GivePassword, const_cast<char*>("u"), 0); });
    if (doc) docs_.push_back(doc);
    return doc;
  }
  size_t Count() const { return docs_.size(); }

 private:
  std::vector<PDDoc> docs_;
};

}  // namespace oc_test
