// OPI dictionaries read into records, their deep copies and frees.
#include "images/model/opi_dict.h"

#include <cstring>

#include "cos/cos_typed_values.h"
#include "support/core/as_atoms.h"
#include "support/core/as_warnings.h"

namespace {

// What OPIDictRead tells the external warning handlers about a proxy of zero size.
constexpr ASUns32 kOPIWarningKind = 8;

// Null stays null, so absent strings copy as absent. The copy includes the terminator and is
// released with ASFree.
char* CopyString(const char* s) {
  if (!s) return nullptr;
  const size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(ASMallocOrRaise(n));
  std::memcpy(copy, s, n);
  return copy;
}

// The entry when present and not null.
bool Entry(CosObj dict, const char* key, CosObj* value) {
  return CosDictFindByString(dict, key, value) != 0;
}

// A value that is not an array gives -1, so one length comparison at the caller rejects both a
// wrong type and a wrong size.
ASInt32 LengthOf(CosObj array) {
  return CosObjGetType(array) == CosArray ? CosArrayLength(array) : -1;
}

// A string or name element as a new C string.
char* NameOrString(CosObj value) {
  // Both branches return a block the caller owns.
  if (CosObjGetType(value) == CosName) return CopyString(CosNameValueAsString(value).c_str());
  return CosStringCopyToCString(value);
}

// The caller checks that the array has n elements. Values before a negative one have already been
// stored when this raises.
void ReadNonNegativeIntegers(CosObj array, int32_t* values, ASInt32 n) {
  for (ASInt32 i = 0; i < n; ++i) {
    const ASInt32 v = CosIntegerValue(CosArrayGet(array, i));
    if (v < 0) ASRaise(kOPIErrNumberRange);
    values[i] = v;
  }
}

// Frees a half-read list or record when a read raises.
template <class T, void (*Free)(T*, bool)>
class FreeOnRaise {
 public:
  // Keeps a reference to the caller's pointer, not its value. The lists grow at the head, so the
  // pointer changes with each node, and the guard must free whatever it holds at the time of the
  // raise.
  explicit FreeOnRaise(T*& held) : held_(held) {}
  ~FreeOnRaise() {
    if (armed_) Free(held_, true);
  }
  // Call it once nothing more can raise; ownership then passes to whoever receives the pointer.
  void Keep() { armed_ = false; }

 private:
  T*& held_;
  bool armed_ = true;
};

void WarnOfZeroSize(CosObj dict) {
  // Without a handler nobody would see the warning, so no object details are gathered.
  if (!ASHasExternalWarningHandler()) return;
  ASUns32 triple[3] = {1, 0, 0};
  // A direct dictionary has no object number: it is reported as 0, generation 0.
  const bool indirect = CosObjIsIndirect(dict);
  ASExternalWarningDispatch(kOPIWarningKind, 1, CosObjGetDoc(dict),
                            indirect ? CosObjGetID(dict) : 0,
                            indirect ? CosObjGetGeneration(dict) : 0, triple);
}

// Forms of the free functions for the guard: the flag is ignored and the record itself is always
// freed along with its contents.
void OPI13FreeForRaise(OPI13Rec* r, bool) { OPI13Free(r, true); }
void OPI20FreeForRaise(OPI20Rec* r, bool) { OPI20Free(r, true); }

uint16_t* CopyGrayMap(const uint16_t* map, int32_t count) {
  // A record without a gray map copies as one without a map.
  if (!map || count <= 0) return nullptr;
  auto* copy = static_cast<uint16_t*>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof *map));
  std::memcpy(copy, map, static_cast<size_t>(count) * sizeof *map);
  return copy;
}

}  // namespace

// ---- Lists ----

OPIStringList* OPIStringListNew(char* string, OPIStringList* next) {
  OPIStringList* node;
  try {
    node = static_cast<OPIStringList*>(ASMallocOrRaise(sizeof *node));
  } catch (...) {
    // The new node takes over string, and that holds on failure too: the string is freed before
    // the error goes on, so a caller can pass a fresh copy straight in.
    ASFree(string);
    throw;
  }
  *node = OPIStringList{string, next};
  return node;
}

