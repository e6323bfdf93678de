// The XML form of objects: what the walker writes, what the reader builds, and round trips
// checked by an independent XML parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "cos/cos_xml.h"
#include "cos/tests/cos_mem_out.h"
#include "cos/tests/cos_test_env.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "platform/tessel/tessel.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Reads the decoded data in blocks of 512 bytes until a read returns nothing, so the length need
// not be known beforehand.
std::string Decoded(CosObj stream) {
  std::string out;
  ASStm in = CosStreamOpenStm(stream, kCosOpenDecoded);
  char block[512];
  for (uint32_t n; (n = ASStmRead(block, 1, sizeof block, in)) > 0;) out.append(block, n);
  ASStmClose(in);
  return out;
}

class CosXMLTest : public CosValuesTest {
 protected:
  // The document is made only after Tessel has started and its functions are bound. A failed
  // ASSERT leaves SetUp at once, and doc then stays null.
  void SetUp() override {
    CosValuesTest::SetUp();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    doc = CosDocCreate(1);
  }
  void TearDown() override {
    // The close runs inside RaisedBy so that an error raised by it cannot skip the rest of the
    // teardown. The reader's shared state and the pending error are then dropped while Tessel is
    // still bound.
    RaisedBy([&] { CosDocClose(doc); });
    CosXMLReaderTerminate();
    TesselErrorRelease(TesselTakePendingError());
    TesselBindEndWithNoOps();
    // Repeats the stop while it returns nonzero and a lookup function is still present, so that
    // more than one outstanding start does not leak into the next test.
    while (TesselStop() != 0 && TesselGetGetProc()) {
    }
    CosValuesTest::TearDown();
  }

  // What a fresh walker writes for each object in turn.
  std::string Write(std::initializer_list<CosObj> objects) {
    // The text is read only after the writer is destroyed, the face closed and rec drained, so
    // nothing is still buffered. It is copied out while stm, which wraps rec, is still in scope.
    auto* rec = new MemOStm;
    ASIOStm stm(rec);
    ASStm face = ASStmFromASIOStm(stm);
    CosXMLWriter writer = CosXMLWriterNew();
    CosXMLWriterSetOutput(writer, face);
    // One writer serves the whole list, so an indirect object defined by an earlier item is only
    // referred to by a later one.
    for (CosObj obj : objects) CosXMLWriterWalk(writer, obj);
    CosXMLWriterDestroy(writer);
    ASStmClose(face);
    rec->Drain();
    return rec->text;
  }
  // Same order of closing and draining as Write, but the writer goes through the whole document
  // instead of single objects.
  std::string WriteDocument(CosDoc d) {
    auto* rec = new MemOStm;
    ASIOStm stm(rec);
    ASStm face = ASStmFromASIOStm(stm);
    CosXMLWriter writer = CosXMLWriterNew();
    CosXMLWriterSetOutput(writer, face);
    CosXMLWriteDocument(writer, d);
    CosXMLWriterDestroy(writer);
    ASStmClose(face);
    rec->Drain();
    return rec->text;
  }
  // Reads XML objects into an array of the test document; the error raised, else 0.
  ASErrorCode ReadInto(const std::string& xml, CosObj container) {
    CosXMLReader reader = CosXMLReaderNew();
    ASStm in = ASMemStmOpenRead(xml.data(), static_cast<int32_t>(xml.size()));
    // RaisedBy turns a raised error into a return value, so the stream and the reader are released
    // on failure too.
    const ASErrorCode code = RaisedBy([&] { CosXMLReaderReadObject(reader, in, container); });
    ASStmClose(in);
    CosXMLReaderDestroy(reader);
    return code;
  }
  // Fills target from the document form. As in ReadInto, the error code comes back only after the
  // cleanup.
  ASErrorCode ReadDocument(const std::string& xml, CosDoc target) {
    CosXMLReader reader = CosXMLReaderNew();
    ASStm in = ASMemStmOpenRead(xml.data(), static_cast<int32_t>(xml.size()));
    const ASErrorCode code = RaisedBy([&] { CosXMLReaderReadDocument(reader, in, target); });
    ASStmClose(in);
    CosXMLReaderDestroy(reader);
    return code;
  }

