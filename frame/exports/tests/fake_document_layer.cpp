// The fake document layer: the operations of doc_layer.h and of the document model's own header
// that the document exports call, over the records of fake_document_layer.h.
#include "frame/exports/tests/fake_document_layer.h"

#include <cstring>

#include "support/core/as_strings.h"

namespace fake {
namespace {

// State shared by the fake operations and by the tests that steer them. A test registers records
// by path, an exported call looks them up here, and the counters report what the call caused. It
// all outlives a single test, so Reset has to run between tests to keep their records and counts
// apart.
std::map<std::string, Doc*> gDocs;
ASInt32 gAuthKind = 0;
int gResourceCachePurges = 0;
int gColorSpaceClears = 0;

Doc* D(PDDoc doc) { return reinterpret_cast<Doc*>(doc); }
Font* F(PDFont font) { return reinterpret_cast<Font*>(font); }

// A page handle: the document and the index.
struct PageRef {
  // Holding the index rather than a Page pointer keeps the handle usable when the pages vector
  // reallocates.
  Doc* doc;
  ASInt32 index;
};
Page& P(PDPage page) {
  auto* ref = reinterpret_cast<PageRef*>(page);
  return ref->doc->pages[static_cast<size_t>(ref->index)];
}

constexpr ASErrorCode kBadPassword = 0x40030024;
constexpr ASErrorCode kBadPage = 0x40030001;

}  // namespace

// The map stores the bare pointer and never deletes it, so the record must outlive its
// registration. A second registration under the same path replaces the first.
void Register(const std::string& diPath, Doc* doc) { gDocs[diPath] = doc; }
// Counters kept inside the Doc records, such as closes or authCalls, are not touched; a test
// reusing a record starts from its old counts.
void Reset() {
  gDocs.clear();
  gAuthKind = 0;
  gResourceCachePurges = 0;
  gColorSpaceClears = 0;
}
void SetAuthKind(ASInt32 kind) { gAuthKind = kind; }
int ResourceCachePurges() { return gResourceCachePurges; }
int ColorSpaceCacheClears() { return gColorSpaceClears; }

}  // namespace fake

using namespace fake;

PDDoc PDDocOpenWithAuth(ASPathName path, ASFileSys fileSys, PDAuthProcEx auth, void* record,
                        ASBool) {
  char* text = ASFileSysDIPathFromPath(fileSys, path, nullptr);
  // Copied before the buffer is freed. A path without text becomes the empty name and is looked up
  // like any other.
  const std::string name = text ? text : "";
  ASFree(text);
  auto it = gDocs.find(name);
  if (it == gDocs.end()) {
    // As the real layer does: the file system's own error for a file that does not open.
    ASFile file = nullptr;
    const ASErrorCode code = ASFileSysOpenFile(fileSys, path, 1, &file);
    // The file must be closed before the raise, which does not return. An unregistered path ends
    // in an error even when the file system opens it: code is then 0 and the generic error stands
    // in.
    if (file) ASFileClose(file);
    ASRaise(code ? code : 0x40000001);
  }
  Doc* doc = it->second;
  if (!doc->password.empty()) {
    // Counted before the procedure is tried, so an open attempt with no procedure counts too. The
    // procedure receives the same handle the caller gets later, so permission requests it makes
    // land in this record.
    ++doc->authCalls;
    if (!auth || !auth(reinterpret_cast<PDDoc>(doc), record, gAuthKind)) ASRaise(kBadPassword);
  }
  return reinterpret_cast<PDDoc>(doc);
}

ASInt16 PDDocPermRequest(PDDoc doc, ASInt32 type, ASInt32 operation, void* data) {
  Doc* d = D(doc);
  const std::string given = data ? static_cast<const char*>(data) : "";
  // Each request is recorded before it is judged, refused ones included; null data is stored as an
  // empty string.
  d->passwordsSeen.push_back(given);
  // Zero means granted and 1 refused. A wrong password is refused before the denied set is
  // consulted, and a document without a password ignores what was given.
  if (!d->password.empty() && given != d->password) return 1;
  return d->denied.count({type, operation}) ? 1 : 0;
}

CosDoc PDDocGetCosDoc(PDDoc doc) { return D(doc)->cos; }
void PDDocClose(PDDoc doc) { ++D(doc)->closes; }
ASInt32 PDDocGetNumPages(PDDoc doc) { return static_cast<ASInt32>(D(doc)->pages.size()); }

PDPage PDDocAcquirePage(PDDoc doc, ASInt32 index) {
  Doc* d = D(doc);
  // Checked before anything is counted or allocated, so a refused index leaves no handle to
  // release. With 3 pages, 0 to 2 pass, while -1 and 3 raise.
  if (index < 0 || index >= static_cast<ASInt32>(d->pages.size())) ASRaise(kBadPage);
  ++d->pages[static_cast<size_t>(index)].acquired;
  return reinterpret_cast<PDPage>(new PageRef{d, index});
}

