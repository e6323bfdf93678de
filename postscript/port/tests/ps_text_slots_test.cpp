// The print port's show and text-clip slots, called through the served interface as the graphics
// manager calls them, over text objects of a test engine that carry source-text binders: paint
// only for the fill and stroke flags, clips without paint, text lists in order, the text matrix
// and its inverse, the text count and its flush, and the failures kept by the slots.
#include "postscript/port/ps_text_slots.h"

#include <list>
#include <map>

#include "fonts/model/pd_font_private.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/text/ie_text_draw.h"
#include "platform/kernova/kernova.h"
#include "postscript/port/tests/port_env.h"

namespace {

constexpr const char* kTextInterface = "TestShowTextInterface";
constexpr const char* kListInterface = "TestShowTextListInterface";

// A text object or text list of the test engine. Texts give their codes back unchanged as one
// piece of component 0; data attached to either is released with it.
struct EngineObject : Tessel_NT_MT::CTesselVirtualClientBase {
  ~EngineObject() override {
    for (auto& [data, release] : attached) release(data);
  }
  std::vector<std::pair<void*, void (*)(void*)>> attached;
  std::vector<TesselContainer> items;  // a list's texts (one reference each)
};
std::map<TesselContainer, EngineObject*> gObjects;

TesselErr BadArgument() {
  auto make = TesselSlot<TesselNewErrorProc>(GetTesselErrorProcs(), TesselErrorSlot::NewError);
  return make("test engine: bad argument", "KV", 1, 0, 0);
}

TesselErr Unused() { return nullptr; }

TesselErr EmitPS(TesselContainer, const uint8_t* codes, int32_t length, uint8_t* out, int32_t room,
                 int32_t* outLength, int32_t* consumed, int32_t* component, float* shift) {
  const int32_t n = std::min(length, room);
  std::memcpy(out, codes, static_cast<size_t>(n));
  *outLength = *consumed = n;
  *component = 0;
  *shift = 0;
  return nullptr;
}

TesselErr AttachData(TesselContainer object, TesselAtom key, void* data, void (*release)(void*)) {
  auto it = gObjects.find(object);
  if (it == gObjects.end()) return BadArgument();
  auto registerInstance = reinterpret_cast<TesselRegisterInstanceV2Proc>(TesselGetProcAddress(
      "TesselContainerInterface", "RegisterInstance", "TesselRegisterInstanceV2Proc"));
  if (TesselErr error = registerInstance(object, key, data)) return error;
  it->second->attached.push_back({data, release});
  return nullptr;
}

TesselErr GetNumText(TesselContainer list, int32_t* count) {
  auto it = gObjects.find(list);
  if (it == gObjects.end()) return BadArgument();
  *count = static_cast<int32_t>(it->second->items.size());
  return nullptr;
}

TesselErr GetNthText(TesselContainer list, int32_t n, TesselContainer* out) {
  auto it = gObjects.find(list);
  if (it == gObjects.end() || n < 0 || n >= static_cast<int32_t>(it->second->items.size()))
    return BadArgument();
  *out = it->second->items[static_cast<size_t>(n)];
  return nullptr;
}

class TextSlotsTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // The emitter methods the port binds as a set; only EmitPS is called.
    std::vector<TesselServedProc> text;
    for (const char* m : {"DownloadPSDicts", "GetPDC", "DocSetup", "DocTrailer", "PageSetup",
                          "PageTrailer", "DoCharPath"}) {
      types_.push_back(std::string("KVPSEmitter") + m + "Proc");
      text.push_back({m, types_.back().c_str(), reinterpret_cast<void*>(&Unused)});
    }
    text.push_back({"EmitPS", "KVPSEmitterEmitPSProc", reinterpret_cast<void*>(&EmitPS)});
    text.push_back({"AttachData", "KVTextAttachDataProc", reinterpret_cast<void*>(&AttachData)});
    ASSERT_TRUE(
        TesselRegisterServedProcs(text.data(), static_cast<uint32_t>(text.size()), kTextInterface));
    const TesselServedProc list[] = {
        {"GetNumText", "KVTextListGetNumTextProc", reinterpret_cast<void*>(&GetNumText)},
        {"GetNthText", "KVTextListGetNthTextProc", reinterpret_cast<void*>(&GetNthText)},
    };
    ASSERT_TRUE(TesselRegisterServedProcs(list, 2, kListInterface));
    MakePort(2);
    // A font that is not embedded and never included: every string carries its displacements.
    for (ASInt16& p : params_.resPolicy) p = 2;
    font_.subtype = PDFontNames().type1;
    font_.name = ASAtomFromString("Foo");
    font_.validated = 1;
    font_.flags = kPDFontEngineBuilt;
    font_.engineFont = -1;
    font_.fontDict = CosObj{0, 1, 0, 7};
  }
  void TearDown() override {
    for (auto& [container, object] : gObjects) {
      for (TesselContainer item : object->items) Release(item);
      object->items.clear();
    }
    held_.clear();
    gObjects.clear();
    TesselUnregisterInterface(kTextInterface);
    TesselUnregisterInterface(kListInterface);
    PortTest::TearDown();
  }
  static void Release(TesselContainer container) {
    auto release = reinterpret_cast<TesselReleaseContainerProc>(
        TesselGetProcAddress("TesselContainerInterface", "Release", "TesselReleaseContainerProc"));
    release(container);
  }
  TesselContainer NewObject(const char* interfaceName) {
    auto* object = new EngineObject;
    Tessel_NT_MT::CTesselStringAtom name(interfaceName), signature("TestShowText");
    CTesselContainerRef held;
    held.Attach(TesselNewFullContainer(object, name.Atom(), signature.Atom(), 0, 0, 0), true);
    gObjects[held.Get()] = object;
    held_.push_back(held);
    return held.Get();
  }
  // A text object of the codes, one glyph per code byte at x = 100 + 10 i, y = 200, advances
  // 0.5, the run's matrix [12 0 0 -12 0 0] as the machine makes it.
  TesselContainer Text(const std::string& codes) {
    TesselContainer text = NewObject(kTextInterface);
    advances_.emplace_back(2 * codes.size(), 0.0f);
    for (size_t i = 0; i < codes.size(); ++i) advances_.back()[2 * i] = 0.5f;
    SmartPointer<IETextInstance> instance(new IETextInstance(
        static_cast<int32_t>(codes.size()), reinterpret_cast<const uint8_t*>(codes.data()),
        advances_.back().data(), &font_));
    IEGlyphRun run;
    IEGlyphRunInit(&run);
    const float m[6] = {12, 0, 0, -12, 0, 0};
    std::memcpy(run.matrix, m, sizeof m);
    run.glyphs.~CTesselSharedBuffer();
    new (&run.glyphs)
        CTesselSharedBuffer(IESharedBufferNew(3 * static_cast<int32_t>(codes.size())));
    auto* records = static_cast<IEGlyphRecord*>(run.glyphs.Data());
    for (size_t i = 0; i < codes.size(); ++i)
      records[i] = {static_cast<uint8_t>(codes[i]), 100.0f + 10.0f * static_cast<float>(i), 200.0f};
    run.glyphCount = static_cast<int32_t>(codes.size());
    IEAttachTextBinder(CTesselContainerRef(text), instance, &run);
    IEGlyphRunRelease(&run);
    return text;
  }
  TesselContainer List(std::initializer_list<TesselContainer> texts) {
    TesselContainer list = NewObject(kListInterface);
    auto add = reinterpret_cast<TesselAddRefContainerV2Proc>(
        TesselGetProcAddress("TesselContainerInterface", "AddRef", "TesselAddRefContainerV2Proc"));
    for (TesselContainer t : texts) {
      add(t);
      gObjects[list]->items.push_back(t);
    }
    return list;
  }
  // The show and clip members under the procedure types the graphics manager binds.
  void Show(TesselContainer list, int32_t flags, const float* matrix = nullptr) {
    Port().CallAs<TesselErr>("Show", "GrafonPortShowProcV5", list, flags, matrix);
  }
  void ShowOld(TesselContainer text, int32_t flags) {
    Port().CallAs<TesselErr>("Show", "GrafonPortShowProcV4", text, flags,
                             static_cast<const float*>(nullptr));
  }
  void Clip(TesselContainer list) {
    Port().CallAs<TesselErr>("TextClip", "GrafonPortTextListClipProc", list, int32_t{0},
                             static_cast<const float*>(nullptr));
  }
  void ClipOld(TesselContainer text) {
    Port().CallAs<TesselErr>("TextClip", "GrafonPortTextClipProcV3", text, int32_t{0},
                             static_cast<const float*>(nullptr));
  }

  PDFontRec font_{};
  std::list<std::string> types_;
  std::vector<std::vector<float>> advances_;
  std::vector<CTesselContainerRef> held_;
};

