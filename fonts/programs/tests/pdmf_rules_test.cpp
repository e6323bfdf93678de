// Merged-font records, subset lists and the merge rules on objects written as PDF text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_copy.h"
#include "cos/cos_parser.h"
#include "document/tests/names_test_env.h"
#include "fonts/programs/pdmf_doc.h"
#include "fonts/programs/pdmf_records.h"
#include "support/streams/as_stm_class.h"

namespace {

// Checks how fonts, descriptors and encodings become comparable records, and when two of them may
// be merged, on objects parsed from short PDF texts. Parse creates the objects in the document
// that SetUp makes, and the records are built from those objects. A successful merge writes into
// the object of its first argument, which Entry and Text then print as a string to compare. The
// subset list is tested on records with hashes set by hand. The last test passes whole font
// dictionaries through the merged data, where the order of adding decides whose encoding and
// descriptor stay in use.
class PDMFRulesTest : public names_test::NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    // Bodies spilled under the cache budget come back as the layer's own (the chain below).
    CosInstallBodyMakers();
    doc_ = NewDoc();
    // Parse and the tests create their objects in this document, so it has to be set before the
    // first of them is made.
    cos_ = PDDocGetCosDoc(doc_);
  }
  // Parses the text, then by default copies a dictionary's entries into a new indirect dictionary,
  // because font and encoding records refuse a direct one. Other types come back as parsed,
  // whatever the flag says.
  CosObj Parse(const std::string& body, bool indirect = true) {
    // The tokenizer wants a delimiter after the last token.
    const std::string text = body + "\n";
    // Starts as null so that there is still an object to return when parsing raises.
    CosObj made = CosNewNull();
    // A function that returns a value cannot use ASSERT, so a raise is recorded as a failure
    // together with the text, and the null object goes back to the caller.
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(cos_, false, stream);
              }),
              0u)
        << text;
    if (!indirect || CosObjGetType(made) != CosDict) return made;
    CosObj dict = CosNewDict(cos_, 1);
    // The callback captures nothing, so the dictionary to fill reaches it through the untyped
    // pointer.
    CosObjEnum(
        made,
        [](CosObj key, CosObj value, void* out) -> ASBool {
          CosObj dict = *static_cast<CosObj*>(out);
          CosDictPutByNameObj(dict, key, CosObjCopy(value, CosObjGetDoc(dict), 0));
          // A nonzero answer lets the enumeration go on to the next key.
          return 1;
        },
        &dict);
    return dict;
  }
  // The object as PDF-like text: numbers, names, strings and arrays.
  static std::string Text(CosObj obj) {
    std::ostringstream out;
    switch (CosObjGetType(obj)) {
      case CosInteger:
        out << CosIntegerValue(obj);
        break;
      case CosReal:
        // The r prefix keeps a real apart from an integer of the same value, so a test can see
        // which of the two a merge stored.
        out << "r" << CosFloatValue(obj);
        break;
      case CosName:
        out << "/" << CosNameValueAsString(obj);
        break;
      case CosString: {
        ASInt32 n = 0;
        const char* s = CosStringValue(obj, &n);
        // Built from the reported length and not up to a terminator, so a zero byte inside the
        // string does not cut it short.
        out << "(" << std::string(s, static_cast<size_t>(n)) << ")";
        break;
      }
      case CosArray: {
        out << "[";
        // Elements are printed recursively with a space between them, so a nested width array
        // reads as "[1 [500 600]]".
        for (ASInt32 i = 0; i < CosArrayLength(obj); ++i)
          out << (i ? " " : "") << Text(CosArrayGet(obj, i));
        out << "]";
        break;
      }
      case CosNull:
        out << "null";
        break;
      default:
        // Dictionaries, streams and booleans all end here, so comparing texts cannot tell two of
        // them apart.
        out << "?";
    }
    return out.str();
  }
  std::string Entry(CosObj dict, const char* key) { return Text(CosDictGet(dict, A(key))); }

  // A CID descendant with the given extra entries and a program-less descriptor.
  CosObj CIDFont(const std::string& tag, const std::string& extra) {
    // The tag is passed with its plus sign, "ABCDEF+", and goes in front of the same base name in
    // the font and in its descriptor.
    CosObj desc = Parse("<< /Type /FontDescriptor /FontName /" + tag + "Serif /Flags 4 >>");
    CosObj font = Parse("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + tag +
                        "Serif /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                        "/Supplement 0 >> " + extra + " >>");
    // Put in after parsing, so that the font refers to the indirect descriptor made above instead
    // of holding a direct one in its text.
    CosDictPut(font, A("FontDescriptor"), desc);
    return font;
  }

  PDDoc doc_ = nullptr;
  CosDoc cos_ = nullptr;
};

