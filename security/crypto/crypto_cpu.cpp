// The processor class by which the block routines are chosen, detected once per process.
#include <cpuid.h>

#include <atomic>
#include <cstdint>

#include "security/crypto/crypto_methods.h"

namespace {

// Middle word ("enti") of the vendor identification of the second vendor.
constexpr uint32_t kSecondVendorEdx = 0x69746E65;

// Families not listed get 3, the same class that CryptoClassifyProcessor starts from.
uint32_t SecondVendorClass(uint32_t family) {
  switch (family) {
    case 4:
      return 4;
    case 5:
      return 22;
    case 6:
      return 23;
    case 15:
      return 40;
    default:
      return 3;
  }
}

uint32_t OtherVendorClass(uint32_t family) {
  switch (family) {
    case 4:
      return 4;
    case 5:
      return 5;
    case 6:
      return 6;
    case 7:
      return 49;
    case 15:
      return 7;
    case 31:
      return 50;
    default:
      return 3;
  }
}

// Words of a leaf that the processor does not report stay zero, which the classifier reads as
// features that are absent.
CryptoCpuidWords ReadCpuid() {
  CryptoCpuidWords w{};
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return w;
  w.maxLeaf = a;
  w.vendorEbx = b;
  w.vendorEdx = d;
  w.vendorEcx = c;
  if (w.maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    w.leaf1Eax = a;
    w.leaf1Ecx = c;
    w.leaf1Edx = d;
  }
  // Leaf 7 is divided into subleaves, so subleaf 0 has to be requested explicitly.
  if (w.maxLeaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) w.leaf7Ebx = b;
  w.maxExtendedLeaf = __get_cpuid_max(0x80000000, nullptr);
  if (w.maxExtendedLeaf >= 0x80000001 && __get_cpuid(0x80000001, &a, &b, &c, &d)) w.extendedEdx = d;
  return w;
}

// Relaxed access is enough, because no other data is published through this flag.
std::atomic<bool> gAccelAllowed{true};

}  // namespace

// The flags-register probe always succeeds on this architecture, so the classes 3 and 4 of
// processors without alignment checks or CPUID come only from the words.
CryptoProcessorInfo CryptoClassifyProcessor(const CryptoCpuidWords& w) {
  CryptoProcessorInfo info{3, 0, 0};
  // Without a usable leaf 1 there is no family or feature word to read, so the class is fixed and
  // accel stays 0.
  if (w.maxLeaf == 0) {
    info.processorClass = 4;
    info.features = 4;
    return info;
  }
  const uint32_t edx = w.leaf1Edx;
  if (edx & (1u << 23)) info.features |= 0x100;
  if (edx & (1u << 25)) info.features |= 0x200;
  if (edx & (1u << 26)) info.features |= 0x400;
  if (edx & (1u << 4)) info.features |= 0x4000;
  if (edx & (1u << 15)) info.features |= 0x8000;
  // The extended family forms the upper digits instead of being added: base 15 with extended 1
  // gives 31, a value OtherVendorClass matches.
  const uint32_t family = ((w.leaf1Eax >> 20) & 0xFF) * 16 + ((w.leaf1Eax >> 8) & 0xF);
  if (w.vendorEdx == kSecondVendorEdx) {
    info.processorClass = SecondVendorClass(family);
    if (w.maxExtendedLeaf >= 0x80000001) {
      if (w.extendedEdx & (1u << 22)) info.features |= 0x800;
      if (w.extendedEdx & (1u << 30)) info.features |= 0x2000;
      if (w.extendedEdx & (1u << 31)) info.features |= 0x1000;
    }
  } else {
    info.processorClass = OtherVendorClass(family);
  }
  // The class fills the low byte and the flags start at 0x100, so the two never overlap.
  info.features |= info.processorClass & 0xFF;

  const bool ssse3 = w.leaf1Ecx & (1u << 9);
  const bool sse41 = w.leaf1Ecx & (1u << 19);
  // The AES bit counts only together with SSSE3; the SHA bit below needs SSE4.1 as well and a
  // processor that reports leaf 7.
  if (ssse3 && (w.leaf1Ecx & (1u << 25))) info.accel |= kCryptoAccelAes;
  if (ssse3 && sse41 && w.maxLeaf >= 7 && (w.leaf7Ebx & (1u << 29))) info.accel |= kCryptoAccelSha;
  return info;
}

// The static is initialized once, even if several threads make the first call together.
const CryptoProcessorInfo& CryptoProcessorDetected() {
  static const CryptoProcessorInfo info = CryptoClassifyProcessor(ReadCpuid());
  return info;
}

uint32_t CryptoProcessorClass() { return CryptoProcessorDetected().processorClass; }

bool CryptoProcessorHasFeatures(uint32_t mask) {
  // Every bit of the mask must be set, and an empty mask gives true. Mask bits below 0x100 test
  // the class number, not a flag.
  return (CryptoProcessorDetected().features & mask) == mask;
}

// Disallowing hides the detected bits without changing them, so allowing again brings them back.
uint32_t CryptoAccelInUse() {
  return gAccelAllowed.load(std::memory_order_relaxed) ? CryptoProcessorDetected().accel : 0;
}

void CryptoSetAccelAllowed(bool allowed) {
  gAccelAllowed.store(allowed, std::memory_order_relaxed);
}
