// Data writers, colour-space ids and the shared emitter routines, checked where they can be
// against Python's codecs and Ghostscript.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "support/streams/as_stm_adaptor.h"
#include "frame/grafon/grafon_creators.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_writers.h"
#include "support/streams/as_stm_formatter.h"
#include "postscript/port/tests/port_env.h"
#include "testing/test_support.h"

namespace {

// The tests below use family 0 as gray, 1 as RGB and 2 as CMYK. Separations are built over family
// 2.
CTesselContainerRef Base(int32_t family) { return BaseSpace(family); }
CTesselContainerRef Separation(const char* name) { return SeparationSpace(name, BaseSpace(2)); }

// Two lower-case digits a byte, to match what Python's hex() prints. The loop variable is unsigned
// so that a byte such as 0x80 is not sign-extended into more than two digits.
std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

}  // namespace

// Every test starts on a port made with the default arguments. Tests that need another level or
// binary output call MakePort again, and Take() then gives what was written since the last call.
class WritersTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    MakePort();
  }
  // Keeps the order given, which is the order a reader applies the decoders in.
  PSFilterList Filters(std::initializer_list<const char*> names) {
    PSFilterList list;
    for (const char* name : names) list.names[list.count++] = ASAtomFromString(name);
    return list;
  }
};

// ---- One string ----

TEST_F(WritersTest, LiteralStringsEscapeAndBreakLongLines) {
  // Only delimiters, backslashes and the named control characters are escaped; 0x80 and 0x01 pass
  // as raw bytes. A line breaks after 250 data bytes with a backslash and newline, which a
  // PostScript reader drops, so 300 bytes become 250, the break and 50.
  const struct {
    std::string data;
    std::string expected;
  } cases[] = {
      {"a(b)\\c\n", "(a\\(b\\)\\\\c\\n)"},
      {"", "()"},
      {"\r\x80\x01", "(\\r\x80\x01)"},
      {std::string(300, 'x'), "(" + std::string(250, 'x') + "\\\n" + std::string(50, 'x') + ")"},
  };
  for (const auto& c : cases) {
    {
      ASCIIstringWriter writer(stream_, true);
      writer.Write(c.data.data(), static_cast<int32_t>(c.data.size()));
      writer.Close();
    }
    EXPECT_EQ(Take(), c.expected);
  }
}

TEST_F(WritersTest, EncodedStringsAreASCII85OrHexBelowLevelTwo) {
  {
    // Neither written to nor closed: leaving the scope has to finish the string, so Take() must
    // come after the block.
    ASCIIstringWriter empty(stream_, false);
  }
  EXPECT_EQ(Take(), "<~~>");
  {
    // The last argument is the language level. ASCII85 strings came with level 2, so level 1 falls
    // back to hex.
    ASCIIstringWriter writer(stream_, false, 1);
    ASStmPutString(writer.WriteStream(), "abc");
  }
  EXPECT_EQ(Take(), "<616263>");
}

TEST_F(WritersTest, AStringHoldsAtMost65535Bytes) {
  const std::string full(65535, 'y');
  ASCIIstringWriter writer(stream_, true);
  // Exactly 65535 bytes are still accepted; the one byte after them raises at once, in Write.
  EXPECT_EQ(RaisedBy([&] { writer.Write(full.data(), 65535); }), 0u);
  EXPECT_EQ(RaisedBy([&] { writer.Write("z", 1); }), kPSErrStringTooLong);
  // Through its stream the same limit ends in Close.
  ASCIIstringWriter streamed(stream_, false);
  // 16 blocks of 4096 are 65536 bytes, already one too many, and 17 make 69632. The puts are not
  // wrapped in RaisedBy, as the error is expected from Close alone.
  for (int i = 0; i < 17; ++i) ASStmPutBytes(streamed.WriteStream(), full.data(), 4096);
  EXPECT_EQ(RaisedBy([&] { streamed.Close(); }), kPSErrStringTooLong);
}