TEST_F(PDMFRulesTest, SubsetNamesSplitOnSixCapitalsAndAPlus) {
  const struct {
    const char* text;
    const char* base;
    const char* tag;
  } cases[] = {
      {"ABCDEF+Serif", "Serif", "ABCDEF"}, {"ABCDEf+Serif", "ABCDEf+Serif", ""},
      {"ABCDE+Serif", "ABCDE+Serif", ""},  {"ABCDEF-Serif", "ABCDEF-Serif", ""},
      {"ABCDEF+", "ABCDEF+", ""},
  };
  // Each refused case breaks one condition: a lower-case letter in the tag, five capitals, a
  // hyphen for the plus, or nothing after the plus. The whole text is then the base name and the
  // tag is empty.
  for (const auto& c : cases) {
    const PDMFSubsetName split = PDMFSplitSubsetName(c.text, std::strlen(c.text));
    EXPECT_EQ(split.baseName, c.base) << c.text;
    EXPECT_EQ(split.tag, c.tag) << c.text;
  }
  // A string counts with its first 128 bytes.
  const std::string long_name = "ABCDEF+" + std::string(193, 'x');
  PDMFSubsetName split;
  ASSERT_TRUE(PDMFSplitSubsetName(CosNewString(cos_, 0, long_name.data(), 200), &split));
  // Of the 200 bytes 128 count, and the tag with its plus takes 7 of them, which leaves 121.
  EXPECT_EQ(split.baseName, std::string(121, 'x'));
  // An object that is not a string is answered with false and does not raise.
  EXPECT_FALSE(PDMFSplitSubsetName(CosNewInteger(cos_, 0, 1), &split));
}

TEST_F(PDMFRulesTest, EncodingsCompareByNormalisedDifferences) {
  auto enc = [&](const std::string& body) { return PDMFEncoding(Parse("<< " + body + " >>")); };
  const PDMFEncoding a = enc("/Differences [32 /space 33 /exclam]");
  const PDMFEncoding b = enc("/Differences [32 /space /exclam]");
  const PDMFEncoding c = enc("/Differences [33 /space /exclam]");
  ASSERT_TRUE(a.valid && b.valid && c.valid);
  // A code is written only where it does not continue the run. In a, 33 follows 32 anyway and is
  // dropped, which gives the same text as b.
  EXPECT_EQ(a.differences, " 32 space exclam");
  EXPECT_TRUE(a.SameAs(b));
  // The names are the same but the codes are 32 and 33 in one and 33 and 34 in the other.
  EXPECT_FALSE(b.SameAs(c));
  // Equal differences are not enough, since the base encoding is part of the comparison.
  EXPECT_FALSE(b.SameAs(enc("/BaseEncoding /WinAnsiEncoding /Differences [32 /space /exclam]")));
  // The run is taken to start at code 0, so a leading 0 is dropped like any other code that
  // continues it.
  EXPECT_EQ(enc("/Differences [0 /a]").differences, " a");
  // No differences, an empty array, a string where a name belongs and a value that is no array
  // each give an invalid record whose object is null.
  for (const char* bad : {"", "/Differences []", "/Differences [1 (a)]", "/Differences 5"}) {
    const PDMFEncoding e = enc(bad);
    EXPECT_FALSE(e.valid) << bad;
    EXPECT_TRUE(CosObjIsNull(e.object)) << bad;
  }
  // A direct dictionary or a name is never an encoding record.
  EXPECT_FALSE(PDMFEncoding(Parse("<< /Differences [1 /a] >>", false)).valid);
  EXPECT_FALSE(PDMFEncoding(CosNewName(cos_, 0, A("WinAnsiEncoding"))).valid);
}

