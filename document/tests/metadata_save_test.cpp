/*
 * Saves documents after a metadata update and checks what programs outside the library find in the
 * file. SaveAndRead carries the whole path: update, full save into a test file, copy to disk,
 * pdfinfo to extract the packet, and a Python script that turns it into key=value lines. The tests
 * compare the resulting maps, so a change to the script's keys must be matched in them. The
 * deterministic fixture runs the same path with fixed identifiers.
 */
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "cos/cos_save.h"
#include "cos/tests/cos_open_env.h"
#include "document/tests/metadata_env.h"
#include "test_support.h"

using namespace metadata_test;

namespace {

// The identifiers, format and padding of a saved file's packet, read by pdfinfo and Python.
const char* kReadPacket =
    "import sys, re, xml.etree.ElementTree as E\n"
    "t = sys.stdin.read()\n"
    "root = E.fromstring(t[t.index('<x:xmpmeta'):t.index('</x:xmpmeta>') + 12])\n"
    "mm = '{http://ns.adobe.com/xap/1.0/mm/}'\n"
    "dc = '{http://purl.org/dc/elements/1.1/}'\n"
    "for tag in (mm + 'DocumentID', mm + 'InstanceID', dc + 'format'):\n"
    "  found = [e.text for e in root.iter(tag)]\n"
    "  found += [d.get(tag) for d in root.iter() if d.get(tag)]\n"
    "  print(tag.split('}')[1] + '=' + (found[0] if found else ''))\n"
    "m = re.search(r'(\\s*)<\\?xpacket end', t)\n"
    "print('space=' + str(len(m.group(1)) if m else -1))\n";

class MetadataSaveTest : public MetadataTest {
 protected:
  explicit MetadataSaveTest(ASUns16 deterministic = 0) : MetadataTest(deterministic) {}

  // Saves the document fully after the metadata update; the packet's fields as Python read them
  // from pdfinfo's output, and pdfinfo's own lines.
  std::map<std::string, std::string> SaveAndRead(PDDoc doc, ASBool padded, std::string* info) {
    // The update comes before the save so that the bytes written below already hold the new
    // packet.
    EXPECT_EQ(RaisedBy([&] { PDDocUpdateXMPForSave(doc, padded, 0, 0); }), 0u);
    ASFileClasses::File out = CosTestFile("");
    EXPECT_EQ(RaisedBy([&] {
                CosDocSaveToFile(PDDocGetCosDoc(doc), ASFileClassesGetHandle(out), kCosSaveFull,
                                 nullptr);
              }),
              0u);
    ASFile handle = ASFileClassesGetHandle(out);
    std::string bytes(static_cast<size_t>(ASFileGetEOF(handle)), '\0');
    // Reading starts at the current position, which the save may have left elsewhere.
    ASFileSetPos(handle, 0);
    ASFileRead(handle, bytes.data(), static_cast<ASInt32>(bytes.size()));
    // The counter gives saves within one test separate names: saved1.pdf, then saved2.pdf.
    const std::string path = (dir_ / ("saved" + std::to_string(++saves_) + ".pdf")).string();
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // pdfinfo opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    std::string meta, fields;
    EXPECT_EQ(lark_testing::RunProcess({"pdfinfo", "-meta", path}, "", &meta), 0);
    EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", kReadPacket}, meta, &fields), 0) << meta;
    if (info) lark_testing::RunProcess({"pdfinfo", path}, "", info);
    std::map<std::string, std::string> result;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first '=' only. A property the packet lacks still prints as "DocumentID=",
      // so its key is present with an empty value.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) result[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return result;
  }

  lark_testing::TempDir dir_;
  int saves_ = 0;
};

class MetadataDeterministicSaveTest : public MetadataSaveTest {
 protected:
  MetadataDeterministicSaveTest() : MetadataSaveTest(1) {}
};

// "uuid:" and 36 lower-case hexadecimal digits and hyphens.
bool IsUUIDText(const std::string& text) {
  // 5 characters of prefix and 36 of identifier make 41.
  if (text.size() != 41 || text.rfind("uuid:", 0) != 0) return false;
  for (size_t i = 5; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) && text[i] != '-') return false;
  // isxdigit also accepts A to F, so capitals need this second check.
  return text.find_first_of("ABCDEF") == std::string::npos;
}

}  // namespace

// The first save asks for padding and the second does not, so one document shows both packet sizes
// as well as which identifier changes.
TEST_F(MetadataSaveTest, SavesKeepTheDocumentAndRenewTheInstance) {
  std::vector<InfoEntry> info = {{"Title", "R\xE9sum\xE9"}, {"Producer", "Lark test"}};
  PDDoc doc = NewDoc(&info);
  std::string report;
  const auto first = SaveAndRead(doc, 1, &report);
  const auto second = SaveAndRead(doc, 0, nullptr);
  EXPECT_TRUE(IsUUIDText(first.at("DocumentID"))) << first.at("DocumentID");
  EXPECT_TRUE(IsUUIDText(first.at("InstanceID"))) << first.at("InstanceID");
  EXPECT_TRUE(IsUUIDText(second.at("InstanceID")));
  EXPECT_EQ(first.at("DocumentID"), second.at("DocumentID"));
  EXPECT_NE(first.at("InstanceID"), second.at("InstanceID"));
  EXPECT_EQ(first.at("format"), "application/pdf");
  EXPECT_GE(std::stoi(first.at("space")), 2048);
  EXPECT_LE(std::stoi(second.at("space")), 1);
  // pdfinfo's text is compared as UTF-8, where the single byte E9 of the Info string becomes C3
  // A9.
  EXPECT_NE(report.find("Title:           R\xC3\xA9sum\xC3\xA9"), std::string::npos) << report;
  EXPECT_NE(report.find("Producer:        Lark test"), std::string::npos) << report;
}

TEST_F(MetadataDeterministicSaveTest, IdentifiersAreFixedInDeterministicMode) {
  PDDoc doc = NewDoc();
  const auto saved = SaveAndRead(doc, 0, nullptr);
  EXPECT_EQ(saved.at("DocumentID"), "uuid:11111111-1111-1111-1111-111111111111");
  EXPECT_EQ(saved.at("InstanceID"), "uuid:11111111-1111-1111-1111-111111111111");
}
