// Function resources: what each builder refuses, identity recognition, the sample table's size,
// the transfer-function test, and evaluation checked against an independent Python reading of
// the same dictionaries.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "imaging/resources/ie_function.h"
#include "imaging/tests/function_env.h"
#include "support/core/as_warnings.h"
#include "testing/test_support.h"

namespace {

// Builds function resources from PDF text and checks which malformed inputs are refused, what a
// built resource records about itself, and the numbers it evaluates to. Refusals are compared with
// one code, so a row shows that an input is refused but not for which reason. Evaluation is
// compared with a Python script held in a string: the C++ side writes a line for each input, the
// script answers with a line of outputs, and both sides are then walked in the same order. That
// order is the sole link between them, so a missing or surplus value would shift all later
// comparisons.
constexpr ASErrorCode kBad = 0x2007003C;

// Takes ints so that values above 127 can be written plainly, and appends them one by one so that
// a zero byte does not end the string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A stream function: its dictionary text and data.
struct StreamCase {
  const char* what;
  const char* dict;
  // A std::string rather than a C string, because sample data may hold zero bytes.
  std::string data;
};

TEST_F(FunctionTest, MalformedDictionariesAreInvalidFunctions) {
  // With Domain [-1 1] an N of 0.5 would need the root of a negative number. C0 [0 0] beside C1
  // [1], and Range [0 1 0 1] beside C0 [0], disagree on the number of outputs. A stitching
  // function of k parts needs k - 1 Bounds and 2k Encode numbers, so three parts with the single
  // bound 0.5 are refused, as are two parts with Encode [0 1]. The last row joins a part of one
  // output with a part of two.
  const char* const dicts[] = {
      "<< /FunctionType 1 /Domain [0 1] /N 1 >>",
      "<< /FunctionType 2 /Domain [] /N 1 >>",
      "<< /FunctionType 2 /Domain [1 0] /N 1 >>",
      "<< /FunctionType 2 /Domain [0 1 0] /N 1 >>",
      "<< /FunctionType 2 /Domain [0 1] /Range [0] /N 1 >>",
      "<< /FunctionType 2 /Domain [0 1] /Range [1 0] /N 1 >>",
      "<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>",
      "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 0.5 >>",
      "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0] /C1 [1] >>",
      "<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1] /N 1 /C0 [0] >>",
      "<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>",
      "<< /FunctionType 2 /Domain [0 1] >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>"
      " << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.6 0.4] /Encode [0 1 0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>"
      " << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions 5 >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [1.5] /Encode [0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 "
      "/C0 [0 0] /C1 [1 1] >>] >>",
  };
  for (const char* text : dicts) EXPECT_EQ(Build(Parse(text)), kBad) << text;
  // A part of a stitching function must have one input.
  const CosObj twoInputs =
      StreamObj("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{ add }");
  // The calculator function has to build on its own first, so that the refusal below comes from
  // its place in the stitching function.
  ASSERT_EQ(Build(twoInputs), 0u);
  const CosObj stitching = Parse("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>");
  // The array is put together by hand because a stream cannot be written inside the text given to
  // Parse.
  const CosObj parts = CosNewArray(doc1_, 0, 1);
  CosArrayInsert(parts, 0, twoInputs);
  CosDictPutByString(stitching, "Functions", parts);
  EXPECT_EQ(Build(stitching), kBad);
  EXPECT_EQ(Build(Parse("(a string)")), kBad);
  // The same domain as the refused row with N 0.5, but squaring is defined for negative inputs, so
  // this one builds.
  EXPECT_EQ(Build(Parse("<< /FunctionType 2 /Domain [-1 1] /N 2 >>")), 0u);
}

TEST_F(FunctionTest, MalformedSampledAndCalculatorStreamsAreInvalidFunctions) {
  // Two bytes fill a table of two 8-bit samples, so rows with Size 2 and 8 bits are not refused
  // for lack of data. Size 3 needs three bytes and is one short.
  const std::string two = Bytes({0, 255});
  const StreamCase cases[] = {
      {"no Range (sampled)", "<< /FunctionType 0 /Domain [0 1] /Size 2 /BitsPerSample 8 >>", two},
      {"no Range (calculator)", "<< /FunctionType 4 /Domain [0 1] >>", "{ }"},
      {"BitsPerSample 3",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 3 >>", two},
      {"Order 2",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 8 /Order 2 >>", two},
      {"one byte short",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 3 /BitsPerSample 8 >>", two},
      {"Size 0", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 0 /BitsPerSample 8 >>", two},
      {"Size of the wrong length",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", two},
      {"Encode of the wrong length",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 8 /Encode [0] >>",
       two},
      {"Decode of the wrong length",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 8 "
       "/Decode [0 1 0 1] >>",
       two},
      // 65536 x 65537 one-byte samples: 4,295,032,832 bytes, refused before anything is
      // allocated rather than wrapped to 65,536.
      {"table above 2^31 - 1 bytes",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [65536 65537] "
       "/BitsPerSample 8 >>",
       two},
      {"sample count past 64 bits",
       "<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] "
       "/Size [2147483647 2147483647 2147483647] /BitsPerSample 32 >>",
       two},
  };
  // In the last row 2147483647 cubed is about 9.9 x 10^27, far past 2^64 at about 1.8 x 10^19. A
  // count worked out by plain 64-bit multiplication would wrap and could look small enough to
  // accept.
  for (const StreamCase& c : cases) EXPECT_EQ(Build(StreamObj(c.dict, c.data)), kBad) << c.what;
  // A sampled function must be a stream.
  EXPECT_EQ(Build(Parse("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 "
                        "/BitsPerSample 8 >>")),
            kBad);
}

std::vector<std::pair<ASUns32, std::string>> gWarnings;
void NoteWarning(ASUns32 kind, ASUns32, void*, ASUns32, ASUns32, void* record, void*) {
  const auto* r = static_cast<const ASInt32*>(record);
  // The second number of the record is kept as text and compared with kBad below; a null record
  // gives an empty string. kBad is below 2^31, so it reads the same whether printed as signed or
  // unsigned.
  gWarnings.emplace_back(kind, r ? std::to_string(r[1]) : "");
}

TEST_F(FunctionTest, StitchingBoundsAtOrPastTheDomainEndAreIgnoredAndReported) {
  // One part falls from 1 to 0 and the other rises from 0 to 1, so choosing the wrong part changes
  // the output.
  const std::string parts =
      " /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"
      " << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >>";
  auto stitching = [&](const char* bounds) {
    return Parse(
        ("<< /FunctionType 3 /Domain [0 1] /Bounds " + std::string(bounds) + parts).c_str());
  };
  ASExternalWarningHandlerRegister(&NoteWarning, 0xFFFFFFFF, nullptr);
  // The list is global, so entries from an earlier run would upset the counts below.
  gWarnings.clear();
  Resource<Function> valid, extra, twoExtra;
  ASSERT_EQ(Build(stitching("[0.5]"), &valid), 0u);
  EXPECT_TRUE(gWarnings.empty());
  ASSERT_EQ(Build(stitching("[0.5 1]"), &extra), 0u);
  ASSERT_EQ(gWarnings.size(), 1u);
  // The warning carries the same code that a refusal raises, although this build succeeded.
  EXPECT_EQ(gWarnings[0].second, std::to_string(kBad));
  ASSERT_EQ(Build(stitching("[0.5 1 7]"), &twoExtra), 0u);
  // With the bound 0.5, the input 0.1 is encoded as 0.1 / 0.5 = 0.2 and gives 1 - 0.2 = 0.8, while
  // 0.8 is encoded as 0.3 / 0.5 = 0.6 and gives 0.6. The ignored bounds must not change these
  // values.
  for (float t : {0.1f, 0.5f, 0.8f, 1.0f}) {
    EXPECT_EQ(Apply(extra, {t}, 1), Apply(valid, {t}, 1)) << t;
    EXPECT_EQ(Apply(twoExtra, {t}, 1), Apply(valid, {t}, 1)) << t;
  }
  // Bounds that are really wrong still refuse the function.
  for (const char* bounds : {"[]", "[0.5 0.9]", "[0.7 0.5 1]", "[1.5 1]", "[0.5 (x)]"})
    EXPECT_EQ(Build(stitching(bounds)), kBad) << bounds;
  ASExternalWarningHandlerUnregister(&NoteWarning, nullptr);
}

TEST_F(FunctionTest, AStitchingFunctionThatContainsItselfIsRefused) {
  const CosObj self = Indirect(
      {{"FunctionType", "3"}, {"Domain", "[0 1]"}, {"Bounds", "[0.5]"}, {"Encode", "[0 1 0 1]"}});
  const CosObj parts = CosNewArray(doc1_, 0, 2);
  CosArrayInsert(parts, 0, Parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>"));
  CosArrayInsert(parts, 1, self);
  // Added last because the array has to refer to the finished object; this closes the loop.
  CosDictPutByString(self, "Functions", parts);
  // The build has to stop by itself here, since following Functions without a check would never
  // end.
  EXPECT_EQ(Build(self), kBad);
  // A long chain of distinct stitching functions is refused the same way.
  CosObj inner = Parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  for (int i = 0; i < 40; ++i) {
    const CosObj outer = Indirect(
        {{"FunctionType", "3"}, {"Domain", "[0 1]"}, {"Bounds", "[]"}, {"Encode", "[0 1]"}});
    CosDictPutByString(outer, "Functions", inner);
    inner = outer;
  }
  EXPECT_EQ(Build(inner), kBad);
}

TEST_F(FunctionTest, IdentitiesAreRecognisedAndNamesAreIdentities) {
  const char* sampled = "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 1 >>";
  Resource<Function> f;
  // Read from the high bit down, 0x40 holds the samples 0 and 1, which map 0 to 0 and 1 to 1. The
  // 0x80 below holds 1 and 0, the inverse, and must not be named.
  ASSERT_EQ(Build(StreamObj(sampled, Bytes({0x40})), &f), 0u);
  EXPECT_EQ(NameOf(f), "Identity");
  ASSERT_EQ(Build(StreamObj(sampled, Bytes({0x80})), &f), 0u);
  EXPECT_EQ(NameOf(f), "");
  // C0 and C1 default to 0 and 1, so N 1 gives x itself. N 2 gives x squared, which agrees with
  // the identity at 0 and 1 but not between them.
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>"), &f), 0u);
  EXPECT_EQ(NameOf(f), "Identity");
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /N 2 >>"), &f), 0u);
  EXPECT_EQ(NameOf(f), "");
  for (const char* name : {"Identity", "Foo"}) {
    ASSERT_EQ(Build(Parse(std::string("/") + name), &f), 0u);
    EXPECT_EQ(NameOf(f), name);
    // The name alone does not show how the function evaluates, so the output is checked as well.
    const std::vector<float> out = Apply(f, {0.3f}, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
  }
}

TEST_F(FunctionTest, TheSampleTableIsReadToItsExactSizeAndRecorded) {
  // Size [3 4], 12 bits, two outputs: 3 x 4 x 12 x 2 bits = 36 bytes.
  const char* dict =
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [3 4] /BitsPerSample 12 >>";
  // Four bytes more than the table needs, so the size recorded must come from the dictionary and
  // not from the length of the data.
  const CosObj stream = StreamObj(dict, std::string(40, '\x11'));
  Resource<Function> f;
  ASSERT_EQ(Build(stream, &f), 0u);
  const Resource<Stream> samples(stream);
  ASSERT_TRUE(samples);
  EXPECT_EQ(Stream::Of(samples)->decodedSize, 36u);
  // Equal pointers show that the function took its samples from the cached stream resource of the
  // same object instead of reading a copy of its own.
  EXPECT_EQ(samples.get(), static_cast<SampledFunction*>(f.get())->samples.get());
  // One byte short of the 36 needed.
  EXPECT_EQ(Build(StreamObj(dict, std::string(35, '\x11'))), kBad);
  // The resource is shared by the next handle of the same object.
  EXPECT_EQ(Resource<Function>(stream).get(), f.get());
}

TEST_F(FunctionTest, UnitTransferFunctionsHaveOneInputAndOutputOverTheUnitInterval) {
  Resource<Function> f;
  ASSERT_EQ(Build(Parse("/Identity"), &f), 0u);
  EXPECT_TRUE(IsUnitTransferFunction(f));
  // A cubic curve passes, so the test does not ask for a straight line; the falling samples
  // further down show that it need not rise either.
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /Range [0 1] /N 3 >>"), &f), 0u);
  EXPECT_TRUE(IsUnitTransferFunction(f));
  ASSERT_EQ(Build(StreamObj("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 "
                            "/BitsPerSample 8 >>",
                            Bytes({255, 0})),
                  &f),
            0u);
  EXPECT_TRUE(IsUnitTransferFunction(f));
  // Refused for its declared Range: with N 1 the outputs themselves would stay within 0 and 1.
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /Range [0 2] /N 1 >>"), &f), 0u);
  EXPECT_FALSE(IsUnitTransferFunction(f));
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0] /C1 [1 1] >>"), &f), 0u);
  EXPECT_FALSE(IsUnitTransferFunction(f));
  // An empty handle must answer false rather than be followed.
  EXPECT_FALSE(IsUnitTransferFunction(Resource<Function>()));
}

// The PDF function formulas written out independently in Python: sampled (multilinear), type 2
// and type 3, each case a line "kind json-parameters inputs..." answered by one line of outputs.
const char kOracle[] = R"PY(
import sys, json, math
def clip(v, lo, hi): return min(max(v, lo), hi)
def sampled(p, x):
    m = len(p["size"]); n = len(p["range"]) // 2; bits = p["bits"]
    data = bytes.fromhex(p["data"])
    enc = p.get("encode") or sum([[0, s - 1] for s in p["size"]], [])
    dec = p.get("decode") or p["range"]
    def sample(idx, j):
        k = (idx * n + j) * bits; v = 0
        for b in range(k, k + bits): v = (v << 1) | ((data[b // 8] >> (7 - b % 8)) & 1)
        return v
    e = []
    for i in range(m):
        d0, d1 = p["domain"][2*i], p["domain"][2*i+1]
        xi = clip(x[i], d0, d1)
        e.append(clip(enc[2*i] + (xi - d0) * (enc[2*i+1] - enc[2*i]) / (d1 - d0), 0, p["size"][i] - 1))
    out = []
    for j in range(n):
        total = 0.0
        for corner in range(1 << m):
            w = 1.0; idx = 0; stride = 1
            for i in range(m):
                lo = min(int(math.floor(e[i])), max(p["size"][i] - 2, 0)); f = e[i] - lo
                up = (corner >> i) & 1
                if up and p["size"][i] == 1: w = 0; break
                w *= f if up else 1 - f
                idx += (lo + up) * stride; stride *= p["size"][i]
            if w: total += w * sample(idx, j)
        v = dec[2*j] + total / (2**bits - 1) * (dec[2*j+1] - dec[2*j])
        out.append(clip(v, p["range"][2*j], p["range"][2*j+1]))
    return out
def exponential(p, x):
    d0, d1 = p["domain"]; t = clip(x[0], d0, d1) ** p["N"]
    return [c0 + t * (c1 - c0) for c0, c1 in zip(p["C0"], p["C1"])]
def stitching(p, x):
    d0, d1 = p["domain"]; b = p["bounds"]; k = len(p["functions"]); v = clip(x[0], d0, d1)
    i = 0
    while i + 1 < k and v >= b[i]: i += 1
    lo = d0 if i == 0 else b[i-1]; hi = d1 if i + 1 == k else b[i]
    e0, e1 = p["encode"][2*i], p["encode"][2*i+1]
    return exponential(p["functions"][i], [e0 + (v - lo) / (hi - lo) * (e1 - e0)])
for line in sys.stdin:
    kind, params, *xs = line.split("|")
    f = {"sampled": sampled, "exponential": exponential, "stitching": stitching}[kind]
    print(" ".join("%.6f" % v for v in f(json.loads(params), [float(v) for v in xs])))
)PY";

// One function stated twice, as PDF text for the builder and as JSON for the script. The two must
// be changed together, or the comparison is between different functions.
struct OracleCase {
  const char* kind;
  const char* dict;
  std::string data;  // sampled functions only
  // The text HEX in it is replaced by the hexadecimal form of data before it is sent.
  const char* json;
  // Sets how many values Apply makes room for, so it must match the outputs of dict.
  int32_t outputs;
  std::vector<std::vector<float>> inputs;
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  // Unsigned, because 0x80 taken as a signed char would print as ffffff80 and be cut to ff by the
  // three-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

TEST_F(FunctionTest, EvaluationMatchesAnIndependentReadingOfTheFormulas) {
  // Three samples of two outputs each: (0, 10), (255, 200), (128, 50). The input 0.25 is encoded
  // as 0.5, halfway between the first two. The first output is 127.5 / 255 = 0.5; the second is
  // 105 / 255 = 0.412, which the reversed Decode [1 0] turns into 0.588.
  const std::string rising = Bytes({0, 10, 255, 200, 128, 50});
  // Four 12-bit samples: 0x000, 0xFFF, 0x800, 0x400.
  const std::string twelve = Bytes({0x00, 0x0F, 0xFF, 0x80, 0x04, 0x00});
  // At (0.5, 0.5) the 12-bit table gives the mean of its four samples, 7167 / 4 = 1791.75, and
  // 1791.75 / 4095 * 2 is about 0.875. The stitching input 0.4 lies on the bound and belongs to
  // the second part: Encode [1 0] turns it into 1, and the output is 1 + 1 * (0 - 1) = 0, where
  // the first part would end at 1. Inputs such as -3 and 2 lie outside their domains and are
  // clipped to the nearer end.
  const std::vector<OracleCase> cases = {
      {"sampled",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size 3 /BitsPerSample 8 "
       "/Encode [0 2] /Decode [0 1 1 0] >>",
       rising,
       R"({"size":[3],"bits":8,"domain":[0,1],"range":[0,1,0,1],"encode":[0,2],)"
       R"("decode":[0,1,1,0],"data":"HEX"})",
       2,
       {{0.0f}, {0.25f}, {0.6f}, {1.0f}, {-3.0f}}},
      {"sampled",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 2] /Size [2 2] /BitsPerSample 12 >>",
       twelve,
       R"({"size":[2,2],"bits":12,"domain":[0,1,0,1],"range":[0,2],"data":"HEX"})",
       1,
       {{0.5f, 0.5f}, {0.25f, 0.75f}, {1.0f, 0.0f}}},
      {"exponential",
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0.5] /C1 [1 0] /N 2 >>",
       "",
       R"({"domain":[0,1],"C0":[0,0.5],"C1":[1,0],"N":2})",
       2,
       {{0.3f}, {0.9f}, {2.0f}}},
      {"stitching",
       "<< /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 1 1 0] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
       "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 2 >>] >>",
       "",
       R"({"domain":[0,1],"bounds":[0.4],"encode":[0,1,1,0],"functions":[)"
       R"({"domain":[0,1],"C0":[0],"C1":[1],"N":1},{"domain":[0,1],"C0":[1],"C1":[0],"N":2}]})",
       1,
       {{0.1f}, {0.4f}, {0.7f}, {1.0f}}},
  };
  std::string input;
  std::vector<std::vector<float>> got;
  for (const OracleCase& c : cases) {
    Resource<Function> f;
    // Cases without data are plain dictionaries; sampled functions must be streams.
    ASSERT_EQ(Build(c.data.empty() ? Parse(c.dict) : StreamObj(c.dict, c.data), &f), 0u) << c.dict;
    std::string params = c.json;
    if (const size_t at = params.find("HEX"); at != std::string::npos)
      params.replace(at, 3, Hex(c.data));
    for (const auto& in : c.inputs) {
      got.push_back(Apply(f, in, c.outputs));
      // Apply returns an empty vector on an error, which has to stop the test here before the two
      // sides fall out of step.
      ASSERT_EQ(got.back().size(), static_cast<size_t>(c.outputs)) << c.dict;
      input += std::string(c.kind) + "|" + params;
      // to_string writes six decimals, so inputs must not need more, or the script would evaluate
      // at a different point.
      for (float v : in) input += "|" + std::to_string(v);
      input += "\n";
    }
  }
  // The script runs once for all cases, with the whole input passed in one go.
  std::istringstream expected(lark_testing::RunPython(kOracle, input));
  for (const auto& outputs : got)
    for (float v : outputs) {
      float want = 0;
      // Extraction skips line ends as it skips blanks, so the values form one sequence. Too few
      // answers fail here instead of being compared as 0.
      ASSERT_TRUE(expected >> want);
      // The script rounds to six decimals, an error of at most 5e-7, which leaves the rest of the
      // tolerance for float arithmetic.
      EXPECT_NEAR(v, want, 1e-5);
    }
}

}  // namespace
