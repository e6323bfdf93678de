// Functions, calculator programs, halftones, transfer, black generation and undercolour removal
// written by the print port: the texts the job's procsets expect, the limits and errors, and every
// kind of procedure run by Ghostscript against the graphics manager's own evaluation.
#include "postscript/port/ps_function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_client.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_halftone.h"
#include "platform/grafon/grafon_functions.h"
#include "postscript/job/ps_procset_library.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_calculator_ps.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_halftone.h"
#include "postscript/port/ps_transfer.h"
#include "postscript/port/ps_writers.h"
#include "postscript/port/tests/port_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "testing/test_support.h"

namespace {

using AddFunctionProc = TesselErr (*)(TesselContainer list, TesselContainer function);
using AddHalftoneProc = TesselErr (*)(TesselContainer list, TesselContainer halftone,
                                      TesselAtom colorant);

const float kUnit[2] = {0, 1};

// Wraps a new object with the function procedure table without looking at what it is. One test
// uses this to pass a colour space off as a function.
CTesselContainerRef Held(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, GetGrafonFunctionProcs());
  return held;
}

// The longer of c0 and c1 sets the number of outputs: {0.2, 1} with {0.8, 0} gives two. Empty
// vectors are passed as null with one output, which is how the tests make a function without C0,
// C1 or Range.
CTesselContainerRef Exponential(std::vector<float> c0, std::vector<float> c1, float n,
                                std::vector<float> domain = {0, 1}, std::vector<float> range = {}) {
  const int32_t out = static_cast<int32_t>(std::max(c0.size(), c1.size()));
  const GrafonExponentialParams params = {c0.empty() ? nullptr : c0.data(),
                                          c1.empty() ? nullptr : c1.data(), n};
  return Held(GrafonNewInterpFunction(1, domain.data(), out > 0 ? out : 1,
                                      range.empty() ? nullptr : range.data(), &params));
}

// size has one entry for each input, domain and encode a pair for each input, range and decode a
// pair for each output. data holds the samples packed at the given bit depth. Empty encode or
// decode means the function has none.
struct SampledSpec {
  std::vector<int32_t> size;
  int32_t outputs;
  int32_t bits;
  std::vector<uint8_t> data;
  std::vector<float> domain;
  std::vector<float> range;
  std::vector<float> encode;
  std::vector<float> decode;
};

// The number of inputs is the length of size, so size and domain must agree: {2, 2, 2} needs three
// domain pairs. The samples reach the graphics manager through a data source whose client value is
// the address of the block.
CTesselContainerRef Sampled(const SampledSpec& s) {
  GrafonSampleBlock block = {s.data.data(), s.data.size()};
  CTesselContainerRef source;
  source.InitWithTable(
      GrafonNewSampleFunctionDataSource(nullptr, reinterpret_cast<intptr_t>(&block)), true,
      GetGrafonDataSourceProcs());
  GrafonSampledParams params;
  params.dataSource = source.Get();
  params.size = s.size.data();
  params.bitsPerSample = s.bits;
  params.encode = s.encode.empty() ? nullptr : s.encode.data();
  params.decode = s.decode.empty() ? nullptr : s.decode.data();
  return Held(GrafonNewSampledFunction(static_cast<int32_t>(s.size.size()), s.domain.data(),
                                       s.outputs, s.range.data(), &params, 0));
}

// Deterministic sample bytes.
std::vector<uint8_t> Bytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every platform
    // and a failing case can be repeated.
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the lowest bits of such a generator repeat after very few steps.
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// Keeps the order of the parts, which is the order in which stitching assigns them to its
// intervals.
CTesselContainerRef FunctionList(const std::vector<CTesselContainerRef>& parts) {
  CTesselContainerRef list;
  list.InitWithTable(GrafonNewFunctionList(0), true, GetGrafonFunctionListProcs());
  auto add = TesselSlot<AddFunctionProc>(list.Procs(), GrafonFunctionListSlot::AddFunction);
  for (const CTesselContainerRef& f : parts) EXPECT_EQ(add(list.Get(), f.Get()), nullptr);
  return list;
}

// For n parts, bounds needs n - 1 values and encode 2n: three parts take two bounds and six encode
// values. The function gets no range, and outputs must be what each part returns.
CTesselContainerRef Stitching(const std::vector<CTesselContainerRef>& parts,
                              std::vector<float> bounds, std::vector<float> encode,
                              std::vector<float> domain = {0, 1}, int32_t outputs = 1) {
  const CTesselContainerRef list = FunctionList(parts);
  const GrafonStitchParams params = {list.Get(), bounds.data(), encode.data()};
  return Held(GrafonNewStitchFunction(1, domain.data(), outputs, nullptr, &params));
}

// Calculator programs in the graphics manager's form, built from text of tokens: numbers,
// true/false, operators and nested braces.
class Program {
 public:
  // Tokens are split at white space, so braces need spaces around them: "{ exch } if" works,
  // "{exch}" would be read as one unknown operator.
  explicit Program(const std::string& text) {
    std::istringstream in(text);
    std::string token;
    std::vector<std::string> tokens;
    while (in >> token) tokens.push_back(token);
    size_t at = 0;
    root_ = Parse(tokens, at);
  }
  // The procedure points into storage this object owns, so it is valid while the Program lives.
  const GrafonCalcProcedure* Get() const { return root_; }

 private:
  // Reads one brace level. The position is shared by reference, so after a nested call has
  // consumed its closing brace the outer level goes on with the token behind it. The end of the
  // tokens closes the outermost level, which has no braces.
  GrafonCalcProcedure* Parse(const std::vector<std::string>& tokens, size_t& at) {
    // A name's position is its operator code, from abs at 0 to xor at 39, so the order must not
    // change. The operator test below writes all forty codes and compares the names.
    static const char* const kNames[] = {
        "abs",    "add",   "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi",      "cvr",
        "div",    "dup",   "eq",  "exch", "exp",      "floor",   "ge",   "gt",  "idiv",     "if",
        "ifelse", "index", "le",  "lt",   "ln",       "log",     "mod",  "mul", "ne",       "neg",
        "not",    "or",    "pop", "roll", "round",    "sin",     "sqrt", "sub", "truncate", "xor"};
    auto elements = std::make_unique<std::vector<GrafonCalcElement>>();
    while (at < tokens.size()) {
      const std::string& t = tokens[at++];
      GrafonCalcElement e{};
      if (t == "}") break;
      if (t == "{") {
        e.kind = 3;
        e.value.procedure = Parse(tokens, at);
      } else if (t == "true" || t == "false") {
        e.kind = 2;
        e.value.boolean = t == "true";
      } else if (t.find_first_of(".") != std::string::npos) {
        // A dot decides that a number is real, so this test stands before the integer one: 0.5
        // becomes kind 1 and -3 kind 0.
        e.kind = 1;
        e.value.real = std::stof(t);
      } else if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-') {
        e.kind = 0;
        e.value.integer = std::stoi(t);
      } else {
        e.kind = 4;
        // The code stays -1 for a word that is not in the table, and the check below then names
        // the token, so a typing mistake in a test program is reported where it occurs.
        e.value.op = -1;
        for (int32_t i = 0; i < 40; ++i)
          if (t == kNames[i]) e.value.op = i;
        EXPECT_GE(e.value.op, 0) << t;
      }
      elements->push_back(e);
    }
    // The element pointer is taken after the last push_back, since growing the vector would move
    // the elements. Moving the owning pointer into storage_ afterwards leaves them where they are.
    auto* procedure =
        new GrafonCalcProcedure{static_cast<int32_t>(elements->size()), elements->data()};
    procedures_.emplace_back(procedure);
    storage_.push_back(std::move(elements));
    return procedure;
  }
  std::vector<std::unique_ptr<std::vector<GrafonCalcElement>>> storage_;
  std::vector<std::unique_ptr<GrafonCalcProcedure>> procedures_;
  GrafonCalcProcedure* root_ = nullptr;
};

CTesselContainerRef Calculator(const std::string& text, int32_t inputs, std::vector<float> domain,
                               std::vector<float> range) {
  const Program program(text);
  return Held(GrafonNewPCFunction(inputs, domain.data(), static_cast<int32_t>(range.size() / 2),
                                  range.data(), program.Get()));
}