  CosObj Name(const char* text) { return CosNewName(doc, 0, ASAtomFromString(text)); }
  // The length is passed on explicitly, so zero bytes survive. A caller that needs them must build
  // the std::string with a length, since a plain literal ends at its first zero.
  CosObj String(const std::string& bytes, bool indirect = false) {
    return CosNewString(doc, indirect, bytes.data(), static_cast<ASInt32>(bytes.size()));
  }
  // The stream is always indirect, and its filter, if it has one, comes from the dictionary the
  // caller passes.
  CosObj Stream(const std::string& data, CosObj dict) {
    ASStm in = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    CosObj s = CosNewStream(doc, 1, in, 0, 1, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
    ASStmClose(in);
    return s;
  }
  static std::string Bytes(CosObj string) {
    ASInt32 n = 0;
    const char* b = CosStringValue(string, &n);
    return std::string(b, static_cast<size_t>(n));
  }

  CosDoc doc = nullptr;
};

// Objects equal in kind, keys and values (Length aside), decoded data and sharing shape.
void ExpectSame(CosObj a, CosObj b, const std::string& where, int depth = 0) {
  // Object graphs may contain cycles, which would recurse without end. The limit of 40 levels
  // turns that into a test failure.
  ASSERT_LT(depth, 40) << where;
  const CosType kind = CosObjGetType(a);
  // This has to be a fatal check: the accessors below read both objects as the kind found in a.
  ASSERT_EQ(kind, CosObjGetType(b)) << where;
  switch (kind) {
    case CosInteger: EXPECT_EQ(CosIntegerValue(a), CosIntegerValue(b)) << where; break;
    case CosReal: EXPECT_EQ(CosFixedValue(a), CosFixedValue(b)) << where; break;
    case CosBoolean: EXPECT_EQ(CosBooleanValue(a), CosBooleanValue(b)) << where; break;
    case CosName: EXPECT_STREQ(ASAtomGetString(CosNameValue(a)), ASAtomGetString(CosNameValue(b))) << where; break;
    case CosString: {
      ASInt32 na = 0, nb = 0;
      const char* sa = CosStringValue(a, &na);
      const char* sb = CosStringValue(b, &nb);
      EXPECT_EQ(std::string(sa, na), std::string(sb, nb)) << where;
      break;
    }
    case CosArray: {
      ASSERT_EQ(CosArrayLength(a), CosArrayLength(b)) << where;
      for (ASInt32 i = 0; i < CosArrayLength(a); ++i)
        ExpectSame(CosArrayGet(a, i), CosArrayGet(b, i), where + "[" + std::to_string(i) + "]", depth + 1);
      break;
    }
    case CosStream:
      // Encoded bytes may differ between two equal streams, so the decoded data is compared.
      EXPECT_EQ(Decoded(a), Decoded(b)) << where;
      ExpectSame(CosStreamDict(a), CosStreamDict(b), where + ".dict", depth + 1);
      break;
    case CosDict: {
      // A lambda passed as a plain function pointer cannot capture, so what the callback needs
      // travels in this struct through the data pointer.
      struct Walk {
        CosObj other;
        std::string where;
        int depth;
        int count = 0;
      } walk{b, where, depth};
      CosObjEnum(a, [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* w = static_cast<Walk*>(data);
        const char* k = ASAtomGetString(CosNameValue(key));
        // Length describes the encoded data, which may be stored differently in the copy. Both
        // walks leave it out so that the counts stay comparable.
        if (std::string(k) == "Length") return 1;
        ++w->count;
        ExpectSame(value, CosDictGet(w->other, CosNameValue(key)), w->where + "/" + k, w->depth + 1);
        return 1;
      }, &walk);
      // The first walk looks up only the keys of a, so an extra key in b would go unseen. With A
      // in a and both A and B in b, the counts 1 and 2 give it away.
      int otherCount = 0;
      CosObjEnum(b, [](CosObj key, CosObj, void* data) -> ASBool {
        if (std::string(ASAtomGetString(CosNameValue(key))) != "Length") ++*static_cast<int*>(data);
        return 1;
      }, &otherCount);
      EXPECT_EQ(walk.count, otherCount) << where;
      break;
    }
    // Nulls and other kinds carry nothing more to compare once the kinds agree.
    default: break;
  }
}

}  // namespace

