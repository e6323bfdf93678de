// The structure layer's marked-content record: the PDSMCInfo of one container, carried down the
// chain of records an editable content holds and kept current when the content moves.
#pragma once

#include "optional-content/pe_mc_info.h"
#include "optional-content/structure/pds_structure.h"

class PDSMCRefRec : public PEMCInfoRec {
 public:
  void Attach(PDEContent content) override;
  void Detach(PDEContent content) override;
  // SetPg's first word is the content's page (a PDPage); the stream setters' first word is the
  // CosObj handle. The second word is unused.
  void SetPg(intptr_t a, intptr_t b) override;
  void SetStm(intptr_t a, intptr_t b) override;
  void SetStmOwn(intptr_t a, intptr_t b) override;

  PDSMCInfo info{};
};

// A new record with one reference: the container's MCID := mcid (its property dictionary made
// when missing); 0x40000003 for MCID -1 or an object that is no container, 0x40110001 when the
// container already has an MCID.
PDSMCRefRec* PDSMCRefNew(_t_PDEObject* container, ASInt32 mcid, CosDoc doc);
void PDSMCRefRelease(PDSMCRefRec* ref);
