// Graphics-state parameter dictionaries: the checks and flags of the build, the values it keeps,
// and what applying a dictionary with gs changes and sends, in order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/resources/ie_extgstate.h"
#include "imaging/resources/ie_halftone.h"
#include "imaging/resources/ie_softmask.h"
#include "imaging/tests/paint_env.h"

namespace {

// Tests reach the dictionaries in two ways. BuildWith makes the resource directly against a fake
// machine and shows error codes, flags and values; Make and Run execute a content stream, after
// which the port trace and the onSave hook show what gs sent and changed.
class ExtGStateTest : public PaintTest {
 protected:
  // The code the build raised (0 when it built); the handle it made goes to out.
  ASErrorCode BuildWith(CosObj dict, Resource<EGState>* out = nullptr) {
    // The fake machine ends with this function, while the handle given to out lives on, so a built
    // state must not depend on the machine that built it.
    FakeMachine fake(doc1_);
    Resource<EGState> made;
    const ASErrorCode code = RaisedBy([&] { made = Resource<EGState>(dict, &fake.machine); });
    if (code != 0) {
      // An entry left by a failed build could be handed to the next user of the same dictionary as
      // if it were complete.
      EXPECT_EQ(CachedRes::Find(CacheKey(dict, A("ExtGState"), &fake.machine)), nullptr)
          << "a failed build left a cache entry";
    }
    if (out) *out = made;
    return code;
  }
  // Writes the three presence bytes in hex, in order. A state with just LJ gives "00 08 00", and a
  // handle without a state gives "none".
  static std::string Flags(const Resource<EGState>& h) {
    const EGState* e = EGState::Of(h);
    if (!e) return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x", e->present[0], e->present[1],
                  e->present[2]);
    return text;
  }
  // A mask group drawing a line, and an alpha soft mask over it.
  CosObj AlphaMask() {
    const CosObj group = StreamObj(
        "<< /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >> >>", "0 0 m 10 10 l S");
    const CosObj mask = Indirect({{"S", "/Alpha"}});
    // The group is a stream object and not text, so it is put in after the dictionary is made.
    CosDictPutByString(mask, "G", group);
    return mask;
  }
  // The member names of trace lines, one per line.
  static std::string Members(const std::string& trace) {
    // A line without a space has no arguments; find then gives npos and substr keeps the whole
    // line.
    std::istringstream lines(trace);
    std::string line, out;
    while (std::getline(lines, line)) out += line.substr(0, line.find(' ')) + "\n";
    return out;
  }
  // The calls between the first restore and the next save: what "q Q <ops> q" sent for <ops>.
  std::string Between() const {
    const std::string from = From(Calls(), "GRestore\n");
    if (from.empty()) return "<no restore>";
    // sizeof counts the closing null of the literal, hence the minus one to skip exactly
    // "GRestore" and its newline. If no save follows, substr returns all the rest.
    const std::string after = from.substr(sizeof "GRestore\n" - 1);
    return after.substr(0, after.find("GSave\n"));
  }
};

