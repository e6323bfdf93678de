// The copy-on-write text value, colour values, page matrices, string helpers and the small
// entries of the document model's tables.
#include "document/pd_utils.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "cos/cos_typed_values.h"
#include "images/jbig2/jbig2_codec.h"

// ---- ASTextObj ----

ASTextObj::SharedText::~SharedText() {
  if (ownsText && text) ASTextDestroy(text);
}

ASTextObj::ASTextObj() {
  auto* shared = new SharedText;
  try {
    shared->text = ASTextNew();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the body has to be deleted here.
    delete shared;
    throw;
  }
  shared->ownsText = 1;
  shared->holders = 1;
  shared_ = shared;
}

ASTextObj::ASTextObj(const ASTextObj& other) : LarkStdBase(other), shared_(other.shared_) {
  if (shared_) ++shared_->holders;
}

ASTextObj& ASTextObj::operator=(const ASTextObj& other) {
  if (shared_ == other.shared_) return *this;
  if (other.shared_) ++other.shared_->holders;
  Drop();
  shared_ = other.shared_;
  return *this;
}

ASTextObj::~ASTextObj() { Drop(); }

// The last holder deletes the body, and the body destroys its text only when it owns it. shared_
// is cleared first, so the value does not point at a deleted body.
void ASTextObj::Drop() {
  SharedText* shared = shared_;
  shared_ = nullptr;
  if (shared && --shared->holders == 0) delete shared;
}

const ASTextRec* ASTextObj::GetText() const { return shared_ ? shared_->text : nullptr; }

// Gives this value a body of its own before the caller writes: with three holders, the other two
// go on sharing the old text. A sole holder gets its text as it is, so after Attach with ownsText
// 0 edits reach the caller's own text.
ASText ASTextObj::GetMutableText() {
  if (!shared_) ASRaise(kASErrGeneral);
  if (shared_->holders > 1) {
    auto* own = new SharedText;
    try {
      own->text = ASTextDup(shared_->text);
    } catch (...) {
      delete own;
      throw;
    }
    own->ownsText = 1;
    own->holders = 1;
    Drop();
    shared_ = own;
  }
  return shared_->text;
}

char* ASTextObj::GetPDFTextCopy(ASInt32* length) const {
  if (!shared_) ASRaise(kASErrGeneral);
  return ASTextGetPDFTextCopy(shared_->text, length);
}

void ASTextObj::Attach(ASText text, ASUns16 ownsText) {
  // Made before the old body is dropped, so a failed allocation changes nothing. The text must not
  // be one this value already owns as last holder, because Drop would destroy it.
  auto* shared = new SharedText;
  shared->text = text;
  shared->ownsText = ownsText;
  shared->holders = 1;
  Drop();
  shared_ = shared;
}

void ASTextObj::SetScriptText(const char* bytes, ASScript script) {
  ASTextSetScriptText(GetMutableText(), bytes, script);
}

// ---- Colour values ----

namespace {

// The weights, about 0.30, 0.59 and 0.11, add up to exactly 65536, so white (three times 1.0)
// converts to a gray of exactly 1.0.
constexpr ASFixed kWeightR = 19661;
constexpr ASFixed kWeightG = 38666;
constexpr ASFixed kWeightB = 7209;
constexpr ASFixed kHalf = fixedOne / 2;

ASUns32 Byte(ASFixed component) {
  // Out-of-range components are held to one byte so that they cannot spill into a neighbour.
  const float scaled = ASFixedToFloat(component) * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 255.0f ? 255u : static_cast<ASUns32>(scaled);
}

// The smallest fixed value that packs back to the same byte: the nearest one may fall just
// below it, and the truncating pack would then lose a unit on every read and write.
ASFixed FromByte(ASUns32 packed, int shift) {
  const ASUns32 byte = (packed >> shift) & 0xFF;
  // Adding 254 makes the division round up: byte 128 gives 32897, which packs back to 128, while
  // 32896 would pack to 127.
  return static_cast<ASFixed>((byte * 65536u + 254u) / 255u);
}

// The sum is capped at 1.0 so that the result cannot go below zero: 0.7 and 0.6 give 0, not -0.3.
ASFixed OneMinusCapped(ASFixed a, ASFixed b) {
  return fixedOne - std::min<ASFixed>(fixedOne, ASFixedAdd(a, b));
}

}  // namespace

ASInt32 PDColorValueToPacked(const PDColorValueRec* color) {
  const ASFixed* v = color->value;
  switch (color->space) {
    case kPDColorSpaceGray:
      return static_cast<ASInt32>(Byte(v[0]));
    case kPDColorSpaceRGB:
      return static_cast<ASInt32>(Byte(v[0]) << 16 | Byte(v[1]) << 8 | Byte(v[2]));
    case kPDColorSpaceCMYK:
      // Cyan takes the top byte, so the signed result is negative from cyan byte 128 upwards; read
      // it as unsigned to take it apart.
      return static_cast<ASInt32>(Byte(v[0]) << 24 | Byte(v[1]) << 16 | Byte(v[2]) << 8 |
                                  Byte(v[3]));
    default:
      return -1;
  }
}