// Takes over the strings list, freeing it when the node cannot be allocated. The next list is not
// touched on failure and stays with the caller.
OPITagList* OPITagListNew(int32_t tag, OPIStringList* strings, OPITagList* next) {
  OPITagList* node;
  try {
    node = static_cast<OPITagList*>(ASMallocOrRaise(sizeof *node));
  } catch (...) {
    OPIStringListFree(strings, true);
    throw;
  }
  *node = OPITagList{tag, strings, next};
  return node;
}

// Takes over name in the same way as OPIStringListNew does its string.
OPIInkList* OPIInkListNew(char* name, float level, OPIInkList* next) {
  OPIInkList* node;
  try {
    node = static_cast<OPIInkList*>(ASMallocOrRaise(sizeof *node));
  } catch (...) {
    ASFree(name);
    throw;
  }
  *node = OPIInkList{name, level, next};
  return node;
}

// With freeNodes false the strings go but the nodes stay linked, their string set to null. The
// next pointer is read first because the node may be gone afterwards.
void OPIStringListFree(OPIStringList* list, bool freeNodes) {
  while (list) {
    OPIStringList* next = list->next;
    ASFree(list->string);
    list->string = nullptr;
    if (freeNodes) ASFree(list);
    list = next;
  }
}

// The flag concerns only the tag nodes; the string lists hanging from them are freed whole either
// way.
void OPITagListFree(OPITagList* list, bool freeNodes) {
  while (list) {
    OPITagList* next = list->next;
    OPIStringListFree(list->strings, true);
    list->strings = nullptr;
    if (freeNodes) ASFree(list);
    list = next;
  }
}

// As for the other lists, freeNodes false leaves the chain of nodes in place with null names.
void OPIInkListFree(OPIInkList* list, bool freeNodes) {
  while (list) {
    OPIInkList* next = list->next;
    ASFree(list->name);
    list->name = nullptr;
    if (freeNodes) ASFree(list);
    list = next;
  }
}

// Copies keep the order of their source: each node is put at the tail.
OPIStringList* OPIStringListCopy(const OPIStringList* list, bool deep) {
  OPIStringList* head = nullptr;
  // tail points at the link to fill next: first head itself, then the next field of the last node.
  // The first node therefore needs no special case.
  OPIStringList** tail = &head;
  try {
    for (; list; list = list->next) {
      *tail = OPIStringListNew(deep ? CopyString(list->string) : list->string, nullptr);
      tail = &(*tail)->next;
    }
  } catch (...) {
    if (deep) OPIStringListFree(head, true);
    else
      while (head) {
        OPIStringList* next = head->next;
        ASFree(head);
        head = next;
      }
    throw;
  }
  return head;
}

OPITagList* OPITagListCopy(const OPITagList* list, bool deep) {
  OPITagList* head = nullptr;
  OPITagList** tail = &head;
  try {
    for (; list; list = list->next) {
      // Even a shallow copy gets string nodes of its own; only the text they point at is shared
      // with the source.
      OPIStringList* strings = OPIStringListCopy(list->strings, deep);
      *tail = OPITagListNew(list->tag, strings, nullptr);
      tail = &(*tail)->next;
    }
  } catch (...) {
    OPITagListFree(head, true);
    throw;
  }
  return head;
}

// A deep copy owns its names, while a shallow one points at the names of the source. Levels are
// plain values and are copied in both cases.
OPIInkList* OPIInkListCopy(const OPIInkList* list, bool deep) {
  OPIInkList* head = nullptr;
  OPIInkList** tail = &head;
  try {
    for (; list; list = list->next) {
      *tail = OPIInkListNew(deep ? CopyString(list->name) : list->name, list->level, nullptr);
      tail = &(*tail)->next;
    }
  } catch (...) {
    OPIInkListFree(head, true);
    throw;
  }
  return head;
}

// ---- Lists from arrays ----

