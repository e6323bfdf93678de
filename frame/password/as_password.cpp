// Password strings: SASLprep and UTF-8, or the system's code page mapped to PDFDocEncoding.
#include "frame/password/as_password.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "frame/core/core_globals.h"
#include "platform/win32/win32_codepage.h"
#include "security/saslprep/saslprep_profile.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "support/text/icu_common.h"

namespace {

constexpr size_t kHostBuffer = 256;
// Takes the place of a null or empty input, so that ICU is given a valid pointer along with a
// length of 0.
const ASUns16 kEmpty[1] = {0};

// Guards the location and its flag together, so that a reader doesn't get one without the other.
std::mutex gLocationLock;
std::string gLocation;
bool gHaveLocation = false;

// Overwrites a block in a way the compiler keeps.
void Wipe(void* block, size_t bytes) {
  if (block && bytes) explicit_bzero(block, bytes);
}

// Zeroes a block when the scope ends, and frees it when it came from the library allocator.
class Wiped {
 public:
  // The byte count is what gets wiped, so it must cover all the secret content. Pass owned as
  // false for stack arrays, which are wiped but not freed.
  Wiped(void* block, size_t bytes, bool owned) : block_(block), bytes_(bytes), owned_(owned) {}
  ~Wiped() {
    // Wiping has to come before the free, while the block still belongs to this object.
    Wipe(block_, bytes_);
    if (owned_) ASFree(block_);
  }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  void* block_;
  size_t bytes_;
  bool owned_;
};

// A text object emptied securely and destroyed when the scope ends.
class SecureText {
 public:
  explicit SecureText(ASText text) : text_(text) {}
  ~SecureText() {
    ASTextSecureMakeEmpty(text_);
    ASTextDestroy(text_);
  }
  SecureText(const SecureText&) = delete;
  SecureText& operator=(const SecureText&) = delete;
  ASText get() const { return text_; }