TEST_F(PDMFRulesTest, RecordsOfFontsAndDescriptors) {
  const PDMFFont font(Parse("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Serif >>"));
  EXPECT_TRUE(font.valid);
  EXPECT_EQ(font.baseName, "Serif");
  EXPECT_EQ(font.subsetTag, "ABCDEF");
  // A Type 3 font, a subtype given as a string and a direct dictionary give an invalid record
  // without raising.
  EXPECT_FALSE(PDMFFont(Parse("<< /Type /Font /Subtype /Type3 /BaseFont /X >>")).valid);
  EXPECT_FALSE(PDMFFont(Parse("<< /Type /Font /Subtype (Type1) /BaseFont /X >>")).valid);
  EXPECT_FALSE(PDMFFont(Parse("<< /Type /Font /Subtype /Type1 /BaseFont /X >>", false)).valid);
  // With a string for the type and no BaseFont, building the record raises instead of giving an
  // invalid one.
  EXPECT_NE(RaisedBy([&] { PDMFFont(Parse("<< /Type (Font) /Subtype /Type1 >>")); }), 0u);

  CosObj d = Parse("<< /Type /FontDescriptor /FontName /ABCDEF+Serif /FontFile2 1 /FontFile3 2 >>");
  const PDMFDesc desc(d, Parse("<< /Subtype /TrueType >>"));
  EXPECT_TRUE(desc.valid);
  // With two program entries in one descriptor, FontFile3 is recorded rather than FontFile2.
  EXPECT_EQ(desc.programKey, A("FontFile3"));
  EXPECT_EQ(desc.ownerSubtype, A("TrueType"));
  // An owner dictionary without a subtype makes the record invalid, whereas a null owner is
  // accepted.
  EXPECT_FALSE(PDMFDesc(d, Parse("<< /Type /Font >>")).valid);
  EXPECT_TRUE(PDMFDesc(d, CosNewNull()).valid);
}

TEST_F(PDMFRulesTest, SubsetListsKeepHashOrderLaterFirst) {
  PDMFSubsetList<PDMFFont> list("Serif");
  PDMFFont r[3];
  const ASUns32 hashes[3] = {7, 3, 7};
  for (int i = 0; i < 3; ++i) {
    r[i].object = CosNewDict(cos_, 1);
    r[i].hash = hashes[i];
    list.Add(r[i]);
  }
  // The hashes 7, 3, 7 sort to 3, 7, 7. The second record with hash 7 goes in front of the first,
  // so the order is r[1], r[2], r[0].
  ASSERT_EQ(list.items().size(), 3u);
  EXPECT_TRUE(CosObjEqual(list.items()[0].object, r[1].object));
  EXPECT_TRUE(CosObjEqual(list.items()[1].object, r[2].object));
  EXPECT_TRUE(CosObjEqual(list.items()[2].object, r[0].object));
  // The last added is found by the shortcut, the others by their hash.
  EXPECT_EQ(list.Find(r[2]) - list.items().begin(), 1);
  EXPECT_EQ(list.Find(r[0]) - list.items().begin(), 2);
  list.Remove(list.Find(r[2]));
  // r[2] was the last one added, so the shortcut must not go on finding it after its removal. r[0]
  // moves from index 2 to 1.
  EXPECT_EQ(list.Find(r[2]), list.End());
  EXPECT_EQ(list.Find(r[0]) - list.items().begin(), 1);
  PDMFFont stranger;
  stranger.object = CosNewDict(cos_, 1);
  // Shares its hash with r[0], which is still in the list, so this shows that a hash match alone
  // is not a find; the objects must be the same too.
  stranger.hash = 7;
  EXPECT_EQ(list.Find(stranger), list.End());
}

TEST_F(PDMFRulesTest, DeepEqualityIsOneWayAndEndsOnCycles) {
  CosObj k = Parse("<< /K [1 2.5 /n (s) true] >>", false);
  CosObj kl = Parse("<< /K [1 2.5 /n (s) true] /L 1 >>", false);
  // The entries of the first object are looked up in the second. The extra L of the second goes
  // unnoticed here, but with the arguments swapped it has no partner.
  EXPECT_TRUE(CosObjDeepEqual(k, kl));
  EXPECT_FALSE(CosObjDeepEqual(kl, k));
  // Arrays, unlike dictionaries, must agree in length even when the second is the longer one.
  EXPECT_FALSE(CosObjDeepEqual(Parse("[1 2]", false), Parse("[1 2 3]", false)));
  EXPECT_FALSE(CosObjDeepEqual(CosNewNull(), CosNewInteger(cos_, 0, 0)));
  EXPECT_TRUE(CosObjDeepEqual(Parse("[500.0]", false), Parse("[500.0]", false)));

  // Two separate cycles of the same shape, and a chain far deeper than any font data.
  CosObj a = CosNewDict(cos_, 1), b = CosNewDict(cos_, 1);
  CosDictPut(a, A("Next"), a);
  CosDictPut(b, A("Next"), b);
  // Both cycles look alike at every step, so the comparison has to give up at some point, and
  // giving up counts as unequal.
  EXPECT_FALSE(CosObjDeepEqual(a, b));
  CosObj chainA = CosNewDict(cos_, 1), chainB = CosNewDict(cos_, 1);
  CosObj endA = chainA, endB = chainB;
  // Each round hangs one more dictionary on the end of both chains. They stay identical, so the
  // false below comes from the depth and not from a difference.
  for (int i = 0; i < 100000; ++i) {
    CosObj na = CosNewDict(cos_, 1), nb = CosNewDict(cos_, 1);
    CosDictPut(endA, A("Next"), na);
    CosDictPut(endB, A("Next"), nb);
    endA = na;
    endB = nb;
  }
  EXPECT_FALSE(CosObjDeepEqual(chainA, chainB));
}

