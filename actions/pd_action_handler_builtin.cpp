// The built-in action handlers: one object per action type over one template record, each making
// its copies with the action data of its type.
#include "actions/pd_action_handler_builtin.h"

#include <memory>
#include <string>

#include "actions/pd_action_data.h"

namespace {

// Works only for records whose clientData the CPDActionHandler constructor set, since the cast is
// unchecked.
CPDActionHandler* HandlerObject(PDActionHandler handler) {
  return static_cast<CPDActionHandler*>(handler->clientData);
}

ASAtom BuiltinGetType(PDActionHandler handler) { return HandlerObject(handler)->type; }

ASBool BuiltinCanCopy(PDActionHandler handler, PDAction action) {
  return HandlerObject(handler)->CanCopy(action);
}

void* BuiltinCopy(PDActionHandler handler, PDAction action) {
  return HandlerObject(handler)->Copy(action);
}

ASBool BuiltinCanPaste(PDActionHandler handler, PDDoc doc, void* data) {
  return HandlerObject(handler)->CanPaste(doc, data);
}

// The action starts as the null object and is filled through the pointer; a raise from Paste
// leaves without returning it.
PDAction BuiltinPaste(PDActionHandler handler, PDDoc doc, void* data) {
  PDAction action = CosNewNull();
  HandlerObject(handler)->Paste(&action, doc, data);
  return action;
}

void BuiltinFreeCopyData(PDActionHandler handler, void* data) {
  HandlerObject(handler)->FreeCopyData(data);
}

// The record lies inside the object being deleted, so the handler pointer is dead once this
// returns.
void BuiltinDestroy(PDActionHandler handler) {
  if (handler->clientData) delete HandlerObject(handler);
}

// The initializers follow the member order of PDActionHandlerRec. The size covers the whole
// record, so PD_ACTION_HANDLER_HAS finds every callback through Destroy.
constexpr PDActionHandlerRec kBuiltinTemplate = {
    sizeof(PDActionHandlerRec), nullptr,       &BuiltinGetType,      &BuiltinCanCopy, &BuiltinCopy,
    &BuiltinCanPaste,           &BuiltinPaste, &BuiltinFreeCopyData, &BuiltinDestroy};

}  // namespace

// The template has a null clientData, so each copy must be pointed at its own object before a
// callback runs.
CPDActionHandler::CPDActionHandler(ASAtom actionType) : record(kBuiltinTemplate), type(actionType) {
  record.clientData = this;
}

// Makes a full copy of the action and drops it at once, so the answer agrees with what Copy would
// give.
ASBool CPDActionHandler::CanCopy(PDAction action) {
  std::unique_ptr<CPDActionHandlerData> data(PDActionNewData(action));
  return data ? 1 : 0;
}

ASBool CPDActionHandler::CanPaste(PDDoc doc, void* data) {
  return data ? static_cast<CPDActionHandlerData*>(data)->IsValid(doc) : 0;
}

// The caller owns the result, null when the action gives no copy, and hands it back to
// FreeCopyData.
void* CPDActionHandler::Copy(PDAction action) { return PDActionNewData(action); }

void CPDActionHandler::Paste(PDAction* action, PDDoc doc, void* data) {
  if (!data) ASRaise(kPDActionErrUnusable);
  static_cast<CPDActionHandlerData*>(data)->CreateAction(action, doc);
}

void CPDActionHandler::FreeCopyData(void* data) { delete static_cast<CPDActionHandlerData*>(data); }

// Names match exactly, case included. The caller owns the new object until its record is
// registered, after which Destroy deletes it.
CPDActionHandler* PDActionNewBuiltinHandler(ASAtom type) {
  const std::string name = ASAtomGetString(type);
  if (name == "GoTo") return new CGotoAction(type);
  if (name == "GoToR") return new CGotoRAction(type);
  if (name == "GoToE") return new CGotoEAction(type);
  if (name == "URI") return new CURIAction(type);
  if (name == "Named") return new CNamedAction(type);
  if (name == "Hide") return new CHideAction(type);
  if (name == "Launch") return new CLaunchAction(type);
  if (name == "Thread") return new CThreadAction(type);
  if (name == "SetOCGState") return new CSetOCGStateAction(type);
  return nullptr;
}
