// Progress of planning a linearized save: one range made of weighted phases over the client
// monitor and cancel procedure of the save's parameters.
#pragma once

#include "document/pd_doc_save.h"
#include "linearize/lz_plan.h"
#include "support/text/as_progress.h"

// Status text and cancel code of a planning.
constexpr ASErrorCode kLinMsgOptimizing = 0x30030059;
constexpr ASErrorCode kLinErrSaveCancelled = 0x40010024;

class PDLinMonitor : public ASProgressMonitorC {
 public:
  struct Phase {
    ASInt32 weight;
    ASInt32 end;
  };

  // `params` may be null (no client). Begins the operation, shows the status text when the code
  // has a message, and starts with an empty phase that the first NextPhase passes over.
  PDLinMonitor(ASErrorCode statusCode, const PDDocSaveParamsRec* params, ASErrorCode cancelCode);
  ~PDLinMonitor() override;
  PDLinMonitor(const PDLinMonitor&) = delete;
  PDLinMonitor& operator=(const PDLinMonitor&) = delete;

  // A phase of `count` steps of `weight` each, after those added before.
  void AddPhase(ASInt32 count, ASInt32 weight);
  // Ends the current phase at its end value and starts the next one.
  void NextPhase();
  // One step of the current phase; nothing once the phase's end would be passed.
  void Step();

  ASInt32 Value() const { return value_; }
  ASInt32 Total() const { return total_; }
  const PDDocSaveParamsRec* Params() const { return params_; }

 private:
  const PDDocSaveParamsRec* params_;
  AS_list<Phase> phases_;
  ASInt32 value_ = 0;
  ASInt32 weight_ = 0;
  ASInt32 end_ = 0;
  ASInt32 total_ = 0;
};
