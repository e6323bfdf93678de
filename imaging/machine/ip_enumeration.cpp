// Running a machine to the end of its content for content enumeration, and the points of a
// compiled path handed out operator by operator.
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASErrorCode kIPErrDataNotYet = 0x400A0013;

// Each operator's points in one array, as the enumerator wants them.
class PointsClient : public IPPathSegmentClient {
 public:
  PointsClient(IPMachine::PathPointsProc proc, void* data) : proc_(proc), data_(data) {}
  ASInt32 Segment(IPMachine*, ASInt32 op, const ASFixedPoint* first, const ASFixedPoint* second,
                  const ASFixedPoint* third) override {
    ASFixedPoint points[3] = {};
    if (first) points[0] = *first;
    if (second) points[1] = *second;
    if (third) points[2] = *third;
    answer_ = proc_(op, points, data_);
    return answer_;
  }
  ASInt32 answer() const { return answer_; }

 private:
  IPMachine::PathPointsProc proc_;
  void* data_;
  ASInt32 answer_ = 1;
};

// A run hands its content errors to the error procedure, or ends with them unsaid: without a
// procedure of the caller's, the first one is kept and raised once the run is over.
struct FirstError {
  ASErrorCode code = 0;
};
ASInt16 KeepFirst(void* data, ASErrorCode code, const char*) {
  auto* first = static_cast<FirstError*>(data);
  if (!first->code) first->code = code;
  return 1;
}

}  // namespace

ASBool IPMachine::RunEnumeration(ASUns32 modeFlags, const ASRealRect* updateRect) {
  paintXObjects = (modeFlags & kIPExecNoXObjects) ? 0 : 1;
  FirstError first;
  const bool keep = errorProc == nullptr;
  if (keep) {
    errorProc = KeepFirst;
    errorData = &first;
  }
  struct Restore {
    IPMachine* m;
    bool keep;
    ~Restore() {
      if (!keep) return;
      m->errorProc = nullptr;
      m->errorData = nullptr;
    }
  } restore{this, keep};
  IPRunInfo info{};
  while (runState != kIPRunDone) {
    const ASInt32 before = runState;
    Execute(&info, updateRect, 0);
    if (stopped || cancelled || runState == kIPRunDone) break;
    // Without a budget a slice only returns unfinished when the parser waits for data.
    if (parserStopped) ASRaise(kIPErrDataNotYet);
    // A machine that neither draws nor reports has nothing left to play.
    if (runState == before && current->parser->State() == kIPStateFinished) break;
  }
  if (first.code) ASRaise(first.code);
  return stopped ? 0 : 1;
}

ASInt32 IPMachine::EnumPathPoints(ASUns32 offset, PathPointsProc proc, void* data) {
  if (!proc) return 1;
  PointsClient client(proc, data);
  PathSegmentEnumerator(offset, &client);
  return client.answer() == 0 ? 0 : 1;
}