TEST_F(CosXMLTest, DictionaryEntriesInTableOrderWithKeys) {
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, ASAtomFromString("Type"), Name("Catalog"));
  CosDictPut(dict, ASAtomFromString("Count"), CosNewInteger(doc, 0, 3));
  // An entry with a null value counts as absent, so the writer must not mention its key.
  CosDictPut(dict, ASAtomFromString("Gone"), CosNewNull());
  const std::string xml = Write({dict});
  EXPECT_EQ(xml.rfind("<DICT>\n", 0), 0u);
  EXPECT_NE(xml.find("<NAME KEY=\"Type\" VAL=\"Catalog\"/>\n"), std::string::npos);
  EXPECT_NE(xml.find("<INT KEY=\"Count\" VAL=\"3\"/>\n"), std::string::npos);
  EXPECT_EQ(xml.find("Gone"), std::string::npos);
  // Comparing sizes proves that nothing else was written, without fixing which of the two entries
  // comes first.
  EXPECT_EQ(xml.size(), std::string("<DICT>\n</DICT>\n<NAME KEY=\"Type\" VAL=\"Catalog\"/>\n"
                                    "<INT KEY=\"Count\" VAL=\"3\"/>\n").size());
  // Entries follow the dictionary's own walk order.
  std::string expected = "<DICT>\n";
  // The expected text is built by enumerating the same dictionary, so the test holds whatever
  // order the table gives.
  CosObjEnum(dict, [](CosObj key, CosObj, void* out) -> ASBool {
    const std::string k = ASAtomGetString(CosNameValue(key));
    *static_cast<std::string*>(out) += k == "Type" ? "<NAME KEY=\"Type\" VAL=\"Catalog\"/>\n"
                                                   : "<INT KEY=\"Count\" VAL=\"3\"/>\n";
    return 1;
  }, &expected);
  EXPECT_EQ(xml, expected + "</DICT>\n");
}

TEST_F(CosXMLTest, IndirectObjectsAreDefinedOnceThenReferenced) {
  // Both the array and the number are indirect and stored under two keys each. Which key is
  // written first depends on the table, so the checks below look only at the part after KEY.
  CosObj shared = CosNewArray(doc, 1, 2);
  CosArrayPut(shared, 0, CosNewInteger(doc, 0, 1));
  CosObj number = CosNewInteger(doc, 1, 7);
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, ASAtomFromString("A"), shared);
  CosDictPut(dict, ASAtomFromString("B"), shared);
  CosDictPut(dict, ASAtomFromString("N"), number);
  CosDictPut(dict, ASAtomFromString("M"), number);
  const std::string id = std::to_string(CosObjGetID(shared)) + "/0";
  const std::string nid = std::to_string(CosObjGetID(number)) + "/0";
  const std::string xml = Write({dict});
  const size_t def = xml.find("DEFINE=\"" + id + "\">\n<INT VAL=\"1\"/>\n</ARRAY>\n");
  const size_t ref = xml.find(" REF=\"" + id + "\"/>\n");
  ASSERT_NE(def, std::string::npos) << xml;
  ASSERT_NE(ref, std::string::npos) << xml;
  // The definition has to come before the reference, because a reader going straight through can
  // resolve only what it has already seen.
  EXPECT_LT(def, ref);
  EXPECT_NE(xml.find("<ARRAY KEY=\""), std::string::npos);
  // An indirect scalar carries its identity and its value in one element, and the second mention
  // drops the value.
  EXPECT_NE(xml.find(" DEFINE=\"" + nid + "\" VAL=\"7\"/>\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find(" REF=\"" + nid + "\"/>\n"), std::string::npos) << xml;
  // The walker remembers across walks: the second walk only refers.
  const std::string twice = Write({shared, shared});
  EXPECT_EQ(twice.substr(twice.rfind("<ARRAY")), "<ARRAY REF=\"" + id + "\"/>\n");
}