OPITagList* OPITagsRead(CosObj tags, bool opi20) {
  const ASInt32 n = LengthOf(tags);
  // The array is a flat run of tag and value pairs, so its length must be even and not zero. A
  // value that is not an array arrives here as -1 and raises too.
  if (n <= 0 || n % 2 != 0) ASRaise(kOPIErrArrayLength);
  OPITagList* list = nullptr;
  FreeOnRaise<OPITagList, OPITagListFree> guard(list);
  for (ASInt32 i = 0; i < n; i += 2) {
    const ASInt32 tag = CosIntegerValue(CosArrayGet(tags, i));
    const CosObj value = CosArrayGet(tags, i + 1);
    OPIStringList* strings = nullptr;
    // Version 1.3 reads each value as one string. Version 2.0 also takes an array of strings, and
    // a value of some other type leaves the tag with an empty list.
    if (!opi20 || CosObjGetType(value) == CosString) {
      strings = OPIStringListNew(CosStringCopyToCString(value), nullptr);
    } else if (CosObjGetType(value) == CosArray) {
      // Covers the strings read so far, which no tag node owns yet; the outer guard knows only
      // finished tags.
      FreeOnRaise<OPIStringList, OPIStringListFree> stringsGuard(strings);
      const ASInt32 m = CosArrayLength(value);
      for (ASInt32 j = 0; j < m; ++j)
        strings = OPIStringListNew(CosStringCopyToCString(CosArrayGet(value, j)), strings);
      stringsGuard.Keep();
    }
    // Each tag goes in front, so the list runs backwards: the array [1 (a) 2 (b)] gives tag 2,
    // then tag 1. Strings from an array value are reversed in the same way.
    list = OPITagListNew(tag, strings, list);
  }
  guard.Keep();
  return list;
}

OPIInkList* OPIInksRead(CosObj inks) {
  const ASInt32 n = LengthOf(inks);
  // Element 0 is the kind name that OPI20Read has already checked, followed by name and level
  // pairs, so the length is odd and at least 3. Five elements give two inks, at indices 1 and 3.
  if (n < 3 || n % 2 == 0) ASRaise(kOPIErrArrayLength);
  OPIInkList* list = nullptr;
  FreeOnRaise<OPIInkList, OPIInkListFree> guard(list);
  for (ASInt32 i = 1; i < n; i += 2) {
    // The level is read and checked before the name is copied, so a raise here leaves no loose
    // string behind.
    const float level = CosFloatValue(CosArrayGet(inks, i + 1));
    // Written as a negated range test so that a NaN is refused as well.
    if (!(level >= 0.0f && level <= 1.0f)) ASRaise(kOPIErrNumberRange);
    list = OPIInkListNew(NameOrString(CosArrayGet(inks, i)), level, list);
  }
  guard.Keep();
  return list;
}

// ---- OPI 1.3 ----