TEST_F(PDMFRulesTest, CIDWidthsMergeOrRefuseWithoutChange) {
  CosObj r = CIDFont("ABCDEF+", "/W [1 [500 600]]");
  CosObj d = CIDFont("GHIJKL+", "/W [2 [600] 3 [700]]");
  ASSERT_TRUE(PDMFFont::MergeWith(PDMFFont(r), PDMFFont(d)));
  // CID 2 is 600 in both fonts, so they agree where they overlap, and CID 3 with 700 extends the
  // run that starts at CID 1.
  EXPECT_EQ(Entry(r, "W"), "[1 [500 600 700]]");

  CosObj r2 = CIDFont("ABCDEF+", "/W [1 [500 600]]");
  EXPECT_FALSE(PDMFFont::MergeWith(PDMFFont(r2), PDMFFont(CIDFont("GHIJKL+", "/W [2 [650]]"))));
  // CID 2 is 600 in one font and 650 in the other. The conflict has to be found before anything is
  // written, or the refused font would be left half merged.
  EXPECT_EQ(Entry(r2, "W"), "[1 [500 600]]");

  // Hundredths make a real; a W2 group spans consecutive CIDs only.
  CosObj r3 = CIDFont("ABCDEF+", "/W [1 [500.25 500.0]] /W2 [5 5 -1000 500 880]");
  CosObj d3 = CIDFont("GHIJKL+", "/W2 [10 [-1000 500 880] 6 6 -900 500 880]");
  ASSERT_TRUE(PDMFFont::MergeWith(PDMFFont(r3), PDMFFont(d3)));
  // 500.25 stays a real, while 500.0 has no fraction and is written as an integer.
  EXPECT_EQ(Entry(r3, "W"), "[1 [r500.25 500]]");
  // CIDs 5 and 10 have equal metrics but are not consecutive, and CID 6 differs from 5, so three
  // groups remain, ordered by CID. The array form for CID 10 comes out as a range from 10 to 10.
  EXPECT_EQ(Entry(r3, "W2"), "[5 5 -1000 500 880 6 6 -900 500 880 10 10 -1000 500 880]");

  // Other CIDSystemInfo, or another subtype: refused.
  CosObj other = CIDFont("GHIJKL+", "");
  CosDictPut(CosDictGet(other, A("CIDSystemInfo")), A("Ordering"), Str(cos_, "Japan1"));
  EXPECT_FALSE(PDMFFont::MergeWith(PDMFFont(CIDFont("ABCDEF+", "")), PDMFFont(other)));
  CosObj t0 = CIDFont("GHIJKL+", "");
  // Changed before the record is built, because the record is made from the dictionary as it
  // stands at that moment.
  CosDictPut(t0, A("Subtype"), Name(cos_, "CIDFontType0"));
  EXPECT_FALSE(PDMFFont::MergeWith(PDMFFont(CIDFont("ABCDEF+", "")), PDMFFont(t0)));

  // R adopts D's ToUnicode.
  CosObj r4 = CIDFont("ABCDEF+", "");
  CosObj d4 = CIDFont("GHIJKL+", "/ToUnicode 7");
  ASSERT_TRUE(PDMFFont::MergeWith(PDMFFont(r4), PDMFFont(d4)));
  EXPECT_EQ(Entry(r4, "ToUnicode"), "7");
}

