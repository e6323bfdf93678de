// What an outline item shows and does: title, colour, style flags and its target, with the
// will-change and did-change notices around every change; the Dest-or-A rule of dictionaries.
#include <cstring>
#include <vector>

#include "document/pd_bookmark.h"
#include "document/pd_dest.h"
#include "document/pd_outline_private.h"
#include "support/notify/as_notify.h"

using pd_outline::Atom;

namespace {

// In 16.16 terms 256 is 1/256 of full intensity, so colours this close count as the same when
// PDBookmarkSetColor looks for a change or for black.
constexpr ASFixed kColorTolerance = 256;
// The outline colour exchange knows RGB only.
constexpr ASErrorCode kPDErrBadColorSpace = 0x20030003;

// True for either UTF-16 byte-order mark: FE FF is big-endian, FF FE little-endian. It reads b[0]
// and b[1], so the caller must have at least two bytes.
bool IsMark(const ASUns8* b) { return (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE); }

// Null with a length of 0 means that the item is no dictionary or its Title is no string;
// PDBookmarkGetTitle then reports 0 bytes.
const char* TitleBytes(PDBookmark item, ASInt32* length) {
  *length = 0;
  if (CosObjGetType(item) != CosDict) return nullptr;
  CosObj t = CosDictGet(item, Atom("Title"));
  if (CosObjGetType(t) != CosString) return nullptr;
  return CosStringValue(t, length);
}

// A colour component that is not a number reads as 0 instead of raising, so a malformed C array
// still gives a colour.
ASFixed ToFixed(CosObj number) {
  const CosType type = CosObjGetType(number);
  if (type != CosInteger && type != CosReal) return 0;
  return CosFixedValue(number);
}

}  // namespace