TEST_F(WritersTest, StreamDataBecomesOneStringOfTheJobsKind) {
  // The literal is split because a hex escape takes in every hex digit that follows, and c and d
  // are hex digits. The data is six bytes.
  const std::string data = "ab)\x01" "cd";
  ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
  const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewDict(doc_, 0), CosNewNull(),
                                     static_cast<ASInt32>(data.size()));
  // Closed before the length is asked for and the data emitted, so the Cos stream has to work
  // without this handle.
  ASStmClose(source);
  EXPECT_EQ(PSDecodedStreamLength(stream), data.size());
  const struct {
    int32_t level;
    bool binary;
    std::string expected;
  } cases[] = {{1, false, "<616229> "}, {2, false, "<~@:CY~> "}, {2, true, "(ab\\)) "}};
  for (const auto& c : cases) {
    MakePort(c.level, c.binary);
    // The limit of 3 cuts the six bytes to "ab)", which is 61 62 29 in hex. Each form ends with a
    // space to part it from the next token.
    PSEmitStreamAsString(stream, 3, port_);
    EXPECT_EQ(Take(), c.expected) << c.level;
  }
}

TEST_F(WritersTest, DataSourceBytesBecomeOneStringFromTheirStart) {
  const std::string data(20000, 'q');
  TesselContainer stream = nullptr;
  ASSERT_EQ(reinterpret_cast<TesselNewPositionableBufferStreamProc>(TesselGetProcAddress(
                "TesselStreamFactoryInterface", "NewPositionableBufferStream",
                "TesselNewPositionableBufferStreamProc"))(&stream, data.data(), data.size()),
            nullptr);
  ASSERT_NE(stream, nullptr);
  MakePort(2, true);
  PSEmitDataSourceAsString(stream, port_);
  // The first call has read the stream to its end; the second must go back to the start and write
  // the same string again.
  PSEmitDataSourceAsString(stream, port_);
  std::string expected = "(" + std::string(250, 'q');
  std::string text = Take();
  // For each string 2 delimiters, 20000 data bytes and 80 two-byte line breaks, one per 250 bytes:
  // 20162, and twice that for both. Half the text is therefore where the second string starts.
  ASSERT_EQ(text.size(), 2 * (2 + 20000 + 2 * 80));
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_EQ(text.substr(text.size() / 2, expected.size()), expected);
  reinterpret_cast<TesselReleaseContainerProc>(TesselGetProcAddress(
      "TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(stream);
}

// ---- Filter chains ----

TEST_F(WritersTest, ASCII85AndFlateChainDecodesInListOrder) {
  std::string data;
  // The pattern runs through all values from 0 to 250 before it repeats, so zero bytes, control
  // characters and high bytes all pass through the chain.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7919) % 251);
  data += std::string(40, '\0');
  {
    // The list is in decoding order, so the data is deflated first and the result written as
    // ASCII85. Both encoders are flushed when the writer goes out of scope.
    EncodingWriter writer(stream_, Filters({"ASCII85Decode", "FlateDecode"}));
    writer.Write(data.data(), static_cast<int32_t>(data.size()));
  }
  std::string text = Take();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "~>");
  // Python's a85decode takes no end marker unless told to expect Adobe framing, so the marker is
  // checked above and cut off here.
  text.resize(text.size() - 2);
  const std::string script =
      "import sys, base64, zlib\n"
      "data = zlib.decompress(base64.a85decode(sys.stdin.read().encode()))\n"
      "print(data.hex())\n";
  EXPECT_EQ(lark_testing::RunPython(script, text), Hex(data) + "\n");
}

TEST_F(WritersTest, HexFirstChainsWriteNoEndMarkers) {
  {
    EncodingWriter writer(stream_, Filters({"ASCIIHexDecode"}));
    writer.Write("\x01\xAB", 2);
  }
  EXPECT_EQ(Take(), "01AB");
  {
    // Hex is the outer layer here, so a '>' in the output could only be an end marker.
    EncodingWriter writer(stream_, Filters({"ASCIIHexDecode", "ASCII85Decode"}));
    writer.Write("abcd", 4);
  }
  const std::string text = Take();
  EXPECT_EQ(text.find('>'), std::string::npos) << text;
  // A name the writer does not know adds nothing.
  {
    EncodingWriter writer(stream_, Filters({"RunLengthDecode"}));
    writer.Write("ab", 2);
  }
  EXPECT_EQ(Take(), "ab");
}

TEST_F(WritersTest, ImageStringsProcedureHandsOutItsStringsInGhostscript) {
  {
    // Each Write becomes one string of the procedure, so the two calls give a count of 2.
    ImageStringsWriter writer(port_, PSFilterList{});
    writer.Write("abc", 3);
    writer.Write("de(f)", 5);
    writer.Close();
    EXPECT_EQ(writer.Count(), 2);
  }
  const std::string procedure = Take();
  // Once _i has reached 2 the procedure sets it back to 0 and returns an empty string, which is
  // how a PostScript data source signals its end.
  EXPECT_NE(procedure.find("} _i 2 eq{ /_i 0 def pop ()}"), std::string::npos) << procedure;
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript missing";
  // Four calls give abc, de(f), the empty string and abc again, which shows the restart as well as
  // the end.
  const std::string job = "/P " + procedure +
                          "def P print (|) print P print (|) print P print (|) print P print "
                          "flush quit\n";
  std::string printed;
  ASSERT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNODISPLAY", "-dNOPAUSE", "-dBATCH", "-"}, job,
                                     &printed),
            0)
      << procedure;
  EXPECT_EQ(printed, "abc|de(f)||abc");
}

