// The file writer: objects in PDF syntax, token by token, with strings and stream data encrypted
// under the key of the object being written.
#include "cos/cos_write.h"

#include <cstdint>
#include <optional>

#include "cos/cos_crypt.h"
#include "cos/cos_private.h"
#include "cos/cos_save_transform.h"
#include "cos/cos_streams_private.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"

namespace {

ASAtom AtomOf(const char* text) { return ASAtomFromString(text); }

// The slash delimits the name from what precedes it, so no separator is written. Callers set the
// flag afterwards, because the end of a name does need one.
void WriteNameText(const ASIOStm& out, CosObj name) {
  const std::string text = CosNameValueAsString(name);
  ASIOStmWrite(out, "/", 1);
  ASIOStmPutNameText(out, text.data(), static_cast<uint32_t>(text.size()));
}

// Uses the number and generation the object has in the file, giving text such as 12 0 R.
void WriteReference(CosObj obj, const ASIOStm& out, ASUns16* flag) {
  CosWriteInt(out, static_cast<ASInt32>(CosObjGetFileNumber(obj)), flag);
  CosWriteInt(out, CosObjGetFileGeneration(obj), flag);
  CosWriteKeyword(out, "R", flag);
}

void WriteString(CosObj obj, const ASIOStm& out, ASUns16* flag) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(obj, &length);
  const auto* plain = reinterpret_cast<const ASUns8*>(bytes);
  CosDoc doc = CosObjGetDoc(obj);
  AS_vector<ASUns8> cipher;
  // No key is passed: the encryption depends on the DecryptContext that CosObjWrite sets up around
  // the body. When nothing is encrypted the plain bytes are written.
  if (!CosStringEncryptForWrite(doc, plain, length, &cipher)) {
    CosWriteStringBytes(plain, static_cast<ASUns32>(length), obj, out, flag);
    return;
  }
  CosWriteStringBytes(cipher.data(), static_cast<ASUns32>(cipher.size()), obj, out, flag);
}

// Declared early because containers recurse: WriteBody calls WriteArray or WriteDict, which reach
// WriteValueAt and then WriteBody again.
void WriteBody(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag,
               ASUns32 depth);

void WriteValueAt(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag,
                  ASUns32 depth) {
  // Null is tested before indirectness, so a reference whose object is null is written as null and
  // not as a reference.
  if (CosObjGetType(obj) == CosNull) {
    CosWriteKeyword(out, "null", flag);
  } else if (obj.indirect) {
    // Indirect values are never expanded in place, which also ends any cycle that runs through
    // them.
    WriteReference(obj, out, flag);
  } else {
    WriteBody(obj, out, offsets, flag, depth);
  }
}

void WriteArray(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag,
                ASUns32 depth) {
  ASIOStmWrite(out, "[", 1);
  *flag = 0;
  const ASInt32 n = CosArrayLength(obj);
  // Null elements are written out, since dropping one would shift the positions of those after it.
  for (ASInt32 i = 0; i < n; ++i) WriteValueAt(CosArrayGet(obj, i), out, offsets, flag, depth + 1);
  ASIOStmWrite(out, "]", 1);
  *flag = 0;
}

// Carries the writer's arguments through CosObjEnum's single client pointer; it lives on
// WriteDict's stack for the length of that call.
struct DictWalk {
  const ASIOStm* out;
  ObjOffsetFunction* offsets;
  ASUns16* flag;
  ASUns32 depth;
};

ASBool WriteDictEntry(CosObj key, CosObj value, void* clientData) {
  auto* walk = static_cast<DictWalk*>(clientData);
  // In PDF an entry with a null value equals an absent one, so it is left out. Returning 1 goes on
  // to the next entry.
  if (CosObjGetType(value) == CosNull) return 1;
  // After the key the flag is set, so a number gives /Count 5 with a space, while an array, which
  // writes no separator, gives /Kids[ directly.
  WriteNameText(*walk->out, key);
  *walk->flag = 1;
  WriteValueAt(value, *walk->out, walk->offsets, walk->flag, walk->depth + 1);
  return 1;
}

