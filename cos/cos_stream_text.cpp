// A stream's decoded data written as an ASCIIHex or ASCII85 string.
#include "cos/cos_streams_private.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Chunks are read in a bounded buffer whatever Length claims.
constexpr ASInt32 kTextChunkMax = 64 * 1024;

}  // namespace

// Pumps the decoded data through an encoder into `out`. Levels below 2 give a hex string opened by
// "<", higher ones an ASCII85 string opened by "<~".
void StreamBody::WriteDataAsText(const CosObjectRec& view, ASStm out, ASInt32 level) {
  const ASInt32 stored = static_cast<ASInt32>(
      static_cast<ASUns32>(CosInteger64Value(CosDictGet(dict, ASAtomFromString("Length")))));
  // The length only sets the chunk size, as the loop runs until a read returns nothing. 100 gives
  // 4096, 10000 stays 10000 and 1000000 gives 65536; a length that turns negative when cut to 32
  // bits gives 4096.
  const ASInt32 size = stored > 4096 ? (stored < kTextChunkMax ? stored : kTextChunkMax) : 4096;
  AS_vector<ASUns8> buffer(static_cast<size_t>(size));
  const bool hex = level < 2;
  ASStmPutString(out, hex ? " <\n" : " <~\n");
  ASStm encoder = hex ? CosASCIIHexEncodeOpen(out, 0, 0) : CosASCII85EncodeOpen(out, 0, 0);
  if (!encoder) ASRaise(kASErrNoMemory);
  ASStm in = nullptr;
  try {
    ASExceptionScope scope;
    in = CosStreamOpenStm(view.master->GetCosObj(), kCosOpenDecoded);
    for (;;) {
      const ASUns8 saved = doc->decryptFlags[0];
      doc->decryptFlags[0] = 0;
      const uint32_t n = ASStmRead(buffer.data(), 1, static_cast<uint32_t>(size), in);
      doc->decryptFlags[0] = saved;
      if (n == 0) break;
      if (ASStmWrite(buffer.data(), 1, n, encoder) != n) ASRaise(CosError(kCosErrWrite));
    }
  } catch (...) {
    // `in` is still null when the open itself failed, whereas the encoder exists by now and is
    // closed either way.
    if (in) ASStmClose(in);
    ASStmClose(encoder);
    throw;
  }
  ASStmClose(in);
  // Closing the encoder writes its end marker.
  ASStmClose(encoder);
}

void CosStreamWriteDataAsText(CosObj stream, ASStm out, ASInt32 level) {
  CosObjectRec view(&stream, CosStream, true);
  if (!view.master || view.Kind() != CosStream) CosRaiseKindMismatch(CosStream);
  auto* body = static_cast<StreamBody*>(view.master->GetBody());
  if (!body) ASRaise(CosError(kCosErrMemoryManager));
  body->WriteDataAsText(view, out, level);
}
