// The ASStm face of a memory stream object, or of a stream object over a memory ASStm, driven by
// any sequence of operations and checked against a plain model of a byte array with a position.
#include <string>

#include "fuzz/harness.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_mem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t length = data[0] < size - 1 ? data[0] : size - 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, length);
  const uint8_t* ops = data + 1 + length;
  const size_t opCount = size - 1 - length;

  // Odd lengths go through a stream object over a memory ASStm: it can unget only the one byte
  // it read last.
  const bool overASStm = (length & 1) != 0;
  std::string block = bytes;  // the memory ASStm's block (an unget may write to it)
  ASStm face = overASStm ? ASStmFromASIOStm(ASIOStmFromASStm(
                               ASStmOpenOnMemory(block.data(), static_cast<int32_t>(length), 1), 0))
                         : ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(length));
  int64_t pos = 0;         // the model
  bool lastKnown = false;  // over an ASStm: the byte before the position is known
  const int64_t len = static_cast<int64_t>(length);
  for (size_t i = 0; i + 1 < opCount; i += 2) {
    const uint8_t op = ops[i] % 6, arg = ops[i + 1];
    switch (op) {
      case 0: {
        const int c = ASStmGetc(face);
        if (pos < len) {
          FuzzCheck(c == static_cast<uint8_t>(bytes[pos]), "getc gives the next byte");
          ++pos;
          lastKnown = true;
        } else {
          FuzzCheck(c == -1 && (face->flags & kASStmEOF) != 0, "getc at the end");
        }
        break;
      }
      case 1:
      case 2: {
        const uint32_t itemSize = op == 1 ? 1 : arg % 5 + 1, count = arg % 17;
        char buf[17 * 5];
        const uint32_t got = ASStmRead(buf, itemSize, count, face);
        const int64_t want = int64_t{itemSize} * count;
        const int64_t n = want < len - pos ? want : len - pos;
        FuzzCheck(got == (n + itemSize - 1) / itemSize, "items read, a partial one counted");
        FuzzCheck(bytes.compare(static_cast<size_t>(pos), static_cast<size_t>(n), buf,
                                static_cast<size_t>(n)) == 0,
                  "bytes read");
        pos += n;
        if (n > 0) lastKnown = true;
        break;
      }
      case 3: {
        const int r = ASStmUnGetc(arg, face);
        if (overASStm ? lastKnown : pos > 0) {
          FuzzCheck(r == arg, "unget answers its argument");
          --pos;
        } else {
          FuzzCheck(r == -1, "nothing to unget");
        }
        lastKnown = false;
        break;
      }
      case 4: {
        const int whence = arg % 4;  // 3 is no origin at all
        const int32_t offset = static_cast<int8_t>(ops[i] & 0xF8) / 8;
        const int64_t from = whence == 0 ? 0 : whence == 1 ? pos : len;
        const int64_t target = from + offset;
        const int r = ASStmSeek(face, offset, whence);
        if (whence < 3 && target >= 0 && target <= len) {
          FuzzCheck(r == 0, "seek inside");
          pos = target;
          lastKnown = false;
        } else {
          FuzzCheck(r == -1, "seek outside or without an origin");
        }
        break;
      }
      default:
        FuzzCheck(ASStmTell(face) == pos, "tell");
        break;
    }
  }
  FuzzCheck(ASStmClose(face) == 0, "close");
  FuzzCheck(block == bytes, "the caller's memory is never written");
  return 0;
}
