// The nine built-in filters: their parameter dictionaries read into the support layer's and the
// image codecs' records, the openers registered under long and short names, and the
// fixed-parameter openers used for output.
#include <utility>

#include "cos/cos_streams_private.h"
#include "cos/cos_support_filters.h"
#include "support/core/as_thread.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_filter_jpx.h"

namespace {

ASStmAllocator* Alloc() { return ASFilterAllocator(); }

// Calls proc(key, value) for every entry of a parameters dictionary whose value is not null;
// anything but a dictionary leaves the defaults.
template <class Proc>
void ForEachParam(CosObj params, Proc&& proc) {
  if (CosObjGetType(params) != CosDict) return;
  // The callback is a plain function pointer and cannot capture, so the procedure travels through
  // the client data. The context may live on the stack because the walk ends before this function
  // returns.
  struct Context {
    Proc* proc;
  } context{&proc};
  CosObjEnum(
      params,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        if (!CosObjIsNull(value)) (*static_cast<Context*>(data)->proc)(CosNameValue(key), value);
        // The walk is never cut short by a result; a procedure stops it only by raising.
        return 1;
      },
      &context);
}

// Atoms stand for interned strings, so comparing them replaces comparing the text.
bool Is(ASAtom key, const char* text) { return key == ASAtomFromString(text); }

// Both bounds are allowed values; anything outside raises instead of being clamped.
ASInt32 InRange(ASInt32 value, ASInt32 low, ASInt32 high) {
  if (value < low || value > high) ASRaise(kASErrOverflow);
  return value;
}

// ---- Parameter records ---------------------------------------------------------------------

ASFlateParams FlateParamsFrom(CosObj params, ASUns16 closeSource) {
  // The defaults for missing keys: predictor 1, one column, one color, 8 bits and effort 6.
  // Unknown keys are ignored.
  ASFlateParams p{closeSource, {1, 1, 1, 8}, nullptr, 6};
  ForEachParam(params, [&](ASAtom key, CosObj value) {
    if (Is(key, "Predictor")) p.predictor.predictor = CosIntegerValue(value);
    if (Is(key, "Columns")) p.predictor.columns = CosIntegerValue(value);
    if (Is(key, "Colors")) p.predictor.colors = CosIntegerValue(value);
    if (Is(key, "BitsPerComponent")) p.predictor.bitsPerComponent = CosIntegerValue(value);
    if (Is(key, "Effort")) p.effort = CosIntegerValue(value);
  });
  // Checked after the walk, because the keys come in any order and the values must be judged with
  // the defaults filled in.
  const ASInt32 predictor = p.predictor.predictor;
  const ASInt32 bits = p.predictor.bitsPerComponent;
  // PDF defines 1 as no prediction, 2 as the TIFF predictor and 10 to 15 as the PNG ones; 3 to 9
  // raise.
  const bool predictorOk = predictor == 1 || predictor == 2 || (predictor >= 10 && predictor <= 15);
  const bool bitsOk = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
  // All four values are tested even with predictor 1, so a dictionary with Columns 0 fails
  // although no prediction was asked for.
  if (!predictorOk || !bitsOk || p.predictor.columns <= 0 || p.predictor.colors <= 0)
    ASRaise(CosError(kCosErrFlateFilter));
  return p;
}

// Fits the public record into the support layer's one. Reading a dictionary and the
// fixed-parameter opener both pass through here, so they reach the codec in the same form.
ASLZWParams LZWParams(ASUns16 closeSource, const CosLZWParams& values) {
  return ASLZWParams{
      closeSource, {values.predictor, values.columns, values.colors, values.bitsPerComponent},
      nullptr,     static_cast<uint16_t>(values.earlyChange),
      0,           8,
      0,           nullptr};
}

// The record has 16-bit fields, hence the checked narrowing of each integer. EarlyChange is 1
// unless given, as PDF prescribes.
CosLZWParams LZWParamsFrom(CosObj params) {
  CosLZWParams v{1, 1, 1, 8, 1};
  ForEachParam(params, [&](ASAtom key, CosObj value) {
    if (Is(key, "Predictor")) v.predictor = ASInt16Checked(CosIntegerValue(value));
    if (Is(key, "Columns")) v.columns = ASInt16Checked(CosIntegerValue(value));
    if (Is(key, "Colors")) v.colors = ASInt16Checked(CosIntegerValue(value));
    if (Is(key, "BitsPerComponent")) v.bitsPerComponent = ASInt16Checked(CosIntegerValue(value));
    if (Is(key, "EarlyChange")) v.earlyChange = ASInt16Checked(CosIntegerValue(value));
  });
  return v;
}

