// The built-in handler objects: each carries a copy of one template record whose owner's word
// points back at the object, and the action type it answers.
#pragma once

#include "actions/pd_action_handlers.h"
#include "support/core/as_memory.h"

class CPDActionHandler : public LarkStdBase {
 public:
  explicit CPDActionHandler(ASAtom actionType);
  CPDActionHandler(const CPDActionHandler&) = delete;
  CPDActionHandler& operator=(const CPDActionHandler&) = delete;
  ~CPDActionHandler() override = default;
  virtual ASBool CanCopy(PDAction action);
  virtual ASBool CanPaste(PDDoc doc, void* data);
  virtual void* Copy(PDAction action);
  // Raises the bare code 3 for null data.
  virtual void Paste(PDAction* action, PDDoc doc, void* data);
  virtual void FreeCopyData(void* data);

  PDActionHandlerRec record;  // registered; its size word is sizeof the record
  ASAtom type;
};

class CGotoAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CGotoRAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CGotoEAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CURIAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CNamedAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CHideAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CLaunchAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CThreadAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};
class CSetOCGStateAction final : public CPDActionHandler {
  using CPDActionHandler::CPDActionHandler;
};

// The handler object of one of the nine built-in types, or null for another type.
CPDActionHandler* PDActionNewBuiltinHandler(ASAtom type);