void PDColorValueFromPacked(ASUns32 packed, PDColorValueRec* color, ASInt16 space) {
  switch (space) {
    case kPDColorSpaceGray:
      *color = PDColorValueRec{space, {FromByte(packed, 0), 0, 0, 0}};
      return;
    case kPDColorSpaceRGB:
      *color = PDColorValueRec{space, {FromByte(packed, 16), FromByte(packed, 8),
                                       FromByte(packed, 0), 0}};
      return;
    case kPDColorSpaceCMYK:
      *color = PDColorValueRec{space, {FromByte(packed, 24), FromByte(packed, 16),
                                       FromByte(packed, 8), FromByte(packed, 0)}};
      return;
    default:
      return;
  }
}

ASBool PDColorValueConvert(PDColorValueRec* color, ASInt16 space) {
  if (color->space == space) return true;
  const ASFixed* v = color->value;
  // Results gather here because v points into color itself, and writing in place would spoil
  // components still to be read. Components left unset end as 0.
  ASFixed out[4] = {0, 0, 0, 0};
  switch (space) {
    case kPDColorSpaceGray:
      if (color->space == kPDColorSpaceRGB) {
        out[0] = ASFixedAdd(ASFixedAdd(ASFixedMul(kWeightR, v[0]), ASFixedMul(kWeightG, v[1])),
                            ASFixedMul(kWeightB, v[2]));
      } else if (color->space == kPDColorSpaceCMYK) {
        const ASFixed sum = ASFixedAdd(
            ASFixedAdd(ASFixedMul(kWeightR, v[0]), ASFixedMul(kWeightG, v[1])),
            ASFixedMul(kWeightB, v[2]));
        out[0] = sum <= fixedOne ? fixedOne - sum : 0;
      } else {
        // A source space that is none of the three converts to a mid tone, and the call still
        // answers true.
        out[0] = kHalf;
      }
      break;
    case kPDColorSpaceRGB:
      if (color->space == kPDColorSpaceGray) {
        out[0] = out[1] = out[2] = v[0];
      } else if (color->space == kPDColorSpaceCMYK) {
        // Black is added to each ink before the inversion: cyan 0.2 with black 0.3 gives red 0.5.
        out[0] = OneMinusCapped(v[0], v[3]);
        out[1] = OneMinusCapped(v[1], v[3]);
        out[2] = OneMinusCapped(v[2], v[3]);
      } else {
        out[0] = out[1] = out[2] = kHalf;
      }
      break;
    case kPDColorSpaceCMYK:
      if (color->space == kPDColorSpaceGray) {
        out[3] = fixedOne - v[0];
      } else if (color->space == kPDColorSpaceRGB) {
        // No black is split off: RGB black becomes full cyan, magenta and yellow with black 0, and
        // converting back gives the same RGB.
        out[0] = fixedOne - v[0];
        out[1] = fixedOne - v[1];
        out[2] = fixedOne - v[2];
      } else {
        out[3] = kHalf;
      }
      break;
    default:
      return false;
  }
  color->space = space;
  std::copy(out, out + 4, color->value);
  return true;
}

ASBool PDColorValueEqual(const PDColorValueRec* a, const PDColorValueRec* b, ASFixed tolerance) {
  if (a->space != b->space) ASRaise(kASErrBadParm);
  const int count = a->space == kPDColorSpaceGray ? 1 : a->space == kPDColorSpaceRGB ? 3 : 4;
  for (int i = 0; i < count; ++i) {
    // 64-bit, so first + tolerance cannot overflow near the top of the range.
    const ASInt64 first = a->value[i];
    // The lower bound stops at 0, and both bounds are included: 0.1 with tolerance 0.2 accepts 0
    // to 0.3.
    const ASInt64 low = tolerance >= first ? 0 : first - tolerance;
    const ASInt64 high = first + tolerance;
    if (b->value[i] < low || b->value[i] > high) return false;
  }
  return true;
}

// ---- Page matrices ----

void PDPageBoxMatrix(const ASFixedRect* box, PDPage page, ASFixedMatrix* matrix) {
  // First a shift that puts the box's lower left corner at the origin, then the page's rotation.
  // The turn's offsets, taken from the unturned box, bring the result back to the origin: for 600
  // by 800 and 90 degrees, (x, y) goes to (y, 600 - x), giving 800 by 600.
  ASFixedMatrix m;
  ASFixedMatrixSet(&m, fixedOne, 0, 0, fixedOne, -box->left, -box->bottom);
  ASInt32 rotation = 0;
  if (ASCatchToCode([&] { rotation = PDPageGetRotate(page); }) != 0) rotation = 0;
  const ASFixed w = box->right - box->left;
  const ASFixed h = box->top - box->bottom;
  ASFixedMatrix turn;
  switch (rotation) {
    case 90:
      ASFixedMatrixSet(&turn, 0, -fixedOne, fixedOne, 0, 0, w);
      break;
    case 180:
      ASFixedMatrixSet(&turn, -fixedOne, 0, 0, -fixedOne, w, h);
      break;
    case 270:
      ASFixedMatrixSet(&turn, 0, fixedOne, -fixedOne, 0, h, 0);
      break;
    default:
      *matrix = m;
      return;
  }
  ASFixedMatrixConcat(matrix, &turn, &m);
}

