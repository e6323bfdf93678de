// Title and Author of documents with a Metadata packet: read from the packet without the XMP
// toolkit where that gives what the toolkit gives, and through the toolkit everywhere else.
#include <fstream>
#include <sstream>

#include "cos/cos_streams.h"
#include "document/pd_catalog.h"
#include "document/pd_xmp_packet_private.h"
#include "document/tests/metadata_env.h"
#include "support/streams/as_stm_adaptor.h"

using namespace metadata_test;

namespace {

std::string FileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string kManual = FileText(LARK_SOURCE_DIR "/document/tests/xmp_packets/tex_manual.xmp");

// A packet of top-level descriptions (each an rdf:Description's attributes and content).
std::string Packet(const std::string& body) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"T\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
         body + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>   \n";
}

std::string DC(const std::string& content) {
  return "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
         content + "</rdf:Description>";
}

std::string Title(const std::string& items) {
  return "<dc:title><rdf:Alt>" + items + "</rdf:Alt></dc:title>";
}

std::string Creators(const std::string& items) {
  return "<dc:creator>\n <rdf:Seq>" + items + "</rdf:Seq>\n</dc:creator>";
}

std::string Dated(const std::string& date) {
  return "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
         "<xmp:MetadataDate>" +
         date + "</xmp:MetadataDate><xmp:ModifyDate>" + date +
         "</xmp:ModifyDate></rdf:Description>";
}

const std::string kTitled = DC(Title("<rdf:li xml:lang=\"x-default\">Packet</rdf:li>"));

struct PacketCase {
  const char* what;
  std::string packet;
  std::vector<InfoEntry> info;
  const char* key;
  const char* answer;  // the C string the reader gives (checked on both paths)
  bool madeXMP;        // whether the read needs the toolkit
  ASInt32 size = 64;
  bool numberInInfo = false;  // an Info entry of a kind the XMP does not take
};

}  // namespace

