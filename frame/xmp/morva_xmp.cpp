// The XMP toolkit binding: lazy static tables, wrappers, utilities, dates and texts.
#include "frame/xmp/morva_xmp.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_terminate.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

using Tessel_NT_MT::CTesselError;

// Order is the contract here: Fetch resolves the list into a table of the same order, and the
// wrappers pick entries by position. Each pair is a member name and the proc type name it is asked
// for under. A pair put in or moved shifts the entries behind it, and the numbers in MetaStatic,
// counted from 0, must follow: RegisterNamespace is the ninth pair, so 8.
const TesselMemberName kMetaStatics[kMorvaMetaStaticCount] = {
    {"NewWithBuffer", "MorvaMeta_NewWithBuffer_Ctor"},
    {"NewWithStream", "MorvaMeta_NewWithStream_Ctor"},
    {"DumpNamespaces", "MorvaMeta_DumpNamespaces_Static"},
    {"DumpAliases", "MorvaMeta_DumpAliases_Static"},
    {"DumpPropertyTraits", "MorvaMeta_DumpPropertyTraits_Static"},
    {"UnlockToolkit", "MorvaMeta_UnlockToolkit_Static"},
    {"GetGlobalOptions", "MorvaMeta_GetGlobalOptions_Static"},
    {"SetGlobalOptions", "MorvaMeta_SetGlobalOptions_Static"},
    {"RegisterNamespace", "MorvaMeta_RegisterNamespace_Static"},
    {"GetNamespacePrefix", "MorvaMeta_GetNamespacePrefix_Static"},
    {"GetNamespaceURI", "MorvaMeta_GetNamespaceURI_Static"},
    {"DeleteNamespace", "MorvaMeta_DeleteNamespace_Static"},
    {"RegisterAlias", "MorvaMeta_RegisterAlias_Static"},
    {"ResolveAlias", "MorvaMeta_ResolveAlias_Static"},
    {"DeleteAlias", "MorvaMeta_DeleteAlias_Static"},
    {"RegisterStandardAliases", "MorvaMeta_RegisterStandardAliases_Static"},
    {"RegisterPropertyTraits", "MorvaMeta_RegisterPropertyTraits_Static"},
};
enum MetaStatic : uint32_t { kNewWithBuffer = 0, kUnlockToolkit = 5, kRegisterNamespace = 8 };

// Member and type names differ in form here, so both are spelled out. CMorvaIterator's constructor
// uses the first entry by a literal 0, which pins NewFuncObj to the front.
const TesselMemberName kIteratorStatics[kMorvaIteratorStaticCount] = {
    {"NewFuncObj", "MorvaIterator_NewObjIter_Ctor"},
    {"NewFuncNoObj", "MorvaIterator_NewTableIter_Ctor"},
};

