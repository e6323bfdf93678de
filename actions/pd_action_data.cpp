// The copy of an action made by type, the byte strings and file specifications copies hold, and
// the copies of URI, Named, Hide and Launch actions.
#include "actions/pd_action_data.h"

#include <cstring>
#include <memory>
#include <string>

#include "actions/pd_action_data_private.h"
#include "cos/cos_typed_values.h"
#include "document/pd_filespec.h"
#include "support/core/as_errors.h"

// ---- Byte strings ----

CPDActionBytes::CPDActionBytes(const CPDActionBytes& other) { *this = other; }

// The self-assignment test avoids a needless copy. Assigning from an absent value passes null
// bytes on to Set, which makes this one absent as well.
CPDActionBytes& CPDActionBytes::operator=(const CPDActionBytes& other) {
  if (this != &other) Set(other.bytes_, other.length_);
  return *this;
}

CPDActionBytes::~CPDActionBytes() { ASFree(bytes_); }

// The new copy is made before the old bytes are freed, so an error while copying leaves the former
// value in place. This object owns the copied buffer.
void CPDActionBytes::Set(CosObj string) {
  ASInt32 length = 0;
  char* copy = CosCopyStringValue(string, &length);
  ASFree(bytes_);
  bytes_ = copy;
  length_ = copy ? length : 0;
}

// Null bytes make the value absent, while non-null bytes of length 0 make it present but empty.
// Present reports that difference, and the writers use it to decide whether an entry is written.
void CPDActionBytes::Set(const char* bytes, ASInt32 length) {
  char* copy = nullptr;
  if (bytes) {
    const ASInt32 n = length > 0 ? length : 0;
    copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(n) + 1));
    if (n) std::memcpy(copy, bytes, static_cast<size_t>(n));
    // The added zero is not counted in the length: three bytes take a buffer of four. The bytes
    // can then also be read as a C string.
    copy[n] = 0;
  }
  ASFree(bytes_);
  // The old buffer is released only after the copy, so the source may lie inside the buffer being
  // replaced.
  bytes_ = copy;
  length_ = copy ? length : 0;
}

// An absent value equals nothing, not even an empty string. The comparison goes by length and
// bytes, so zeros inside the string count.
bool CPDActionBytes::Equals(const char* bytes, ASInt32 length) const {
  return bytes_ && length == length_ &&
         (length == 0 || std::memcmp(bytes, bytes_, static_cast<size_t>(length)) == 0);
}

CosObj CPDActionBytes::NewString(CosDoc doc) const {
  return CosNewString(doc, 0, bytes_ ? bytes_ : "", length_);
}

// ---- File specifications ----

bool CPDActionFileSpec::Read(CosObj spec) {
  const CosType kind = CosObjGetType(spec);
  if (kind != CosString && kind != CosDict) return false;
  // The first call has no buffer and only measures. The second fills a buffer with one more byte
  // for the closing zero, so a path of 12 bytes takes 13. The members are set only after the
  // length check, so a refusal here leaves them as they were.
  const ASInt32 length = PDFileSpecGetDIPath(spec, nullptr, 0);
  if (length <= 0) return false;
  std::unique_ptr<char, decltype(&ASFree)> text(
      static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length) + 1)), &ASFree);
  PDFileSpecGetDIPath(spec, text.get(), length + 1);
  path.Set(text.get(), length);
  // By name, so a file system this library does not provide (URL) is still named.
  fileSys = PDFileSpecGetFileSysName(spec);
  return true;
}

CosObj CPDActionFileSpec::Write(PDDoc target) const {
  CosDoc doc = PDDocGetCosDoc(target);
  CosObj spec = CosNewDict(doc, 0);
  CosDictPut(spec, ActionKey("Type"), CosNewName(doc, 0, ActionKey("Filespec")));
  CosDictPut(spec, ActionKey("F"), path.NewString(doc));
  ASFile file = PDDocGetFile(target);
  ASFileSys targetFs = file ? ASFileGetFileSys(file) : nullptr;
  // FS is written only when the file system differs from that of the target's own file.
  if (fileSys != ASAtomNull && fileSys != ASFileSysGetName(targetFs))
    CosDictPut(spec, ActionKey("FS"), CosNewName(doc, 0, fileSys));
  return spec;
}

// ---- URI ----

CURIActionData* CURIActionData::Read(PDAction action) {
  // The smart pointer owns the copy until it is complete. An entry of the wrong kind is treated as
  // absent here and does not refuse the action.
  std::unique_ptr<CURIActionData> data(new CURIActionData);
  const CosObj uri = ActionEntry(action, "URI");
  if (CosObjGetType(uri) == CosString) data->uri.Set(uri);
  const CosObj isMap = ActionEntry(action, "IsMap");
  // The flag has three states, and -1 stands for an absent entry. PutActionFlag skips negative
  // values, so the copy does not gain an IsMap that the source lacked.
  if (CosObjGetType(isMap) == CosBoolean) data->isMap = CosBooleanValue(isMap) ? 1 : 0;
  return data.release();
}

void CURIActionData::CreateAction(CosObj* action, PDDoc target) {
  *action = PDActionNew(target, ActionKey("URI"));
  if (uri.Present()) CosDictPut(*action, ActionKey("URI"), uri.NewString(PDDocGetCosDoc(target)));
  PutActionFlag(*action, "IsMap", isMap);
}

// ---- Named ----

CNamedActionData* CNamedActionData::Read(PDAction action) {
  const CosObj name = ActionEntry(action, "N");
  // Without a name there is nothing to perform in the target.
  if (CosObjGetType(name) != CosName) return nullptr;
  auto* data = new CNamedActionData;
  // The name is kept as an atom, so it needs nothing from the source document afterwards.
  data->name = CosNameValue(name);
  return data;
}

