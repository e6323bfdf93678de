// Recording fakes of the job steps that later parts build, for the header, setup, page setup and
// tree tests.
#pragma once

#include <vector>

#include "postscript/job/ps_job_stages.h"

namespace fake_dsc {

struct Definition {
  ASInt32 object;  // object number
  ASInt32 walkMode;
  ASInt32 pageIndex;
  bool operator==(const Definition&) const = default;
};

struct Calls {
  std::vector<Definition> defined;
  std::vector<ASInt32> fonts;
};

Calls& Recorded();
// The object's number in its file; -1 for a direct object.
ASInt32 Number(CosObj obj);
// Puts these fakes in place of the steps and the port's resource definition; programs that run
// the real steps define it to do nothing.
void PutInPlace();
inline void Reset() {
  Recorded() = Calls{};
  PutInPlace();
}

}  // namespace fake_dsc
