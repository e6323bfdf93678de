// Image sources and readers against a Python reference of their formulas, batches and pumps over
// images in memory, the encoding decisions, data blocks read back by Ghostscript's MD5 filter and
// checked by the DSC checker, data-source form conversions and stream data sources.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_string_atom.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon_client/grafon_callbacks.h"
#include "frame/jpx/jpx_glue.h"
#include "images/jpeg/dct_codec.h"
#include "images/model/image_xobject.h"
#include "images/model/inline_image.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_machine.h"
#include "platform/grafon/grafon_mem_image.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_image_color.h"
#include "postscript/port/ps_image_encoding.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_readers.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/ps_image_source.h"
#include "postscript/port/ps_stream_data.h"
#include "postscript/port/ps_xp_hints.h"
#include "postscript/port/tests/port_env.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_mem.h"
#include "testing/test_support.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0x0a gives "0a". The tests compare
// binary results in this form, which keeps a mismatch readable in the failure message and keeps
// zero bytes visible.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast to unsigned comes before the shift: a byte of 0x80 or above held in a signed char
    // would give a negative index into the digit table.
    const auto c = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[c >> 4];
    out[2 * i + 1] = kDigits[c & 15];
  }
  return out;
}

// The reverse of Hex. The loop needs a full pair at each step, so an odd last digit is dropped and
// an empty string gives an empty result. A pair that is not hexadecimal becomes a zero byte,
// because strtoul reports 0 for it.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// Collects the standard output of a shell command. The exit status from pclose is dropped and a
// failed popen gives an empty string, so callers that care about failure append "echo $?" or
// compare the whole output, and those that want error text redirect it with 2>&1.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Builds a one-input function that is linear in the tint: with zeros for c0 and an exponent of 1,
// output j is t times c1[j]. For c1 of 0.25, 0.5, 0.75, 1.0 a tint of 0.5 gives 0.125, 0.25,
// 0.375, 0.5. The array c1 has to hold as many values as outputs says.
CTesselContainerRef TintFunction(const float* c1, int32_t outputs) {
  const float domain[2] = {0, 1};
  std::vector<float> c0(static_cast<size_t>(outputs), 0.0f);
  GrafonExponentialParams params{c0.data(), c1, 1.0f};
  CTesselContainerRef f;
  f.InitWithTable(GrafonNewInterpFunction(1, domain, outputs, nullptr, &params), true,
                  GetGrafonFunctionProcs());
  return f;
}

// The reference's indexed table and tint transform.
std::vector<uint8_t> Palette() {
  // Sixteen RGB entries, 48 bytes in all. The modulo keeps the first two components within a byte;
  // entry 15 is 43, 90, 60 and starts at byte 45. The expected bytes come from the script's own
  // copy of these formulas, so a change here has to be made there too.
  std::vector<uint8_t> p;
  for (int i = 0; i < 16; ++i) {
    p.push_back(static_cast<uint8_t>((i * 37) % 256));
    p.push_back(static_cast<uint8_t>((i * 91 + 5) % 256));
    p.push_back(static_cast<uint8_t>((255 - i * 13) % 256));
  }
  return p;
}

// One line of the reference script's output. The pairs are the image's decode array, input holds
// the packed sample rows and expected the bytes the named reader must deliver. The value extra
// reaches only the duotone reader.
struct ReferenceCase {
  std::string reader, space;
  int32_t bits, width, height, extra;
  std::vector<float> pairs;
  std::string input, expected;
};

}  // namespace

class ImageDataTest : public PortTest {
 protected:
  // Runs the script once for the whole suite and fills the static cases_. Each line has nine
  // fields split at white space, so an empty field would shift the ones after it. If the script
  // cannot run, the list stays empty and the depth test reports it through its lower bound on the
  // number of cases.
  static void SetUpTestSuite() {
    const std::string out = Shell(std::string("python3 ") + LARK_SOURCE_DIR +
                                  "/postscript/port/tests/ps_image_reader_reference.py");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      ReferenceCase c;
      std::string pairs, input, expected;
      words >> c.reader >> c.space >> c.bits >> c.width >> c.height >> c.extra >> pairs >> input >>
          expected;
      std::istringstream p(pairs);
      std::string v;
      while (std::getline(p, v, ',')) c.pairs.push_back(std::strtof(v.c_str(), nullptr));
      c.input = Unhex(input);
      c.expected = Unhex(expected);
      cases_.push_back(c);
    }
  }

  // The base class sets up first because MakePort builds on its state. Tests that need another
  // level or a 7-bit job call MakePort again, which replaces this default port.
  void SetUp() override {
    PortTest::SetUp();
    MakePort();
  }
  // The bounds and decode arrays in images_ were passed to images by address. They are let go
  // here, before the base class takes down what it set up.
  void TearDown() override {
    images_.clear();
    PortTest::TearDown();
  }

  // Maps the script's space names to colour spaces. A name not listed falls through to the last
  // case, a Separation called Spot over CMYK, so a misspelt name gives a separation and no error.
  CTesselContainerRef Space(const std::string& name) {
    if (name == "gray") return BaseSpace(0);
    if (name == "rgb") return BaseSpace(1);
    if (name == "cmyk") return BaseSpace(2);
    if (name == "lab") return BaseSpace(3);
    if (name == "indexed") {
      const std::vector<uint8_t> table = Palette();
      // The 15 is the highest index, not the number of entries: the palette has 16 entries of 3
      // bytes, addressed 0 to 15.
      return HeldSpace(GrafonNewIndexedColorSpace(BaseSpace(1).Get(), table.data(), 15, 3, 0));
    }
    // Full tint means these CMYK amounts. The atom is needed just to name the colorant while the
    // space is made, and is deleted once the space exists.
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    CTesselContainerRef f = TintFunction(tint, 4);
    TesselAtom atom = TesselStringAtomNew("Spot");
    CTesselContainerRef made = HeldSpace(GrafonNewSeparation2ColorSpace(
        reinterpret_cast<intptr_t>(atom), BaseSpace(2).Get(), f.Get(), false, false, 1.0f));
    TesselStringAtomDelete(atom);
    return made;
  }

  // A graphics-manager image over a copy of the bytes; rows byteWidth bytes apart.
  CTesselContainerRef MemoryImage(const CTesselContainerRef& space, int32_t width, int32_t height,
                                  int32_t bitsPerPixel, int32_t byteWidth, const std::string& bytes,
                                  const std::vector<float>& decode = {}, int32_t left = 0,
                                  int32_t top = 0) {
    // The bounds and decode values live in a heap block owned by the fixture, so the addresses
    // given to the image stay valid after this method returns and do not move when images_ grows.
    // The parameter's own vector may be a temporary of the caller, which is why the copy's data
    // pointer is the one passed on.
    auto kept = std::make_unique<Kept>();
    kept->bounds[0] = left;
    kept->bounds[1] = top;
    kept->bounds[2] = left + width;
    kept->bounds[3] = top + height;
    kept->decode = decode;
    // An absent decode is passed as a null pointer, which differs from an array of defaults. The
    // byte width is given apart from the pixel width, so rows may carry padding: 5 gray pixels in
    // rows of 7 bytes leave 2 unused.
    const CTesselContainerRef image =
        MemoryGrafonImage(space, kept->bounds, bitsPerPixel, byteWidth, bytes,
                          decode.empty() ? nullptr : kept->decode.data());
    images_.push_back(std::move(kept));
    return image;
  }

  // Wraps the image in a source for its full height, with the geometry read from the image itself.
  // The constructor can raise, for instance when the memory is too small for the rows, so tests of
  // such images call this inside RaisedBy.
  SourcePtr Nonvirtual(const CTesselContainerRef& image) {
    const ImageGeometry g = PSImageGeometry(image);
    return SourcePtr(new NonvirtualImageSource(image, g.height, g));
  }

  // Drains a stage until a read returns nothing. The buffer of 997 bytes is a prime length, so
  // reads end in the middle of rows for row lengths other than 1 or 997, and a stage that loses
  // its place between two reads shows up as wrong bytes.
  static std::string ReadAll(const SourcePtr& stage) {
    std::string out;
    char buffer[997];
    for (;;) {
      const uint32_t got = ASStmRead(buffer, 1, sizeof buffer, stage->stream);
      if (got == 0) break;
      out.append(buffer, got);
    }
    return out;
  }

  // Puts the named reader on top of an upstream source. The name "image", like a name not listed,
  // gives the plain ImageReader. The constructors check the colour space and may raise, so errors
  // come from this call and not from the first read.
  SourcePtr MakeReader(const std::string& name, const SourcePtr& up, int32_t rows, int32_t extra) {
    if (name == "decoding") return SourcePtr(new DecodingReader(up, rows));
    if (name == "expand") return SourcePtr(new ExpandIndexReader(up, rows));
    if (name == "tint") return SourcePtr(new TintTransformReader(up, rows));
    if (name == "graysep") return SourcePtr(new GraySepReader(up, rows));
    if (name == "cmyksep") return SourcePtr(new CMYKSepReader(up, rows));
    if (name == "spotsep") return SourcePtr(new SpotSepReader(up, rows));
    if (name == "duotone") return SourcePtr(new DuotoneSepReader(up, rows, extra));
    return SourcePtr(new ImageReader(up, rows));
  }

  // A mask of the image layer over the bytes.
  SourcePtr MaskSource(int32_t width, int32_t height, const std::string& bytes) {
    // The source gets a raw pointer to mask_ and a stream over maskBytes_, so both are members
    // that outlive the call. A second call replaces both, which means one mask source has to be
    // finished with before the next is made.
    mask_ = std::make_unique<Image>();
    mask_->width = width;
    mask_->height = height;
    mask_->deliveredBits = 1;
    mask_->components = 1;
    mask_->imageMask = 1;
    mask_->decode[1] = 1;
    maskBytes_ = bytes;
    return SourcePtr(new ImageSource(
        mask_.get(), ASMemStmOpenRead(maskBytes_.data(), static_cast<int32_t>(maskBytes_.size()))));
  }

  CosObj Stream(const std::string& data,
                std::initializer_list<std::pair<const char*, CosObj>> entries) {
    // The stream object is made from a memory stream over the caller's bytes, which is closed
    // again before returning. Callers pass temporaries for data, so nothing here may depend on
    // that string after the call. The dictionary entries are put in first, since the finished
    // dictionary goes into the new stream.
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    CosObj dict = CosNewDict(doc_, 0);
    for (const auto& e : entries) CosDictPut(dict, ASAtomFromString(e.first), e.second);
    const CosObj s =
        CosNewStream(doc_, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
    ASStmClose(source);
    return s;
  }
  CosObj Name(const char* name) { return CosNewName(doc_, 0, ASAtomFromString(name)); }
  CosObj Names(std::initializer_list<const char*> names) {
    // The 2 is a starting size and not a limit: entries are put at rising indexes, and one test
    // passes seven filter names. The order matters, because the first filter of a PDF filter array
    // is the first one applied when decoding.
    CosObj array = CosNewArray(doc_, 0, 2);
    int32_t i = 0;
    for (const char* n : names) CosArrayPut(array, i++, Name(n));
    return array;
  }

  // Storage for what an image was given by address. It is held through unique_ptr so that its
  // members keep their place while the vector that owns it is resized.
  struct Kept {
    int32_t bounds[4];
    std::vector<float> decode;
  };
  std::vector<std::unique_ptr<Kept>> images_;
  std::unique_ptr<Image> mask_;
  std::string maskBytes_;
  // Static because SetUpTestSuite, which fills it, runs before a fixture object exists.
  static std::vector<ReferenceCase> cases_;
};

std::vector<ReferenceCase> ImageDataTest::cases_;

// ---- Readers ----

TEST_F(ImageDataTest, ReadersMatchTheReferenceAtEveryDepth) {
  // Without this bound a machine lacking Python would run the loop zero times and pass. The
  // assertion turns a silent pass into a failure.
  ASSERT_GE(cases_.size(), 40u) << "the Python reference gave no cases";
  for (const ReferenceCase& c : cases_) {
    SCOPED_TRACE(c.reader + " " + c.space + " " + std::to_string(c.bits));
    const CTesselContainerRef space = Space(c.space);
    const int32_t n = PSColorSpaceComponents(space);
    // Rows end on whole bytes, so the bits are rounded up: 3 RGB pixels at 4 bits are 36 bits and
    // take 5 bytes. The script packs its input the same way.
    const int32_t bytesPerRow = (c.bits * n * c.width + 7) / 8;
    const CTesselContainerRef image =
        MemoryImage(space, c.width, c.height, c.bits * n, bytesPerRow, c.input, c.pairs);
    SourcePtr reader;
    // RaisedBy gives the error code raised by the call, or 0 for none. An assertion is used
    // because a failed construction leaves reader empty, and the read below would then use a null
    // stage.
    ASSERT_EQ(
        RaisedBy([&] { reader = MakeReader(c.reader, Nonvirtual(image), c.height, c.extra); }), 0u);
    EXPECT_EQ(Hex(ReadAll(reader)), Hex(c.expected));
  }
}