TEST_F(PDMFRulesTest, DescriptorRuleAndCharSets) {
  CosObj owner = Parse("<< /Subtype /Type1 >>");
  auto desc = [&](const std::string& body) {
    return Parse("<< /Type /FontDescriptor " + body + " >>");
  };
  // A program-less descriptor adopts the program of a full font.
  CosObj bare = desc("/FontName /ABCDEF+Serif");
  CosObj full = desc("/FontName /Serif /FontFile 12");
  // The records are built anew for each merge, so each call starts from what earlier merges left
  // in the dictionaries.
  ASSERT_TRUE(PDMFDesc::MergeWith(PDMFDesc(bare, owner), PDMFDesc(full, owner)));
  EXPECT_EQ(Entry(bare, "FontFile"), "12");
  // A subset with a program and a descriptor without one: refused both ways.
  CosObj tagged = desc("/FontName /ABCDEF+Serif /FontFile 12");
  CosObj none = desc("/FontName /GHIJKL+Serif");
  EXPECT_FALSE(PDMFDesc::MergeWith(PDMFDesc(tagged, owner), PDMFDesc(none, owner)));
  EXPECT_FALSE(PDMFDesc::MergeWith(PDMFDesc(none, owner), PDMFDesc(tagged, owner)));
  // Equal Type 1 programs are shared; different ones are not merged.
  CosObj same = desc("/FontName /GHIJKL+Serif /FontFile 12 /CharSet (/b/a)");
  CosObj withSet = desc("/FontName /ABCDEF+Serif /FontFile 12 /CharSet (/a/c)");
  ASSERT_TRUE(PDMFDesc::MergeWith(PDMFDesc(withSet, owner), PDMFDesc(same, owner)));
  // The union of /a/c and /b/a, sorted and with the shared /a listed once.
  EXPECT_EQ(Entry(withSet, "CharSet"), "(/a/b/c)");
  EXPECT_FALSE(PDMFDesc::MergeWith(PDMFDesc(withSet, owner),
                                   PDMFDesc(desc("/FontName /X+Serif /FontFile 13"), owner)));
  // A descriptor without CharSet merged into one with it leaves none.
  ASSERT_TRUE(PDMFDesc::MergeWith(PDMFDesc(withSet, owner),
                                  PDMFDesc(desc("/FontName /X+Serif /FontFile 12"), owner)));
  EXPECT_FALSE(CosDictKnown(withSet, A("CharSet")));
  // Other owner subtypes never meet.
  EXPECT_FALSE(PDMFDesc::MergeWith(PDMFDesc(bare, owner),
                                   PDMFDesc(none, Parse("<< /Subtype /TrueType >>"))));
}

TEST_F(PDMFRulesTest, FontDictionariesShareEncodingsAndDescriptors) {
  // Each font gets an encoding and a descriptor of its own with the same contents, so objects
  // found shared later were joined by AddFontDict.
  auto font = [&](const std::string& entries, const std::string& fontName) {
    CosObj f = Parse("<< /Type /Font " + entries + " >>");
    CosDictPut(f, A("Encoding"), Parse("<< /Type /Encoding /Differences [65 /A /B] >>"));
    CosDictPut(f, A("FontDescriptor"),
               Parse("<< /Type /FontDescriptor /FontName /" + fontName + " /Flags 4 >>"));
    return f;
  };
  CosObj first = font("/Subtype /Type1 /BaseFont /ABCDEF+Serif", "ABCDEF+Serif");
  CosObj type3 = font("/Subtype /Type3", "GHIJKL+Serif");
  CosObj second = font("/Subtype /Type1 /BaseFont /GHIJKL+Serif", "GHIJKL+Serif");
  // Fetched before the pass, to show afterwards that the Type 3 font still has its own descriptor.
  CosObj type3Desc = CosDictGet(type3, A("FontDescriptor"));
  PDDocMergedFontData data;
  ASSERT_EQ(RaisedBy([&] {
              data.AddFontDict(first);
              data.AddFontDict(type3);
              data.AddFontDict(second);
            }),
            0u);
  // The first font added keeps its encoding, and the two later fonts are redirected to it.
  CosObj encoding = CosDictGet(first, A("Encoding"));
  EXPECT_TRUE(CosObjEqual(CosDictGet(type3, A("Encoding")), encoding));
  EXPECT_TRUE(CosObjEqual(CosDictGet(type3, A("FontDescriptor")), type3Desc));
  EXPECT_TRUE(CosObjEqual(CosDictGet(second, A("Encoding")), encoding));
  EXPECT_TRUE(CosObjEqual(CosDictGet(second, A("FontDescriptor")),
                          CosDictGet(first, A("FontDescriptor"))));
  // The second font also takes over the first one's tagged name, so its BaseFont agrees with the
  // descriptor it now shares.
  EXPECT_EQ(Entry(second, "BaseFont"), "/ABCDEF+Serif");
  ASSERT_EQ(data.type1Descs.size(), 1u);
  EXPECT_EQ(data.type1Descs.begin()->second->items().size(), 1u);
  EXPECT_EQ(data.encodings.items().size(), 1u);
  // A second pass rewrites nothing and records nothing new.
  ASSERT_EQ(RaisedBy([&] {
              data.AddFontDict(first);
              data.AddFontDict(second);
            }),
            0u);
  EXPECT_EQ(data.type1Descs.begin()->second->items().size(), 1u);
  // Both font dictionaries stay on record under one base name, even though they share a single
  // descriptor record.
  EXPECT_EQ(data.type1Fonts.begin()->second->items().size(), 2u);
}

}  // namespace