// The graphics manager's own result, used as the reference for Ghostscript. The caller states the
// number of outputs, and the buffer has exactly that many places for the function to fill.
std::vector<float> Evaluate(const CTesselContainerRef& f, const std::vector<float>& in,
                            int32_t outputs) {
  std::vector<float> out(static_cast<size_t>(outputs));
  auto apply =
      TesselSlot<GrafonFunctionApplyFunctionProc>(f.Procs(), GrafonFunctionSlot::ApplyFunction);
  EXPECT_EQ(apply(f.Get(), in.data(), out.data()), nullptr);
  return out;
}

// Three capturing streams for host plates.
struct PlateStreams {
  std::string text[3];
  ASStm streams[3] = {};
  // Each stream appends to the string at the address given here, so the object must stay where it
  // was made while its streams are open.
  PlateStreams() {
    for (int i = 0; i < 3; ++i)
      streams[i] = ASStmOpenOnWriteProc(
          [](const uint8_t* bytes, int32_t count, void* out) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), count);
          },
          nullptr, &text[i]);
  }
  // Tests close the streams before they read the strings, so that nothing is still held back in a
  // stream. Closed entries become null, which makes the second call from the destructor harmless.
  void Close() {
    for (ASStm& s : streams) {
      if (s) ASStmClose(s);
      s = nullptr;
    }
  }
  ~PlateStreams() { Close(); }
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The job's procsets as the setup writes them, with the PDF dictionaries open.
std::string Procsets() {
  // Body 3 comes first, then the two dictionaries are opened for bodies 4 and 6. They are left
  // open, so a function or halftone placed after this text finds the procset names it uses.
  return PSProcsetBody(3) + "PDFVars begin PDF begin\n" + PSProcsetBody(4) + PSProcsetBody(6);
}

// Runs a job through Ghostscript; empty when there is none. Its standard output comes back.
bool RunGhostscript(const std::string& job, const std::string& device, std::string* out,
                    std::string* errors, const std::string& output = "") {
  // False means that Ghostscript is not installed, and the callers skip. A run that fails still
  // returns true and reports through errors.
  if (!lark_testing::HaveProgram("gs")) return false;
  const lark_testing::TempDir dir;
  const std::string ps = (dir / "job.ps").string();
  std::ofstream(ps, std::ios::binary) << job;
  if (getenv("PS99_KEEP")) std::ofstream("/tmp/ps99/job.ps", std::ios::binary) << job;
  // The device goes into the command as it is, so a caller can add options behind it, as "pbmraw
  // -g8x8" does.
  std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device;
  if (!output.empty()) command += " -r72 -sOutputFile=" + output;
  command += " " + ps + " 2>" + (dir / "err").string() + " >" + (dir / "out").string();
  const int status = std::system(command.c_str());
  *out = lark_testing::ReadFile(dir / "out");
  *errors = lark_testing::ReadFile(dir / "err");
  // Adds the exit status to the error text, so a run that fails without printing anything still
  // breaks the tests' check for empty errors.
  if (status != 0) *errors += "\nexit status " + std::to_string(status);
  return true;
}

}  // namespace

class PSFunctionTest : public PortTest {
 protected:
  void TearDown() override {
    // The cached resources are keyed by objects of the test document, so the cache is ended before
    // the base fixture is taken down.
    IEResCacheTerminate();
    PortTest::TearDown();
  }
  // What the body wrote, and the code it raised.
  std::string Written(const std::function<void()>& body, ASErrorCode* code = nullptr) {
    // Without a code pointer an error fails the test; with one it is handed to the caller. Either
    // way the output is taken, so text written before an error does not leak into the next check.
    const ASErrorCode raised = RaisedBy(body);
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    return Take();
  }
  // WriteFunction at offset 0 with no error expected. The last argument says whether the text will
  // stand inside a procedure, where samples cannot be read from the current file.
  std::string Procedure(const CTesselContainerRef& f, int32_t category = kPSFunctionTransfer,
                        bool inProcedure = false) {
    return Written([&] { WriteFunction(f, category, inProcedure, 0, port_); });
  }
};

// ---- Interpolation snippets and calculator programs ----

TEST_F(PSFunctionTest, InterpolationSnippetsScaleShiftOrPick) {
  MakePort(2);
  // The snippets clamp at both ends and interpolate between. For -1..1 to 0..3 the middle is "1.0
  // add 3.0 2.0 div mul": x + 1 times 3/2, with the offset 0 left out. Equal widths drop the
  // factor (1..3 to 1..3), a factor below one is written as a division (0..255 to 0..1), and an
  // empty input range has no slope, so it picks 5 or 7.
  const struct {
    double x0, x1, y0, y1;
    const char* text;
  } cases[] = {
      {0, 1, 0, 255,
       "dup 1.0 ge {pop 255.0}\n{dup 0.0 le {pop 0.0}\n{255.0 mul \n} ifelse\n} ifelse\n"},
      {0, 255, 0, 1,
       "dup 255.0 ge {pop 1.0}\n{dup 0.0 le {pop 0.0}\n{255.0 div \n} ifelse\n} ifelse\n"},
      {1, 3, 1, 3,
       "dup 3.0 ge {pop 3.0}\n{dup 1.0 le {pop 1.0}\n{1.0 sub 1.0 add \n} ifelse\n} ifelse\n"},
      {0, 0, 5, 7, "dup 0.0 ge {pop 7.0}\n{dup 0.0 le {pop 5.0}\n{pop 5.0 \n} ifelse\n} ifelse\n"},
      {-1, 1, 0, 3,
       "dup 1.0 ge {pop 3.0}\n{dup -1.0 le {pop 0.0}\n{1.0 add 3.0 2.0 div mul \n} ifelse\n} "
       "ifelse\n"},
      {0, 1, 2, -2,
       "dup 1.0 ge {pop -2.0}\n{dup 0.0 le {pop 2.0}\n{-4.0 mul 2.0 add \n} ifelse\n} ifelse\n"},
  };
  for (const auto& c : cases) {
    PSWriteInterpolation(c.x0, c.x1, c.y0, c.y1, port_);
    EXPECT_EQ(Take(), c.text);
  }
}