// Missing keys keep PDF's defaults, among them 1728 columns, K 0 and an expected end-of-block. A
// null params object gives exactly these.
CosCCITTParams CCITTParamsFrom(CosObj params) {
  CosCCITTParams v{0, 0, 0, 0, 1728, 0, 1, 0, 0};
  ForEachParam(params, [&](ASAtom key, CosObj value) {
    if (Is(key, "Uncompressed")) v.uncompressed = CosBooleanValue(value);
    if (Is(key, "K")) v.k = CosIntegerValue(value);
    if (Is(key, "EndOfLine")) v.endOfLine = CosBooleanValue(value);
    if (Is(key, "EncodedByteAlign")) v.encodedByteAlign = CosBooleanValue(value);
    if (Is(key, "Columns")) v.columns = CosIntegerValue(value);
    if (Is(key, "Rows")) v.rows = CosIntegerValue(value);
    if (Is(key, "EndOfBlock")) v.endOfBlock = CosBooleanValue(value);
    if (Is(key, "BlackIs1")) v.blackIs1 = CosBooleanValue(value);
    if (Is(key, "DamagedRowsBeforeError")) v.damagedRowsBeforeError = CosIntegerValue(value);
  });
  return v;
}

// Booleans are reduced to 0 or 1 for the codec. The tolerance for damaged rows has a meaning only
// when decoding, so encoders get 0 whatever the dictionary says.
ASCCITTParams CCITTParams(ASUns16 closeSource, const CosCCITTParams& v, bool decoder) {
  ASCCITTParams p{};
  p.closeSource = closeSource;
  p.rows = v.rows;
  p.columns = v.columns;
  p.k = v.k;
  p.encodedByteAlign = v.encodedByteAlign ? 1 : 0;
  p.endOfBlock = v.endOfBlock ? 1 : 0;
  p.endOfLine = v.endOfLine ? 1 : 0;
  p.blackIs1 = v.blackIs1 ? 1 : 0;
  p.damagedRowsBeforeError = decoder ? v.damagedRowsBeforeError : 0;
  p.uncompressed = v.uncompressed ? 1 : 0;
  return p;
}

