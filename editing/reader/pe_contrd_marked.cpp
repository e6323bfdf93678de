// The content reader's marked content: sequences as nested containers in full mode (moved into
// the clip when they only clip) and as begin and end markers in incremental mode, points, and the
// pending markers of the incremental mode that wait for the next painting.
#include <algorithm>

#include "editing/pde_clip.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/reader/pe_contrd_private.h"
#include "imaging/content/ip_parser.h"
#include "support/core/as_warnings.h"

namespace {

// Open sequences deeper than this are refused: containers are written and freed recursively.
constexpr size_t kMaxMarkedDepth = 1000;

struct Properties {
  CosObj dict = CosNewNull();
  ASBool isInline = 0;
};

// Pops the property operand of BDC and DP: an inline dictionary or a name of the resources.
Properties PopProperties(_t_PDEState* s) {
  PEContRd::Operand operand = s->operands.PopOperand();
  Properties props;
  if (operand.kind == kPEOpDict) {
    props.dict = operand.object;
    props.isInline = 1;
  } else if (operand.kind == kPEOpName) {
    props.dict = PEContRdGetResource(s, "Properties", operand.token.Text() + 1);
  } else {
    if (!CosObjIsNull(operand.object)) ASCatchToCode([&] { CosObjDestroyDeep(operand.object); });
    ASRaise(kASErrBadParm);
  }
  return props;
}

// An inline dictionary nobody took is destroyed.
void DropUnused(const Properties& props) {
  if (props.isInline && !CosObjIsNull(props.dict))
    ASCatchToCode([&] { CosObjDestroyDeep(props.dict); });
}

void AddToClipPending(_t_PDEState* s, PDEObject element) {
  if (s->lastAction != kPELastClip) PEContRdOwnClip(s);
  PDEClipAddElem(s->current->clip, kASListAppend, element);
  PEContRdAddPending(s, element, PDEClipGetNumElems(s->current->clip) - 1);
}

void BeginSequence(_t_PDEState* s, ASAtom tag, const Properties& props) {
  PEContRdFlushText(s);
  PEContRdCommitClipText(s);
  const CosObj* dict = CosObjIsNull(props.dict) ? nullptr : &props.dict;
  if (!s->incremental) {
    if (s->levels.size() > kMaxMarkedDepth) ASRaise(kASErrBadParm);
    PDEObject container = reinterpret_cast<PDEObject>(PDEContainerCreate(tag, dict, props.isInline));
    PDEContent content = nullptr;
    try {
      content = PDEContentCreate();
      PDEContainerSetContent(reinterpret_cast<PDEContainer>(container), content);
      PEContRdPushLevel(s, content, container);
    } catch (...) {
      if (content) PDERelease(content);
      PDERelease(container);
      throw;
    }
    PDERelease(content);
    PDERelease(container);
    return;
  }
  PDEObject marker = PDEBeginContainerCreate(tag, dict, props.isInline);
  try {
    AddToClipPending(s, marker);
  } catch (...) {
    PDERelease(marker);
    throw;
  }
  PDERelease(marker);
}

void AddPlace(_t_PDEState* s, ASAtom tag, const Properties& props) {
  PDEObject place =
      PDEPlaceCreate(CosObjIsNull(props.dict) ? nullptr : &props.dict, tag, props.isInline);
  try {
    if (s->incremental) {
      PEContRdFlushText(s);
      AddToClipPending(s, place);
    } else {
      PEContRdAttachClip(s, place);
      PEContRdAddElem(s, place);
    }
    PEContRdNoteNonPainting(s);
  } catch (...) {
    PDERelease(place);
    throw;
  }
  PDERelease(place);
}

// An EMC that closes nothing is dropped and the page reads on, as other readers of content
// read it; outside handlers of content warnings hear of the first of a parse.
void ReportStrayEnd(_t_PDEState* s) {
  if (s->strayEndReported || !ASExternalWarningWanted(kIPWarningKind)) return;
  s->strayEndReported = 1;
  IPWarningRecord record{1, 0x40100002, "EMC without an open marked-content sequence dropped."};
  void* document = nullptr;
  ASUns32 number = 0;
  ASUns32 generation = 0;
  ASCatchToCode([&] {
    const CosObj contents = PEContRdHeldValue(&s->contents);
    const CosObj stream = s->streamCount < 0 || s->streamIndex <= 0
                              ? contents
                              : CosArrayGet(contents, s->streamIndex - 1);
    if (CosDoc doc = PDECosObjGetDocOrNull(stream)) document = CosDocGetClientData(doc);
    if (CosObjIsIndirect(stream)) {
      number = CosObjGetID(stream);
      generation = CosObjGetGeneration(stream);
    }
  });
  ASExternalWarningDispatch(kIPWarningKind, kIPWarningSubkind, document, number, generation,
                            &record);
}

// Full mode: closes the innermost sequence into its container.
void EndSequenceFull(_t_PDEState* s) {
  PEContRdLevel* level = PEContRdInnermostLevel(s);
  if (!level->container) ASRaise(0x40100002);
  if (!level->inTextAtPush && s->inText) s->btSequenceEndedInside = 1;
  PDEObject container = level->container;
  PDEAddRef(container);
  struct Hold {
    PDEObject object;
    ~Hold() { PEContRdReleaseSlot(object); }
  } hold{container};
  PDEContent inner = level->content;
  const ASInt32 n = PDEContentGetNumElems(inner);
  const ASInt32 a = static_cast<ASInt32>(level->clipPositions.size());
  const bool painted = level->painted != 0;
  const ASInt32 lengthAtPush = level->clipLengthAtPush;
  PDEClip clipAtPush = level->clipAtPush;
  if (clipAtPush) PDEAddRef(clipAtPush);
  struct HoldClip {
    PDEObject object;
    ~HoldClip() { PEContRdReleaseSlot(object); }
  } holdClip{clipAtPush};
  if (!painted && lengthAtPush < PDEClipGetNumElems(s->current->clip) && n == a) {
    // Only clipping happened: the sequence moves into the clip, its non-painting elements put
    // back where they stood among the clip's members.
    const AS_vector<PEContRdClipPos> positions = level->clipPositions;
    PEContRdOwnClip(s);
    PDEClip clip = s->current->clip;
    ASInt32 inserted = 0;
    for (ASInt32 c = 0; c < n; ++c) {
      PDEObject element = PDEContentGetElem(inner, 0);
      PDEAddRef(element);
      struct HoldElement {
        PDEObject object;
        ~HoldElement() { PEContRdReleaseSlot(object); }
      } holdElement{element};
      const PEContRdClipPos& pos = positions[static_cast<size_t>(c)];
      if (pos.elementIndex == -1) {
        PDEClipAddElem(clip, pos.clipIndex + inserted - 1, element);
        ++inserted;
      } else {
        PDEObject member = PDEClipGetElem(clip, pos.clipIndex + inserted);
        PDEContent target = nullptr;
        if (member && member->type == kPDEGroup) target = PDEGroupGetContent(member);
        if (member && member->type == kPDEContainer)
          target = PDEContainerGetContent(reinterpret_cast<PDEContainer>(member));
        if (target) PDEContentAddElem(target, pos.elementIndex - 1, element);
      }
      PDEContentRemoveElem(inner, 0);
    }
    const ASInt32 end = PDEClipGetNumElems(clip);
    PEContRdPopLevel(s);
    for (ASInt32 i = lengthAtPush; i < end; ++i)
      PDEContentAddElem(inner, 0x7FFFFFFE, PDEClipGetElem(clip, i));
    PDEClipRemoveElems(clip, lengthAtPush, end - lengthAtPush);
    PDEClipAddElem(clip, kASListAppend, container);
  } else {
    PEContRdPopLevel(s);
    if (clipAtPush && PDEClipGetNumElems(clipAtPush) > 0) PDEElementSetClip(container, clipAtPush);
    PEContRdAddElem(s, container);
    if (!painted && n == a)
      PEContRdNoteNonPainting(s);
    else
      PEContRdMarkPainted(s);
  }
}

// Incremental mode: an end marker, or, when the clip changed inside the sequence, a container
// made in the clip from the markers.
void EndSequenceIncremental(_t_PDEState* s) {
  PEContRdFlushText(s);
  PEContRdCommitClipText(s);
  PDEObject end = PDEEndContainerCreate();
  struct Hold {
    PDEObject object;
    ~Hold() { PEContRdReleaseSlot(object); }
  } hold{end};
  ASInt32 depth = 0;
  ASInt32 match = -1;
  for (ASInt32 i = static_cast<ASInt32>(s->pending.size()) - 1; i >= 0; --i) {
    const ASInt16 type = s->pending[static_cast<size_t>(i)]->element->type;
    if (type == kPDEEndContainer) {
      ++depth;
    } else if (type == kPDEBeginContainer) {
      if (depth == 0) {
        match = i;
        break;
      }
      --depth;
    }
  }
  if (match < 0) {
    PEContRdFlushPending(s);
    PEContRdAddElem(s, end);
    return;
  }
  PEContRdPending* begin = s->pending[static_cast<size_t>(match)];
  if (!begin->clipChanged) {
    AddToClipPending(s, end);
    return;
  }
  // Members from the begin marker on become one container; nested marker spans become
  // containers of their own.
  PEContRdOwnClip(s);
  PDEClip clip = s->current->clip;
  const ASInt32 at = PDEClipGetNumElems(clip) > begin->clipIndex &&
                             PDEClipGetElem(clip, begin->clipIndex) == begin->element
                         ? begin->clipIndex
                         : -1;
  if (at >= 0) {
    AS_vector<PDEObject> stack;  // open containers, outermost first
    auto open = [&](PDEObject marker) {
      CosObj dict;
      ASBool isInline = 0;
      const bool has = PDEBeginContainerGetDict(marker, &dict, &isInline) != 0;
      PDEObject made = reinterpret_cast<PDEObject>(
          PDEContainerCreate(PDEBeginContainerGetTag(marker), has ? &dict : nullptr, isInline));
      PDEContent content = PDEContentCreate();
      PDEContainerSetContent(reinterpret_cast<PDEContainer>(made), content);
      PDERelease(content);
      stack.push_back(made);
    };
    auto close = [&]() {
      PDEObject done = stack.back();
      stack.pop_back();
      if (!stack.empty())
        PDEContentAddElem(PDEContainerGetContent(reinterpret_cast<PDEContainer>(stack.back())),
                          0x7FFFFFFE, done);
      return done;
    };
    PDEObject outer = nullptr;
    try {
      open(PDEClipGetElem(clip, at));
      const ASInt32 count = PDEClipGetNumElems(clip);
      for (ASInt32 i = at + 1; i < count; ++i) {
        PDEObject member = PDEClipGetElem(clip, i);
        if (member->type == kPDEBeginContainer) {
          open(member);
        } else if (member->type == kPDEEndContainer && stack.size() > 1) {
          PDERelease(close());
        } else if (member->type != kPDEEndContainer) {
          PDEContentAddElem(PDEContainerGetContent(reinterpret_cast<PDEContainer>(stack.back())),
                            0x7FFFFFFE, member);
        }
      }
      while (stack.size() > 1) PDERelease(close());
      outer = close();
      PDEClipRemoveElems(clip, at, count - at);
      PDEClipAddElem(clip, kASListAppend, outer);
    } catch (...) {
      for (PDEObject made : stack) ASCatchToCode([&] { PDERelease(made); });
      if (outer) ASCatchToCode([&] { PDERelease(outer); });
      throw;
    }
    PDERelease(outer);
  }
  while (static_cast<ASInt32>(s->pending.size()) > match) {
    PEContRdPending* record = s->pending.back();
    s->pending.pop_back();
    PEContRdReleaseSlot(record->element);
    PEContRdReleaseSlot(record->clip);
    delete record;
  }
}

// Pops the properties, then the tag of BDC and DP; ASAtomNull when the skip flag leaves nothing
// to do (an inline dictionary is then dropped).
ASAtom PopTagWithProperties(_t_PDEState* s, Properties* props) {
  *props = PopProperties(s);
  try {
    const ASAtom tag = ASAtomFromString(s->operands.PopName().c_str());
    if (!s->skipMarkedContent) return tag;
  } catch (...) {
    DropUnused(*props);
    throw;
  }
  DropUnused(*props);
  return ASAtomNull;
}

}  // namespace