TEST_F(WritersTest, ImageStringsAreHexAtLevelOneAndLiteralWithBinary) {
  MakePort(1);
  {
    ImageStringsWriter writer(port_, PSFilterList{});
    writer.Write("ab", 2);
  }
  std::string text = Take();
  EXPECT_NE(text.find("\n<6162>\n}"), std::string::npos) << text;
  MakePort(2, true);
  {
    ImageStringsWriter writer(port_, PSFilterList{});
    writer.Write("a)", 2);
  }
  text = Take();
  EXPECT_NE(text.find("\n(a\\))\n}"), std::string::npos) << text;
}

// ---- Colour-space ids ----

TEST_F(WritersTest, ColourSpaceIdsFollowIntentsAndScopes) {
  IDcache& cache = *controller_.cache;
  const CTesselContainerRef rgb = Base(1);
  // Ids count from 1, which leaves 0 free as Find's answer for a space that is not known.
  const int32_t relative = cache.Add(rgb, 1);
  EXPECT_EQ(relative, 1);
  EXPECT_EQ(cache.Find(rgb, 1), 1);
  // A space made alike is the same space.
  EXPECT_EQ(cache.Find(Base(1), 1), 1);
  EXPECT_EQ(cache.Find(Base(2), 1), 0);
  // Another intent is another resource.
  EXPECT_EQ(cache.Find(rgb, 0), 0);
  EXPECT_EQ(cache.Add(rgb, 0), 2);
  {
    // The saver opens a second scope. Spaces of the outer scope are still found inside it, while
    // gray, added as 3, is forgotten when the saver ends.
    IDcacheSaver saver(port_);
    EXPECT_EQ(cache.Depth(), 2);
    const CTesselContainerRef gray = Base(0);
    EXPECT_EQ(cache.Add(gray, 1), 3);
    EXPECT_EQ(cache.Find(gray, 1), 3);
    EXPECT_EQ(cache.Find(rgb, 1), 1);
  }
  EXPECT_EQ(cache.Find(Base(0), 1), 0);
  // Gray gets 4 and not 3 again: leaving a scope drops its entries but does not hand their numbers
  // out a second time.
  EXPECT_EQ(cache.Add(Base(0), 1), 4);
  cache.PopScope();
  // One pop more than there are scopes left: the depth stays at 0, and Add then raises because it
  // has no scope to put the space in.
  cache.PopScope();
  EXPECT_EQ(cache.Depth(), 0);
  EXPECT_EQ(RaisedBy([&] { cache.Add(rgb, 1); }), 0x2007000Bu);
}

