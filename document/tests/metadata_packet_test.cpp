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

// A path that cannot be opened gives an empty string and no error, so a test that needs the file
// has to check for that itself.
std::string FileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Read once, before the tests run. LARK_SOURCE_DIR is joined to the path as a neighbouring
// literal, so the build must define it as a quoted string.
const std::string kManual = FileText(LARK_SOURCE_DIR "/document/tests/xmp_packets/tex_manual.xmp");

// A packet of top-level descriptions (each an rdf:Description's attributes and content).
std::string Packet(const std::string& body) {
  // The body is wrapped in the usual processing instructions, with the UTF-8 byte order mark in
  // the begin attribute and white space after the end. That trailing space is accepted, whereas an
  // element or a control character there makes the plain reader refuse the packet in a later test.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"T\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
         body + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>   \n";
}

// The subject is empty, so several such descriptions put side by side in one body describe the
// same document and their properties belong together.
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

// Puts the same date in two properties. The comparison with the Info dictionary's ModDate is about
// MetadataDate, and the tests that write packets also find both dates already in place.
std::string Dated(const std::string& date) {
  return "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
         "<xmp:MetadataDate>" +
         date + "</xmp:MetadataDate><xmp:ModifyDate>" + date +
         "</xmp:ModifyDate></rdf:Description>";
}

// The title says Packet where the Info dictionaries in the tables mostly say Info, so the answer
// itself tells which source was used.
const std::string kTitled = DC(Title("<rdf:li xml:lang=\"x-default\">Packet</rdf:li>"));

// One read of an Info key from a document with both a packet and an Info dictionary. The last two
// members have defaults, so most rows end at madeXMP; a row that sets numberInInfo has to spell
// out the size 64 before it. The size includes the null, so 4 leaves Esg of the author's name.
struct PacketCase {
  const char* what;
  std::string packet;
  std::vector<InfoEntry> info;
  const char* key;
  const char* answer;  // the C string the reader gives, or its start (checked on both paths)
  bool madeXMP;        // whether the read needs the toolkit
  ASInt32 size = 64;
  bool numberInInfo = false;  // an Info entry of a kind the XMP does not take
};

class PlainMetadataTest : public MetadataTest {
 protected:

  // Closes the documents made so far and stops the toolkit, which empties its table of
  // namespaces, so the next read starts as a process that never loaded it.
  void CloseAllAndStopToolkit() {
    // Documents go first because closing one frees its XMP object, which belongs to the toolkit
    // stopped below. Pointers got from NewDoc before this call are dead after it.
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    docs_.clear();
    PDMetadataToolkitTerminate();
  }
};

}  // namespace