ASInt32 PDBookmarkGetTitle(PDBookmark item, char* buffer, ASInt32 size) {
  ASInt32 length = 0;
  const char* bytes = TitleBytes(item, &length);
  if (!bytes) return 0;
  // Without a buffer the result is the stored length, mark included and terminator excluded. A
  // caller adds two bytes for UTF-16, or one otherwise, before asking for the copy.
  if (!buffer) return length;
  const ASInt32 counted = static_cast<ASInt32>(strnlen(bytes, static_cast<size_t>(length)));
  const auto* b = reinterpret_cast<const ASUns8*>(bytes);
  if (counted >= 2 && IsMark(b)) {
    if (size < 2) return 0;
    // Two bytes are held back for the ending zero unit. With size 9 and a 20-byte title 7 bytes
    // remain, and clearing the low bit makes that 6: the mark and two units, with zeros at 6 and
    // 7.
    ASInt32 n = length < size - 2 ? length : size - 2;
    n &= ~1;  // whole units only, so the swap never splits one
    std::memcpy(buffer, bytes, static_cast<size_t>(n));
    buffer[n] = buffer[n + 1] = 0;
    // The mark is swapped along with the text, so FF FE 41 00 becomes FE FF 00 41.
    if (b[0] == 0xFF)
      for (ASInt32 i = 0; i + 1 < n; i += 2) std::swap(buffer[i], buffer[i + 1]);
    return n;
  }
  if (size < 1) return 0;
  const ASInt32 n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, bytes, static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

void PDBookmarkSetTitle(PDBookmark item, const char* title, ASInt32 length) {
  if (length < 0 || (!title && length > 0)) ASRaise(kASErrBadParm);
  ASInt32 current = 0;
  const char* bytes = TitleBytes(item, &current);
  // An unchanged title returns before any notice. A missing Title equals an empty one, and testing
  // the length first keeps memcmp away from the null pointer in that case.
  if (current == length && (length == 0 || std::memcmp(bytes, title, static_cast<size_t>(length)) == 0))
    return;
  Notify_BookmarkWillChange(item, Atom("Title"));
  CosDictPut(item, Atom("Title"), CosNewString(CosObjGetDoc(item), 0, title ? title : "", length));
  Notify_BookmarkDidChange(item, Atom("Title"), 0);
}

ASBool PDBookmarkGetColor(PDBookmark item, PDColorValue color) {
  if (!color) ASRaise(kASErrBadParm);
  *color = PDColorValueRec{kPDColorSpaceRGB, {0, 0, 0, 0}};
  // The result is already black here, so a false return still leaves a defined colour, which
  // PDBookmarkSetColor compares against.
  if (CosObjGetType(item) != CosDict) return false;
  CosObj c = CosDictGet(item, Atom("C"));
  if (CosObjGetType(c) != CosArray) return false;
  // A short array leaves the remaining components at 0, and entries past the third are ignored.
  for (ASInt32 i = 0; i < 3 && i < CosArrayLength(c); ++i) color->value[i] = ToFixed(CosArrayGet(c, i));
  return true;
}

void PDBookmarkSetColor(PDBookmark item, PDColorValue color) {
  if (!color) ASRaise(kASErrBadParm);
  if (color->space != kPDColorSpaceRGB) ASRaise(kPDErrBadColorSpace);
  PDColorValueRec current;
  const bool present = PDBookmarkGetColor(item, &current);
  if (PDColorValueEqual(color, &current, kColorTolerance)) return;
  Notify_BookmarkWillChange(item, Atom("C"));
  // The error is held as a code so that the did-change notice goes out on failure too and carries
  // it; only then is it raised again.
  const ASErrorCode error = ASCatchToCode([&] {
    const PDColorValueRec black{kPDColorSpaceRGB, {0, 0, 0, 0}};
    // A missing C reads as black, so black is stored by removing the key.
    if (PDColorValueEqual(color, &black, kColorTolerance)) {
      if (present) CosDictRemove(item, Atom("C"));
      return;
    }
    CosDoc cos = CosObjGetDoc(item);
    CosObj array = CosDictGet(item, Atom("C"));
    // An existing array is refilled in place. Components are written as fractions, so 32768
    // becomes 0.5.
    if (CosObjGetType(array) != CosArray) array = CosNewArray(cos, 0, 3);
    for (ASInt32 i = 0; i < 3; ++i)
      CosArrayPut(array, i, CosNewFloat(cos, 0, static_cast<float>(color->value[i]) / 65536.0f));
    CosDictPut(item, Atom("C"), array);
  });
  Notify_BookmarkDidChange(item, Atom("C"), error);
  if (error) ASRaise(error);
}

ASInt32 PDBookmarkGetFlags(PDBookmark item) {
  if (CosObjGetType(item) != CosDict) return 0;
  CosObj f = CosDictGet(item, Atom("F"));
  return CosObjGetType(f) == CosInteger ? CosIntegerValue(f) : 0;
}

void PDBookmarkSetFlags(PDBookmark item, ASInt32 flags) {
  if (PDBookmarkGetFlags(item) == flags) return;
  Notify_BookmarkWillChange(item, Atom("F"));
  CosDictRemove(item, Atom("F"));
  // Zero is stored as no key at all, which PDBookmarkGetFlags reads back as 0.
  if (flags != 0) CosDictPut(item, Atom("F"), CosNewInteger(CosObjGetDoc(item), 0, flags));
  Notify_BookmarkDidChange(item, Atom("F"), 0);
}

CosObj PDDictGetDestOrAction(CosObj dict) {
  if (CosObjGetType(dict) != CosDict && CosObjGetType(dict) != CosStream) return CosNewNull();
  CosObj dest = CosDictGet(dict, Atom("Dest"));
  if (!CosObjIsNull(dest)) return dest;
  return CosDictGet(dict, Atom("A"));
}

void PDDictSetActionOrDest(CosObj dict, CosObj target) {
  pd_outline::CatchAs(kPDErrBadAction, [&] {
    switch (CosObjGetType(target)) {
      case CosNull:
        CosDictRemove(dict, Atom("A"));
        CosDictRemove(dict, Atom("Dest"));
        break;
      case CosName:
      case CosString:
      case CosArray:
        // The new entry goes in before the other key is removed, so an error while storing it
        // leaves the old A in place. The dictionary case below mirrors this.
        CosDictPut(dict, Atom("Dest"), target);
        CosDictRemove(dict, Atom("A"));
        break;
      case CosDict:
        CosDictPut(dict, Atom("A"), target);
        CosDictRemove(dict, Atom("Dest"));
        break;
      default:
        ASRaise(kPDErrBadAction);
    }
  });
}

CosObj PDBookmarkGetAction(PDBookmark item) {
  return pd_outline::CatchAs(kPDErrBadAction, [&] { return PDDictGetDestOrAction(item); });
}

void PDBookmarkSetAction(PDBookmark item, CosObj target) {
  // The notices name A even when the target ends up in Dest, so listeners hear of both kinds under
  // one key.
  Notify_BookmarkWillChange(item, Atom("A"));
  const ASErrorCode error = ASCatchToCode([&] { PDDictSetActionOrDest(item, target); });
  Notify_BookmarkDidChange(item, Atom("A"), error);
  if (error) ASRaise(error);
}

void PDBookmarkRemoveAction(PDBookmark item) {
  Notify_BookmarkWillChange(item, Atom("A"));
  const ASErrorCode error = ASCatchToCode([&] {
    pd_outline::CatchAs(kPDErrBadAction, [&] {
      CosDictRemove(item, Atom("A"));
      CosDictRemove(item, Atom("Dest"));
    });
  });
  Notify_BookmarkDidChange(item, Atom("A"), error);
  if (error) ASRaise(error);
}