TEST_F(ImageDataTest, ReaderEdgeValues) {
  // 16 palette entries: codes 16 to 255 of an 8-bit image take the last one.
  std::string codes;
  // One pixel for each possible byte value, so the row holds the 16 valid indexes followed by 240
  // that lie past the end of the palette.
  for (int i = 0; i < 256; ++i) codes += static_cast<char>(i);
  SourcePtr expand(
      new ExpandIndexReader(Nonvirtual(MemoryImage(Space("indexed"), 256, 1, 8, 256, codes)), 1));
  const std::string rgb = ReadAll(expand);
  // Each index expands to three bytes: 256 × 3 = 768. The length is asserted first because the
  // substrings below would throw on a shorter result.
  ASSERT_EQ(rgb.size(), 768u);
  const std::vector<uint8_t> palette = Palette();
  for (int i = 16; i < 256; ++i)
    EXPECT_EQ(rgb.substr(static_cast<size_t>(i) * 3, 3),
              std::string(palette.begin() + 45, palette.end()));

  // Decode [1 0] on 1-bit gray: 0 gives 255 and 1 gives 0.
  SourcePtr inverted(new DecodingReader(
      Nonvirtual(MemoryImage(BaseSpace(0), 2, 1, 1, 1, std::string(1, '\x40'), {1, 0})), 1));
  // The byte 0x40 is binary 01000000. The first pixel is therefore a 0 and the second a 1, and the
  // six bits after them are row padding that must not appear in the output.
  EXPECT_EQ(Hex(ReadAll(inverted)), "ff00");

  // CMYK 0 0 0 0 gives gray 255; 0 0 0 1 and 1 1 1 0 give 0. Planes: C, M, Y, K, gray.
  const std::string inks(
      "\x00\x00\x00\x00"
      "\x00\x00\x00\xff"
      "\xff\xff\xff\x00",
      12);
  // Three CMYK pixels of 4 bytes each make a row of 12 bytes at 32 bits per pixel. The explicit
  // length given to the string above is needed because its first byte is zero.
  SourcePtr planes(new CMYKSepReader(Nonvirtual(MemoryImage(BaseSpace(2), 3, 1, 32, 12, inks)), 1));
  // The output is planar: five runs of three bytes, one per plane, each listing the three pixels
  // in order. Cyan reads 00 00 ff since just the third pixel has cyan, black reads 00 ff 00, and
  // the gray plane closes the row.
  EXPECT_EQ(Hex(ReadAll(planes)),
            "0000ff"
            "0000ff"
            "0000ff"
            "00ff00"
            "ff0000");

  // A separation's full tint gives 0, none 255.
  SourcePtr spot(new SpotSepReader(
      Nonvirtual(MemoryImage(Space("sep"), 2, 1, 8, 2, std::string("\xff\x00", 2))), 1));
  EXPECT_EQ(Hex(ReadAll(spot)), "00ff");
}

// A stencil has no colour space to consult, so the readers must take one component and the plain
// decode from the mask itself. Each reader is also checked to pass on the mask flag, which the
// stages above it depend on.
TEST_F(ImageDataTest, AStencilUpstreamGivesEveryReaderOneComponentAndDecodeZeroOne) {
  // In binary the two rows are 10100101 and 00111100. The decoding reader turns a 1 bit into ff
  // and a 0 into 00, while the spot and duotone readers give the opposite, as they deliver 255
  // minus the tint.
  const std::string bits("\xa5\x3c", 2);
  const struct {
    const char* reader;
    const char* expected;
  } cases[] = {{"image", "a53c"},
               {"decoding",
                "ff00ff0000ff00ff"
                "0000ffffffff0000"},
               {"graysep",
                "ff00ff0000ff00ff"
                "0000ffffffff0000"},
               {"spotsep",
                "00ff00ffff00ff00"
                "ffff00000000ffff"},
               {"duotone",
                "00ff00ffff00ff00"
                "ffff00000000ffff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    // The mask is 8 pixels by 2 rows, one byte per row. A fresh source is made for each reader,
    // because a source can be read through just once here.
    SourcePtr reader = MakeReader(c.reader, MaskSource(8, 2, bits), 2, 0);
    EXPECT_EQ(reader->components, 1);
    EXPECT_EQ(reader->decode[0], 0.0f);
    EXPECT_EQ(reader->decode[1], 1.0f);
    EXPECT_TRUE(reader->isMask);
    EXPECT_EQ(Hex(ReadAll(reader)), c.expected);
  }
}

TEST_F(ImageDataTest, ReadersRefuseWhatTheyCannotRead) {
  // Six bytes are one row of two RGB pixels. The RGB image below is refused by the tint and index
  // readers, which need a separation-like and an indexed space, and also by the duotone reader
  // when it is asked for component 3.
  const std::string row(6, '\x10');
  EXPECT_EQ(RaisedBy([&] {
              SourcePtr r(new TintTransformReader(
                  Nonvirtual(MemoryImage(BaseSpace(1), 2, 1, 24, 6, row)), 1));
            }),
            kPSErrInvalidColorSpace);
  // An upstream of empty rows would make the batch size undefined.
  EXPECT_EQ(
      RaisedBy([&] {
        SourcePtr r(new ImageReader(Nonvirtual(MemoryImage(BaseSpace(0), 0, 3, 8, 0, "")), 3));
      }),
      kPSErrInsufficientImageData);
  EXPECT_EQ(RaisedBy([&] {
              SourcePtr r(new ExpandIndexReader(
                  Nonvirtual(MemoryImage(BaseSpace(1), 2, 1, 24, 6, row)), 1));
            }),
            kPSErrInvalidColorSpace);
  EXPECT_EQ(RaisedBy([&] {
              SourcePtr r(new DuotoneSepReader(
                  Nonvirtual(MemoryImage(BaseSpace(1), 2, 1, 24, 6, row)), 1, 3));
            }),
            kPSErrInvalidColorSpace);
  // Rows the image's memory does not hold.
  EXPECT_EQ(
      RaisedBy([&] { Nonvirtual(MemoryImage(BaseSpace(0), 10, 5, 8, 10, std::string(20, 'x'))); }),
      kASErrBadParm);
  // Sizes that do not fit 32 bits.
  EXPECT_EQ(RaisedBy([] { PSCheckedBytesPerRow(16, 32, 1 << 30); }), kASErrNoMemory);
}

// ---- Batches, memory layouts and the pump ----

TEST_F(ImageDataTest, BatchesHoldAboutTenKilobytesOfInputRows) {
  // The expected batches fit 10,240 bytes divided by the row length, rounded up and capped at the
  // image's rows. Rows of 100 bytes give 103, a row of 20,000 still gives 1, and an image of just
  // 50 rows gives 50.
  const struct {
    int32_t width, rows, batch;
  } cases[] = {{100, 500, 103}, {20000, 3, 1}, {100, 50, 50}};
  for (const auto& c : cases) {
    const CTesselContainerRef image =
        MemoryImage(BaseSpace(0), c.width, c.rows, 8, c.width,
                    std::string(static_cast<size_t>(c.width) * c.rows, '\x07'));
    SourcePtr reader(new ImageReader(Nonvirtual(image), c.rows));
    // The row count per batch belongs to Reader and not to the common source type, hence the cast.
    // It holds because the stage was built as an ImageReader on the line above.
    EXPECT_EQ(static_cast<Reader*>(reader.get())->RowsPerBuffer(), c.batch) << c.width;
    // The total shows that a last partial batch is delivered as well: 500 rows are four batches of
    // 103 and one of 88.
    EXPECT_EQ(ReadAll(reader).size(), static_cast<size_t>(c.width) * c.rows);
  }
}

TEST_F(ImageDataTest, MemoryLayoutsReadTheImagesRows) {
  // Rows 7 bytes apart, 5 used, read as their contiguous copy.
  std::string spaced, packed;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) {
      // The value encodes its row in the high nibble and its column in the low one. Columns 5 and
      // 6 are padding, so a reader that ignored the row distance would deliver bytes ending in 5
      // or 6.
      const char b = static_cast<char>(y * 16 + x);
      spaced += b;
      if (x < 5) packed += b;
    }
  EXPECT_EQ(Hex(ReadAll(Nonvirtual(MemoryImage(BaseSpace(0), 5, 4, 8, 7, spaced)))),
            Hex(ReadAll(Nonvirtual(MemoryImage(BaseSpace(0), 5, 4, 8, 5, packed)))));

  // A virtual 1-bit image 3 pixels into the rows of its memory comes out realigned.
  std::string memory;
  for (int i = 0; i < 4 * 3; ++i) memory += static_cast<char>((i * 73 + 11) & 0xff);
  // The 24-pixel parent has rows of 3 bytes. The bounds below select columns 3 to 18 of rows 1 and
  // 2, which is 16 by 2 pixels starting inside a byte.
  const CTesselContainerRef wide = MemoryImage(BaseSpace(0), 24, 4, 1, 3, memory);
  const int32_t bounds[4] = {3, 1, 19, 3};
  CTesselContainerRef image;
  image.InitWithTable(GrafonNewMemoryVirtualImage(wide.Get(), bounds, nullptr, 0), true,
                      GetGrafonImageProcs());
  ASSERT_FALSE(image.Empty());
  std::string expected;
  for (int y = 1; y < 3; ++y)
    for (int byte = 0; byte < 2; ++byte) {
      int v = 0;
      for (int bit = 0; bit < 8; ++bit) {
        // The expected bytes are put together bit by bit, highest bit first. For the first output
        // bit x is 3, so it comes from byte 0 of the parent's row 1, shifted right by 4; the
        // eighth bit has x = 10 and comes from the next byte.
        const int x = 3 + byte * 8 + bit;
        v = v << 1 | ((static_cast<uint8_t>(memory[y * 3 + x / 8]) >> (7 - x % 8)) & 1);
      }
      expected += static_cast<char>(v);
    }
  const ImageGeometry g = PSImageGeometry(image);
  EXPECT_EQ(g.width, 16);
  SourcePtr source(new VirtualImageSource(image, g.height, g));
  // The virtual source feeds a reader whose two rows are the image's full height, so realigned
  // rows are checked through a second stage and not just at the source.
  EXPECT_EQ(Hex(ReadAll(SourcePtr(new ImageReader(source, 2)))), Hex(expected));

  // An image the graphics manager cannot instantiate is refused.
  GrafonTestFailMember("InstantiateImage");
  EXPECT_EQ(RaisedBy([&] { SourcePtr s(new VirtualImageSource(image, g.height, g)); }),
            kASErrNoMemory);
  // The forced failure stays in effect until it is cleared, and would make later instantiations in
  // the same program fail.
  GrafonTestClearHooks();
}

namespace {

// A client's virtual image: rows handed out as tiles, each an image over memory placed by its
// bounds, the last tile first.
class TileIterator : public Tessel_NT_MT::GrafonVirtualImageIterator {
 public:
  explicit TileIterator(std::vector<CTesselContainerRef> tiles) : tiles_(std::move(tiles)) {}
  void NextTile(Tessel_NT_MT::CTesselError&, CTesselContainerRef& out) override {
    // Leaving the output container empty is how the iterator says that no tiles remain. The test
    // therefore controls what the consumer gets purely by the contents of the vector.
    if (tiles_.empty()) return;
    out.Attach(GrafonNewVirtualImageTile(tiles_.back(), 0, 0), true);
    tiles_.pop_back();
  }

 private:
  std::vector<CTesselContainerRef> tiles_;
};
class TileProducer : public Tessel_NT_MT::GrafonVirtualImageProducer {
 public:
  explicit TileProducer(std::vector<CTesselContainerRef> tiles) : tiles_(std::move(tiles)) {}
  void ProduceImage(Tessel_NT_MT::CTesselError&, CTesselContainerRef&, intptr_t, intptr_t, intptr_t,
                    intptr_t, Tessel_NT_MT::CGrafonVirtualImageIterator& iterator, intptr_t,
                    intptr_t*) override {
    // The iterator receives its own copy of the tile list, because NextTile removes tiles as it
    // hands them out. With the producer's list untouched, the image can be produced more than
    // once.
    iterator.Hold(GrafonNewVirtualImageIterator(new TileIterator(tiles_)), true);
  }

 private:
  std::vector<CTesselContainerRef> tiles_;
};

}  // namespace

// Checks that tiles are placed by their bounds within an image whose origin is not zero, and that
// the whole set must cover the image before a source accepts it.
TEST_F(ImageDataTest, AClientProducersImageIsReadThroughItsTiles) {
  // 6 x 4 RGB at 8 bits, rows 18 bytes, in two tiles of two rows each.
  std::string rows;
  for (int i = 0; i < 4 * 18; ++i) rows += static_cast<char>((i * 37 + 5) & 0xff);
  // A tile takes count rows of the sample data from row first on, and its bounds put it at left 10
  // and top 20 + first. These are the image's coordinates, so the second tile sits at rows 22 to
  // 24.
  auto tile = [&](int first, int count) {
    return MemoryImage(BaseSpace(1), 6, count, 24, 18, rows.substr(first * 18, count * 18), {}, 10,
                       20 + first);
  };
  auto image = [&](std::vector<CTesselContainerRef> tiles) {
    CTesselContainerRef producer;
    producer.Attach(GrafonNewVirtualImageProducer(new TileProducer(std::move(tiles))), true);
    // Left 10, top 20, right 16, bottom 24 gives the 6 by 4 pixels of the sample data. The array
    // is passed as an integer-typed address and has to stay alive during the call that makes the
    // image.
    const int32_t bounds[4] = {10, 20, 16, 24};
    CTesselContainerRef made;
    made.InitWithTable(
        GrafonNewImageProducer(BaseSpace(1).Get(), producer.Get(),
                               reinterpret_cast<intptr_t>(bounds), 24, 18, 0, 0, nullptr, 0),
        true, GetGrafonImageProcs());
    return made;
  };
  // The iterator takes tiles from the back of the vector, so this order delivers the upper two
  // rows first and the lower two afterwards.
  const CTesselContainerRef whole = image({tile(2, 2), tile(0, 2)});
  ASSERT_FALSE(whole.Empty());
  const ImageGeometry g = PSImageGeometry(whole);
  EXPECT_EQ(g.width, 6);
  EXPECT_EQ(g.height, 4);
  SourcePtr source(new VirtualImageSource(whole, g.height, g));
  EXPECT_EQ(Hex(ReadAll(source)), Hex(rows));

  // A producer that leaves rows out cannot stand for the image.
  const CTesselContainerRef half = image({tile(0, 2)});
  // The incomplete image has the same bounds as the whole one, so the geometry g still describes
  // it. What differs is that rows 22 and 23 are never supplied, and the constructor raises for it
  // instead of the later read.
  EXPECT_EQ(RaisedBy([&] { SourcePtr s(new VirtualImageSource(half, g.height, g)); }),
            kASErrNoMemory);
}