// Fixed values have 16 fraction bits: 0x8000 / 0x10000 is 0.5 and -0x14000 / 0x10000 is -1.25. In
// names, bytes above ASCII and the percent sign itself become escapes, so "50%" is written as
// "50%25" and decodes back unchanged, while quotes and ampersands become XML entities.
TEST_F(CosXMLTest, ScalarTexts) {
  struct Case {
    CosObj obj;
    const char* xml;
  } cases[] = {
      {CosNewFixed(doc, 0, 0x8000), "<FIXED VAL=\"0.5\"/>\n"},
      {CosNewFixed(doc, 0, 0x20000), "<FIXED VAL=\"2\"/>\n"},
      {CosNewFixed(doc, 0, -0x14000), "<FIXED VAL=\"-1.25\"/>\n"},
      {CosNewBoolean(doc, 0, 0), "<BOOL VAL=\"false\"/>\n"},
      {CosNewNull(), "<NULL/>\n"},
      {String("a<b"), "<STRING ENCODING=\"ASCII\">a&lt;b</STRING>\n"},
      {String(std::string("\x00\xFF", 2)), "<STRING ENCODING=\"HEX\">00FF</STRING>\n"},
      {String(""), "<STRING></STRING>\n"},
      {String(std::string("\xFE\xFF\x00" "A\x00\xE9", 6)), "<STRING ENCODING=\"Unicode\">A&#233;</STRING>\n"},
      // A lone surrogate cannot travel as a character reference: the bytes go as hexadecimal.
      {String(std::string("\xFE\xFF\xD8\x00", 4)), "<STRING ENCODING=\"HEX\">FEFFD800</STRING>\n"},
      {Name("a b\x80"), "<NAME VAL=\"a b%80\"/>\n"},
      {Name("50%"), "<NAME VAL=\"50%25\"/>\n"},
      {Name("q\"&"), "<NAME VAL=\"q&quot;&amp;\"/>\n"},
  };
  // Each case gets a fresh walker, so none depends on what an earlier one wrote.
  for (const Case& c : cases) EXPECT_EQ(Write({c.obj}), c.xml);
}

TEST_F(CosXMLTest, StreamDataFilteredWhenShortAndPlainElseRawHexLines) {
  // A hundred printable bytes are short and plain enough to go out as character data, in one piece
  // and without line breaks.
  CosObj small = Stream(std::string(100, 'x'), CosNewDict(doc, 0));
  const std::string a = Write({small});
  EXPECT_NE(a.find("<DATA MODE=\"FILTERED\" ENCODING=\"ASCII\">" + std::string(100, 'x') +
                   "</DATA>\n</STREAM>\n"),
            std::string::npos)
      << a;
  CosObj big = Stream(std::string(5000, 'y'), CosNewDict(doc, 0));
  const std::string b = Write({big});
  const size_t start = b.find("<DATA MODE=\"RAW\" ENCODING=\"HEX\">");
  ASSERT_NE(start, std::string::npos);
  const size_t first = start + std::string("<DATA MODE=\"RAW\" ENCODING=\"HEX\">").size();
  const size_t end = b.find("</DATA>");
  std::string lines = b.substr(first, end - first);
  // The opening tag takes 32 characters, so 48 digits fill its line up to column 80.
  EXPECT_EQ(lines.find('\n'), 48u);
  // Starts after the first newline, with the 48 digits before it already counted.
  size_t pos = 49, total = 48;
  while (pos < lines.size()) {
    const size_t nl = lines.find('\n', pos);
    const size_t len = (nl == std::string::npos ? lines.size() : nl) - pos;
    total += len;
    // Only lines with more text after them must be full. The last one may be short: 10000 - 48 =
    // 9952 digits make 124 lines of 80 and one of 32.
    if (nl != std::string::npos && nl + 1 < lines.size()) {
      EXPECT_EQ(len, 80u);
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // Two digits for each of the 5000 bytes, newlines not counted.
  EXPECT_EQ(total, 10000u);
}

TEST_F(CosXMLTest, ReaderBuildsObjectsAndRefusesBadInput) {
  // Made with 4 but given five objects below, so the reader has to be able to grow the container.
  CosObj array = CosNewArray(doc, 0, 4);
  // One element holds the objects, as XML has one root; elements the reader does not know
  // are passed over.
  EXPECT_EQ(ReadInto("<OBJECTS><STRING ENCODING=\"Unicode\">A&#233;</STRING>"
                     "<ARRAY DEFINE=\"9/0\"><INT VAL=\" -12x\"/></ARRAY><ARRAY REF=\"9/0\"/>"
                     "<ARRAY REF=\"77/0\"/><NAME VAL=\"a%20b%4\"/></OBJECTS>",
                     array),
            0u);
  // String, array, reference, null and name. The integer belongs to the inner array and does not
  // count here.
  ASSERT_EQ(CosArrayLength(array), 5);
  EXPECT_EQ(Bytes(CosArrayGet(array, 0)), "A\xE9");
  // The number in " -12x" is read past the leading space and ends at the first character that is
  // no digit.
  EXPECT_EQ(CosIntegerValue(CosArrayGet(CosArrayGet(array, 1), 0)), -12);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(array, 1), CosArrayGet(array, 2)));
  // An unknown reference adds a null and leaves the nesting intact.
  EXPECT_EQ(CosObjGetType(CosArrayGet(array, 3)), CosNull);
  // %20 decodes to a space, while the cut-off %4 at the end stays as written.
  EXPECT_STREQ(ASAtomGetString(CosNameValue(CosArrayGet(array, 4))), "a b%4");

  CosObj more = CosNewArray(doc, 0, 1);
  // An empty REF raises an error, unlike an unknown one, which gives a null. The integer read
  // before it stays in the container.
  EXPECT_EQ(ReadInto("<X><INT VAL=\"1\"/><INT REF=\"\"/></X>", more), 0x40000003u);
  EXPECT_EQ(CosArrayLength(more), 1);
  // Malformed XML is an error, and what was read stays.
  EXPECT_EQ(ReadInto("<X><INT VAL=\"2\"/><ARRAY><INT VAL=\"3\"/></DICT></X>", more), 0x40010003u);
  // Not an exact count, so the test leaves open whether the unfinished array was already added.
  EXPECT_GE(CosArrayLength(more), 2);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(more, 1)), 2);
}