TEST_F(PSFunctionTest, CalculatorProgramsComeBackAsProcedures) {
  MakePort(2);
  // A nested procedure starts on a new line and its operator on the line after the closing brace.
  // The empty program gives "{}", the identity.
  const struct {
    const char* program;
    const char* text;
  } cases[] = {
      {"2 copy gt { exch } if pop", "{2 copy gt \n{exch }\nif pop }"},
      {"", "{}"},
      {"true false not", "{true false not }"},
      {"0.5 -3 mul { { 1 } if } if", "{0.5 -3 mul \n{{1 }\nif }\nif }"},
  };
  for (const auto& c : cases) {
    const Program p(c.program);
    EXPECT_EQ(Written([&] { WriteCalculatorProcedure(p.Get(), port_); }), c.text) << c.program;
  }
  // Thirty plain tokens: two full lines.
  std::string thirty;
  // The line is broken after fifteen tokens, so 0 to 14 fill the first, 15 to 29 the second, and
  // the closing brace stands alone on a third.
  for (int i = 0; i < 30; ++i) thirty += std::to_string(i) + " ";
  const Program p30(thirty);
  const std::string text = Written([&] { WriteCalculatorProcedure(p30.Get(), port_); });
  EXPECT_EQ(Count(text, "\n"), 2u);
  EXPECT_EQ(text.substr(0, 4), "{0 1");
  EXPECT_NE(text.find("14 \n15 "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "29 \n}");

  // Every operator code by its name.
  const char* const names =
      "abs add and atan bitshift ceiling copy cos cvi cvr div dup eq exch exp floor ge gt idiv if "
      "ifelse index le lt ln log mod mul ne neg not or pop roll round sin sqrt sub truncate xor";
  std::istringstream in(names);
  std::string name;
  // The position in the list is the operator code. Each code is written as a procedure of one
  // element, so a shifted table shows up at the first wrong name.
  for (int32_t op = 0; in >> name; ++op) {
    GrafonCalcElement e{};
    e.kind = 4;
    e.value.op = op;
    const GrafonCalcProcedure one = {1, &e};
    EXPECT_EQ(Written([&] { WriteCalculatorProcedure(&one, port_); }), "{" + name + " }");
  }
  // Unknown kinds and codes fail.
  for (const GrafonCalcElement bad : {GrafonCalcElement{5, {}}, GrafonCalcElement{4, {40}}}) {
    // Kind 5 lies just past the operator kind and code 40 just past xor, so these are the nearest
    // values that must be refused.
    const GrafonCalcProcedure one = {1, const_cast<GrafonCalcElement*>(&bad)};
    ASErrorCode code = 0;
    Written([&] { WriteCalculatorProcedure(&one, port_); }, &code);
    EXPECT_EQ(code, kPSErrBadFunction);
  }
}

// ---- Procedures and dictionaries ----

TEST_F(PSFunctionTest, IdentityAndNamedFunctions) {
  MakePort(2);
  // Exponent 1 with no C0 or C1 is the identity and shortens to an empty procedure, as does an
  // explicit 0 to 1 over the unit domain and range. The dictionary category cannot be shortened
  // like that: it needs a real dictionary, without the entries the function does not have.
  const CTesselContainerRef identity = Exponential({}, {}, 1);
  EXPECT_EQ(Procedure(identity), "{} ");
  EXPECT_EQ(Procedure(Exponential({0}, {1}, 1, {0, 1}, {0, 1})), "{} ");
  EXPECT_EQ(Procedure(identity, kPSFunctionDictionary),
            "<</FunctionType 2\n/Domain [0.0 1.0 ]\n/N 1.0\n>>\n");
  EXPECT_NE(Procedure(Exponential({0}, {1}, 2)), "{} ");

  // The function is the same in all rows, so the text depends on the resource's name and the
  // category alone. "Default" loads the job's saved procedure of that category, a name with no
  // special meaning is looked up as a Function resource, and a dictionary is written out even for
  // "Default".
  const struct {
    const char* name;
    int32_t category;
    const char* text;
  } cases[] = {
      {"Identity", kPSFunctionTransfer, "{}"},
      {"Default", kPSFunctionTransfer, "/_defaulttransfer load "},
      {"Default", kPSFunctionProcedure, "/_defaultblackgeneration load "},
      {"Default", kPSFunctionUnderColor, "/_defaultundercolorremoval load "},
      {"Default", kPSFunctionSpot, "{}"},
      {"Foo", kPSFunctionTransfer, "/Foo /Function findRes "},
      {"Default", kPSFunctionDictionary,
       "<</FunctionType 2\n/Domain [0.0 1.0 ]\n/Range [0.0 1.0 ]\n"
       "/C0 [0.0 ]\n/C1 [1.0 ]\n/N 1.0\n>>\n"},
  };
  // Binding is switched on while the resources are made, so that the writer, which is handed the
  // function alone, can find its resource and with it the name.
  IEResCacheSetBinding(true);
  for (const auto& c : cases) {
    const float c0 = 0, c1 = 1;
    const GrafonExponentialParams params = {&c0, &c1, 1};
    const CTesselContainerRef fn = Held(GrafonNewInterpFunction(1, kUnit, 1, kUnit, &params));
    auto* resource = new InterpolationFunction(
        CacheKey(CosNewNameFromString(doc_, false, c.name), ASAtomFromString("Function")), fn,
        ASAtomFromString(c.name));
    // Reached through the graphics-manager function it is bound to.
    EXPECT_EQ(Procedure(fn, c.category), c.text) << c.name << " " << c.category;
    resource->Release();
  }
  IEResCacheSetBinding(false);

  // Defined earlier in the job: named by the page resource tree, with the category's name.
  CPDResTree tree(0, 1, 0);
  port_->resTree = &tree;
  const CosObj dict = CosNewDict(doc_, true);
  CosDictPut(dict, ASAtomFromString("FunctionType"), CosNewInteger(doc_, false, 2));
  // Registered for the transfer and dictionary categories. The tree answers by category as well as
  // by object, so the spot use further down finds nothing and the function is written in place.
  tree.OnFunction(dict, kPSFunctionTransfer);
  tree.OnFunction(dict, kPSFunctionDictionary);
  auto* resource = new InterpolationFunction(CacheKey(dict, ASAtomFromString("Function")),
                                             Exponential({}, {}, 2), ASAtomNull);
  char objName[32];
  // The expected name is made from the object itself, so the test does not depend on how objects
  // are numbered.
  CosObjMakeName(dict, objName, 1);
  const std::string name = std::string(objName) + " ";
  EXPECT_EQ(Written([&] { PSEmitFunctionResource(*resource, kPSFunctionTransfer, port_); }),
            name + "/Function findRes ");
  EXPECT_EQ(Written([&] { PSEmitFunctionResource(*resource, kPSFunctionDictionary, port_); }),
            name + "/FunctionDictionary findRes ");
  // Not in the tree for this use: written in place.
  EXPECT_EQ(Written([&] {
              PSEmitFunctionResource(*resource, kPSFunctionSpot, port_);
            }).rfind("[7 dict begin\n", 0),
            0u);
  resource->Release();
  // The tree is a local object; the port must let go of it before the test ends.
  port_->resTree = nullptr;
}

TEST_F(PSFunctionTest, SampledProceduresNumberThemselvesPerConversion) {
  MakePort(2);
  // Three inputs with two samples along each give 2 x 2 x 2 = 8 samples, hence the eight bytes and
  // the /M 3 and /N 1 in the text.
  const CTesselContainerRef three =
      Sampled({{2, 2, 2}, 1, 8, Bytes(8, 1), {0, 1, 0, 1, 0, 1}, {0, 1}, {}, {}});
  const std::string first = Procedure(three, kPSFunctionTransfer, true);
  ASSERT_NE(first.find("25 dict begin"), std::string::npos);
  EXPECT_EQ(first.find("25 dict begin\n/ID 1 def\n/M 3 def\n/N 1 def\n/SampleStream false def\n"
                       "/SpotFunction 0 def\n"),
            first.find("25 dict begin"));
  // The same function written again on the same port takes the next number, since each written
  // procedure needs an ID of its own within a job.
  EXPECT_NE(Procedure(three, kPSFunctionTransfer, true).find("/ID 2 def\n"), std::string::npos);
  MakePort(2);  // the next conversion's port
  EXPECT_NE(Procedure(three, kPSFunctionTransfer, true).find("/ID 1 def\n"), std::string::npos);

  const CTesselContainerRef one = Sampled({{4}, 1, 8, Bytes(4, 2), {0, 1}, {0, 1}, {}, {}});
  const std::string spot = Procedure(one, kPSFunctionSpot, true);
  EXPECT_NE(spot.find("/SpotFunction 1 def\n"), std::string::npos);
  // A spot function moves its input by 1/512, half of the 1/256 step of its 8-bit samples, and
  // clamps the sum to 1 so that it stays in the domain. The transfer form of the same function has
  // no such shift.
  EXPECT_NE(spot.find("1 512 div add dup 1 gt {pop 1} if /_x0 exch def\n"), std::string::npos);
  EXPECT_NE(spot.find("/rnd {256 mul 0.5 add floor 256 div} def\n"), std::string::npos);
  EXPECT_EQ(Procedure(one, kPSFunctionTransfer, true).find(" div add dup 1 gt"), std::string::npos);
  EXPECT_NE(spot.find(" 1183615869 internaldict /sampledfunction known {{begin 1183615869"),
            std::string::npos);

  const CTesselContainerRef tint =
      Sampled({{2}, 3, 8, Bytes(6, 3), {0, 1}, {0, 1, 0, 1, 0, 1}, {}, {}});
  const std::string tintText = Procedure(tint, kPSFunctionTint, true);
  // The save object lies under the three results, so rolling four items by -1 brings it to the top
  // for restore and leaves the results in order. The 4 is the three outputs plus the save object.
  EXPECT_NE(tintText.find("save f0 aload pop 4 -1 roll restore\n"), std::string::npos);
  EXPECT_NE(tintText.find("3 {dup\n"), std::string::npos);
  EXPECT_EQ(Count(tintText, "3 1 roll\n"), 3u);
}

TEST_F(PSFunctionTest, SampleDataGoInlineOrAsAStringWithinLimits) {
  MakePort(2);
  // At the top level the data follow pdf_readstring on the current file.
  const CTesselContainerRef small = Sampled({{3}, 1, 8, {1, 2, 3}, {0, 1}, {0, 1}, {}, {}});
  const std::string top = Procedure(small, kPSFunctionTransfer, false);
  // rfind from position 0 finds the text at the very start or not at all, so this is a starts-with
  // test, as it is throughout these tests.
  EXPECT_EQ(top.rfind("[currentfile /ASCII85Decode filter] 3 string pdf_readstring\n", 0), 0u);

  // Inside a procedure only a string will do.
  for (const uint32_t size : {65534u, 65535u}) {
    const CTesselContainerRef big =
        Sampled({{static_cast<int32_t>(size)}, 1, 8, Bytes(size, 4), {0, 1}, {0, 1}, {}, {}});
    ASErrorCode code = 0;
    const std::string text =
        Written([&] { WriteFunction(big, kPSFunctionTransfer, true, 0, port_); }, &code);
    EXPECT_EQ(code, size < 65535 ? 0u : kPSErrStringTooLong) << size;
    if (size < 65535) {
      EXPECT_EQ(text.rfind("<~", 0), 0u);
    }
    // The dictionary writer has the same limit, so both paths are tried with the same function.
    Written([&] { WriteFunctionDictionary(big, nullptr, true, port_); }, &code);
    EXPECT_EQ(code, size < 65535 ? 0u : kPSErrStringTooLong) << size;
  }
}

TEST_F(PSFunctionTest, DictionariesSampleCalculatorsAndListStitchingBounds) {
  MakePort(3);
  // The samples along an axis shrink as inputs are added, to keep the table small: 255, then 45 x
  // 45 = 2,025, 13 x 13 x 13 = 2,197 and 7 x 7 x 7 x 7 = 2,401.
  const struct {
    int32_t inputs;
    const char* size;
  } grids[] = {{1, "/Size [255 ]\n"},
               {2, "/Size [45 45 ]\n"},
               {3, "/Size [13 13 13 ]\n"},
               {4, "/Size [7 7 7 7 ]\n"}};
  for (const auto& g : grids) {
    std::string program;
    // One add fewer than there are inputs leaves a single sum on the stack. It reaches 4 with four
    // inputs in 0..1, hence the range of 0 to 4.
    for (int32_t i = 1; i < g.inputs; ++i) program += "add ";
    std::vector<float> d;
    for (int32_t i = 0; i < g.inputs; ++i) d.insert(d.end(), {0, 1});
    const std::string text =
        Procedure(Calculator(program, g.inputs, d, {0, 4}), kPSFunctionDictionary);
    EXPECT_EQ(text.rfind("<</FunctionType 0\n", 0), 0u);
    EXPECT_NE(text.find(std::string("/BitsPerSample 8\n") + g.size + "/DataSource <~"),
              std::string::npos)
        << text.substr(0, 200);
    // The first two characters close the ASCII85 data and the next two the dictionary, with
    // nothing between them.
    EXPECT_EQ(text.substr(text.size() - 5), "~>>>\n");
  }

  const CTesselContainerRef parts[] = {Exponential({0}, {1}, 1), Exponential({1}, {0}, 2),
                                       Exponential({0.5f}, {1}, 1)};
  const CTesselContainerRef stitch =
      Stitching({parts[0], parts[1], parts[2]}, {0.25f, 0.5f}, {0, 1, 0, 1, 1, 0});
  const std::string dict = Procedure(stitch, kPSFunctionDictionary);
  // A stitching dictionary lists the inner bounds alone. The procedure form below adds the two
  // ends of the domain, so 0.25 and 0.5 become 0, 0.25, 0.5, 1 and three parts have four limits.
  EXPECT_NE(dict.find("/Bounds [0.25 0.5 ]\n/Functions [\n<</FunctionType 2\n"), std::string::npos);
  EXPECT_EQ(Count(dict, "<</FunctionType 2\n"), 3u);
  const std::string proc = Procedure(stitch);
  EXPECT_NE(proc.find("/Bounds [0.0 0.25 0.5 1.0] def\n"), std::string::npos);
  EXPECT_NE(proc.find("/NumParts 3 def\n"), std::string::npos);
}

TEST_F(PSFunctionTest, BadFunctionsAndFailedEvaluationsAreRefused) {
  MakePort(3);
  ASErrorCode code = 0;
  // Not a function of the graphics manager.
  const CTesselContainerRef notFunction =
      Held(GrafonNewBaseColorSpace(0, false, false, false, false, false));
  Written([&] { WriteFunction(notFunction, kPSFunctionTransfer, false, 0, port_); }, &code);
  EXPECT_EQ(code, kPSErrBadFunction);
  // Sampling a calculator function whose evaluation fails.
  const CTesselContainerRef calc = Calculator("dup", 1, {0, 1}, {0, 1});
  // Makes the evaluation fail on purpose: the writer must turn a failed sample into its error
  // instead of writing a table. The hook is cleared afterwards, or later evaluations in this test
  // would fail too.
  GrafonTestFailMember("ApplyFunction");
  Written([&] { WriteFunctionDictionary(calc, nullptr, false, port_); }, &code);
  EXPECT_EQ(code, kPSErrBadFunction);
  GrafonTestClearHooks();
  // Sizes whose table wraps 64 bits (16-bit samples, Size [2^30 2^30]) behind four bytes of data:
  // the stand-in's own copy of the sizes is changed, as a graphics manager that checks nothing
  // would hand them over.
  const CTesselContainerRef wrapping =
      Sampled({{2, 2}, 1, 16, Bytes(8, 5), {0, 1, 0, 1}, {0, 1}, {}, {}});
  ASSERT_NE(wrapping.Get(), nullptr);
  const int32_t* sizes = nullptr;
  auto get = TesselSlot<GrafonFunctionGetSampledFunctionDataProc>(
      wrapping.Procs(), GrafonFunctionSlot::GetSampledFunctionData);
  ASSERT_EQ(get(wrapping.Get(), nullptr, nullptr, nullptr, &sizes, nullptr, nullptr), nullptr);
  ASSERT_NE(sizes, nullptr);
  // 2^30 x 2^30 points of 16 bits are 2^64 bits, which is 0 in 64-bit arithmetic. A size check on
  // the wrapped product would find that the data suffice, so the writer has to notice the overflow
  // itself.
  const_cast<int32_t*>(sizes)[0] = const_cast<int32_t*>(sizes)[1] = 1 << 30;
  Written([&] { WriteFunction(wrapping, kPSFunctionDictionary, false, 0, port_); }, &code);
  EXPECT_EQ(code, kPSErrBadFunction);
  // Output counts that do not fit the source colour space.
  const CTesselContainerRef two = Exponential({0, 0}, {1, 1}, 1);
  Written(
      [&] {
        // One function with two outputs fits neither the four components of CMYK nor the one of
        // gray.
        WriteConvertedSampledFunction(FunctionList({two}), BaseSpace(2), BaseSpace(0), port_);
      },
      &code);
  EXPECT_EQ(code, kPSErrBadFunction);
  Written(
      [&] {
        // Here the outputs come from two functions of one output each; their total of two fits
        // neither RGB nor gray, so the sum over the list is what counts.
        WriteConvertedSampledFunction(FunctionList({calc, calc}), BaseSpace(1), BaseSpace(0),
                                      port_);
      },
      &code);
  EXPECT_EQ(code, kPSErrBadFunction);
}

// ---- Ghostscript against the graphics manager ----

TEST_F(PSFunctionTest, GhostscriptEvaluatesEveryProcedureAsTheGraphicsManagerDoes) {
  MakePort(3);
  struct Case {
    CTesselContainerRef f;
    int32_t inputs;
    int32_t outputs;
    // The largest difference allowed. For a sampled function it is half a step of its bit depth
    // plus 0.0001: about 0.002 at 8 bits, but 0.25 at 1 bit.
    double tolerance;
    bool stream;  // the samples as a reusable file
    std::string text;
    // The default span goes past both the unit domain and the -1..2 domain, so clipping at both
    // ends is tested along with the values between.
    float lo = -1.2f, hi = 2.2f;  // where the inputs are taken
  };
  std::vector<Case> cases;
  cases.push_back({Exponential({0.2f, 1}, {0.8f, 0}, 2.5f), 1, 2, 1e-4, false, ""});
  cases.push_back({Exponential({0}, {1}, 1, {-1, 2}, {0.1f, 0.9f}), 1, 1, 1e-4, false, ""});
  cases.push_back({Stitching({Exponential({0}, {1}, 1), Exponential({1}, {0}, 2),
                              Exponential({0.2f}, {0.7f}, 1)},
                             {0.3f, 0.6f}, {0, 1, 1, 0, 0, 1}),
                   1, 1, 1e-4, false, ""});
  // A calculator part is sampled to 8 bits in its dictionary: half a step of 1/255.
  cases.push_back({Stitching({Exponential({0}, {1}, 1), Calculator("0.5 mul", 1, {0, 1}, {0, 1})},
                             {0.5f}, {0, 1, 0, 1}),
                   1, 1, 0.5 / 255 + 1e-4, false, ""});
  // Calculator procedures carry no domain clip: their inputs stay inside the domain.
  cases.push_back(
      {Calculator("2 copy gt { exch } if pop 0.5 mul dup sqrt", 2, {0, 1, 0, 1}, {0, 1, 0, 1}), 2,
       2, 1e-4, false, "", 0, 1});
  // PostScript's sin takes degrees, so an input of 0.25 becomes 90 and gives 1. The abs keeps the
  // second half of the turn inside the range.
  cases.push_back({Calculator("360 mul sin abs", 1, {0, 1}, {0, 1}), 1, 1, 1e-4, false, "", 0, 1});
  // Sampled: 1 to 3 inputs, 1 to 16 bits, with and without Encode and Decode, both data forms.
  const struct {
    std::vector<int32_t> size;
    int32_t outputs;
    int32_t bits;
    bool encode;
    bool decode;
    bool stream;
  } sampled[] = {
      {{5}, 1, 8, false, false, false},      {{7}, 2, 4, true, false, true},
      {{9}, 1, 1, false, false, false},      {{4, 3}, 1, 16, false, false, true},
      {{3, 5}, 3, 2, true, false, false},    {{2, 3, 4}, 1, 12, false, false, false},
      {{3, 2, 2}, 2, 8, false, false, true}, {{6}, 1, 8, false, true, false},
  };
  uint32_t seed = 7;
  for (const auto& s : sampled) {
    const int32_t m = static_cast<int32_t>(s.size.size());
    size_t points = 1;
    for (int32_t n : s.size) points *= static_cast<size_t>(n);
    // Rounds the bits up to whole bytes: nine 1-bit samples take 2 bytes, and 15 points of three
    // 2-bit outputs are 90 bits, or 12 bytes.
    const size_t bytes = (points * static_cast<size_t>(s.outputs * s.bits) + 7) / 8;
    SampledSpec spec{s.size, s.outputs, s.bits, Bytes(bytes, ++seed), {}, {}, {}, {}};
    for (int32_t i = 0; i < m; ++i) spec.domain.insert(spec.domain.end(), {-1, 2});
    for (int32_t j = 0; j < s.outputs; ++j) spec.range.insert(spec.range.end(), {0, 1});
    // Encode runs from the last sample to the first, which reverses the table; a procedure that
    // ignored Encode would read the wrong end.
    if (s.encode)
      for (int32_t i = 0; i < m; ++i)
        spec.encode.insert(spec.encode.end(), {static_cast<float>(s.size[i] - 1), 0});
    if (s.decode)
      for (int32_t j = 0; j < s.outputs; ++j) spec.decode.insert(spec.decode.end(), {0.25f, 0.75f});
    // rnd rounds to steps of 1/2^b of the range.
    cases.push_back(
        {Sampled(spec), m, s.outputs, std::ldexp(1.0, -(s.bits + 1)) + 1e-4, s.stream, ""});
  }

  std::string job = "%!PS\n" + Procsets();
  for (size_t c = 0; c < cases.size(); ++c) {
    Case& k = cases[c];
    // These tables are small enough for a string, so the stream form is asked for directly through
    // WriteSampledProcedure, where WriteFunction would make that choice itself.
    if (k.stream) {
      // The samples as a reusable file, then the procedure that reads them by position.
      std::string hex;
      auto get = TesselSlot<GrafonFunctionGetSampledFunctionDataProc>(
          k.f.Procs(), GrafonFunctionSlot::GetSampledFunctionData);
      int32_t order = 0, bits = 0;
      const float *encode = nullptr, *decode = nullptr;
      const int32_t* size = nullptr;
      TesselContainer source = nullptr;
      ASSERT_EQ(get(k.f.Get(), &order, &encode, &decode, &size, &bits, &source), nullptr);
      auto params2 = TesselSlot<GrafonDataSourceGetSampleFunctionDataSourceParametersProc>(
          GetGrafonDataSourceProcs(), GrafonDataSourceSlot::GetSampleFunctionDataSourceParameters);
      const uint8_t* data = nullptr;
      int32_t length = 0;
      ASSERT_EQ(params2(source, &data, &length), nullptr);
      // Two hexadecimal digits and the terminating zero.
      char two[3];
      for (int32_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        hex += two;
      }
      // The filter leaves the file on the operand stack just ahead of the procedure's text, which
      // takes its samples from there.
      job += "<" + hex + "> /ReusableStreamDecode filter\n";
      k.text = Written([&] { WriteSampledProcedure(k.f, port_, kPSFunctionTransfer, true); });
    } else {
      k.text = Procedure(k.f, kPSFunctionTransfer, false);
    }
    // The written text leaves a procedure on the stack, so exch def can give it the case's name,
    // F0, F1 and so on.
    job += k.text + "/F" + std::to_string(c) + " exch def\n";
  }
  // 50 points per function, each result line "c p v0 v1 ...".
  std::vector<std::vector<double>> expected;
  for (size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    for (int32_t p = 0; p < 50; ++p) {
      std::vector<float> in;
      // The steps are scattered instead of rising together. The first input uses 7p mod 50, which
      // visits all 50 positions: p = 0 gives lo and p = 7 gives hi. The second uses 10p + 5 mod 50
      // and so repeats five positions while the first one moves.
      for (int32_t i = 0; i < k.inputs; ++i)
        in.push_back(k.lo +
                     (k.hi - k.lo) * static_cast<float>((p * (7 + 3 * i) + 5 * i) % 50) / 49.0f);
      std::string line = "(" + std::to_string(c) + " " + std::to_string(p) + ") print ";
      // Six decimals are written, so Ghostscript's input can differ by up to half a millionth from
      // the float that Evaluate gets; the tolerance has to cover that too.
      for (float v : in) line += std::to_string(v) + " ";
      line += "F" + std::to_string(c) + " " + std::to_string(k.outputs) +
              " {( ) print 20 string cvs print} repeat (\\n) print\n";
      job += line;
      std::vector<double> want;
      for (float v : Evaluate(k.f, in, k.outputs)) want.push_back(v);
      // The procedure leaves its outputs in order; printing pops the last first.
      std::reverse(want.begin(), want.end());
      // Results are stored in the order the job prints them, so case c at point p is entry c x 50
      // + p, the index used when the output is read back.
      expected.push_back(want);
    }
  }
  job += "quit\n";
  std::string out, errors;
  // Comes after all the writing, so the writer's own errors are still found on a machine without
  // Ghostscript.
  if (!RunGhostscript(job, "nullpage", &out, &errors)) GTEST_SKIP() << "no Ghostscript";
  ASSERT_EQ(errors, "") << out.substr(0, 2000);
  std::istringstream lines(out);
  std::string line;
  size_t row = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    size_t c = 0;
    int p = 0;
    fields >> c >> p;
    ASSERT_LT(c, cases.size());
    const size_t at = c * 50 + static_cast<size_t>(p);
    ASSERT_LT(at, expected.size());
    for (double want : expected[at]) {
      double got = 0;
      ASSERT_TRUE(fields >> got) << line;
      EXPECT_NEAR(got, want, cases[c].tolerance) << "case " << c << " point " << p;
    }
    ++row;
  }
  // The loop checks the lines that arrived; this count catches output that stops early or is
  // missing altogether.
  EXPECT_EQ(row, expected.size());
}

