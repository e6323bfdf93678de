// The bridge between the two stream worlds: the ASStm face of a stream object, a stream object
// over any ASStm, the factories of either form, and copying.
#pragma once

#include <cstdint>

#include "support/streams/as_stm_class.h"

// Opens the object's face: its embedded record, driven by the "ASIOStm" table. The face holds
// one reference and parks the raise mask (0 while open); closing the face releases both.
ASStm ASStmFromASIOStm(const ASIOStm& stm);
// The object behind a face (one more reference), or a new ASIOStmOnAnASStm over any other stream,
// which closes it at destruction unless keepOpen is set.
ASIOStm ASIOStmFromASStm(ASStm stm, int keepOpen);
// The file under a face, else null.
ASFile ASStmGetASFile(ASStm stm);
// True when stm is the face of a stream object.
bool ASStmIsFace(ASStm stm);

// A stream object over an ASStm. It never raises; callers read its status.
class ASIOStmOnAnASStm : public ASIOStmRec {
 public:
  ASIOStmOnAnASStm(ASStm stm, int keepOpen);
  ~ASIOStmOnAnASStm() override;
  int Fill(bool endSetsStatus) override;
  ASIOStm Unget() override;
  ASIOStm Read(void* buffer, int32_t length) override;
  ASIOStm Write(const void* buffer, int32_t length) override;
  ASIOStm Flush() override;
  int FlushByte(int byte) override;
  int64_t Tell() override { return position; }
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override;
  uint32_t GetCaps() override;

  ASStm underlying;
  int32_t lastByte = -1;
  int32_t keepOpen;
  int64_t position = 0;
};

// Factories returning a face (a buffer size of 0 means 4096).
ASStm ASFileStmOpenRead(ASFile file, uint16_t bufferSize);
ASStm ASFileStmOpenWrite(ASFile file, uint16_t bufferSize);
ASStm ASFileStmOpenWriteOwning(ASFile file, uint16_t bufferSize);
ASStm ASMemStmOpenRead(const void* block, int32_t length);
ASStm ASStmOpenOnProcRec(const ASProcStmRec* procs, void* clientData);
ASStm ASStmOpenOnReadProc(int32_t (*read)(void* buffer, uint32_t size, void* clientData),
                          void* clientData);

// Length of a stream object: its file's length, else by seeking to the end and back.
int64_t ASIOStmGetLength(const ASIOStm& stm);
// Copy up to count bytes from source to target (null: read and drop); returns the bytes copied.
// Raises 0x400A0007 when the target takes less than it is given.
int64_t ASIOStmCopy(int64_t count, const ASIOStm& source, const ASIOStm& target);
int64_t ASStmCopy(int64_t count, ASStm source, ASStm target);

constexpr ASErrorCode kASErrStmReadError = 0x400A0007;