TEST_F(CosXMLTest, DocumentFormFillsRootAndInfoAndPlacesStreams) {
  // Taken before reading, so that the test can tell a filled root from a replaced one.
  CosObj root = CosDocGetRoot(doc);
  ASSERT_EQ(CosObjGetType(root), CosDict);
  EXPECT_EQ(ReadDocument("<PDF>\n<CATALOG>\n<DICT>\n<NAME KEY=\"Type\" VAL=\"Catalog\"/>\n"
                         "<STREAM KEY=\"S\" DEFINE=\"4/0\">\n<INT KEY=\"K\" VAL=\"5\"/>\n"
                         "<DATA MODE=\"FILTERED\" ENCODING=\"ASCII\">hello\r\nworld</DATA>\n"
                         "</STREAM>\n<ARRAY KEY=\"L\"><STREAM REF=\"4/0\"/></ARRAY>\n"
                         "<STREAM KEY=\"Lost\"><INT KEY=\"K\" VAL=\"1\"/></STREAM>\n"
                         "</DICT>\n</CATALOG>\n<INFO>\n<DICT>\n</DICT>\n</INFO>\n</PDF>\n",
                         doc),
            0u);
  EXPECT_TRUE(CosObjEqual(CosDocGetRoot(doc), root));
  EXPECT_STREQ(ASAtomGetString(CosNameValue(CosDictGetByString(root, "Type"))), "Catalog");
  CosObj stream = CosDictGetByString(root, "S");
  ASSERT_EQ(CosObjGetType(stream), CosStream);
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(CosStreamDict(stream), "K")), 5);
  EXPECT_EQ(Decoded(stream), "hello\nworld");  // as the XML parser reports line ends
  // The reference inside L must lead to the very stream placed under S, not to a copy with equal
  // content.
  EXPECT_TRUE(CosObjEqual(CosArrayGet(CosDictGetByString(root, "L"), 0), stream));
  // A stream whose data never came leaves no entry behind.
  EXPECT_FALSE(CosDictKnownByString(root, "Lost"));
}