// Reads each document twice, once as it stands and once with the toolkit's XMP object made
// beforehand, and expects the same answer from both. The plain path is therefore checked against
// the toolkit as well as against the table, and madeXMP states which packets have to fall back to
// the toolkit.
TEST_F(PlainMetadataTest, InfoReadsWithMetadataAnswerAsTheToolkit) {
  // An unread manual would be an empty packet, and the rows that use it would then test something
  // else.
  ASSERT_FALSE(kManual.empty());
  // Lies after the metadata dates in the table, so an Info title beats the packet's. The rule
  // works entry by entry: with this ModDate and no Title in the Info dictionary, the packet's
  // title still answers.
  const std::string late = "D:20300101000000Z";
  // The pivot of the close comparisons. 05:30 at +05:30 on the same day is this very instant, and
  // a ModDate that is not later leaves the packet in charge. A metadata date of 23:59:59.123456789
  // the evening before is earlier by less than a second, and the Info value wins.
  const std::string early = "D:20100101000000Z";
  // Empty but still passed to NewDoc, so the document has an Info dictionary without entries,
  // which is not the same as having none.
  const std::vector<InfoEntry> noInfo;
  // Answers where the packet has no usable value: no title at all, an empty x-default item, or a
  // title in another language alone. Without a ModDate it does not override a title the packet
  // does have.
  const std::vector<InfoEntry> infoTitle = {{"Title", "Info"}};
  // Two answers depend on the encoding. A title that fits one byte per character comes back that
  // way, while one with Japanese characters comes back as UTF-16 after the bytes FE FF; its first
  // letter begins with a null byte, so the C string ends after those two. In the escaped title the
  // character U+2182 and the digits 0042 after it stand for B. That literal is split in two
  // because the digits would otherwise be taken into the escape before them.
  const PacketCase cases[] = {
      // Read from the packet.
      {"manual, title", kManual, {{"Trapped", "False", true}}, "Title", "minim", false},
      {"manual, author", kManual, {{"Trapped", "False", true}}, "Author", "Esger Renkema", false},
      {"manual, short buffer", kManual, {}, "Author", "Esg", false, 4},
      {"x-default alone", Packet(DC(Title("<rdf:li xml:lang=\"x-default\">Title</rdf:li>\n"))),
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
      {"escaped text",
       Packet(DC(Title("<rdf:li xml:lang=\"x-default\">A\xE2\x86\x82"
                       "0042C</rdf:li>"))),
       noInfo, "Title", "ABC", false},
      {"packet over Info without dates", Packet(kTitled), infoTitle, "Title", "Packet", false},
      {"Info where the packet has none", Packet(DC(Creators("<rdf:li>A</rdf:li>"))), infoTitle,
       "Title", "Info", false},
      {"empty default item", Packet(DC(Title("<rdf:li xml:lang=\"x-default\"/>"))), infoTitle,
       "Title", "Info", false},
      {"no creators", Packet(DC(Creators(""))), {{"Author", "Info"}}, "Author", "Info", false},
      {"metadata date later than ModDate",
       Packet(kTitled + Dated("2020-06-01T12:00:00+02:00")),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Packet",
       false},
      {"ModDate later than metadata date",
       Packet(kTitled + Dated("2020-06-01T12:00:00Z")),
       {{"Title", "Info"}, {"ModDate", late}},
       "Title",
       "Info",
       false},
      {"same instant",
       Packet(kTitled + Dated("2010-01-01T05:30+05:30")),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Packet",
       false},
      {"date alone",
       Packet(kTitled + Dated("2010-01-02")),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Packet",
       false},
      {"fraction of a second",
       Packet(kTitled + Dated("2009-12-31T23:59:59.123456789Z")),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Info",
       false},
      {"ModDate without metadata date",
       Packet(kTitled),
       {{"Title", "Info"}, {"ModDate", late}},
       "Title",
       "Info",
       false},
      {"unreadable ModDate",
       Packet(kTitled),
       {{"Title", "Info"}, {"ModDate", "soon"}},
       "Title",
       "Packet",
       false},
      {"metadata date as an attribute",
       Packet(kTitled +
              "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
              "xmp:MetadataDate=\"2001-01-01T00:00:00Z\"/>"),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Info",
       false},
      // Aliases and packets without xmpmeta read plainly; the rest through the toolkit.
      {"pdf:Title beside dc:title",
       Packet(kTitled +
              "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
              "<pdf:Title>Alias</pdf:Title></rdf:Description>"),
       infoTitle, "Title", "Packet", false},
      {"pdf:Author alone",
       Packet("<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
              "pdf:Author=\"Alias\"/>"),
       noInfo, "Author", "Alias", false},
      {"simple dc:title", Packet(DC("<dc:title>Plain</dc:title>")), noInfo, "Title", "Plain",
       false},
      {"simple dc:creator", Packet(DC("<dc:creator>One</dc:creator>")), noInfo, "Author", "One",
       false},
      {"empty simple dc:title", Packet(DC("<dc:title/>")), infoTitle, "Title", "Info", false},
      {"simple dc:title in a language", Packet(DC("<dc:title xml:lang=\"en\">E</dc:title>")),
       infoTitle, "Title", "Info", true},
      // Only the x-default item answers for the title.
      {"no x-default", Packet(DC(Title("<rdf:li xml:lang=\"en\">English</rdf:li>"))), infoTitle,
       "Title", "Info", false},
      {"x-default before another language",
       Packet(DC(Title("<rdf:li xml:lang=\"x-default\">Title</rdf:li>\n"
                       "<rdf:li xml:lang=\"de-CH\">Titel</rdf:li>"))),
       noInfo, "Title", "Title", true},
      {"x-default after another language",
       Packet(DC(Title("<rdf:li xml:lang=\"de\">Titel</rdf:li>\n"
                       "<rdf:li xml:lang=\"x-default\">Title</rdf:li>"))),
       noInfo, "Title", "Title", true},
      {"x-default in capitals", Packet(DC(Title("<rdf:li xml:lang=\"X-Default\">Caps</rdf:li>"))),
       infoTitle, "Title", "Caps", true},
      {"creators in a bag",
       Packet(DC("<dc:creator><rdf:Bag><rdf:li>B</rdf:li></rdf:Bag>"
                 "</dc:creator>")),
       noInfo, "Author", "B", true},
      {"property twice", Packet(kTitled + kTitled), infoTitle, "Title", "Info", true},
      {"different subjects",
       Packet(kTitled + "<rdf:Description rdf:about=\"uuid:1\" "
                        "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"><pdf:Producer>P</pdf:Producer>"
                        "</rdf:Description>"),
       infoTitle, "Title", "Packet", true},
      {"broken XML", Packet(kTitled + "<rdf:Description>"), infoTitle, "Title", "Info", true},
      {"comment", Packet("<!-- c -->" + kTitled), infoTitle, "Title", "Packet", true},
      {"no xmpmeta",
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + kTitled +
           "</rdf:RDF>",
       infoTitle, "Title", "Packet", false},
      // A metadata date of the year alone is no date to compare: the Info value stands.
      {"year alone as metadata date",
       Packet(kTitled + Dated("2020")),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Info",
       true},
      {"ModDate later, title only in the packet",
       Packet(kTitled),
       {{"ModDate", late}},
       "Title",
       "Packet",
       false},
      {"ModDate later, author only in the packet",
       Packet(DC(Creators("<rdf:li>A</rdf:li>"))),
       {{"ModDate", late}, {"Title", "T"}},
       "Author",
       "A",
       false},
      {"ModDate later, an Info entry only the toolkit takes in",
       Packet(kTitled),
       {{"ModDate", late}, {"Subject", "a\x01"}},
       "Title",
       "Packet",
       true},
      {"Info with a number",
       Packet(kTitled),
       {{"Title", "Info"}},
       "Title",
       "Packet",
       false,
       64,
       true},
      // An empty metadata date fails the comparison with a later ModDate in the toolkit, which
      // then makes the XMP from the Info alone.
      {"empty metadata date",
       Packet(kTitled +
              "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
              "<xmp:MetadataDate/></rdf:Description>"),
       {{"Title", "Info"}, {"ModDate", early}},
       "Title",
       "Info",
       false},
      {"empty metadata date, no ModDate",
       Packet(kTitled +
              "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
              "<xmp:MetadataDate/></rdf:Description>"),
       infoTitle, "Title", "Packet", false},
      // A packet the toolkit's parse fails on: the XMP is made from the Info alone.
      {"a reference to a control character", Packet(kTitled + DC("<dc:format>&#31;</dc:format>")),
       infoTitle, "Title", "Info", false},
      {"a reference to a control character, no Info title",
       Packet(kTitled + DC("<dc:format>&#31;</dc:format>")),
       {{"ModDate", late}},
       "Title",
       "",
       false},
      {"Info with a number, ModDate later",
       Packet(kTitled),
       {{"Title", "Info"}, {"ModDate", late}},
       "Title",
       "Info",
       true,
       64,
       true},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes the document, reads the key and answers the text of InfoRead, which holds both lengths
    // and the whole buffer. Comparing that text also covers the bytes after the null, which stay x
    // if the read did not touch them.
    auto read = [&](bool makeFirst, PDDoc* out) {
      PDDoc doc = NewDoc(&c.info);
      *out = doc;
      CosDoc cos = PDDocGetCosDoc(doc);
      ASStm mem = ASMemStmOpenRead(c.packet.data(), static_cast<int32_t>(c.packet.size()));
      CosDictPut(Root(doc), ASAtomFromString("Metadata"),
                 CosNewStream(cos, 1, mem, 0, 0, CosNewNull(), CosNewNull(), 0));
      ASStmClose(mem);
      // An integer in the Info dictionary, which as a rule holds strings and names. It matters
      // once a later ModDate makes the Info dictionary's entries count: that row goes through the
      // toolkit, and the row without a ModDate does not.
      if (c.numberInInfo)
        CosDictPut(Info(doc), ASAtomFromString("Pages"), CosNewInteger(cos, 0, 3));
      // Forces the toolkit path. The error code is dropped, because what counts is the answer of
      // the read that follows.
      if (makeFirst) RaisedBy([&] { PDDocGetXMP(doc); });
      const std::string answer = InfoRead(doc, c.key, c.size);
      // The part before the first colon is the two lengths, so a colon in the value itself does no
      // harm.
      const std::string buffer = answer.substr(answer.find(':') + 1);
      // Going through c_str cuts the buffer at its first null, and the cut to the answer's length
      // makes this a check of the start, which the UTF-16 title needs.
      EXPECT_EQ(std::string(buffer.c_str()).substr(0, std::strlen(c.answer)), c.answer);
      return answer;
    };
    PDDoc fresh = nullptr, made = nullptr;
    // The plain read has to come before the other one: making the XMP object starts the toolkit,
    // and from then on the plain reader refuses packets.
    const std::string answer = read(false, &fresh);
    EXPECT_EQ(answer, read(true, &made));
    // The document holds an XMP object only if its read went through the toolkit. Without this
    // check a plain reader that refused everything would still give the right answers.
    EXPECT_EQ(fresh->xmp != nullptr, c.madeXMP);
    CloseAllAndStopToolkit();
  }
}

TEST_F(PlainMetadataTest, PlainXMPDatesReadAsTheToolkitReadsThem) {
  // The rows build PDXMP objects directly, without a document whose reading would start the
  // toolkit for them.
  PDMetadataToolkitStart();
  struct Case {
    const char* text;
    bool plain;
    MorvaDateTime date;
  };
  // The fields stand in the order that the lambda below lists them: date, time, sign, hours and
  // minutes of the offset, then the fraction. So -05:30 is -1, 5, 30, and .5 is 500000 millionths
  // of a second. The refused rows include a year or a month alone, hour 24, a point without
  // digits, and an offset without its colon.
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
    // Asserted, since the comparisons below need a parsed date. A refused text ends its round
    // here, and nothing is claimed about how the toolkit reads it.
    ASSERT_EQ(pdxmp::ParsePlainXMPDate(c.text, &d), c.plain);
    if (!c.plain) continue;
    // Turns the date into a list, so that a failed comparison prints the fields.
    auto fields = [](const MorvaDateTime& t) {
      return std::vector<int32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.tzSign,
                                   t.tzHour, t.tzMinute, t.subSecond});
    };
    EXPECT_EQ(fields(d), fields(c.date));
    MorvaDateTime read{};
    bool found = false;
    EXPECT_EQ(RaisedBy([&] {
                // The date goes through a whole packet, so the toolkit's own reading of the
                // property is compared with the plain parser's, and not just with the table.
                const PDXMP xmp(Packet(Dated(c.text)));
                found = xmp.GetProperty_Date(kXMPNamespaceXMP, "MetadataDate", &read, nullptr);
              }),
              0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(fields(read), fields(d));
  }
}