// Makes both names from one word: MORVA_UTIL(SetTimeZone) gives "SetTimeZone" and
// "MorvaUtils_SetTimeZone_Static".
#define MORVA_UTIL(m) \
  { #m, "MorvaUtils_" #m "_Static" }
const TesselMemberName kUtilsStatics[kMorvaUtilsStaticCount] = {
    MORVA_UTIL(ComposeArrayItemPath),
    MORVA_UTIL(ComposeStructFieldPath),
    MORVA_UTIL(ComposeQualifierPath),
    MORVA_UTIL(ComposeLangSelector),
    MORVA_UTIL(ComposeFieldSelector),
    MORVA_UTIL(ConvertFromBool),
    MORVA_UTIL(ConvertFromInt),
    MORVA_UTIL(ConvertFromFloat),
    MORVA_UTIL(ConvertFromDate),
    MORVA_UTIL(ConvertToBool),
    MORVA_UTIL(ConvertToInt),
    MORVA_UTIL(ConvertToFloat),
    MORVA_UTIL(ConvertToDate),
    MORVA_UTIL(CurrentDateTime),
    MORVA_UTIL(SetTimeZone),
    MORVA_UTIL(ConvertToUTCTime),
    MORVA_UTIL(ConvertToLocalTime),
    MORVA_UTIL(CompareDateTime),
    MORVA_UTIL(CatenateArrayItems),
    MORVA_UTIL(SeparateArrayItems),
    MORVA_UTIL(RemoveProperties),
    MORVA_UTIL(AppendProperties),
    MORVA_UTIL(DuplicateSubtree),
    MORVA_UTIL(CollectMultiFileXMP),
    MORVA_UTIL(DistributeMultiFileXMP),
    MORVA_UTIL(IsPropertyMultiValued),
    MORVA_UTIL(GetDateRange),
    MORVA_UTIL(GetMergedListPath),
    MORVA_UTIL(SetAppName),
    MORVA_UTIL(SetMIMEMapping),
    MORVA_UTIL(OpenWorkingDocument),
    MORVA_UTIL(InitializeNewDocument),
    MORVA_UTIL(InitializeDerivedDocument),
    MORVA_UTIL(SaveWorkingDocument),
    MORVA_UTIL(ClearManifest),
    MORVA_UTIL(AddEmbeddedDocument),
    MORVA_UTIL(RemoveEmbeddedDocument),
    MORVA_UTIL(UpdateEmbeddedDocument),
    MORVA_UTIL(GetMainPacket),
    MORVA_UTIL(UpdateMainPacket),
    MORVA_UTIL(HasContainedDoc),
    MORVA_UTIL(EncodeToBase64),
    MORVA_UTIL(DecodeFromBase64),
    MORVA_UTIL(UnlockUtils),
};
#undef MORVA_UTIL
// Positions in kUtilsStatics counted from 0; the last of its 44 pairs is UnlockUtils, hence 43. A
// pair added before one of these four needs its number raised.
enum UtilsStatic : uint32_t {
  kCatenateArrayItems = 18,
  kSeparateArrayItems = 19,
  kInitializeDerivedDocument = 32,
  kUnlockUtils = 43,
};

// One table per interface, shared by the wrappers. A table's size has to equal the length of its
// name list, because Fetch passes one N for both.
TesselInterfaceTable<kMorvaMetaStaticCount> gMetaStatics;
TesselInterfaceTable<kMorvaIteratorStaticCount> gIteratorStatics;
TesselInterfaceTable<kMorvaUtilsStaticCount> gUtilsStatics;

// Resolves on demand and turns an interface that cannot be bound into a logic_error with the given
// text, so callers can index the table without a null test. The XML parser's getter answers null
// instead.
template <uint32_t N>
TesselProcs Fetch(const char* name, const TesselMemberName* list, TesselInterfaceTable<N>& table,
                  const char* failure) {
  TesselProcs procs = TesselLazyGet(name, list, N, table, false);
  // A failed resolution clears slot 0, so the table only counts when it resolved whole.
  if (!procs || !procs[0].load(std::memory_order_relaxed)) throw std::logic_error(failure);
  return procs;
}

// Throws the error object a toolkit procedure answered.
void Check(TesselErr error) {
  // Zero means success. Code behind a Check therefore runs only after success, and out values are
  // read there.
  if (error) throw CTesselError(error);
}

template <class Proc>
Proc Slot(TesselProcs procs, uint32_t slot) {
  return TesselSlot<Proc>(procs, slot);
}

}  // namespace

TesselProcs MorvaMetaStaticProcs() {
  return Fetch(kMorvaMetaStaticName, kMetaStatics, gMetaStatics,
               "ZMorvaMeta Client initialization failure");
}

TesselProcs MorvaIteratorStaticProcs() {
  return Fetch(kMorvaIteratorStaticName, kIteratorStatics, gIteratorStatics,
               "ZMorvaIterator Client initialization failure");
}

TesselProcs MorvaUtilsStaticProcs() {
  return Fetch(kMorvaUtilsStaticName, kUtilsStatics, gUtilsStatics,
               "ZMorvaUtils Client initialization failure");
}

// ---- Wrappers ----

CMorvaMeta::CMorvaMeta(const char* text, uint32_t length) {
  // The new object comes back through the first argument. If the call fails, Check throws before
  // ref_ is touched, so no half-made wrapper is left.
  MorvaObj object = nullptr;
  Check(Slot<MorvaMeta_NewWithBuffer_Ctor>(MorvaMetaStaticProcs(), kNewWithBuffer)(&object, text,
                                                                                   length));
  ref_.InitFromVTabList(object, true, TesselCaches::MorvaMeta, &TesselFillMorvaMetaMethods);
}

// Guards the calls that go through the object's own table: an empty wrapper throws here, before a
// toolkit procedure is reached.
TesselProcs CMorvaMeta::Methods() const {
  if (ref_.Empty()) throw CTesselError("CMorvaMeta object is invalid", "XMP", 3, 0, 0);
  return ref_.Procs();
}