void OPI13Read(CosObj dict, OPI13Rec* r) {
  // Fills a record that starts zeroed. Each present bit is set only after its entry was read in
  // full, and a raise leaves a partly filled record for the caller's guard to free. Size, F and
  // Position are read without asking whether they exist.
  CosObj v;
  if (Entry(dict, "Tags", &v)) {
    r->tags = OPITagsRead(v, false);
    r->present |= kOPI13Tags;
  }
  if (Entry(dict, "Color", &v)) {
    // Four numbers followed by the colour's name, five elements in all.
    if (LengthOf(v) != 5) ASRaise(kOPIErrArrayLength);
    for (ASInt32 i = 0; i < 4; ++i) r->color[i] = CosFloatValue(CosArrayGet(v, i));
    r->colorName = CosStringCopyToCString(CosArrayGet(v, 4));
    r->present |= kOPI13Color;
  }
  if (Entry(dict, "ColorType", &v)) {
    static const char* const kTypes[] = {"Spot", "Process", "Separation", "Intrinsic"};
    const std::string name = CosNameValueAsString(v);
    // The stored type is the index in kTypes, so Spot is 0 and Intrinsic is 3. The -1 survives
    // only when no name matched, and then raises.
    r->colorType = -1;
    for (int32_t i = 0; i < 4; ++i)
      if (name == kTypes[i]) r->colorType = i;
    if (r->colorType < 0) ASRaise(kOPIErrNumberRange);
    r->present |= kOPI13ColorType;
  }
  if (Entry(dict, "CropFixed", &v)) {
    CosArrayGetFloats(4, r->cropFixed, v);
    r->present |= kOPI13CropFixed;
  }
  if (Entry(dict, "CropRect", &v)) {
    if (LengthOf(v) != 4) ASRaise(kOPIErrArrayLength);
    ReadNonNegativeIntegers(v, r->cropRect, 4);
    r->present |= kOPI13CropRect;
  }
  v = CosDictGetByString(dict, "Size");
  // Size is required: a missing entry has length -1 and raises. It has no present bit because a
  // record that was read always has it.
  if (LengthOf(v) != 2) ASRaise(kOPIErrArrayLength);
  ReadNonNegativeIntegers(v, r->size, 2);
  r->file = PDFileSpecFromCosObj(CosDictGetByString(dict, "F"));
  r->present |= kOPI13File;
  if (Entry(dict, "GrayMap", &v)) {
    const ASInt32 n = LengthOf(v);
    // The map must have 2, 16 or 256 entries.
    if (n != 2 && n != 16 && n != 256) ASRaise(kOPIErrNumberRange);
    // Stored in the record before the entries are checked, so the guard in OPIDictRead frees it if
    // one of them is out of range.
    r->grayMap = static_cast<uint16_t*>(ASCallocOrRaise(static_cast<ASSize>(n), sizeof(uint16_t)));
    r->grayMapCount = n;
    for (ASInt32 i = 0; i < n; ++i) {
      const ASInt32 g = CosIntegerValue(CosArrayGet(v, i));
      // Checked before the cast, which would otherwise wrap: 65536 would become 0.
      if (g < 0 || g > 65535) ASRaise(kOPIErrNumberRange);
      r->grayMap[i] = static_cast<uint16_t>(g);
    }
    r->present |= kOPI13GrayMap;
  }
  if (Entry(dict, "ID", &v)) {
    r->id = CosStringCopyToCString(v);
    r->present |= kOPI13ID;
  }
  if (Entry(dict, "Overprint", &v)) {
    r->overprint = CosBooleanValue(v) ? 1 : 0;
    r->present |= kOPI13Overprint;
  }
  CosArrayGetFloats(8, r->position, CosDictGetByString(dict, "Position"));
  r->present |= kOPI13Position;
  if (Entry(dict, "Resolution", &v)) {
    CosArrayGetFloats(2, r->resolution, v);
    r->present |= kOPI13Resolution;
  }
  if (Entry(dict, "Tint", &v)) {
    r->tint = CosFloatValue(v);
    r->present |= kOPI13Tint;
  }
  if (Entry(dict, "Transparency", &v)) {
    r->transparency = CosBooleanValue(v) ? 1 : 0;
    r->present |= kOPI13Transparency;
  }
  if (Entry(dict, "ImageType", &v)) {
    if (LengthOf(v) != 2) ASRaise(kOPIErrArrayLength);
    for (ASInt32 i = 0; i < 2; ++i) r->imageType[i] = CosIntegerValuePositive(CosArrayGet(v, i));
    r->present |= kOPI13ImageType;
  }
  if (Entry(dict, "Comments", &v)) {
    r->comments = CosStringCopyToCString(v);
    r->present |= kOPI13Comments;
  }
}

// Pointers are cleared after freeing, so a record kept with freeSelf false can be passed here
// again. The file specification is not released.
void OPI13Free(OPI13Rec* r, bool freeSelf) {
  if (!r) return;
  OPITagListFree(r->tags, true);
  ASFree(r->colorName);
  ASFree(r->grayMap);
  ASFree(r->id);
  ASFree(r->comments);
  r->tags = nullptr;
  r->colorName = r->id = r->comments = nullptr;
  r->grayMap = nullptr;
  if (freeSelf) ASFree(r);
}

OPI13Rec* OPI13Copy(const OPI13Rec* source, bool deep) {
  auto* copy = static_cast<OPI13Rec*>(ASCallocOrRaise(1, sizeof(OPI13Rec)));
  *copy = *source;
  // A shallow copy shares the strings, tags and gray map with its source, so only one of the two
  // may go through OPI13Free.
  if (!deep) return copy;
  // The owned pointers are cleared before the guard is armed. Otherwise a raise during copying
  // would free the blocks of the source.
  copy->tags = nullptr;
  copy->colorName = copy->id = copy->comments = nullptr;
  copy->grayMap = nullptr;
  FreeOnRaise<OPI13Rec, OPI13FreeForRaise> guard(copy);
  copy->tags = OPITagListCopy(source->tags, true);
  copy->colorName = CopyString(source->colorName);
  copy->grayMap = CopyGrayMap(source->grayMap, source->grayMapCount);
  copy->id = CopyString(source->id);
  copy->comments = CopyString(source->comments);
  guard.Keep();
  return copy;
}

