// Chains of decoding or encoding filters named by a dictionary's Filter entry, and the crypt
// filter name of a stream.
#include "cos/cos_streams_private.h"

namespace {

// Turns literal text into the atom that dictionary keys and filter names are compared by. Atoms
// are compared as values, so the same spelling has to be used wherever a key is read.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

// The chain's top as a stream object holding exactly one reference.
ASIOStm Adopt(ASStm top) {
  // Takes over the reference the caller holds on top. When wrapping fails that reference is closed
  // here, so the caller must not close top again after an exception.
  ASIOStm result;
  try {
    result = ASIOStmFromASStm(top, 0);
  } catch (...) {
    ASStmClose(top);
    throw;
  }
  // A face holds a reference of its own, which the wrapping above has just duplicated.
  if (ASStmIsFace(top)) ASStmClose(top);
  return result;
}

}  // namespace

// Builds the chain from the bottom up: x is the newest stream, and each step hands it to the next
// filter as source. With Filter [ASCII85Decode FlateDecode], the first step reads the stored bytes
// and the second reads the first one's output, so the last name ends up on top. A filter that is
// neither a name nor an array runs no step, and the source comes back merely rewrapped.
ASIOStm CosOpenFilterChain(CosDoc doc, CosObj filter, CosObj params, ASUns16 decode,
                           const ASIOStm& stream, ASInt64 length) {
  ASStm x = ASStmFromASIOStm(stream);
  auto step = [&](ASAtom name, CosObj stepParams) {
    const CosFilterRec* rec = CosFilterLookup(name);
    const CosFilterProc proc = rec ? (decode ? rec->decode : rec->encode) : nullptr;
    // Raises for an unknown name as well as for a known filter that lacks the wanted direction.
    // The error code tells decoding from encoding.
    if (!proc) ASRaise(CosRecoverable(decode ? kCosErrNoDecodeFilter : kCosErrNoEncodeFilter));
    ASInt32 length32 = 0;
    // Openers take a 32-bit length. A stored length of 3,000,000,000 exceeds 2,147,483,647, so
    // most filters receive 0 instead, while JBIG2Decode and Crypt raise rather than run without
    // the real figure.
    if (length >= INT32_MIN && length <= INT32_MAX) {
      length32 = static_cast<ASInt32>(length);
    } else if (name == Key("JBIG2Decode") || name == Key("Crypt")) {
      ASRaise(kASErrFileTooBig);
    }
    ASStm next = proc(doc, x, 1, stepParams, length32);
    if (!next) {
      // Some openers close their source even when they fail.
      if (CosFilterProcTakesSource(proc)) x = nullptr;
      ASRaise(kASErrNoMemory);
    }
    // Moves x up only after the opener has succeeded, so until then the handler below still closes
    // the previous top.
    x = next;
  };
  try {
    ASExceptionScope scope;
    const CosType kind = CosObjGetType(filter);
    if (kind == CosArray) {
      const ASInt32 n = CosArrayLength(filter);
      const bool paramsGiven = !CosObjIsNull(params);
      for (ASInt32 i = 0; i < n && x; ++i) {
        CosObj p = CosNewNull();
        // A parameter array may be shorter than the filter array; the filters past its end get a
        // null object.
        if (paramsGiven && i < CosArrayLength(params)) p = CosArrayGet(params, i);
        step(CosNameValue(CosArrayGet(filter, i)), p);
      }
    } else if (kind == CosName) {
      step(CosNameValue(filter), params);
    }
  } catch (...) {
    // Closing the newest filter closes the ones below it.
    if (x) ASStmClose(x);
    throw;
  }
  // Stays outside the try block because Adopt closes x itself on failure, and the handler above
  // would close it a second time.
  return Adopt(x);
}

