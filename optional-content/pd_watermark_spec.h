// The caller's placement record of watermark and background stamping, the page range it names,
// its progress monitor, and the wrapper that ends a stamping's progress operation on every way
// out.
#pragma once

#include "support/core/as_memory.h"
#include "support/text/as_progress.h"

// Host record: field order as callers lay it out, native widths; read with
// PDWatermarkSpecRead.
struct PDWatermarkSpec {
  ASUns32 size;
  ASInt32 firstPage;  // from 0; -1 and -3 the first page, -2 the last
  ASInt32 lastPage;
  ASUns32 reserved;
  ASUns16 asAnnotation;
  ASUns16 onTop;
  ASUns16 onScreen;
  ASUns16 onPrint;
  ASInt16 horizAlign;  // 0 left, 1 centre, 2 right, 3 stretch
  ASInt16 vertAlign;   // 0 top, 1 centre, 2 bottom, 3 stretch
  float horizValue;
  float vertValue;
  ASUns16 proportional;
  float scale;     // negative: fit keeping the proportions
  float rotation;  // degrees counter-clockwise
  float opacity;
  const ASProgressMonitorRec* progMon;
  void* progMonData;
  ASCancelProc cancelProc;
  void* cancelProcData;
};

// The smaller of the caller's size and ours, the rest zero; a null record reads as all zero.
PDWatermarkSpec PDWatermarkSpecRead(const PDWatermarkSpec* given);

// Maps -1 and -3 to 0 and -2 to pageCount - 1, each value on its own; others stay.
void PDWatermarkResolvePageRange(ASInt32* first, ASInt32* last, ASInt32 pageCount);

// Progress is reported only to a monitor whose begin, end, set-duration and set-current-value
// procedures are all there (within its size word).
bool PDWatermarkHasFullMonitor(const PDWatermarkSpec& spec);
// True when a cancel procedure is there and answers nonzero.
bool PDWatermarkCancelled(const PDWatermarkSpec& spec);
// Rotations are used in whole degrees, truncated toward zero.
ASInt32 PDWatermarkWholeDegrees(float rotation);

// Holds the monitor of one stamping operation so that the operation is always ended.
class PDCDProgWrapper : public LarkStdBase {
 public:
  PDCDProgWrapper() = default;
  PDCDProgWrapper(const PDCDProgWrapper&) = delete;
  PDCDProgWrapper& operator=(const PDCDProgWrapper&) = delete;
  // Ends the operation of a monitor already held, then holds this one.
  void SetMonitor(const ASProgressMonitorRec* monitor, void* clientData);
  // Ends the held operation; an error raised by the monitor is dropped.
  virtual ~PDCDProgWrapper();

 private:
  const ASProgressMonitorRec* monitor_ = nullptr;
  void* clientData_ = nullptr;
};