// ---- Halftones ----

namespace {

// The simple interface has to be bound before the write procedure can be taken from it.
TesselStreamRef BinderStream(const std::vector<uint8_t>& bytes) {
  TesselStreamRef stream = TesselNewMemoryStreamRef();
  EXPECT_TRUE(TesselStreamRefBindSimple(stream));
  auto write =
      TesselSlot<TesselSimpleStreamWriteProc>(stream.Simple(), TesselSimpleStreamMethod::Write);
  EXPECT_EQ(write(stream.Get(), bytes.data(), static_cast<int32_t>(bytes.size())), nullptr);
  return stream;
}

// Like Held, it does not check what it wraps, and the tests use it to offer a colour space as a
// halftone.
CTesselContainerRef HeldHalftone(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, GetGrafonHalftoneProcs());
  return held;
}

}  // namespace

class PSHalftoneTest : public PSFunctionTest {
 protected:
  // The function's values are plainly the identity; it is the bound resource that gives it a name
  // such as Round. The resource is kept until TearDown, since the halftone is written later and
  // the writer must still find the name then.
  CTesselContainerRef NamedSpot(const char* name) {
    IEResCacheSetBinding(true);
    const float c0 = 0, c1 = 1;
    const GrafonExponentialParams params = {&c0, &c1, 1};
    CTesselContainerRef fn = Held(GrafonNewInterpFunction(1, kUnit, 1, kUnit, &params));
    spots_.push_back(new InterpolationFunction(
        CacheKey(CosNewNameFromString(doc_, false, name), ASAtomFromString("Function")), fn,
        ASAtomFromString(name)));
    IEResCacheSetBinding(false);
    return fn;
  }
  void TearDown() override {
    // Released before the base class ends the resource cache.
    for (Function* f : spots_) f->Release();
    PSFunctionTest::TearDown();
  }
  // Type 16 reads four sizes, the others two. The data must match: width x height bytes for type
  // 6, the sum of both squares for type 10 (2 and 1 give 5), and two bytes a threshold for both
  // rectangles of type 16 (2 x 2 and 1 x 1 give 10).
  CTesselContainerRef Threshold(int32_t type, std::vector<int32_t> sizes,
                                const std::vector<uint8_t>& data) {
    TesselStreamRef stream = BinderStream(data);
    if (type == 16)
      return HeldHalftone(GrafonNewHalftoneType16(sizes[0], sizes[1], sizes[2], sizes[3],
                                                  stream.Get(), nullptr, 0));
    if (type == 10)
      return HeldHalftone(GrafonNewHalftoneType10(sizes[0], sizes[1], stream.Get(), nullptr, 0));
    return HeldHalftone(GrafonNewHalftoneType6(sizes[0], sizes[1], stream.Get(), nullptr, 0));
  }
  std::vector<Function*> spots_;
};

