// Page transitions and display duration.
#include "document/pd_page_transition.h"

#include "frame/core/core_globals.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// Runs body; a failure gives the default unless the thread wants it raised again.
template <class T, class Body>
T OrDefault(T fallback, Body&& body) {
  try {
    // Set up inside the try, so that errors raised by the body arrive at the catch below as C++
    // exceptions.
    ASExceptionScope scope;
    return body();
  } catch (...) {
    // The choice is read at the moment of failure, and the original exception goes on unchanged.
    if (CoreGetRaiseCaughtErrors()) throw;
    return fallback;
  }
}

// A number as 16.16; integers beyond the range saturate.
ASFixed NumberAsFixed(CosObj number) {
  if (CosObjGetType(number) != CosInteger) return CosFixedValue(number);
  const ASInt32 value = CosIntegerValue(number);
  if (value < -32767) return static_cast<ASFixed>(0x80000000u);
  // Shifted as unsigned because a negative value may be in hand here.
  if (value < 32768) return static_cast<ASFixed>(static_cast<ASUns32>(value) << 16);
  return 0x7FFFFFFF;
}

bool IsNumber(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosInteger || type == CosReal;
}

}  // namespace

ASBool PDTransIsValid(PDTrans trans) {
  return CosObjGetType(trans) == CosDict && CosDictKnown(trans, Key("S"));
}

PDTrans PDTransFromCosObj(CosObj obj) { return PDTransIsValid(obj) ? obj : CosNewNull(); }

CosObj PDTransGetCosObj(PDTrans trans) {
  if (!PDTransIsValid(trans)) ASRaise(kPDErrBadTrans);
  return trans;
}

ASBool PDTransEqual(PDTrans a, PDTrans b) {
  if (CosObjIsNull(a) && CosObjIsNull(b)) return true;
  // A non-null handle that is not a valid transition equals nothing, not even itself, so
  // PDPageSetTransition never takes such an entry as already current.
  return PDTransIsValid(a) && PDTransIsValid(b) && CosObjEqual(a, b);
}

PDTrans PDTransNewFromCosDoc(CosDoc cosDoc, ASAtom style, ASFixed duration) {
  CosObj trans = CosNewDict(cosDoc, 1);
  CosDictPut(trans, Key("S"), CosNewName(cosDoc, 0, style));
  // Leaving D out loses nothing, since PDTransGetDuration answers the same 1.0 when it is absent.
  if (duration != kPDTransDefaultDuration)
    CosDictPut(trans, Key("D"), CosNewFixed(cosDoc, 0, duration));
  return trans;
}

PDTrans PDTransNew(PDDoc doc, ASAtom style, ASFixed duration) {
  return PDTransNewFromCosDoc(PDDocGetCosDoc(doc), style, duration);
}

ASAtom PDTransGetSubtype(PDTrans trans) {
  return OrDefault<ASAtom>(ASAtomFromString("Unknown"), [&] {
    // An invalid transition raises in PDTransGetCosObj, and OrDefault turns that into "Unknown".
    return CosNameValue(CosDictGet(PDTransGetCosObj(trans), Key("S")));
  });
}

ASFixed PDTransGetDuration(PDTrans trans) {
  return OrDefault<ASFixed>(kPDTransDefaultDuration, [&] {
    const CosObj d = CosDictGet(PDTransGetCosObj(trans), Key("D"));
    return IsNumber(d) ? NumberAsFixed(d) : kPDTransDefaultDuration;
  });
}

ASBool PDPageHasTransition(PDPage page) {
  return OrDefault<ASBool>(false,
                           [&] { return CosDictKnown(PDPageGetCosObj(page), Key("Trans")); });
}

PDTrans PDPageGetTransition(PDPage page) {
  return OrDefault<PDTrans>(CosNewNull(), [&] {
    const CosObj trans = CosDictGet(PDPageGetCosObj(page), Key("Trans"));
    // A missing entry is a plain null, but a present and invalid one raises. The two differ only
    // for a thread that wants caught errors raised again.
    return CosObjIsNull(trans) ? trans : PDTransGetCosObj(trans);
  });
}

ASFixed PDPageGetDuration(PDPage page) {
  return OrDefault<ASFixed>(kPDPageNoDuration, [&] {
    const CosObj dur = CosDictGet(PDPageGetCosObj(page), Key("Dur"));
    // An integer Dur of -1 converts to 0xFFFF0000, which is kPDPageNoDuration, so it reads the
    // same as no entry.
    return CosObjIsNull(dur) ? kPDPageNoDuration : NumberAsFixed(dur);
  });
}

void PDPageSetTransition(PDPage page, PDTrans trans) {
  const CosObj pageDict = PDPageGetCosObj(page);
  if (PDTransEqual(CosDictGet(pageDict, Key("Trans")), trans)) return;
  // Removed first in either case, so a null or invalid transition leaves the page without the
  // entry.
  CosDictRemove(pageDict, Key("Trans"));
  if (PDTransIsValid(trans)) CosDictPut(pageDict, Key("Trans"), trans);
}

void PDPageSetDuration(PDPage page, ASFixed duration) {
  // Compared through the getter, so asking for -1.0 on a page without Dur changes nothing. If the
  // getter raises, the page has not been touched yet.
  if (PDPageGetDuration(page) == duration) return;
  const CosObj pageDict = PDPageGetCosObj(page);
  CosDictRemove(pageDict, Key("Dur"));
  if (duration != kPDPageNoDuration)
    CosDictPut(pageDict, Key("Dur"), CosNewFixed(CosObjGetDoc(pageDict), 0, duration));
}