CMorvaIterator::CMorvaIterator(const CMorvaMeta& object, const char* nameSpace,
                               const char* property, uint32_t options) {
  MorvaObj iterator = nullptr;
  Check(Slot<MorvaIterator_NewObjIter_Ctor>(MorvaIteratorStaticProcs(), 0)(
      &iterator, object.Get(), nameSpace, property, options));
  ref_.InitFromVTabList(iterator, true, TesselCaches::MorvaIterator,
                        &TesselFillMorvaIteratorMethods);
}

TesselProcs CMorvaIterator::Methods() const {
  if (ref_.Empty()) throw CTesselError("CMorvaIterator object is invalid", "XMP", 3, 0, 0);
  return ref_.Procs();
}

namespace M = MorvaMetaMethod;

bool TMorvaMeta<std::string>::GetProperty(const char* nameSpace, const char* path,
                                          std::string* value, uint32_t* options) const {
  // The text is borrowed from the toolkit, so the order is fixed: call, copy into value, then
  // unlock. After the unlock the pointer must not be used.
  TesselProcs m = Methods();
  uint8_t found = 0;
  const char* text = nullptr;
  uint32_t length = 0;
  Check(Slot<MorvaMeta_GetProperty_Method>(m, M::GetProperty)(&found, Get(), nameSpace, path, &text,
                                                              &length, options));
  // A missing property leaves value as it was and skips the unlock, which belongs to a found text.
  if (!found) return false;
  // A null text becomes an empty string, as assign must not get a null pointer. A null value skips
  // just the copy; the unlock still follows.
  if (value) value->assign(text ? text : "", text ? length : 0);
  Check(Slot<MorvaMeta_UnlockObject_Method>(m, M::UnlockObject)(Get(), 0));
  return true;
}

// The date is written straight into the caller's struct and no text is lent, so there is no unlock
// here.
bool TMorvaMeta<std::string>::GetProperty_Date(const char* nameSpace, const char* path,
                                               MorvaDateTime* date, uint32_t* options) const {
  uint8_t found = 0;
  Check(Slot<MorvaMeta_GetProperty_Date_Method>(Methods(), M::GetProperty_Date)(
      &found, Get(), nameSpace, path, date, options));
  return found != 0;
}

void TMorvaMeta<std::string>::SetProperty(const char* nameSpace, const char* path,
                                          const char* value, uint32_t options) {
  Check(Slot<MorvaMeta_SetProperty_Method>(Methods(), M::SetProperty)(Get(), nameSpace, path, value,
                                                                      options));
}

void TMorvaMeta<std::string>::SetProperty_Date(const char* nameSpace, const char* path,
                                               const MorvaDateTime& date, uint32_t options) {
  Check(Slot<MorvaMeta_SetProperty_Date_Method>(Methods(), M::SetProperty_Date)(
      Get(), nameSpace, path, &date, options));
}

void TMorvaMeta<std::string>::DeleteProperty(const char* nameSpace, const char* path) {
  Check(
      Slot<MorvaMeta_DeleteProperty_Method>(Methods(), M::DeleteProperty)(Get(), nameSpace, path));
}

bool TMorvaMeta<std::string>::DoesPropertyExist(const char* nameSpace, const char* path) const {
  uint8_t found = 0;
  Check(Slot<MorvaMeta_DoesPropertyExist_Method>(Methods(), M::DoesPropertyExist)(&found, Get(),
                                                                                  nameSpace, path));
  return found != 0;
}

void TMorvaMeta<std::string>::AppendArrayItem(const char* nameSpace, const char* array,
                                              uint32_t arrayOptions, const char* value,
                                              uint32_t itemOptions) {
  Check(Slot<MorvaMeta_AppendArrayItem_Method>(Methods(), M::AppendArrayItem)(
      Get(), nameSpace, array, arrayOptions, value, itemOptions));
}

int32_t TMorvaMeta<std::string>::CountArrayItems(const char* nameSpace, const char* array) const {
  int32_t count = 0;
  Check(Slot<MorvaMeta_CountArrayItems_Method>(Methods(), M::CountArrayItems)(&count, Get(),
                                                                              nameSpace, array));
  return count;
}