TEST_F(ImageDataTest, PumpCopiesRowsAndStopsOnShortDataOrCancel) {
  std::string written;
  // The stream hands its output to the callback, which appends it to written. Because the stream
  // buffers, each comparison of written is preceded by a flush.
  ASStm out = ASStmOpenOnWriteProc(
      [](const uint8_t* b, int32_t n, void* s) {
        static_cast<std::string*>(s)->append(reinterpret_cast<const char*>(b), n);
      },
      nullptr, &written);
  const std::string rows(300, 'r');
  EXPECT_EQ(RaisedBy([&] {
              PumpSourceRows(Nonvirtual(MemoryImage(BaseSpace(0), 100, 3, 8, 100, rows)), out, 3,
                             nullptr);
            }),
            0u);
  ASStmFlush(out);
  EXPECT_EQ(written, rows);
  // Three rows promised, two there.
  EXPECT_EQ(RaisedBy([&] { PumpSourceRows(MaskSource(8, 2, "ab"), out, 3, nullptr); }),
            kPSErrInsufficientImageData);

  // A cancel asked after 50 batches of one row each.
  static int asked = 0;
  // The cancel callback is a plain function pointer, so its lambda cannot capture and the counter
  // has to be static. The reset matters when the test is repeated in one process, as the static
  // keeps its last value.
  asked = 0;
  PDPrintClient job{};
  job.isCancelled = [](PDPrintClient*) -> ASBool {
    ++asked;
    return 1;
  };
  // The short pump before this may have left bytes in the stream's buffer. They are pushed out and
  // then discarded, so that the count at the end covers the cancelled run alone.
  ASStmFlush(out);
  written.clear();
  // Rows of 20,000 bytes exceed the batch size, so each batch holds one row and the 60 rows make
  // 60 batches, enough to reach the point where the client is asked.
  const CTesselContainerRef big =
      MemoryImage(BaseSpace(0), 20000, 60, 8, 20000, std::string(20000 * 60, 'c'));
  EXPECT_EQ(RaisedBy([&] { PumpSourceRows(Nonvirtual(big), out, 60, &job); }), kPSErrCancel);
  ASStmFlush(out);
  EXPECT_EQ(asked, 1);
  // The question comes at the 50th batch before that batch is written, which leaves 49 rows, or
  // 980,000 bytes, in the output. The first yes ends the pump, so the callback is called once.
  EXPECT_EQ(written.size(), 49u * 20000u);
  ASStmClose(out);
}

// ---- Encoding decisions ----

