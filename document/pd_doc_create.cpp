// New documents: a catalog and an empty page tree, bound at once to a temporary file that goes
// away with the document.
#include <cstdio>
#include <cstring>

#include "cos/cos_document.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "document/pd_make_free.h"
#include "document/pd_metadata.h"
#include "document/pd_neighbours.h"
#include "document/pd_services.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

namespace {

constexpr ASUns32 kLibraryVersion = 0x70000;
constexpr const char* kFallbackProduct = "Morva PDF Library";

// The configured product name replaces the built-in one unless the setting is -1 or 0. Text beyond
// 127 characters is cut off by snprintf.
std::string ProducerText() {
  const char* product = kFallbackProduct;
  const ASConfigValue value = ASConfigGet(ASAtomFromString("Product"));
  if (value != static_cast<ASConfigValue>(-1) && value != 0)
    product = reinterpret_cast<const char*>(value);
  // The version packs major above bit 16, then one byte each for minor and patch: 0x70000 gives 7,
  // 0 and 0, and a zero patch is left out, so the text ends in "7.0".
  const int major = static_cast<int>(kLibraryVersion >> 16);
  const int minor = static_cast<int>((kLibraryVersion >> 8) & 0xFF);
  const int patch = static_cast<int>(kLibraryVersion & 0xFF);
  char text[128];
  if (patch)
    std::snprintf(text, sizeof text, "%s %d.%d.%d", product, major, minor, patch);
  else
    std::snprintf(text, sizeof text, "%s %d.%d", product, major, minor);
  return text;
}

CosObj NameObj(CosDoc doc, const char* text) { return CosNewNameFromString(doc, 0, text); }

}  // namespace

PDDoc PDDocCreateWithOptions(const PDDocCreateOptionsRec* options) {
  // The size field tells how much of the record the caller filled in. Below 4 raises, 4 to 7 is
  // accepted with the options ignored, and from 8 on the options are read.
  if (options && options->size < sizeof(ASUns32)) ASRaise(kASErrBadParm);
  CosDoc cos = CosDocCreate(0);
  PDDoc doc = nullptr;
  // Until the record exists nobody else closes the CosDoc, so a failure here closes it directly;
  // later failures go through PDDocClose, which closes both.
  const ASErrorCode made = ASCatchToCode([&] { doc = PDDocNewFromCosDoc(cos); });
  if (made) {
    ASCatchToCode([&] { CosDocClose(cos); });
    ASRaise(made);
  }
  ASPathName path = nullptr;
  ASFileSys tempFs = ASGetTempFileSys();
  // Errors are collected as a code, so that cleanup and the release of the path name happen in one
  // place below.
  const ASErrorCode code = ASCatchToCode([&] {
    const CosObj catalog = CosNewDict(cos, 1);
    CosDictPut(catalog, ASAtomFromString("Type"), NameObj(cos, "Catalog"));
    CosDocSetRoot(cos, catalog);
    doc->root = catalog;
    const CosObj pages = CosNewDict(cos, 1);
    CosDictPut(pages, ASAtomFromString("Type"), NameObj(cos, "Pages"));
    CosDictPut(pages, ASAtomFromString("Kids"), CosNewArray(cos, 0, 0));
    CosDictPut(pages, ASAtomFromString("Count"), CosNewInteger(cos, 0, 0));
    CosDictPut(catalog, ASAtomFromString("Pages"), pages);
    doc->pageTreeRoot = pages;
    if (options && options->size >= sizeof *options) doc->createOptions = options->options;
    PDOptionalContent().docCreateProperties(doc);
    // Set before the notification, so that if a later step fails, closing the document still sends
    // the matching close notifications.
    doc->creationNotified = 1;
    Notify_DocDidCreate(doc);
    doc->rights = CosNewDict(cos, 0);
    path = ASFileSysGetTempPathName(tempFs, nullptr);
    if (!path) ASRaise(kPDErrCannotWriteFile);
    PDDocSave(doc, kPDSaveFull, path, tempFs, nullptr, nullptr);
    // From here PDDocRelease deletes the file when it closes it. The stored bit also marks the
    // CosDoc dirty, so the new document reads as modified.
    PDDocSetFlags(doc, kPDDocStored | kPDDocTempFile);
    if (!(doc->createOptions & kPDDocCreateKeepInfo)) {
      const std::string producer = ProducerText();
      PDDocSetInfo(doc, "Producer", producer.c_str(), static_cast<ASInt32>(producer.size()));
    }
    // The first and UTF-16 slots give Unicode text, the 8-bit one host text.
    const ASUns16 slotUnicode[3] = {1, 0, 1};
    for (int i = 0; i < 3; ++i)
      doc->wordFinders[i] = PDTextExtraction().wordFinderNew(doc, slotUnicode[i]);
  });
  if (code) {
    // The close comes before the removal so that the document has let go of the file by then. Its
    // own failure is swallowed, and the caller sees the code that stopped the creation.
    ASCatchToCode([&] { PDDocClose(doc); });
    // The temporary file was made when its name was reserved, and the document takes it away
    // only once bound to it: a create that failed before or while saving would leave it behind.
    if (path) ASFileSysRemoveFile(tempFs, path);
  }
  if (path) ASFileSysReleasePathName(tempFs, path);
  if (code) ASRaise(code);
  return doc;
}

PDDoc PDDocCreate() {
  PDDocCreateOptionsRec options{sizeof options, 0};
  return PDDocCreateWithOptions(&options);
}

PDDoc PDDoc_CreateEmpty() { return PDDocCreate(); }
