#include "postscript/job/tests/fake_job_stages.h"

#include "postscript/job/ps_port_procs.h"
#include "support/streams/as_stm_formatter.h"

namespace fake_stages {

State& Stages() {
  static State state;
  return state;
}

}  // namespace fake_stages

namespace {

// A call with a page counts twice: Note("page body", 2) raises both "page body" and "page body 2",
// while the order list gets only "page body 2".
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

CPDResTree* TreeNew(PDDoc, ASUns8, ASBool, ASInt32) {
  Note("tree new");
  // Its address is only a non-null handle; no fake reads through it.
  static char tree;
  return reinterpret_cast<CPDResTree*>(&tree);
}
void TreeFree(CPDResTree*) { Note("tree free"); }
void RecordPage(CPDResTree*, PDPrintController, PDPage) { Note("record page"); }
void ScanProcsets(CPDResTree*, PDPrintController) { Note("procset scan"); }
void Resolve(CPDResTree*, ASInt32) { Note("resolve"); }
void Undefine(CPDResTree*, PDPrintController, ASInt32 page, ASBool) {
  Note("undefine", page);
}
void PageDone(CPDResTree*, ASInt32 page) { Note("page done", page); }
void ReleasePage(CPDResTree*, ASInt32 page) {
  auto& s = fake_stages::Stages();
  // Releasing page 1 after two bodies stores {1, 2}; before the first body the lookup gives 0.
  s.released.emplace_back(page, s.calls["page body"]);
}

void DocHeader(PDPrintController c, CPDResTree*) { Mark(c, "header"); }
void CustomColours(PDPrintController c) { Mark(c, "custom colours"); }
void PrologAndSetup(PDPrintController c, CPDResTree*) {
  // The section writes to the second output.
  ASStm main = c->stream;
  c->stream = c->stream2;
  Mark(c, "prolog and setup");
  // Without this, later markers would land in the second output.
  c->stream = main;
}
void PageSetup(PDPrintController c, CPDResTree*, ASInt32 page, PDPage) {
  Mark(c, "page setup", page);
  ++c->saveLevel;
}
void PageBody(PDPrintController c, CPDResTree*, ASInt32 page, PDPage) {
  auto& s = fake_stages::Stages();
  if (s.onBody) s.onBody(c, page);
  Mark(c, "page body", page);
  // Raised after the marker, so the failing body is still logged and counted.
  if (page == s.bodyFailPage) ASRaise(s.bodyError);
}
void DocTrailer(PDPrintController c, CPDResTree*) { Mark(c, "trailer"); }

void ReleasePageFonts(PDPrintController, ASInt32 mode) {
  Note("page fonts " + std::to_string(mode));
}
void ReleaseJobFonts(PDPrintController) { Note("job fonts"); }
void FreeFontUsage(PDPrintController) { Note("font usage"); }

}  // namespace

namespace fake_stages {

void Reset() {
  // This also clears onBody and the failure settings, so a test sets them after Reset.
  Stages() = State{};
  // Entries are positional and must follow the member order of PSJobStageProcs.
  static const PSJobStageProcs stages = {
      &TreeNew,         &TreeFree,     &RecordPage,      &ScanProcsets,      &Resolve,
      &Undefine,        &PageDone,     &DocHeader,       &CustomColours,     &PrologAndSetup,
      &PageSetup,       &DocTrailer,   &ReleasePageFonts, &ReleaseJobFonts,  &FreeFontUsage,
      nullptr,          nullptr,       nullptr,          nullptr,            nullptr,
      &ReleasePage,
  };
  PSSetJobStages(&stages);
  // The rest of the port stays as the core start filled it.
  static PSPortProcs port;
  port = PSPort();
  port.emitPageBody = &PageBody;
  PSSetPortProcs(&port);
}

}  // namespace fake_stages