TEST_F(ImageDataTest, EncodingDecisions) {
  // A predictor in the decode parameters is what separates the LZW cases: level 2 has the host
  // decode and encode again, while level 3 passes the data through under its own filter.
  const CosObj predictor = CosNewDict(doc_, 0);
  CosDictPut(predictor, ASAtomFromString("Predictor"), CosNewInteger(doc_, 0, 12));
  const CosObj dct = Stream("x", {{"Filter", Name("DCTDecode")}});
  const CosObj flate = Stream("x", {{"Filter", Name("FlateDecode")}});
  const CosObj shortFlate = Stream("x", {{"Filter", Name("Fl")}});
  const CosObj lzw = Stream("x", {{"Filter", Name("LZWDecode")}, {"DecodeParms", predictor}});
  const CosObj jpx = Stream("x", {{"Filter", Names({"ASCII85Decode", "JPXDecode"})}});
  const CosObj plain = Stream("x", {});
  const CosObj external = Stream("x", {{"F", Name("file")}, {"FFilter", Name("DCTDecode")}});
  const CosObj ccitt = Stream("x", {{"Filter", Name("CCF")}});
  // Each row pairs a job with the decision expected. The pass filters are left for the printer to
  // undo, the encodings are what the host adds, and mustDecode says the host first undoes the
  // stored filters. Flate at level 2 shows all three: the filter is a level 3 one, so the host
  // decodes and encodes as LZW, with ASCII85 in front for a 7-bit job. The short name Fl is
  // reported under its full name.
  const struct {
    const char* name;
    CosObj stream;
    int32_t level;
    bool binary, decodeNeeded, raw, keepExternal;
    int32_t mustDecode;
    std::string pass, encodings;
    uint8_t external;
  } cases[] = {
      {"dct binary", dct, 2, true, false, false, false, 0, "DCTDecode", "", 0},
      {"dct 7-bit", dct, 2, false, false, false, false, 0, "DCTDecode", "ASCII85Decode", 0},
      {"flate 2", flate, 2, true, false, false, false, 1, "", "LZWDecode", 0},
      {"flate 2 7-bit", flate, 2, false, false, false, false, 1, "", "ASCII85Decode LZWDecode", 0},
      {"flate 3", flate, 3, true, false, false, false, 0, "FlateDecode", "", 0},
      {"short flate 3", shortFlate, 3, false, false, false, false, 0, "FlateDecode",
       "ASCII85Decode", 0},
      {"lzw predictor 2", lzw, 2, true, false, false, false, 1, "", "LZWDecode", 0},
      {"lzw predictor 3", lzw, 3, true, false, false, false, 0, "LZWDecode", "", 0},
      {"a85 jpx", jpx, 3, true, false, false, false, 1, "", "FlateDecode", 0},
      {"decode needed", dct, 3, false, true, false, false, 1, "", "ASCII85Decode FlateDecode", 0},
      {"raw samples", plain, 2, true, false, true, false, 0, "", "", 0},
      {"raw samples 7-bit", plain, 2, false, false, true, false, 0, "", "ASCII85Decode", 0},
      {"external", external, 2, false, false, false, true, 0, "DCTDecode", "", 1},
      // Level 1 decodes nothing: the host hands over samples.
      {"ccitt 1", ccitt, 1, true, false, true, false, 1, "", "", 0},
      {"dct 1", dct, 1, true, false, true, false, 1, "", "", 0},
      {"lzw predictor 1", lzw, 1, true, false, true, false, 1, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new port is made for each row because level and binary mode belong to it. The two switches
    // are set afterwards, and the decision below is made with them.
    MakePort(c.level, c.binary);
    params_.rawImageSamples = c.raw ? 1 : 0;
    params_.keepExternalImages = c.keepExternal ? 1 : 0;
    PSImageEncoding r;
    ASSERT_EQ(RaisedBy([&] { PSImageEncodingInit(&r, c.stream, port_, c.decodeNeeded, 0); }), 0u);
    EXPECT_EQ(r.mustDecode, c.mustDecode);
    // The two filter lists are joined with spaces in their stored order, which is the order the
    // printer applies them: ASCII85 comes first because it is the outermost layer of the data.
    std::string pass, encodings;
    for (int32_t i = 0; i < r.passCount; ++i)
      pass += std::string(pass.empty() ? "" : " ") + ASAtomGetString(r.passFilters[i]);
    for (int32_t i = 0; i < r.encodeCount; ++i)
      encodings += std::string(encodings.empty() ? "" : " ") + ASAtomGetString(r.encodeFilters[i]);
    EXPECT_EQ(pass, c.pass);
    EXPECT_EQ(encodings, c.encodings);
    EXPECT_EQ(r.external, c.external);
  }
  // Both switches go back to 0 here, since the rest of the test expects the usual chains: a 7-bit
  // DCT job and a JBIG2 image encoded again.
  params_.rawImageSamples = 0;
  params_.keepExternalImages = 0;

  // The dictionary form of a DCT image in a 7-bit job.
  MakePort(2, false);
  PSImageEncoding r;
  PSImageEncodingInit(&r, dct, port_, 0, 0);
  PSWriteFilterList(r, false, false, false, true, port_, false);
  // In a 7-bit job the DCT data is wrapped in ASCII85. The parameter array keeps one entry per
  // filter, with nulldict as the placeholder, so that both arrays stay aligned by position.
  EXPECT_EQ(Take(), "/Filter [/ASCII85Decode /DCTDecode ]\n/DecodeParms [nulldict  nulldict ]\n");
  // Graphics-manager data never passes a filter.
  PSImageEncodingInit(&r, CosNewNull(), port_, 1, 1);
  EXPECT_EQ(r.passCount, 0);
  EXPECT_EQ(r.mustDecode, 1);

  // JBIG2 becomes CCITT with the image's size; a zero width is refused.
  MakePort(2, true);
  const CosObj jbig2 = Stream("x", {{"Filter", Name("JBIG2Decode")},
                                    {"Width", CosNewInteger(doc_, 0, 100)},
                                    {"Height", CosNewInteger(doc_, 0, 50)}});
  // PostScript has no JBIG2 filter, so the host has to decode and encode again, and a bilevel
  // image can go out as CCITT. The encoder and the printer's filter both need the size, which is
  // why it is taken from the stream's dictionary.
  PSImageEncodingInit(&r, jbig2, port_, 0, 0);
  ASSERT_EQ(r.encodeCount, 1);
  EXPECT_STREQ(ASAtomGetString(r.encodeFilters[0]), "CCITTFaxDecode");
  // K of -1 selects two-dimensional Group 4 coding. Rows and Columns come from Height 50 and Width
  // 100; without Columns the PostScript filter would assume 1728.
  EXPECT_EQ(*r.encodeParams[0], "<</K -1 /Rows 50 /Columns 100>>");
  PSWriteFilterList(r, true, true, false, true, port_, false);
  EXPECT_EQ(Take(), "<</K -1 /Rows 50 /Columns 100>> /CCITTFaxDecode filter dup \n");
  const CosObj noWidth = Stream("x", {{"Filter", Name("JBIG2Decode")},
                                      {"Width", CosNewInteger(doc_, 0, 0)},
                                      {"Height", CosNewInteger(doc_, 0, 50)}});
  EXPECT_EQ(RaisedBy([&] { PSImageEncodingInit(&r, noWidth, port_, 0, 0); }), kPSErrNumberRange);
}

// The forms are single bits, and accepted is a set of them. The function returns the form it
// reached and writes the PostScript that turns the object on the stack into it, or returns 0 and
// writes nothing if there is no way.
TEST_F(ImageDataTest, DataFormConversions) {
  // A form already accepted needs no code, as in the first row. A file becomes a string by reading
  // the given length, and is left alone when ready is set, though a procedure made from it still
  // needs the reading. A reusable stream needs level 3, so the same request at level 2 gives 0.
  const struct {
    int32_t level, have, accepted;
    int64_t length;
    bool ready;
    int32_t result;
    const char* text;
  } cases[] = {
      {2, 1, 1, 10, false, 1, ""},
      {2, 1, 4, 10, false, 4, "0 () /SubFileDecode filter "},
      {2, 1, 8, 10, false, 8, "[exch]cvx "},
      {2, 4, 1, 300, false, 1, "300 string readstring pop "},
      {2, 4, 1, 300, true, 1, ""},
      {2, 4, 8, 300, true, 8, "300 string readstring pop [exch]cvx "},
      {2, 8, 1, 0, false, 1, "exec "},
      {2, 8, 4, 0, false, 4, "0 () /SubFileDecode filter "},
      {3, 8, 16, 0, false, 16, "exec /ReusableStreamDecode filter "},
      {3, 1, 16, 0, false, 16, "/ReusableStreamDecode filter "},
      {2, 1, 16, 0, false, 0, ""},
      {3, 2, 31, 0, false, 0, ""},
  };
  for (const auto& c : cases) {
    MakePort(c.level);
    // The -1 is not a possible form, so a call that raised before returning cannot be taken for a
    // result of 0.
    int32_t result = -1;
    EXPECT_EQ(
        RaisedBy([&] { result = PSConvertDataForm(c.have, c.accepted, c.length, port_, c.ready); }),
        0u);
    EXPECT_EQ(result, c.result) << c.have << " to " << c.accepted;
    EXPECT_EQ(Take(), c.text) << c.have << " to " << c.accepted;
  }
  // A PostScript string holds at most 65,535 bytes. One byte more cannot be read into a single
  // string, and the conversion raises instead of writing code that would fail on the printer.
  EXPECT_EQ(RaisedBy([&] { PSConvertDataForm(4, 1, 65536, port_, false); }), kPSErrStringTooLong);
}

// ---- Data blocks read back by Ghostscript ----

TEST_F(ImageDataTest, EncodedBlocksReadBackAsTheirBytes) {
  if (system("gs -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  // The prolog's md5run takes an array whose last element is the readable end of a filter chain,
  // copies it through a 4096-byte buffer into an MD5 filter and prints the digest. In phex, adding
  // 256 forces three hexadecimal digits and the first is cut off: 10 becomes 266, written 10A, and
  // prints as 0A. Without this, small bytes would lose their leading zero.
  std::string job =
      "%!PS-Adobe-3.0\n%%Pages: 0\n%%EndComments\n%%BeginProlog\n"
      "/phex { { 256 add 16 (   ) cvrs 1 2 getinterval print } forall (\\n) print } bind def\n"
      "/md5run { dup length 1 sub get /src exch def /dig 16 string def\n"
      "  /sink dig /MD5Encode filter def /buf 4096 string def\n"
      "  { src buf readstring exch sink exch writestring not { exit } if } loop\n"
      "  sink closefile dig phex } bind def\n"
      "/md5file { 1 array astore md5run } bind def\n/pdf_flushfilters { pop } bind def\n"
      "/md5dict { /DataSource get md5run } bind def\n"
      "%%EndProlog\n%%BeginSetup\n";
  // One entry per block in the order the blocks are added to the job. The digests are printed in
  // job order and compared as one text, so each addition to job needs its push here in the same
  // place.
  std::vector<std::string> inputs;
  // Graphics-manager data inline after currentfile, each job kind's chain.
  const struct {
    int32_t level;
    bool binary, raw, marker;
  } inline_cases[] = {{2, true, false, false},  {2, false, false, false}, {3, true, false, false},
                      {3, false, false, false}, {2, false, true, false},  {2, true, true, true}};
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7 + i / 13) & 0xff);
  bytes += "%%EndBinary trailing";  // read by count when the end text is in the data
  for (const auto& c : inline_cases) {
    MakePort(c.level, c.binary);
    params_.rawImageSamples = c.raw ? 1 : 0;
    // The buffer store is made through function pointers looked up by name, and a null result from
    // the call means success. It is released after the data has been written, once per pass of the
    // loop.
    TesselContainer store = nullptr;
    ASSERT_EQ(reinterpret_cast<TesselNewPositionableBufferStreamProc>(TesselGetProcAddress(
                  "TesselStreamFactoryInterface", "NewPositionableBufferStream",
                  "TesselNewPositionableBufferStreamProc"))(&store, bytes.data(), bytes.size()),
              nullptr);
    ASSERT_EQ(RaisedBy([&] { PSWriteCurrentFileData(port_, store, "md5run", c.marker); }), 0u);
    reinterpret_cast<TesselReleaseContainerProc>(TesselGetProcAddress(
        "TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(store);
    // Take hands over what the port has written since the last call, so each block is moved to the
    // job before the next port replaces this one.
    job += Take();
    inputs.push_back(bytes);
  }
  params_.rawImageSamples = 0;
  // PDF stream data counted by %%BeginData, through every encoder chain, CCITT included.
  std::string fax;
  // The 160 bytes are 4 rows of 40 bytes, that is 320 one-bit columns. The CCITT parameters and
  // the size fields set further down must agree with these numbers, or the encoder would break the
  // rows in the wrong places.
  for (int i = 0; i < 40 * 4; ++i) fax += static_cast<char>(i % 9 == 0 ? 0xf0 : (i * 31) & 0xff);
  const CosObj faxStream = Stream(fax, {});
  const CosObj dataStream = Stream(bytes, {});
  const struct {
    std::vector<const char*> encodings;
    bool fax;
  } block_cases[] = {{{"ASCII85Decode"}, false},
                     {{"LZWDecode"}, false},
                     {{"FlateDecode"}, false},
                     {{"ASCII85Decode", "FlateDecode"}, false},
                     {{"ASCII85Decode", "LZWDecode"}, false},
                     {{"CCITTFaxDecode"}, true},
                     {{"ASCII85Decode", "CCITTFaxDecode"}, true}};
  MakePort(3, true);
  for (const auto& c : block_cases) {
    PSImageEncoding r;
    // The decision for data without a PDF stream gives a valid starting state. Its encoders are
    // then replaced by the chain under test, so chains can be tried that this port would not
    // choose itself.
    PSImageEncodingInit(&r, CosNewNull(), port_, 1, 1);
    r.encodeCount = 0;
    for (const char* e : c.encodings) {
      r.encodeFilters[r.encodeCount] = ASAtomFromString(e);
      if (std::strcmp(e, "CCITTFaxDecode") == 0)
        r.encodeParams[r.encodeCount] =
            std::make_shared<const std::string>("<</K -1 /Rows 4 /Columns 320>>");
      ++r.encodeCount;
    }
    // The size for the CCITT encoder is taken from these fields. They are set for each chain,
    // though just the two fax chains need them.
    r.jbig2Width = 320;
    r.jbig2Height = 4;
    // The block is written in the order the interpreter consumes it: the opening bracket and
    // currentfile, the filters stacked on it, the closing bracket, then the operator with the data
    // directly behind it. Since currentfile reads from where the scanner stands, nothing may come
    // between the operator's line and the data.
    job += "[currentfile ";
    ASSERT_EQ(RaisedBy([&] {
                PSWriteFilterList(r, true, true, false, false, port_, false);
                ASStmPutString(port_->stream, "]\n");
                PSWriteBeginData(c.fax ? faxStream : dataStream, "md5run", r, port_);
              }),
              0u);
    job += Take();
    inputs.push_back(c.fax ? fax : bytes);
  }
  // Stream data of 70,000 bytes written in place at level 3 as a reusable stream: compressed,
  // and raw with the end text in the data, which is then read by count.
  std::string large;
  for (int i = 0; i < 70000; ++i) large += static_cast<char>((i * 13 + i / 251) & 0xff);
  // The replacement has the same nine characters it removes, so the length stays 70,000. That is
  // more than a string can hold, which leaves the reusable stream as the form to use.
  large.replace(30000, 9, "%%EndData");
  const CosObj largeStream = Stream(large, {});
  for (const bool raw : {false, true}) {
    MakePort(3, true);
    params_.rawImageSamples = raw ? 1 : 0;
    PSStreamData data(largeStream, kPSDataSampledFunction, port_);
    ASSERT_EQ(
        RaisedBy([&] { WriteStreamDataSource(data, false, kPSFormReusable, nullptr, port_); }), 0u);
    ASStmPutString(port_->stream, "md5file\n");
    const std::string text = Take();
    // Raw data contains the end text, so the filter must count bytes and the text must not name
    // the marker. Compressed data is ended by the marker, so it must. Both cases come down to the
    // marker being absent exactly when raw is true.
    EXPECT_EQ(text.find("(%%EndData)") == std::string::npos, raw) << raw;
    job += text;
    inputs.push_back(large);
  }
  // The same data inline after its consumer's dictionary, between pass-through markers: the
  // marker text is in the data, so the data is read by count.
  std::string marked = large;
  // Nineteen characters replace nineteen, at an offset well past the end text inserted earlier, so
  // this data contains both markers.
  marked.replace(40000, 19, "%%EndOfPassThruData");
  const CosObj markedStream = Stream(marked, {});
  MakePort(3, true);
  params_.rawImageSamples = 1;
  params_.passThroughMarkers = 1;
  PSStreamData inlined(markedStream, kPSDataOther, port_);
  // The dictionary is opened here by hand. The writer completes it with the data source, and
  // md5dict then fetches the source from it and reads the data that follows.
  job += "<< /DataSource ";
  ASSERT_EQ(RaisedBy([&] { WriteStreamDataSource(inlined, true, kPSFormFile, "md5dict", port_); }),
            0u);
  const std::string inlineText = Take();
  // The filter must not search for the marker, as it would stop at the copy inside the data. The
  // marker is still written after the data, for programs that scan the job without running it.
  EXPECT_EQ(inlineText.find("0(%%EndOfPassThruData)"), std::string::npos);
  EXPECT_NE(inlineText.find("\n%%EndOfPassThruData\n"), std::string::npos);
  job += inlineText;
  inputs.push_back(marked);
  params_.passThroughMarkers = 0;
  params_.rawImageSamples = 0;
  job += "%%EndSetup\n%%Trailer\n%%EOF\n";
  const lark_testing::TempDir dir;
  const std::string path = (dir / "blocks.ps").string();
  // The output stream is a temporary, so it is closed at the end of this statement and the file is
  // complete before another program opens it.
  std::ofstream(path, std::ios::binary) << job;
  // The checker's output and its exit status are compared together. A warning before the final 0
  // fails the comparison just as a non-zero status does.
  EXPECT_EQ(Shell("python3 " LARK_SOURCE_DIR "/tools/dsccheck.py " + path + " 2>&1; echo $?"),
            "0\n");
  // Error messages are merged into the output, so an interpreter error in one block shows up in
  // the comparison along with the digests printed before it.
  const std::string digests = Shell("gs -q -dSAFER -dNODISPLAY -dBATCH " + path + " 2>&1");
  std::string hexes;
  for (const std::string& in : inputs) hexes += Hex(in) + "\n";
  const std::string list = (dir / "inputs.txt").string();
  std::ofstream(list) << hexes;
  // The inputs travel as hexadecimal lines because they contain zero bytes and line feeds. The
  // digests are put in upper case to match the digits that cvrs produces in the prolog.
  const std::string expected = Shell(
      "python3 -c \"import hashlib,sys; [print(hashlib.md5(bytes.fromhex(l.strip())).hexdigest()"
      ".upper()) for l in open(sys.argv[1])]\" " +
      list);
  EXPECT_EQ(digests, expected);
}

// ---- Stream data sources ----

TEST_F(ImageDataTest, StreamDataSources) {
  const CosObj small = Stream(std::string(100, 's'), {});
  // A hundred bytes fit into one string at each level, so the source is the literal itself with no
  // filter or end marker.
  for (int32_t level = 1; level <= 3; ++level) {
    MakePort(level, true);
    PSStreamData data(small, kPSDataSampledFunction, port_);
    WriteStreamDataSource(data, false, kPSFormString, nullptr, port_);
    EXPECT_EQ(Take(), "(" + std::string(100, 's') + ") ") << level;
  }
  const CosObj large = Stream(std::string(70000, 'L'), {});
  MakePort(2, true);
  // The 70,000 bytes exceed the 65,535 of a string, and the remaining way to place them needs the
  // reusable stream filter of level 3. At level 2 the writer raises instead.
  PSStreamData big(large, kPSDataOther, port_);
  EXPECT_EQ(RaisedBy([&] { WriteStreamDataSource(big, false, kPSFormFile, nullptr, port_); }),
            kPSErrNeedsLevel3);

  // A stream the tree holds, recorded as a reusable stream, is pushed by name.
  CPDResTree tree(0, 1, 0);
  { CPDResTree::CNoteResourceDependencies note(&tree, large, 2); }
  CPDRes* node = tree.FindRes(large, 2);
  ASSERT_NE(node, nullptr);
  MakePort(3, true);
  // The port gets the address of a local tree. It is set again on each new port and cleared before
  // the tree goes out of scope.
  port_->resTree = &tree;
  // This note says the resource was defined earlier as a reusable stream, so the writer can refer
  // to it by name instead of writing the data again.
  node->dataSourceNote = kPSFormReusable;
  PSStreamData reused(large, kPSDataOther, port_);
  WriteDataSourceFromResource(reused, kPSFormFile | kPSFormReusable, port_);
  const std::string pushed = Take();
  // The resetfile is needed because a reusable stream keeps its position: after one use it stands
  // at its end, and a second use would read nothing.
  EXPECT_NE(pushed.find("/DataSource findRes dup resetfile "), std::string::npos) << pushed;
  // The text must begin with the name. A slash at position 0 shows that no data or filter was
  // written in front of the lookup.
  EXPECT_EQ(pushed.rfind("/", 0), 0u);

  // Defined at level 1, 30,000 bytes go into the procedure as strings of at most 10,240.
  const CosObj medium = Stream(std::string(30000, 'm'), {});
  MakePort(1, false);
  port_->resTree = &tree;
  PSStreamData defined(medium, kPSDataOther, port_);
  // Marks the data as being written for the resource's own definition, so the writer puts out the
  // bytes and does not look for a resource to refer to.
  defined.SetDefining(true);
  WriteStreamDataSource(defined, false, kPSFormProcedure, nullptr, port_);
  const std::string text = Take();
  std::vector<size_t> strings;
  // Measures the hexadecimal strings between angle brackets. Counting digits and not characters
  // leaves out the line breaks inside them, and two digits make a byte: 10,240 + 10,240 + 9,520 =
  // 30,000.
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const size_t end = text.find('>', at);
    size_t digits = 0;
    for (size_t i = at + 1; i < end; ++i)
      digits += std::isxdigit(static_cast<unsigned char>(text[i])) ? 1 : 0;
    strings.push_back(digits / 2);
    at = end;
  }
  EXPECT_EQ(strings, (std::vector<size_t>{10240, 10240, 9520}));
  port_->resTree = nullptr;
}

// An image's data decoded on the host is read only as far as the image's rows: data that
// decodes without end (seven run-length filters, each multiplying what the one before made) is
// neither counted nor written past them.
TEST_F(ImageDataTest, HostDecodedImageDataEndsWithTheImagesRows) {
  const CosObj gray = Name("DeviceGray");
  const CosObj icc = Stream("", {{"N", CosNewInteger(doc_, 0, 4)}});
  CosObj iccSpace = CosNewArray(doc_, 0, 2);
  CosArrayPut(iccSpace, 0, Name("ICCBased"));
  CosArrayPut(iccSpace, 1, icc);
  CosObj deviceN = CosNewArray(doc_, 0, 2);
  CosArrayPut(deviceN, 0, Name("DeviceN"));
  CosArrayPut(deviceN, 1, Names({"A", "B", "C"}));
  auto integer = [&](int32_t v) { return CosNewInteger(doc_, 0, v); };
  const CosObj yes = CosNewBoolean(doc_, 0, true);
  // The length is the rows times the row bytes, each row rounded up to a whole byte. Three RGB
  // pixels at 4 bits are 36 bits, so 5 bytes, and two rows make 10. The unknown case gives 256,
  // which is 2 rows of 2 pixels at 64 bytes, or 32 components of 16 bits. Negative sizes count as
  // 0, where their product would be a large positive number. A value of -1 means that no limit
  // applies.
  const struct {
    const char* name;
    std::initializer_list<std::pair<const char*, CosObj>> entries;
    int64_t length;
  } cases[] = {
      {"gray", {{"Width", integer(4)}, {"Height", integer(3)}, {"BitsPerComponent", integer(8)},
                {"ColorSpace", gray}}, 12},
      {"rgb 4-bit rows round up", {{"Width", integer(3)}, {"Height", integer(2)},
                {"BitsPerComponent", integer(4)}, {"ColorSpace", Name("RGB")}}, 10},
      {"mask", {{"Width", integer(9)}, {"Height", integer(3)}, {"ImageMask", yes}}, 6},
      {"icc", {{"Width", integer(2)}, {"Height", integer(2)}, {"BitsPerComponent", integer(8)},
               {"ColorSpace", iccSpace}}, 16},
      {"devicen", {{"Width", integer(1)}, {"Height", integer(1)},
                   {"BitsPerComponent", integer(16)}, {"ColorSpace", deviceN}}, 6},
      // Without depth or colour space, the largest the image could read.
      {"unknown depth and space", {{"Width", integer(2)}, {"Height", integer(2)}}, 256},
      {"no rows", {{"Width", integer(-68)}, {"Height", integer(-68)}}, 0},
      {"not an image", {{"Length", integer(1)}}, -1},
      {"jpx", {{"Width", integer(1)}, {"Height", integer(1)}, {"Filter", Name("JPXDecode")}}, -1},
  };
  MakePort(3, true);
  for (const auto& c : cases) {
    PSImageEncoding r;
    PSImageEncodingInit(&r, Stream("x", c.entries), port_, 1, 0);
    EXPECT_EQ(r.dataLength, c.length) << c.name;
  }

  // 128 bytes of 0x81 are 64 run-length pairs of 128 bytes each: every filter multiplies by 64.
  const std::string seed = "\x81\x81\x80";
  // In run-length data a length byte of 0x81 repeats the next byte 257 - 129 = 128 times, and 0x80
  // ends the data. The first filter thus makes 128 bytes, and after six more steps of 64 the full
  // result would be 2 to the power 43 bytes. The test can end only if decoding stops early.
  const CosObj rl = Names({"RL", "RL", "RL", "RL", "RL", "RL", "RL"});
  const CosObj bomb = Stream(seed, {{"Filter", rl}, {"Width", integer(4)}, {"Height", integer(3)},
                                    {"BitsPerComponent", integer(8)}, {"ColorSpace", gray}});
  params_.rawImageSamples = 1;
  MakePort(3, true);
  PSImageEncoding r;
  PSImageEncodingInit(&r, bomb, port_, 1, 0);
  ASSERT_EQ(RaisedBy([&] { PSWriteBeginData(bomb, "exec", r, port_); }), 0u);
  // The 18 bytes counted are the operator line of 5, the 12 samples of a 4 by 3 gray image and the
  // line feed after them. The count is written before the data, so the limit must be known before
  // decoding starts.
  EXPECT_EQ(Take(), "%%BeginData: 18 Binary Bytes\nexec\n" + std::string(12, '\x81') +
                        "\n%%EndData\n");
  // As a resource's data source: 12 decoded bytes make a string.
  PSStreamData data(bomb, kPSDataOther, port_, 1);
  EXPECT_EQ(data.DecodedLength(), 12);
  ASSERT_EQ(RaisedBy([&] { WriteStreamDataSource(data, false, kPSFormString, nullptr, port_); }),
            0u);
  EXPECT_EQ(Take(), "(" + std::string(12, '\x81') + ") ");
  params_.rawImageSamples = 0;
}

// Raw data needs something to mark its end, while compressed data carries its own end code. The
// same call is made both ways to show that the marker text appears in the first job and is left
// out of the second.
TEST_F(ImageDataTest, InlineDataEndsAtItsMarkerOnlyWithoutCompression) {
  TesselContainer store = nullptr;
  const std::string bytes = "abc";
  ASSERT_EQ(reinterpret_cast<TesselNewPositionableBufferStreamProc>(TesselGetProcAddress(
                "TesselStreamFactoryInterface", "NewPositionableBufferStream",
                "TesselNewPositionableBufferStreamProc"))(&store, bytes.data(), bytes.size()),
            nullptr);
  MakePort(2, true);
  params_.rawImageSamples = 1;
  PSWriteCurrentFileData(port_, store, "op", true);
  // A SubFileDecode count of 0 means the filter stops at the first occurrence of the string, so
  // the marker follows the data at once with no line feed between them.
  EXPECT_EQ(Take(), "[currentfile 0 (%%EndBinary) /SubFileDecode filter] op abc%%EndBinary\n");
  params_.rawImageSamples = 0;
  PSWriteCurrentFileData(port_, store, "op", true);
  const std::string compressed = Take();
  // A search anchored at position 0 checks the beginning of the text, since the compressed bytes
  // behind it are not spelled out here.
  EXPECT_EQ(compressed.rfind("[currentfile /LZWDecode filter dup \n] op ", 0), 0u) << compressed;
  EXPECT_EQ(compressed.find("%%EndBinary"), std::string::npos);
  reinterpret_cast<TesselReleaseContainerProc>(TesselGetProcAddress(
      "TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(store);
}

namespace {
// Inverts 8-bit samples; one byte out per byte in.
class InvertingConverter : public ImageDataConverter {
 public:
  explicit InvertingConverter(int32_t components) : components_(components) {}
  // The buffers hold interleaved components, so the loop covers pixels times components bytes. The
  // return value 0 reports success to the stage.
  int32_t Convert(uint8_t* source, uint8_t* destination, int32_t pixels, int32_t) override {
    for (int32_t i = 0; i < pixels * components_; ++i) destination[i] = 255 - source[i];
    return 0;
  }
  // The stage asks for these sizes to check its buffers before it converts anything. Raising grow_
  // makes the converter claim more output than it writes, which is how the refusal is provoked.
  int64_t DestinationSize(int64_t n) override { return n * grow_; }
  int64_t SourceSize(int64_t n) override { return n; }
  int32_t components_;
  int64_t grow_ = 1;
};
}  // namespace

TEST_F(ImageDataTest, DataConverterReaderConvertsWholeRows) {
  const std::string rgb("\x00\x10\x20\x30\x40\x50", 6);
  ImageDataConverterPtr converter(new InvertingConverter(3));
  SourcePtr reader(new DataConverterReader(Nonvirtual(MemoryImage(BaseSpace(1), 2, 1, 24, 6, rgb)),
                                           1, converter, false));
  EXPECT_EQ(Hex(ReadAll(reader)), "ffefdfcfbfaf");
  // A converter whose rows would not fit the stage's row is refused.
  auto* wide = new InvertingConverter(3);
  // The raw pointer is kept to change grow_ before the shared handle takes the object over. For
  // the row of 6 bytes the converter now asks for 12, which does not fit the stage's row.
  wide->grow_ = 2;
  ImageDataConverterPtr widening(wide);
  EXPECT_EQ(RaisedBy([&] {
              SourcePtr r(new DataConverterReader(
                  Nonvirtual(MemoryImage(BaseSpace(1), 2, 1, 24, 6, rgb)), 1, widening, false));
            }),
            kASErrBadParm);
}

TEST_F(ImageDataTest, SpaceKindsDefaultDecodesAndJPEGTransforms) {
  // The defaults follow the space and, for an indexed one, the depth: at 4 bits the range runs to
  // 15, the highest code, so that each code stands for itself. Lab uses its own ranges instead of
  // 0 to 1.
  const struct {
    CTesselContainerRef space;
    const char* kind;
    std::vector<float> decode;
  } cases[] = {{BaseSpace(0), "DeviceGray", {0, 1}},
               {BaseSpace(2), "DeviceCMYK", {0, 1, 0, 1, 0, 1, 0, 1}},
               {BaseSpace(3), "Lab", {0, 100, -128, 127, -128, 127}},
               {Space("indexed"), "Indexed", {0, 15}},
               {Space("sep"), "Separation", {0, 1}}};
  for (const auto& c : cases) {
    EXPECT_STREQ(ASAtomGetString(ColorSpaceKind(c.space)), c.kind);
    float pairs[64] = {};
    const int32_t n = DefaultDecode(c.space, 4, pairs);
    // The return value counts components, each with a pair, so twice as many floats are compared.
    // The array of 64 leaves room for 32 components.
    EXPECT_EQ(std::vector<float>(pairs, pairs + 2 * n), c.decode) << c.kind;
  }
  // Only a DCT image whose header reports the CMYK-to-YCCK transform has transform 2.
  DCTFiltersInstall();
  // The two images differ just in the transform given to the encoder. The flag has to come from
  // the JPEG header, since the stream's dictionary is the same for both.
  for (const uint8_t transform : {0, 2}) {
    std::string block(4096, '\0');
    ASStm out = ASStmOpenOnMemory(block.data(), 4096, 0);
    DCTEncodeParams params{};
    params.columns = 8;
    params.rows = 8;
    params.colors = 4;
    params.colorTransform = transform;
    params.qFactor = 1.0f;
    params.makerMarker = 1;
    ASStm encoder = DCTEncodeFilterOpen(out, &params, nullptr, nullptr);
    ASSERT_NE(encoder, nullptr);
    const std::string samples(8 * 8 * 4, '\x40');
    ASStmPutBytes(encoder, samples.data(), static_cast<uint32_t>(samples.size()));
    // Closing the encoder writes the rest of the image and its end marker into the memory stream.
    // The position read afterwards would otherwise be short of the full JPEG.
    ASStmClose(encoder);
    const std::string jpeg = block.substr(0, static_cast<size_t>(ASStmTell(out)));
    ASStmClose(out);
    const CosObj stream = Stream(jpeg, {{"Filter", Names({"DCTDecode"})}});
    PSImageEncoding r;
    PSImageEncodingInit(&r, stream, port_, 0, 0);
    EXPECT_EQ(r.dctTransform2, transform == 2 ? 1 : 0) << int{transform};
  }
}

// ---- Image dictionaries, the separable form and the image slot ----

namespace {

bool StartsWith(const std::string& text, const std::string& head) {
  // A text shorter than the head compares unequal, so it gives false without a length check.
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

TEST_F(ImageDataTest, ImageDictionariesByLevel) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  const float scaled[6] = {0.01f, 0, 0, -0.1f, 0, 10};
  // The key lists the three minima first and then the three maxima, while /MaskColor wants a pair
  // per component: 0 30, 10 40, 20 50.
  const uint8_t key[6] = {0, 10, 20, 30, 40, 50};
  const float decode[6] = {0, 1, 0.25f, 1, 0, 0.5f};
  // Level 3 can mask by colour and uses image type 4. Level 2 cannot, so the same key is left out
  // and the type is 1. In the third case the flags 1 | 4 add /Interpolate true and turn each
  // decode value v into 1 - v, so 0.25 1 becomes 0.75 0.
  struct Case {
    int32_t level;
    const uint8_t* key;
    const float* matrix;
    int32_t flags;
    const float* decode;
    const char* expected;
  } cases[] = {
      {3, key, identity, 0, nullptr,
       "<<\n/ImageType 4\n/Width 100\n/Height 10\n/ImageMatrix matrix \n/MaskColor [0 30 10 40 "
       "20 50 ]\n/BitsPerComponent 8\n/Decode [0.0 1.0 0.0 1.0 0.0 1.0 ] \n"},
      {2, key, identity, 0, nullptr,
       "<<\n/ImageType 1\n/Width 100\n/Height 10\n/ImageMatrix matrix \n/BitsPerComponent "
       "8\n/Decode [0.0 1.0 0.0 1.0 0.0 1.0 ] \n"},
      {2, nullptr, scaled, 1 | 4, decode,
       "<<\n/ImageType 1\n/Width 100\n/Height 10\n/ImageMatrix [0.01 0.0 0.0 -0.1 0.0 10.0] "
       "\n/Interpolate true\n/BitsPerComponent 8\n/Decode [1.0 0.0 0.75 0.0 1.0 0.5 ] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    MakePort(c.level);
    PSImageDictInput in;
    in.matrix = c.matrix;
    in.flags = c.flags;
    in.colorSpace = in.decodeSpace = BaseSpace(1);
    // A hundred RGB pixels at 8 bits give rows of 300 bytes, and ten rows make 3,000. The values
    // must agree with each other, as the dictionary writer has no image here to derive them from.
    in.geometry = ImageGeometry{100, 10, 8, 3, 3000, 300, 300, 1};
    in.decode = c.decode;
    in.chromaKey = c.key;
    ASSERT_EQ(RaisedBy([&] { WriteImageDictionary(in, port_); }), 0u);
    EXPECT_EQ(Take(), c.expected);
  }
  // DeviceN with a None colorant, untransformed.
  const CTesselContainerRef devn = HeldDeviceNSpace({"Cyan", "None"}, BaseSpace(2));
  // At level 3 the printer is asked whether it knows the remaining colorant, Cyan, while level 2
  // writes a plain true. Index 1 is the position of None in the list of names.
  for (int32_t level : {3, 2}) {
    MakePort(level);
    PSImageDictInput in;
    in.matrix = identity;
    in.colorSpace = in.decodeSpace = devn;
    in.geometry = ImageGeometry{4, 1, 8, 2, 8, 8, 8, 1};
    ASSERT_EQ(RaisedBy([&] { WriteImageDictionary(in, port_); }), 0u);
    const std::string text = Take();
    EXPECT_NE(text.find(level == 3 ? "/DevNNones [1 ] \n/UnusedNones [(Cyan) ] knownColorants? \n"
                                   : "/DevNNones [1 ] \n/UnusedNones true\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(ImageDataTest, SeparableForm) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  MakePort(2, true);
  std::string rgb(300, '\x40');
  bool written = true;
  ASSERT_EQ(RaisedBy([&] {
              written = WriteSeparableGrafonImage(
                  port_, MemoryImage(BaseSpace(1), 100, 1, 24, 300, rgb), identity);
            }),
            0u);
  // RGB has no separable form. The function reports this by its result and leaves the output
  // untouched, so a caller can still write the image another way.
  EXPECT_FALSE(written);
  EXPECT_EQ(Take(), "");

  std::string gray;
  for (int i = 0; i < 1000; ++i) gray += static_cast<char>(i % 251);
  controller_.processColors = 0;
  ASSERT_EQ(RaisedBy([&] {
              written = WriteSeparableGrafonImage(
                  port_, MemoryImage(BaseSpace(0), 100, 10, 8, 100, gray), identity);
            }),
            0u);
  EXPECT_TRUE(written);
  // The count of 1,007 covers the operator line of 6 bytes, the 1,000 samples and the closing line
  // feed. The string graystr is one row long, so the procedure hands over a row per call.
  EXPECT_EQ(Take(),
            "1 dict begin\n/graystr 100 string def\n100 10 8 matrix {currentfile graystr "
            "readstring pop} bind\n%%BeginData: 1007 Binary Bytes\nimage\n" +
                gray + "\n%%EndData\nend\n");
  // Gray prints with black ink, and bit 0 is the one it sets in the record of used process plates.
  // The value was cleared before, so the bit comes from this image.
  EXPECT_EQ(controller_.processColors & 1, 1);

  // Hexadecimal rows of 40 bytes take two lines each: 2 × 3 rows and the operator line.
  MakePort(2, false);
  ASSERT_EQ(RaisedBy([&] {
              written = WriteSeparableGrafonImage(
                  port_, MemoryImage(BaseSpace(0), 40, 3, 8, 40, gray.substr(0, 120)), identity);
            }),
            0u);
  const std::string hex = Take();
  EXPECT_NE(hex.find("%%BeginData: 7 Hex Lines\nimage\n"), std::string::npos) << hex;
  // The 6 skips the operator's own line, so that the count below covers data lines alone: six,
  // where the %%BeginData comment says seven because it includes the operator.
  const size_t data = hex.find("image\n") + 6;
  const size_t end = hex.find("%%EndData");
  EXPECT_EQ(
      std::count(hex.begin() + static_cast<long>(data), hex.begin() + static_cast<long>(end), '\n'),
      6);

  // CMYK marks every process plate.
  MakePort(2, true);
  controller_.processColors = 0;
  ASSERT_EQ(RaisedBy([&] {
              written = WriteSeparableGrafonImage(
                  port_, MemoryImage(BaseSpace(2), 2, 1, 32, 8, std::string(8, '\x10')), identity);
            }),
            0u);
  EXPECT_TRUE(written);
  // All four low bits are set, one for each of the process inks, even though the samples are the
  // same pale value in each component.
  EXPECT_EQ(controller_.processColors, 15);
  EXPECT_NE(Take().find("paintimage\n"), std::string::npos);
}

TEST_F(ImageDataTest, ImageSlotDataSources) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  const std::string rows(300, '\x7f');
  // At page level: the procset procedure reads the data that follows it.
  MakePort(2);
  // The image is made anew for each call after a new port, and the last two flags of PSDrawImage
  // choose the form: outside a procedure with data following, then inside a procedure, then with
  // the data kept in the dictionary.
  CTesselContainerRef image = MemoryImage(BaseSpace(0), 100, 3, 8, 100, rows);
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 0, false, true, port_); }), 0u);
  std::string text = Take();
  EXPECT_NE(text.find("/_Filters [currentfile "), std::string::npos) << text;
  EXPECT_NE(text.find("pdf_image "), std::string::npos) << text;
  // Inside a procedure: strings in the dictionary, then the operator on its own line.
  MakePort(2);
  image = MemoryImage(BaseSpace(0), 100, 3, 8, 100, rows);
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 0, true, true, port_); }), 0u);
  text = Take();
  EXPECT_NE(text.find("/DataSource\n"), std::string::npos) << text;
  EXPECT_TRUE(text.size() >= 6 && text.substr(text.size() - 6) == "image\n") << text;
  // Data inside the dictionary: level 1, and level 2 from 65,535 bytes, need level 3.
  const std::string big(270000, '\x20');
  for (int32_t level : {1, 2, 3}) {
    MakePort(level);
    // The 300 by 300 RGB pixels take 270,000 bytes, beyond what a string can hold. Just level 3
    // has a filter that can keep so much data within the dictionary.
    image = MemoryImage(BaseSpace(1), 300, 300, 24, 900, big);
    const ASErrorCode code =
        RaisedBy([&] { PSDrawImage(image, identity, 0, false, false, port_); });
    // The output is taken before looking at the code, so what a refused image left behind does not
    // run into the next pass.
    text = Take();
    if (level < 3) {
      EXPECT_EQ(code, kPSErrNeedsLevel3);
    } else {
      EXPECT_EQ(code, 0u);
      EXPECT_NE(text.find("<</Intent 0 >>\n/ReusableStreamDecode"), std::string::npos);
    }
  }
  // An all-None DeviceN image writes nothing; a colour-locked state writes no image but a mask.
  MakePort(3);
  image = MemoryImage(HeldDeviceNSpace({"None"}, BaseSpace(2)), 4, 1, 8, 4, "abcd");
  // The third argument tells image from mask: 0 is an image and 1 a stencil. Since None marks no
  // plate, both forms of the DeviceN image are expected to produce nothing at all.
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 0, false, true, port_); }), 0u);
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 1, false, true, port_); }), 0u);
  EXPECT_EQ(Take(), "");
  port_->gstate->colorLocked = 1;
  image = MemoryImage(BaseSpace(0), 8, 1, 1, 1, "\x0f");
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 0, true, true, port_); }), 0u);
  EXPECT_EQ(Take(), "");
  // A stencil paints with the current colour and brings none of its own, so it is still drawn
  // while the colour is locked, whereas the image before it is dropped.
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 1, true, true, port_); }), 0u);
  EXPECT_NE(Take().find("imagemask\n"), std::string::npos);
  port_->gstate->colorLocked = 0;
  // Separable output refuses RGB when asked to be strict.
  params_.separableEPS = 1;
  params_.strictSeparable = 1;
  MakePort(2);
  image = MemoryImage(BaseSpace(1), 1, 1, 24, 3, "abc");
  EXPECT_EQ(RaisedBy([&] { PSDrawImage(image, identity, 0, false, true, port_); }),
            kPSErrNotSeparable);
  params_.separableEPS = 0;
  params_.strictSeparable = 0;
}