// ---- OPI 2.0 ----

void OPI20Read(CosObj dict, OPI20Rec* r) {
  // Follows the same scheme as OPI13Read: a zeroed record, and a present bit only after a complete
  // read. Here Size is optional, so later code has to test its bit before using it.
  CosObj v;
  if (Entry(dict, "CropRect", &v)) {
    CosArrayGetFloats(4, r->cropRect, v);
    const float* c = r->cropRect;
    // The first corner must not be negative and must lie strictly before the second on both axes,
    // so an empty rectangle raises.
    if (c[0] < 0 || c[1] < 0 || !(c[0] < c[2]) || !(c[1] < c[3])) ASRaise(kOPIErrNumberRange);
    r->present |= kOPI20CropRect;
  }
  if (Entry(dict, "Size", &v)) {
    CosArrayGetFloats(2, r->size, v);
    if (r->size[0] < 0 || r->size[1] < 0) ASRaise(kOPIErrNumberRange);
    r->present |= kOPI20Size;
  }
  // Checked only when both entries exist: the crop must lie inside the size. A crop of [0 0 100
  // 50] goes with a size of [100 50], but with [99 50] it raises.
  if ((r->present & kOPI20CropRect) && (r->present & kOPI20Size) &&
      (r->size[0] < r->cropRect[2] || r->size[1] < r->cropRect[3]))
    ASRaise(kOPIErrNumberRange);
  r->file = PDFileSpecFromCosObj(CosDictGetByString(dict, "F"));
  r->present |= kOPI20File;
  // Three forms are accepted: the names full_color and registration, or an array that starts with
  // the name monochrome. Only the array form fills the inks list.
  if (Entry(dict, "Inks", &v)) {
    const CosType type = CosObjGetType(v);
    const std::string name = type == CosName ? CosNameValueAsString(v) : std::string();
    if (name == "full_color") {
      r->inksKind = kOPIInksFullColor;
    } else if (name == "registration") {
      r->inksKind = kOPIInksRegistration;
    } else if (type == CosArray && CosArrayLength(v) > 0 &&
               CosObjGetType(CosArrayGet(v, 0)) == CosName &&
               CosNameValueAsString(CosArrayGet(v, 0)) == "monochrome") {
      r->inksKind = kOPIInksMonochrome;
      r->inks = OPIInksRead(v);
    } else {
      ASRaise(kOPIErrNumberRange);
    }
    r->present |= kOPI20Inks;
  }
  if (Entry(dict, "Overprint", &v)) {
    r->overprint = CosBooleanValue(v) ? 1 : 0;
    r->present |= kOPI20Overprint;
  }
  if (Entry(dict, "IncludedImageDimensions", &v)) {
    if (LengthOf(v) != 2) ASRaise(kOPIErrArrayLength);
    ReadNonNegativeIntegers(v, r->includedImageDimensions, 2);
    r->present |= kOPI20IncludedImageDimensions;
  }
  if (Entry(dict, "IncludedImageQuality", &v)) {
    r->includedImageQuality = CosFloatValue(v);
    r->present |= kOPI20IncludedImageQuality;
  }
  if (Entry(dict, "MainImage", &v)) {
    r->mainImage = CosStringCopyToCString(v);
    r->present |= kOPI20MainImage;
  }
  if (Entry(dict, "Tags", &v)) {
    r->tags = OPITagsRead(v, true);
    r->present |= kOPI20Tags;
  }
}

// Works like OPI13Free: the pointers are cleared, a null record is ignored and the file
// specification is left alone.
void OPI20Free(OPI20Rec* r, bool freeSelf) {
  if (!r) return;
  OPIInkListFree(r->inks, true);
  OPITagListFree(r->tags, true);
  ASFree(r->mainImage);
  r->inks = nullptr;
  r->tags = nullptr;
  r->mainImage = nullptr;
  if (freeSelf) ASFree(r);
}