void CNamedActionData::CreateAction(CosObj* action, PDDoc target) {
  *action = PDActionNew(target, ActionKey("Named"));
  CosDictPut(*action, ActionKey("N"), CosNewName(PDDocGetCosDoc(target), 0, name));
}

// ---- Hide ----

CHideActionData* CHideActionData::Read(PDAction action) {
  std::unique_ptr<CHideActionData> data(new CHideActionData);
  const CosObj t = ActionEntry(action, "T");
  if (CosObjGetType(t) == CosString) {
    data->names.emplace_back().Set(t);
  } else if (CosObjGetType(t) == CosArray) {
    const ASInt32 count = CosArrayLength(t);
    if (count == 0) return nullptr;
    // Fields given as annotation dictionaries belong to the source document.
    for (ASInt32 i = 0; i < count; ++i) {
      const CosObj element = CosArrayGet(t, i);
      // One unsuitable element refuses the whole action, so a copy never names just some of the
      // fields.
      if (CosObjGetType(element) != CosString) return nullptr;
      data->names.emplace_back().Set(element);
    }
  } else {
    // A single annotation dictionary as T ends here too, for the same reason as one inside an
    // array.
    return nullptr;
  }
  // Unlike the IsMap entry above, an H that is present but not boolean raises an error, which
  // passes through to the caller.
  data->hide = ReadActionFlag(action, "H");
  return data.release();
}

void CHideActionData::CreateAction(CosObj* action, PDDoc target) {
  CosDoc doc = PDDocGetCosDoc(target);
  *action = PDActionNew(target, ActionKey("Hide"));
  // One name is written as a plain string, even when the source had an array with a single
  // element. An empty list does not come from Read, which refuses an empty array.
  if (names.size() == 1) {
    CosDictPut(*action, ActionKey("T"), names[0].NewString(doc));
  } else {
    CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(names.size()));
    for (const CPDActionBytes& name : names)
      CosArrayInsert(array, CosArrayLength(array), name.NewString(doc));
    CosDictPut(*action, ActionKey("T"), array);
  }
  PutActionFlag(*action, "H", hide);
}

// ---- Launch ----

namespace {
// Raises for a malformed action and relies on ReadActionGuarded, called by Read below, to delete
// the partial copy and answer null.
void ReadLaunch(CLaunchActionData& data, PDAction action) {
  // F is required at the top level, even when a Win dictionary names a file of its own.
  if (!data.file.Read(ActionEntry(action, "F"))) ASRaise(kPDActionErrUnusable);
  data.newWindow = ReadActionFlag(action, "NewWindow");
  if (!CosDictKnown(action, ActionKey("Win"))) return;
  data.hasWin = 1;
  const CosObj win = ActionEntry(action, "Win");
  if (CosObjGetType(win) != CosDict) ASRaise(kPDActionErrUnusable);
  const CosObj f = ActionEntry(win, "F");
  // Within Win, F is required and must be a string. D, O and P are optional, and a value of
  // another kind is passed over as if it were missing.
  if (CosObjGetType(f) != CosString) ASRaise(kPDActionErrUnusable);
  data.winF.Set(f);
  const std::pair<const char*, CPDActionBytes*> optional[] = {
      {"D", &data.winD}, {"O", &data.winO}, {"P", &data.winP}};
  for (const auto& [key, bytes] : optional) {
    const CosObj value = ActionEntry(win, key);
    if (CosObjGetType(value) == CosString) bytes->Set(value);
  }
}
}  // namespace

CLaunchActionData* CLaunchActionData::Read(PDAction action) {
  return ReadActionGuarded<CLaunchActionData>(&ReadLaunch, action);
}

void CLaunchActionData::CreateAction(CosObj* action, PDDoc target) {
  CosDoc doc = PDDocGetCosDoc(target);
  *action = PDActionNew(target, ActionKey("Launch"));
  CosDictPut(*action, ActionKey("F"), file.Write(target));
  PutActionFlag(*action, "NewWindow", newWindow);
  if (!hasWin) return;
  CosObj win = CosNewDict(doc, 0);
  const std::pair<const char*, const CPDActionBytes*> entries[] = {
      {"F", &winF}, {"D", &winD}, {"O", &winO}, {"P", &winP}};
  // Only strings that were read are written, so a missing D, O or P stays missing. One that was
  // present but empty is written as an empty string.
  for (const auto& [key, bytes] : entries)
    if (bytes->Present()) CosDictPut(win, ActionKey(key), bytes->NewString(doc));
  CosDictPut(*action, ActionKey("Win"), win);
}

// ---- By type ----

CPDActionHandlerData* PDActionNewData(PDAction action) {
  const ASAtom type = PDActionGetSubtype(action);
  if (type == ASAtomNull) return nullptr;
  const std::string name = ASAtomGetString(type);
  if (name == "URI") return CURIActionData::Read(action);
  // The three go-to types share one class, which remembers the type and branches on it when
  // reading and writing.
  if (name == "GoTo" || name == "GoToR" || name == "GoToE") return CGotoActionData::Read(action);
  if (name == "Launch") return CLaunchActionData::Read(action);
  if (name == "Thread") return CThreadActionData::Read(action);
  if (name == "Hide") return CHideActionData::Read(action);
  if (name == "Named") return CNamedActionData::Read(action);
  if (name == "SetOCGState") return CSetOCGStateActionData::Read(action);
  return nullptr;
}
