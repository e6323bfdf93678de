// The linearized saver: writes a whole document laid out by its plan, the first page's objects
// first with the linearization dictionary, the first-page cross-reference section and the hint
// stream in front of them, the rest after, and the main cross-reference section last.
#pragma once

#include "cos/cos_savers.h"
#include "linearize/lz_plan.h"

class LinSaverRec : public FullSaverRec {
 public:
  LinSaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
              ObjOffsetFunction* offsetProc, ObjSaveFunction* saveProc, const char* header,
              LinC& lin)
      : FullSaverRec(doc, out, file, monitor, offsetProc, saveProc, header, 1), lin_(lin) {}
  // A failure empties the document's renumbering table and raises again.
  void Run() override;
  // The garbage collector keeps what the plan writes.
  void MarkReachable() override { CollectObjects(); }
  // Marks every object of the plan's collections, then everything reachable from the document's
  // roots and the objects clients hold.
  void CollectObjects();

  // Test hook: the first reservations for the linearization dictionary and the first-page
  // section (0: the usual ones), to force the layout to grow.
  static void SetFirstReservations(ASInt64 dict, ASInt64 section);
  // Test hook: the most layout attempts the last save took.
  static int LastAttempts();

 private:
  class Pass;
  LinC& lin_;
};

// The object layer's linearized saver procedure and the document save's plan maker.
SaverRec* LinNewSaver(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                      ObjOffsetFunction* offsetProc, ObjSaveFunction* saveProc, const char* header,
                      LinParams* lin);