void PEContRdOpBeginMarked(_t_PDEState* s) {
  const ASAtom tag = ASAtomFromString(s->operands.PopName().c_str());
  // Extra operands before the tag are dropped.
  s->operands.Clear();
  if (s->skipMarkedContent) return;
  BeginSequence(s, tag, Properties());
  s->lastAction = kPELastElement;
}

void PEContRdOpBeginMarkedDict(_t_PDEState* s) {
  Properties props;
  const ASAtom tag = PopTagWithProperties(s, &props);
  if (tag == ASAtomNull) return;
  // From here the container or marker owns an inline dictionary.
  BeginSequence(s, tag, props);
  s->lastAction = kPELastElement;
}

void PEContRdOpPoint(_t_PDEState* s) {
  const ASAtom tag = ASAtomFromString(s->operands.PopName().c_str());
  if (s->skipMarkedContent) return;
  AddPlace(s, tag, Properties());
  s->lastAction = kPELastElement;
}

void PEContRdOpPointDict(_t_PDEState* s) {
  Properties props;
  const ASAtom tag = PopTagWithProperties(s, &props);
  if (tag == ASAtomNull) return;
  AddPlace(s, tag, props);
  s->lastAction = kPELastElement;
}

void PEContRdOpEndMarked(_t_PDEState* s) {
  if (s->skipMarkedContent) return;
  if (s->incremental) {
    EndSequenceIncremental(s);
  } else if (!PEContRdInnermostLevel(s)->container) {
    // Dropped without a trace: the page reads as if it were not there.
    ReportStrayEnd(s);
    return;
  } else {
    PEContRdFlushText(s);
    PEContRdCommitClipText(s);
    EndSequenceFull(s);
  }
  s->lastAction = kPELastElement;
}