 private:
  ASText text_;
};

// Counts up to the zero unit; a null pointer counts as 0 units.
size_t UnitCount(const ASUns16* units) {
  size_t n = 0;
  while (units && units[n]) ++n;
  return n;
}

// A new buffer of n units and a zero unit.
ASUns16* NewUnits(int64_t n) {
  // The bound keeps the byte size in 32 bits: the largest n, 1073741822, needs (n + 1) * 2 =
  // 2147483646 bytes.
  if (n < 0 || n >= INT32_MAX / 2) ASRaise(kASErrNoMemory);
  auto* units = static_cast<ASUns16*>(ASMallocOrRaise(static_cast<ASSize>(n + 1) * 2));
  units[n] = 0;
  return units;
}

// Normalisers by form (1 NFD, 2 NFC, 3 NFKD, 4 NFKC), also restricted to Unicode 3.2.
struct Normalizers {
  // Five slots so that the form number is the index; slot 0 stays null.
  const UNormalizer2* plain[5] = {};
  UNormalizer2* unicode32[5] = {};
  USet* assigned32 = nullptr;
};

// Built once, on first use, and kept for the life of the process. Without ICU the tables stay
// null, and Normalize then reports failure for forms 1 to 4.
const Normalizers& GetNormalizers() {
  static const Normalizers normalizers = [] {
    Normalizers n;
    const ASICUCommon* icu = ASICUCommonGet();
    if (!icu) return n;
    UErrorCode status = U_ZERO_ERROR;
    n.plain[1] = icu->unorm2_getNFDInstance(&status);
    // ICU functions do nothing when handed a failing status, so it is cleared before each call to
    // keep one failure from spoiling the next form.
    status = U_ZERO_ERROR;
    n.plain[2] = icu->unorm2_getNFCInstance(&status);
    status = U_ZERO_ERROR;
    n.plain[3] = icu->unorm2_getNFKDInstance(&status);
    status = U_ZERO_ERROR;
    n.plain[4] = icu->unorm2_getNFKCInstance(&status);
    static const UChar kAge32[] = u"[:age=3.2:]";
    status = U_ZERO_ERROR;
    n.assigned32 = icu->uset_openPattern(kAge32, -1, &status);
    if (U_FAILURE(status)) n.assigned32 = nullptr;
    // Freezing makes the set immutable and fit for use by several threads. The filtered
    // normalisers refer to it, so it must live as long as they do.
    if (n.assigned32) icu->uset_freeze(n.assigned32);
    for (int form = 1; form <= 4 && n.assigned32; ++form) {
      status = U_ZERO_ERROR;
      if (n.plain[form])
        n.unicode32[form] = icu->unorm2_openFiltered(n.plain[form], n.assigned32, &status);
      if (U_FAILURE(status)) n.unicode32[form] = nullptr;
    }
    return n;
  }();
  return normalizers;
}

// A form outside 1 to 4 copies the input unchanged. The lengths differ in unit: n counts 16-bit
// units, while outLength receives bytes without the zero unit. A buffer is handed out on failure
// too, so the caller has one to free either way.
ASBool Normalize(const ASUns16* units, int32_t n, ASInt32 form, bool unicode32, ASUns16** out,
                 ASInt32* outLength) {
  const auto* source = reinterpret_cast<const UChar*>(n > 0 ? units : kEmpty);
  if (form < 1 || form > 4) {
    ASUns16* copy = NewUnits(n);
    std::memcpy(copy, source, static_cast<size_t>(n) * 2);
    *out = copy;
    *outLength = n * 2;
    return 1;
  }
  const Normalizers& all = GetNormalizers();
  const ASICUCommon* icu = ASICUCommonGet();  // present whenever a normalizer is
  const UNormalizer2* normalizer = unicode32 ? all.unicode32[form] : all.plain[form];
  UErrorCode status = U_ZERO_ERROR;
  // A first pass without a buffer asks for the length, and ICU answers with an overflow status
  // that is expected here. One precomposed "é" in form 1 needs 2 units, so outLength becomes 4.
  int32_t needed = normalizer ? icu->unorm2_normalize(normalizer, source, n, nullptr, 0, &status) : 0;
  if (!normalizer || (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)) {
    // The caller still receives a buffer, empty.
    *out = NewUnits(0);
    *outLength = 0;
    return 0;
  }
  ASUns16* result = NewUnits(needed);
  // Still holds the overflow of the first pass, with which the second call would do nothing.
  status = U_ZERO_ERROR;
  needed =
      icu->unorm2_normalize(normalizer, source, n, reinterpret_cast<UChar*>(result), needed, &status);
  if (U_FAILURE(status)) needed = 0;
  result[needed] = 0;
  *out = result;
  *outLength = needed * 2;
  return U_SUCCESS(status) ? 1 : 0;
}

// Looks for the profile in the location that was set, then in the folder given by
// ASSaslPrepProfileFolder, then in ICU's own data. The location is copied under the lock, so
// opening the profile runs without it.
UStringPrepProfile* OpenProfile(UErrorCode* status) {
  const ASICUCommon* icu = ASICUCommonGet();
  if (!icu) {
    *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  std::string where;
  bool have;
  {
    std::lock_guard<std::mutex> hold(gLocationLock);
    where = gLocation;
    have = gHaveLocation;
  }
  if (!have) {
    if (const char* folder = ASSaslPrepProfileFolder()) {
      where = folder;
      have = true;
    }
  }
  if (have) return icu->usprep_open(where.c_str(), kASSaslPrepProfileName, status);
  return icu->usprep_openByType(USPREP_RFC4013_SASLPREP, status);
}

class ProfileScope {
 public:
  explicit ProfileScope(UStringPrepProfile* profile) : profile_(profile) {}
  ~ProfileScope() {
    // ICU is present here, since a profile can't have been opened without it.
    if (profile_) ASICUCommonGet()->usprep_close(profile_);
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  UStringPrepProfile* profile_;
};

// The system's character set (the process's ANSI code page).
ASInt32 SystemCharSet() { return ASCodePageToCharSet(static_cast<ASInt32>(Win32GetACP())); }

}  // namespace

ASBool ASUCS2Normalize(const ASUns16* units, ASInt32 byteLength, ASUns16** out, ASInt32* outLength,
                       ASInt32 form) {
  // Null or non-positive input becomes 0 units, and an odd byte is dropped: 7 bytes give 3 units.
  const int32_t n = units && byteLength > 0 ? byteLength / 2 : 0;
  ASInt32 length = 0;
  ASUns16* result = nullptr;
  const ASBool ok = Normalize(units, n, form, false, &result, &length);
  if (out)
    *out = result;
  else
    ASFree(result);
  if (outLength) *outLength = length;
  return ok;
}

ASBool ASSaslPrep(const ASUns16* units, ASInt32 byteLength, ASUns16** out, ASInt32* outLength) {
  // A byteLength of 0 or less means that the text runs to its zero unit.
  size_t count = byteLength > 0 && units ? static_cast<size_t>(byteLength) / 2 : UnitCount(units);
  if (count >= INT32_MAX / 4) ASRaise(kASErrNoMemory);
  const auto n = static_cast<int32_t>(count);
  const auto* source = reinterpret_cast<const UChar*>(n > 0 ? units : kEmpty);
  UErrorCode status = U_ZERO_ERROR;
  UStringPrepProfile* profile = OpenProfile(&status);
  if (profile && U_SUCCESS(status)) {
    ProfileScope scope(profile);
    const ASICUCommon* icu = ASICUCommonGet();
    // Room for the input, a tenth more and 10 units: 20 units start at 32, then grow to 36 and 40
    // if ICU reports overflow.
    int64_t capacity = int64_t{n} + (n + 9) / 10 + 10;
    for (;;) {
      ASUns16* result = NewUnits(capacity);
      status = U_ZERO_ERROR;
      const int32_t length =
          icu->usprep_prepare(profile, source, n, reinterpret_cast<UChar*>(result),
                         static_cast<int32_t>(capacity), USPREP_ALLOW_UNASSIGNED, nullptr, &status);
      if (U_SUCCESS(status)) {
        result[length] = 0;
        *out = result;
        *outLength = length * 2;
        return 1;
      }
      // A failed attempt may have left part of the password in the buffer, so all of it is wiped,
      // the closing unit included.
      Wipe(result, static_cast<size_t>(capacity + 1) * 2);
      ASFree(result);
      // A retry helps just when room was short. Any other failure, such as a character the profile
      // forbids, leaves for the fallback.
      if (status != U_BUFFER_OVERFLOW_ERROR) break;
      capacity += (capacity + 9) / 10;
    }
  }
  // Without a usable profile result the text is still put into NFKC, limited to Unicode 3.2, and
  // the answer is that of Normalize.
  return Normalize(reinterpret_cast<const ASUns16*>(source), n, 4, true, out, outLength);
}

// The buffer must have room for 256 bytes. It is zeroed first, so a null or empty password leaves
// an empty string.
void ASPasswordToHostBytes(const ASUns16* password, char* buffer) {
  std::memset(buffer, 0, kHostBuffer);
  if (!password || !password[0]) return;
  const ASInt32 charSet = SystemCharSet();
  SecureText text(ASTextFromUnicode(password, kUTF16HostEndian));
  const ASInt32 best = ASTextGetBestEncoding(text.get(), charSet);
  char* host = ASTextGetEncodedCopy(text.get(), best);
  const size_t hostLength = host ? std::strlen(host) : 0;
  Wiped hostCopy(host, hostLength, true);
  // At most 255 bytes, which leaves a zero at the end.
  const size_t copied = std::min(hostLength, kHostBuffer - 1);
  std::memcpy(buffer, host, copied);
  // The password limit cuts the copy a second time, and the bytes beyond it are cleared so that no
  // tail of the password stays in the buffer.
  size_t end = std::min<size_t>(copied, kASPasswordHostLimit);
  std::memset(buffer + end, 0, kHostBuffer - end);
  // A character whose trail byte was cut off goes as a whole.
  for (size_t i = 0; i < end;) {
    const size_t start = i;
    // Uses the encoding the bytes were made in, which may differ from the system's. With end at 4
    // and a lead byte at index 3, i becomes 5, so index 3 is zeroed and the text ends there.
    i += ASIsDBCSLeadByte(best, static_cast<ASUns8>(buffer[i])) ? 2 : 1;
    if (i > end) {
      buffer[start] = 0;
      end = start;
    }
  }
}

// The caller receives a new zero-terminated buffer to free. A null out does nothing, and a null
// password is treated as an empty one.
void ASPasswordToBytes(const ASUns16* password, char** out, ASBool utf8) {
  if (!out) return;
  if (utf8) {
    ASUns16* prepared = nullptr;
    ASInt32 bytes = 0;
    ASSaslPrep(password ? password : kEmpty, -1, &prepared, &bytes);
    ASText made = nullptr;
    {
      // The inner block ends this wipe as soon as the text object exists, so the prepared units
      // are gone before the UTF-8 copy is made.
      Wiped preparedCopy(prepared, static_cast<size_t>(bytes), true);
      made = ASTextFromSizedUnicode(prepared, bytes, kUTF16HostEndian);
    }
    SecureText text(made);
    *out = static_cast<char*>(ASTextGetUnicodeCopy(text.get(), kUTF8));
    return;
  }
  char host[kHostBuffer];
  char mapped[kHostBuffer] = {};
  Wiped hostWipe(host, sizeof host, false);
  Wiped mappedWipe(mapped, sizeof mapped, false);
  ASPasswordToHostBytes(password, host);
  const size_t n = std::strlen(host);
  // An empty password skips the table, so it needs no thread globals.
  if (n) {
    CoreThreadGlobals* globals = CoreGetThreadGlobals();
    if (!globals) ASRaise(kASErrGeneral);
    for (size_t i = 0; i < n; ++i) {
      // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed:
      // 0xE9 must be 233, not -23.
      const ASInt16 to = globals->hostToPDF[static_cast<ASUns8>(host[i])];
      // A byte without a counterpart becomes a blank, never a terminator.
      mapped[i] = to <= 0 ? ' ' : static_cast<char>(to);
    }
  }
  auto* copy = static_cast<char*>(ASMallocOrRaise(n + 1));
  // The extra byte is a zero from the cleared array; n is at most 255, so it lies within the 256
  // bytes.
  std::memcpy(copy, mapped, n + 1);
  *out = copy;
}

// A null path forgets the location, and OpenProfile goes back to its other sources.
void ASSetSaslPrepProfileLocation(ASFileSys fileSys, ASPathName path) {
  if (!path) {
    std::lock_guard<std::mutex> hold(gLocationLock);
    gLocation.clear();
    gHaveLocation = false;
    return;
  }
  ASPlatformPath platform = nullptr;
  const ASErrorCode code =
      ASFileSysAcquirePlatformPath(fileSys, path, ASAtomFromString("Cstring"), &platform);
  // Raised before anything is stored, so a failed call leaves the earlier location in force.
  if (code) ASRaise(code);
  const auto* record = reinterpret_cast<const ASPlatformPathRec*>(platform);
  // Copied before the release below, after which the record must not be read.
  std::string where = record && record->path ? record->path : "";
  ASFileSysReleasePlatformPath(fileSys, platform);
  // Locked for the assignment alone, not during the file system calls.
  std::lock_guard<std::mutex> hold(gLocationLock);
  gLocation = where;
  gHaveLocation = true;
}
