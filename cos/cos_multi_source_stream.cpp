// The streams of an array read one after the other, each decoded, with a space between two.
#include "cos/cos_streams_private.h"

// Presents the streams of an array as one readable stream, buffering decoded bytes of a single
// source at a time.
MultiSourceRdStmRec::MultiSourceRdStmRec(CosObj contents)
    : ASIStmRec(4096), array(contents), count(CosArrayLength(contents)) {}

int MultiSourceRdStmRec::Fill(bool endSetsStatus) {
  if ((status & (kASIOStmFailed | kASIOStmAtEnd)) != 0 || !(GetCaps() & kASIOStmCanRead)) return -1;
  ASInt32 n = 0;
  bool failed = false;
  while (index < count) {
    if (!current) current = CosStreamOpenIOStm(CosArrayGet(array, index), kCosOpenDecoded);
    n = current->Read(buffer, bufferSize)->lastCount;
    if (n > 0) break;
    failed = (current->status & kASIOStmFailed) != 0;
    current = ASIOStm();
    if (failed) break;
    // The space keeps the last token of one source from merging with the first of the next: "12"
    // and "34" read as "12 34". The final source gets none.
    if (index < count - 1) {
      buffer[0] = ' ';
      n = 1;
      ++index;
      break;
    }
    ++index;
  }
  base = ptr = buffer;
  cnt = n;
  position += n;
  if (n > 0) {
    --cnt;
    return *ptr++;
  }
  if (failed) SetStatus(kASIOStmFailed);
  if (endSetsStatus) SetStatus(kASIOStmAtEnd);
  return -1;
}
