// Stream classes of the object layer: a window of a file (with the repair of a short Length), an
// output stream counting from a base offset, a reader with its own position in a shared stream,
// and the streams of an array read one after the other.
#pragma once

#include "cos/cos_private.h"
#include "support/files/as_stm_position.h"

// Reads [start, start + length) of a file; positions count from the window start.
class CosFileIStmRec : public ASIStmRec {
 public:
  CosFileIStmRec(ASFile file, int32_t bufferSize, ASInt64 start, ASInt64 length, bool repair);
  int64_t Tell() override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override { return Seek(position, kASIOStmFromStart); }
  ASFile GetASFile() override { return file; }
  int Fill(bool endSetsStatus) override;
  uint32_t GetCaps() override { return kASIOStmCanRead | kASIOStmCanSeek; }

  ASFile file;  // not owned
  ASInt64 start;
  ASInt64 end;
  ASUns16 repair;

 private:
  // Reads up to n bytes at a file position; -1 after a failure (status set).
  ASInt32 ReadAt(ASInt64 at, void* into, ASInt32 n);
  // True when the window end was moved to a later "endstream".
  bool RepairEnd();
};

// Appends to a file; positions count from the base offset. Never closes the file.
class CosFileOStmRec : public ASFileOStmRec {
 public:
  CosFileOStmRec(ASFile file, ASInt64 base);
  int64_t Tell() override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override { return Seek(position, kASIOStmFromStart); }

  ASInt64 baseOffset;
};

// A reader of a stream shared with other readers: every operation positions the source for
// itself and puts it back.
class TellingStreamRec : public ASIOStmRec {
 public:
  explicit TellingStreamRec(const ASIOStm& source);
  ASIOStm Unget() override;
  ASIOStm Read(void* buffer, int32_t length) override;
  int64_t Tell() override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override;
  int Fill(bool endSetsStatus) override;
  int FlushByte(int byte) override;
  uint32_t GetCaps() override { return kASIOStmCanRead | kASIOStmCanSeek; }

  ASIOStm shared;
  ASInt64 ownPosition = 0;
  ASUns8 lastByte = 0;
  ASInt64 sourcePosition = 0;
  ASInt32 lastReadCount = 0;

 private:
  void MergeStatus();
  ASUns8 ungot_ = 0;
};

// The streams of an array read in order (each decoded), one space between consecutive ones.
class MultiSourceRdStmRec : public ASIStmRec {
 public:
  explicit MultiSourceRdStmRec(CosObj array);
  int Fill(bool endSetsStatus) override;

  CosObj array;
  ASInt32 count;
  ASInt32 index = 0;
  ASIOStm current;
};

ASIOStm CosFileIStmNew(ASFile file, int32_t bufferSize, ASInt64 start, ASInt64 length,
                       ASUns16 repair);
// Base 0: a plain file output stream.
ASIOStm CosFileOStmNew(ASFile file, ASInt64 base);
