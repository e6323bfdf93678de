// OPI comments around proxies and PostScript XObjects passed through: the comments of both
// versions in their order, the save level and id-cache scope they open, the client's refusal, and
// a job of both checked by the DSC checker and rendered by Ghostscript.
#include "postscript/port/ps_opi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "images/model/opi_dict.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_ps_resource.h"
#include "postscript/port/tests/port_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"
#include "testing/test_support.h"

namespace {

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

char* Copy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  std::memcpy(out, text, n);
  return out;
}

ASInt32 gSaveLevel = 0;
std::vector<ASInt32> gReleasedAtLevel;

class OPITest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    procs_ = kFakeControllerProcs;
    procs_.saveLevel = [](_t_PDPrintController*) { return &gSaveLevel; };
    PSPortSetControllerProcs(&procs_);
    PSSetOPIInfoProc([](intptr_t holder) { return reinterpret_cast<const OPIRec*>(holder); });
    gSaveLevel = 1;
    std::memset(&r13_, 0, sizeof r13_);
    std::memset(&r20_, 0, sizeof r20_);
  }
  void TearDown() override {
    PSSetOPIInfoProc(nullptr);
    // The PostScript XObject resources started the thread's resource cache.
    IEResCacheTerminate();
    for (char* text : owned_) std::free(text);
    PortTest::TearDown();
  }
  char* Text(const char* text) { return owned_.emplace_back(Copy(text)); }
  CosObj File(const std::string& path) {
    return CosNewString(doc_, 0, path.data(), static_cast<ASInt32>(path.size()));
  }
  CosObj Stream(const std::string& data, CosObj dict) {
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    const CosObj s =
        CosNewStream(doc_, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
    ASStmClose(source);
    return s;
  }

  // StartOPI's answer (true: the proxy is drawn inside) and what it wrote.
  bool Start(const OPIRec* info) {
    TesselErr refused = port_->StartOPI(reinterpret_cast<intptr_t>(info), 0);
    TesselErrorRelease(refused);
    return refused == nullptr;
  }
  void End(const OPIRec* info) {
    EXPECT_EQ(port_->EndOPI(reinterpret_cast<intptr_t>(info)), nullptr);
  }

  // Every presence bit of the 1.3 record.
  void Fill13() {
    r13_.present = 0xFFFF;
    r13_.file = File("proxy/photo.tif");
    r13_.id = Text("ID-7");
    r13_.comments = Text("a (note)");
    r13_.size[0] = 640;
    r13_.size[1] = 480;
    const int32_t crop[4] = {0, 0, 640, 480};
    std::memcpy(r13_.cropRect, crop, sizeof crop);
    const float fixed[4] = {0, 0, 640.5f, 480};
    std::memcpy(r13_.cropFixed, fixed, sizeof fixed);
    for (int i = 0; i < 8; ++i) r13_.position[i] = static_cast<float>(i * 10);
    r13_.resolution[0] = r13_.resolution[1] = 72;
    r13_.colorType = 1;
    const float cmyk[4] = {0, 0.5f, 1, 0};
    std::memcpy(r13_.color, cmyk, sizeof cmyk);
    r13_.colorName = Text("Warm Red");
    r13_.tint = 0.25f;
    r13_.overprint = 1;
    r13_.imageType[0] = 1;
    r13_.imageType[1] = 8;
    for (uint16_t i = 0; i < 20; ++i) gray_[i] = i;
    r13_.grayMap = gray_;
    r13_.grayMapCount = 20;
    r13_.transparency = 0;
    tag13_ = {305, &tagText_, nullptr};
    tagText_ = {Text("scanner"), nullptr};
    r13_.tags = &tag13_;
  }

  PSPortControllerProcs procs_{};
  OPI13Rec r13_;
  OPI20Rec r20_;
  uint16_t gray_[20];
  OPITagList tag13_{};
  OPIStringList tagText_{};
  std::vector<char*> owned_;
};

