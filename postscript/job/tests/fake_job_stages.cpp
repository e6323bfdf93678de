#include "postscript/job/tests/fake_job_stages.h"

#include "support/streams/as_stm_formatter.h"

namespace fake_stages {

State& Stages() {
  static State state;
  return state;
}

void Reset() { Stages() = State{}; }

}  // namespace fake_stages

namespace {

void Note(const std::string& what, ASInt32 page = -1) {
  auto& s = fake_stages::Stages();
  const std::string call = page < 0 ? what : what + " " + std::to_string(page);
  ++s.calls[what];
  if (page >= 0) ++s.calls[call];
  s.order.push_back(call);
}

void Mark(PDPrintController controller, const std::string& what, ASInt32 page = -1) {
  Note(what, page);
  const std::string line = "%%[" + (page < 0 ? what : what + " " + std::to_string(page)) + "]\n";
  ASStmPutString(controller->stream, line.c_str());
}

}  // namespace

CPDResTree* PSResTreeNew(PDDoc, ASUns8, ASBool, ASInt32) {
  Note("tree new");
  static char tree;
  return reinterpret_cast<CPDResTree*>(&tree);
}
void PSResTreeFree(CPDResTree*) { Note("tree free"); }
void PSResTreeRecordPage(CPDResTree*, PDPrintController, PDPage) { Note("record page"); }
void PSResTreeScanProcsets(CPDResTree*, PDPrintController) { Note("procset scan"); }
void PSResTreeResolve(CPDResTree*, ASInt32) { Note("resolve"); }
void PSResTreeUndefinePageResources(CPDResTree*, PDPrintController, ASInt32 page, ASBool) {
  Note("undefine", page);
}
void PSResTreePageDone(CPDResTree*, ASInt32 page) { Note("page done", page); }

void PSEmitDocHeader(PDPrintController c, CPDResTree*) { Mark(c, "header"); }
void PSEmitCustomColorComments(PDPrintController c) { Mark(c, "custom colours"); }
void PSEmitPrologAndSetup(PDPrintController c, CPDResTree*) {
  // The section writes to the second output.
  ASStm main = c->stream;
  c->stream = c->stream2;
  Mark(c, "prolog and setup");
  c->stream = main;
}
void PSEmitPageSetup(PDPrintController c, CPDResTree*, ASInt32 page, PDPage) {
  Mark(c, "page setup", page);
  ++c->saveLevel;
}
void PSEmitPageBody(PDPrintController c, CPDResTree*, ASInt32 page, PDPage) {
  auto& s = fake_stages::Stages();
  if (s.onBody) s.onBody(c, page);
  Mark(c, "page body", page);
  if (page == s.bodyFailPage) ASRaise(s.bodyError);
}
void PSEmitDocTrailer(PDPrintController c, CPDResTree*) { Mark(c, "trailer"); }

void PSReleasePageFonts(PDPrintController, ASInt32 mode) {
  Note("page fonts " + std::to_string(mode));
}
void PSReleaseJobFonts(PDPrintController) { Note("job fonts"); }
void PSFreeFontUsage(PDPrintController) { Note("font usage"); }
