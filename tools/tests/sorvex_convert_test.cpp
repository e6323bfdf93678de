#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(SorvexConvert, UsageErrors) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT}, "", &out), 2);
  EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, "a", "b", "c"}, "", &out), 2);
  // Flags are checked before the library starts: a missing or bad level and unknown flags.
  for (const char* bad : {"--level", "--level=2", "--bogus"})
    EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, bad, "in.pdf"}, "", &out), 2) << bad;
  for (const char* level : {"0", "4", "x"})
    EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, "--level", level, "in.pdf"}, "", &out), 2)
        << level;
}

// A missing input is reported with status 1 and nothing on standard output.
TEST(SorvexConvert, ReportsLibraryErrorsWithNonZeroStatus) {
  lark_testing::TempDir dir;
  std::string out;
  const int status = lark_testing::RunProcess(
      {SORVEX_CONVERT, (dir / "missing.pdf").string(), (dir / "out.ps").string()}, "", &out);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.empty());
  // The message names the file and why it cannot be read, not the library's internal error.
  EXPECT_EQ(lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                      (dir / "missing.pdf").string(), (dir / "out.ps").string()},
                                     "", &out),
            1);
  EXPECT_NE(out.find("missing.pdf: No such file or directory"), std::string::npos) << out;
}

// One page of a process fill and a spot fill.
const char kPage[] = R"PY(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
content = b"0 0 1 0 k 20 20 80 160 re f /CS0 cs 1 scn 100 20 80 160 re f"
spot = b"[/Separation /DeepOrange /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0]" \
    b" /C1 [0 0.6 1 0] /N 1 >>]"
open(sys.argv[1], "wb").write(pdfgen.build_shared_pdf([], [{
    "width": 200, "height": 200, "content": content,
    "resources": b"<< /ColorSpace << /CS0 " + spot + b" >> >>"}]))
)PY";

// The job without its creation date, which differs from run to run.
std::string Undated(const std::string& job) {
  std::string out;
  size_t at = 0;
  while (at < job.size()) {
    size_t end = job.find('\n', at);
    end = end == std::string::npos ? job.size() : end + 1;
    if (job.compare(at, 16, "%%CreationDate: ") != 0) out.append(job, at, end - at);
    at = end;
  }
  return out;
}

// Host plates come only from the parameters (sorvex-convert --plates); a variable of the host
// process's environment changes nothing.
TEST(SorvexConvertPlates, OnlyTheParametersAskForPlates) {
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "page.pdf").string();
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess({"python3", "-c", kPage, pdf, LARK_SOURCE_DIR "/testing"}, "", &out),
      0)
      << out;
  const auto convert = [&](const std::vector<std::string>& prefix, const char* name) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {SORVEX_CONVERT});
    if (std::string(name) == "plates") argv.insert(argv.end(), {"--plates", "Cyan,DeepOrange"});
    const std::string ps = (dir / (std::string(name) + ".ps")).string();
    argv.insert(argv.end(), {pdf, ps});
    EXPECT_EQ(lark_testing::RunProcess(argv, "", &out), 0) << name << ": " << out;
    return Undated(lark_testing::ReadFile(ps));
  };
  const std::string plain = convert({}, "plain");
  const std::string withVariable =
      convert({"/usr/bin/env", "LARK_TEST_PLATES=Cyan,Magenta"}, "variable");
  const std::string plates = convert({}, "plates");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(withVariable, plain);
  EXPECT_EQ(plain.find("%%PlateColor:"), std::string::npos);
  EXPECT_NE(plates.find("%%PlateColor: Cyan"), std::string::npos);
  EXPECT_NE(plates.find("%%PlateColor: DeepOrange"), std::string::npos);
}

}  // namespace

// A job of standard-font text converts its code-page text from built-in tables: ICU's common
// library and its data stay unloaded (the dynamic loader's file log shows every library opened).
TEST(SorvexConvert, OrdinaryJobLeavesConverterLibraryUnloaded) {
  static const char kText[] = R"PY(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
open(sys.argv[1], "wb").write(pdfgen.build_pdf([pdfgen._text_page()]))
)PY";
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "text.pdf").string();
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess({"python3", "-c", kText, pdf, LARK_SOURCE_DIR "/testing"}, "", &out),
      0)
      << out;
  ASSERT_EQ(lark_testing::RunProcess({"/bin/sh", "-c", "LD_DEBUG=files exec \"$0\" \"$@\" 2>&1",
                                      SORVEX_CONVERT, "--level", "3", pdf,
                                      (dir / "text.ps").string()},
                                     "", &out),
            0)
      << out;
  ASSERT_NE(out.find("libc.so"), std::string::npos) << "no loader log";
  EXPECT_EQ(out.find("libicuuc"), std::string::npos);
  EXPECT_EQ(out.find("libicudata"), std::string::npos);
}

