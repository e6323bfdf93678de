// PDF objects converted into the graphics-manager stand-in's POS objects, compared with what an
// independent reading of the same file (qpdf's JSON) gives; shared and self-referring
// containers, left-out values, the depth limit and raises part way.
#include <algorithm>
#include <string>

#include "cos/tests/cos_open_env.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/ip_cos2pos.h"
#include "imaging/machine/ip_groups.h"
#include "imaging/tests/function_env.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_pos.h"
#include "testing/test_support.h"

namespace {

using Tessel_NT_MT::CPOSObject;

// The dump format of GrafonTestPOSDump computed from `qpdf --json=2 --json-key=qpdf`: references
// resolved with sharing, null and streams left out, names as strings, strings as "CosString"
// bytes, booleans as one "CosBoolean" byte.
constexpr const char* kOracle = R"PY(
import json, sys
objects = json.load(sys.stdin)["qpdf"][1]
seen = {}
count = [0]
def value(v):
    if isinstance(v, bool):
        return "<CosBoolean %02x>" % int(v)
    if isinstance(v, (int, float)):
        return "%g" % v
    if isinstance(v, str):
        if v.startswith("/"):
            return "(" + v[1:] + ")"
        if v.startswith("b:"):
            return "<CosString " + v[2:] + ">"
        if v.startswith("u:"):
            return "<CosString " + v[2:].encode("latin-1").hex() + ">"
        if v in seen:
            return "*%d" % seen[v]
        body = objects["obj:" + v]
        if "stream" in body:
            return None
        return container(body["value"], v)
    if isinstance(v, (list, dict)):
        return container(v, None)
    return None
def container(v, ref):
    count[0] += 1
    n = count[0]
    if ref:
        seen[ref] = n
    if isinstance(v, list):
        parts = [p for p in (value(e) for e in v) if p is not None]
        return "[#%d" % n + "".join(" " + p for p in parts) + "]"
    parts = []
    for k in sorted(v):
        p = value(v[k])
        if p is not None:
            parts.append(" /" + k[1:] + ":" + p)
    return "{#%d" % n + "".join(parts) + "}"
print(value(sys.argv[1]) if len(sys.argv) > 1 else value("4 0 R"))
)PY";

class COS2POSTest : public FunctionTest {
 protected:
  void TearDown() override {
    RaisedBy([&] {
      if (opened_) CosDocClose(opened_);
    });
    opened_ = nullptr;
    file_ = ASFileClasses::File();
    FunctionTest::TearDown();
  }
  CosDoc Open(const std::string& bytes) {
    file_ = CosTestFile(bytes);
    opened_ = CosDocNew(0);
    EXPECT_EQ(RaisedBy([&] {
                CosDocAttachFile(opened_, ASFileClassesGetHandle(file_));
                CosDocLoad(opened_, nullptr, 0, 0);
              }),
              0u);
    return opened_;
  }
  static std::string Dump(CosObj obj) {
    std::string text;
    EXPECT_EQ(RaisedBy([&] { text = GrafonTestPOSDump(ConvertToPOS(obj).Get()); }), 0u);
    return text;
  }
  ASFileClasses::File file_;
  CosDoc opened_ = nullptr;
};

std::string SharingFixture() {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /Test 4 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.Object(3, "[1 2 (x) null 5 0 R]");
  w.Object(4,
           "<< /Self 4 0 R /A 3 0 R /B 3 0 R /St 5 0 R /Nu null /Nm /Na#20me /Str (a\\000b) "
           "/T true /I 5 /R 1.5 /D << /X [/Y] >> /E << /X [/Y] >> >>");
  w.Stream(5, "", "abc");
  w.Finish("/Root 1 0 R /ID [<AA00> <BB01>]");
  return w.text;
}

TEST_F(COS2POSTest, SharedSelfReferringAndLeftOutValuesMatchAnIndependentReading) {
  const std::string bytes = SharingFixture();
  CosDoc doc = Open(bytes);
  ASSERT_NE(doc, nullptr);
  const std::string dump = Dump(CosDocGetObjByID(doc, 4));
  // One dictionary for /Self, one array for /A and /B, the stream and nulls left out, each direct
  // dictionary converted apart.
  EXPECT_EQ(dump,
            "{#1 /A:[#2 1 2 <CosString 78>] /B:*2 /D:{#3 /X:[#4 (Y)]} /E:{#5 /X:[#6 (Y)]} "
            "/I:5 /Nm:(Na me) /R:1.5 /Self:*1 /Str:<CosString 610062> /T:<CosBoolean 01>}");
  if (!lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf missing";
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "shared.pdf", bytes);
  std::string json;
  ASSERT_EQ(lark_testing::RunProcess(
                {"qpdf", "--json=2", "--json-key=qpdf", (dir / "shared.pdf").string()}, "", &json),
            0);
  EXPECT_EQ(lark_testing::RunPython(kOracle, json), dump + "\n");
}