TEST_F(CosXMLTest, OnlyADictionaryStandsForTheCatalog) {
  // An array directly under CATALOG is an object of its own, not the catalog put into itself.
  CosObj root = CosDocGetRoot(doc);
  EXPECT_EQ(ReadDocument("<PDF><CATALOG><ARRAY KEY=\"L\"><INT VAL=\"1\"/></ARRAY>"
                         "<DICT><INT KEY=\"K\" VAL=\"2\"/></DICT></CATALOG></PDF>",
                         doc),
            0u);
  // The dictionary after the array still fills the existing root, while the array's KEY must not
  // become an entry of it.
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(root, "K")), 2);
  EXPECT_FALSE(CosDictKnownByString(root, "L"));
}

TEST_F(CosXMLTest, RoundTripThroughAnIndependentParser) {
  CosObj root = CosDocGetRoot(doc);
  CosObj info = CosDocGetInfoDict(doc);
  // A byte order mark followed by two 16-bit units. It holds no zero byte, so the literal can be
  // passed without a length.
  CosDictPut(info, ASAtomFromString("Title"), String("\xFE\xFF\x04\x10\x04\x11"));
  CosObj kids = CosNewArray(doc, 1, 4);
  CosDictPut(root, ASAtomFromString("Kids"), kids);
  // The same indirect array under two keys, to see at the end that sharing survives the trip.
  CosDictPut(root, ASAtomFromString("Again"), kids);
  // 0x12345 is not a short decimal, and ExpectSame compares fixed values exactly, so the written
  // digits have to be enough to restore all 16 fraction bits.
  CosArrayPut(kids, 0, CosNewFixed(doc, 0, 0x12345));
  CosArrayPut(kids, 1, Name("odd name\xE9#%"));
  // Built with its length of 6, since the literal has a zero byte in the middle.
  CosArrayPut(kids, 2, String(std::string("bin\x00\x01\xFF", 6)));
  CosArrayPut(kids, 3, String("plain 'text' & <more>"));
  CosObj sdict = CosNewDict(doc, 0);
  CosDictPut(sdict, ASAtomFromString("Filter"), Name("FlateDecode"));
  CosDictPut(root, ASAtomFromString("Small"), Stream("short text\n", sdict));
  CosObj bdict = CosNewDict(doc, 0);
  CosDictPut(bdict, ASAtomFromString("Filter"), Name("FlateDecode"));
  std::string binary;
  // 7 is odd, so the values run through all 256 bytes before repeating, including those that XML
  // text cannot carry.
  for (int i = 0; i < 9000; ++i) binary += static_cast<char>((i * 7) & 0xFF);
  CosDictPut(root, ASAtomFromString("Big"), Stream(binary, bdict));
  CosDictPut(root, ASAtomFromString("Flag"), CosNewBoolean(doc, 1, 1));

  const std::string xml = WriteDocument(doc);
  char path[] = "/tmp/cos_xml_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used only to reserve a unique name. The file is written through the temporary
  // ofstream on the next line, which is destroyed at the end of that statement and so has flushed
  // before the parser starts.
  close(fd);
  std::ofstream(path, std::ios::binary) << xml;
  // Exits with 0 only if the text parses, the root is PDF and it has exactly two children, the
  // catalog and the info dictionary.
  const std::string check = std::string("python3 -c \"import sys, xml.etree.ElementTree as E; "
                                        "r = E.parse(sys.argv[1]).getroot(); "
                                        "sys.exit(0 if r.tag == 'PDF' and len(r) == 2 else 1)\" ") +
                            path;
  // EXPECT rather than ASSERT, so that a failure still reaches the removal of the file.
  EXPECT_EQ(std::system(check.c_str()), 0) << xml.substr(0, 2000);
  std::remove(path);

  CosDoc copy = CosDocCreate(1);
  EXPECT_EQ(ReadDocument(xml, copy), 0u);
  // ExpectSame looks objects up by key and ignores object numbers, so the copy may number its
  // objects differently.
  ExpectSame(CosDocGetRoot(doc), CosDocGetRoot(copy), "Root");
  ExpectSame(CosDocGetInfoDict(doc), CosDocGetInfoDict(copy), "Info");
  // Shared objects stay shared.
  EXPECT_TRUE(CosObjEqual(CosDictGetByString(CosDocGetRoot(copy), "Kids"),
                          CosDictGetByString(CosDocGetRoot(copy), "Again")));
  // Closed through RaisedBy, so an error raised on closing does not escape the test.
  RaisedBy([&] { CosDocClose(copy); });
}
