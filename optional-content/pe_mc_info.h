// The structure layer's marked-content record as editable contents and containers carry it: a
// reference-counted chain whose members the editing layer tells when elements join or leave a
// content and when the content is written.
#pragma once

#include "support/streams/as_stm_class.h"

using PDEContent = struct _t_PDEContent*;

class PEMCInfoRec : public RefCountedObj {
 public:
  ~PEMCInfoRec() override;
  // The element carrying this record was added to the content: the record joins its chain.
  virtual void Attach(PDEContent content) = 0;
  // An element left the content: the record leaves the content's chain.
  virtual void Detach(PDEContent content) = 0;
  // Content notifications with two arguments (page, stream, stream owner), pointer-wide so a page
  // handle fits.
  virtual void SetPg(intptr_t a, intptr_t b) = 0;
  virtual void SetStm(intptr_t a, intptr_t b) = 0;
  virtual void SetStmOwn(intptr_t a, intptr_t b) = 0;

  CountedPointer<PEMCInfoRec> next;
};

// Manual counting for records held in zero-filled editing-layer records.
inline void PEMCInfoRetain(PEMCInfoRec* info) {
  if (info) ++info->refCount;
}
inline void PEMCInfoRelease(PEMCInfoRec* info) {
  if (info && --info->refCount <= 0) delete info;
}