TEST_F(ImageDataTest, JPXLevelChoice) {
  // The levels run from the full size down, each half of the one before. The choice is the
  // smallest level that still reaches the needed size.
  const int32_t levels[3][2] = {{1000, 1000}, {500, 500}, {250, 250}};
  const float narrow[6] = {100, 0, 0, 100, 0, 0};
  const float wide[6] = {400, 0, 0, 400, 0, 0};
  const double small = PSJPXNeededSize(narrow, 150);
  const double large = PSJPXNeededSize(wide, 150);
  EXPECT_NEAR(small, 416.67, 0.01);
  EXPECT_NEAR(large, 1666.67, 0.01);
  // For 416.67 needed pixels the level of 500 is enough and 250 is too small, so index 1 is
  // chosen. For 1,666.67 even the full image falls short, and index 0 is the best there is. With
  // just one level the answer is 0 however little is needed.
  EXPECT_EQ(PSChooseJPXLevel(levels, 3, small), 1);
  EXPECT_EQ(PSChooseJPXLevel(levels, 3, large), 0);
  EXPECT_EQ(PSChooseJPXLevel(levels, 1, 10), 0);
}

TEST_F(ImageDataTest, ColourKeyedRowsConvertWithTheirMask) {
  // Ten RGB pixels: white, black, then keyed and unkeyed grays.
  const uint8_t key[6] = {10, 10, 10, 20, 20, 20};  // minima, then maxima
  std::string rgb;
  // Pixels 3 and 6 lie exactly on the bounds and count as keyed, so the ranges include both ends.
  // Pixel 4 is one below in red and pixel 5 one above in green, and a single component outside is
  // enough to leave a pixel unkeyed.
  const uint8_t pixels[10][3] = {{255, 255, 255}, {0, 0, 0},      {15, 15, 15}, {10, 20, 15},
                                 {9, 15, 15},     {15, 21, 15},   {20, 20, 20}, {15, 15, 200},
                                 {12, 18, 19},    {128, 128, 128}};
  for (const auto& p : pixels) rgb.append(reinterpret_cast<const char*>(p), 3);
  const CTesselContainerRef image = MemoryImage(BaseSpace(1), 10, 1, 24, 30, rgb);
  const CTesselContainerRef cmyk = BaseSpace(2);
  SourcePtr reader;
  ASSERT_EQ(RaisedBy([&] {
              reader = SourcePtr(new ColorTransGenMaskReader(
                  Nonvirtual(image), 1, cmyk, cmyk, GrafonDictionaryRef(), CGrafonPortRef(), key));
            }),
            0u);
  // Each output row starts with its mask, ten bits rounded up to 2 bytes, and continues with ten
  // CMYK pixels of 4 bytes.
  ASSERT_EQ(reader->bytesPerRow, 2 + 40);
  const std::string row = ReadAll(reader);
  ASSERT_EQ(row.size(), 42u);
  // Keyed: pixels 2, 3, 6 and 8.
  EXPECT_EQ(static_cast<uint8_t>(row[0]), 0x32);
  // The ninth pixel is the first bit of the second mask byte, hence 0x80. In the first byte,
  // pixels 2, 3 and 6 give 0x20 + 0x10 + 0x02 = 0x32.
  EXPECT_EQ(static_cast<uint8_t>(row[1]), 0x80);
  // The offset of 2 steps over the mask. The ink checks use loose limits because the exact amounts
  // depend on the profiles.
  auto ink = [&](int pixel, int c) { return static_cast<uint8_t>(row[2 + 4 * pixel + c]); };
  for (int c = 0; c < 4; ++c) EXPECT_LE(ink(0, c), 8) << c;  // white takes no ink
  EXPECT_GE(ink(1, 3), 128);                                 // black takes black ink
  // Without a key the plain reader converts the same colours.
  SourcePtr plain;
  ASSERT_EQ(RaisedBy([&] {
              plain = SourcePtr(new ColorTransformReader(Nonvirtual(image), 1, cmyk, cmyk,
                                                         GrafonDictionaryRef(), CGrafonPortRef()));
            }),
            0u);
  // Keying must change nothing but the mask: the keyed pixels are converted like the rest, and the
  // colour part equals the output of the reader that knows no key.
  EXPECT_EQ(ReadAll(plain), row.substr(2));
}