TEST_F(ExtGStateTest, EachKeyIsCheckedAndSetsItsFlag) {
  // The function is valid by itself, but its range reaches 2, beyond the 0 to 1 of a transfer
  // function. It is a stream, so it cannot be written as text in the table and is checked after
  // the loop.
  const CosObj rangeTwo = StreamObj("<< /FunctionType 4 /Domain [0 1] /Range [0 2] >>", "{ }");
  const CosObj transferRangeTwo = Indirect({});
  CosDictPutByString(transferRangeTwo, "TR", rangeTwo);
  // One key for each row. Rows that must fail leave the flags empty, as these are compared only
  // after a successful build. The dash rows fix the length limit, 11 elements pass and 12 do not,
  // and show that a pattern that is too long raises another code than an empty, negative or
  // all-zero one.
  const struct {
    const char* key;
    std::string value;
    ASErrorCode code;
    const char* flags;
  } cases[] = {
      {"ML", "0.5", 0x20070014, ""},
      {"LC", "3", 0x20070014, ""},
      {"LW", "-1", 0x20070014, ""},
      {"FL", "101", 0x20070014, ""},
      {"OPM", "2", 0x20070014, ""},
      {"SM", "1.5", 0x20070014, ""},
      {"Font", "[<< /Type /Font >> 0]", 0x20070014, ""},
      {"Font", "[<< /Type /Font >>]", 0x20070014, ""},
      {"LJ", "5", 0, "00 08 00"},
      {"D", "[[3 2] 0]", 0, "20 00 00"},
      {"D", "[[0 0] 0]", 0x20070012, ""},
      {"D", "[[] 0]", 0x20070012, ""},
      {"D", "[[3 -2] 0]", 0x20070012, ""},
      {"D", "[[3 2] -1]", 0x20070012, ""},
      {"D", "[[3 2]]", 0x20070012, ""},
      {"D", "[[1 2 3 4 5 6 7 8 9 10 11 12] 0]", 0x20070013, ""},
      {"D", "[[1 2 3 4 5 6 7 8 9 10 11] 0]", 0, "20 00 00"},
      {"HTP", "[1]", 0x20070013, ""},
      {"HTP", "[1 2]", 0, "00 02 00"},
      {"Type", "/Foo", 0x20070002, ""},
      {"Type", "/ExtGState", 0, "00 00 00"},
      {"TR", "<< /FunctionType 2 /Domain [0 1] /N 1 >>", 0x20070002, ""},
      {"TR", "[/Identity /Identity /Identity]", 0x20070013, ""},
      {"TR", "[/Identity /Identity /Identity 5]", 0x20070002, ""},
      {"TR2", "/Identity", 0, "00 00 40"},
      {"BG2", "/Default", 0, "02 00 00"},
      {"UCR2", "/Default", 0, "00 00 80"},
      {"HT", "<< /HalftoneType 2 >>", 0x20070002, ""},
      {"HT", "/Default", 0, "00 01 00"},
      {"SMask", "<< /S /Shape >>", 0x20070044, ""},
      {"SMask", "/None", 0, "00 00 10"},
      {"AIS", "true", 0, "01 00 00"},
      {"CA", "0.5", 0, "08 00 00"},
      {"ca", "0.5", 0, "10 00 00"},
      {"RI", "/Saturation", 0, "00 00 02"},
      {"SA", "true", 0, "00 00 04"},
      {"TK", "false", 0, "00 00 20"},
      {"OPM", "1", 0, "00 00 01"},
  };
  // What a failed build made is gone once the cache drops what it keeps for the document.
  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
  // The baseline is taken after a purge, so that objects cached earlier for the document do not
  // blur the counts that follow.
  const int32_t alive = GrafonAuditLiveObjects();
  for (const auto& c : cases) {
    {
      // The handle lives in an inner block because it has to be gone before the purge; a held
      // state would keep its objects alive and upset the count.
      Resource<EGState> h;
      EXPECT_EQ(BuildWith(Indirect({{c.key, c.value}}), &h), c.code) << c.key << " " << c.value;
      if (c.code == 0) {
        EXPECT_EQ(Flags(h), c.flags) << c.key << " " << c.value;
      }
    }
    ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
    // Holds for good and bad rows alike: a build that raises halfway must let go of whatever it
    // had already made.
    EXPECT_EQ(GrafonAuditLiveObjects(), alive) << c.key << " " << c.value;
  }
  EXPECT_EQ(BuildWith(transferRangeTwo), 0x2007003Cu);
  Resource<EGState> both;
  ASSERT_EQ(BuildWith(Indirect({{"LW", "2"}, {"LC", "1"}}), &both), 0u);
  // Both bits lie in the second byte and are joined there, 0x10 | 0x04 = 0x14.
  EXPECT_EQ(Flags(both), "00 14 00");
}

