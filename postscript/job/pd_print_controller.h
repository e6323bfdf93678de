// The print controller that owns one PostScript job, the pages of the job, and the job's steps
// that the parts of the job generation call or replace.
#pragma once

#include <memory>

#include "frame/binder/tessel_holders.h"
#include "postscript/job/pd_print_client.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

struct CPDResTree;
class IDcache;
// Deletes a job's id cache through the print port's procedures (postscript/job/ps_port_procs.h).
struct PSIDcacheDelete {
  void operator()(IDcache* cache) const;
};

// The pages of one job: copies of the iterator's list.
struct PSJobPages {
  ASInt32 copies;
  ASInt32 copyIndex;
  PSPageIterator iterator;
};

// The holder of the job's print port with the procedure table of its creating interface.
struct PSPrintPortRef {
  CTesselContainerRef port;
  TesselProcs procs = nullptr;
};

// The buffer behind one output stream of the job, handed whole to the client's write procedure.
struct PSJobOutput {
  static constexpr ASInt32 kBufferBytes = 32000;
  PDPrintClient* client = nullptr;
  bool second = false;  // writes through writeProc2
  uint8_t buffer[kBufferBytes];
};

class _t_PDPrintController : public LarkStdBase {
 public:
  _t_PDPrintController();
  _t_PDPrintController(const _t_PDPrintController&) = delete;
  _t_PDPrintController& operator=(const _t_PDPrintController&) = delete;
  virtual ~_t_PDPrintController();

  PDPrintClient* client = nullptr;
  ASStm stream = nullptr;
  ASStm stream2 = nullptr;
  ASInt16 procsetNeeded[7] = {};
  ASInt16 cancelled = 0;
  ASInt16 aborted = 0;
  ASHashTable* customColors = nullptr;
  ASUns16 processColors = 0;
  ASHashTable* fontUse = nullptr;
  ASHashTable* pageFonts = nullptr;
  ASInt32 rgbCustomCount = 0;
  ASInt32 cmykCustomCount = 0;
  ASInt32 suppliedAtEnd = 0;
  ASInt32 neededAtEnd = 0;
  ASInt16 fontsOn = 0;
  void* machine = nullptr;
  ASInt32 pageIndex = -1;
  PDPage page = nullptr;
  void* drawRec = nullptr;
  ASInt16 walkMode = 0;
  ASFixedRect bbox = {};
  ASInt32 saveLevel = 0;
  PSPrintPortRef port;
  std::unique_ptr<IDcache, PSIDcacheDelete> idCache;  // resource ids by save level
  void* ocContext = nullptr;  // the job's print context (Print rules applied); released here
  ASInt32 metadataState = 0;
  // The job's output colour space made from its output profile, when it names one.
  CTesselContainerRef outputSpace;
  std::unique_ptr<PSJobOutput> outputs[2];
  // The job's page resource tree (borrowed), from which a port made on first use is given.
  CPDResTree* resTree = nullptr;
};
using PDPrintController = _t_PDPrintController*;

// Runs the job of client's document and parameters; raises its codes.
void PDPrintJobRun(PDPrintClient* client);
// One page of the job.
void PDPrintJobEmitPage(PDPrintClient* client, ASInt32 pageIndex, PDPrintController controller,
                        CPDResTree* resTree, ASBool isLastPage, ASStm stream);
// The end of one page.
void PSEmitPageTrailer(PDPrintController controller, ASInt32 pageIndex, CPDResTree* resTree);

// The job's print port for this controller, tree and client (empty while no print port is
// served).
PSPrintPortRef PSNewPrintPortRef(CPDResTree* resTree, PDPrintClient* client,
                                 PDPrintController controller);