TEST_F(COS2POSTest, ScalarsAndEmptyForms) {
  const struct {
    const char* pdf;
    const char* dump;
  } cases[] = {
      {"5", "5"},
      {"-2.25", "-2.25"},
      {"false", "<CosBoolean 00>"},
      {"/Na#20me", "(Na me)"},
      {"()", "<CosString >"},
      {"<00ff>", "<CosString 00ff>"},
      {"null", "-"},
      {"[null]", "[#1]"},
      {"<< /K null >>", "{#1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(Parse(c.pdf)), c.dump) << c.pdf;
  EXPECT_EQ(Dump(StreamObj("<< /K 1 >>", "data")), "-");
}

TEST_F(COS2POSTest, DeepChainsStopAtTheDepthLimit) {
  // A chain of distinct indirect dictionaries never meets the map; direct arrays nest as deep.
  for (bool indirect : {true, false}) {
    CosObj first = CosNewNull();
    CosObj last = CosNewNull();
    ASSERT_EQ(RaisedBy([&] {
                first = indirect ? CosNewDict(doc1_, 1) : CosNewArray(doc1_, 0, 1);
                last = first;
                for (int i = 0; i < 5000; ++i) {
                  CosObj next = indirect ? CosNewDict(doc1_, 1) : CosNewArray(doc1_, 0, 1);
                  if (indirect)
                    CosDictPutByString(last, "Next", next);
                  else
                    CosArrayInsert(last, 0, next);
                  last = next;
                }
              }),
              0u);
    const std::string dump = Dump(first);
    const char open = indirect ? '{' : '[';
    EXPECT_EQ(std::count(dump.begin(), dump.end(), open), kCOS2POSMaxDepth + 1) << indirect;
  }
}

TEST_F(COS2POSTest, ARaiseLeavesTheHolderEmptyAndNothingAlive) {
  // A string handle of a closed document raises when its bytes are read.
  CosDoc other = CosDocNew(0);
  CosObj stale = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              stale = CosNewDict(other, 1);
              CosDictPutByString(stale, "S", CosNewString(other, 0, "abc", 3));
              CosDictPutByString(stale, "N", CosNewInteger(other, 0, 1));
            }),
            0u);
  CosDocClose(other);
  COS2POS converter;
  CPOSObject out(1.0);
  ASSERT_FALSE(out.Empty());
  EXPECT_NE(RaisedBy([&] { converter.ConvertObject(out, stale); }), 0u);
  EXPECT_TRUE(out.Empty());

  // Values the stand-in refuses to make are left out of their container.
  CosObj dict = Parse("<< /A 1 /B [2] /C (s) >>");
  GrafonTestFailMember("NewPOSObject");
  EXPECT_EQ(Dump(dict), "-");
  GrafonTestClearHooks();
  GrafonTestFailMember("POSArrayAppend");
  EXPECT_EQ(Dump(dict), "{#1 /A:1 /B:[#2] /C:<CosString 73>}");
  GrafonTestClearHooks();
}

TEST_F(COS2POSTest, GroupMetadataValues) {
  // The trailer's ID in its own order (qpdf --show-object=trailer: /ID [ <aa00> <bb01> ]).
  CosDoc doc = Open(SharingFixture());
  ASSERT_NE(doc, nullptr);
  std::string dump;
  ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeDocumentIDValue(doc).Get()); }), 0u);
  EXPECT_EQ(dump, "[#1 <CosString aa00> <CosString bb01>]");
  ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeDocumentIDValue(doc1_).Get()); }), 0u);
  EXPECT_EQ(dump, "-");

  ASText text = ASTextFromPDFTextStr("<x/>");
  ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeStreamDataValue(text).Get()); }), 0u);
  ASTextDestroy(text);
  EXPECT_EQ(dump, "{#1 /StreamData:<CosStreamData 3c782f3e>}");
  // An object's Metadata stream, decoded; none without one.
  const CosObj owner = Indirect({{"Type", "/XObject"}});
  CosDictPutByString(owner, "Metadata", StreamObj("<< /Type /Metadata >>", "<m/>"));
  ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeObjectMetadataValue(owner).Get()); }), 0u);
  EXPECT_EQ(dump, "{#1 /StreamData:<CosStreamData 3c6d2f3e>}");
  const CosObj streamOwner = StreamObj("<< /Metadata 5 >>", "x");
  for (CosObj none : {Parse("<< /A 1 >>"), streamOwner, Parse("7")}) {
    ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeObjectMetadataValue(none).Get()); }), 0u);
    EXPECT_EQ(dump, "-");
  }

  // One group end on the port, named by the metadata group's atom; an empty port does nothing.
  CTesselContainerRef port;
  port.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
  BindGrafonPortProcs(port);
  {
    BeginEndGroupInfo info(port);
    CPOSObject value(2.0);
    info.PutEntry("K", value);
    EXPECT_TRUE(value.Empty());
    CPOSObject none;
    info.PutEntry("Z", none);
    EXPECT_EQ(GrafonTestPOSDump(info.Dict().Get()), "{#1 /K:2}");
    info.EndGroup();
    BeginEndGroupInfo(CTesselContainerRef()).EndGroup();
  }
  const std::string trace = GrafonTestPortTrace(port.Get());
  EXPECT_EQ(trace.rfind("EndGroup ", 0), 0u) << trace;
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1);
  EXPECT_FALSE(CoreHasPendingTesselError());
}

}  // namespace
