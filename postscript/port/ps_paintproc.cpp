// Tiling patterns and form XObjects as PostScript dictionaries whose PaintProc replays the cell or
// the form through the port: written inline as a procedure, or (level 3 with the job's switches)
// cut out of the job as a reusable stream kept in userdict.
#include "postscript/port/ps_paintproc.h"

#include <memory>

#include "cos/cos.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_pattern_ps.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_patterns.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_annot_print.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_resource_defs.h"
#include "support/core/as_errors.h"

namespace {

// What the pattern server reports of its cell.
struct TilingCell {
  GrafonPatternGeometry geometry{};
  GrafonDisplayListPortRef list;
};

TilingCell ReadTilingCell(const CTesselContainerRef& pattern) {
  // The server's own procedure table wins and the shared paint table stands in when it has none.
  // An empty holder is refused before the slot is called, so the call below gets a container.
  TesselProcs procs = pattern.Procs() ? pattern.Procs() : GetGrafonPaintProcs();
  if (!procs || pattern.Empty()) ASRaise(kIEErrInvalidPattern);
  auto get =
      TesselSlot<GrafonPaintGetPatternParametersProc>(procs, GrafonPaintSlot::GetPatternParameters);
  if (!get) ASRaise(kIEErrInvalidPattern);
  TilingCell out;
  // The slot fills all of these, but the writer needs just the cell's display list and the
  // geometry; the colour space, paint, function and matrix are received and dropped.
  TesselContainer space = nullptr, list = nullptr, paint = nullptr, function = nullptr;
  float matrix[6];
  // Whatever the server reports is noted and replaced by the one invalid-pattern error, so callers
  // see the same code for a missing slot, an empty holder and a failed call.
  if (TesselErr error =
          get(pattern.Get(), &space, &list, &paint, &function, matrix, &out.geometry)) {
    TesselErrorNote(error);
    ASRaise(kIEErrInvalidPattern);
  }
  if (list) out.list.InitExisting(list);
  return out;
}

// The reusable-stream form needs the level-3 filter: below level 3 the switches are not honoured.
bool Reusable(PDPSPrintPortImpl* port, bool asked) { return asked && port->level >= 3; }

// Points the port's resource-use record at a node's list for the extent of a definition at top
// level; below top level the pointer stays none.
class ResourceUseScope {
 public:
  // The node's list is emptied even below top level, while the port's pointer is changed at top
  // level alone. The level is read here, once, so the scope has to be built before the definition
  // sets pageLevel to 0.
  ResourceUseScope(PDPSPrintPortImpl* port, CosObj object, int32_t category) : port_(port) {
    CPDRes* node = port->resTree ? port->resTree->FindRes(object, category) : nullptr;
    IEPrTextList* list = node ? PSNodePendingText(node) : nullptr;
    if (list) list->clear();
    if (port->gstate->pageLevel) {
      port_->pendingText = list;
      set_ = true;
    }
  }
  ~ResourceUseScope() {
    // The pointer goes back to null, not to an earlier value. The flag keeps a scope opened below
    // top level from clearing the pointer that an enclosing definition still uses.
    if (set_) port_->pendingText = nullptr;
  }
  ResourceUseScope(const ResourceUseScope&) = delete;
  ResourceUseScope& operator=(const ResourceUseScope&) = delete;

