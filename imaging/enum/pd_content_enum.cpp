// The element callback of content enumeration, the walks of pages, forms and glyph procedures,
// the resource walks and the function-table entries of enumeration and its accessors.
#include "imaging/enum/pd_content_enum.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "document/pd_doc.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/enum/pd_content_draw.h"
#include "imaging/enum/pd_content_element.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_layout.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Pairs a key reported by the content machine with the element kind the client sees. The two
// numberings differ: keys 1 and 2 both become text (kind 0), and key 3 becomes a path (kind 1).
struct KeyKind {
  ASInt32 key;
  ASInt32 kind;
};
// Searched in order.
constexpr KeyKind kKeyKinds[14] = {
    {1, kPDElementText},        {2, kPDElementText},       {3, kPDElementPath},
    {4, kPDElementInlineImage}, {5, kPDElementXObject},    {6, kPDElementSave},
    {7, kPDElementRestore},     {8, kPDElementGlyphWidth}, {9, kPDElementGlyphBounds},
    {13, kPDElementBDC},        {14, kPDElementDP},        {10, kPDElementBMC},
    {11, kPDElementMP},         {12, kPDElementEMC},
};

// A key that is not in the table gives kPDElementNone, which the dispatcher answers with 1, so an
// unfamiliar key does not stop the walk.
ASInt32 KindOfKey(ASInt32 key) {
  for (const KeyKind& entry : kKeyKinds)
    if (entry.key == key) return entry.kind;
  return kPDElementNone;
}

// The machine hands the XObject callback a pointer to the object field of the resolved record it
// is painting; the record around it carries the name and the device bounds.
static_assert(std::is_standard_layout_v<IPXObjectRecord>);
// Steps back from the address in clientProperties by the offset of the object field to reach the
// enclosing record. This holds only while an XObject is being reported: for marked content the
// same field points to a property object, and the result would be a bogus record.
const IPXObjectRecord* XObjectRecordOf(const IPMachine* m) {
  if (!m->clientProperties) return nullptr;
  return reinterpret_cast<const IPXObjectRecord*>(
      reinterpret_cast<const char*>(m->clientProperties) - offsetof(IPXObjectRecord, object));
}

// The starting values describe a plain point, so MP passes through the default branch unchanged
// and reports kPDMarkedPoint with its tag and null properties. DP reports the same code but adds
// the properties, and EMC carries neither tag nor properties.
ASInt16 MarkedContent(const PDContentMonitorRec& mon, ASInt32 kind, const IPMachine* m,
                      void* data) {
  if (!mon.markedContent) return 1;
  ASInt32 code = kPDMarkedPoint;
  bool withProps = false;
  bool withTag = true;
  switch (kind) {
    case kPDElementBMC:
      code = kPDMarkedBegin;
      break;
    case kPDElementBDC:
      code = kPDMarkedBeginProps;
      withProps = true;
      break;
    case kPDElementEMC:
      code = kPDMarkedEnd;
      withTag = false;
      break;
    case kPDElementDP:
      withProps = true;
      break;
    default:
      break;
  }
  // A kind that should carry properties can still arrive with a null pointer; the client then
  // receives a null object and must check its type.
  const CosObj props = withProps && m->clientProperties ? *m->clientProperties : CosNewNull();
  const ASAtom tag = withTag ? m->clientTag : ASAtomNull;
  return mon.markedContent(code, tag, props, data);
}

// Up to two callbacks run for one XObject. The matrix callback comes first and its 0 ends the walk
// before the XObject itself is reported. If the monitor sets both xobject and xobjectByAtom, only
// xobject is called.
ASInt16 XObject(const PDContentMonitorRec& mon, IPMachine* m, void* data) {
  if (mon.xobjectMatrix) {
    ASFixedMatrix ctm;
    ASFixedMatrixFromRealMatrix(&ctm, &m->gstate->ctm);
    if (mon.xobjectMatrix(&ctm, data) == 0) return 0;
  }
  // A monitor that wants only the matrix is finished here, before the record is needed.
  if (!mon.xobject && !mon.xobjectByAtom) return 1;
  const IPXObjectRecord* record = XObjectRecordOf(m);
  if (!record) return 1;
  const ASRealRect real{record->bounds[0], record->bounds[1], record->bounds[2], record->bounds[3]};
  ASFixedRect bounds;
  ASFixedRectFromRealRect(&bounds, &real);
  // A record whose name is not a name object reports ASAtomNull, which the text callback below
  // sees as an empty string rather than a null pointer.
  const ASAtom name =
      CosObjGetType(record->name) == CosName ? CosNameValue(record->name) : ASAtomNull;
  if (mon.xobject) {
    const char* text = name == ASAtomNull ? "" : ASAtomGetString(name);
    return mon.xobject(text ? text : "", &bounds, data);
  }
  return mon.xobjectByAtom(name, record->object, &bounds, record, m, data);
}