void WriteDict(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag,
               ASUns32 depth) {
  ASIOStmWrite(out, "<<", 2);
  *flag = 0;
  DictWalk walk{&out, offsets, flag, depth};
  CosObjEnum(obj, WriteDictEntry, &walk);
  ASIOStmWrite(out, ">>", 2);
  *flag = 0;
}

void WriteBody(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag,
               ASUns32 depth) {
  // Depth grows only through direct nesting, because references are not followed. The limit keeps
  // the recursion from exhausting the stack.
  if (depth > kCosWriteMaxDepth) ASRaise(CosError(kCosErrTooComplex));
  // The raw type tells 64-bit integers apart, so they are not read through the 32-bit
  // CosIntegerValue.
  switch (CosObjGetRawType(obj)) {
    case CosNull:
      CosWriteKeyword(out, "null", flag);
      break;
    case CosInteger:
      CosWriteInt(out, CosIntegerValue(obj), flag);
      break;
    case CosInteger64:
      CosWriteSeparator(out, flag);
      ASIOStmPutInt64(out, CosInteger64Value(obj));
      *flag = 1;
      break;
    case CosReal:
      CosWriteSeparator(out, flag);
      ASIOStmPutReal(out, static_cast<double>(CosFloatValue(obj)));
      *flag = 1;
      break;
    case CosBoolean:
      CosWriteKeyword(out, CosBooleanValue(obj) ? "true" : "false", flag);
      break;
    case CosName:
      WriteNameText(out, obj);
      *flag = 1;
      break;
    case CosString:
      WriteString(obj, out, flag);
      break;
    case CosDict:
      WriteDict(obj, out, offsets, flag, depth);
      break;
    case CosArray:
      WriteArray(obj, out, offsets, flag, depth);
      break;
    case CosStream:
      CosStreamWrite(obj, out, offsets, flag);
      break;
    default:
      ASRaise(CosRecoverable(kCosErrSyntax));
  }
}

}  // namespace

// A nonzero flag means the last token ends in a regular character and would run into the next one.
// Writing 1 and then 2 gives 1 2, while after a bracket the flag is 0 and no space is added.
void CosWriteSeparator(const ASIOStm& out, ASUns16* flag) {
  if (*flag) ASIOStmWrite(out, " ", 1);
  *flag = 0;
}

void CosWriteInt(const ASIOStm& out, ASInt32 value, ASUns16* flag) {
  CosWriteSeparator(out, flag);
  ASIOStmPutInt(out, value);
  *flag = 1;
}

void CosWriteKeyword(const ASIOStm& out, const char* text, ASUns16* flag) {
  CosWriteSeparator(out, flag);
  ASIOStmPutString(out, text);
  *flag = 1;
}

// The bytes come separately because they may be ciphertext; the string object only decides between
// hex and literal form. Both forms bring their own delimiters, so no separator is needed before or
// after.
void CosWriteStringBytes(const ASUns8* bytes, ASUns32 length, CosObj string, const ASIOStm& out,
                         ASUns16* flag) {
  if (CosStringGetHexFlag(string))
    ASIOStmPutHexString(out, bytes, length);
  else
    ASIOStmPutStringLiteral(out, bytes, length, true, 255);
  *flag = 0;
}

void CosWriteHexBytes(const ASIOStm& out, const ASUns8* bytes, ASUns32 length) {
  ASIOStmPutHexString(out, bytes, length);
}

ASBool CosObjIsXRefStream(CosObj obj) {
  // The kind is checked first because CosStreamDict is meant for streams; a missing Type simply
  // gives 0.
  if (CosObjGetType(obj) != CosStream) return 0;
  const CosObj type = CosDictGet(CosStreamDict(obj), AtomOf("Type"));
  return CosObjGetType(type) == CosName && CosNameValue(type) == AtomOf("XRef") ? 1 : 0;
}

// Writes the object as a value, so an indirect one comes out as a reference; CosObjWrite writes
// its contents.
void CosObjWriteValue(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag) {
  WriteValueAt(obj, out, offsets, flag, 0);
}

