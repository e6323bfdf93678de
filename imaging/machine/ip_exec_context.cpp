// Execution contexts: their reset, copy and tear-down, and the page font cache.
#include "imaging/content/ip_parser.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_forms.h"

// Manages the state of one level of running content, from creation through copying and reset to
// destruction, with the table from font names to indexes, where an unknown name gives -1.
// IPMachine::PushExecContext copies the context below and then overwrites what belongs to the new
// level, so the copy takes over shared references but no owned arrays. Reset binds a context to a
// parser and puts it at the start of that parser's content.
ASInt64 PageFontInfo::FindFontIndex(const CTesselStringAtom& name) const {
  const auto it = map_.find(name.get());
  return it == map_.end() ? -1 : static_cast<ASInt64>(it->second.index);
}

// Storing a name again replaces its index: after 3 and then 5 for one name, FindFontIndex answers
// 5.
void PageFontInfo::Store(const CTesselStringAtom& name, ASUns32 index) {
  map_.insert_or_assign(name.get(), Entry{name, index});
}

IPExecContext::IPExecContext() = default;

void IPExecContextSetRunBlock(IPMachine* machine, const ASInt32 words[8]) {
  if (!machine || !machine->current || !words) ASRaise(kASErrBadParm);
  // The eight words are four consecutive pairs, one per cursor kind: kind 2 takes words[4] and
  // words[5]. Only execCursor changes; the chunks and the operand cursor stay as they were.
  for (int kind = 0; kind < 4; ++kind)
    machine->current->execCursor.pair[kind] = IPCursorPair{words[2 * kind], words[2 * kind + 1]};
}

IPExecContext::IPExecContext(ASUns16 limitOn, ASInt32 shown, ASInt32 limit)
    : glyphLimitOn(limitOn), glyphsShown(shown), glyphLimit(limit) {}

// The bounds list and update rectangles stay with the original: two contexts freeing one list
// would free it twice.
IPExecContext::IPExecContext(const IPExecContext& other)
    : LarkStdBase(),
      glyphLimitOn(other.glyphLimitOn),
      glyphsShown(other.glyphsShown),
      glyphLimit(other.glyphLimit),
      parser(other.parser),
      parserRef(other.parserRef),
      pageFonts(other.pageFonts),
      formHadOPI(other.formHadOPI),
      pollProgress(other.pollProgress),
      operandCursor(other.operandCursor),
      operatorStart(other.operatorStart),
      execCursor(other.execCursor),
      textObjectStart(other.textObjectStart),
      flags(other.flags),
      operatorCursor(other.operatorCursor),
      textObjectRecord(other.textObjectRecord),
      textObjectDepth(other.textObjectDepth),
      ignoreMarkedContent(other.ignoreMarkedContent),
      blendingSpace(other.blendingSpace),
      blendingSpaceIsGroups(other.blendingSpaceIsGroups),
      inheritedBlendingSpace(other.inheritedBlendingSpace),
      hasInheritedBlendingSpace(other.hasInheritedBlendingSpace),
      defaultCMYK(other.defaultCMYK),
      currentForm(other.currentForm),
      currentFormRecord(other.currentFormRecord),
      baseMatrix(other.baseMatrix),
      paintedBounds(other.paintedBounds),
      resources(other.resources),
      resourceOwner(other.resourceOwner),
      replaying(other.replaying),
      currentXObjectRecord(other.currentXObjectRecord),
      currentImage(other.currentImage),
      xobjectBounds(nullptr),
      xobjectMode(other.xobjectMode),
      xobjectCounter(other.xobjectCounter),
      xobjectLimit(other.xobjectLimit),
      xobjectLimitOn(other.xobjectLimitOn),
      xobjectLimitReached(other.xobjectLimitReached),
      xobjectLimitPainted(other.xobjectLimitPainted),
      previous(other.previous),
      imageInProgress(other.imageInProgress),
      updateRects(nullptr) {
  for (int i = 0; i < 4; ++i) chunks[i] = other.chunks[i];
}

IPExecContext::~IPExecContext() {
  // Saved optional-content contexts are keyed by this object's address, so the entry must go
  // before the memory can be reused. After EndForm has already restored it, this call finds
  // nothing.
  IPRestoreOCContext(this);
  if (xobjectBounds) ASArrayDestroy(xobjectBounds);
  if (updateRects) ASArrayDestroy(updateRects);
  // Only contexts a machine made hold entries in the resource cache.
  if (parserRef) IEResCacheDropExecContext(this);
}

void IPExecContext::Reset(const SmartPointer<IPParser>& given) {
  parserRef = given;
  // The raw pointer borrows from parserRef, so the two have to change together.
  parser = given.get();
  formHadOPI = 0;
  pollProgress = 0;
  replaying = 0;
  flags = 0;
  xobjectMode = 0;
  xobjectCounter = 0;
  xobjectLimit = 0;
  xobjectLimitOn = 0;
  xobjectLimitReached = 0;
  xobjectLimitPainted = 0;
  currentXObjectRecord = 0;
  // This pointer runs into a parser's compiled bytes and must not outlive the change of parser.
  operandCursor = nullptr;
  operatorStart = nullptr;
  hasInheritedBlendingSpace = 0;
  textObjectDepth = 0;
  ignoreMarkedContent = 0;
  if (xobjectBounds) ASArrayDestroy(xobjectBounds);
  // Cleared after the free, or the destructor would destroy the array a second time.
  xobjectBounds = nullptr;
  resources = CosNewNull();
  pageFonts = SmartPointer<PageFontInfo>();
  currentImage = Resource<ImageXObject>();
  // A null parser is accepted and leaves an empty cursor.
  execCursor = parser ? parser->StartCursor() : IPCursor{};
  // Makes this the bottom of the chain, where walks such as FormIsRunning stop; contexts below are
  // unlinked, not deleted.
  previous = nullptr;
  baseMatrix = {1, 0, 0, 1, 0, 0};
}