TEST_F(PSHalftoneTest, TheSlotWritesAHalftoneOnceAndOnlyWhenAsked) {
  MakePort(2);
  const CTesselContainerRef round =
      HeldHalftone(GrafonNewHalftoneType1(60, 45, NamedSpot("Round").Get(), false, nullptr, 0));
  const std::string type1 =
      "<<\n/HalftoneType 1 /Frequency 60.0 /Angle 45.0\n/SpotFunction /Round /Function findRes  "
      ">>\nsethalftone\n";
  port_->SetHalftone(round);
  EXPECT_EQ(Take(), "");  // emitHalftones is 0 by default
  params_.emitHalftones = 1;
  // The refused call above must not have been remembered as written, or this one would count as a
  // repeat and write nothing.
  port_->SetHalftone(round);
  EXPECT_EQ(Take(), type1);
  port_->SetHalftone(round);
  EXPECT_EQ(Take(), "");
  // Default after default writes nothing; a default after a screen writes the job's default.
  const CTesselContainerRef plain =
      HeldHalftone(GrafonNewHalftoneType1(60, 45, nullptr, false, nullptr, 0));
  // A type 1 halftone without a spot function counts as the default, and so does an empty
  // container, which is why the call after this one writes nothing.
  port_->SetHalftone(plain);
  EXPECT_EQ(Take(), "_defaulthalftone sethalftone\n");
  port_->SetHalftone(CTesselContainerRef());
  EXPECT_EQ(Take(), "");
  // Nothing inside a PaintProc or a Type 3 glyph.
  port_->gstate->procedureRewrite = 1;
  port_->SetHalftone(round);
  EXPECT_EQ(Take(), "");
  port_->gstate->procedureRewrite = 0;
  // A halftone of a type the writer does not know is kept as the port's error.
  MakePort(3);
  params_.emitHalftones = 1;
  port_->SetHalftone(HeldHalftone(GrafonNewBaseColorSpace(0, false, false, false, false, false)));
  // The slot does not raise the error to its caller but keeps it in the port, so the test reads it
  // from there.
  EXPECT_EQ(static_cast<uint32_t>(port_->errorWord), kPSErrBadHalftone);
}

