// File types of embedded files: MIME types of files on disk (registry, else the table), and the
// MIME type, extension and Mac codes of embedded files.
#include <fstream>

#include "document/pd_embedded_file.h"
#include "document/tests/docsave_env.h"
#include "platform/win32/win32_registry.h"
#include "support/streams/as_stm_adaptor.h"

using namespace docsave_test;

namespace {

ASAtom A(const char* name) { return ASAtomFromString(name); }

// Packs four letters with the first in the highest byte: "TEXT" gives 0x54455854. The parameter
// type accepts just a four-letter literal plus its terminator, and the unsigned casts keep high
// characters from spreading their sign bit.
constexpr ASUns32 Code(const char (&c)[5]) {
  return (static_cast<ASUns32>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<ASUns32>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<ASUns32>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<ASUns32>(static_cast<unsigned char>(c[3]));
}

// Takes over the returned text and frees it, so results can be compared inline. Null becomes
// "(none)", which keeps "no answer" apart from an empty string.
std::string Take(char* text) {
  std::string value = text ? text : "(none)";
  ASFree(text);
  return value;
}

class FileTypeTest : public DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    // Points registry lookups at a fresh temporary folder, so the results depend on what the test
    // writes there and not on the machine.
    win32::Win32RegistrySetFolder(registry_.path().string());
    doc_ = OpenBytes("in.pdf", ClassicPdf());
  }
  void TearDown() override {
    win32::Win32RegistrySetFolder("");
    DocSaveTest::TearDown();
  }
  CosDoc Cos() { return PDDocGetCosDoc(doc_); }

  // An embedded file named `f` with the Subtype and Mac codes given (0: none).
  PDFileSpec Spec(const char* f, const char* subtype, ASUns32 type, ASUns32 creator) {
    ASStm source = ASMemStmOpenRead("x", 1);
    PDFileSpec spec = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                spec = PDFileSpecNewEmbeddedFromStream(Cos(), source, f, subtype, nullptr,
                                                       nullptr, nullptr, 0, CosNewNull(), nullptr,
                                                       nullptr, nullptr);
              }),
              0u);
    ASStmClose(source);
    // The Mac codes are added to Params after embedding. A code of 0 is left out entirely, so the
    // tests can present a type without a creator and the reverse.
    if (type || creator) {
      const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
      const CosObj mac = CosNewDict(Cos(), 0);
      if (type) CosDictPut(mac, A("Subtype"), CosNewInteger(Cos(), 0, static_cast<ASInt32>(type)));
      if (creator)
        CosDictPut(mac, A("Creator"), CosNewInteger(Cos(), 0, static_cast<ASInt32>(creator)));
      CosDictPut(CosDictGet(stream, A("Params")), A("Mac"), mac);
    }
    return spec;
  }

  // Writes a real file first, since the lookup is given a path on disk, and turns the null atom
  // into "(none)".
  std::string PathMime(const std::string& name) {
    WriteBytes(File(name), "data");
    const ASAtom atom = PDFileSysPathGetMIMEType(nullptr, Path(File(name).string()));
    return atom == ASAtomNull ? "(none)" : ASAtomGetString(atom);
  }

  lark_testing::TempDir registry_;
  PDDoc doc_ = nullptr;
};

}  // namespace