TEST_F(ExtGStateTest, TheRecordKeepsTheValuesAsTheMachineUsesThem) {
  Resource<EGState> h;
  ASSERT_EQ(BuildWith(Indirect({{"BM", "[/Foo /Multiply]"},
                                {"TR", "/Identity"},
                                {"OP", "true"},
                                {"D", "[[3 2] 1]"},
                                {"HTP", "[4 5]"},
                                {"BG2", "/Default"},
                                {"BG", "/Identity"}}),
                      &h),
            0u);
  const IEGStateRec& v = EGState::Of(h)->values;
  // The unknown name Foo takes its place in the list as Normal and is not skipped, so Multiply
  // stays second. A null atom ends the list.
  EXPECT_EQ(v.blendModes[0], A("Normal"));
  EXPECT_EQ(v.blendModes[1], A("Multiply"));
  EXPECT_EQ(v.blendModes[2], ASAtomNull);
  ASSERT_NE(v.transfer[0].get(), nullptr);
  // A single TR serves all four components, and the slots share one object instead of holding four
  // copies.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(v.transfer[i].get(), v.transfer[0].get());
  EXPECT_EQ(v.strokeColor.overprint, 1);
  EXPECT_EQ(v.fillColor.overprint, 1);
  // OP without op gives both colours the overprint value, but the presence flag is set for the
  // stroke alone. Code that needs to know which key was written must look at the flags, not at the
  // values.
  EXPECT_EQ(EGState::Of(h)->present[1] & (kEGStrokeOverprint | kEGFillOverprint),
            kEGStrokeOverprint);
  EXPECT_EQ(v.dashCount, 2);
  EXPECT_EQ(v.dashArray[0], 3.0f);
  EXPECT_EQ(v.dashArray[1], 2.0f);
  EXPECT_EQ(v.dashPhase, 1.0f);
  EXPECT_EQ(v.halftonePhase[0], 4);
  EXPECT_EQ(v.halftonePhase[1], 5);
  EXPECT_EQ(v.blackGeneration.get(), nullptr) << "Default in BG2 wins over BG";
}

// Dictionaries of equal plain values made one after another share their values; any other
// value, or a function, makes a record of its own, and a shared record outlives the first holder.
TEST_F(ExtGStateTest, CopiesOfOnePlainDictionaryShareTheirValues) {
  // No functions or other objects here, just numbers and names, which is what allows the values to
  // be shared.
  const std::vector<std::pair<const char*, std::string>> plain = {
      {"CA", "0.5"}, {"ca", "0.5"}, {"BM", "/Multiply"}, {"D", "[[3 2] 1]"}};
  Resource<EGState> first, second, other, withFunction;
  ASSERT_EQ(BuildWith(Indirect(plain), &first), 0u);
  ASSERT_EQ(BuildWith(Indirect(plain), &second), 0u);
  // Two dictionaries still give two resources; it is the record inside them that is the same, as
  // the equal addresses below show.
  ASSERT_NE(first.get(), second.get());
  EXPECT_EQ(&EGState::Of(first)->values, &EGState::Of(second)->values);
  auto changed = plain;
  // Index 3 is the D entry, so keep the order of the list above. Changing the phase from 1 to 2 is
  // enough to need a separate record.
  changed[3].second = "[[3 2] 2]";
  ASSERT_EQ(BuildWith(Indirect(changed), &other), 0u);
  EXPECT_NE(&EGState::Of(other)->values, &EGState::Of(second)->values);
  EXPECT_EQ(EGState::Of(other)->values.dashPhase, 2.0f);
  auto function = plain;
  function.emplace_back("TR", "/Identity");
  ASSERT_EQ(BuildWith(Indirect(function), &withFunction), 0u);
  Resource<EGState> again;
  ASSERT_EQ(BuildWith(Indirect(function), &again), 0u);
  // The two dictionaries are equal in content, yet the function in TR keeps them from sharing.
  EXPECT_NE(&EGState::Of(again)->values, &EGState::Of(withFunction)->values);
  // The shared values stay with the second holder when the first goes.
  first = Resource<EGState>();
  // The purge drops what the cache keeps for the document, so from here the second handle alone
  // must keep the record alive.
  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
  const IEGStateRec& kept = EGState::Of(second)->values;
  EXPECT_EQ(kept.blendModes[0], A("Multiply"));
  EXPECT_EQ(kept.strokeColor.alpha, 0.5f);
  EXPECT_EQ(kept.dashArray[1], 2.0f);
}