// Writes at most four factors, so `out` needs room for four. A shorter array leaves the remaining
// ones as the caller set them: [2 1] over defaults of 1 gives 2, 1, 1, 1.
void ReadSamples(CosObj array, uint8_t* out) {
  const ASInt32 n = CosArrayLength(array);
  // Tested before the first write, so an array that is too long changes nothing.
  if (n > 4) ASRaise(CosError(kCosErrJPEGFilter));
  for (ASInt32 i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(ASInt16Checked(CosIntegerValue(CosArrayGet(array, i))));
}

// ---- Openers --------------------------------------------------------------------------------

ASStm AHxDecode(CosDoc, ASStm s, ASUns16 close, CosObj, ASInt32) {
  ASFilterParams p{close};
  return ASASCIIHexDecodeOpen(s, &p, Alloc());
}
// The 0 asks for the end marker to be written.
ASStm AHxEncode(CosDoc, ASStm s, ASUns16 close, CosObj, ASInt32) {
  return CosASCIIHexEncodeOpen(s, 0, close);
}
ASStm A85Decode(CosDoc, ASStm s, ASUns16 close, CosObj, ASInt32) {
  return CosASCII85DecodeOpen(s, close);
}
ASStm A85Encode(CosDoc, ASStm s, ASUns16 close, CosObj, ASInt32) {
  return CosASCII85EncodeOpen(s, 0, close);
}
ASStm LZWDecode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  const ASLZWParams p = LZWParams(close, LZWParamsFrom(params));
  return ASLZWDecodeOpen(s, &p, Alloc());
}
ASStm LZWEncode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  const CosLZWParams v = LZWParamsFrom(params);
  return CosLZWEncodeOpen(s, close, &v);
}
ASStm RLDecode(CosDoc, ASStm s, ASUns16 close, CosObj, ASInt32) {
  ASFilterParams p{close};
  return ASRunLengthDecodeOpen(s, &p, Alloc());
}
// Unlike the other filters, this one takes a bare integer as its parameter, the break interval.
// Null means an interval of 0, and any other kind, a dictionary included, opens nothing and
// returns null.
ASStm RLEncode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  ASRunLengthEncodeParams p{close, 0};
  const CosType kind = CosObjGetType(params);
  if (kind == CosInteger)
    p.breakInterval = CosIntegerValue(params);
  else if (kind != CosNull)
    return nullptr;
  return ASRunLengthEncodeOpen(s, &p, Alloc());
}
ASStm CCFDecode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  const ASCCITTParams p = CCITTParams(close, CCITTParamsFrom(params), true);
  return ASCCITTFaxDecodeOpen(s, &p, Alloc());
}
ASStm CCFEncode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  const CosCCITTParams v = CCITTParamsFrom(params);
  return CosCCITTFaxEncodeOpen(s, close, &v);
}
// The record is built by a public function, so code outside the filter table gets the same reading
// of the dictionary.
ASStm DCTDecode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  DCTDecodeParams p = CosDCTDecodeParamsFrom(params, close);
  return DCTDecodeFilterOpen(s, &p, nullptr, Alloc(), Alloc());
}
ASStm DCTEncode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  DCTEncodeParams p = CosDCTEncodeParamsFrom(params, close);
  return DCTEncodeFilterOpen(s, &p, Alloc(), Alloc());
}
ASStm FlDecode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  const ASFlateParams p = FlateParamsFrom(params, close);
  return ASFlateDecodeOpen(s, &p, Alloc());
}
ASStm FlEncode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  const ASFlateParams p = FlateParamsFrom(params, close);
  return ASFlateEncodeOpen(s, &p, Alloc());
}

// Opens the decoder with the shared globals stream, if the dictionary names one. The length passed
// by the caller goes into the record, with 0 standing for a length that is not positive.
ASStm JBIG2Decode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32 length) {
  JBIG2DecodeParams p{close, nullptr, length > 0 ? static_cast<uint32_t>(length) : 0};
  CosObj globals;
  if (CosObjGetType(params) == CosDict &&
      CosDictFind(params, ASAtomFromString("JBIG2Globals"), &globals)) {
    // The globals are opened decoded, because they may have filters of their own.
    p.globals = CosStreamOpenStm(globals, kCosOpenDecoded);
  }
  ASStm filter = JBIG2DecodeFilterOpen(s, &p, Alloc(), Alloc());
  // When no filter was made, nothing else will close the globals stream, so it is closed here;
  // otherwise it is left to the filter.
  if (!filter && p.globals) ASStmClose(p.globals);
  return filter;
}

ASStm JBIG2Encode(CosDoc, ASStm s, ASUns16 close, CosObj params, ASInt32) {
  JBIG2EncodeParams p{close, 0, 0, 10, 0, 0, 1};
  ForEachParam(params, [&](ASAtom key, CosObj value) {
    // The upper limit is the largest value the type can hold, so for Width and Height the check
    // only turns away negative numbers before the unsigned cast. JB2Quality must fit a byte, 0 to
    // 255.
    if (Is(key, "Width"))
      p.Width = static_cast<uint32_t>(InRange(CosIntegerValue(value), 0, INT32_MAX));
    if (Is(key, "Height"))
      p.Height = static_cast<uint32_t>(InRange(CosIntegerValue(value), 0, INT32_MAX));
    if (Is(key, "JB2Quality"))
      p.JB2Quality = static_cast<uint8_t>(InRange(CosIntegerValue(value), 0, 255));
    if (Is(key, "InvertImage")) p.InvertImage = CosBooleanValue(value);
    if (Is(key, "CompleteJB2File")) p.CompleteJB2File = CosBooleanValue(value);
    if (Is(key, "DoHalftoneCoding")) p.DoHalftoneCoding = CosBooleanValue(value);
  });
  return JBIG2EncodeFilterOpen(s, &p, Alloc(), Alloc());
}