TEST_F(MetadataTest, InfoReadsWithMetadataAnswerAsTheToolkit) {
  ASSERT_FALSE(kManual.empty());
  const std::string late = "D:20300101000000Z";
  const std::string early = "D:20100101000000Z";
  const std::vector<InfoEntry> noInfo;
  const std::vector<InfoEntry> infoTitle = {{"Title", "Info"}};
  const PacketCase cases[] = {
      // Read from the packet.
      {"manual, title", kManual, {{"Trapped", "False", true}}, "Title", "minim", false},
      {"manual, author", kManual, {{"Trapped", "False", true}}, "Author", "Esger Renkema", false},
      {"manual, short buffer", kManual, {}, "Author", "Esg", false, 4},
      {"x-default among languages",
       Packet(DC(Title("<rdf:li xml:lang=\"de\">Titel</rdf:li>\n"
                       "<rdf:li xml:lang=\"x-default\">Title</rdf:li>"))),
       noInfo, "Title", "Title", false},
      {"first of the creators",
       Packet(DC(Creators("<rdf:li>First</rdf:li><rdf:li xml:lang=\"en\">Second</rdf:li>"))),
       noInfo, "Author", "First", false},
      {"non-ASCII title",
       Packet(DC(Title("<rdf:li xml:lang=\"x-default\">R\xC3\xA9sum\xC3\xA9 &amp; "
                       "\xE6\x97\xA5\xE6\x9C\xAC</rdf:li>"))),
       noInfo, "Title", "\xFE\xFF", false},
      {"Latin-1 title",
       Packet(DC(Title("<rdf:li xml:lang=\"x-default\">R\xC3\xA9sum\xC3\xA9</rdf:li>"))), noInfo,
       "Title", "R\xE9sum\xE9", false},
      {"escaped text", Packet(DC(Title("<rdf:li xml:lang=\"x-default\">A\xE2\x86\x82"
                                       "0042C</rdf:li>"))),
       noInfo, "Title", "ABC", false},
      {"packet over Info without dates", Packet(kTitled), infoTitle, "Title", "Packet", false},
      {"Info where the packet has none", Packet(DC(Creators("<rdf:li>A</rdf:li>"))), infoTitle,
       "Title", "Info", false},
      {"empty default item", Packet(DC(Title("<rdf:li xml:lang=\"x-default\"/>"))), infoTitle,
       "Title", "Info", false},
      {"no creators", Packet(DC(Creators(""))), {{"Author", "Info"}}, "Author", "Info", false},
      {"metadata date later than ModDate", Packet(kTitled + Dated("2020-06-01T12:00:00+02:00")),
       {{"Title", "Info"}, {"ModDate", early}}, "Title", "Packet", false},
      {"ModDate later than metadata date", Packet(kTitled + Dated("2020-06-01T12:00:00Z")),
       {{"Title", "Info"}, {"ModDate", late}}, "Title", "Info", false},
      {"same instant", Packet(kTitled + Dated("2010-01-01T05:30+05:30")),
       {{"Title", "Info"}, {"ModDate", early}}, "Title", "Packet", false},
      {"date alone", Packet(kTitled + Dated("2010-01-02")),
       {{"Title", "Info"}, {"ModDate", early}}, "Title", "Packet", false},
      {"fraction of a second", Packet(kTitled + Dated("2009-12-31T23:59:59.123456789Z")),
       {{"Title", "Info"}, {"ModDate", early}}, "Title", "Info", false},
      {"ModDate without metadata date", Packet(kTitled), {{"Title", "Info"}, {"ModDate", late}},
       "Title", "Info", false},
      {"unreadable ModDate", Packet(kTitled), {{"Title", "Info"}, {"ModDate", "soon"}}, "Title",
       "Packet", false},
      {"metadata date as an attribute",
       Packet(kTitled + "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                        "xmp:MetadataDate=\"2001-01-01T00:00:00Z\"/>"),
       {{"Title", "Info"}, {"ModDate", early}}, "Title", "Info", false},
      // Through the toolkit.
      {"pdf:Title beside dc:title",
       Packet(kTitled + "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
                        "<pdf:Title>Alias</pdf:Title></rdf:Description>"),
       infoTitle, "Title", nullptr, true},
      {"pdf:Author alone",
       Packet("<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
              "pdf:Author=\"Alias\"/>"),
       noInfo, "Author", "Alias", true},
      {"simple dc:title", Packet(DC("<dc:title>Plain</dc:title>")), noInfo, "Title", nullptr,
       true},
      {"no x-default", Packet(DC(Title("<rdf:li xml:lang=\"en\">English</rdf:li>"))), infoTitle,
       "Title", nullptr, true},
      {"x-default in capitals", Packet(DC(Title("<rdf:li xml:lang=\"X-Default\">Caps</rdf:li>"))),
       infoTitle, "Title", nullptr, true},
      {"creators in a bag", Packet(DC("<dc:creator><rdf:Bag><rdf:li>B</rdf:li></rdf:Bag>"
                                      "</dc:creator>")),
       noInfo, "Author", nullptr, true},
      {"property twice", Packet(kTitled + kTitled), infoTitle, "Title", "Info", true},
      {"different subjects",
       Packet(kTitled + "<rdf:Description rdf:about=\"uuid:1\" "
                        "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"><pdf:Producer>P</pdf:Producer>"
                        "</rdf:Description>"),
       infoTitle, "Title", "Packet", true},
      {"broken XML", Packet(kTitled + "<rdf:Description>"), infoTitle, "Title", "Info", true},
      {"comment", Packet("<!-- c -->" + kTitled), infoTitle, "Title", nullptr, true},
      {"no xmpmeta",
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + kTitled +
           "</rdf:RDF>",
       infoTitle, "Title", nullptr, true},
      {"year alone as metadata date", Packet(kTitled + Dated("2020")),
       {{"Title", "Info"}, {"ModDate", early}}, "Title", nullptr, true},
      {"ModDate later, title only in the packet", Packet(kTitled), {{"ModDate", late}}, "Title",
       "Packet", true},
      {"Info with a number", Packet(kTitled), {{"Title", "Info"}}, "Title", "Packet", false, 64,
       true},
      {"Info with a number, ModDate later", Packet(kTitled), {{"Title", "Info"}, {"ModDate", late}},
       "Title", "Info", true, 64, true},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = [&](bool makeFirst, PDDoc* out) {
      PDDoc doc = NewDoc(&c.info);
      *out = doc;
      CosDoc cos = PDDocGetCosDoc(doc);
      ASStm mem = ASMemStmOpenRead(c.packet.data(), static_cast<int32_t>(c.packet.size()));
      CosDictPut(Root(doc), ASAtomFromString("Metadata"),
                 CosNewStream(cos, 1, mem, 0, 0, CosNewNull(), CosNewNull(), 0));
      ASStmClose(mem);
      if (c.numberInInfo)
        CosDictPut(Info(doc), ASAtomFromString("Pages"), CosNewInteger(cos, 0, 3));
      if (makeFirst) RaisedBy([&] { PDDocGetXMP(doc); });
      std::string buffer(static_cast<size_t>(c.size), 'x');
      ASInt32 whole = 0, length = 0;
      EXPECT_EQ(RaisedBy([&] {
                  whole = PDDocGetInfo(doc, c.key, nullptr, 0);
                  length = PDDocGetInfo(doc, c.key, buffer.data(), c.size);
                }),
                0u);
      if (c.answer) EXPECT_EQ(std::string(buffer.c_str()).substr(0, std::strlen(c.answer)), c.answer);
      return std::to_string(whole) + "/" + std::to_string(length) + ":" + buffer;
    };
    PDDoc fresh = nullptr, made = nullptr;
    const std::string answer = read(false, &fresh);
    EXPECT_EQ(answer, read(true, &made));
    EXPECT_EQ(fresh->xmp != nullptr, c.madeXMP);
  }
}