TEST_F(PSHalftoneTest, ThresholdHalftonesByTypeSizeAndLevel) {
  MakePort(2);
  // Type 10 is the default below level 3.
  const CTesselContainerRef ten = Threshold(10, {2, 1}, {1, 2, 3, 4, 5});
  EXPECT_EQ(Written([&] { WriteHalftone(ten, false, true, port_); }),
            "_defaulthalftone sethalftone\n");
  MakePort(3);
  // At level 3 the same halftone is written in full. Even these five bytes are read through the
  // current file, since no procedure surrounds them.
  const std::string full = Written([&] { WriteHalftone(ten, false, true, port_); });
  EXPECT_EQ(full.rfind("<</HalftoneType 10\n/Xsquare 2 /Ysquare 1\n/_Filters [currentfile "
                       "/ASCII85Decode filter] >> pdf_sethalftone ",
                       0),
            0u)
      << full;
  EXPECT_TRUE(EndsWith(full, "~>\n"));

  // Type 6: a string up to 65,534 bytes, through the current file above it.
  const CTesselContainerRef small = Threshold(6, {100, 100}, Bytes(10000, 5));
  const std::string smallText = Written([&] { WriteHalftone(small, false, true, port_); });
  EXPECT_EQ(smallText.rfind("<</HalftoneType 3\n/Width 100 /Height 100\n/Thresholds <~", 0), 0u);
  EXPECT_TRUE(EndsWith(smallText, "~>>>\nsethalftone\n"));
  // 256 x 256 is 65,536 bytes, two more than a string may hold.
  const CTesselContainerRef big = Threshold(6, {256, 256}, Bytes(65536, 6));
  const std::string bigText = Written([&] { WriteHalftone(big, false, false, port_); });
  EXPECT_EQ(
      bigText.rfind("currenthalftone\n<</HalftoneType 6\n/Width 256 /Height 256\n/_Filters ", 0),
      0u);
  EXPECT_NE(bigText.find("] >> pdf_sethalftone "), std::string::npos);
  // With the third argument false the halftone is to be left on the stack and not set.
  // pdf_sethalftone does set it, so the old one is pushed first; then the new one is fetched,
  // exchanged with the old, and the old one is set again.
  EXPECT_TRUE(EndsWith(bigText, "\ncurrenthalftone exch sethalftone\n"));
  // Inside a procedure: the default stands in, its comment ending its line.
  for (const CTesselContainerRef& h : {big, Threshold(16, {200, 200, 0, 0}, Bytes(80000, 7))})
    EXPECT_EQ(Written([&] { WriteHalftone(h, true, true, port_); }),
              "_defaulthalftone %% Original is too big to define inside a procedure.\n"
              "sethalftone\n");
  const CTesselContainerRef sixteen = Threshold(16, {2, 2, 1, 1}, Bytes(10, 8));
  const std::string inside = Written([&] { WriteHalftone(sixteen, true, true, port_); });
  EXPECT_EQ(inside.rfind("<</HalftoneType 16\n/Width 2 /Height 2\n/Width2 1 /Height2 1\n"
                         "/Thresholds <~",
                         0),
            0u);
  // The filter turns the string into a file, because a type 16 halftone takes its thresholds from
  // a file even where the data stand in a string.
  EXPECT_NE(inside.find("~>0 () /SubFileDecode filter >>\nsethalftone\n"), std::string::npos);
  // Thresholds that end early, and unknown types, are refused.
  ASErrorCode code = 0;
  // A 4 x 4 array needs 16 thresholds and the stream has two.
  Written([&] { WriteHalftone(Threshold(6, {4, 4}, {1, 2}), false, true, port_); }, &code);
  EXPECT_EQ(code, kPSErrBadHalftone);
  Written(
      [&] {
        WriteHalftoneByType(
            HeldHalftone(GrafonNewBaseColorSpace(0, false, false, false, false, false)), false,
            true, port_);
      },
      &code);
  EXPECT_EQ(code, kPSErrBadHalftone);
}

