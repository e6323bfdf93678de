// The copier: one object into a target document with what it holds directly and, on request,
// what it reaches through references. Work queues instead of recursion keep the machine stack
// flat; the memo map makes every indirect source object one copy, cycles included.
#include "cos/cos_copy.h"

#include "cos/cos_bodies_private.h"
#include "cos/cos_streams_private.h"

namespace {

// Copies an object into a target document. CosObjCopy answers simple direct values itself and
// gives the rest to a CosObjCopyMachine, whose Rule decides whether a handle is copied, kept or
// made null. CopyOne creates containers empty and queues a job, and Run works through the queues,
// where filling one container may queue more. Stream data come last, once the dictionaries are
// complete.
bool IsExtendedName(ASUns32 value) { return value >= kCosExtendedNameBase && value != ASAtomNull; }

class CosObjCopyMachine {
 public:
  CosObjCopyMachine(CosDoc source, CosDoc target, bool copyIndirect)
      : source_(source), target_(target), copyIndirect_(copyIndirect ? 1 : 0) {}
  virtual ~CosObjCopyMachine() = default;

  CosObj Run(CosObj root) {
    // While this is set, Rule copies an indirect root even without copyIndirect. It is cleared
    // before the jobs run, so references inside the root follow the normal rule.
    root_ = 1;
    const CosObj result = Rule(root);
    root_ = 0;
    while (!dictJobs_.empty() || !arrayJobs_.empty()) {
      if (!dictJobs_.empty()) {
        // Taken by value, because the element is gone after pop_front.
        const Job job = dictJobs_.front();
        dictJobs_.pop_front();
        RunDictJob(job);
      } else {
        const Job job = arrayJobs_.front();
        arrayJobs_.pop_front();
        RunArrayJob(job);
      }
    }
    // A stream job queues nothing new, so one pass at the end is enough. By then each dictionary
    // handed to CosStreamSetData has been filled.
    while (!streamJobs_.empty()) {
      const StreamJob job = streamJobs_.front();
      streamJobs_.pop_front();
      RunStreamJob(job);
    }
    return result;
  }

 private:
  struct Job {
    CosObj source;
    CosObj copy;
  };
  struct StreamJob {
    CosObj source;
    CosObj copy;
    CosObj dict;
  };

  CosObj Rule(CosObj obj) {
    if (!obj.indirect) return CopyOne(obj, false);
    if (copyIndirect_ || root_) return CopyOne(obj, true);
    // Within one document the old handle still names the same object; in another its number would
    // mean something else, so it becomes null.
    if (source_ == target_) return obj;
    return CosNewNull();
  }

  CosObj CopyOne(CosObj x, bool memo) {
    if (memo) {
      const auto found = memo_.find(x);
      if (found != memo_.end()) return found->second;
    }
    const ASUns16 indirect = memo ? 1 : 0;
    CosObj copy = CosNewNull();
    switch (CosObjGetRawType(x)) {
      case CosInteger:
      case CosInteger64:
      case CosReal:
      case CosBoolean:
      case CosString:
        copy = CosNewValueLike(x, target_, indirect);
        break;
      case CosName:
        copy = CosNewNameForDoc(target_, indirect, CosNameValue(x));
        break;
      case CosDict:
        // The copy is still empty here and enters the memo below before its job runs. If A refers
        // to B and B back to A, the job for B finds A's copy in the memo and the cycle closes.
        copy = CosNewDict(target_, indirect);
        dictJobs_.push_back({x, copy});
        break;
      case CosArray:
        copy = CosNewArray(target_, indirect, 0);
        arrayJobs_.push_back({x, copy});
        break;
      case CosStream: {
        copy = CosNewEmptyStream(target_);
        // Entered before the dictionary is copied, so a reference back to the stream from its
        // own dictionary finds this copy.
        if (memo) memo_.emplace(x, copy);
        const CosObj dict = Rule(CosStreamDict(x));
        streamJobs_.push_back({x, copy, dict});
        return copy;
      }
      default:
        break;
    }
    if (memo) memo_.emplace(x, copy);
    return copy;
  }

  struct DictWalk {
    CosObjCopyMachine* machine;
    CosObj copy;
  };

  void RunDictJob(const Job& job) {
    DictWalk walk{this, job.copy};
    CosObjEnum(
        job.source,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          auto* w = static_cast<DictWalk*>(data);
          const CosObj copied = w->machine->Rule(value);
          CosDictPutByNameObj(w->copy, w->machine->KeyInTarget(key), copied);
          return 1;
        },
        &walk);
  }

  void RunArrayJob(const Job& job) {
    const ASInt32 n = CosArrayLength(job.source);
    // The copy starts with length 0 and grows in index order.
    for (ASInt32 i = 0; i < n; ++i) CosArrayPut(job.copy, i, Rule(CosArrayGet(job.source, i)));
  }

  void RunStreamJob(const StreamJob& job) {
    // The data are read through the decrypted mode, so the copy does not carry bytes enciphered
    // for the source.
    const ASIOStm data = CosStreamOpenIOStm(job.source, kCosOpenDecryptedNoExternal);
    CosStreamSetData(job.copy, data, -1, 0, job.dict, CosNewNull(), -1,
                     CosStreamDataIsReferenced(job.source));
  }

  // A key naming an extended name of the source takes a reference in the target.
  CosObj KeyInTarget(CosObj key) const {
    if (!key.indirect && key.kind == CosName && IsExtendedName(key.value))
      return CosNewNameForDoc(target_, 0, key.value);
    return key;
  }

  CosDoc source_;
  CosDoc target_;
  ASUns8 copyIndirect_;
  ASUns8 root_ = 0;
  AS_map<CosObj, CosObj, CosObjLess> memo_;
  std::deque<Job, CosAllocator<Job>> dictJobs_;
  std::deque<Job, CosAllocator<Job>> arrayJobs_;
  std::deque<StreamJob, CosAllocator<StreamJob>> streamJobs_;
};

}  // namespace

CosObj CosNewValueLike(CosObj src, CosDoc target, ASUns16 indirect) {
  switch (CosObjGetRawType(src)) {
    case CosInteger:
      return CosNewInteger(target, indirect, CosIntegerValue(src));
    case CosInteger64:
      return CosNewInteger64(target, indirect, CosInteger64Value(src));
    case CosReal:
      return CosNewFloat(target, indirect, CosFloatValue(src));
    case CosBoolean:
      return CosNewBoolean(target, indirect, CosBooleanValue(src) ? 1 : 0);
    case CosString: {
      ASInt32 length = 0;
      // The length travels with the pointer, so zero bytes inside the string do not cut it short.
      const char* bytes = CosStringValue(src, &length);
      return CosNewString(target, indirect, bytes, length);
    }
    default:
      return CosNewNull();
  }
}

CosObj CosObjCopy(CosObj obj, CosDoc target, ASBool copyIndirect) {
  if (!obj.indirect && obj.kind <= CosName) {
    // The returned handle is not needed. The call is made for the reference the target takes on
    // the name, as in KeyInTarget.
    if (obj.kind == CosName && IsExtendedName(obj.value)) CosNewNameForDoc(target, 0, obj.value);
    return obj;
  }
  CosObjCopyMachine machine(CosObjGetDoc(obj), target, copyIndirect != 0);
  return machine.Run(obj);
}