TEST_F(WritersTest, DefiningAColourSpaceNamesItE1OnAFreshThread) {
  const CTesselContainerRef rgb = Base(1);
  PSColorSpaceOrigin origin;
  EXPECT_TRUE(PSColorSpaceNeedsName(rgb, origin, port_));
  EXPECT_EQ(PSDefineColorSpaceResource(rgb, port_), 1);
  // The space is expected on the operand stack already; exch puts the key beneath it, in the order
  // key, instance, category.
  EXPECT_EQ(Take(), "/E1 exch /ColorSpace defineRes\n\n");
  // A PDF space known under the intent is not defined again; under the job's intent an unknown
  // one only when it is a working space or carries the default mark.
  origin.fromPDFObject = true;
  EXPECT_FALSE(PSColorSpaceNeedsName(rgb, origin, port_));
  const CTesselContainerRef cmyk = Base(2);
  port_->gstate->requestedIntent = 1;
  EXPECT_FALSE(PSColorSpaceNeedsName(cmyk, origin, port_));
  origin.workingSpace = true;
  EXPECT_TRUE(PSColorSpaceNeedsName(cmyk, origin, port_));
  origin.workingSpace = false;
  // Intent 2 is not the job's, so the unknown space needs a name even without the working-space
  // mark.
  port_->gstate->requestedIntent = 2;
  EXPECT_TRUE(PSColorSpaceNeedsName(cmyk, origin, port_));
}

TEST_F(WritersTest, GraphicsStateStackRefusesToPopWhenEmpty) {
  // The stack starts with the port's state as its single level, so the first pop empties it and
  // the second raises.
  GStackRec stack(port_->gstate);
  stack.Pop();
  EXPECT_EQ(stack.Depth(), 0);
  EXPECT_FALSE(stack.Top());
  EXPECT_EQ(RaisedBy([&] { stack.Pop(); }), kPSErrInvalidRestore);
}

// ---- Shared routines ----

TEST_F(WritersTest, RoutinesWriteTheirForms) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  const float twice[6] = {2, 0, 0, 2, 0, 0};
  // The identity is written as the PostScript operator matrix, which pushes an identity matrix;
  // other values are written out in full.
  PSEmitMatrixOperand(identity, port_);
  PSEmitMatrixOperand(twice, port_);
  EXPECT_EQ(Take(), "matrix [2.0 0.0 0.0 2.0 0.0 0.0] ");

  const CosObj form = CosNewDict(doc_, 1);
  // The dictionary is still empty: FormType and Matrix are written with default values, while BBox
  // has none and writes nothing.
  for (const char* key : {"FormType", "Matrix", "BBox"})
    PSEmitFormDictEntry(form, ASAtomFromString(key), port_);
  EXPECT_EQ(Take(), "/FormType 1\n/Matrix [1 0 0 1 0 0]\n");
  CosDictPut(form, ASAtomFromString("FormType"), CosNewInteger(doc_, 0, 1));
  PSEmitDictEntryDef(form, ASAtomFromString("FormType"), port_);
  PSEmitDictEntryDef(form, ASAtomFromString("BBox"), port_);
  EXPECT_EQ(Take(), "/FormType 1 def\n");
  PSEmitCosObjName(form, port_);
  char name[32];
  // The name depends on the object, so the expected text is made from the same object and only its
  // N prefix is fixed.
  CosObjMakeName(form, name, 1);
  EXPECT_EQ(Take(), std::string(name) + " ");
  EXPECT_EQ(name[1], 'N');

  PSBeginDictLine(port_);
  PSEndDictLine(port_);
  EXPECT_EQ(Take(), "<<\n>>\n");
  // Nonzero values other than 1 count as true too.
  EXPECT_STREQ(PSBoolName(2), "true");
  EXPECT_STREQ(PSBoolName(0), "false");
}