// Follows the steps of GetProperty, with the unlock due only after a found item. index goes on
// unchanged and is not checked here; an item reported as not found gives false and leaves value
// alone.
bool TMorvaMeta<std::string>::GetArrayItem(const char* nameSpace, const char* array, int32_t index,
                                           std::string* value, uint32_t* options) const {
  TesselProcs m = Methods();
  uint8_t found = 0;
  const char* text = nullptr;
  uint32_t length = 0;
  Check(Slot<MorvaMeta_GetArrayItem_Method>(m, M::GetArrayItem)(&found, Get(), nameSpace, array,
                                                                index, &text, &length, options));
  if (!found) return false;
  if (value) value->assign(text ? text : "", text ? length : 0);
  Check(Slot<MorvaMeta_UnlockObject_Method>(m, M::UnlockObject)(Get(), 0));
  return true;
}

void TMorvaMeta<std::string>::SerializeToBuffer(std::string* out, uint32_t options,
                                                const char* newline, const char* indent,
                                                int32_t baseIndent, uint32_t padding) const {
  TesselProcs m = Methods();
  const char* text = nullptr;
  uint32_t length = 0;
  // There is no found flag, so the unlock follows each call that passes Check, even when out is
  // null and the text is dropped.
  Check(Slot<MorvaMeta_SerializeToBuffer_Method>(m, M::SerializeToBuffer)(
      Get(), &text, &length, options, newline, indent, baseIndent, padding));
  if (out) out->assign(text ? text : "", text ? length : 0);
  Check(Slot<MorvaMeta_UnlockObject_Method>(m, M::UnlockObject)(Get(), 0));
}

// Works on the toolkit, not on one object, so the lent text is released by UnlockToolkit from the
// static table rather than by UnlockObject.
void TMorvaMeta<std::string>::RegisterNamespace(const char* nameSpace, const char* prefix,
                                                std::string* registered) {
  TesselProcs s = MorvaMetaStaticProcs();
  uint8_t done = 0;
  const char* text = nullptr;
  uint32_t length = 0;
  Check(Slot<MorvaMeta_RegisterNamespace_Static>(s, kRegisterNamespace)(&done, nameSpace, prefix,
                                                                        &text, &length));
  if (registered) registered->assign(text ? text : "", text ? length : 0);
  Check(Slot<MorvaMeta_UnlockToolkit_Static>(s, kUnlockToolkit)(0));
}

// Gives one step of the walk, and false when there is none left. The three lent strings share one
// Unlock, so they are copied before it; on false the caller's strings keep their former contents.
bool TMorvaIterator<std::string>::Next(std::string* nameSpace, std::string* path,
                                       std::string* value, uint32_t* options) {
  TesselProcs m = Methods();
  uint8_t found = 0;
  const char *ns = nullptr, *p = nullptr, *v = nullptr;
  uint32_t nsLength = 0, pLength = 0, vLength = 0;
  Check(Slot<MorvaIterator_Next_Method>(m, MorvaIteratorMethod::Next)(
      &found, ref_.Get(), &ns, &nsLength, &p, &pLength, &v, &vLength, options));
  if (!found) return false;
  if (nameSpace) nameSpace->assign(ns ? ns : "", ns ? nsLength : 0);
  if (path) path->assign(p ? p : "", p ? pLength : 0);
  // Unlike the two above, a null v leaves value unchanged, so a caller that reuses one string over
  // several steps can still see the text of an earlier one.
  if (value && v) value->assign(v, vLength);
  Check(Slot<MorvaIterator_Unlock_Method>(m, MorvaIteratorMethod::Unlock)(ref_.Get(), 0));
  return true;
}

// The text is lent by the utilities, so UnlockUtils releases it, not the object's own unlock, and
// the copy into out has to come first.
void TMorvaUtils::CatenateArrayItems(const TMorvaMeta<std::string>& object, const char* nameSpace,
                                     const char* array, const char* separator, const char* quotes,
                                     uint32_t options, std::string* out) {
  TesselProcs u = MorvaUtilsStaticProcs();
  const char* text = nullptr;
  uint32_t length = 0;
  Check(Slot<MorvaUtils_CatenateArrayItems_Static>(u, kCatenateArrayItems)(
      object.Get(), nameSpace, array, separator, quotes, options, &text, &length));
  if (out) out->assign(text ? text : "", text ? length : 0);
  Check(Slot<MorvaUtils_UnlockUtils_Static>(u, kUnlockUtils)(0));
}