void PDPageRelease(PDPage page) {
  // The count has to drop first, because finding the page reads the handle that the next line
  // deletes. A test sees balanced use as acquired being back at 0.
  --P(page).acquired;
  delete reinterpret_cast<PageRef*>(page);
}
// Called after the release, so it must not touch the handle.
void PDPagePurgeCaches(PDPage) {}

ASInt32 PDPageGetRotate(PDPage page) {
  const ASInt32 r = P(page).rotate;
  // A reducing layer gives 0..270; a multiple of 90 is kept, anything else passes through so the
  // export's own check is seen.
  return r % 90 == 0 ? ((r % 360) + 360) % 360 : r;
}
float PDPageGetUserUnit(PDPage page) { return P(page).userUnit; }
void PDPageGetSize(PDPage page, ASFixed* width, ASFixed* height) {
  *width = P(page).width;
  *height = P(page).height;
}
void PDPageGetMediaBox(PDPage page, ASFixedRect* box) { *box = P(page).media; }
void PDPageGetCropBox(PDPage page, ASFixedRect* box) { *box = P(page).crop; }
void PDPageGetMarksBBox(PDPage page, ASFixedRect* box) { *box = P(page).marks; }

ASUns32 PDPageFeatureScan(PDPage page, ASUns32 wanted, ASUns32) {
  Page& p = P(page);
  // Counted before the possible failure, so scans includes the ones that raised.
  ++p.scans;
  if (p.failScan) ASRaise(0x40000001);
  return p.features & wanted;
}

// The page range is ignored: all the document's fonts are offered in order until the procedure
// returns 0. Handles point into the fonts vector, so it must not grow while they are in use.
void PDDocEnumFontsRange(PDDoc doc, ASInt32, ASInt32, PDFontEnumProc proc, void* clientData,
                         ASUns32) {
  for (Font& font : D(doc)->fonts) {
    // Counting before the call includes the callback that stops the enumeration.
    ++D(doc)->fontCallbacks;
    if (!proc(AsFont(&font), clientData)) return;
  }
}

void PDFontGetName(PDFont font, char* buffer, ASInt32 size) {
  ASStrLCopy(buffer, F(font)->name.c_str(), static_cast<ASSize>(size));
}
ASAtom PDFontGetSubtype(PDFont font) { return ASAtomFromString(F(font)->subtype.c_str()); }
ASAtom PDFontGetRegistryOrdering(PDFont font) {
  return ASAtomFromString(F(font)->ordering.c_str());
}
ASInt32 PDFontGetCIDSupplement(PDFont font) { return F(font)->supplement; }
ASBool PDFontIsEmbedded(PDFont font) { return F(font)->embedded ? 1 : 0; }
void PDFontSetSubstituteName(PDFont font, const char* name) {
  Font* f = F(font);
  // Raised before any change, so a failed call leaves the earlier substitute in place.
  if (f->failAlias) ASRaise(0x40000001);
  // The flag tells a cleared substitute from one set to an empty name, since both leave the same
  // text.
  f->hasSubstitute = name != nullptr;
  f->substitute = name ? name : "";
}

// File specifications are string objects naming a path of the default file system.
PDFileSpec PDFileSpecFromCosObj(CosObj obj) {
  if (CosObjGetType(obj) != CosString) ASRaise(0x20030038);
  return obj;
}
static std::string SpecText(PDFileSpec spec) {
  ASInt32 n = 0;
  const char* bytes = CosStringValue(spec, &n);
  return std::string(bytes, static_cast<size_t>(n));
}
ASFileSys PDFileSpecGetFileSys(PDFileSpec) { return ASGetDefaultFileSys(); }
ASPathName PDFileSpecAcquirePath(PDFileSpec spec, ASPathName relative) {
  return ASFileSysPathFromDIPath(ASGetDefaultFileSys(), SpecText(spec).c_str(), relative);
}
ASInt32 PDFileSpecGetDIPath(PDFileSpec spec, char* buffer, ASInt32 size) {
  const std::string text = SpecText(spec);
  if (buffer && size > 0) ASStrLCopy(buffer, text.c_str(), static_cast<ASSize>(size));
  // The full length is returned whatever the buffer holds, so a null buffer asks for the size.
  // "/a/b.pdf" gives 8 even with a buffer of 5, and the terminator is not counted.
  return static_cast<ASInt32>(text.size());
}

void IEResCachePurgeDoc(CosDoc) { ++gResourceCachePurges; }
void PSColorSpaceCacheClear() { ++gColorSpaceClears; }