TEST_F(ExtGStateTest, TheSoftMaskIsBuiltUnderTheDictionarysAlphaIsShape) {
  Make("");
  const CosObj dict = Indirect({{"AIS", "true"}});
  CosDictPutByString(dict, "SMask", AlphaMask());
  Resource<EGState> h;
  // This build uses the fixture's machine because the test looks at its graphics state afterwards.
  // The flag of the dictionary has to be in force before the mask is built, since the mask records
  // it.
  ASSERT_EQ(RaisedBy([&] { h = Resource<EGState>(dict, machine_.get()); }), 0u);
  const SoftMask* mask = SoftMask::Of(EGState::Of(h)->values.softMask);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->alphaIsShape, 1);
  EXPECT_EQ(machine_->gstate->alphaIsShape, 0) << "the machine's flag is restored";
}

TEST_F(ExtGStateTest, OneDictionaryIsSharedByEveryContextOfItsDocument) {
  const CosObj dict = Indirect({{"LW", "3"}});
  FakeMachine page(doc1_), form(doc1_);
  Resource<EGState> a, b;
  // Both handles are held at once, so equal pointers mean one shared resource and not an address
  // used again after a release.
  ASSERT_EQ(RaisedBy([&] {
              a = Resource<EGState>(dict, &page.machine);
              b = Resource<EGState>(dict, &form.machine);
            }),
            0u);
  // Without this, two empty handles would pass as shared.
  EXPECT_NE(a.get(), nullptr);
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(ExtGStateTest, ApplyingChangesOnlyThePresentFieldsAndSendsOnlyThem) {
  IEGStateRec before, after;
  int saves = 0;
  // The hook runs at each q. The first, ahead of gs, fills before; the second, after gs, fills
  // after.
  onSave = [&](IPMachine* m) { (saves++ == 0 ? before : after) = *m->gstate.get(); };
  Make("q Q /GS1 gs q Q", 1, "<< /ExtGState << /GS1 << /LW 2 /LC 1 >> >> >>");
  ASSERT_EQ(Run(), 0u);
  // The cap is sent before the width although the dictionary lists LW first: the order of sending
  // does not follow the order of the keys.
  EXPECT_EQ(Between(), "SetLineCap 1\nSetLineWidth 2\n");
  EXPECT_EQ(after.lineWidth, 2.0f);
  EXPECT_EQ(after.lineCap, 1);
  // From here on each field without a key must equal its earlier value. A build that filled in
  // defaults and applied them all would be caught here.
  EXPECT_EQ(after.lineJoin, before.lineJoin);
  EXPECT_EQ(after.miterLimit, before.miterLimit);
  EXPECT_EQ(after.dashCount, before.dashCount);
  EXPECT_EQ(after.flatness, before.flatness);
  EXPECT_EQ(after.smoothness, before.smoothness);
  EXPECT_EQ(after.overprintMode, before.overprintMode);
  EXPECT_EQ(after.renderingIntent, before.renderingIntent);
  EXPECT_EQ(after.strokeAdjust, before.strokeAdjust);
  EXPECT_EQ(after.alphaIsShape, before.alphaIsShape);
  EXPECT_EQ(after.fillColor.alpha, before.fillColor.alpha);
  EXPECT_EQ(after.strokeColor.alpha, before.strokeColor.alpha);
  EXPECT_EQ(after.fillColor.overprint, before.fillColor.overprint);
  EXPECT_EQ(after.blendModes[0], before.blendModes[0]);
  EXPECT_EQ(after.halftone.get(), before.halftone.get());
  EXPECT_EQ(after.softMask.get(), before.softMask.get());
  EXPECT_EQ(after.transfer[0].get(), before.transfer[0].get());
  EXPECT_EQ(after.textKnockout, before.textKnockout);
}

// SMask is missing because its group must be a stream object; a test that wants a mask adds it to
// the parsed dictionary.
constexpr const char* kEveryKey =
    "<< /Type /ExtGState /AIS false /BG /Identity /BM /Normal /CA 0.5 /ca 0.25 /D [[3 2] 0] "
    "/FL 2 /HT /Default /HTP [0 0] /LC 1 /LJ 2 /LW 3 /ML 4 /OP true /op false /OPM 1 "
    "/RI /Perceptual /SA true /SM 0.5 /TK true /TR /Identity /UCR /Identity >>";

TEST_F(ExtGStateTest, EveryEntrySendsInItsFixedOrderAfterTheSoftMask) {
  const CosObj dict = Parse(kEveryKey);
  CosDictPutByString(dict, "SMask", AlphaMask());
  Make("q Q /GS1 gs q Q", 1, "<< /ExtGState << >> >>");
  // The entry goes in before Run, while the resource dictionary given to Make still has an empty
  // ExtGState.
  CosDictPutByString(CosDictGetByString(machine_->current->resources, "ExtGState"), "GS1", dict);
  ASSERT_EQ(Run(), 0u);
  // The arguments are stripped, so this checks names and order alone. AIS, CA, ca, OP, op, HTP and
  // TK have no line of their own in the expected list.
  EXPECT_EQ(Members(Between()),
            "SetAlphaServer\nSetBlackGeneration\nSetBlendingMode\nSetLineDash\nSetFlat\n"
            "SetHalftone\nSetLineCap\nSetLineJoin\nSetLineWidth\nSetMiterLimit\n"
            "SetOverPrintMode\nSetRenderIntent\nSetStrokeAdjust\nSetSmoothness\nSetTransfer\n"
            "SetUnderColorRemoval\n")
      << Between();
  // Here sizeof is used without the minus one: the place of the closing null covers the newline
  // that ends the trace line.
  EXPECT_EQ(From(Between(), "SetAlphaServer").substr(0, sizeof "SetAlphaServer object none 0"),
            "SetAlphaServer object none 0\n");
}

TEST_F(ExtGStateTest, InAPatternCellNoDeviceParametersAreSent) {
  // The hook runs at the q that comes before gs, so the state is already marked as a pattern cell
  // when the dictionary is applied.
  onSave = [](IPMachine* m) { m->gstate->inPatternCell = 1; };
  Make("q /GS1 gs Q", 1, std::string("<< /ExtGState << /GS1 ") + kEveryKey + " >> >>");
  ASSERT_EQ(Run(), 0u);
  const std::string saved = From(Calls(), "GSave\n");
  // Cuts out the calls from the first save to the next restore, which is where gs runs.
  const std::string sent = Members(saved.substr(0, saved.find("GRestore\n")));
  for (const char* absent : {"SetFlat\n", "SetSmoothness\n", "SetHalftone\n", "SetTransfer\n"})
    EXPECT_EQ(sent.find(absent), std::string::npos) << absent << " in\n" << sent;
  // Shows that the dictionary was applied at all; an empty trace would pass the four checks above.
  EXPECT_NE(sent.find("SetLineWidth\n"), std::string::npos) << sent;
}

TEST_F(ExtGStateTest, ARasterPortGetsNoStrokeAdjustment) {
  // Set before Make, so that the port is made with these flags. The recording flag stays on
  // because the test reads the trace.
  portFlags_ = kGrafonPortRecording | kGrafonPortRaster;
  Make("q /GS1 gs Q", 1, std::string("<< /ExtGState << /GS1 ") + kEveryKey + " >> >>");
  ASSERT_EQ(Run(), 0u);
  const std::string saved = From(Calls(), "GSave\n");
  const std::string sent = Members(saved.substr(0, saved.find("GRestore\n")));
  EXPECT_EQ(sent.find("SetStrokeAdjust\n"), std::string::npos) << sent;
  // The width must still arrive, so the raster port loses the stroke adjustment and not the whole
  // dictionary.
  EXPECT_NE(sent.find("SetLineWidth\n"), std::string::npos) << sent;
}

TEST_F(ExtGStateTest, NoSoftMaskRemovesTheAlphaServer) {
  IEGStateRec after;
  int saves = 0;
  onSave = [&](IPMachine* m) {
    // Takes the second save, the one after gs, and ignores the first.
    if (saves++ == 1) after = *m->gstate.get();
  };
  Make("q Q /GS1 gs q Q", 1, "<< /ExtGState << /GS1 << /SMask /None >> >> >>");
  ASSERT_EQ(Run(), 0u);
  // None is an instruction and not an absent key: the port is told to drop its alpha server, and
  // the handle in the state becomes empty.
  EXPECT_EQ(Between(), "RemoveAlphaServer\n");
  EXPECT_EQ(after.softMask.get(), nullptr);
}

TEST_F(ExtGStateTest, ANewSoftMaskStartsFromTheCurrentUserSpace) {
  // The first mask is carried through the scaling; the second is set after it, so only the
  // translation that follows it moves the second mask's matrix.
  ASRealMatrix seen{};
  // Each save overwrites the last, so seen ends with the matrix at the final q.
  onSave = [&](IPMachine* m) { seen = m->gstate->softMaskMatrix; };
  Make("/GS1 gs 2 0 0 2 0 0 cm /GS1 gs 1 0 0 1 10 0 cm q Q", 1, "<< /ExtGState << >> >>");
  const CosObj dict = Indirect({});
  CosDictPutByString(dict, "SMask", AlphaMask());
  CosDictPutByString(CosDictGetByString(machine_->current->resources, "ExtGState"), "GS1", dict);
  ASSERT_EQ(Run(), 0u);
  // Moving user space by 10 shows as -10 in the mask matrix, which runs the opposite way. Had the
  // second gs kept the matrix of the first, the scaling by 2 would still show and a and d would
  // not be 1.
  EXPECT_TRUE(seen.a == 1 && seen.b == 0 && seen.c == 0 && seen.d == 1 && seen.h == -10 &&
              seen.v == 0)
      << seen.a << " " << seen.d << " " << seen.h << " " << seen.v;
}

TEST_F(ExtGStateTest, TextKnockoutInsideATextObjectIsReportedAndKept) {
  IEGStateRec after;
  int saves = 0;
  onSave = [&](IPMachine* m) {
    // The first save puts the state inside a text object without any text operator, so the gs that
    // follows meets TK where it may not change.
    if (saves++ == 0)
      m->gstate->textObjectDepth = 1;
    else
      after = *m->gstate.get();
  };
  IPMachine* m = Make("q /GS1 gs q", 1, "<< /ExtGState << /GS1 << /TK false /LW 4 >> >> >>");
  std::vector<std::pair<ASErrorCode, std::string>> reported;
  // The callback is a plain function pointer and cannot capture, so the list reaches it through
  // errorData. The text may be null and is then stored as an empty string. After the callback
  // returns 1 the run goes on, and Run still gives 0.
  m->errorProc = [](void* data, ASErrorCode code, const char* text) -> ASInt16 {
    static_cast<std::vector<std::pair<ASErrorCode, std::string>>*>(data)->emplace_back(
        code, text ? text : "");
    return 1;
  };
  m->errorData = &reported;
  ASSERT_EQ(Run(), 0u);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported[0].first, 0x20070029u);
  EXPECT_NE(reported[0].second.find("TK"), std::string::npos) << reported[0].second;
  EXPECT_EQ(after.textKnockout, 1) << "the default stays";
  // The refused TK does not stop the rest of the dictionary: LW is applied all the same.
  EXPECT_EQ(after.lineWidth, 4.0f);
}

}  // namespace
