// Fakes of the job's later steps: each writes one marker line to the job's current stream and
// counts its calls; a test may make one step raise.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "postscript/job/ps_job_stages.h"

namespace fake_stages {

struct State {
  std::map<std::string, int> calls;
  std::vector<std::string> order;  // every call in order, with its page index where it has one
  // Pages whose tree node the job let go, each with the number of page bodies written before.
  std::vector<std::pair<ASInt32, int>> released;
  // Raised by the page body of the given page index (0: none).
  ASInt32 bodyFailPage = -1;
  ASErrorCode bodyError = 0;
  // Called at the start of the page body.
  std::function<void(PDPrintController, ASInt32)> onBody;
};

State& Stages();
// Forgets the calls and puts these fakes in place of the steps and the port's page body.
void Reset();

}  // namespace fake_stages