namespace {

void Flipped(const ASFixedRect& box, PDPage page, ASFixedMatrix* matrix) {
  ASFixedMatrix m;
  PDPageBoxMatrix(&box, page, &m);
  ASFixedRect mapped;
  ASFixedMatrixTransformRect(&mapped, &m, &box);
  ASFixedMatrix flip;
  // Makes y grow downwards from the top edge of the turned box: on an unrotated page 800 high, y =
  // 800 goes to 0. At 90 degrees that height is the old width, so the box is mapped first.
  ASFixedMatrixSet(&flip, fixedOne, 0, 0, -fixedOne, 0, std::max(mapped.top, mapped.bottom));
  ASFixedMatrixConcat(matrix, &flip, &m);
}

ASFixedRect CropOf(PDPage page) {
  ASFixedRect box;
  PDPageGetCropBox(page, &box);
  return box;
}

ASFixedRect UseBoxOf(PDPage page, ASInt32 use) {
  ASFixedRect box;
  PDPageGetBoxForUse(page, use, &box);
  return box;
}

}  // namespace

void PDPageGetDefaultMatrix(PDPage page, ASFixedMatrix* matrix) {
  const ASFixedRect box = CropOf(page);
  PDPageBoxMatrix(&box, page, matrix);
}

void PDPageGetUseBoxMatrix(PDPage page, ASInt32 use, ASFixedMatrix* matrix) {
  const ASFixedRect box = UseBoxOf(page, use);
  PDPageBoxMatrix(&box, page, matrix);
}

void PDPageGetFlippedMatrix(PDPage page, ASFixedMatrix* matrix) {
  Flipped(CropOf(page), page, matrix);
}

void PDPageGetFlippedUseBoxMatrix(PDPage page, ASInt32 use, ASFixedMatrix* matrix) {
  Flipped(UseBoxOf(page, use), page, matrix);
}

// ---- Strings ----

ASInt32 PDDictGetStringKey(CosObj dict, const char* key, char* buffer, ASInt32 size) {
  if (!key) ASRaise(kASErrBadParm);
  CosObj value = CosDictGet(dict, ASAtomFromString(key));
  if (CosObjGetType(value) != CosString) return 0;
  if (buffer && size == 0) return 0;
  return CosDictGetStringIntoSizedBuffer(dict, ASAtomFromString(key), buffer, size);
}

ASBool CosStringLess(CosObj a, CosObj b) {
  ASInt32 lengthA = 0;
  const char* bytesA = CosStringValue(a, &lengthA);
  // The first string's bytes are copied, since reading the second may move them.
  char local[1024];
  char* copy = local;
  if (lengthA > static_cast<ASInt32>(sizeof local)) {
    copy = static_cast<char*>(ASMalloc(static_cast<ASSize>(lengthA)));
    if (!copy) return false;
  }
  if (lengthA > 0) std::memcpy(copy, bytesA, static_cast<size_t>(lengthA));
  ASInt32 lengthB = 0;
  ASBool less = false;
  // Caught so that the heap copy is freed before the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    const char* bytesB = CosStringValue(b, &lengthB);
    const ASInt32 shorter = std::min(lengthA, lengthB);
    const int order = shorter > 0 ? std::memcmp(copy, bytesB, static_cast<size_t>(shorter)) : 0;
    // A prefix comes first, as ab before abc, and equal strings answer false, which keeps the
    // order strict as sorting needs. memcmp compares the bytes as unsigned.
    less = order < 0 || (order == 0 && lengthA < lengthB);
  });
  if (copy != local) ASFree(copy);
  if (code) ASRaise(code);
  return less;
}

ASInt32 ASUTF32ByteLength(const ASUns32* text) {
  if (!text) return 0;
  // The most units whose byte count still fits in 32 signed bits: 536870911 * 4 = 2147483644.
  constexpr size_t kMaxUnits = std::numeric_limits<ASInt32>::max() / 4;
  size_t units = 0;
  while (text[units] != 0) {
    if (++units > kMaxUnits) ASRaise(kASErrBadParm);
  }
  return static_cast<ASInt32>(units * 4);
}

// ---- Small entries ----

PDPage PDPageAcquireFromCosObj(CosObj pageDict) {
  PDPage page = nullptr;
  // page is assigned last, so an error in the lookups leaves it null; the error code is dropped.
  ASCatchToCode([&] {
    PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(pageDict));
    page = PDDocAcquirePage(doc, PDPageNumFromCosObj(pageDict));
  });
  return page;
}

void PDUnsupported() { ASRaise(kASErrGeneral); }

ASBool ASProcReturnTrue() { return 1; }

void PDClearJBIG2GlobalsCache(ASBool clearSize) {
  // Works on the calling thread's cache; those of other threads keep their data.
  JBIG2GlobalsCache* cache = JBIG2ThreadGlobalsCache();
  JBIG2GlobalsCacheEmpty(cache);
  if (clearSize) cache->size = 0;
}