TEST_F(ImageDataTest, HintBlocksAndProxyImages) {
  MakePort(2);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  const float placed[6] = {0.25f, 0, 0, 0.5f, 10, 20};
  const CTesselContainerRef picture = MemoryImage(BaseSpace(0), 4, 2, 8, 4, "abcdefgh");
  const CTesselContainerRef mask = MemoryImage(BaseSpace(0), 8, 1, 1, 1, "\xf0");
  // While artwork is played: a proxy line for an image, a 1-bit stencil mask in full.
  port_->inXPHints = 1;
  ASSERT_EQ(RaisedBy([&] {
              PSWriteXPProxyImage(picture, placed, port_, 0, false, true);
              PSWriteXPProxyImage(mask, identity, port_, 1, false, true);
            }),
            0u);
  port_->inXPHints = 0;
  std::string text = Take();
  // The line gives the image's width and height, then the six matrix values and the procedure's
  // name. No samples are written, since only the place of the picture matters to the hints.
  EXPECT_TRUE(StartsWith(text, "4 2 0.25 0.0 0.0 0.5 10.0 20.0  ZORXPHintsProxyImage\n")) << text;
  EXPECT_NE(text.find("pdf_imagemask "), std::string::npos) << text;
  // The block around artwork (here none to play) for the box of the last hinted image.
  CTesselContainerRef artwork;
  artwork.Attach(GrafonNewDictionary(), true);
  const float box[4] = {10, 20, 11, 21};
  // The box is stored as left, top, right, bottom, but the block writes an origin and a size, so
  // 10 20 11 21 comes out as 10 20 1 1.
  std::copy(box, box + 4, port_->xpImageBox);
  ASSERT_EQ(RaisedBy([&] { PSWriteXPHintsBlock(port_, artwork.Get()); }), 0u);
  EXPECT_EQ(Take(),
            "%%Begin XP Trapping Hints\n10.0 20.0 1.0 1.0 true ZORBeginXPHints not { currentfile 1 "
            "(%%ZOREndXPHints) /SubFileDecode filter flushfile } if\ngsave\ngrestore\n"
            "ZOREndXPHints\n%%ZOREndXPHints\n%%End   XP Trapping Hints\n");
  // The state that makes images come out as proxies must end with the block, or later pictures of
  // the page would lose their samples.
  EXPECT_EQ(port_->inXPHints, 0);
}

TEST_F(ImageDataTest, MaskDictionaryNamesAnInlineMaskTheMachineRead) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  // Two stencils of the same size with opposite bits. They differ in content alone, so the name
  // written later has to come from the image's identity in the parser and not from its dictionary.
  const std::string content =
      "BI /W 8 /H 1 /BPC 1 /IM true ID \xf0 EI\nBI /W 8 /H 1 /BPC 1 /IM true ID \x0f EI\n";
  ASStm source = ASMemStmOpenRead(content.data(), static_cast<int32_t>(content.size()));
  const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewDict(doc_, 0), CosNewNull(), 0);
  ASStmClose(source);
  // The thread's operator table stays for the rest of the test program once made.
  ASSERT_EQ(RaisedBy([] { IPOperatorTableInit(); }), 0u);
  SmartPointer<IPParser> parser;
  ASSERT_EQ(RaisedBy([&] {
              parser = SmartPointer<IPParser>(new IPParser(doc_, nullptr, stream));
              parser->Run(false, false, nullptr, nullptr);
            }),
            0u);
  // Index 1 is the second image, as counting starts at zero, and the same number appears in the
  // name II1 that is written for it.
  InlineImage* second = parser->GetInlineImage(1);
  ASSERT_NE(second, nullptr);
  // The writer gets from the port to the machine, from there to the current context and then to
  // the parser that read the image. All three links have to be in place for the image to be found
  // by name.
  IPExecContext context;
  context.parser = parser.get();
  IPMachine machine;
  machine.current = &context;
  MakePort(3);
  port_->machine = &machine;
  ASSERT_EQ(RaisedBy([&] {
              PSWriteMaskDict(port_, second->grafonImage, identity, 0x2001, false, false);
            }),
            0u);
  EXPECT_EQ(Take(), "/II1 /Image findRes ");
  // An image the machine never read is written in full.
  port_->machine = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              PSWriteMaskDict(port_, second->grafonImage, identity, 0x2001, false, false);
            }),
            0u);
  const std::string full = Take();
  EXPECT_EQ(full.find("/II"), std::string::npos) << full;
  EXPECT_NE(full.find("/ImageType 1"), std::string::npos) << full;
  // The context is a local object. The machine's pointer to it is dropped here, before either of
  // them is destroyed.
  machine.current = nullptr;
}

// ---- Conversion through the image ports, against Little CMS ----

namespace {

struct IccData {
  std::vector<uint8_t> bytes;
};

IccData BuiltinIcc(bool cmyk) {
  // The size is not stored beside the data but asked of the engine, and the bytes are copied so
  // that Little CMS can open the same profile the engine uses.
  const void* data = cmyk ? HuekoBuiltinCMYKData() : HuekoBuiltinSRGBData();
  const auto* p = static_cast<const uint8_t*>(data);
  return {std::vector<uint8_t>(p, p + HuekoProfileDataSize(data))};
}

// The ICC data of a profile built with Little CMS, which it closes.
IccData Saved(cmsHPROFILE profile) {
  // The first call, with no buffer, only reports the size. The second fills a buffer of that size.
  // The handle is closed here, so a caller may pass a freshly created profile straight in.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  IccData out{std::vector<uint8_t>(size)};
  cmsSaveProfileToMem(profile, out.bytes.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// An RGB profile with the sRGB primaries, linear curves and a bluish 9300 K white: another
// destination than sRGB, where relative and absolute colorimetry part.
IccData CoolLinearRgbIcc() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 9300);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // One curve serves all three channels and is therefore freed once. This can happen right after
  // the profile is made, as Little CMS has put its own copy into the profile.
  cmsFreeToneCurve(linear);
  // An output profile of version 2 keeps its own media white, which absolute colorimetry uses.
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetProfileVersion(profile, 2.1);
  cmsCIEXYZ media;
  cmsxyY2XYZ(&media, &white);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, &media);
  return Saved(profile);
}