TEST_F(MetadataTest, PlainXMPDatesReadAsTheToolkitReadsThem) {
  PDMetadataToolkitStart();
  struct Case {
    const char* text;
    bool plain;
    MorvaDateTime date;
  };
  const Case cases[] = {
      {"2022-03-03", true, {2022, 3, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"2022-03-03T10:11Z", true, {2022, 3, 3, 10, 11, 0, 0, 0, 0, 0}},
      {"2022-03-03T10:11:12-05:30", true, {2022, 3, 3, 10, 11, 12, -1, 5, 30, 0}},
      {"2022-03-03T10:11:12.5+01:00", true, {2022, 3, 3, 10, 11, 12, 1, 1, 0, 500000}},
      {"2022-03-03T10:11:12", true, {2022, 3, 3, 10, 11, 12, 0, 0, 0, 0}},
      {"2022", false, {}},
      {"2022-03", false, {}},
      {"2022-13-01", false, {}},
      {"2022-03-03T24:00Z", false, {}},
      {"2022-03-03T10:11:12.Z", false, {}},
      {"2022-03-03 10:11:12Z", false, {}},
      {"2022-03-03T10:11:12+0100", false, {}},
      {"2022-03-03T10:11:12Zx", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MorvaDateTime d{};
    ASSERT_EQ(pdxmp::ParsePlainXMPDate(c.text, &d), c.plain);
    if (!c.plain) continue;
    auto fields = [](const MorvaDateTime& t) {
      return std::vector<int32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.tzSign,
                                   t.tzHour, t.tzMinute, t.subSecond});
    };
    EXPECT_EQ(fields(d), fields(c.date));
    MorvaDateTime read{};
    bool found = false;
    EXPECT_EQ(RaisedBy([&] {
                const PDXMP xmp(Packet(Dated(c.text)));
                found = xmp.GetProperty_Date(kXMPNamespaceXMP, "MetadataDate", &read, nullptr);
              }),
              0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(fields(read), fields(d));
  }
}