TEST_F(PSHalftoneTest, Type5SetsByColorantAndLevel) {
  MakePort(3);
  const CTesselContainerRef cyan =
      HeldHalftone(GrafonNewHalftoneType1(50, 15, NamedSpot("Round").Get(), true, nullptr, 0));
  const CTesselContainerRef fallback =
      HeldHalftone(GrafonNewHalftoneType1(60, 45, NamedSpot("Line").Get(), false, nullptr, 0));
  CTesselContainerRef list;
  list.InitWithTable(GrafonNewHalftoneList(0, 0), true, GetGrafonHalftoneListProcs());
  TesselAtom atom = TesselStringAtomNew("Cyan");
  EXPECT_EQ(TesselSlot<AddHalftoneProc>(list.Procs(), GrafonHalftoneListSlot::AddHalftone)(
                list.Get(), cyan.Get(), atom),
            nullptr);
  TesselStringAtomDelete(atom);
  const CTesselContainerRef five =
      HeldHalftone(GrafonNewHalftoneType5(fallback.Get(), list.Get(), 0));
  // The default halftone is written first, although the list was filled with Cyan. Accurate
  // screens appear for Cyan alone, as its halftone was made with that flag.
  EXPECT_EQ(Written([&] { WriteHalftone(five, false, true, port_); }),
            "<<\n/HalftoneType 5\n/Default <<\n/HalftoneType 1 /Frequency 60.0 /Angle 45.0\n"
            "/SpotFunction /Line /Function findRes  >>\n\n/Cyan <<\n/HalftoneType 1 /Frequency "
            "50.0 /Angle 15.0\n/SpotFunction /Round /Function findRes  /AccurateScreens true "
            ">>\n\n>>\nsethalftone\n");
  // With host plates each printed plate takes the halftone of its colorant, or the default one.
  PlateStreams plateOut;
  std::string* streams = plateOut.text;
  ASStm* plateStreams = plateOut.streams;
  // Cyan has a halftone in the list and Magenta has none, so it falls back to the default. Yellow
  // differs in its third field, which leaves it out of the printing, and its stream must stay
  // empty.
  PSPlateEntry entries[3] = {{ASAtomFromString("Cyan"), 0, 0, plateStreams[0]},
                             {ASAtomFromString("Magenta"), 1, 0, plateStreams[1]},
                             {ASAtomFromString("Yellow"), 2, 1, plateStreams[2]}};
  PSPlateList plates = {3, entries};
  port_->plates = &plates;
  EXPECT_EQ(Written([&] { WriteHalftone(five, false, true, port_); }), "");
  port_->plates = nullptr;
  // The port has already let go of the plates, so the streams can be closed and their text read.
  plateOut.Close();
  EXPECT_NE(streams[0].find("/Frequency 50.0 /Angle 15.0"), std::string::npos);
  EXPECT_NE(streams[1].find("/Frequency 60.0 /Angle 45.0"), std::string::npos);
  EXPECT_EQ(streams[2], "");

  MakePort(1);
  EXPECT_EQ(Written([&] { WriteHalftone(five, false, true, port_); }),
            "_defaulthalftone sethalftone\n");
  // Level 1 replaces a type 5 set by the default halftone unless the job is a separable EPS, which
  // still gets the whole set.
  params_.separableEPS = 1;
  EXPECT_EQ(
      Written([&] { WriteHalftone(five, false, true, port_); }).rfind("<<\n/HalftoneType 5", 0),
      0u);
}

TEST_F(PSHalftoneTest, GhostscriptPaintsGrayAsACheckerboard) {
  MakePort(3);
  // The two thresholds, 64 and 192 of 255, lie on either side of the middle gray painted below, so
  // the diagonal cells of the 2 x 2 square turn out white and the others black.
  const CTesselContainerRef two = Threshold(6, {2, 2}, {0x40, 0xC0, 0xC0, 0x40});
  const std::string halftone = Written([&] { WriteHalftone(two, false, true, port_); });
  const std::string job =
      "%!PS\n" + Procsets() + halftone + "0.5 setgray 0 0 8 8 rectfill showpage\n";
  const lark_testing::TempDir dir;
  const std::string pbm = (dir / "page.pbm").string();
  std::string out, errors;
  if (!RunGhostscript(job, "pbmraw -g8x8", &out, &errors, pbm)) GTEST_SKIP() << "no Ghostscript";
  ASSERT_EQ(errors, "");
  const std::string image = lark_testing::ReadFile(pbm);
  ASSERT_GE(image.size(), 8u);
  // Eight pixels make one byte a row, so the last eight bytes are the picture, whatever the length
  // of the header before them.
  const std::string rows = image.substr(image.size() - 8);
  // Alternate pixels are black: each row a pattern of 01010101 or 10101010, alternating.
  for (size_t y = 0; y < 8; ++y) {
    const uint8_t row = static_cast<uint8_t>(rows[y]);
    EXPECT_TRUE(row == 0x55 || row == 0xAA) << y << " " << int(row);
    // Both phases of the pattern are accepted for a row, since the origin of the screen does not
    // matter; neighbouring rows must differ, or the picture would be stripes.
    if (y > 0) {
      EXPECT_NE(row, static_cast<uint8_t>(rows[y - 1]));
    }
  }
}

// ---- Transfer, black generation and undercolour removal ----

