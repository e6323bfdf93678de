// Document-independent copies of actions: read from an action dictionary in one document, written
// as an equal action into another. One class per supported action type.
#pragma once

#include <vector>

#include "document/pd_action.h"
#include "document/pd_embedded_file.h"
#include "support/core/as_memory.h"

// Unusable handlers, clip records and malformed actions raise this bare code.
constexpr ASErrorCode kPDActionErrUnusable = 3;

class CPDActionHandlerData : public LarkStdBase {
 public:
  CPDActionHandlerData() = default;
  CPDActionHandlerData(const CPDActionHandlerData&) = delete;
  CPDActionHandlerData& operator=(const CPDActionHandlerData&) = delete;
  ~CPDActionHandlerData() override = default;
  // Whether the copy can become an action in that document.
  virtual ASBool IsValid(PDDoc) { return true; }
  // Writes a new indirect action dictionary into the target.
  virtual void CreateAction(CosObj* action, PDDoc target) = 0;
};

// The copy of an action, or null for a type without data or an action the reader refuses. The
// readers of URI, Named and Hide let errors of the object layer through; the others answer null.
CPDActionHandlerData* PDActionNewData(PDAction action);

// A copy of a string's bytes with their length; zero bytes inside are kept.
class CPDActionBytes {
 public:
  CPDActionBytes() = default;
  CPDActionBytes(const CPDActionBytes& other);
  CPDActionBytes& operator=(const CPDActionBytes& other);
  ~CPDActionBytes();
  void Set(CosObj string);
  void Set(const char* bytes, ASInt32 length);
  bool Present() const { return bytes_ != nullptr; }
  const char* Bytes() const { return bytes_; }
  ASInt32 Length() const { return length_; }
  bool Equals(const char* bytes, ASInt32 length) const;
  CosObj NewString(CosDoc doc) const;

 private:
  char* bytes_ = nullptr;
  ASInt32 length_ = 0;
};

// A file specification as its device-independent path and the name of its file system.
struct CPDActionFileSpec {
  ASAtom fileSys = ASAtomNull;
  CPDActionBytes path;
  // Reads F-style values (a string or a dictionary); false when the path is empty.
  bool Read(CosObj spec);
  // A new direct Filespec dictionary with the path as F (and FS when the target's file system
  // has another name).
  CosObj Write(PDDoc target) const;
};

class CURIActionData final : public CPDActionHandlerData {
 public:
  static CURIActionData* Read(PDAction action);
  void CreateAction(CosObj* action, PDDoc target) override;

  void* reserved = nullptr;
  CPDActionBytes uri;
  ASInt32 isMap = -1;
};

class CNamedActionData final : public CPDActionHandlerData {
 public:
  static CNamedActionData* Read(PDAction action);
  void CreateAction(CosObj* action, PDDoc target) override;

  ASAtom name = ASAtomNull;
};

class CHideActionData final : public CPDActionHandlerData {
 public:
  static CHideActionData* Read(PDAction action);
  void CreateAction(CosObj* action, PDDoc target) override;

  std::vector<CPDActionBytes> names;
  ASInt32 hide = -1;
};

class CLaunchActionData final : public CPDActionHandlerData {
 public:
  static CLaunchActionData* Read(PDAction action);
  void CreateAction(CosObj* action, PDDoc target) override;

  CPDActionFileSpec file;
  ASUns16 hasWin = 0;
  CPDActionBytes winF, winD, winO, winP;
  ASInt32 newWindow = -1;
};

class CThreadActionData final : public CPDActionHandlerData {
 public:
  static CThreadActionData* Read(PDAction action);
  void CreateAction(CosObj* action, PDDoc target) override;

  CosType destKind = CosNull;  // CosInteger, CosString, or CosDict for a thread
  CPDActionBytes destText;     // the string, or the thread's title
  ASInt32 destIndex = -1;
  CPDActionFileSpec file;
  CosType beadKind = CosNull;  // CosInteger, or CosDict for a bead
  ASInt32 beadIndex = -1;
};

// One level of a GoToE target chain.
class CGoToETarget : public CPDFileAttachmentOpenParams {
 public:
  CGoToETarget() = default;
  CGoToETarget(const CGoToETarget& other) = default;
  CGoToETarget& operator=(const CGoToETarget& other) = default;

  ASAtom relation = ASAtomNull;  // P or C
  CPDActionBytes pageName;       // a named destination given as P
  CPDActionBytes annotName;      // A given as a string
  bool hasFileName = false;      // N given, also when empty
};

class CGotoActionData final : public CPDActionHandlerData {
 public:
  enum DestKind : ASInt32 { kNone = 0, kExplicit = 1, kName = 2, kString = 3 };
  static constexpr ASInt32 kMaxParams = 4;
  static constexpr ASInt32 kMaxTargets = 999;

  static CGotoActionData* Read(PDAction action);
  ASBool IsValid(PDDoc target) override;
  void CreateAction(CosObj* action, PDDoc target) override;
  // The destination alone, as a new direct object of the target; raises the bare code 3 when
  // the target has no page at an explicit destination's index.
  CosObj CreateDest(PDDoc target) const;
  // Fills the copy; raises the bare code 3 for a malformed action.
  void ReadFrom(PDAction action);

  ASAtom type = ASAtomNull;
  ASInt32 destKind = kNone;
  ASInt32 pageIndex = -1;
  ASAtom fit = ASAtomNull;
  ASFixed params[kMaxParams] = {};
  ASInt32 paramCount = 0;
  ASUns16 nullMask = 0;
  ASAtom destName = ASAtomNull;
  CPDActionBytes destString;
  CPDActionFileSpec file;
  ASInt32 newWindow = -1;
  std::vector<CGoToETarget> targets;

 private:
  void ReadDest(CosObj dest);
  void ReadTargets(CosObj first);
};

class CSetOCGStateActionData final : public CPDActionHandlerData {
 public:
  struct StateInfo {
    ASAtom state = ASAtomNull;
    std::vector<ASInt32> groups;  // ascending indexes into the source's OCProperties/OCGs
  };

  static CSetOCGStateActionData* Read(PDAction action);
  CSetOCGStateActionData();
  ~CSetOCGStateActionData() override;
  ASBool IsValid(PDDoc target) override;
  void CreateAction(CosObj* action, PDDoc target) override;
  // The source document closes: forget it and its groups.
  void SourceWillClose(PDDoc doc);

  ASAtom type = ASAtomNull;
  std::vector<StateInfo> states;
  ASUns16 preserveRB = 1;
  PDDoc source = nullptr;
};