TEST_F(FileTypeTest, MimeTypesComeFromSubtypeMacCodesOrTheName) {
  struct Case {
    const char* what;
    const char* f;
    const char* subtype;
    ASUns32 type, creator;
    const char* mime;
  };
  // Subtype comes first, then the Mac codes, then the name's extension. Several rows share a code,
  // so the row chosen matters: creator GHOW alone gives its first row, image/bmp, but together
  // with an unknown type it gives its last, image/tiff.
  const Case cases[] = {
      {"type and creator", "a", nullptr, Code("TEXT"), Code("ttxt"), "text/plain"},
      {"type alone: first row of the type", "a", nullptr, Code("TEXT"), 0, "text/html"},
      {"unknown type, creator: last creator row", "a", nullptr, Code("ZZZZ"), Code("GHOW"),
       "image/tiff"},
      {"creator alone: first creator row", "a", nullptr, 0, Code("GHOW"), "image/bmp"},
      {"unknown type alone: last row", "a", nullptr, Code("ZZZZ"), 0, "application/zip"},
      {"creator TVOD with an unknown type", "a", nullptr, Code("ZZZZ"), Code("TVOD"),
       "video/quicktime"},
      {"subtype wins", "a.pdf", "image/gif", Code("TEXT"), 0, "image/gif"},
      {"extension of F", "dir/report.PDF", nullptr, 0, 0, "application/pdf"},
      {"nothing to go by", "noext", nullptr, 0, 0, "(none)"},
  };
  for (const Case& c : cases) {
    const PDFileSpec spec = Spec(c.f, c.subtype, c.type, c.creator);
    ASBool noSubtype = 0;
    EXPECT_EQ(Take(PDFileSpecGetMIMEType(spec, &noSubtype)), c.mime) << c.what;
    // The flag reports a missing Subtype even when the type was found another way.
    EXPECT_EQ(noSubtype != 0, c.subtype == nullptr) << c.what;
  }
}

TEST_F(FileTypeTest, ExtensionsAndMacCodesFallBackThroughTheTable) {
  ASBool flag = 0;
  // Just the last extension counts, with its dot and its case as written: `a/b.tar.GZ` gives
  // `.GZ`. The flag stays false because the name itself had one.
  EXPECT_EQ(Take(PDFileSpecGetExtension(Spec("a/b.tar.GZ", nullptr, 0, 0), &flag)), ".GZ");
  EXPECT_FALSE(flag);
  // Without an extension in the name, the Subtype supplies it and the flag turns true.
  EXPECT_EQ(Take(PDFileSpecGetExtension(Spec("noext", "image/GIF", 0, 0), &flag)), ".GIF");
  EXPECT_TRUE(flag);
  EXPECT_EQ(Take(PDFileSpecGetExtension(Spec("noext", nullptr, Code("TEXT"), Code("ttxt")),
                                         nullptr)),
            ".text");
  EXPECT_EQ(Take(PDFileSpecGetExtension(Spec("noext", nullptr, 0, 0), nullptr)), "(none)");

  // Both start at 1, so a reader that left them unset would be noticed.
  ASUns32 type = 1, creator = 1;
  EXPECT_TRUE(PDFileSpecGetMacTypeCreator(Spec("a", "text/plain", 0, 0), &type, &creator, &flag));
  // Written as a number and not with Code(), so the byte order is checked independently: 0x54,
  // 0x45, 0x58, 0x54 are the letters T, E, X, T.
  EXPECT_EQ(type, 0x54455854u);
  EXPECT_EQ(creator, 0x74747874u);
  EXPECT_TRUE(flag);
  EXPECT_TRUE(PDFileSpecGetMacTypeCreator(Spec("a", nullptr, Code("JPEG"), 0), &type, &creator,
                                          &flag));
  EXPECT_EQ(type, Code("JPEG"));
  // One stored code is enough to count as the file's own, so the flag is false although the
  // creator is missing.
  EXPECT_FALSE(flag);
  EXPECT_TRUE(PDFileSpecGetMacTypeCreator(Spec("x.zip", nullptr, 0, 0), &type, &creator, &flag));
  EXPECT_EQ(type, Code("pZIP"));
  EXPECT_FALSE(PDFileSpecGetMacTypeCreator(Spec("x", nullptr, 0, 0), &type, &creator, &flag));
}

TEST_F(FileTypeTest, TheRegistryContentTypeWinsOverTheTable) {
  EXPECT_EQ(PathMime("report.PDF"), "application/pdf");
  EXPECT_EQ(PathMime("picture.Png"), "image/x-png");
  EXPECT_EQ(PathMime("noext"), "(none)");
  // Written after the first lookups of the test, so the new entry must be seen even though `.pdf`
  // was already resolved once from the table.
  std::ofstream(registry_.path() / "HKCU.reg")
      << "[Software\\Classes\\.pdf]\n\"Content Type\"=sz:application/x-registry-pdf\n";
  EXPECT_EQ(PathMime("other.pdf"), "application/x-registry-pdf");
  // The registry now exists but has no entry for `.png`, so the lookup still falls back to the
  // table.
  EXPECT_EQ(PathMime("picture.png"), "image/x-png");
}