 private:
  PDPSPrintPortImpl* port_;
  bool set_ = false;
};

// Runs the form's content through a machine whose drawing is recorded, then played into the
// port while the machine is the port's current interpreter.
void PlayFormContent(PDPSPrintPortImpl* port, CosObj form, PDPage page) {
  // The port may have no interpreter, so uses of the outer machine below test for null.
  IPMachine* outer = port->machine;
  const CTesselContainerRef listPort = IENewDisplayListPort();
  if (listPort.Empty()) ASRaise(kASErrNoMemory);
  IEPortSetDefaultRenderParams(listPort);
  const SmartPointer<IPParser> parser = IENestedContentParser(outer, form);
  const SmartPointer<DrawingContext> drawing(
      new DrawingContext(listPort, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
  // The page, when given, is the owner object; otherwise the form stands for itself.
  const CosObj owner = page ? PDPageGetCosObj(page) : form;
  const IPExecContext* context = outer ? outer->current : nullptr;
  const auto machine = std::make_unique<IPMachine>(
      parser, drawing, form, owner, context ? context->pageFonts : SmartPointer<PageFontInfo>(),
      outer ? outer->ocContext : nullptr, 1, 1);
  // The nested machine starts with settings of its own, so the outer machine's print switches and
  // error handler are copied over; without this the form could be drawn under other rules than the
  // content around it.
  if (outer) {
    machine->printMode = outer->printMode;
    machine->printRectFill = outer->printRectFill;
    machine->thinLines = outer->thinLines;
    machine->paintXObjects = outer->paintXObjects;
    machine->imagesOff = outer->imagesOff;
    machine->optionWord = outer->optionWord;
    machine->errorProc = outer->errorProc;
    machine->errorData = outer->errorData;
  } else {
    machine->printMode = 1;
  }
  machine->SetupColor(page ? owner : form);
  parser->Run(1, 0, nullptr, nullptr);
  IPExecContext* run = machine->current;
  // The cursor and the chunk of each of the four kinds must be in place before Run, which starts
  // drawing from them.
  run->execCursor = parser->StartCursor();
  for (int kind = 0; kind < 4; ++kind)
    run->chunks[kind] = parser->ChunkAtSlot(run->execCursor.pair[kind].slot);
  // This draws into the recording port. Nothing reaches the PostScript stream until the list is
  // played at the end.
  machine->Run(kIPExecDraw, 0);

  // The destructor puts the outer machine back on every way out of the scope. As the swap is
  // declared after the nested machine, it is undone first, and the port never keeps a pointer to a
  // destroyed machine.
  struct MachineSwap {
    PDPSPrintPortImpl* port;
    IPMachine* saved;
    ~MachineSwap() { port->machine = saved; }
  } swap{port, outer};
  port->machine = machine.get();
  GrafonDisplayListPortRef list;
  list.InitExisting(listPort.Get());
  PSPlayDisplayList(list, PSBindPort(port->container));
}

// The callbacks below receive a bare container; one that does not belong to a print port raises a
// bad-parameter error instead of giving a null port.
PDPSPrintPortImpl* PortOf(TesselContainer container) {
  PDPSPrintPortImpl* port = PSPortOfContainer(container);
  if (!port) ASRaise(kASErrBadParm);
  return port;
}

const IEPatternPSProcs kPatternProcs = {
    [](TilingPatternPrototype& prototype, TesselContainer port) {
      PSEmitTilingPatternPrototype(prototype, PortOf(port));
    },
    [](ShadingPatternPrototype& prototype, TesselContainer port) {
      PSEmitShadingPatternPrototype(prototype, PortOf(port));
    },
};
// The comma expression makes registration part of this constant's initialisation, so the emitters
// are hooked in without an explicit setup call.
[[maybe_unused]] const bool gPatternProcsSet = (IESetPatternPSProcs(&kPatternProcs), true);

}  // namespace

void PSEmitTilingPatternPrototype(TilingPatternPrototype& prototype, PDPSPrintPortImpl* port) {
  CTesselContainerRef pattern;
  pattern.InitNewGrafonPatternServer(
      prototype.cell.Get(), reinterpret_cast<intptr_t>(prototype.bbox),
      reinterpret_cast<intptr_t>(prototype.steps), reinterpret_cast<intptr_t>(prototype.matrix),
      nullptr, 0, prototype.serial, prototype.paintCode | prototype.tilingCode);
  if (pattern.Empty()) ASRaise(kASErrNoMemory);
  // This has to stand before the dictionary is written, so that at top level the list is already
  // in place when the cell is played.
  const ResourceUseScope use(port, prototype.key.obj, kPSCategoryPattern);
  WriteTilingPattern(port, pattern, prototype.serial);
}

void WriteTilingPattern(PDPSPrintPortImpl* port, const CTesselContainerRef& pattern,
                        uint32_t xuid) {
  const TilingCell cell = ReadTilingCell(pattern);
  const intptr_t flags = cell.geometry.flags;
  // The constant-spacing flag is tested first: with both flags set the type is 1, with the
  // no-distortion flag alone it is 2, and with neither it is 3.
  const int32_t tilingType = (flags & kIETilingConstant)       ? 1
                             : (flags & kIETilingNoDistortion) ? 2
                                                               : 3;
  const int32_t paintType = (flags & kIEPatternColored) ? 1 : 2;
  const float* box = cell.geometry.box;
  port->printf(port->stream,
               "<</PatternType 1 /PaintType %d /TilingType %d /XStep %F /YStep %F\n"
               "/BBox [%F %F %F %F]",
               paintType, tilingType, double(cell.geometry.steps[0]),
               double(cell.geometry.steps[1]), double(box[0]), double(box[1]), double(box[2]),
               double(box[3]));
  // Zero means no identifier, and the key is then left out; patterns written in place pass 0.
  if (xuid) port->printf(port->stream, " /XUID [%d]", static_cast<int32_t>(xuid));
  port->printf(port->stream, "\n");

  const bool reusable = Reusable(port, port->Params().patternsAsReusableStreams != 0);
  int32_t n = 0;
  if (reusable) {
    // The number goes into both the stream's key and its end marker, so a pattern nested in this
    // cell cannot end the outer stream early. With n = 7 the key is MRVA_PP_RS7 and the marker
    // ends in PPROC_7.
    n = static_cast<int32_t>(PSNextUniqueNumber());
    // The filter starts reading right after its own line, so the final pop is the first line of
    // the captured data, not part of the dictionary code. It runs at painting time and drops the
    // pattern dictionary handed to PaintProc, as the pop in the inline form does.
    port->printf(port->stream,
                 "/MRVA_PP_RS%d  currentfile\n<<\n     /Filter [/SubFileDecode]\n"
                 "     /DecodeParms [<</EODCount 1 /EODString "
                 "(%%%%MRVA_EndOfSubFileDecodeData_PPROC_%d)>>]\n"
                 "     /AsyncRead false\n     /CloseSource false\n"
                 ">> /ReusableStreamDecode filter\npop\n",
                 n, n);
  } else {
    port->printf(port->stream, "/PaintProc {pop \n");
  }
  {
    // The block ends both savers before the closing text is written, so what the cell does to the
    // graphics state does not carry over to the code after it.
    GStackPusher pushed(port->gstack, port->gstate);
    IDcacheSaver ids(port);
    PrintGStateRec& g = *port->gstate.get();
    g.pageLevel = 0;
    // The page's clip and rectangle mean nothing in cell coordinates, so both are opened to plus
    // and minus 1e30, the values that the pattern code takes as unbounded.
    for (int i = 0; i < 2; ++i) {
      g.clipBox[i] = g.rect[i] = -1e30f;
      g.clipBox[i + 2] = g.rect[i + 2] = 1e30f;
    }
    g.procedureRewrite = 1;
    // An uncoloured cell takes its colour from the operands of setpattern and must not set one
    // itself. A coloured cell starts from an empty paint record, so its first colour is not taken
    // for one already set on the page.
    if (paintType == 2) {
      g.colorLocked = 1;
    } else {
      g.paint = PSPaintRec();
    }
    PSPlayDisplayList(cell.list, PSBindPort(port->container));
  }
  // The marker begins with two percent signs, so it is a harmless comment when the stream is
  // executed. The def then stores the stream in userdict, and resetfile rewinds it so that
  // PaintProc can run for many cells.
  if (reusable)
    port->printf(port->stream,
                 "%%%%MRVA_EndOfSubFileDecodeData_PPROC_%d\nuserdict begin def end\n"
                 "/PaintProc { MRVA_PP_RS%d dup resetfile cvx exec } bind >> ",
                 n, n);
  else
    port->printf(port->stream, "} bind >> ");
}

void WriteFormResource(PDPSPrintPortImpl* port, CosObj form, PDPage page) {
  // The scope reads pageLevel, so it must come before the push and the reset to 0 below.
  const ResourceUseScope use(port, form, kPSCategoryForm);
  const bool reusable = Reusable(port, port->Params().formsAsReusableStreams != 0);
  const int32_t n = reusable ? static_cast<int32_t>(PSNextUniqueNumber()) : 0;
  GStackPusher pushed(port->gstack, port->gstate);
  port->gstate->pageLevel = 0;
  IDcacheSaver ids(port);

  port->printf(port->stream, "<<\n");
  for (const char* key : {"FormType", "XUID", "BBox", "Matrix"})
    PSEmitFormDictEntry(form, ASAtomFromString(key), port);
  // As with patterns, the last line here is already captured data: pop drops the form dictionary,
  // and save pairs with the restore written after the content.
  if (reusable)
    port->printf(port->stream,
                 "/RS%d  currentfile\n<<\n /Filter [/SubFileDecode]\n"
                 " /DecodeParms [<</EODCount 1 /EODString (%%%%EndOfSubFileDecodeData)>>]\n"
                 " /AsyncRead false\n /CloseSource false\n"
                 ">> /ReusableStreamDecode filter\npop save\n",
                 n);
  else
    port->printf(port->stream, "/PaintProc {pop save {\n");
  // The content is written between the opening and closing text, while the pushed state still has
  // pageLevel 0.
  PlayFormContent(port, form, page);
  if (reusable)
    port->printf(port->stream,
                 "restore\n%%%%EndOfSubFileDecodeData\nuserdict begin def end\n"
                 "/PaintProc { RS%d dup resetfile cvx exec } bind\n",
                 n);
  else
    port->printf(port->stream, "} exec restore} bind\n");
  // The finished dictionary stays on the operand stack; naming or using it is left to the caller.
  port->printf(port->stream, ">>\n");
}