// What a run of "ab" writes with the operator of its mode.
std::string Written(const char* op, bool select = false) {
  return std::string("100.0 200.0 m\n") + (select ? "/N7 12.0 Tf\n" : "") + "(ab)\n[6.0 6.0 ] " +
         op + "\n";
}

TEST_F(TextSlotsTest, ShowsPaintOnlyWithFillOrStrokeAndClipsWithoutPaint) {
  TesselContainer text = Text("ab");
  // No fill or stroke bit: nothing painted, nothing counted.
  Show(text, 0);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->textCount, 0);
  // Fill: the glyph run with the fill operator; the font is selected once.
  Show(text, kPSShowFill);
  EXPECT_EQ(Take(), Written("pdfxs", true));
  EXPECT_EQ(port_->textCount, 2);
  // Stroke: the path cleared first, then the outlines stroked.
  Show(text, kPSShowStroke);
  EXPECT_EQ(Take(), "n\n" + Written("pdf_xstrokepath"));
  // With a paint the port cannot write, a fill is painted black; a clip never paints.
  CTesselContainerRef paint;
  paint.InitWithTable(GrafonTestNewPaint(9), true, GetGrafonPaintProcs());
  port_->SetColorServer(paint, nullptr, 0);
  Take();
  Show(text, kPSShowFill);
  EXPECT_EQ(Take(), "0 sg\n" + Written("pdfxs"));
  Clip(List({text}));
  EXPECT_EQ(Take(), "n\n" + Written("pdf_xcharpath") + " W n\n");
  ClipOld(text);
  EXPECT_EQ(Take(), "n\n" + Written("pdf_xcharpath") + " W n\n");
  EXPECT_EQ(port_->textCount, 10);
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(TextSlotsTest, ListsShowEveryTextInOrderUnderTheTextMatrix) {
  TesselContainer a = Text("ab"), b = Text("cd");
  const float matrix[6] = {2, 0, 0, 2, 10, 20};
  Show(List({a, b}), kPSShowFill, matrix);
  const std::string out = Take();
  const size_t cm = out.find("2.0 0.0 0.0 2.0 10.0 20.0 cm\n");
  const size_t first = out.find("(ab)"), second = out.find("(cd)");
  const size_t inverse = out.find("0.5 0.0 0.0 0.5 -5.0 -10.0 cm\n");
  ASSERT_NE(cm, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  ASSERT_NE(inverse, std::string::npos) << out;
  EXPECT_LT(cm, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, inverse);
  EXPECT_EQ(port_->textCount, 4);
  // The single-text member takes one text object.
  ShowOld(a, kPSShowFill);
  EXPECT_EQ(Take(), Written("pdfxs"));
  // An empty list shows nothing.
  Show(List({}), kPSShowFill);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(TextSlotsTest, TheTextCountFlushesFontsAtPageLevel) {
  TesselContainer text = Text("ab");
  params_.textFlushLimit = 3;
  _t_PDPrintController* controller = port_->controller;
  port_->controller = nullptr;  // the font release itself is the job's
  Show(text, kPSShowFill);
  Show(text, kPSShowFill);
  EXPECT_EQ(port_->textCount, 4);
  // The limit is reached: the next show starts a new count and selects its font again.
  port_->GSave();
  Take();
  Show(text, kPSShowFill);
  EXPECT_EQ(Take(), Written("pdfxs", true));
  EXPECT_EQ(port_->textCount, 2);
  // The saved state forgot its font as well: after the restore the font is selected again.
  port_->GRestore();
  Take();
  params_.textFlushLimit = 0;
  Show(text, kPSShowFill);
  EXPECT_EQ(Take(), Written("pdfxs", true));
  params_.textFlushLimit = 3;
  // Inside a procedure (not at page level) nothing is flushed; a limit of 0 never flushes.
  port_->gstate->pageLevel = 0;
  Show(text, kPSShowFill);
  Show(text, kPSShowFill);
  EXPECT_EQ(port_->textCount, 8);
  params_.textFlushLimit = 0;
  port_->gstate->pageLevel = 1;
  Show(text, kPSShowFill);
  EXPECT_EQ(port_->textCount, 10);
  port_->controller = controller;
}

TEST_F(TextSlotsTest, FailuresAreKeptByTheSlot) {
  // No text at all.
  Show(nullptr, kPSShowFill);
  EXPECT_EQ(port_->errorWord, 0x40000003);
  EXPECT_EQ(port_->realError, 0x40000003);
  // A text object without a source-text binder is shown from its glyph run: one that gives none
  // is no text instance.
  port_->errorWord = port_->realError = 0;
  ShowOld(NewObject(kTextInterface), kPSShowFill);
  EXPECT_EQ(port_->errorWord, 0x40080008);
  // A binder without a font is no text instance.
  port_->errorWord = port_->realError = 0;
  TesselContainer bare = NewObject(kTextInterface);
  IEAttachTextBinder(CTesselContainerRef(bare), SmartPointer<IETextInstance>(new IETextInstance(
                                                    0, nullptr, nullptr, nullptr)));
  ShowOld(bare, kPSShowFill);
  EXPECT_EQ(port_->errorWord, 0x40080008);
}

}  // namespace