void CosObjWrite(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16 header,
                 ASUns16* flag) {
  // Taken before the header, so the length reported at the end covers the header, body and endobj.
  const ASInt64 start = out->Tell();
  ObjMaster* master = CosObjIsDirectScalar(obj) ? nullptr : CosObjLiveMaster(obj, true);
  if (!obj.indirect || !master) {
    // A container, string or other object with a master that no longer has a live one and reads as
    // null is written as null.
    if (!master && !CosObjIsDirectScalar(obj) && CosObjGetType(obj) == CosNull) {
      CosWriteKeyword(out, "null", flag);
      return;
    }
    // Optional because direct scalars have no master to lock.
    std::optional<MasterLock> lock;
    if (master) lock.emplace(master);
    WriteBody(obj, out, offsets, flag, 0);
  } else {
    CosDoc doc = master->Doc();
    const ASUns8 exempt =
        CosDocSourceIsForeign(doc, CosObjIsXRefStream(obj), obj.value, out) ? 1 : 0;
    // Must be in place before WriteBody, since strings are encrypted under the current object's
    // key. It stays in force until the end of this branch.
    DecryptContext context(doc, master, true, exempt);
    MasterLock lock(master);
    if (header) {
      // A line break takes the place of the separating space, so the flag is cleared before the
      // object number.
      if (*flag) ASIOStmWrite(out, "\n", 1);
      *flag = 0;
      CosWriteInt(out, static_cast<ASInt32>(CosObjGetFileNumber(obj)), flag);
      CosWriteInt(out, CosObjGetFileGeneration(obj), flag);
      CosWriteKeyword(out, "obj", flag);
    }
    WriteBody(obj, out, offsets, flag, 0);
    if (header) {
      ASIOStmWrite(out, "\nendobj\n", 8);
      *flag = 0;
    }
  }
  // The callback runs after the whole object is written, and only for masters marked with
  // kCosKindWriteReport.
  if (master && offsets && (master->kindByte & kCosKindWriteReport) != 0)
    (*offsets)(obj, start, out->Tell() - start);
}

void CosStreamWrite(CosObj stream, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag) {
  CosObjectRec view(&stream, CosStream, true);
  auto* body = static_cast<StreamBody*>(view.master->GetBody());
  CosDoc doc = view.doc;
  // The save flags and the save's key count only when this is the document's save output.
  const ASUns16 saving = doc->currentOutput && doc->currentOutput.get() == out.get() ? 1 : 0;
  // The dictionary and the data written below both come from this prepared result, so they
  // describe each other; the object's own dictionary is not used.
  COAndStream prepared = CosStreamPrepareForWrite(view, saving);
  ASUns16 dictFlag = *flag;
  // The dictionary is a value of this object: no header, and no state of its own.
  WriteBody(prepared->dictionary, out, offsets, &dictFlag, 1);
  *flag = dictFlag;
  CosWriteKeyword(out, "stream", flag);
  // PDF requires a line feed, alone or after a carriage return, between the keyword and the data.
  ASIOStmWrite(out, "\r\n", 2);
  // Recorded after the line break, so it is the position of the first data byte.
  body->writtenPos = out->Tell();
  ASIOStmCopy(INT64_MAX, prepared->data, out);
  // This line break only sets endstream apart and is not part of the data.
  ASIOStmWrite(out, "\n", 1);
  *flag = 0;
  CosWriteKeyword(out, "endstream", flag);
}

// The 64-bit callback is preferred when both are set, and with neither the report is dropped.
void ObjOffsetFnFromProc::operator()(CosObj obj, ASInt64 start, ASInt64 length) {
  if (proc_) {
    proc_(obj, start, length, data_);
  } else if (proc32_) {
    // The end must fit as well as the start: 2147483000 plus a length of 1000 passes INT32_MAX and
    // raises, although each number fits alone.
    if (start < 0 || start > INT32_MAX || length < 0 || start + length > INT32_MAX)
      ASRaise(kASErrFileTooBig);
    proc32_(obj, static_cast<ASInt32>(start), static_cast<ASInt32>(length), data_);
  }
}