ASIOStm CosOpenDecodedStm(CosObj obj, CosObj params, ASUns16 decode, const ASIOStm& stream,
                          ASUns16 abbreviations) {
  CosDoc doc = CosObjGetDoc(obj);
  const CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
  CosObj filter = CosDictGet(dict, Key("Filter"));
  // The short key is read only on request, because in an ordinary stream dictionary F names an
  // external file rather than a filter.
  if (CosObjIsNull(filter) && abbreviations) filter = CosDictGet(dict, Key("F"));
  if (CosObjIsNull(filter)) return stream;
  ASInt64 length = 0;
  // Only decoding looks up parameters and length in the dictionary. Encoding passes the caller's
  // params as they are, with length 0. Parameters given by the caller win over DecodeParms, which
  // in turn wins over DP.
  if (decode) {
    if (CosObjIsNull(params)) {
      params = CosDictGet(dict, Key("DecodeParms"));
      if (CosObjIsNull(params)) params = CosDictGet(dict, Key("DP"));
    }
    const CosObj stored = CosDictGet(dict, Key("Length"));
    if (!CosObjIsNull(stored)) length = CosInteger64Value(stored);
  }
  return CosOpenFilterChain(doc, filter, params, decode, stream, length);
}

// Uses the same chain builder for data kept in an external file, so it reads the FFilter and
// FDecodeParms keys and always decodes. Without FFilter the source is returned as it came.
ASIOStm CosOpenFDecodedStm(CosDoc doc, CosObj dict, const ASIOStm& source) {
  const CosObj filter = CosDictGet(dict, Key("FFilter"));
  if (CosObjIsNull(filter)) return source;
  const ASInt64 length = CosInteger64Value(CosDictGet(dict, Key("Length")));
  return CosOpenFilterChain(doc, filter, CosDictGet(dict, Key("FDecodeParms")), 1, source, length);
}

// Finds the Crypt entry and reads Name from the parameters at the same position. Filter [Crypt
// FlateDecode] with DecodeParms [<</Name /StdCF>> null] gives StdCF. A null atom means no name was
// found, whereas Identity means Crypt is present but the stream has no DecodeParms at all.
ASAtom CosStreamGetCryptFilterName(CosObj obj) {
  const CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
  CosObj filter = CosDictGet(dict, Key("Filter"));
  if (CosObjIsNull(filter)) filter = CosDictGet(dict, Key("F"));
  if (CosObjIsNull(filter)) return ASAtomNull;
  const CosObj params = CosDictGet(dict, Key("DecodeParms"));
  const ASAtom crypt = Key("Crypt");
  const ASAtom nameKey = Key("Name");
  const CosType kind = CosObjGetType(filter);
  if (kind == CosArray) {
    const ASInt32 n = CosArrayLength(filter);
    for (ASInt32 i = 0; i < n; ++i) {
      const CosObj element = CosArrayGet(filter, i);
      if (CosObjGetType(element) != CosName || CosNameValue(element) != crypt) continue;
      if (CosObjIsNull(params)) return Key("Identity");
      const CosObj p = CosArrayGet(params, i);
      // DecodeParms exists here but holds null for the Crypt entry, which counts as a syntax error
      // and not as Identity.
      if (CosObjIsNull(p)) ASRaise(CosRecoverable(kCosErrSyntax));
      // Parameters without a Name do not end the search; a later Crypt entry can still answer.
      if (CosObjGetType(p) == CosDict && CosDictKnown(p, nameKey))
        return CosNameValue(CosDictGet(p, nameKey));
    }
    return ASAtomNull;
  }
  if (kind != CosName || CosNameValue(filter) != crypt) return ASAtomNull;
  if (CosObjIsNull(params)) return Key("Identity");
  if (CosObjGetType(params) == CosDict && CosDictKnown(params, nameKey))
    return CosNameValue(CosDictGet(params, nameKey));
  return ASAtomNull;
}

// One name is returned bare, while two or more, or none, give an array in the order of names. Both
// forms are accepted by CosOpenFilterChain.
CosObj CosNewFilterNameList(CosDoc doc, ASInt32 count, const ASAtom* names) {
  if (count == 1) return CosNewName(doc, 0, names[0]);
  const CosObj array = CosNewArray(doc, 0, count);
  for (ASInt32 i = 0; i < count; ++i) CosArrayInsert(array, i, CosNewName(doc, 0, names[i]));
  return array;
}