TEST_F(OPITest, NoInformationOrADecliningClientWritesNothing) {
  MakePort();
  EXPECT_FALSE(Start(nullptr));
  End(nullptr);
  Fill13();
  OPIRec info{kOPIVersion13, &r13_};
  client_.opiProc = [](ASInt32 kind, ASStm, void*) -> ASInt32 { return kind == 0 ? 1 : 0; };
  EXPECT_FALSE(Start(&info));
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(gSaveLevel, 1);
  // Only the low 16 bits of the answer count.
  client_.opiProc = [](ASInt32, ASStm, void*) -> ASInt32 { return 0x10000; };
  EXPECT_TRUE(Start(&info));
  End(&info);
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(OPITest, OPI13CommentsInsideASaveLevelWithItsOwnIdScope) {
  MakePort();
  Fill13();
  OPIRec info{kOPIVersion13, &r13_};
  const int32_t depth = controller_.cache->Depth();
  ASSERT_TRUE(Start(&info));
  EXPECT_EQ(gSaveLevel, 2);
  EXPECT_EQ(controller_.cache->Depth(), depth + 1);
  const CTesselContainerRef space = BaseSpace(1);
  const int32_t id = controller_.cache->Add(space, 0);
  EXPECT_EQ(controller_.cache->Find(space, 0), id);
  EXPECT_EQ(Take(),
            "save\n"
            "%ALDImageFileName: proxy/photo.tif\n"
            "%ALDImageID: ID-7\n"
            "%ALDObjectComments: (a \\(note\\))\n"
            "%ALDImageDimensions: 640 480\n"
            "%ALDImageCropRect: 0 0 640 480\n"
            "%ALDImageCropFixed: 0.0 0.0 640.5 480.0\n"
            "%ALDImagePosition: 0.0 10.0 20.0 30.0 40.0 50.0 60.0 70.0\n"
            "%ALDImageResolution: 72.0 72.0\n"
            "%ALDImageColorType: Process\n"
            "%ALDImageColor: 0.0 0.5 1.0 0.0 (Warm Red)\n"
            "%ALDImageTint: 0.25\n"
            "%ALDImageOverprint: true\n"
            "%ALDImageType: 1 8\n"
            "%ALDImageGrayMap: 0 1 2 3 4 5 6 7\n"
            "%%+ 8 9 10 11 12 13 14 15\n"
            "%%+ 16 17 18 19\n"
            "%ALDImageTransparency: false\n"
            "%ALDImageAsciiTag305: (scanner)\n"
            "%%BeginObject: image\n");
  // The fonts of the bracket's save level are forgotten before its level goes.
  procs_.releaseLevelFonts = [](_t_PDPrintController*) { gReleasedAtLevel.push_back(gSaveLevel); };
  gReleasedAtLevel.clear();
  End(&info);
  procs_.releaseLevelFonts = nullptr;
  EXPECT_EQ(gReleasedAtLevel, std::vector<ASInt32>{2});
  EXPECT_EQ(Take(), "%%EndObject\nrestore\n");
  EXPECT_EQ(gSaveLevel, 1);
  EXPECT_EQ(controller_.cache->Depth(), depth);
  EXPECT_EQ(controller_.cache->Find(space, 0), 0);  // defined again after the restore

  // With host plates the comments sit in the separation procedures' dictionary.
  PSPlateList plates{};
  port_->plates = &plates;
  r13_.present = 0;
  ASSERT_TRUE(Start(&info));
  End(&info);
  port_->plates = nullptr;
  const std::string text = Take();
  EXPECT_EQ(text.rfind("save\nLARK6_SEP_DICT /LARK6_SEP_PROCS get begin\n%ALDImageFileName", 0), 0u)
      << text;
  EXPECT_NE(text.find("%%EndObject\nend\nrestore\n"), std::string::npos) << text;
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(OPITest, OPI20CommentsAndFileNameForms) {
  MakePort();
  r20_.present = kOPI20Inks | kOPI20Overprint | kOPI20Size | kOPI20MainImage |
                 kOPI20IncludedImageDimensions | kOPI20Tags;
  r20_.file = File("hi/res.tif");
  r20_.size[0] = 2;
  r20_.size[1] = 1.5f;
  r20_.mainImage = Text("main.tif");
  r20_.inksKind = kOPIInksMonochrome;
  // The record keeps the inks last first, as the dictionary reader makes it.
  OPIInkList black{Text("Black"), 0.5f, nullptr};
  OPIInkList orange{Text("Deep Orange"), 1.0f, &black};
  r20_.inks = &orange;
  r20_.overprint = 0;
  r20_.includedImageDimensions[0] = 20;
  r20_.includedImageDimensions[1] = 10;
  OPIStringList second{Text("b"), nullptr};
  OPIStringList first{Text("a"), &second};
  OPITagList tag{270, &first, nullptr};
  r20_.tags = &tag;
  OPIRec info{kOPIVersion20, &r20_};
  ASSERT_TRUE(Start(&info));
  End(&info);
  EXPECT_EQ(Take(),
            "save\n"
            "%%BeginOPI: 2.0\n"
            "%%ImageFileName: (hi/res.tif)\n"
            "%%MainImage: (main.tif)\n\n"
            "%%ImageDimensions: 2.0 1.5\n"
            "%%ImageOverprint: false\n"
            "%%TIFFASCIITag: 270 (a)\n%%+ (b)\n"
            "%%ImageInks: monochrome 2 (Black) 0.5\n%%+ (Deep Orange) 1.0\n"
            "%%BeginIncludedImage\n"
            "%%IncludedImageDimensions: 20 10\n"
            "%%EndIncludedImage\n%%EndOPI\n"
            "restore\n");

  // File names: raw unless they start with "(" or hold a line end; cut to 255 bytes; an empty
  // one is an empty string.
  OPIRec info13{kOPIVersion13, &r13_};
  const struct {
    std::string path;
    std::string written;
  } names[] = {
      {"(draft).tif", "(\\(draft\\).tif)"},
      {"a\nshowpage", "(a\\nshowpage)"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {"", "()"},
  };
  for (const auto& n : names) {
    r13_.file = File(n.path);
    ASSERT_TRUE(Start(&info13));
    End(&info13);
    const std::string text = Take();
    const std::string line = "%ALDImageFileName: " + n.written + "\n%ALDImageDimensions";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(OPITest, PostScriptXObjectsPassThroughOnlyWhenAsked) {
  MakePort();
  std::string big;
  for (int i = 0; i < 25000; ++i) big += static_cast<char>('a' + i % 26);
  const CosObj plain = Stream(big, CosNewDict(doc_, 0));
  CosObj outer = CosNewDict(doc_, 0);
  CosDictPut(outer, ASAtomFromString("Subtype2"), CosNewName(doc_, 0, ASAtomFromString("PS")));
  CosDictPut(outer, ASAtomFromString("PS"), Stream("inner", CosNewDict(doc_, 0)));
  const CosObj wrapped = Stream("outer", outer);
  CosObj broken = CosNewDict(doc_, 0);
  CosDictPut(broken, ASAtomFromString("Subtype2"), CosNewName(doc_, 0, ASAtomFromString("PS")));
  const CosObj noPS = Stream("never", broken);

  PS* resources[3] = {};
  const CosObj objects[3] = {plain, wrapped, noPS};
  for (int i = 0; i < 3; ++i)
    resources[i] = new PS(CacheKey(objects[i], ASAtomFromString("XObject")));
  auto pass = [&](int i) {
    return port_->DoPSXObject(reinterpret_cast<intptr_t>(static_cast<CachedRes*>(resources[i])));
  };

  EXPECT_EQ(pass(0), nullptr);
  EXPECT_EQ(Take(), "");
  params_.copyPSXObjects = 1;
  EXPECT_EQ(pass(0), nullptr);
  EXPECT_EQ(Take(), big + "\n");
  EXPECT_EQ(pass(1), nullptr);
  EXPECT_EQ(Take(), "inner\n");
  EXPECT_EQ(port_->errorWord, 0);
  EXPECT_EQ(pass(2), nullptr);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->errorWord, static_cast<int32_t>(kASErrBadParm));
  EXPECT_EQ(port_->realError, static_cast<int32_t>(kASErrBadParm));
  params_.copyPSXObjects = 0;
  for (PS* ps : resources) ps->Release();
}

// A job with an OPI 1.3 and an OPI 2.0 proxy and a passed-through rectangle: the DSC checker
// accepts it and Ghostscript paints the rectangle.
TEST_F(OPITest, JobWithOPIAndPassThroughRenders) {
  if (system("gs -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  MakePort();
  Fill13();
  r13_.file = File("(odd) name\r.tif");
  OPIRec info13{kOPIVersion13, &r13_};
  r20_.present = kOPI20Inks | kOPI20MainImage | kOPI20IncludedImageQuality;
  r20_.file = File("");
  r20_.mainImage = Text("main.tif");
  r20_.inksKind = kOPIInksFullColor;
  r20_.includedImageQuality = 2;
  OPIRec info20{kOPIVersion20, &r20_};
  std::string job =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%Pages: 1\n%%EndComments\n"
      "%%BeginProlog\n%%EndProlog\n%%Page: 1 1\n%%BeginPageSetup\n%%EndPageSetup\n";
  for (OPIRec* info : {&info13, &info20}) {
    ASSERT_TRUE(Start(info));
    ASStmPutString(port_->stream, "0.5 setgray 0 0 10 10 rectfill\n");
    End(info);
  }
  params_.copyPSXObjects = 1;
  PS* ps = new PS(CacheKey(Stream("0 setgray 20 20 60 60 rectfill", CosNewDict(doc_, 0)),
                           ASAtomFromString("XObject")));
  EXPECT_EQ(port_->DoPSXObject(reinterpret_cast<intptr_t>(static_cast<CachedRes*>(ps))), nullptr);
  ps->Release();
  params_.copyPSXObjects = 0;
  EXPECT_EQ(port_->errorWord, 0);
  job += Take() + "showpage\n%%PageTrailer\n%%Trailer\n%%EOF\n";
  const lark_testing::TempDir dir;
  const std::string path = (dir / "job.ps").string();
  std::ofstream(path, std::ios::binary) << job;
  EXPECT_EQ(Shell("python3 " LARK_SOURCE_DIR "/tools/dsccheck.py " + path + " 2>&1; echo $?"),
            "0\n")
      << job;
  // The centre of the passed-through square is black, a corner outside both marks is white.
  const std::string ppm = (dir / "job.pgm").string();
  Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -g14x14 -sOutputFile=" + ppm + " " +
        path + " 2>&1");
  std::ifstream in(ppm, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The samples are the last 14 x 14 bytes, whatever comment lines the header holds.
  ASSERT_GE(file.size(), 14u * 14u);
  const std::string pixels = file.substr(file.size() - 14 * 14);
  auto at = [&](int x, int y) { return static_cast<unsigned char>(pixels[(13 - y) * 14 + x]); };
  EXPECT_EQ(at(7, 7), 0);
  EXPECT_EQ(at(12, 1), 255);
}

// A document's proxies through the conversion tool: the OPI 1.3 form's drawing is bracketed by its
// comments inside a save level (the page is drawn through a display list over the print port),
// the text after it draws in the restored state, and the job passes the DSC checker and
// Ghostscript; the OPI 2.0 image is bracketed too once the print port writes images.
const char kOPIFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
open(sys.argv[1], "wb").write(pdfgen.opi_document(image=sys.argv[3] == "1"))
)";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Converts the fixture (with or without the image) and answers the tool's exit code.
int Convert(const lark_testing::TempDir& dir, bool image, std::string* job, std::string* out) {
  const std::string name = image ? "opi_image" : "opi_form";
  const std::string pdf = (dir / (name + ".pdf")).string();
  const std::string ps = (dir / (name + ".ps")).string();
  if (lark_testing::RunProcess(
          {"python3", "-c", kOPIFixture, pdf, LARK_SOURCE_DIR "/testing", image ? "1" : "0"}, "",
          out) != 0)
    return -1;
  const int code = lark_testing::RunProcess(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT, "--ascii", pdf, ps}, "", out);
  if (code == 0) *job = lark_testing::ReadFile(ps);
  return code;
}

// The lines in this order from at on; answers the position after the last.
size_t InOrder(const std::string& job, size_t at, std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    const size_t found = job.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found == std::string::npos) return std::string::npos;
    at = found + 1;
  }
  return at;
}

TEST(OPIRoadTest, FormProxiesConvertWithTheirComments) {
  for (const char* tool : {"python3", "gs"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string job, out;
  ASSERT_EQ(Convert(dir, false, &job, &out), 0) << out;
  // The form's box fill sits inside the bracket, the page's own text after it (shown through the
  // Type 3 font the job defines).
  ASSERT_NE(InOrder(job, 0,
                    {"save\n", "%ALDImageFileName: proxy.tif\n", "%ALDImageDimensions: 640 480\n",
                     "%ALDImageColorType: Process\n", "%%BeginObject: image\n", "0.2 0.4 0.8 sc\n",
                     "%%EndObject\nrestore\n", "/N3 30.0 Tf\n(A) show\n"}),
            std::string::npos)
      << job;
  EXPECT_EQ(Count(job, "%%BeginObject: image\n"), 1u) << job;
  const std::string ps = (dir / "opi_form.ps").string();
  EXPECT_EQ(
      lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/tools/dsccheck.py", ps}, "", &out), 0)
      << out;
  EXPECT_EQ(lark_testing::RunProcess(
                {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", ps}, "", &out),
            0)
      << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

TEST(OPIRoadTest, ImageProxiesConvertWithTheirComments) {
  if (!lark_testing::HaveProgram("python3")) GTEST_SKIP() << "python3 not available";
  lark_testing::TempDir dir;
  std::string job, out;
  if (Convert(dir, true, &job, &out) != 0 && out.find("(0x40000001)") != std::string::npos)
    GTEST_SKIP() << "the print port does not write images yet";
  ASSERT_NE(job, "") << out;
  EXPECT_NE(InOrder(job, 0,
                    {"save\n", "%%BeginOPI: 2.0\n%%ImageFileName: (hires.tif)\n",
                     // In the document's order.
                     "%%ImageInks: monochrome 2 (Black) 0.5\n%%+ (Deep Orange) 1.0\n",
                     "%%BeginIncludedImage\n", "%%EndIncludedImage\n%%EndOPI\n", "restore\n"}),
            std::string::npos)
      << job;
}

}  // namespace