TEST_F(WritersTest, SamplesRowsAndDecodePairs) {
  const uint8_t row[2] = {0x12, 0x34};
  // Four-bit samples of 0x12 0x34 are 1, 2, 3, 4, so column 1 gives 2 and column 3 gives 4.
  EXPECT_EQ(PSGetSample(1, 4, row, 0, 1), 2u);
  EXPECT_EQ(PSGetSample(3, 4, row, 0, 1), 4u);
  // Two bits, two components: column 1, component 1 is the fourth sample of 0x12, 00 01 00 10,
  // which is 2.
  EXPECT_EQ(PSGetSample(1, 2, row, 1, 2), 2u);
  EXPECT_EQ(PSGetSample(0, 8, row + 1, 0, 1), 0x34u);
  // Rows are rounded up to whole bytes: 3 columns of 3 four-bit components are 36 bits, so 5
  // bytes, and 9 bits take 2.
  EXPECT_EQ(PSBytesPerRow(3, 4, 3), 5);
  EXPECT_EQ(PSBytesPerRow(9, 1, 1), 2);
  // The nines show how far the call writes: RGB fills three pairs, indexes 0 to 5, and leaves
  // index 6 alone.
  float pairs[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  PSDefaultDecodePairs(pairs, Base(1));
  EXPECT_EQ(pairs[5], 1.0f);
  EXPECT_EQ(pairs[6], 9.0f);
  const GrafonLabProfileParams labParams = {{0.9505f, 1, 1.089f}, {0, 0, 0}, {-128, 127, -128, 127}};
  CTesselContainerRef labProfile;
  labProfile.Attach(GrafonNewLabProfile(&labParams, 0, false, 0), true);
  const CTesselContainerRef lab = HeldSpace(GrafonNewCalColorSpace(labProfile.Get(), false, false,
                                                               false, false, false));
  PSDefaultDecodePairs(pairs, lab);
  // For Lab the first pair runs up to 100 and the next starts at the profile's own range, here
  // -128.
  EXPECT_EQ(pairs[1], 100.0f);
  EXPECT_EQ(pairs[2], -128.0f);
  EXPECT_TRUE(PSIsProcessColorantName("Magenta"));
  EXPECT_FALSE(PSIsProcessColorantName("Orange"));
  EXPECT_TRUE(PSIsNoneColorant("None"));
}

TEST_F(WritersTest, ColoursMarkTheirProcessPlates) {
  const float white = 1.0f, half = 0.5f;
  const float magenta[4] = {0, 0.3f, 0, 0};
  // Gray 1.0 is white and needs no plate. Null values stand for any colour of the space, so every
  // plate it could reach is marked. A separation counts by its name: Orange marks nothing although
  // its alternate space is CMYK.
  const struct {
    const char* what;
    CTesselContainerRef space;
    const float* values;
    ASUns16 mask;
  } cases[] = {
      {"gray white", Base(0), &white, 0},
      {"gray half", Base(0), &half, kPSPlateBlack},
      {"cmyk magenta", Base(2), magenta, kPSPlateMagenta},
      {"cmyk any", Base(2), nullptr, kPSPlatesAll},
      {"rgb", Base(1), nullptr, kPSPlatesAll},
      {"separation Orange", Separation("Orange"), nullptr, 0},
      {"separation Cyan", Separation("Cyan"), nullptr, kPSPlateCyan},
      {"separation All", Separation("All"), nullptr, kPSPlatesAll},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that marks from the one before cannot show in its mask.
    controller_.processColors = 0;
    PSMarkProcessColorants(c.space, port_, c.values);
    EXPECT_EQ(controller_.processColors, c.mask) << c.what;
  }
  PSPlateEntry entries[2] = {{ASAtomFromString("Cyan"), 0, 0, nullptr},
                             {ASAtomFromString("Spot"), -1, 0, nullptr}};
  const PSPlateList plates{2, entries};
  // The result is the position in the list, not the -1 held in the entry. A name that is not
  // listed gives a null plate.
  EXPECT_EQ(PSFindPlateIndex(&plates, ASAtomFromString("Spot")), 1);
  EXPECT_EQ(PSFindPlate(&plates, ASAtomFromString("Black")), nullptr);
}

TEST_F(WritersTest, ResourceNumbersCountPerThread) {
  const uint32_t first = PSNextUniqueNumber();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(PSNextUniqueNumber(), 2u);
  uint32_t other[2] = {};
  std::thread([&] {
    ThreadEnv env;
    // The values are stored and compared only after join. The new thread counts from 1 on its own,
    // and this thread then goes on with 3.
    other[0] = PSNextUniqueNumber();
    other[1] = PSNextUniqueNumber();
  }).join();
  EXPECT_EQ(other[0], 1u);
  EXPECT_EQ(other[1], 2u);
  EXPECT_EQ(PSNextUniqueNumber(), 3u);
}