OPI20Rec* OPI20Copy(const OPI20Rec* source, bool deep) {
  auto* copy = static_cast<OPI20Rec*>(ASCallocOrRaise(1, sizeof(OPI20Rec)));
  *copy = *source;
  if (!deep) return copy;
  // Cleared before the guard takes over, so that a failed copy frees only what it made itself.
  copy->inks = nullptr;
  copy->tags = nullptr;
  copy->mainImage = nullptr;
  FreeOnRaise<OPI20Rec, OPI20FreeForRaise> guard(copy);
  copy->inks = OPIInkListCopy(source->inks, true);
  copy->tags = OPITagListCopy(source->tags, true);
  copy->mainImage = CopyString(source->mainImage);
  guard.Keep();
  return copy;
}

// ---- Records ----

OPIRec* OPIDictRead(CosObj opi) {
  CosObj version;
  void* record = nullptr;
  int32_t kind;
  // When both versions are present, 1.3 is used and 2.0 is not looked at.
  if (Entry(opi, "1.3", &version)) {
    kind = kOPIVersion13;
    auto* r = static_cast<OPI13Rec*>(ASCallocOrRaise(1, sizeof(OPI13Rec)));
    FreeOnRaise<OPI13Rec, OPI13FreeForRaise> guard(r);
    OPI13Read(version, r);
    // A zero size is only reported; the record is still returned. Code that divides by the size
    // must therefore check it.
    if (r->size[0] == 0 || r->size[1] == 0) WarnOfZeroSize(opi);
    // From here to the end of the function no guard covers the record, which is why the failed
    // allocation below frees it by hand.
    guard.Keep();
    record = r;
  } else if (Entry(opi, "2.0", &version)) {
    kind = kOPIVersion20;
    auto* r = static_cast<OPI20Rec*>(ASCallocOrRaise(1, sizeof(OPI20Rec)));
    FreeOnRaise<OPI20Rec, OPI20FreeForRaise> guard(r);
    OPI20Read(version, r);
    // The present bit is tested first because an absent Size also leaves zeros in the record and
    // should not cause a warning.
    if ((r->present & kOPI20Size) && (r->size[0] == 0 || r->size[1] == 0)) WarnOfZeroSize(opi);
    guard.Keep();
    record = r;
  } else {
    ASRaise(kOPIErrOperandType);
  }
  OPIRec* pair;
  try {
    pair = static_cast<OPIRec*>(ASMallocOrRaise(sizeof(OPIRec)));
  } catch (...) {
    // The record is held as a void pointer, so kind decides which free function fits it.
    if (kind == kOPIVersion13)
      OPI13Free(static_cast<OPI13Rec*>(record), true);
    else
      OPI20Free(static_cast<OPI20Rec*>(record), true);
    throw;
  }
  *pair = OPIRec{kind, record};
  return pair;
}

OPIRec* OPIDictCopy(const OPIRec* source, bool deep) {
  if (!source) return nullptr;
  // In a shallow copy the new pair points at the same record as the source, and OPIDictFree on
  // both would free that record twice.
  void* record = source->record;
  if (deep && record)
    record = source->kind == kOPIVersion13
                 ? static_cast<void*>(OPI13Copy(static_cast<const OPI13Rec*>(record), true))
                 : static_cast<void*>(OPI20Copy(static_cast<const OPI20Rec*>(record), true));
  OPIRec* pair;
  try {
    pair = static_cast<OPIRec*>(ASMallocOrRaise(sizeof(OPIRec)));
  } catch (...) {
    // Only a deep copy made a record of its own; a shared one still belongs to the source.
    if (deep && record) {
      if (source->kind == kOPIVersion13)
        OPI13Free(static_cast<OPI13Rec*>(record), true);
      else
        OPI20Free(static_cast<OPI20Rec*>(record), true);
    }
    throw;
  }
  *pair = OPIRec{source->kind, record};
  return pair;
}

void OPIDictFree(OPIRec* record, bool freeSelf) {
  if (!record) return;
  if (record->kind == kOPIVersion13)
    OPI13Free(static_cast<OPI13Rec*>(record->record), true);
  else
    OPI20Free(static_cast<OPI20Rec*>(record->record), true);
  // With freeSelf false the pair stays usable: its record is null, and freeing it again does
  // nothing.
  record->record = nullptr;
  if (freeSelf) ASFree(record);
}