TEST_F(PSFunctionTest, TransferFunctionsOnceOrByComponent) {
  MakePort(2);
  params_.emitTransfer = 1;
  const CTesselContainerRef a = Exponential({0}, {1}, 2);
  const CTesselContainerRef a2 = Exponential({0}, {1}, 2);  // made alike: equal
  const CTesselContainerRef b = Exponential({1}, {0}, 1);
  // All four components are equal in value, though the second is a different object, so one
  // function and settransfer are enough.
  port_->SetTransfer(a, a2, a, a);
  std::string text = Take();
  EXPECT_EQ(Count(text, "[7 dict begin"), 1u);
  EXPECT_TRUE(EndsWith(text, "readonly\nsettransfer\n")) << text;
  port_->SetTransfer(a, a, a, a);
  EXPECT_EQ(Take(), "");
  // Two functions alternate over four components. They are written four times, because
  // setcolortransfer takes one operand for each component and repeats are not shared.
  port_->SetTransfer(a, b, a, b);
  text = Take();
  EXPECT_EQ(Count(text, "[7 dict begin"), 4u);
  EXPECT_TRUE(EndsWith(text, "readonly\nsetcolortransfer\n")) << text;
  // In an EPS job the transfer is combined with the one of the surrounding page instead of
  // replacing it, hence the other closing operator.
  params_.eps = 1;
  port_->SetTransfer(b, b, b, b);
  EXPECT_EQ(Take().substr(0),
            "[7 dict begin\n/Domain [0.0 1.0] def\n/C0 [1.0 ] def\n/C1 [0.0 ] "
            "def\n/N 1.0 def\n/DimOut 1 def\ncurrentdict end {begin domainClip "
            "applyInterpFunc end} bind aload pop] cvx readonly\n"
            "concatandsettransfer\n");
  // A missing function is written as the empty procedure, the identity, and the four components
  // are written one by one because the first now differs.
  port_->SetTransfer(CTesselContainerRef(), a, a, a);
  EXPECT_EQ(Take().rfind("{} [7 dict", 0), 0u);
  params_.eps = 0;
  params_.emitTransfer = 0;
  port_->SetTransfer(b, a, b, a);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(PSFunctionTest, TransferWithPlatesGoesToEachProcessPlate) {
  MakePort(2);
  params_.emitTransfer = 1;
  PlateStreams plateOut;
  std::string* streams = plateOut.text;
  ASStm* plateStreams = plateOut.streams;
  // The second field picks the function: 0 takes the first one, with exponent 2, and 3 the fourth,
  // with exponent 5. A spot plate has -1 and gets none. The different exponents show in the text
  // which function went where.
  PSPlateEntry entries[3] = {
      {ASAtomFromString("Cyan"), 0, 0, plateStreams[0]},
      {ASAtomFromString("Black"), 3, 0, plateStreams[1]},
      {ASAtomFromString("Spot"), -1, 0, plateStreams[2]}};
  PSPlateList plates = {3, entries};
  port_->plates = &plates;
  port_->SetTransfer(Exponential({0}, {1}, 2), Exponential({0}, {1}, 3), Exponential({0}, {1}, 4),
                     Exponential({0}, {1}, 5));
  port_->plates = nullptr;
  plateOut.Close();
  // With plates the main job receives nothing; the functions go to the plate streams alone.
  EXPECT_EQ(Take(), "");
  EXPECT_NE(streams[0].find("/N 2.0 def"), std::string::npos);
  EXPECT_NE(streams[1].find("/N 5.0 def"), std::string::npos);
  EXPECT_TRUE(EndsWith(streams[0], "readonly\nsettransfer\n"));
  EXPECT_EQ(streams[2], "");
}

TEST_F(PSFunctionTest, PendingBlackGenerationAndUnderColorRemoval) {
  MakePort(2);
  params_.emitBlackGeneration = params_.emitUndercolorRemoval = 1;
  PrintGStateRec& g = *port_->gstate.get();
  // Pending with no function set, so the job's saved default is loaded.
  g.blackGenerationPending = 1;
  WritePendingBlackGenerationAndUCR(port_);
  EXPECT_EQ(Take(), "\n/_defaultblackgeneration load setblackgeneration\n");
  // Writing clears the flag, so the next call does not write the same setting again.
  EXPECT_EQ(g.blackGenerationPending, 0);
  g.underColorRemovalPending = 1;
  g.spaceUnderColorRemoval = Exponential({0}, {0.5f}, 1);
  WritePendingBlackGenerationAndUCR(port_);
  const std::string text = Take();
  EXPECT_EQ(text.rfind("\n[7 dict begin\n", 0), 0u);
  EXPECT_TRUE(EndsWith(text, "readonly\nsetundercolorremoval\n")) << text;
  // Not inside a Type 3 glyph; nor when the job leaves them out.
  g.blackGenerationPending = 1;
  // The flag is raised but the text must wait, as colour settings do not belong in the procedure
  // of a glyph. After that the job option alone is enough to suppress it.
  g.glyphRewrite = 1;
  WritePendingBlackGenerationAndUCR(port_);
  EXPECT_EQ(Take(), "");
  g.glyphRewrite = 0;
  params_.emitBlackGeneration = 0;
  WritePendingBlackGenerationAndUCR(port_);
  EXPECT_EQ(Take(), "");
  // The slots keep what the graphics manager sets.
  const CTesselContainerRef ucr = Exponential({0}, {1}, 3);
  port_->SetUnderColorRemoval(ucr);
  // The slot stores the very object it was given, which a comparison by handle shows.
  EXPECT_EQ(g.underColorRemoval.Get(), ucr.Get());
}

TEST_F(PSFunctionTest, CalculatorTextIsCopiedUnlessItCarriesComments) {
  MakePort(2);
  const CTesselContainerRef fn = Calculator("0.5 mul", 1, {0, 1}, {0, 1});
  const struct {
    std::string program;
    const char* text;
  } cases[] = {
      {"{0.5 mul}", "{0.5 mul} bind\n"},
      // A comment would reach the job: "%%EndData" there ends an enclosing data block.
      {"{0.5 % half\n%%EndData\nmul}", "{0.5 mul } bind\n"},
  };
  for (const auto& c : cases) {
    ASStm source = ASMemStmOpenRead(c.program.data(), static_cast<int32_t>(c.program.size()));
    // The resource's key is a real stream with the program as its text, because the writer copies
    // from that stream. The function beside it is the same program as the graphics manager parsed
    // it.
    const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewNull(), CosNewNull(),
                                       static_cast<ASInt32>(c.program.size()));
    ASStmClose(source);
    auto* resource = new PostScriptCalculatorFunction(
        CacheKey(stream, ASAtomFromString("Function")), fn, Resource<Stream>());
    // Without a comment the source text is copied as it stands. With one, the program is written
    // anew from its parsed operators, which is why a space now follows mul and both the comment
    // and the line breaks are gone.
    EXPECT_EQ(Written([&] { PSWriteFunctionInline(*resource, kPSFunctionTint, port_); }), c.text);
    resource->Release();
  }
}

// A resource at the top level is not bound by the string limit that stops the inline form: at
// 65,535 samples it changes to reading from a file and raises no error.
TEST_F(PSFunctionTest, ASampledResourceOfManySamplesReadsThemFromAFile) {
  MakePort(3);
  for (const int32_t size : {65534, 65535}) {
    const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(size), 9);
    ASStm source = ASMemStmOpenRead(bytes.data(), size);
    const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewNull(), CosNewNull(), size);
    ASStmClose(source);
    const CTesselContainerRef fn = Sampled({{size}, 1, 8, bytes, {0, 1}, {0, 1}, {}, {}});
    // Made without an object name, so the function is written out with its samples instead of
    // being loaded by name.
    auto* resource = new SampledFunction(CacheKey(stream, ASAtomFromString("Function")), fn,
                                         ASAtomNull, Resource<Stream>());
    const std::string text =
        Written([&] { PSWriteFunctionInline(*resource, kPSFunctionTransfer, port_); });
    EXPECT_NE(text.find(size < 65535 ? "/SampleStream false def\n" : "/SampleStream true def\n"),
              std::string::npos)
        << size;
    resource->Release();
  }
}

TEST_F(PSFunctionTest, PlateTablesGoToThePlatesTheyMarkOrKnockOut) {
  MakePort(3);
  PlateStreams plateOut;
  std::string* streams = plateOut.text;
  ASStm* plateStreams = plateOut.streams;
  PSPlateEntry entries[3] = {
      {ASAtomFromString("Black"), 3, 0, plateStreams[0]},
      {ASAtomFromString("Cyan"), 0, 0, plateStreams[1]},
      {ASAtomFromString("Spot"), -1, 0, plateStreams[2]}};
  PSPlateList plates = {3, entries};
  port_->plates = &plates;
  // One mode for each plate in the order of the entries. With 1 the plate gets the sampled
  // function, with 2 a table of the same size but other contents, and with 3 nothing.
  const int32_t modes[3] = {1, 2, 3};
  Written([&] {
    WritePlateSampledFunctions(FunctionList({Exponential({0}, {1}, 1)}), BaseSpace(0), BaseSpace(0),
                               false, modes, port_);
  });
  port_->plates = nullptr;
  plateOut.Close();
  // One input samples 256 points; a gray source without conversion keeps its values.
  EXPECT_EQ(streams[0].rfind("<</FunctionType 0\n/Domain [0.0 1.0 ]\n/Range [0 1 ]\n"
                             "/BitsPerSample 8\n/Size [256 ]\n/DataSource <~!!*-'",
                             0),
            0u)
      << streams[0].substr(0, 120);
  // This plate's domain is written "[0 1 ]" where the first plate has "[0.0 1.0 ]": its table is
  // not taken from the function, whose own domain the first plate repeats.
  EXPECT_EQ(streams[1].rfind("<</FunctionType 0\n/Domain [0 1 ]\n/Range [0 1 ]\n"
                             "/BitsPerSample 8\n/Size [256 ]\n/DataSource <~s8W-!s8W",
                             0),
            0u)
      << streams[1].substr(0, 120);
  EXPECT_EQ(streams[2], "");
}
