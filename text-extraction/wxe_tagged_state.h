// The extraction state of a tagged page: a stack of states mirroring the nesting of marked
// content, each text run carrying a copy of the top. Shared with the tests.
#pragma once

#include <set>
#include <vector>

#include "cos/cos.h"
#include "text-extraction/wxe_finder_private.h"

// State flags of the structure walk.
enum : ASUns32 {
  kWXEAccessReversed = 0x1,
  kWXEAccessActualTextCopy = 0x2,
  kWXEAccessFirstUse = 0x4,
  kWXEAccessBlockStart = 0x8,
  kWXEAccessArtifact = 0x10,
  kWXEAccessDelivered = 0x40,
  kWXEAccessSuspect = 0x80,
};

constexpr ASErrorCode kWXEErrStateUnderflow = 0x40110001;
constexpr ASErrorCode kWXEErrNotElement = 0x40110003;

// One open marked-content sequence: its tag and its MCID (-1 when not linked to the structure).
struct _t_WXEContainerRec {
  ASAtom tag;
  ASInt32 mcid;
};

PDWordAccessControl WXEInitialState();

class WXEBaseStateObject : public LarkStdBase {
 public:
  WXEBaseStateObject(PDDoc doc, PDPage page, PDWordFinderStructItemFn proc, void* clientData)
      : doc_(doc), page_(page), proc_(proc), clientData_(clientData) {}
  virtual ~WXEBaseStateObject() = default;
  // Clears the first-use marks of the top state and copies it out.
  virtual void ConsumeTop(PDWordAccessControl* out);
  // The number of states after the push.
  virtual ASInt32 Push(const PDWordAccessControl& state);
  // Raises 0x40110001 on an empty stack.
  virtual void Pop(PDWordAccessControl* out);
  void Clear() { states_.clear(); }
  ASInt32 Count() const { return static_cast<ASInt32>(states_.size()); }
  // The top state, the initial one when the stack is empty.
  PDWordAccessControl Top() const;

 protected:
  std::vector<PDWordAccessControl> states_;
  PDDoc doc_;
  PDPage page_;
  PDWordFinderStructItemFn proc_;
  void* clientData_;
};

class WXEStateMap : public WXEBaseStateObject {
 public:
  WXEStateMap(PDDoc doc, PDPage page, PDWordFinderStructItemFn proc, PDWordFinder finder);
  void ConsumeTop(PDWordAccessControl* out) override;
  ASInt32 Push(const PDWordAccessControl& state) override;
  void Pop(PDWordAccessControl* out) override;

  // The operator kinds of the page walk: 10 BMC, 13 BDC, 12 EMC; tag -1 for EMC. machine is the
  // content machine (null in tests: the page is the stream for MCID lookups). False stops.
  ASBool MarkedContent(void* machine, ASInt32 kind, ASAtom tag, CosObj properties);
  // A text-showing operation (1 a string, 2 an array).
  ASBool Text(void* machine, ASInt32 kind);
  ASErrorCode Pending() const { return pending_; }
  const std::vector<_t_WXEContainerRec>& Containers() const { return containers_; }
  ASInt32 DepthCount() const { return static_cast<ASInt32>(depths_.size()); }

 private:
  void HandleMarked(void* machine, ASInt32 kind, ASAtom tag, CosObj properties);
  bool DeliverActualText(CosObj properties, ASInt32 mcid, CosObj element, ASAtom* tag);
  void Deliver(CosObj string, ASAtom type);
  bool BlockStarts(ASAtom type, ASInt32 mcid, CosObj element, CosObj stream);
  CosObj BlockAncestor(CosObj element) const;

  WXERoleMap* roleMap_ = nullptr;
  std::set<CosObj, CosObjLess> considered_;
  PDWordFinder finder_;
  ASErrorCode pending_ = 0;
  std::vector<_t_WXEContainerRec> containers_;
  std::vector<ASInt32> depths_;
  ASInt32 lastConsumed_ = 0;
  struct {
    ASAtom type;
    ASInt32 mcid;
    CosObj ancestor;
  } lastBlock_;
  CosObj pageDict_;
};
