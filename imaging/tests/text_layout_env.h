// Test environment of text layout, measuring and greeking: a document whose fonts are written as
// PDF text, a machine that views one execution context over string and record areas the test
// fills, and a raster recording port in its drawing context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "imaging/content/ip_operators.h"
#include "imaging/tests/machine_env.h"
#include "imaging/text/ie_text_clip.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"

// A simple font with A and B 0.667 wide and the box (0, 0.8, 1, -0.2); other codes are 0 wide.
inline const std::string kFontAB =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Fake /FirstChar 65 /LastChar 66 "
    "/Widths [667 667] /FontDescriptor 11 0 R >>";
inline const std::string kFontABDescriptor =
    "<< /Type /FontDescriptor /FontName /Fake /Flags 32 /FontBBox [0 -200 1000 800] "
    "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>";
// A font nobody knows, without descriptor: the default box (0, 1.5, 1, -0.5).
inline const std::string kFontDefaultBox =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Nobody /FirstChar 32 /LastChar 32 "
    "/Widths [500] >>";
// Two-byte codes over a CID font 1 wide (vertical: w -1, position vector (0.5, 0.88)).
inline std::string Type0Font(const std::string& cmap, int descendant) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /" + cmap +
         " /DescendantFonts [" + std::to_string(descendant) + " 0 R] >>";
}
inline const std::string kCidFont =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> /DW 1000 >>";

// One element of a compiled TJ array.
struct TextElement {
  ASInt32 value;
  ASUns16 kind;
};
inline TextElement Int(ASInt32 v) { return {v, kIPInteger}; }
inline TextElement Real(float v) {
  ASInt32 bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {bits, kIPReal};
}

class TextRunTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RaisedBy([] { Notify_Init(); }), 0u);
    strings_.reserve(kAreaBytes);
    records_.reserve(kAreaBytes);
    records_.resize(4);  // no record at offset 0
  }
  void TearDown() override {
    machine_.reset();
    context_.reset();
    parser_ = SmartPointer<IPParser>();
    drawing_ = SmartPointer<DrawingContext>();
    port_ = CTesselContainerRef();
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    doc_ = nullptr;
    files_.clear();
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }

  // Opens a document whose objects 10, 11, ... are the bodies and views a machine over it whose
  // drawing context holds a raster recording port of the given type.
  void Open(const std::vector<std::string>& bodies, int32_t portType = 2,
            int32_t portFlags = kGrafonPortRecording | kGrafonPortRaster) {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (size_t i = 0; i < bodies.size(); ++i) w.Object(static_cast<int>(10 + i), bodies[i]);
    w.Finish();
    files_.push_back(CosTestFile(w.text));
    ASSERT_EQ(RaisedBy([&] {
                doc_ =
                    PDDocOpenFromASFile(ASFileClassesGetHandle(files_.back()), nullptr, nullptr, 1);
                parser_ = SmartPointer<IPParser>(
                    new IPParser(PDDocGetCosDoc(doc_), PDDocGetResourcesRec(doc_), CosNewNull()));
              }),
              0u);
    context_ = std::make_unique<IPExecContext>();
    context_->parserRef = parser_;
    context_->parser = parser_.get();
    stringArea_ = {1, 0, kAreaBytes, 0, strings_.data(), 0, 0, 0, nullptr};
    recordArea_ = {1, 0, kAreaBytes, 0, records_.data(), 0, 0, 0, nullptr};
    stringChunk_ = {&stringArea_, kIPChunkStrings, 8};
    recordChunk_ = {&recordArea_, kIPChunkRecords, 12};
    context_->chunks[kIPChunkStrings - 1] = &stringChunk_;
    context_->chunks[kIPChunkRecords - 1] = &recordChunk_;
    machine_ = std::make_unique<IPMachine>(context_.get(), 0);
    ASSERT_EQ(RaisedBy([&] { machine_->gstate = SmartPointer<IEGStateRec>(new IEGStateRec()); }),
              0u);
    UsePort(portType, portFlags);
  }
  // A new port in a new drawing context, with the greek threshold and device scale kept.
  void UsePort(int32_t portType, int32_t portFlags = kGrafonPortRecording | kGrafonPortRaster) {
    const float threshold = drawing_ ? drawing_->numberA : 0;
    const float scale = drawing_ ? drawing_->valueC : 0;
    port_ = TestPort(portType, portFlags);
    drawing_ = Drawing(port_);
    drawing_->numberA = threshold;
    drawing_->valueC = scale;
    machine_->drawing = drawing_;
  }

  // Acquires object n as a font and makes it the graphics state's font at size.
  PDFont UseFont(int number, float size = 10) {
    ASUns16 index = 0xFFFF;
    EXPECT_EQ(RaisedBy([&] {
                DocResourcesRec* res = PDDocGetResourcesRec(doc_);
                index = PDFontAcquireFromCosObj(
                    res, CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number), nullptr);
              }),
              0u);
    machine_->gstate->font = index;
    machine_->gstate->fontSize = size;
    return machine_->CurrentFont();
  }

  // A string of the string area; returns the value elements and records carry.
  ASUns32 AddString(const std::string& bytes) {
    const ASUns16 length = static_cast<ASUns16>(bytes.size());
    Append(strings_, &length, 2);
    const auto at = static_cast<ASUns32>(strings_.size());
    Append(strings_, bytes.data(), bytes.size());
    stringArea_.count = static_cast<ASUns32>(strings_.size());
    return at;
  }
  // An array record; strings are given by AddString's values with kind kIPString.
  ASUns32 AddArray(const std::vector<TextElement>& elements) {
    const auto at = static_cast<ASUns32>(records_.size());
    const IPArrayRecord head{static_cast<ASUns16>(elements.size()), 0};
    Append(records_, &head, sizeof head);
    for (const TextElement& e : elements) {
      const IPOperand op{e.value, e.kind, 0};
      Append(records_, &op, sizeof op);
    }
    recordArea_.count = static_cast<ASUns32>(records_.size());
    return at;
  }
  TextElement Str(const std::string& bytes) {
    return {static_cast<ASInt32>(AddString(bytes)), kIPString};
  }
  // A show record as the parser makes it: unmeasured, the whole plane.
  ASUns32 AddShowRecord(ASUns32 text, ASUns16 length) {
    const auto at = static_cast<ASUns32>(records_.size());
    const IPShowRecord record{
        {-1e30f, -1e30f, 1e30f, 1e30f}, kIETextUnmeasured, {0, 0}, text, length, 0};
    Append(records_, &record, sizeof record);
    recordArea_.count = static_cast<ASUns32>(records_.size());
    return at;
  }
  IPShowRecord Record(ASUns32 offset) const { return IPReadAt<IPShowRecord>(&records_[offset]); }
  // The start position the measuring wrote over the record's two words.
  ASRealPoint Start(ASUns32 offset) const {
    return {IPReadAt<float>(&records_[offset + 20]), IPReadAt<float>(&records_[offset + 24])};
  }
  ASUns8* Elements(ASUns32 arrayOffset) { return &records_[arrayOffset] + sizeof(IPArrayRecord); }
  ASUns16 ElementCount(ASUns32 arrayOffset) const {
    return IPReadAt<ASUns16>(&records_[arrayOffset]);
  }
  const ASArray* Strings() const { return &stringArea_; }

  static constexpr ASUns32 kAreaBytes = 1u << 18;

  PDDoc doc_ = nullptr;
  std::vector<ASFileClasses::File> files_;
  SmartPointer<IPParser> parser_;
  std::unique_ptr<IPExecContext> context_;
  std::unique_ptr<IPMachine> machine_;
  SmartPointer<DrawingContext> drawing_;
  CTesselContainerRef port_;

 private:
  static void Append(std::vector<ASUns8>& area, const void* bytes, size_t n) {
    const auto* p = static_cast<const ASUns8*>(bytes);
    area.insert(area.end(), p, p + n);
  }
  std::vector<ASUns8> strings_;
  std::vector<ASUns8> records_;
  ASArray stringArea_{};
  ASArray recordArea_{};
  IPChunk stringChunk_{};
  IPChunk recordChunk_{};
};

inline bool NearPoint(const float* p, float h, float v) {
  return std::abs(p[0] - h) < 1e-4f && std::abs(p[1] - v) < 1e-4f;
}