void PEContRdCloseOpenSequences(_t_PDEState* s) {
  if (s->incremental) return;
  while (s->levels.size() > 1) EndSequenceFull(s);
}

// ---- Pending records ----

void PEContRdAddPending(_t_PDEState* s, PDEObject element, ASInt32 clipIndex) {
  auto* record = new PEContRdPending(element, 0, clipIndex, s->current->clip);
  try {
    s->pending.push_back(record);
  } catch (...) {
    delete record;
    throw;
  }
  PDEAddRef(element);
  PDEAddRef(record->clip);
}

void PEContRdFlushPending(_t_PDEState* s) {
  if (s->pending.empty()) return;
  // Each element leaves every clip of the state stack (each clip object once), last first.
  AS_vector<PDEClip> clips;
  for (FullStateRec* rec : s->states)
    if (std::find(clips.begin(), clips.end(), rec->clip) == clips.end()) clips.push_back(rec->clip);
  for (PEContRdPending* record : s->pending)
    if (std::find(clips.begin(), clips.end(), record->clip) == clips.end())
      clips.push_back(record->clip);
  for (size_t r = s->pending.size(); r-- > 0;) {
    PEContRdPending* record = s->pending[r];
    for (PDEClip clip : clips) {
      if (PDEClipGetElem(clip, record->clipIndex) == record->element) {
        PDEClipRemoveElems(clip, record->clipIndex, 1);
        continue;
      }
      for (ASInt32 i = PDEClipGetNumElems(clip) - 1; i >= 0; --i)
        if (PDEClipGetElem(clip, i) == record->element) {
          PDEClipRemoveElems(clip, i, 1);
          break;
        }
    }
  }
  while (!s->pending.empty()) {
    PEContRdPending* record = s->pending.front();
    s->pending.erase(s->pending.begin());
    struct Free {
      PEContRdPending* record;
      ~Free() {
        PEContRdReleaseSlot(record->element);
        PEContRdReleaseSlot(record->clip);
        delete record;
      }
    } free{record};
    if (PDEClipGetNumElems(record->clip) > 0) PDEElementSetClip(record->element, record->clip);
    PEContRdAddElem(s, record->element);
  }
}