// What Little CMS makes of 8-bit samples between two profiles under an intent.
std::string LcmsConvert(const IccData& from, const IccData& to, int intent,
                        const std::string& samples) {
  cmsHPROFILE in = cmsOpenProfileFromMem(from.bytes.data(), from.bytes.size());
  cmsHPROFILE out = cmsOpenProfileFromMem(to.bytes.data(), to.bytes.size());
  // The format is derived from the profile's colour space with one byte per sample and no floating
  // point, so RGB and CMYK go through the same code.
  const cmsUInt32Number inFormat = cmsFormatterForColorspaceOfProfile(in, 1, FALSE);
  const cmsUInt32Number outFormat = cmsFormatterForColorspaceOfProfile(out, 1, FALSE);
  cmsHTRANSFORM t =
      cmsCreateTransform(in, inFormat, out, outFormat, static_cast<cmsUInt32Number>(intent), 0);
  const size_t pixels = samples.size() / T_CHANNELS(inFormat);
  std::string result(pixels * T_CHANNELS(outFormat), '\0');
  // If no transform could be made, the result keeps its length and stays zero. The comparison in
  // the caller then fails with readable output instead of crashing here.
  if (t) cmsDoTransform(t, samples.data(), result.data(), static_cast<cmsUInt32Number>(pixels));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return result;
}

// A colour space over an engine profile made from ICC data. The graphics manager's profile
// borrows the engine's: the caller drops the engine's reference (DropEngine) after its last use.
CTesselContainerRef IccSpace(const IccData& icc, HuekoProfileRef* engine) {
  auto make = reinterpret_cast<Hueko_MakeBufferProfileProc2>(
      TesselGetProcAddress("HuekoInterface2", "MakeBufferProfile", "Hueko_MakeBufferProfileProc2"));
  *engine = 0;
  // This is an EXPECT and not an ASSERT because the function returns a value, and an ASSERT may be
  // used only in functions returning void.
  EXPECT_EQ(make(engine, icc.bytes.data(), static_cast<uint32_t>(icc.bytes.size())), 0);
  CTesselContainerRef profile;
  profile.Attach(
      GrafonNewICCProfileV2(1, reinterpret_cast<void*>(static_cast<uintptr_t>(*engine)), false, 0),
      true);
  return HeldSpace(GrafonNewCalColorSpace(profile.Get(), false, false, false, false, false));
}
// A handle of zero is ignored, so an array of handles can be dropped as a whole even if one of
// them was never made.
void DropEngine(HuekoProfileRef engine) {
  auto drop = reinterpret_cast<Hueko_UnReferenceProfileProc2>(TesselGetProcAddress(
      "HuekoInterface2", "UnReferenceProfile", "Hueko_UnReferenceProfileProc2"));
  if (engine) drop(engine);
}

// Saturated and mixed colours, where the intents of a print profile part.
std::string TestColours() {
  const uint8_t pixels[8][3] = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255},   {255, 255, 0},
                                {0, 200, 255}, {128, 128, 128}, {240, 30, 90}, {20, 60, 30}};
  return std::string(reinterpret_cast<const char*>(pixels), sizeof pixels);
}

}  // namespace

TEST_F(ImageDataTest, ImagePortsConvertUnderIntentDestinationProfileAndOptions) {
  MakePort(3);
  const std::string rgb = TestColours();
  const CTesselContainerRef image = MemoryImage(BaseSpace(1), 8, 1, 24, 24, rgb);
  const IccData srgb = BuiltinIcc(false), swop = BuiltinIcc(true), cool = CoolLinearRgbIcc();
  // Builds the same chain for each destination with fresh rows, so that calls differ just in the
  // space, the options and the intent stored in the port. If construction raises, the result is an
  // empty string and the comparison reports it.
  auto converted = [&](const CTesselContainerRef& into, const GrafonDictionaryRef& options) {
    SourcePtr reader;
    EXPECT_EQ(RaisedBy([&] {
                reader = SourcePtr(new ColorTransformReader(Nonvirtual(image), 1, into, into,
                                                            options, port_->gstatePort));
              }),
              0u);
    return reader ? ReadAll(reader) : std::string();
  };
  HuekoProfileRef engines[2] = {};
  // A profiled conversion space becomes the port's destination profile, converted into under
  // the port's rendering intent.
  const CTesselContainerRef profiled = IccSpace(cool, &engines[0]);
  std::string byIntent[4];
  // The intents are numbered as in ICC: 1 is relative and 3 absolute colorimetric. The results are
  // stored under these numbers, so places 0 and 2 of the array stay empty.
  for (int intent : {1, 3}) {
    SCOPED_TRACE(intent);
    port_->SetRenderIntent(intent);
    byIntent[intent] = converted(profiled, GrafonDictionaryRef());
    EXPECT_EQ(Hex(byIntent[intent]), Hex(LcmsConvert(srgb, cool, intent, rgb)));
  }
  // The comparison with Little CMS would also hold if the two intents happened to agree. This line
  // makes sure that the chosen profile really tells them apart.
  EXPECT_NE(byIntent[1], byIntent[3]);
  port_->SetRenderIntent(1);
  // Source and destination are the same RGB space here, so the samples must come through bit for
  // bit, without rounding from a trip through another space.
  EXPECT_EQ(converted(BaseSpace(1), GrafonDictionaryRef()), rgb);
  const CTesselContainerRef cmyk = BaseSpace(2);
  EXPECT_EQ(Hex(converted(cmyk, GrafonDictionaryRef())), Hex(LcmsConvert(srgb, swop, 1, rgb)));
  // The options' RGB working space stands for the image's DeviceRGB.
  const CTesselContainerRef working = IccSpace(cool, &engines[1]);
  CTesselContainerRef dictionary;
  dictionary.Attach(GrafonNewDictionary(), true);
  TesselAtom key = TesselStringAtomNew("GrafonCCODefaultRGBProfile");
  TesselSlot<DorvelDictionarySetProc>(GrafonDictionaryRef(dictionary.Get()).SetProcs(),
                                      DorvelDictionaryMethod::Set)(
      dictionary.Get(), key, reinterpret_cast<intptr_t>(working.Get()));
  TesselStringAtomDelete(key);
  EXPECT_EQ(Hex(converted(cmyk, GrafonDictionaryRef(dictionary.Get()))),
            Hex(LcmsConvert(cool, swop, 1, rgb)));
  // The engine's handles are dropped after the last conversion, because the two spaces made from
  // them still borrow the profiles until then.
  for (HuekoProfileRef engine : engines) DropEngine(engine);
}

// Profiles with linear curves, whose procedures the engine leaves out while naming them, make
// arrays that Ghostscript takes: all curves linear, a linear gray, and one linear curve before
// two equal gamma curves; sRGB as it was.
TEST_F(ImageDataTest, EnginesArraysOfProfilesWithLinearCurvesRunInGhostscript) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is the checker";
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* mixed[3] = {linear, gamma, gamma};
  const struct {
    const char* what;
    IccData icc;
    const char* values;
  } cases[] = {
      {"linear RGB", CoolLinearRgbIcc(), "0.2 0.5 0.8"},
      {"linear gray", Saved(cmsCreateGrayProfile(cmsD50_xyY(), linear)), "0.5"},
      {"linear red", Saved(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, mixed)), "0.2 0.5 0.8"},
      {"sRGB", BuiltinIcc(false), "0.2 0.5 0.8"},
  };
  // The curves are freed once the table is complete. Its entries already hold finished profile
  // bytes, so none of them refers to a curve.
  cmsFreeToneCurve(linear);
  cmsFreeToneCurve(gamma);
  auto make = reinterpret_cast<Hueko_MakeBufferProfileProc2>(
      TesselGetProcAddress("HuekoInterface2", "MakeBufferProfile", "Hueko_MakeBufferProfileProc2"));
  auto extract = reinterpret_cast<Hueko_ExtractCSAProc2>(
      TesselGetProcAddress("HuekoInterface2", "ExtractCSA", "Hueko_ExtractCSAProc2"));
  ASSERT_NE(make, nullptr);
  ASSERT_NE(extract, nullptr);
  const lark_testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HuekoProfileRef engine = 0;
    ASSERT_EQ(make(&engine, c.icc.bytes.data(), static_cast<uint32_t>(c.icc.bytes.size())), 0);
    for (int32_t intent = 0; intent < 4; ++intent) {
      SCOPED_TRACE(intent);
      uint32_t length = 0;
      // The array is fetched in two steps, first its length and then its text. The length may
      // cover zero bytes at the end, which are cut off below so that they do not land in the
      // PostScript file.
      ASSERT_EQ(extract(engine, intent, nullptr, &length), 0);
      std::string csa(length, '\0');
      ASSERT_EQ(extract(engine, intent, csa.data(), &length), 0);
      csa.resize(csa.find_last_not_of('\0') + 1);
      const std::string ps = (dir / "space.ps").string();
      // Setting a colour and filling a rectangle makes the interpreter run the array's procedures.
      // Merely setting the space might not reach a procedure that is broken.
      lark_testing::WriteFile(ps, "%!PS\n" + csa + " setcolorspace " + c.values +
                                      " setcolor 0 0 10 10 rectfill showpage\n");
      std::string out;
      EXPECT_EQ(
          lark_testing::RunProcess(
              {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", ps}, "", &out),
          0)
          << out << csa;
    }
    DropEngine(engine);
  }
}

TEST_F(ImageDataTest, ColourKeyedImagesConvertedOnTheHostAreInterleavedTypeThreeImages) {
  // 100 × 10 RGB: pixel x of row y is keyed (all components within 10..20) when (x + y) % 3 is 0.
  const int32_t w = 100, h = 10;
  std::string rgb;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Each keyed pixel stays within 10 to 20, with red moving over the full range and green on
      // the upper bound. In the others red is 200, which alone keeps them out whatever green and
      // blue are.
      const bool keyed = (x + y) % 3 == 0;
      rgb += static_cast<char>(keyed ? 10 + x % 11 : 200);
      rgb += static_cast<char>(keyed ? 20 : 21 + (x % 5) * 40);
      rgb += static_cast<char>(keyed ? 15 : y * 20);
    }
  CosObj key = CosNewArray(doc_, 0, 6);
  // Even places get 10 and odd places 20, the alternating minimum and maximum that a PDF /Mask
  // array uses.
  for (int32_t i = 0; i < 6; ++i) CosArrayPut(key, i, CosNewInteger(doc_, 0, i % 2 ? 20 : 10));
  const CosObj stream = Stream(rgb, {{"Type", Name("XObject")},
                                     {"Subtype", Name("Image")},
                                     {"Width", CosNewInteger(doc_, 0, w)},
                                     {"Height", CosNewInteger(doc_, 0, h)},
                                     {"ColorSpace", Name("DeviceRGB")},
                                     {"BitsPerComponent", CosNewInteger(doc_, 0, 8)},
                                     {"Mask", key}});
  Resource<ImageXObject> layer;
  ASSERT_EQ(RaisedBy([&] { layer = ImageXObjectResource(stream); }), 0u);
  ImageXObject* image = ImageXObject::Of(layer);
  ASSERT_NE(image, nullptr);
  const IccData srgb = BuiltinIcc(false), swop = BuiltinIcc(true);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  // The chain's rows and what the slot writes for the image.
  auto written = [&](std::string* rows, std::string* text) {
    // The same image goes through two routes: reading the stage chain directly, and writing the
    // whole image through the slot. The first allows the rows to be taken apart, the second shows
    // the dictionaries around them.
    ASSERT_EQ(RaisedBy([&] {
                ImageGeometry g = PSImageGeometry(image->grafonImage);
                float m[6] = {1, 0, 0, 1, 0, 0};
                PSImageInfo info(image, port_, g, m);
                ASSERT_TRUE(info.source);
                *rows = ReadAll(info.source);
              }),
              0u);
    ASSERT_EQ(RaisedBy([&] {
                PSWriteImageXObject(image->grafonImage, image, stream, identity, 0, false, true,
                                    port_);
              }),
              0u);
    // From the image's dictionary on, past the colour space set before it.
    *text = Take();
    *text = text->substr(
        std::min({text->find("<</ImageType"), text->find("<<\n/ImageType"), text->size()}));
  };
  // A mask row is 13 bytes, 100 bits rounded up, so the mask has 130 bytes in all. The leftover 4
  // bits of each row stay zero, and bits are set from the highest down.
  std::string expectedMask(static_cast<size_t>(h * ((w + 7) / 8)), '\0');
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if ((x + y) % 3 == 0)
        expectedMask[static_cast<size_t>(y * ((w + 7) / 8) + x / 8)] |=
            static_cast<char>(0x80 >> (x % 8));
  const std::string typeThree =
      "<</ImageType 3\n/InterleaveType 2\n/MaskDict <<\n/ImageType 1\n/Width 100\n/Height "
      "10\n/BitsPerComponent 1\n/Decode [0 1]\n/ImageMatrix matrix \n>>\n/DataDict <<\n/ImageType "
      "1\n/Width 100\n/Height 10\n";

  // Host conversion into a profiled process space, and conversion into the job's profiled output
  // space: per row a mask row, bit 1 where the pixel is keyed, then the row in CMYK, under the
  // 1-bit mask dictionary and the data dictionary, both closed before the masked-image procedure.
  for (bool host : {true, false}) {
    SCOPED_TRACE(host ? "host conversion" : "job output space");
    HuekoProfileRef engine = 0;
    params_.hostColorConversion = host ? 1 : 0;
    MakePort(3);
    const CTesselContainerRef profiled = IccSpace(swop, &engine);
    // The two rounds reach the same result by different settings: the process space of the port
    // when the host converts, or the output space held by the controller otherwise.
    if (host)
      port_->processSpace = profiled;
    else
      controller_.outputSpace = profiled;
    port_->SetRenderIntent(1);
    std::string rows, text;
    written(&rows, &text);
    // Ten rows of 13 mask bytes and 400 CMYK bytes make 4,130. The length is asserted because the
    // loop below cuts the rows at fixed places.
    ASSERT_EQ(rows.size(), static_cast<size_t>(h * ((w + 7) / 8 + 4 * w)));
    std::string mask, cmyk;
    for (int32_t y = 0; y < h; ++y) {
      const size_t at = static_cast<size_t>(y * ((w + 7) / 8 + 4 * w));
      mask += rows.substr(at, (w + 7) / 8);
      cmyk += rows.substr(at + (w + 7) / 8, 4 * static_cast<size_t>(w));
    }
    EXPECT_EQ(Hex(mask), Hex(expectedMask));
    EXPECT_EQ(Hex(cmyk), Hex(LcmsConvert(srgb, swop, 1, rgb)));
    EXPECT_TRUE(StartsWith(text, typeThree)) << text.substr(0, 400);
    EXPECT_NE(text.find("/BitsPerComponent 8\n/Decode [0.0 1.0 0.0 1.0 0.0 1.0 0.0 1.0 ] \n"),
              std::string::npos)
        << text.substr(0, 600);
    EXPECT_NE(text.find(">>\npdf_maskedImage "), std::string::npos) << text.substr(0, 800);
    EXPECT_EQ(text.find("/MaskColor"), std::string::npos);
    // Port and controller both may hold the profiled space, which borrows the engine's profile.
    // They let go first, and the engine's handle is dropped last.
    DropPort();
    controller_.outputSpace.Release();
    DropEngine(engine);
  }
  // Host conversion without a profiled process space converts nothing: the printer masks the
  // document's samples by their key.
  params_.hostColorConversion = 1;
  MakePort(3);
  std::string rows, text;
  written(&rows, &text);
  // The samples are the document's own, three bytes per pixel and with no mask rows, since the
  // printer compares them with the key itself.
  EXPECT_EQ(rows, rgb);
  EXPECT_TRUE(StartsWith(text,
                         "<<\n/ImageType 4\n/Width 100\n/Height 10\n/ImageMatrix matrix "
                         "\n/MaskColor [10 20 10 20 10 20 ]\n"))
      << text.substr(0, 400);
  params_.hostColorConversion = 0;
  DropPort();
  // The image's resource is released before the cache is cleared of entries for this document, so
  // no holder is left when the document goes away.
  layer = Resource<ImageXObject>();
  IEResCachePurgeDoc(doc_);
}

