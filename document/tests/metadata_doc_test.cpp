/*
 * Exercises the XMP operations on documents, page objects and containers: what they raise on bad
 * metadata, how packets, properties and keywords are read and written, which notices follow a
 * change, and how the packet's stream is made under encryption. The tests make a document in
 * memory, put a Metadata entry or properties in it, and run the operations inside RaisedBy, which
 * answers the error raised or 0. Texts made with T must be destroyed by the test, while UTF8
 * destroys the text it converts. The fixture closes the documents at the end.
 */
#include <functional>

#include "cos/cos_streams.h"
#include "document/tests/metadata_env.h"
#include "editing/pde_contents.h"
#include "support/streams/as_stm_adaptor.h"

using namespace metadata_test;

namespace {

CosObj NewStream(CosDoc doc, const std::string& bytes) {
  ASStm mem = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
  const CosObj stream = CosNewStream(doc, 1, mem, 0, 0, CosNewNull(), CosNewNull(), 0);
  ASStmClose(mem);
  return stream;
}

ASText T(const char* utf8) { return ASTextFromUnicode(utf8, kUTF8); }

// Takes over the text and destroys it, so a getter's result can be passed straight in; the caller
// must not use the text afterwards.
std::string UTF8(ASText text) {
  std::string s = XMPUTF8FromText(text);
  ASTextDestroy(text);
  return s;
}

// The numbers of the notices in the order they came. Each handler below adds the number it is
// registered under, so one list shows both order and count.
struct Notices {
  std::vector<int> seen;
};
void OnDocText(PDDoc, ASText, void* data) { static_cast<Notices*>(data)->seen.push_back(126); }
void OnObjText(CosObj, ASText, void* data) { static_cast<Notices*>(data)->seen.push_back(127); }
void OnChanged(PDDoc, void* data) { static_cast<Notices*>(data)->seen.push_back(90); }

}  // namespace

TEST_F(MetadataTest, MetadataThatIsNoStreamIsASyntaxError) {
  PDDoc doc = NewDoc();
  CosDictPut(Root(doc), ASAtomFromString("Metadata"), CosNewDict(PDDocGetCosDoc(doc), 0));
  char buffer[8];
  ASText nameSpace = T(kXMPNamespacePDF), title = T("Title");
  // The operations run one after another on the same document, so none may replace or repair the
  // bad entry: the next one has to raise the same error.
  const std::vector<std::function<void()>> operations = {
      [&] { ASTextDestroy(PDDocGetXMPText(doc)); },
      [&] { ASTextDestroy(PDDocGetXMPProperty(doc, nameSpace, title)); },
      [&] { ASTextDestroy(PDDocGetXMPKeywords(doc)); },
      [&] { PDDocMergeXMPKeywords(doc); },
      [&] { PDDocSetInfo(doc, "Title", "x", 1); },
      [&] { PDDocGetInfoFromXMP(doc, "Title", buffer, sizeof buffer, 0); },
      [&] { PDDocCopyXMPToInfo(doc); },
      [&] { PDDocUpdateXMPForSave(doc, 1, 0, 0); },
  };
  for (size_t i = 0; i < operations.size(); ++i)
    EXPECT_EQ(RaisedBy(operations[i]), 0x40120001u) << i;
  ASTextDestroy(nameSpace);
  ASTextDestroy(title);
}

TEST_F(MetadataTest, UnparsablePacketGivesXMPFromInfo) {
  std::vector<InfoEntry> info = {{"Title", "From Info"}};
  PDDoc doc = NewDoc(&info);
  // Bytes that do not parse are treated unlike an entry of the wrong type: nothing is raised, and
  // the XMP is made from the Info dictionary instead.
  CosDictPut(Root(doc), ASAtomFromString("Metadata"),
             NewStream(PDDocGetCosDoc(doc), "<x:xmpmeta <<< not xml"));
  EXPECT_EQ(Property(doc, kXMPNamespacePDF, "Title"), "From Info");
}