// Runs the parser's content with the dispatcher as element callback.
ASBool Walk(const SmartPointer<IPParser>& parser, CosObj contentOwner, CosObj resourceOwner,
            PDOCContext oc, PDContentMonitor monitor, void* clientData) {
  // The padded monitor and the holder live in this frame while the machine keeps a pointer to the
  // holder. That works because the machine is run and deleted before the function returns.
  const PDContentMonitorRec full = PDContentMonitorPad(monitor);
  PDContentMonitorHolder holder{&full, clientData};
  // The machine needs a drawing context even when it only reports elements, so it gets one built
  // on a null port.
  SmartPointer<DrawingContext> drawing(
      new DrawingContext(PDNewNullPort(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
  // The machine is held by a raw pointer, so both the normal path and the catch block have to
  // delete it.
  auto* machine = new IPMachine(parser, drawing, contentOwner, resourceOwner,
                                SmartPointer<PageFontInfo>(), oc, 0, 1);
  ASBool finished = 1;
  try {
    ASExceptionScope frame;
    machine->SetupColor(machine->current->resourceOwner);
    // The callback and its holder must be in place before RunEnumeration, because elements are
    // reported from inside that call.
    machine->clientProc = PDContentEnumMachineProc;
    machine->clientData = &holder;
    finished = machine->RunEnumeration(kIPExecNoXObjects, nullptr);
  } catch (...) {
    // The code is read while the exception is still current, then the machine is freed, and only
    // then is the error raised again. Raising before the delete would leak the machine.
    const ASErrorCode code = ASErrorFromCurrentException();
    delete machine;
    ASRaise(code);
  }
  delete machine;
  return finished;
}

// The content walk of a form or glyph procedure.
ASBool WalkStream(CosObj stream, CosObj owner, PDOCContext oc, PDOCContext* used,
                  PDContentMonitor monitor, void* clientData) {
  const PDContentMonitorRec full = PDContentMonitorPad(monitor);
  PDContentMonitorHolder holder{&full, clientData};
  // Resources are resolved before the walk starts: those of the stream itself if it has any,
  // otherwise those found from its owner upwards. The used pointer is null when the caller does
  // not ask which context was applied.
  return PDContentStreamEnum(stream, PDContentFindResources(stream, owner), oc, used,
                             PDContentEnumMachineProc, &holder);
}

// Guards the public entry points. A null object and an object of another kind raise the same
// error, so code after this call may dereference the object.
void CheckKind(PDContentObject object, ASInt32 kind) {
  if (!object || object->kind != kind) ASRaise(kASErrGeneral);
}

// Anything but a name gives an empty string, as does an atom without text. The ProcSet loop below
// relies on this to skip odd entries.
std::string NameText(CosObj name) {
  if (CosObjGetType(name) != CosName) return std::string();
  const char* text = ASAtomGetString(CosNameValue(name));
  return text ? text : "";
}

// One resource walk over a resources dictionary; 0 when a callback stopped it.
ASBool WalkResources(CosObj resources, PDDoc doc, PDResourceMonitor given, void* data) {
  PDResourceMonitorRec mon{};
  // Copies no more than the client's size word covers into a zeroed record, so callbacks wholly
  // beyond that size stay null. A null monitor leaves them all null.
  if (given) std::memcpy(&mon, given, given->size < sizeof mon ? given->size : sizeof mon);
  // Resources that are not a dictionary count as a finished walk with nothing in it, not as an
  // error.
  if (CosObjGetType(resources) != CosDict) return 1;
  // Carries the walk's state through the untyped pointer that CosObjEnum passes on. The kind field
  // is set before each category, and go brings a stop back out.
  struct Visit {
    PDDoc doc;
    CosObj resources;
    const PDResourceMonitorRec* mon;
    void* data;
    ASInt32 kind;
    ASBool go = 1;
  };
  // Serves the Font, XObject and ColorSpace dictionaries and picks its branch by v.kind. A missing
  // callback returns 1 for the entry and leaves go untouched, so later categories are still
  // visited.
  auto each = [](CosObj key, CosObj value, void* raw) -> ASBool {
    auto& v = *static_cast<Visit*>(raw);
    const std::string name = NameText(key);
    ASInt16 answer = 1;
    if (v.kind == kPDObjectFont) {
      if (!v.mon->font) return 1;
      const CosObj fonts = CosDictGet(v.resources, Key("Font"));
      const CosObj dict = CosDictGet(fonts, CosNameValue(key));
      // An entry under Font that is not a dictionary raises an error instead of being skipped, and
      // so does a document without a font record set. Either one abandons the rest of the walk,
      // but only when the client asked for fonts.
      if (CosObjGetType(dict) != CosDict) ASRaise(kPDErrFontNotInResources);
      DocResourcesRec* res = v.doc ? PDDocGetResourcesRec(v.doc) : nullptr;
      if (!res) ASRaise(kPDErrFontNotInResources);
      const ASUns16 index = PDFontAcquireFromCosObj(res, dict, name.c_str());
      // The object passed to the client lives in this frame, so the client must not keep the
      // pointer after its callback returns.
      PDContentObjectRec font{kPDObjectFont, v.doc, dict, v.resources,
                              DocResourcesRecGetFont(res, index)};
      answer = v.mon->font(&font, name.c_str(), v.data);
    } else if (v.kind == kPDObjectXObject) {
      if (!v.mon->xobject) return 1;
      PDContentObjectRec xobject{kPDObjectXObject, v.doc, value, v.resources, nullptr};
      answer = v.mon->xobject(&xobject, name.c_str(), v.data);
    } else if (v.kind == kPDObjectColorSpace) {
      if (!v.mon->colorSpace) return 1;
      answer = v.mon->colorSpace(name.c_str(), v.data);
    }
    // The answer is stored as well as returned: the return value ends the enumeration of this
    // dictionary, while the stored value tells the outer loop not to start the next category.
    v.go = answer != 0;
    return v.go;
  };
  Visit visit{doc, resources, &mon, data, kPDObjectFont};
  // The array fixes the order in which clients see the categories: fonts, XObjects, procedure
  // sets, then color spaces.
  const struct {
    const char* category;
    ASInt32 kind;
  } order[] = {{"Font", kPDObjectFont},
               {"XObject", kPDObjectXObject},
               {"ProcSet", kPDObjectProcSet},
               {"ColorSpace", kPDObjectColorSpace}};
  for (const auto& step : order) {
    const CosObj category = CosDictGet(resources, Key(step.category));
    visit.kind = step.kind;
    if (step.kind == kPDObjectProcSet) {
      // ProcSet is an array of names rather than a dictionary, so it is walked by index here and
      // never reaches the shared callback.
      if (CosObjGetType(category) != CosArray || !mon.procSet) continue;
      const ASInt32 count = CosArrayLength(category);
      for (ASInt32 i = 0; i < count; ++i) {
        const std::string name = NameText(CosArrayGet(category, i));
        if (name.empty()) continue;
        if (mon.procSet(name.c_str(), data) == 0) return 0;
      }
      continue;
    }
    if (CosObjGetType(category) != CosDict) continue;
    CosObjEnum(category, each, &visit);
    if (!visit.go) return 0;
  }
  return 1;
}

// The client data is tested before the conversion, so a Cos document with no PDDoc attached gives
// null. A resource walk with a null document still reports XObjects and color spaces, but raises
// an error on the first font the client asked for.
PDDoc DocOfObject(CosObj object) {
  const CosDoc cosDoc = CosObjGetDoc(object);
  return cosDoc && CosDocGetClientData(cosDoc) ? PDDocFromCosDoc(cosDoc) : nullptr;
}

// Drops the signature so that functions of different types fit one table. A caller must cast the
// pointer back to the exact signature before calling through it.
template <class Fn>
ASFuncTableProc Proc(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

}  // namespace

PDContentMonitorRec PDContentMonitorPad(PDContentMonitor monitor) {
  PDContentMonitorRec full{};
  // A null monitor becomes a record without callbacks, so the walk still runs the content and each
  // element is answered with 1.
  if (!monitor) return full;
  const size_t size = monitor->size < sizeof full ? monitor->size : sizeof full;
  std::memcpy(&full, monitor, size);
  // A callback the size word cuts into is not the client's.
  const size_t fields[] = {
      offsetof(PDContentMonitorRec, text),          offsetof(PDContentMonitorRec, path),
      offsetof(PDContentMonitorRec, inlineImage),   offsetof(PDContentMonitorRec, xobject),
      offsetof(PDContentMonitorRec, save),          offsetof(PDContentMonitorRec, restore),
      offsetof(PDContentMonitorRec, glyphWidth),    offsetof(PDContentMonitorRec, glyphBounds),
      offsetof(PDContentMonitorRec, xobjectMatrix), offsetof(PDContentMonitorRec, markedContent),
      offsetof(PDContentMonitorRec, unused),        offsetof(PDContentMonitorRec, xobjectByAtom)};
  // With 8-byte pointers text starts at 8 and path at 16. A size of 20 copies all of text but only
  // half of path; 16 + 8 exceeds 20, so path is cleared, while text is kept because 8 + 8 does
  // not. A new callback field must be added to the list above to get this check.
  for (size_t at : fields)
    if (at + sizeof(void*) > size)
      std::memset(reinterpret_cast<char*>(&full) + at, 0, sizeof(void*));
  full.size = static_cast<ASUns32>(size);
  return full;
}

// A missing callback always answers 1, and a client's answer is passed back unchanged, so a stop
// can only come from the client.
ASInt16 PDContentElementDispatch(IPMachine* m, ASInt32 key, ASUns32 elementData,
                                 const ASFixed* operands, PDContentMonitorHolder* holder) {
  if (!m || !holder || !holder->monitor) return 1;
  const PDContentMonitorRec& mon = *holder->monitor;
  void* data = holder->clientData;
  PDContentElementRec element{};
  element.kind = kPDElementNone;
  element.key = key;
  element.machine = m;
  // The element gets its own copy of the graphics state, held by the smart pointer until the
  // dispatcher returns.
  element.gstate = SmartPointer<IEGStateRec>(new IEGStateRec(*m->gstate.get()));
  element.kind = KindOfKey(key);
  switch (element.kind) {
    case kPDElementText:
    case kPDElementPath: {
      PDCMElementProc proc = element.kind == kPDElementText ? mon.text : mon.path;
      if (!proc) return 1;
      element.offset = elementData;
      element.data = IEObjArrayData(m, elementData);
      return proc(&element, data);
    }
    // XObjects are not described by an element record; name, bounds and matrix are read from the
    // machine instead.
    case kPDElementXObject:
      return XObject(mon, m, data);
    case kPDElementInlineImage: {
      if (!mon.inlineImage) return 1;
      // For an inline image elementData is the number the parser looks the image up by, not a
      // record offset as for text and paths. Without a current level or parser the callback still
      // runs, with null data.
      IPParser* parser = m->current ? m->current->parser : nullptr;
      element.data = parser ? parser->GetInlineImage(static_cast<ASInt32>(elementData)) : nullptr;
      return mon.inlineImage(&element, data);
    }
    case kPDElementSave:
      return mon.save ? mon.save(data) : 1;
    case kPDElementRestore:
      return mon.restore ? mon.restore(data) : 1;
    case kPDElementGlyphWidth:
      if (!mon.glyphWidth) return 1;
      // Only the first two operands are the widths; if the machine supplies none, the client sees
      // zero for both.
      return mon.glyphWidth(operands ? operands[0] : 0, operands ? operands[1] : 0, data);
    case kPDElementGlyphBounds: {
      if (!mon.glyphBounds) return 1;
      // Six zeros stand in for missing operands, so the client can read six values without a null
      // check.
      static const ASFixed kNone[6] = {};
      return mon.glyphBounds(operands ? operands : kNone, data);
    }
    case kPDElementBDC:
    case kPDElementDP:
    case kPDElementBMC:
    case kPDElementMP:
    case kPDElementEMC:
      return MarkedContent(mon, element.kind, m, data);
    default:
      return 1;
  }
}

// The machine's callback signature has no room for the element word or the operands, so they are
// picked up from the machine's client fields, which hold them for the element being reported.
ASInt32 PDContentEnumMachineProc(IPMachine* m, ASInt32 key, void* data) {
  return PDContentElementDispatch(m, key, m->clientOperand, m->clientValues,
                                  static_cast<PDContentMonitorHolder*>(data));
}

CosObj PDContentFindResources(CosObj content, CosObj owner) {
  const ASAtom resources = Key("Resources");
  const ASAtom parent = Key("Parent");
  auto dictish = [](CosObj o) {
    return CosObjGetType(o) == CosDict || CosObjGetType(o) == CosStream;
  };
  // The presence of the key decides, not the type of its value: a malformed Resources entry is
  // returned as it stands and the owner is not consulted.
  if (dictish(content) && CosDictKnown(content, resources)) return CosDictGet(content, resources);
  // The search starts at the owner itself before following Parent. A page without Resources thus
  // yields those inherited from the nearest page tree node above it.
  CosObj walk = owner;
  // A Parent chain that loops ends the search.
  for (ASInt32 hops = 0; dictish(walk) && hops < 1024; ++hops) {
    if (CosDictKnown(walk, resources)) return CosDictGet(walk, resources);
    walk = CosDictGet(walk, parent);
  }
  return CosNewNull();
}

ASInt32 PDPageEnumContentElementsEx(PDPage page, PDContentMonitor monitor, void* clientData,
                                   PDOCContext ocContext) {
  const PDDoc doc = PDPageGetDoc(page);
  // A context supplied by the caller is borrowed and never released here. Without one, a copy of
  // the document's context is made, and made stays non-null as the mark that this function must
  // release it.
  PDOCContext made = ocContext ? nullptr : PDOCContextCopy(PDDocGetOCContext(doc));
  PDDrawRec* record = nullptr;
  ASInt32 finished = 1;
  // Errors are turned into a code so that the draw record and the copied context can be given back
  // before the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    record = PDPageAcquireDrawRec(page, 0);
    finished = Walk(record->parser, record->parser->BaseObject(), record->resourceOwner,
                    ocContext ? ocContext : made, monitor, clientData);
  });
  // The release has its own catch, so a failure in it can neither skip the release of the context
  // nor replace the walk's own error.
  ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
  if (made) PDOCContextRelease(made);
  if (code) ASRaise(code);
  return finished;
}

ASInt32 PDPageEnumContentElements(PDPage page, PDContentMonitor monitor, void* clientData) {
  return PDPageEnumContentElementsEx(page, monitor, clientData, nullptr);
}

ASInt32 PDPageEnumContentResources(PDPage page, PDResourceMonitor monitor, void* clientData) {
  PDPageDrawToDisplayListPort(page);
  return WalkResources(PDPageGetResources(page), PDPageGetDoc(page), monitor, clientData);
}

ASBool PDFormEnumContentElementsEx(PDContentObject form, PDContentEnumParams* params) {
  // The object is checked before the parameters, so a wrong object raises kASErrGeneral even when
  // params is null too.
  CheckKind(form, kPDObjectXObject);
  if (!params) ASRaise(kASErrBadParm);
  return WalkStream(form->object, form->owner, params->ocContext, &params->usedContext,
                    params->monitor, params->clientData);
}

ASBool PDFormEnumContentElements(PDContentObject form, PDContentMonitor monitor, void* clientData) {
  CheckKind(form, kPDObjectXObject);
  return WalkStream(form->object, form->owner, nullptr, nullptr, monitor, clientData);
}

ASInt32 PDFormEnumResources(PDContentObject form, PDResourceMonitor monitor, void* clientData) {
  CheckKind(form, kPDObjectXObject);
  // Only the form's own Resources entry is read. Unlike the content walk, this does not fall back
  // to the owner or its parents.
  const CosObj resources = CosDictGet(form->object, Key("Resources"));
  if (CosObjGetType(resources) != CosDict) return CosObjGetType(resources);
  // A form object without a document gets one from its stream, since fonts can only be acquired
  // through a document.
  return WalkResources(resources, form->doc ? form->doc : DocOfObject(form->object), monitor,
                       clientData);
}

ASBool PDGlyphProcEnumContentElementsEx(PDContentObject glyph, PDContentEnumParams* params) {
  CheckKind(glyph, kPDObjectGlyphProc);
  if (!params) ASRaise(kASErrBadParm);
  return WalkStream(glyph->object, glyph->owner, params->ocContext, &params->usedContext,
                    params->monitor, params->clientData);
}

ASBool PDGlyphProcEnumContentElements(PDContentObject glyph, PDContentMonitor monitor,
                                      void* clientData) {
  // The plain variant names no context and does not ask which one was used.
  CheckKind(glyph, kPDObjectGlyphProc);
  return WalkStream(glyph->object, glyph->owner, nullptr, nullptr, monitor, clientData);
}

ASBool PDType3FontEnumGlyphProcs(PDContentObject font, PDGlyphProcEnumProc proc, void* clientData) {
  if (!font || !proc) ASRaise(kASErrBadParm);
  // The font record's dictionary takes precedence; the object's own is used only when no font
  // record is attached.
  const CosObj dict = font->font ? font->font->fontDict : font->object;
  const CosObj procs = CosDictGet(dict, Key("CharProcs"));
  // A font without a CharProcs dictionary counts as a completed walk with no glyphs.
  if (CosObjGetType(procs) != CosDict) return 1;
  struct Visit {
    PDContentObject font;
    CosObj dict;
    PDGlyphProcEnumProc proc;
    void* data;
    ASBool go = 1;
  } visit{font, dict, proc, clientData};
  CosObjEnum(
      procs,
      [](CosObj key, CosObj value, void* raw) -> ASBool {
        auto& v = *static_cast<Visit*>(raw);
        // The font dictionary becomes the owner, so a later content walk of this glyph procedure
        // falls back to the font's Resources when the procedure has none. The record itself lasts
        // only for this call.
        PDContentObjectRec glyph{kPDObjectGlyphProc, v.font->doc, value, v.dict, nullptr};
        // The name text belongs to a temporary string that dies at the end of this statement, so
        // the client must copy it to keep it.
        v.go = v.proc(&glyph, NameText(key).c_str(), v.data) != 0;
        return v.go;
      },
      &visit);
  return visit.go;
}

CosObj PDGlyphProcGetCosObj(PDContentObject glyph) {
  CheckKind(glyph, kPDObjectGlyphProc);
  return glyph->object;
}

// Selectors without a case, such as 171 or 175 to 177, give null, so a caller has to test the
// result. Each number must stay with its function's signature, because the returned type no longer
// shows it.
ASFuncTableProc PDContentEnumPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 166:
      return Proc(&PDContentElementGetMatrix);
    case 167:
      return Proc(&PDContentElementGetGState);
    case 168:
      return Proc(&PDContentElementEnumText);
    case 169:
      return Proc(&PDContentElementGetTextState);
    case 170:
      return Proc(&PDContentElementEnumPath);
    case 172:
      return Proc(&PDContentElementGetImageAttrs);
    case 173:
      return Proc(&PDContentElementGetImageData);
    case 174:
      return Proc(&PDContentElementGetImageLookup);
    case 178:
      return Proc(&PDXObjectReadData);
    case 179:
      return Proc(&PDXObjectEnumFilters);
    case 180:
      return Proc(&PDXObjectGetImageAttrs);
    case 181:
      return Proc(&PDXObjectGetImageLookup);
    case 182:
      return Proc(&PDFormGetFormType);
    case 183:
      return Proc(&PDFormGetBBox);
    case 184:
      return Proc(&PDFormGetMatrix);
    case 185:
      return Proc(&PDFormGetXUID);
    case 186:
      return Proc(&PDFormEnumResources);
    case 187:
      return Proc(&PDFormEnumContentElements);
    case 188:
      return Proc(&PDType3FontEnumGlyphProcs);
    case 189:
      return Proc(&PDGlyphProcEnumContentElements);
    case 190:
      return Proc(&PDGlyphProcGetCosObj);
    case 264:
      return Proc(&PDDrawContentStream);
    case 490:
      return Proc(&PDDrawContentStreamEx);
    case 491:
      return Proc(&PDFormEnumContentElementsEx);
    case 492:
      return Proc(&PDGlyphProcEnumContentElementsEx);
    default:
      return nullptr;
  }
}

ASFuncTableProc PDContentEnumCoreToolEntry(ASUns32 selector) {
  return selector == 96 ? Proc(&PDPageEnumContentElements) : nullptr;
}