TEST_F(ImageDataTest, PassThroughImageDataIsReadByCountOnlyWhenItHoldsTheEndText) {
  // Samples the printer reads as stored (8-bit gray) and samples narrowed on the host (16-bit
  // gray, each sample its byte twice): both deliver the same 1,000 bytes, with or without the
  // end text inside them.
  const std::string endText = "%%EndOfPassThruData";
  std::string plain(1000, 'a');
  // The filler runs through 23 letters, so it cannot contain a percent sign. The end text occurs
  // in the data only where it is inserted.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 23);
  std::string marked = plain;
  marked.replace(700, endText.size(), endText);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  auto integer = [&](int32_t v) { return CosNewInteger(doc_, 0, v); };
  params_.rawImageSamples = 1;
  params_.passThroughMarkers = 1;
  for (const bool deep : {false, true}) {
    for (const std::string* delivered : {&plain, &marked}) {
      SCOPED_TRACE(std::string(deep ? "16-bit" : "8-bit") +
                   (delivered == &marked ? ", end text inside" : ", plain"));
      std::string stored;
      // Writing each byte twice gives the 16-bit value b × 257, and narrowing that to 8 bits gives
      // b again. The delivered bytes are thus the same for both depths.
      for (const char c : *delivered) stored.append(deep ? 2 : 1, c);
      const CosObj stream = Stream(stored, {{"Type", Name("XObject")},
                                            {"Subtype", Name("Image")},
                                            {"Width", integer(100)},
                                            {"Height", integer(10)},
                                            {"ColorSpace", Name("DeviceGray")},
                                            {"BitsPerComponent", integer(deep ? 16 : 8)}});
      Resource<ImageXObject> layer;
      ASSERT_EQ(RaisedBy([&] { layer = ImageXObjectResource(stream); }), 0u);
      ImageXObject* image = ImageXObject::Of(layer);
      ASSERT_NE(image, nullptr);
      MakePort(3, true);
      ASSERT_EQ(RaisedBy([&] {
                  PSWriteImageXObject(image->grafonImage, image, stream, identity, 0, false, true,
                                      port_);
                }),
                0u);
      const std::string text = Take();
      // With the end text inside, the filter counts the 1,000 delivered bytes, also for the 16-bit
      // image whose stored data is 2,000 bytes long. Otherwise it stops at the marker.
      const std::string filter = delivered == &marked ? "1000 ()/SubFileDecode filter dup "
                                                      : "0(%%EndOfPassThruData)/SubFileDecode";
      EXPECT_NE(text.find("[currentfile " + filter), std::string::npos) << text.substr(0, 600);
      const size_t data = text.find("pdf_image ");
      ASSERT_NE(data, std::string::npos) << text.substr(0, 600);
      // The 10 is the length of "pdf_image " with its space. The data must start directly behind
      // it, and the marker closes the block in both cases, even where the filter does not look for
      // it.
      EXPECT_EQ(text.substr(data + 10), *delivered + "\n%%EndOfPassThruData\n");
      DropPort();
      layer = Resource<ImageXObject>();
    }
  }
  params_.rawImageSamples = 0;
  params_.passThroughMarkers = 0;
  IEResCachePurgeDoc(doc_);
}

TEST_F(ImageDataTest, DuotoneWritesOneCustomColourImagePerInkWithTheGuardAfterTheFirst) {
  // Turns PDF syntax into an object of the test's document, which keeps nested colour spaces
  // readable. It cannot make streams, so places meant for one are written as null and filled in
  // afterwards.
  auto parse = [&](const std::string& text) {
    CosObj made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(doc_, false, stream);
              }),
              0u)
        << text;
    return made;
  };
  // Inks Spot then Black (a process ink second), None dropped; entries (Spot, Black, None).
  const CosObj tint =
      Stream("{pop exch 0.4 mul add 1 exch sub}", {{"FunctionType", CosNewInteger(doc_, 0, 4)},
                                                   {"Domain", parse("[0 1 0 1 0 1]")},
                                                   {"Range", parse("[0 1]")}});
  const CosObj deviceN = parse(
      "[/DeviceN [/Spot /Black /None] /DeviceGray null << /Colorants << /Spot [/Separation /Spot "
      "/DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.6 1 0] /N 1 >>] >> >>]");
  // The tint transform is a stream, so it replaces the null left at index 3 of the DeviceN array.
  // The same is done below with the base space at index 1 of the indexed array.
  CosArrayPut(deviceN, 3, tint);
  const CosObj indexed = parse("[/Indexed null 1 <20C000F01000>]");
  CosArrayPut(indexed, 1, deviceN);
  // Eight palette indexes in two rows of four: 0 1 1 0 and 1 0 0 1. The length is explicit because
  // the first byte is zero.
  const CosObj stream = Stream(std::string("\x00\x01\x01\x00\x01\x00\x00\x01", 8),
                               {{"Type", Name("XObject")},
                                {"Subtype", Name("Image")},
                                {"Width", CosNewInteger(doc_, 0, 4)},
                                {"Height", CosNewInteger(doc_, 0, 2)},
                                {"BitsPerComponent", CosNewInteger(doc_, 0, 8)},
                                {"ColorSpace", indexed}});
  Resource<ImageXObject> layer;
  ASSERT_EQ(RaisedBy([&] { layer = ImageXObjectResource(stream); }), 0u);
  ImageXObject* image = ImageXObject::Of(layer);
  ASSERT_NE(image, nullptr);
  // Each ink's rows are 255 minus its byte of the entry.
  const std::string spotRows("\xdf\x0f\x0f\xdf\x0f\xdf\xdf\x0f", 8);
  // Entry 0 is 20 C0 00 and entry 1 is F0 10 00. Spot therefore gives 255 - 0x20 = 0xdf and 255 -
  // 0xF0 = 0x0f, and Black gives 0x3f and 0xef.
  const std::string blackRows("\x3f\xef\xef\x3f\xef\x3f\x3f\xef", 8);
  // The first ink paints with overprint off and the following one with it on, so that it does not
  // erase the first. The guard is left out for the first ink and sends the output to a null device
  // on plates where a later ink has nothing to print. The count of 26 is the operator line of 17,
  // the 8 samples and a line feed.
  auto ink = [](bool first, const char* cmyk, const char* name, const std::string& rows) {
    return std::string("q\n") + (first ? "false" : "true") +
           " setoverprint\n10 dict begin\n/tempstr 4 string def\n/custColor " + cmyk + " (" + name +
           ") findcmykcustomcolor def\ncustColor 1 setcustomcolor\n" +
           (first ? ""
                  : "colorplate dup 0 ne exch 5 ne and {\nsystemdict /currentgray get exec 1 eq "
                    "{nulldevice} if} if\n") +
           "4 2 8 [4 0 0 -2 0 2]\n{currentfile tempstr readstring pop} bind custColor\n"
           "%%BeginData: 26 Binary Bytes\ncustomcolorimage\n" +
           rows + "\n%%EndData\nend\nQ\n";
  };
  // Spot takes its CMYK values from the end colour C1 in the Colorants dictionary, and Black is
  // plain process black. None yields no image at all.
  const std::string expected = ink(true, "0.0 0.6 1.0 0.0", "Spot", spotRows) +
                               ink(false, "0.0 0.0 0.0 1.0", "Black", blackRows);
  MakePort(1, true);
  controller_.processColors = 0;
  bool written = false;
  ASSERT_EQ(RaisedBy([&] {
              written = WriteDuotoneImage(ColorSpace::Of(image->colorSpace), image, port_);
            }),
            0u);
  EXPECT_TRUE(written);
  EXPECT_EQ(Take(), expected);
  EXPECT_EQ(controller_.processColors, 1) << "the Black ink marks its plate";
  // The separable form takes the same route for the image.
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  // The counterpart for separable output must write the very same bytes, so the text expected from
  // the direct call is used again.
  ASSERT_EQ(
      RaisedBy([&] { written = WriteSeparableImage(image, image->grafonImage, identity, port_); }),
      0u);
  EXPECT_TRUE(written);
  EXPECT_EQ(Take(), expected);
  DropPort();
  layer = Resource<ImageXObject>();
  IEResCachePurgeDoc(doc_);
}

TEST_F(ImageDataTest, JPXLevelChoiceOnTheDecoderPicksTheLevelAndScalesTheMatrix) {
  if (!lark_testing::HaveProgram("opj_compress")) GTEST_SKIP() << "no opj_compress";
  // A 1000 × 1000 gray image with two resolution levels: 1000 and 500 pixels.
  const lark_testing::TempDir dir;
  const std::string pgm = (dir / "in.pgm").string(), jp2 = (dir / "out.jp2").string();
  {
    std::string pixels = "P5\n1000 1000\n255\n";
    // The ramp rises by one for every 8 pixels along either axis. Its largest value is 1998 / 8 =
    // 249, so no sample wraps around a byte, and the value at a known place can be worked out from
    // its coordinates.
    for (int y = 0; y < 1000; ++y)
      for (int x = 0; x < 1000; ++x) pixels += static_cast<char>((x + y) / 8);
    std::ofstream(pgm, std::ios::binary) << pixels;
  }
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"opj_compress", "-i", pgm, "-o", jp2, "-n", "2"}, "", &out),
            0)
      << out;
  const std::string data = lark_testing::ReadFile(jp2);
  const CosObj stream = Stream(data, {{"Type", Name("XObject")},
                                      {"Subtype", Name("Image")},
                                      {"Width", CosNewInteger(doc_, 0, 1000)},
                                      {"Height", CosNewInteger(doc_, 0, 1000)},
                                      {"ColorSpace", Name("DeviceGray")},
                                      {"BitsPerComponent", CosNewInteger(doc_, 0, 8)},
                                      {"Filter", Name("JPXDecode")}});
  // The library's decoder over OpenJPEG, as its start registers it.
  KodrixStart();
  // The decoder has to be registered before the image is made below, as making the layer and
  // reading its geometry may already need it.
  JPXRegisterBuiltInProcs();
  JPXSetMemoryLimit(0);
  Resource<ImageXObject> layer;
  ASSERT_EQ(RaisedBy([&] { layer = ImageXObjectResource(stream); }), 0u);
  ImageXObject* image = ImageXObject::Of(layer);
  ASSERT_NE(image, nullptr);
  params_.resolution = 150;
  params_.jpxFullResolution = 0;
  MakePort(3);
  // Drawn 100 points wide, needed = 2 × 150 × 100 / 72 ≈ 416.7: the 500-pixel level and the
  // matrix with [0.5 0 0 0.5 0 0] appended; 400 points wide, needed ≈ 1,666.7: the full image.
  struct Case {
    float side;
    int32_t width;
    float matrix[6];
  } cases[] = {{100, 500, {5, 0, 0, -5, 0, 500}}, {400, 1000, {2.5f, 0, 0, -2.5f, 0, 1000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    // The matrix maps the drawn square to image pixels, with y turned over. At 100 points the
    // scale is 10 pixels per point, which the half-size level reduces to 5, and the offset of 1000
    // becomes 500.
    float m[6] = {1000 / c.side, 0, 0, -1000 / c.side, 0, 1000};
    ImageGeometry g{};
    std::string rows;
    ASSERT_EQ(RaisedBy([&] {
                g = PSImageGeometry(image->grafonImage);
                // Both g and m are passed in to be changed: the chosen level replaces the size in
                // the geometry and is worked into the matrix. The checks below read what the
                // constructor left there.
                PSImageInfo info(image, port_, g, m);
                ASSERT_TRUE(info.source);
                if (c.width == 500) rows = ReadAll(info.source);
              }),
              0u);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.width);
    EXPECT_EQ(g.bytesPerRow, c.width);
    // A matrix left at the full size would draw the half-size image at the wrong scale, so the
    // matrix is checked together with the width and height.
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m[i], c.matrix[i]) << i;
    if (c.width != 500) continue;
    // The decoder delivers the level's rows: pixel (200, 100) of the half-size ramp is the full
    // image's (400, 200).
    ASSERT_EQ(rows.size(), 500u * 500u);
    // The expected value is 600 / 8 = 75. A tolerance of 2 allows for the wavelet's smoothing
    // between neighbouring pixels.
    EXPECT_NEAR(static_cast<uint8_t>(rows[500 * 100 + 200]), (400 + 200) / 8, 2);
  }
  params_.jpxFullResolution = 1;
  // The order runs from user to provider: the port, then the image's resource, then the cached
  // entries of the document, and at the end the decoder library they were using.
  DropPort();
  layer = Resource<ImageXObject>();
  IEResCachePurgeDoc(doc_);
  KodrixStop();
}