TEST_F(MetadataTest, PacketIsReadAndPropertiesSetAndDeleted) {
  PDDoc doc = NewDoc();
  CosDictPut(Root(doc), ASAtomFromString("Metadata"),
             NewStream(PDDocGetCosDoc(doc),
                       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                       "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                       "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
                       "pdf:Producer='From packet'/></rdf:RDF></x:xmpmeta>"));
  const char* ns = "http://example.com/ns/";
  std::vector<ASText> texts;
  // Keeps each text it makes in the list, so the calls below can make their arguments in place and
  // the loop at the end destroys them.
  auto t = [&](const char* utf8) { return texts.emplace_back(T(utf8)); };
  std::string value;
  EXPECT_EQ(
      RaisedBy([&] { value = UTF8(PDDocGetXMPProperty(doc, t(kXMPNamespacePDF), t("Producer"))); }),
      0u);
  EXPECT_EQ(value, "From packet");
  EXPECT_EQ(RaisedBy([&] { PDDocSetXMPProperty(doc, t(ns), t("ex"), t("Thing"), t("one")); }), 0u);
  EXPECT_EQ(Property(doc, ns, "Thing"), "one");
  // Setting an empty value deletes the property. The toolkit then finds none, while
  // PDDocGetXMPProperty answers an empty text and raises nothing.
  EXPECT_EQ(RaisedBy([&] { PDDocSetXMPProperty(doc, t(ns), t("ex"), t("Thing"), t("")); }), 0u);
  EXPECT_EQ(Property(doc, ns, "Thing"), "<absent>");
  EXPECT_EQ(RaisedBy([&] { value = UTF8(PDDocGetXMPProperty(doc, t(ns), t("Thing"))); }), 0u);
  EXPECT_EQ(value, "");
  for (ASText text : texts) ASTextDestroy(text);
}