namespace {

// The job's changes to its copy of a document's metadata, made through the toolkit.
std::string ThroughToolkit(const std::string& packet, const MorvaDateTime& date) {
  std::string out;
  EXPECT_EQ(RaisedBy([&] {
              PDDocStartXMPToolkit();
              // The packet is read, written and read again before it is changed, because the job
              // works on a copy made from the written text. The plain tree has to match the result
              // of both passes, including whatever the toolkit puts in order on the way.
              const PDXMP read(packet);
              PDXMP xmp(XMPSerialize(read));
              // The same changes in the same order as in WithoutToolkit. The two results are
              // compared byte for byte, so a change to one function needs the same change in the
              // other.
              for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"})
                xmp.SetProperty_Date(kXMPNamespaceXMP, key, date, 0);
              xmp.SetProperty(pdxmp::kXMPNamespaceDC, "format", "application/postscript", 0);
              xmp.DeleteProperty(kXMPNamespacePDF, "Producer");
              xmp.DeleteProperty(kXMPNamespacePDF, "Trapped");
              // Without padding and with plain line feeds, the form that the plain tree's
              // Serialize has to produce.
              xmp.SerializeToBuffer(&out, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
            }),
            0u);
  return out;
}

// Every byte from 0x80 up, each alone between full stops.
std::string HighBytes() {
  // The full stops keep neighbours from joining into a valid UTF-8 sequence, so each of the 128
  // bytes is read on its own. The counter is an int because a byte could not pass 0xFF to end the
  // loop.
  std::string text;
  for (int b = 0x80; b <= 0xFF; ++b) {
    text.push_back(static_cast<char>(b));
    text.push_back('.');
  }
  return text;
}

// Has to run while the toolkit is stopped, since ParsePlainPacket refuses packets otherwise. A
// refusal at some step gives a text in angle brackets that no packet equals, so the failed
// comparison names the step.
std::string WithoutToolkit(const std::string& packet, const MorvaDateTime& date) {
  PDPlainXMP xmp;
  if (!pdxmp::ParsePlainPacket(packet, &xmp)) return "<not plain>";
  for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"})
    if (!xmp.SetDate(kXMPNamespaceXMP, key, date)) return "<date refused>";
  if (!xmp.SetText(pdxmp::kXMPNamespaceDC, "format", "application/postscript"))
    return "<format refused>";
  xmp.Delete(kXMPNamespacePDF, "Producer");
  xmp.Delete(kXMPNamespacePDF, "Trapped");
  return xmp.Serialize();
}

// A plain C string: between two literals it has to be wrapped in std::string, because two pointers
// cannot be added.
const char* const kPDFNS = "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";

}  // namespace

// Makes the job's changes to each packet twice, in the plain tree and in the toolkit, and expects
// identical text. Equal meaning is not enough: the order of schemas and properties, the prefixes
// and the escapes have to agree too.
TEST_F(PlainMetadataTest, PlainPacketsAreChangedAndWrittenAsTheToolkitDoes) {
  const MorvaDateTime local{2026, 12, 15, 3, 15, 45, 0, 0, 0, 0};
  // Tests the written form of an offset west of Greenwich, -05:30, and of a fraction: 250000
  // millionths are a quarter of a second.
  const MorvaDateTime zoned{2026, 1, 2, 3, 4, 0, -1, 5, 30, 250000};
  // Hour, minute and second are all zero here, yet the date has to be written just as the toolkit
  // writes it.
  const MorvaDateTime midnight{2026, 1, 2, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::string packet;
    MorvaDateTime date;
  };
  // The rows go from plain changes to repairs made while reading. In the first kind, Producer and
  // Trapped may be the pdf schema's last properties, or Keywords may remain beside them. In the
  // second, a uuid subject meets an instance identifier, Dublin Core values written singly stand
  // where arrays belong, aliases stand beside or in place of the properties they mean, and bytes
  // that are not UTF-8 are read as single characters. No expected text is written down, as the
  // toolkit supplies it.
  const Case cases[] = {
      {"manual", kManual, local},
      {"zoned date, fraction", kManual, zoned},
      {"midnight", kManual, midnight},
      {"producer and trapped go, their schema with them",
       Packet(kTitled + "<rdf:Description rdf:about=\"\" " + kPDFNS +
              " pdf:Producer=\"P\"><pdf:Trapped>False</pdf:Trapped></rdf:Description>"),
       local},
      {"producer goes, keywords stay",
       Packet("<rdf:Description rdf:about=\"\" " + std::string(kPDFNS) +
              "><pdf:Keywords>k</pdf:Keywords><pdf:Producer>P</pdf:Producer></rdf:Description>" +
              kTitled),
       local},
      {"dates and format in place",
       Packet(Dated("2001-02-03T04:05:06Z") +
              DC("<dc:format>application/pdf</dc:format>" +
                 Creators("<rdf:li>A &amp; B &lt;C&gt; \"q\" 'a'</rdf:li>"))),
       local},
      {"texts with marks, tabs, new lines and other scripts",
       Packet("<rdf:Description rdf:about=\"\" xmlns:q=\"http://example.com/q#\" "
              "q:attr=\"x &amp; y &quot;z&quot; &#9;\">"
              "<q:text>line&#10;next&#9;tab &gt; \xE2\x80\x99\xE6\x97\xA5</q:text>"
              "<q:empty/><q:lang xml:lang=\"en-GB\">colour</q:lang><q:none xml:lang=\"fr\"/>"
              "</rdf:Description>"),
       local},
      {"structures, arrays, empties and nested namespaces",
       Packet(
           "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
           "xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\" "
           "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\">"
           "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><stRef:documentID>d</stRef:documentID>"
           "<stRef:instanceID/></xmpMM:DerivedFrom>"
           "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved"
           "</stEvt:action></rdf:li><rdf:li rdf:parseType=\"Resource\"/></rdf:Seq></xmpMM:History>"
           "<xmpMM:Ingredients><rdf:Bag/></xmpMM:Ingredients>"
           "<xmpMM:Pantry rdf:parseType=\"Resource\"/>"
           "</rdf:Description>" +
           kTitled),
       local},
      {"references, line ends and quotes",
       Packet("<rdf:Description rdf:about='' xmlns:q='http://example.com/q#' "
              "q:attr='a\r\nb\tc &#65; \"&apos;'><q:text>\r\none\rtwo\r\n&#13;&#233;"
              "&#128512;</q:text ></rdf:Description >"),
       local},
      {"one namespace under two prefixes, a standard one under its own",
       Packet("<rdf:Description rdf:about=\"\" xmlns:mine=\"http://example.com/m/\" "
              "xmlns:m=\"http://example.com/m/\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">"
              "<m:a rdf:parseType=\"Resource\"><mine:b>1</mine:b></m:a>"
              "<xap:CreatorTool>T</xap:CreatorTool></rdf:Description>"),
       local},
      {"a distiller's packet: the line-end note, a uuid subject, attributes",
       "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n" +
           std::string(pdxmp::kLineEndFilterInstruction) +
           "\n<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='T'>\n"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
           "xmlns:iX='http://ns.adobe.com/iX/1.0/'>\n"
           "<rdf:Description rdf:about='uuid:567be033-effc-11ec-0000-1832b197e448' "
           "xmlns:pdf='http://ns.adobe.com/pdf/1.3/'><pdf:Producer>GS</pdf:Producer>\n"
           "<pdf:Keywords></pdf:Keywords>\n</rdf:Description>\n"
           "<rdf:Description rdf:about='uuid:567be033-effc-11ec-0000-1832b197e448' "
           "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' "
           "xmpMM:DocumentID='uuid:567be033-effc-11ec-0000-1832b197e448'/>\n"
           "<rdf:Description rdf:about='uuid:567be033-effc-11ec-0000-1832b197e448' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='application/pdf'><dc:title>"
           "<rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title>"
           "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>",
       local},
      {"a uuid subject over an instance identifier",
       Packet(
           "<rdf:Description rdf:about=\"uuid:7\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">"
           "<xmpMM:InstanceID>old</xmpMM:InstanceID><xmpMM:DocumentID>d</xmpMM:DocumentID>"
           "</rdf:Description>"),
       local},
      {"a bare UUID subject",
       Packet("<rdf:Description rdf:about=\"5e4b0776-8316-11ea-0000-558daab8dedd\" " +
              std::string(kPDFNS) + "><pdf:Keywords>k</pdf:Keywords></rdf:Description>"),
       local},
      {"a profile's packet: schemas declared and not used, texts in one language",
       Packet(
           "<rdf:Description rdf:about=\"\" " + std::string(kPDFNS) +
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
           " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
           " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
           " xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\""
           " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\""
           " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\""
           " xmlns:prism=\"http://prismstandard.org/namespaces/basic/3.0/\">\n"
           " <pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
           "<pdfaSchema:prefix>prism</pdfaSchema:prefix><pdfaSchema:property><rdf:Seq>"
           "<rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>pageCount</pdfaProperty:name>"
           "</rdf:li></rdf:Seq></pdfaSchema:property></rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
           " <pdf:Producer>P</pdf:Producer>\n"
           " <dc:creator><rdf:Seq><rdf:li xml:lang=\"en-US\">A</rdf:li></rdf:Seq></dc:creator>\n"
           " " +
           Title("<rdf:li xml:lang=\"en-US\">T</rdf:li>") +
           "\n"
           " <dc:language><rdf:Bag><rdf:li>en-US</rdf:li></rdf:Bag></dc:language>\n"
           " <xmp:MetadataDate>2022-11-03T19:54:23+01:00</xmp:MetadataDate>\n"
           " <prism:pageCount>35</prism:pageCount>\n</rdf:Description>"),
       local},
      {"simple values where Dublin Core has arrays",
       Packet(DC("<dc:format>application/pdf</dc:format><dc:creator>A &amp; B</dc:creator>"
                 "<dc:description/><dc:title>T</dc:title><dc:subject>s</dc:subject>"
                 "<dc:date>2022-11-22</dc:date>")),
       local},
      {"bytes that are no UTF-8, read as the Windows Latin page's characters",
       Packet("<rdf:Description rdf:about=\"\" xmlns:q=\"http://example.com/q#\" "
              "q:attr=\"M\xE9hats\"><q:all>" +
              HighBytes() +
              "</q:all><q:cut>x\xE9\xA9y \xF0\x9F\x98y \xC0z \xC3</q:cut></rdf:Description>"),
       local},
      {"hexadecimal references the toolkit leaves to its parser",
       Packet("<rdf:Description rdf:about=\"\" xmlns:q=\"http://example.com/q#\" "
              "q:attr=\"a&#xA;b&#x9;c&#x00e9;\"><q:text>a&#xA;b&#x0D;c&#x0a;d&#x00A;e&#x0041;"
              "&#x1F600;&#x100;</q:text></rdf:Description>"),
       local},
      {"a distiller's packet of old: the RDF its root, an unqualified about, default namespaces, "
       "aliases of properties it holds and of one it lacks, arrays as attributes",
       "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d' bytes='1019'?><rdf:RDF "
       "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
       "xmlns:iX='http://ns.adobe.com/iX/1.0/'><rdf:Description about='' "
       "xmlns='http://ns.adobe.com/pdf/1.3/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
       "pdf:CreationDate='2004-07-21T15:09:42Z' pdf:ModDate='2004-07-21T15:09:42Z' "
       "pdf:Producer='Distiller' pdf:Author='D A' pdf:Creator='Draw' pdf:Title='E.eps'/>\n"
       "<rdf:Description about='' xmlns='http://ns.adobe.com/xap/1.0/' "
       "xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:CreateDate='2004-07-21T15:09:42Z' "
       "xap:ModifyDate='2004-07-21T15:09:42Z' xap:Author='D A' "
       "xap:MetadataDate='2004-07-21T15:09:42Z'><xap:Title><rdf:Alt><rdf:li "
       "xml:lang='x-default'>E.eps</rdf:li></rdf:Alt></xap:Title></rdf:Description>\n"
       "<rdf:Description about='' xmlns='http://purl.org/dc/elements/1.1/' "
       "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:creator='D A' dc:title='E.eps'/>\n"
       "</rdf:RDF><?xpacket end='r'?>",
       local},
      {"alternatives of one value in several languages: the default swapped with the first",
       Packet(
           DC(Title("<rdf:li xml:lang=\"en\">T</rdf:li><rdf:li xml:lang=\"x-default\">T</rdf:li>") +
              "<dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">R</rdf:li><rdf:li "
              "xml:lang=\"de-CH\">R</rdf:li><rdf:li xml:lang=\"it\">R</rdf:li><rdf:li "
              "xml:lang=\"x-default\">R</rdf:li><rdf:li xml:lang=\"en\">R</rdf:li></rdf:Alt>"
              "</dc:description>")),
       local},
      {"Dublin Core arrays written as attributes, one empty",
       Packet("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "dc:subject=\"s\" dc:date=\"2001-01-01\" dc:description=\"\" dc:rights=\"r\" "
              "dc:language=\"en\"/>"),
       local},
      {"aliases of properties missing, moved in their schemas' order",
       Packet("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "dc:format=\"f\"/><rdf:Description rdf:about=\"\" " +
              std::string(kPDFNS) +
              " pdf:Author=\"A\" pdf:Subject=\"S\" pdf:Creator=\"C\" pdf:Title=\"T\" "
              "pdf:CreationDate=\"2004-07-21T15:09:42Z\" pdf:Keywords=\"k\"/>"
              "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">"
              "<xap:Format>F</xap:Format><xap:Keywords>K</xap:Keywords>"
              "</rdf:Description>"),
       local},
      {"an alias of a property the packet holds goes, whatever its value",
       Packet("<rdf:Description rdf:about=\"\" " + std::string(kPDFNS) +
              " pdf:Title=\"A\" pdf:Creator=\"C\"/>" +
              DC(Title("<rdf:li xml:lang=\"x-default\">B</rdf:li>")) +
              "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
              "xap:CreatorTool=\"T\"/>"),
       local},
      {"a description and rights written as lists become alternatives",
       Packet(
           DC("<dc:description><rdf:Seq><rdf:li>a &amp; b</rdf:li></rdf:Seq></dc:description>"
              "<dc:rights><rdf:Bag><rdf:li xml:lang=\"en-GB\">mine</rdf:li></rdf:Bag></dc:rights>" +
              Title("<rdf:li xml:lang=\"x-default\">T</rdf:li>"))),
       local},
      {"a uuid subject without the media-management schema",
       Packet("<rdf:Description rdf:about=\"uuid:AB-7\" " + std::string(kPDFNS) +
              "><pdf:Keywords>k</pdf:Keywords></rdf:Description>" +
              "<rdf:Description rdf:about=\"uuid:AB-7\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
              "<xmp:CreatorTool>T</xmp:CreatorTool></rdf:Description>"),
       local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed before each plain round, because the toolkit round of the case before left the
    // toolkit running.
    CloseAllAndStopToolkit();
    const std::string plain = WithoutToolkit(c.packet, c.date);
    // The toolkit starts from an empty table as well, so prefixes registered for one packet cannot
    // show up in the text of the next.
    CloseAllAndStopToolkit();
    EXPECT_EQ(plain, ThroughToolkit(c.packet, c.date));
  }
  CloseAllAndStopToolkit();
}

namespace {

// The job's changes to a document's metadata: the dates (when the job has one), the format,
// no producer or trapping.
template <typename SetDate, typename SetFormat, typename Delete>
void JobChanges(const MorvaDateTime* date, SetDate setDate, SetFormat setFormat, Delete erase) {
  // Both ways of changing the metadata pass their own operations to this one sequence, so they
  // cannot drift apart. A null date leaves the three dates as the packet and the Info dictionary
  // gave them, which lets the undated rounds show the dates taken in.
  if (date)
    for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"}) setDate(key, *date);
  setFormat("application/postscript");
  erase("Producer");
  erase("Trapped");
}

}  // namespace

// A document whose Info dictionary is newer than its packet: the plain tree takes the Info in
// (through the toolkit's aliases for the pdf namespace) and is written as the toolkit writes
// the XMP it makes of both, or is refused where the toolkit may do otherwise.
TEST_F(PlainMetadataTest, NewerInfoIsTakenInAsTheToolkitTakesItIn) {
  const MorvaDateTime jobDate{2026, 12, 15, 3, 15, 45, 0, 0, 0, 0};
  // A packet with nothing that the Info dictionary sets, so the properties have to be made anew.
  // The identifier shows whether the packet's own contents were kept.
  const std::string ids =
      "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">"
      "<xmpMM:DocumentID>uuid:1</xmpMM:DocumentID></rdf:Description>";
  // Older than the ModDate of each Info list below, so the Info entries are the ones to take in.
  const std::string datedOld = Dated("2001-02-03T04:05:06+01:00");
  // Holds values for the title, the description, the creators, the keywords and the producer, so
  // the entries have to replace them. The two creators also show what one Author does to a longer
  // list.
  const std::string full = Packet(
      datedOld +
      DC(Title("<rdf:li xml:lang=\"x-default\">Old title</rdf:li>") +
         "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt>"
         "</dc:description>" +
         Creators("<rdf:li>Old one</rdf:li><rdf:li>Two</rdf:li>")) +
      "<rdf:Description rdf:about=\"\" " + kPDFNS +
      "><pdf:Keywords>old</pdf:Keywords><pdf:Producer>P</pdf:Producer></rdf:Description>" + ids);
  // The length is given because the text contains null bytes: two for the byte order mark and ten
  // for R, é, a Japanese character, a tab and x, twelve in all.
  const std::string utf16 = std::string("\xFE\xFF\x00R\x00\xE9\x65\xE5\x00\t\x00x", 12);
  // Covers the kinds of value an Info dictionary has: plain text, text with characters that XML
  // must escape, bytes above 0x7F, dates with an offset and in UTC, and Trapped, which is a name
  // and not a string.
  const std::vector<InfoEntry> standard = {{"Title", "New title"},
                                           {"Author", "Me & you <us>"},
                                           {"Subject", "About \x93this\x94"},
                                           {"Keywords", "a, b"},
                                           {"Creator", "TeX"},
                                           {"Producer", "pdfTeX"},
                                           {"CreationDate", "D:20050607080910+02'00'"},
                                           {"ModDate", "D:20250607080910Z"},
                                           {"Trapped", "False", true}};
  // The awkward entries: keys outside the standard set, one of them with a space, which no XML
  // name may hold; a creation date that is no date, a ModDate of a year alone, an empty author,
  // and a text with different line ends and a tab.
  const std::vector<InfoEntry> own = {{"PTEX.Fullbanner", "This is pdfTeX"},
                                      {"Two words", "x"},
                                      {"Title", utf16},
                                      {"CreationDate", "soon"},
                                      {"ModDate", "D:2025"},
                                      {"Author", ""},
                                      {"Lines", "a\nb\r\nc\td"}};
  struct Case {
    const char* what;
    std::string packet;
    std::vector<InfoEntry> info;
    bool plain;  // whether the plain tree takes it in
  };
  // The refused rows mark the limits of the plain tree: a control character in a value, a key with
  // letters beyond ASCII in valid UTF-8, and a title set over a list or over several languages.
  // Near them stand rows it does take, such as a key with a lone high byte and a subject set over
  // a description written as a list. Packets that the toolkit fails to parse are taken too, as the
  // Info dictionary alone supplies the XMP.
  const Case cases[] = {
      {"every standard entry over their properties", full, standard, true},
      {"every standard entry where the packet has none", Packet(ids), standard, true},
      {"into empty arrays",
       Packet(DC(Creators("")) + ids),
       {{"Author", "A"}, {"ModDate", "D:2026"}},
       true},
      {"own keys, other scripts, texts that are no dates, an empty author", Packet(datedOld + ids),
       own, true},
      {"the manual", kManual, standard, true},
      {"a control character", Packet(ids), {{"Title", "a\x01z"}, {"ModDate", "D:2026"}}, false},
      {"a key that is no UTF-8", Packet(ids), {{"Caf\xE9", "x"}, {"ModDate", "D:2026"}}, true},
      {"a key of letters beyond ASCII",
       Packet(ids),
       {{"Caf\xC3\xA9", "x"}, {"ModDate", "D:2026"}},
       false},
      // Packets the toolkit's parse fails on: the XMP is the Info's alone.
      {"a reference to a control character in an attribute",
       Packet(datedOld +
              "<rdf:Description rdf:about=\"5\" xmlns:xapMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
              "xapMM:DocumentID=\"uuid:\xE9&#16;\"/>"),
       standard, true},
      {"a reference to a control character in a text",
       Packet(ids + DC("<dc:format>&#31;</dc:format>")), own, true},
      {"an empty metadata date",
       Packet(
           ids + DC(Title("<rdf:li xml:lang=\"x-default\">T</rdf:li>")) +
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:q=\"http://example.com/q#\"><xmp:MetadataDate/><q:a>1</q:a></rdf:Description>"),
       standard, true},
      {"a title that is no alternative",
       Packet(ids + DC("<dc:title><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></dc:title>")),
       {{"Title", "y"}, {"ModDate", "D:2026"}},
       false},
      {"a title over an alternative of several languages",
       Packet(ids + DC(Title("<rdf:li xml:lang=\"en\">x</rdf:li><rdf:li xml:lang=\"x-default\">x"
                             "</rdf:li>"))),
       {{"Title", "y"}, {"ModDate", "D:2026"}},
       false},
      {"a subject over a description written as a list",
       Packet(ids + DC("<dc:description><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></dc:description>")),
       {{"Subject", "y"}, {"ModDate", "D:2026"}},
       true},
      {"an empty subject over a description written as a list",
       Packet(ids + DC("<dc:description><rdf:Bag><rdf:li>()</rdf:li></rdf:Bag></dc:description>")),
       {{"Title", ""}, {"Subject", ""}, {"ModDate", "D:2026"}},
       true},
      {"a description written as a list, no subject",
       Packet(ids + DC("<dc:description><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></dc:description>")),
       {{"Title", "t"}, {"ModDate", "D:2026"}},
       true},
  };
  for (const Case& c : cases) {
    // Each row runs with and without a job date. The dated round overwrites the three dates, so it
    // could hide a wrong one taken from the Info dictionary; the undated round shows them. The
    // null is cast so that both list items have one type.
    for (const MorvaDateTime* date : {&jobDate, static_cast<const MorvaDateTime*>(nullptr)}) {
      SCOPED_TRACE(std::string(c.what) + (date ? ", dated job" : ", undated job"));
      // Makes the same document again for the second half of the round, since the first one is
      // closed in between.
      const auto open = [&] {
        PDDoc doc = NewDoc(&c.info);
        ASStm mem = ASMemStmOpenRead(c.packet.data(), static_cast<int32_t>(c.packet.size()));
        CosDictPut(Root(doc), ASAtomFromString("Metadata"),
                   CosNewStream(PDDocGetCosDoc(doc), 1, mem, 0, 0, CosNewNull(), CosNewNull(), 0));
        ASStmClose(mem);
        return doc;
      };
      CloseAllAndStopToolkit();
      // Remains if no tree is returned. It is never compared with the toolkit's text unless the
      // row expects a tree, and then the difference shows the refusal.
      std::string plain = "<refused>";
      PDDoc doc = open();
      std::unique_ptr<PDPlainXMP> tree;
      // A packet or an Info dictionary that the plain tree cannot take gives a null tree, not an
      // error.
      EXPECT_EQ(RaisedBy([&] { tree = PDDocGetPlainXMP(doc); }), 0u);
      if (tree) {
        bool set = true;
        JobChanges(
            date,
            [&](const char* key, const MorvaDateTime& d) {
              // The call stands to the left of the and, so it runs even after an earlier change
              // was refused, and one refusal keeps the flag false.
              set = tree->SetDate(kXMPNamespaceXMP, key, d) && set;
            },
            [&](const char* format) {
              set = tree->SetText(pdxmp::kXMPNamespaceDC, "format", format) && set;
            },
            [&](const char* key) { tree->Delete(kXMPNamespacePDF, key); });
        plain = set ? tree->Serialize() : "<change refused>";
      }
      EXPECT_EQ(tree != nullptr, c.plain);
      // The document must not have made an XMP object on the way, whether or not it gave a tree;
      // otherwise the toolkit would have been started after all.
      EXPECT_EQ(doc->xmp, nullptr);
      CloseAllAndStopToolkit();
      std::string toolkit;
      doc = open();
      EXPECT_EQ(RaisedBy([&] {
                  PDDocStartXMPToolkit();
                  // The document's own XMP object, with the Info entries already in it, is written
                  // out and read into a copy, and the job's changes go into that copy.
                  PDXMP xmp(XMPSerialize(PDDocGetXMP(doc)));
                  JobChanges(
                      date,
                      [&](const char* key, const MorvaDateTime& d) {
                        xmp.SetProperty_Date(kXMPNamespaceXMP, key, d, 0);
                      },
                      [&](const char* format) {
                        xmp.SetProperty(pdxmp::kXMPNamespaceDC, "format", format, 0);
                      },
                      [&](const char* key) { xmp.DeleteProperty(kXMPNamespacePDF, key); });
                  xmp.SerializeToBuffer(&toolkit, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
                }),
                0u);
      // For a refused row the toolkit's text has no counterpart. The round then still shows that
      // the toolkit handles the document without an error.
      if (c.plain) EXPECT_EQ(plain, toolkit);
    }
  }
  CloseAllAndStopToolkit();
}

// Many rows are near neighbours of packets accepted in the tests above, so they mark where the
// subset ends: an upper-case UUID as subject where the lower-case one passes, &#x41; where
// &#x0041; passes, or a description list of two items where one item passes. A reader that grows
// to take one of them must first be shown to write it as the toolkit does.
TEST_F(PlainMetadataTest, PacketsThatOnlyTheToolkitReadsAreRefused) {
  const std::string custom = "xmlns:q=\"http://example.com/q#\"";
  // The rows with raw bytes each break UTF-8 or XML in another way: C0 80 is an overlong form of
  // null, ED A0 80 a surrogate, F4 90 80 80 a value above U+10FFFF, and EF BF BE the noncharacter
  // U+FFFE. One of the last rows joins the subject to the namespace declaration without the white
  // space that XML wants between attributes.
  const std::string refused[] = {
      Packet(DC("<dc:title xml:lang=\"en\">Plain</dc:title>")),
      Packet(
          DC(Title("<rdf:li xml:lang=\"en\">e</rdf:li><rdf:li xml:lang=\"x-default\">x</rdf:li>"))),
      Packet(
          DC(Title("<rdf:li xml:lang=\"x-default\">x</rdf:li><rdf:li xml:lang=\"en\">e</rdf:li>"))),
      // Aliases: of a property another alias made (on which the toolkit may fail), empty, not
      // simple, and a default namespace the toolkit does not hold.
      Packet("<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
             "xap:Title=\"B\"/><rdf:Description rdf:about=\"\" " +
             std::string(kPDFNS) + " pdf:Title=\"A\"/>"),
      Packet("<rdf:Description rdf:about=\"\" " + std::string(kPDFNS) +
             " pdf:Author=\"A\"/><rdf:Description rdf:about=\"\" "
             "xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" xap:Author=\"B\"/>"),
      Packet("<rdf:Description rdf:about=\"\" " + std::string(kPDFNS) + " pdf:Title=\"\"/>"),
      Packet("<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">"
             "<xap:Title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></xap:Title>"
             "</rdf:Description>"),
      Packet("<rdf:Description about=\"\" xmlns=\"http://example.com/d#\" " + custom +
             " q:a=\"1\"/>"),
      // Alternatives of several languages: of other values, or a language twice.
      Packet(
          DC(Title("<rdf:li xml:lang=\"en\">T</rdf:li><rdf:li xml:lang=\"x-default\">U</rdf:li>"))),
      Packet(DC(Title("<rdf:li xml:lang=\"en\">T</rdf:li><rdf:li xml:lang=\"en\">T</rdf:li>"
                      "<rdf:li xml:lang=\"x-default\">T</rdf:li>"))),
      // Lists where Dublin Core has alternatives: of two items, with an empty one, or a title.
      Packet(DC("<dc:description><rdf:Seq><rdf:li>1</rdf:li><rdf:li>2</rdf:li></rdf:Seq>"
                "</dc:description>")),
      Packet(DC("<dc:description><rdf:Seq><rdf:li/></rdf:Seq></dc:description>")),
      Packet(DC("<dc:title><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></dc:title>")),
      Packet("<rdf:Description rdf:about=\"\" " + custom +
             "><q:a><rdf:Alt><rdf:li>1</rdf:li>"
             "<rdf:li>2</rdf:li></rdf:Alt></q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"\" " + custom +
             "><q:a xml:lang=\"EN\">a</q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://example.com/not-pdf/\">"
             "<pdf:a>a</pdf:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"\" xmlns=\"http://example.com/q#\"/>"),
      Packet("<rdf:Description rdf:about=\"a&amp;b\" " + custom +
             "><q:a>a</q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"uuid:7 8\" " + custom +
             "><q:a>a</q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"5E4B0776-8316-11EA-0000-558DAAB8DEDD\" " + custom +
             "><q:a>a</q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"uuid:7\" " + custom + "><q:a>a</q:a></rdf:Description>" +
             "<rdf:Description rdf:about=\"uuid:8\" " + custom + "><q:b>b</q:b></rdf:Description>"),
      Packet(
          "<rdf:Description rdf:about=\"uuid:7\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">"
          "<xmpMM:InstanceID xml:lang=\"en\">i</xmpMM:InstanceID></rdf:Description>"),
      "<?adobe-xap-filters esc=\"CR\"?>" + Packet(kTitled),
      Packet("<rdf:Description rdf:about=\"\" " + custom +
             "><q:a><rdf:Seq><rdf:li><rdf:Bag/>"
             "</rdf:li></rdf:Seq></q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"\" " + custom + "><q:a>x<q:b/></q:a></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/1.1/\">"
             "<dc:format>f</dc:format></rdf:Description>"),
      // The old Dublin Core is renamed even where nothing uses it; the others are repaired
      // where they are used.
      Packet("<rdf:Description rdf:about=\"\" xmlns:old=\"http://purl.org/dc/1.1/\" " + custom +
             "><q:a>a</q:a></rdf:Description>"),
      Packet(
          "<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
          "<photoshop:Headline>h</photoshop:Headline></rdf:Description>"),
      Packet("<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
             "tiff:Make=\"m\"/>"),
      Packet("<rdf:Description rdf:about=\"\" " + custom +
             " q:a=\"1\"><q:a>2</q:a></rdf:Description>"),
      "\xEF\xBB\xBF" + Packet(kTitled),
      Packet(kTitled) + "\x01",
      Packet(DC("<dc:format>a\x7F</dc:format>")),
      Packet("<rdf:Description rdf:about=\"\" xmlns:q=\"http://q?&gt;/\"><q:a>a</q:a>"
             "</rdf:Description>"),
      Packet(DC("<dc:format>a\xC2\x85</dc:format>")),
      // Bytes of sequences out of range, on which the toolkit's parse fails or may.
      Packet(DC("<dc:format>a\xC0\x80</dc:format>")),
      Packet(DC("<dc:format>a\xED\xA0\x80</dc:format>")),
      Packet(DC("<dc:format>a\xF4\x90\x80\x80</dc:format>")),
      Packet(DC("<dc:format>a\xFE\xA0</dc:format>")),
      Packet(DC("<dc:format>a\xEF\xBF\xBE</dc:format>")),
      Packet(kTitled).replace(0, 0, "<?xml version=\"1.0\"?>"),
      // Not well formed, or beyond the reader's subset.
      Packet(DC("<dc:format>f</dc:fromat>")),
      Packet(DC("<q:format>f</q:format>")),
      Packet(DC("<dc:format>]]></dc:format>")),
      Packet(DC("<dc:format>&#1;</dc:format>")),
      Packet(DC("<dc:format>&#x41;</dc:format>")),
      Packet(DC("<dc:format>&#xa0;</dc:format>")),
      Packet(DC("<dc:format>&#x7F;</dc:format>")),
      Packet(DC("<dc:format>&#x001F;</dc:format>")),
      Packet(DC("<dc:format>&#x85;</dc:format>")),
      Packet(DC("<dc:format>&#x1234567;</dc:format>")),
      Packet(DC("<dc:format>&#x;</dc:format>")),
      Packet(DC("<dc:format>&nbsp;</dc:format>")),
      Packet(DC("<dc:format>a & b</dc:format>")),
      Packet("<rdf:Description rdf:about=\"\"" + custom + "/>"),
      Packet("<rdf:Description rdf:about=\"\" " + custom + " q:a=\"1\" q:a=\"2\"/>"),
      Packet("<rdf:Description rdf:about=\"\" " + custom +
             " xmlns:r=\"http://example.com/q#\" "
             "q:a=\"1\" r:a=\"2\"/>"),
      Packet("<rdf:Description rdf:about=\"\" " + custom +
             "><q:\xC3\xA9>x</q:\xC3\xA9>"
             "</rdf:Description>"),
      Packet(kTitled) + "<x/>",
      Packet(kTitled + "<?xpacket inside?>"),
  };
  // The toolkit must not have been started up to here: with it running, the reader would refuse
  // the rows for that reason alone, and the table would prove nothing.
  for (const std::string& packet : refused) {
    SCOPED_TRACE(packet);
    PDPlainXMP xmp;
    EXPECT_FALSE(pdxmp::ParsePlainPacket(packet, &xmp));
  }
  // Once the toolkit runs, its table is its own.
  ASSERT_EQ(RaisedBy([] { PDDocStartXMPToolkit(); }), 0u);
  PDPlainXMP xmp;
  // This packet is accepted while the toolkit is stopped, so its running is the one cause of the
  // refusal.
  EXPECT_FALSE(pdxmp::ParsePlainPacket(Packet(kTitled), &xmp));
}

// Packets whose parse surely fails in the toolkit are told apart from those the reader only
// leaves to it; the namespaces declared before the fault are the toolkit's from then on.
TEST_F(PlainMetadataTest, PacketsTheToolkitFailsOnAreToldApart) {
  const std::string custom = "xmlns:q=\"http://example.com/q#\"";
  // The flag does not say that the plain reader gave up, but that the toolkit is sure to fail on
  // the packet, so the caller may go on as if that had happened. A packet that is merely outside
  // the subset leaves it false.
  struct Case {
    std::string packet;
    bool refused;
  };
  // Order decides. A bad reference counts only if everything before it was within the subset, so a
  // default namespace ahead of &#1; makes the outcome open. A hexadecimal reference is left open
  // too, and &#65; is simply the letter A. 65534 is U+FFFE, which XML does not allow.
  const Case cases[] = {
      {Packet(DC("<dc:format>&#1;</dc:format>")), true},
      {Packet(DC("<dc:format a=\"&#65534;\">f</dc:format>")), true},
      {Packet("<rdf:Description rdf:about=\"not a uuid\" " + custom + " q:a=\"\xE9&#31;\"/>"),
       true},
      // Outside the subset before the fault: the toolkit may fail otherwise or not at all.
      {"<?xpacket begin=\"&#1;\"?>" + Packet(kTitled), false},
      {Packet("<rdf:Description rdf:about=\"\" xmlns=\"http://example.com/d#\"/>" +
              DC("<dc:format>&#1;</dc:format>")),
       false},
      {Packet(DC("<dc:format>&#x1;</dc:format>")), false},
      {Packet(DC("<dc:format>&#65;</dc:format>")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    CloseAllAndStopToolkit();
    PDPlainXMP xmp;
    // Starts as true, so the rows that expect false also show that the call clears it.
    bool refused = true;
    // The answer is not looked at, because the rows differ in it: the one with &#65; holds nothing
    // that stops the reader.
    pdxmp::ParsePlainPacket(c.packet, &xmp, &refused);
    EXPECT_EQ(refused, c.refused);
    // A flagged packet is then given to the toolkit, which really has to raise. For the others
    // nothing is claimed, as the toolkit may take them or not.
    if (refused)
      EXPECT_NE(RaisedBy([&] {
                  PDDocStartXMPToolkit();
                  const PDXMP read(c.packet);
                }),
                0u);
  }
  // The toolkit keeps the prefixes a packet it failed on declared before the fault, as after a
  // plain one.
  const std::string late = Packet(
      "<rdf:Description rdf:about=\"\" xmlns:late=\"http://example.com/late/\">"
      "<late:a>1</late:a></rdf:Description>");
  const auto lateThroughToolkit = [&] {
    std::string packet;
    EXPECT_EQ(RaisedBy([&] {
                PDDocStartXMPToolkit();
                const PDXMP xmp(late);
                xmp.SerializeToBuffer(&packet, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
              }),
              0u);
    return packet;
  };
  // In the first and third rows the declaration comes before the fault, so early is registered and
  // wins. In the second the faulty attribute stands ahead of the declaration, the parse ends
  // before reaching it, and late stays.
  const struct {
    std::string packet;
    const char* kept;
  } failing[] = {
      {Packet("<rdf:Description rdf:about=\"\" xmlns:early=\"http://example.com/late/\" "
              "early:a=\"&#2;\"/>"),
       "<early:a>1</early:a>"},
      {Packet("<rdf:Description rdf:about=\"\" early:a=\"&#2;\" "
              "xmlns:early=\"http://example.com/late/\"/>"),
       "<late:a>1</late:a>"},
      {Packet("<rdf:Description rdf:about=\"\" xmlns:early=\"http://example.com/late/\">"
              "<early:a>&#2;</early:a></rdf:Description>"),
       "<early:a>1</early:a>"},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.packet);
    CloseAllAndStopToolkit();
    // The failure is expected and its code is not used; what matters is which namespaces the
    // toolkit registered before it gave up.
    RaisedBy([&] {
      PDDocStartXMPToolkit();
      const PDXMP xmp(f.packet);
    });
    const std::string toolkit = lateThroughToolkit();
    EXPECT_NE(toolkit.find(f.kept), std::string::npos) << toolkit;
    // Empties the table again, so that a prefix found below can come only from the plain reader's
    // notes and not from the toolkit's own round.
    CloseAllAndStopToolkit();
    PDPlainXMP first;
    bool refused = false;
    // Although it answers false, the call leaves in the object the namespaces it met before the
    // fault, and the next step passes these on.
    EXPECT_FALSE(pdxmp::ParsePlainPacket(f.packet, &first, &refused));
    ASSERT_TRUE(refused);
    pdxmp::NotePlainNamespaces(first);
    // The whole text is compared, not just the prefix, so the noted namespaces must leave the
    // toolkit in the same state as its own failed parse did.
    EXPECT_EQ(lateThroughToolkit(), toolkit);
  }
  CloseAllAndStopToolkit();
}

// A namespace a plain packet brought keeps its prefix when the toolkit reads a later packet
// that declares it under another, as if the toolkit had read the first one itself.
TEST_F(PlainMetadataTest, NamespacesOfPlainPacketsReachTheToolkit) {
  // The two packets made with it differ only in the prefix, so the prefix in the written text
  // tells which declaration came first.
  const auto declaring = [](const char* prefix) {
    return Packet(std::string("<rdf:Description rdf:about=\"\" xmlns:") + prefix +
                  "=\"http://example.com/late/\"><" + prefix + ":a>1</" + prefix +
                  ":a></rdf:Description>");
  };
  CloseAllAndStopToolkit();
  PDPlainXMP first;
  ASSERT_TRUE(pdxmp::ParsePlainPacket(declaring("early"), &first));
  // Parsing alone hands nothing over; this call keeps the packet's namespaces for the toolkit,
  // which is still stopped here and takes them in once it starts.
  pdxmp::NotePlainNamespaces(first);
  const auto lateThroughToolkit = [&] {
    std::string packet;
    EXPECT_EQ(RaisedBy([&] {
                PDDocStartXMPToolkit();
                const PDXMP xmp(declaring("late"));
                xmp.SerializeToBuffer(&packet, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
              }),
              0u);
    return packet;
  };
  std::string packet = lateThroughToolkit();
  EXPECT_NE(packet.find("<early:a>1</early:a>"), std::string::npos) << packet;
  // The toolkit's stop empties its table, and the noted namespaces go with it.
  CloseAllAndStopToolkit();
  // With the notes gone, the same packet keeps the prefix it declares, which shows that the early
  // prefix above came from the first packet.
  packet = lateThroughToolkit();
  EXPECT_NE(packet.find("<late:a>1</late:a>"), std::string::npos) << packet;
  CloseAllAndStopToolkit();
}

TEST_F(PlainMetadataTest, StandardNamespacesAreTheToolkits) {
  ASSERT_EQ(RaisedBy([] { PDDocStartXMPToolkit(); }), 0u);
  // The toolkit refuses another prefix for a namespace it holds and answers its own.
  for (const auto& entry : pdxmp::StandardXMPNamespaces()) {
    SCOPED_TRACE(entry.first);
    // An entry that the toolkit did not hold would be registered here without an error, so this
    // finds addresses listed by mistake.
    EXPECT_NE(RaisedBy([&] {
                PDXMP::RegisterNamespace(entry.first.c_str(), "zzUnused", nullptr);
              }),
              0u);
    std::string registered;
    EXPECT_EQ(RaisedBy([&] {
                // Repeating the toolkit's own prefix is accepted. The answer carries a colon, as
                // in dc:, which the list leaves out.
                PDXMP::RegisterNamespace(entry.first.c_str(), entry.second.c_str(), &registered);
              }),
              0u);
    EXPECT_EQ(registered, entry.second + ":");
  }
}