void TMorvaUtils::SeparateArrayItems(TMorvaMeta<std::string>* object, const char* nameSpace,
                                     const char* array, uint32_t options, const char* text) {
  // Tested before the table is looked up, so a null object gives this error even when the
  // interface cannot be bound.
  if (!object) throw std::logic_error("XMP error");
  Check(Slot<MorvaUtils_SeparateArrayItems_Static>(MorvaUtilsStaticProcs(), kSeparateArrayItems)(
      object->Get(), nameSpace, array, options, text));
}

void TMorvaUtils::InitializeDerivedDocument(const TMorvaMeta<std::string>& object,
                                            const char* value,
                                            const TMorvaMeta<std::string>* other) {
  Check(Slot<MorvaUtils_InitializeDerivedDocument_Static>(
      MorvaUtilsStaticProcs(), kInitializeDerivedDocument)(object.Get(), value,
                                                           other ? other->Get() : nullptr, 0));
}

// ---- Dates ----

MorvaDateTime XMPDateFromASDate(const ASTimeRec& date) {
  MorvaDateTime d{date.year,   date.month, date.date, date.hour, date.minute,
                  date.second, 0,          0,         0,         date.millisecond * 1000};
  // gmtOffset counts half hours. 11 gives sign 1, 5 hours and 30 minutes; -7 gives sign -1, 3
  // hours and 30 minutes, since -7 % 2 is -1, which counts as true.
  const int32_t z = date.gmtOffset;
  // A missing offset and an offset of 0 both leave the zone fields at 0, so the two cannot be told
  // apart in the result.
  if (z != kASTimeNoOffset && z != 0) {
    d.tzSign = z > 0 ? 1 : -1;
    d.tzHour = (z > 0 ? z : -z) / 2;
    d.tzMinute = (z % 2) ? 30 : 0;
  }
  return d;
}

ASTimeRec ASDateFromXMPDate(const MorvaDateTime& date) {
  ASTimeRec r{};
  r.year = static_cast<ASInt16>(date.year);
  r.month = static_cast<ASInt16>(date.month);
  r.date = static_cast<ASInt16>(date.day);
  r.hour = static_cast<ASInt16>(date.hour);
  r.minute = static_cast<ASInt16>(date.minute);
  r.second = static_cast<ASInt16>(date.second);
  r.millisecond = 0;
  // The way back to half hours: 5 hours 30 minutes gives 11. The division drops what is below half
  // an hour, so 5 hours 45 minutes also gives 11.
  const int32_t halfHours = 2 * date.tzHour + date.tzMinute / 30;
  // The sign is applied last because hours and minutes are held without one: sign -1 with 3 hours
  // 30 minutes gives -7. A tzSign of 0 counts as positive.
  r.gmtOffset = static_cast<ASInt16>(date.tzSign < 0 ? -halfHours : halfHours);
  return r;
}

// ---- Texts ----

std::string XMPUTF8FromText(ASText text) {
  // The pointer frees the copy through ASFree when the function is left, also when building the
  // string throws. A null copy is not passed to ASFree.
  std::unique_ptr<char, void (*)(void*)> utf8(static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8)),
                                              &ASFree);
  if (!utf8) ASRaise(0x40000002);
  return std::string(utf8.get());
}

ASText XMPTextFromUTF8(const std::string& utf8) {
  // c_str() hands over a zero-terminated string, so a zero byte inside utf8 ends the text there.
  // The caller owns the result and has to destroy it, as XMPPDFTextFromUTF8 does.
  ASText text = ASTextFromUnicode(utf8.c_str(), kUTF8);
  if (!text) ASRaise(0x40000002);
  return text;
}

std::string XMPPDFTextFromUTF8(const std::string& utf8) {
  ASText text = XMPTextFromUTF8(utf8);
  ASInt32 length = 0;
  char* bytes = nullptr;
  // If the copy leaves by an exception, text would have no owner left, so it is destroyed before
  // the exception goes on.
  try {
    bytes = ASTextGetPDFTextCopy(text, &length);
  } catch (...) {
    ASTextDestroy(text);
    throw;
  }
  // Done before the null test, because ASRaise does not return and would skip it.
  ASTextDestroy(text);
  if (!bytes) ASRaise(0x40000002);
  // Uses the counted length: PDF text can be UTF-16, where "A" is stored with a zero byte, and a
  // zero-terminated read would stop there.
  std::string result(bytes, static_cast<size_t>(length));
  ASFree(bytes);
  return result;
}