TEST_F(MetadataTest, KeywordsMergeBothLists) {
  struct Case {
    const char* pdf;
    std::vector<const char*> xmp;
    const char* merged;
  };
  // The pdf list comes first in its own order, and then the XMP items it lacks: b; a already holds
  // a and b and stays as it is, while x takes in y and z and becomes x; y; z.
  const Case cases[] = {
      {"b; a", {"a", "b"}, "b; a"},
      {"x", {"y", "z"}, "x; y; z"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    PDDoc doc = NewDoc();
    ASSERT_EQ(RaisedBy([&] {
                PDXMP& xmp = PDDocGetXMP(doc);
                if (*c.pdf) xmp.SetProperty(kXMPNamespacePDF, "Keywords", c.pdf, 0);
                for (const char* item : c.xmp)
                  xmp.AppendArrayItem(kXMPNamespaceXMP, "Keywords", kMorvaArrayUnordered, item, 0);
              }),
              0u);
    std::string merged;
    ASSERT_EQ(RaisedBy([&] { merged = UTF8(PDDocGetXMPKeywords(doc)); }), 0u);
    EXPECT_EQ(merged, c.merged) << c.pdf;
    ASSERT_EQ(RaisedBy([&] { PDDocMergeXMPKeywords(doc); }), 0u);
    // Merging two empty lists leaves the property out; it is not written as an empty text.
    EXPECT_EQ(Property(doc, kXMPNamespacePDF, "Keywords"), *c.merged ? c.merged : "<absent>");
    // Written back, the two lists agree.
    ASSERT_EQ(RaisedBy([&] { merged = UTF8(PDDocGetXMPKeywords(doc)); }), 0u);
    EXPECT_EQ(merged, c.merged) << c.pdf;
  }
}

TEST_F(MetadataTest, ChangesAreAnnounced) {
  Notices notices;
  ASSERT_EQ(RaisedBy([&] {
              // The handlers write to a local variable, so they are unregistered before the test
              // returns, with the same number, owner, procedure and data as here.
              Notify_RegisterProc(126, this, NotifyProcOf(OnDocText), &notices);
              Notify_RegisterProc(127, this, NotifyProcOf(OnObjText), &notices);
              Notify_RegisterProc(90, this, NotifyProcOf(OnChanged), &notices);
            }),
            0u);
  PDDoc doc = NewDoc();
  std::string packet;
  ASSERT_EQ(RaisedBy([&] {
              PDXMP& xmp = PDDocGetXMP(doc);
              // Changing the XMP object directly sends no notice. The packet made from it is what
              // PDDocSetXMPText takes in below, and that call also carries the new title over to
              // the Info dictionary.
              xmp.SetProperty(kXMPNamespacePDF, "Title", "Replaced", 0);
              packet = XMPSerialize(xmp);
            }),
            0u);
  ASText text = ASTextFromUnicode(packet.c_str(), kUTF8);
  EXPECT_EQ(RaisedBy([&] { PDDocSetXMPText(doc, text); }), 0u);
  EXPECT_EQ(StringOf(CosDictGetByString(Info(doc), "Title")), "Replaced");
  const CosObj page =
      CosArrayGet(CosDictGetByString(CosDictGetByString(Root(doc), "Pages"), "Kids"), 0);
  EXPECT_EQ(RaisedBy([&] { CosObjSetXMPText(page, text); }), 0u);
  ASText back = nullptr;
  EXPECT_TRUE(CosObjGetXMPText(page, &back));
  ASSERT_NE(back, nullptr);
  EXPECT_NE(UTF8(back).find("Replaced"), std::string::npos);
  EXPECT_FALSE(CosObjGetXMPText(Root(doc), nullptr));
  // The refused text leaves no trace in the notices: the list at the end holds a single 127, from
  // the packet that was accepted.
  ASText bad = ASTextFromUnicode("not <xmp", kUTF8);
  EXPECT_EQ(RaisedBy([&] { CosObjSetXMPText(page, bad); }), 0x40120000u);
  ASTextDestroy(bad);
  PDDocCalculateMetadata(doc);
  ASTextDestroy(text);
  EXPECT_EQ(notices.seen, (std::vector<int>{126, 127, 90}));
  Notify_UnregisterProc(126, this, NotifyProcOf(OnDocText), &notices);
  Notify_UnregisterProc(127, this, NotifyProcOf(OnObjText), &notices);
  Notify_UnregisterProc(90, this, NotifyProcOf(OnChanged), &notices);
}

TEST_F(MetadataTest, PacketStaysClearThroughCryptFiltersOnly) {
  struct Case {
    ASInt32 version;
    bool crypt;
  };
  // Crypt filters exist from encryption version 4 on. There the clear packet is marked with a
  // Crypt filter as the one item of a Filter array; under version 2 the stream gets no Filter,
  // although the document still says its metadata is left unencrypted.
  for (const Case& c : {Case{2, false}, Case{4, true}, Case{5, true}}) {
    PDDoc doc = NewDoc();
    CosDoc cos = PDDocGetCosDoc(doc);
    const CosObj encrypt = CosNewDict(cos, 1);
    CosDictPut(encrypt, ASAtomFromString("V"), CosNewInteger(cos, 0, c.version));
    CosDictPut(encrypt, ASAtomFromString("EncryptMetadata"), CosNewBoolean(cos, 0, 0));
    CosDocSetEncryptDict(cos, encrypt);
    EXPECT_TRUE(PDDocMetadataLeftUnencrypted(doc));
    CosObj stream{};
    ASSERT_EQ(RaisedBy([&] {
                stream = XMPMakeMetadataStream(XMPSerialize(PDDocGetXMP(doc)), doc, 0, 0,
                                               PDDocMetadataLeftUnencrypted(doc));
              }),
              0u);
    const CosObj dict = CosStreamDict(stream);
    EXPECT_EQ(ASAtomGetString(CosNameValue(CosDictGetByString(dict, "Type"))),
              std::string("Metadata"));
    EXPECT_EQ(ASAtomGetString(CosNameValue(CosDictGetByString(dict, "Subtype"))),
              std::string("XML"));
    const CosObj filter = CosDictGetByString(dict, "Filter");
    if (c.crypt) {
      ASSERT_EQ(CosObjGetType(filter), CosArray) << c.version;
      EXPECT_EQ(CosArrayLength(filter), 1);
      EXPECT_EQ(ASAtomGetString(CosNameValue(CosArrayGet(filter, 0))), std::string("Crypt"));
    } else {
      EXPECT_EQ(CosObjGetType(filter), CosNull) << c.version;
    }
    CosDocSetEncryptDict(cos, CosNewNull());
  }
}

TEST_F(MetadataTest, ContainersGetAPropertyDictionaryForTheirPacket) {
  // Containers are editable objects: the editing layer keeps a record for the document.
  ASSERT_EQ(RaisedBy([] { PDEInit(); }), 0u);
  PDDoc doc = NewDoc();
  // Sent after PDEInit, since NewDoc itself does not announce the document and the editing layer
  // needs its record before the packet is set.
  Notify_DocDidCreate(doc);
  PDEContainer container = nullptr;
  ASSERT_EQ(RaisedBy([&] { container = PDEContainerCreate(ASAtomFromString("Span"), nullptr, 0); }),
            0u);
  ASText text = nullptr;
  EXPECT_FALSE(PDEContainerGetXMPText(container, &text));
  std::string packet;
  ASSERT_EQ(RaisedBy([&] { packet = XMPSerialize(PDDocGetXMP(doc)); }), 0u);
  ASText in = ASTextFromUnicode(packet.c_str(), kUTF8);
  // The container was made without a property dictionary, so this call has to give it one. It is
  // inline, but the Metadata entry in it is a stream.
  ASSERT_EQ(RaisedBy([&] { PDEContainerSetXMPText(container, doc, in); }), 0u);
  ASTextDestroy(in);
  CosObj dict = CosNewNull();
  ASBool isInline = 0;
  ASSERT_TRUE(PDEContainerGetDict(container, &dict, &isInline));
  EXPECT_TRUE(isInline);
  EXPECT_EQ(CosObjGetType(CosDictGetByString(dict, "Metadata")), CosStream);
  EXPECT_TRUE(PDEContainerGetXMPText(container, &text));
  ASSERT_NE(text, nullptr);
  EXPECT_NE(UTF8(text).find("x:xmpmeta"), std::string::npos);
  EXPECT_EQ(RaisedBy([&] {
              PDERelease(container);
              PDETerm();
            }),
            0u);
}

TEST(MetadataEntries, OperationsAtTheirSelectors) {
  EXPECT_EQ(PDMetadataTableEntry(1), ASFuncTableProcOf(&PDDocGetXMPText));
  EXPECT_EQ(PDMetadataTableEntry(6), ASFuncTableProcOf(&PDEContainerGetXMPText));
  EXPECT_EQ(PDMetadataTableEntry(11), ASFuncTableProcOf(&PDDocMergeXMPKeywords));
  // Selectors just outside both ends answer null and do not raise.
  for (ASUns32 selector : {0u, 12u}) EXPECT_EQ(PDMetadataTableEntry(selector), nullptr);
  EXPECT_EQ(PDMetadataPDModelEntry(105), ASFuncTableProcOf(&PDDocSetInfo));
  EXPECT_EQ(PDMetadataPDModelEntry(512), ASFuncTableProcOf(&PDDocGetTrapped));
  EXPECT_EQ(PDMetadataPDModelEntry(513), ASFuncTableProcOf(&PDDocSetTrapped));
  EXPECT_EQ(PDMetadataPDModelEntry(106), nullptr);
}