// Exempi is opened only for a document with metadata that only the toolkit reads: the Info
// entries of the job's header come from the Info dictionary itself when there is none, and a
// plain packet, with the newer Info taken in, is read and written without it. Expat, which reads
// XML, stays unopened too.
TEST(SorvexConvert, MetadataLibraryOpensOnlyForDocumentsWithMetadataOnlyItReads) {
  static const char kDocs[] = R"PY(import sys
sys.path.insert(0, sys.argv[3])
import pdfgen
info = {"Title": "Plain title", "Author": "A. Writer", "ModDate": "D:20240101000000Z"}
page = [{"width": 200, "height": 200, "content": b"0 0 50 50 re f"}]
open(sys.argv[1], "wb").write(pdfgen.build_shared_pdf([], page, info=info))
packet = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
          b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description'
          b' rdf:about="" xmlns:pdf="http://ns.adobe.com/pdf/1.3/" pdf:Producer="P"/></rdf:RDF>'
          b'</x:xmpmeta><?xpacket end="w"?>')
metadata = pdfgen.stream_object(b"/Type /Metadata /Subtype /XML", packet)
open(sys.argv[4], "wb").write(pdfgen.build_shared_pdf([metadata], page, b"/Metadata 3 0 R", info))
titles = packet.replace(b' pdf:Producer="P"/>', b'><dc:title xmlns:dc="http://purl.org/dc/elements/1.1/">'
                        b'<rdf:Alt><rdf:li xml:lang="en">T</rdf:li><rdf:li xml:lang="x-default">T'
                        b'</rdf:li></rdf:Alt></dc:title></rdf:Description>')
metadata = pdfgen.stream_object(b"/Type /Metadata /Subtype /XML", titles)
open(sys.argv[2], "wb").write(pdfgen.build_shared_pdf([metadata], page, b"/Metadata 3 0 R", info))
)PY";
  lark_testing::TempDir dir;
  const std::string plain = (dir / "plain.pdf").string(), rich = (dir / "rich.pdf").string();
  const std::string packet = (dir / "packet.pdf").string();
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess(
          {"python3", "-c", kDocs, plain, rich, LARK_SOURCE_DIR "/testing", packet}, "", &out),
      0)
      << out;
  const auto loaderLog = [&](const std::string& pdf, const std::string& ps) {
    std::string log;
    EXPECT_EQ(lark_testing::RunProcess({"/bin/sh", "-c", "LD_DEBUG=files exec \"$0\" \"$@\" 2>&1",
                                        SORVEX_CONVERT, "--level", "3", pdf, ps},
                                       "", &log),
              0)
        << log;
    EXPECT_NE(log.find("libc.so"), std::string::npos) << "no loader log";
    return log;
  };
  const std::string plainPS = (dir / "plain.ps").string();
  const std::string plainLog = loaderLog(plain, plainPS);
  EXPECT_EQ(plainLog.find("libexempi"), std::string::npos);
  EXPECT_EQ(plainLog.find("libexpat"), std::string::npos);
  const std::string job = lark_testing::ReadFile(plainPS);
  EXPECT_NE(job.find("%%Title: (Plain title)"), std::string::npos);
  EXPECT_NE(job.find("%%For: (A. Writer)"), std::string::npos);
  EXPECT_EQ(loaderLog(packet, (dir / "packet.ps").string()).find("libexempi"), std::string::npos);
  EXPECT_NE(loaderLog(rich, (dir / "rich.ps").string()).find("libexempi"), std::string::npos);
}

// A document whose only cross-reference section is a stream and whose dictionaries live in an
// object stream converts, with that stream's data damaged in the middle or at the start, as its
// undamaged original does (Ghostscript repairs these two too): the scan finds the objects the
// object stream holds and the trailer entries in the damaged stream's dictionary. The damage no
// reader repairs (the file cut to three quarters, the object stream holding the catalog broken)
// stays a clear refusal.
TEST(SorvexConvert, DamagedCrossReferenceStreamConvertsAsTheOriginal) {
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdfgen_objstm.py",
                                      dir.path().string()},
                                     "", &out),
            0)
      << out;
  const auto convert = [&](const std::string& name, std::string* log) {
    return lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                     (dir / (name + ".pdf")).string(),
                                     (dir / (name + ".ps")).string()},
                                    "", log);
  };
  ASSERT_EQ(convert("packed", &out), 0) << out;
  const std::string original = Undated(lark_testing::ReadFile(dir / "packed.ps"));
  for (const char* damaged : {"packed-xref-mid", "packed-xref-start"}) {
    ASSERT_EQ(convert(damaged, &out), 0) << damaged << ": " << out;
    const std::string job = Undated(lark_testing::ReadFile(dir / (std::string(damaged) + ".ps")));
    EXPECT_NE(job.find("%%Pages: 3"), std::string::npos) << damaged;
    EXPECT_EQ(job, original) << damaged;
  }
  // The first page as the original document draws it (page count checked again on the way).
  EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/tools/render_check.py",
                                      (dir / "packed.pdf").string(),
                                      (dir / "packed-xref-mid.ps").string()},
                                     "", &out),
            0)
      << out;
  for (const char* refused : {"packed-cut", "packed-catalog"}) {
    EXPECT_EQ(convert(refused, &out), 1) << refused;
    EXPECT_NE(out.find("could not be repaired. (0x40010005)"), std::string::npos)
        << refused << ": " << out;
  }
}