ASStm JPXDecode(CosDoc, ASStm s, ASUns16 close, CosObj, ASInt32 length) {
  // The JPEG 2000 codec comes with the client's procedures.
  if (!JPXGetProcs()) ASRaise(CosRecoverable(kCosErrNoDecodeFilter));
  // The dictionary is not read; only the close flag and the length reach the codec.
  const JPXDecodeParams p{close, length > 0 ? static_cast<uint32_t>(length) : 0};
  return JPXFilterOpen(s, &p, Alloc(), Alloc());
}
// JPEG 2000 can be decoded but not written; null tells the caller that there is no encoder.
ASStm JPXEncode(CosDoc, ASStm, ASUns16, CosObj, ASInt32) { return nullptr; }

// One filter with its two directions. A null short name means that the filter has no abbreviation.
struct Builtin {
  const char* name;
  const char* shortName;
  CosFilterProc decode;
  CosFilterProc encode;
};
// Encoders stand under the "Decode" names too, since those are the names a PDF stream lists.
// Registering and unregistering both run over this table, so a filter added here is covered by
// both.
constexpr Builtin kBuiltins[] = {
    {"ASCIIHexDecode", "AHx", AHxDecode, AHxEncode},
    {"ASCII85Decode", "A85", A85Decode, A85Encode},
    {"LZWDecode", "LZW", LZWDecode, LZWEncode},
    {"RunLengthDecode", "RL", RLDecode, RLEncode},
    {"CCITTFaxDecode", "CCF", CCFDecode, CCFEncode},
    {"DCTDecode", "DCT", DCTDecode, DCTEncode},
    {"FlateDecode", "Fl", FlDecode, FlEncode},
    {"JBIG2Decode", nullptr, JBIG2Decode, JBIG2Encode},
    {"JPXDecode", nullptr, JPXDecode, JPXEncode},
};

}  // namespace

// Here -1 stands for a missing ColorTransform and becomes 0x3FFF in the record. An explicit -1 is
// therefore treated as missing, while -2 raises an overflow error.
DCTDecodeParams CosDCTDecodeParamsFrom(CosObj params, ASUns16 closeSource) {
  ASInt32 transform = -1;
  ForEachParam(params, [&](ASAtom key, CosObj value) {
    if (Is(key, "ColorTransform")) transform = CosIntegerValue(value);
  });
  DCTDecodeParams p{};
  p.closeSource = closeSource;
  p.colorTransform =
      static_cast<uint16_t>(transform == -1 ? 0x3FFF : InRange(transform, 0, 0x7FFF));
  return p;
}

// Collects the dictionary into wide local variables first and narrows them after the walk, so
// range errors are raised before a value is cut to its field. Missing sizes stay 0, sampling
// factors 1 and QFactor 0.76.
DCTEncodeParams CosDCTEncodeParamsFrom(CosObj params, ASUns16 closeSource) {
  ASInt32 columns = 0, rows = 0, colors = 0, transform = -1;
  double qFactor = 0.76;
  uint8_t h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};
  ForEachParam(params, [&](ASAtom key, CosObj value) {
    if (Is(key, "Columns")) columns = CosIntegerValue(value);
    if (Is(key, "Rows")) rows = CosIntegerValue(value);
    if (Is(key, "Colors")) colors = CosIntegerValue(value);
    if (Is(key, "QFactor")) qFactor = CosFloatValue(value);
    if (Is(key, "HSamples")) ReadSamples(value, h);
    if (Is(key, "VSamples")) ReadSamples(value, v);
    if (Is(key, "ColorTransform")) transform = CosIntegerValue(value);
  });
  DCTEncodeParams p{};
  // The shared flag is called closeSource, but an encoder writes to the stream it was given, so it
  // controls the closing of the target.
  p.closeTarget = closeSource;
  p.method = 1;
  p.makerMarker = 1;
  p.jfif = 1;
  p.noRestart = 1;
  p.qFactor = static_cast<float>(qFactor);
  // The limit of 0x7FFF makes 32767 the largest number of columns or rows; 32768 raises, although
  // the 16-bit field could hold it.
  p.columns = static_cast<uint16_t>(InRange(columns, 0, 0x7FFF));
  p.rows = static_cast<uint16_t>(InRange(rows, 0, 0x7FFF));
  p.colors = static_cast<uint8_t>(InRange(colors, 0, 255));
  p.colorTransform = static_cast<uint8_t>(transform == -1 ? 1 : InRange(transform, 0, 0x7FFF));
  for (int i = 0; i < 4; ++i) {
    p.hSamples[i] = h[i];
    p.vSamples[i] = v[i];
  }
  return p;
}

// Compares the opener, not the name, so the answer is the same for the long and the short name.
bool CosFilterProcTakesSource(CosFilterProc proc) { return proc == AHxDecode; }

// Registers each opener pair once for each name: nine long names and seven short ones make 16
// entries.
void CosRegisterBuiltinFilters() {
  for (const Builtin& b : kBuiltins) {
    for (const char* name : {b.name, b.shortName}) {
      // The two JBIG2 and JPX entries have no short name, and a null must not reach the atom
      // lookup.
      if (!name) continue;
      const CosFilterRec rec{ASAtomFromString(name), b.decode, b.encode};
      CosFilterRegister(&rec);
    }
  }
}

// Withdraws the same names that registration added, by atom and one at a time.
void CosUnregisterBuiltinFilters() {
  for (const Builtin& b : kBuiltins) {
    for (const char* name : {b.name, b.shortName})
      if (name) CosFilterUnregister(ASAtomFromString(name));
  }
}

// ---- Fixed-parameter openers ---------------------------------------------------------------

ASStm CosASCIIHexEncodeOpen(ASStm target, ASUns16 omitEndMarker, ASUns16 closeSource) {
  // The record takes the close flag first, while this function's arguments have it last. Both are
  // 16-bit integers, so a swap would compile and exchange the two meanings.
  ASASCIIEncodeParams p{closeSource, omitEndMarker};
  return ASASCIIHexEncodeOpen(target, &p, Alloc());
}

ASStm CosASCII85EncodeOpen(ASStm target, ASUns16 omitEndMarker, ASUns16 closeSource) {
  ASASCIIEncodeParams p{closeSource, omitEndMarker};
  return ASASCII85EncodeOpen(target, &p, Alloc());
}

ASStm CosASCII85DecodeOpen(ASStm source, ASUns16 closeSource) {
  ASFilterParams p{closeSource};
  return ASASCII85DecodeOpen(source, &p, Alloc());
}

ASStm CosLZWEncodeOpen(ASStm target, ASUns16 closeSource, const CosLZWParams* params) {
  // The same defaults that LZWParamsFrom starts with; a null pointer and a dictionary without
  // entries give the same encoder.
  const CosLZWParams defaults{1, 1, 1, 8, 1};
  const ASLZWParams p = LZWParams(closeSource, params ? *params : defaults);
  return ASLZWEncodeOpen(target, &p, Alloc());
}

ASStm CosCCITTFaxEncodeOpen(ASStm target, ASUns16 closeSource, const CosCCITTParams* params) {
  // There are no defaults here, unlike the LZW and Flate openers: the caller has to describe the
  // image.
  if (!params) ASRaise(kASErrBadParm);
  const ASCCITTParams p = CCITTParams(closeSource, *params, false);
  return ASCCITTFaxEncodeOpen(target, &p, Alloc());
}

ASStm CosFlateEncodeOpen(ASStm target, ASUns16 closeSource, const CosFlateParams* params) {
  // Effort stays 6 here, since only the four predictor values are taken over from the caller's
  // record. They are passed on as given, so the caller keeps to the ranges that FlateParamsFrom
  // accepts.
  ASFlateParams p{closeSource, {1, 1, 1, 8}, nullptr, 6};
  if (params)
    p.predictor = {params->predictor, params->columns, params->colors, params->bitsPerComponent};
  return ASFlateEncodeOpen(target, &p, Alloc());
}

// Takes no parameters beyond the close flag; the identity filter passes the bytes on unchanged.
ASStm CosIdentityDecodeOpen(ASStm source, ASUns16 closeSource) {
  ASFilterParams p{closeSource};
  return ASIdentityDecodeOpen(source, &p, Alloc());
}

ASStm CosIdentityEncodeOpen(ASStm target, ASUns16 closeSource) {
  ASFilterParams p{closeSource};
  return ASIdentityEncodeOpen(target, &p, Alloc());
}
