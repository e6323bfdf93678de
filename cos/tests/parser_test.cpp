// The object parser: direct and indirect objects, references in runs of integers, dictionaries'
// null rule, stream starts and the search for "endstream" without Length, skipping, nesting.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/tests/cos_test_env.h"

namespace {

using CosParserTest = CosTest;

// The stream is opened on a pointer into text, so text has to be filled first, and a Source must
// stay in scope and unmoved while a CosTokenStream reads from it.
struct Source {
  explicit Source(std::string bytes) : text(std::move(bytes)) {
    stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  }
  std::string text;
  ASIOStm stream;
};

ASInt32 Kind(const Obj& obj) { return obj->GetKind(); }

// A missing key is recorded as a failure but does not stop the test. The Obj returned is then
// empty, so use this only for keys that must be there.
Obj Get(const Obj& dict, const char* key) {
  Obj out;
  EXPECT_TRUE(dict->Find(CTesselStringAtom(key), out)) << key;
  return out;
}

TEST_F(CosParserTest, IndirectObjectsWithReferences) {
  Source src("5 0 obj << /A 1 0 R /B [1 2 0 R] >> endobj");
  CosTokenStream tokens(src.stream);
  Obj dict = CosParseIndirectObject(tokens);
  ASSERT_EQ(Kind(dict), CosDict);
  EXPECT_EQ(dict->GetObjNum(), 5);
  EXPECT_EQ(dict->GetGeneration(), 0);
  Obj a = Get(dict, "A");
  ASSERT_EQ(Kind(a), kObjectReference);
  EXPECT_EQ(a->objNum, 1);
  EXPECT_EQ(a->generation, 0);
  // Three integers and an R make two elements: 1 stays an integer, and 2 0 R becomes a reference
  // to object 2.
  Obj b = Get(dict, "B");
  ASSERT_EQ(Kind(b), CosArray);
  ASSERT_EQ(b->Length(), 2u);
  EXPECT_EQ(b->Element(0)->GetInt32(), 1);
  EXPECT_EQ(Kind(b->Element(1)), kObjectReference);
  EXPECT_EQ(b->Element(1)->objNum, 2);
  EXPECT_EQ(RaisedBy([&] { b->Element(2); }), 0x40010018u);

  Source plain("5 0 obj 42 endobj");
  CosTokenStream t2(plain.stream);
  Obj n = CosParseIndirectObject(t2);
  EXPECT_EQ(n->GetInt32(), 42);
  EXPECT_EQ(n->GetObjNum(), 5);
}

TEST_F(CosParserTest, RunsOfIntegersEndInAReference) {
  // Only the R tells that the two integers before it belong to a reference, so a run of integers
  // cannot be settled until its end is seen. Five integers and an R give 1, 2, 3 and the reference
  // 4 0 R; in the second array the null ends the run.
  Source src("[1 2 3 4 0 R] [1 null 2] [1 70000 R]");
  CosTokenStream tokens(src.stream);
  Obj a = CosParseObject(tokens, true);
  ASSERT_EQ(a->Length(), 4u);
  for (ASUns32 i = 0; i < 3; ++i) {
    EXPECT_EQ(Kind(a->Element(i)), CosInteger);
    EXPECT_EQ(a->Element(i)->GetInt32(), static_cast<ASInt32>(i + 1));
  }
  EXPECT_EQ(Kind(a->Element(3)), kObjectReference);
  EXPECT_EQ(a->Element(3)->objNum, 4);
  Obj b = CosParseObject(tokens, true);
  ASSERT_EQ(b->Length(), 3u);
  // In an array a null keeps its place as an element, while in a dictionary it stores nothing.
  EXPECT_EQ(Kind(b->Element(1)), CosNull);
  Obj c = CosParseObject(tokens, true);
  // A reference keeps the low 16 bits of its generation: 70000 - 65536 = 4464. In an object header
  // the same number is refused, see MalformedInputRaisesItsCode.
  EXPECT_EQ(c->Element(0)->generation, 70000 & 0xFFFF);
}

// The last value of a key counts, as other readers take it; a null one stores nothing.
TEST_F(CosParserTest, KeysGivenAgainTakeTheirLastValue) {
  // A null takes away the value stored before it, and a later value brings the key back: the four
  // dictionaries end as empty, B=2, A=2 and A=3.
  Source src("<< /A 1 /A null >> << /A null /B 2 >> << /A 1 /A 2 >> << /A 1 /A null /A 3 >>");
  CosTokenStream tokens(src.stream);
  Obj d1 = CosParseObject(tokens, true);
  EXPECT_EQ(d1->Length(), 0u);
  Obj d2 = CosParseObject(tokens, true);
  EXPECT_EQ(d2->Length(), 1u);
  Obj absent;
  EXPECT_FALSE(d2->Find(CTesselStringAtom("A"), absent));
  Obj d3 = CosParseObject(tokens, true);
  EXPECT_EQ(Get(d3, "A")->GetInt32(), 2);
  Obj d4 = CosParseObject(tokens, true);
  EXPECT_EQ(d4->Length(), 1u);
  EXPECT_EQ(Get(d4, "A")->GetInt32(), 3);
  // A dictionary long enough to index its keys finds every key after one is taken away.
  std::string text = "<<";
  for (int i = 0; i < 20; ++i) text += " /P" + std::to_string(i) + " " + std::to_string(i);
  text += " /P3 null /P7 99 >>";
  Source long_src(text);
  CosTokenStream long_tokens(long_src.stream);
  Obj d5 = CosParseObject(long_tokens, true);
  // Twenty keys less P3 leave 19; the second P7 replaces a value and adds no entry.
  EXPECT_EQ(d5->Length(), 19u);
  EXPECT_FALSE(d5->Find(CTesselStringAtom("P3"), absent));
  for (int i = 0; i < 20; ++i)
    if (i != 3)
      EXPECT_EQ(Get(d5, ("P" + std::to_string(i)).c_str())->GetInt32(), i == 7 ? 99 : i) << i;
}

// The lambda captures nothing, so it can serve as a plain callback, and it reaches the vector
// through data. Returning 1 keeps the walk going. Values are read as integers, so dict may hold no
// other kind here.
std::vector<std::string> WalkedKeys(CosObj dict) {
  std::vector<std::string> keys;
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::string>*>(data)->push_back(
            CosNameValueAsString(key) + "=" + std::to_string(CosIntegerValue(value)));
        return 1;
      },
      &keys);
  return keys;
}

TEST_F(CosParserTest, DictionariesKeepTheirKeysInFileOrder) {
  // Keys that share a bucket of the document's dictionaries, written from the highest address of
  // their interned texts down: the walk of the document's dictionary must be the one that putting
  // the entries in file order gives, whatever the heap held before.
  std::vector<CTesselStringAtom> colliding;
  for (const char* key : {"F49", "K13", "K74", "X0", "X18", "X79"}) colliding.emplace_back(key);
  // std::greater gives a consistent order for pointers into separate blocks, which the built-in >
  // does not promise. Highest address first makes file order the opposite of address order, so
  // keys converted by address would come out differently.
  std::sort(colliding.begin(), colliding.end(), [](const auto& a, const auto& b) {
    return std::greater<const char*>()(a.c_str(), b.c_str());
  });
  CosDoc doc = CosDocNew(0);
  // A short dictionary, and one long enough for the parser to index its keys.
  for (const int filler : {0, 20}) {
    std::vector<std::pair<std::string, int>> entries;
    for (int i = 0; i < filler; ++i) entries.emplace_back("P" + std::to_string(i), i);
    // Each value is the entry's position: 0 to 5 without filler, 20 to 25 after the twenty P keys.
    for (const CTesselStringAtom& key : colliding)
      entries.emplace_back(key.c_str(), static_cast<int>(entries.size()));
    std::string text = "<<";
    for (const auto& [key, value] : entries) text += " /" + key + " " + std::to_string(value);
    // A key given again keeps its place and takes the later value.
    text += " /" + entries.front().first + " 99 >>";
    // The text now holds one pair more than entries; the first entry expects the later value in
    // its old place.
    entries.front().second = 99;

    Source src(text);
    CosTokenStream tokens(src.stream);
    Obj parsed = CosParseObject(tokens, true);
    ASSERT_EQ(parsed->Length(), entries.size());
    std::vector<std::pair<std::string, int>> order;
    static_cast<const DictObject&>(*parsed).impl->ForEach(
        [&](const CTesselStringAtom& key, const Obj& value) {
          order.emplace_back(key.c_str(), value->GetInt32());
        });
    EXPECT_EQ(order, entries) << text;

    // The dictionary to compare with is filled in file order, in the same document. Comparing two
    // walks avoids assuming that a document's dictionary is itself walked in file order.
    const CosObj put = CosNewDict(doc, 0);
    for (const auto& [key, value] : entries)
      CosDictPutByString(put, key.c_str(), CosNewInteger(doc, 0, value));
    CosObj converted{};
    ASSERT_EQ(RaisedBy([&] { converted = parsed->ToCosObj(doc, false, src.stream); }), 0u);
    EXPECT_EQ(WalkedKeys(converted), WalkedKeys(put)) << text;
  }
  CosDocClose(doc);
}

TEST_F(CosParserTest, MalformedInputRaisesItsCode) {
  struct Case {
    const char* text;
    bool indirect;
    ASErrorCode code;
  };
  // The indirect cases break on a bare reference as the body, object number 0, a generation beyond
  // 16 bits, a misspelt obj, and a stream keyword not followed by a line end. In the direct ones
  // the place where the text stops matters: << /A lacks a value and gives the code of empty input,
  // while << /A 1 stops where a key or >> is due and has a code of its own.
  const Case cases[] = {
      {"5 0 obj 7 0 R endobj", true, 0x20020009},
      {"0 0 obj 1 endobj", true, 0x20020009},
      {"5 70000 obj 1 endobj", true, 0x20020009},
      {"5 0 ob 1 endobj", true, 0x20020009},
      {"5 0 obj << >> stream x\ndata", true, 0x20020021},
      {"5 0 obj << >> stream<00>", true, 0x20020021},
      {"[", false, 0x20020020},
      {"", false, 0x20020020},
      {"<< /A 1", false, 0x20020023},
      {"<< /A 1 0R", false, 0x20020023},
      {"<< /A", false, 0x20020020},
      {"]", false, 0x2002000A},
      {"endobj", false, 0x2002000A},
      {"10000000000000000000000000000000000000000.0", false, 0x4000000C},
  };
  for (const Case& c : cases) {
    Source src(c.text);
    CosTokenStream tokens(src.stream);
    const ASErrorCode code = RaisedBy([&] {
      if (c.indirect)
        CosParseIndirectObject(tokens);
      else
        CosParseObject(tokens, true);
    });
    EXPECT_EQ(code, c.code) << c.text;
  }
}

// A damaged key or value loses its own entry only, as other readers of the format take it; the
// token stream counts what it dropped, and skipping reads over the same tokens as parsing.
TEST_F(CosParserTest, DamagedDictionaryEntriesLoseOnlyThemselves) {
  struct Case {
    const char* text;
    const char* kept;  // "key=value" pairs of the integer entries left, in key order
    // A stray object counts once however large it is, so (k), 5, [/x /y], 6 and << /Z 1 >> make 5.
    // A key whose value is missing or damaged counts once together with that value.
    ASUns32 dropped;
  };
  const Case cases[] = {
      {"<< /IDTree 123 0R /A 1 /B 2 >>", "A=1 B=2 IDTree=123", 1},
      {"<< /A 0R /B 2 >>", "B=2", 1},
      {"<< /A 1 R /B 2 >>", "A=1 B=2", 1},
      {"<< 1 2 /B 2 >>", "B=2", 2},
      {"<< A 1 >>", "", 2},
      {"<< (k) 5 [/x /y] 6 << /Z 1 >> /B 2 >>", "B=2", 5},
      {"<< /A 1 /B >>", "A=1", 1},
      {"<< /A endobj /B << /C 3 >> >>", "", 1},
  };
  for (const Case& c : cases) {
    // The 99 is a marker behind the dictionary: reading it next proves that parsing or skipping
    // stopped right after the closing >>, neither short of it nor beyond.
    const std::string text = std::string(c.text) + " 99";
    Source src(text);
    CosTokenStream tokens(src.stream);
    Obj dict;
    ASSERT_EQ(RaisedBy([&] { dict = CosParseObject(tokens, true); }), 0u) << c.text;
    ASSERT_EQ(Kind(dict), CosDict) << c.text;
    std::vector<std::string> kept;
    static_cast<DictObject&>(*dict).impl->ForEach([&](const CTesselStringAtom& key, const Obj& v) {
      // Entries of other kinds survive unlisted: in the last case B keeps its dictionary, yet kept
      // is empty.
      if (Kind(v) == CosInteger)
        kept.push_back(std::string(key.c_str()) + "=" + std::to_string(v->GetInt32()));
    });
    std::sort(kept.begin(), kept.end());
    std::string joined;
    for (const std::string& k : kept) joined += (joined.empty() ? "" : " ") + k;
    EXPECT_EQ(joined, c.kept) << c.text;
    EXPECT_EQ(tokens.DroppedEntries(), c.dropped) << c.text;
    EXPECT_EQ(CosParseObject(tokens, true)->GetInt32(), 99) << c.text;

    Source again(text);
    CosTokenStream skipped(again.stream);
    ASSERT_EQ(RaisedBy([&] { CosSkipObject(skipped, true); }), 0u) << c.text;
    EXPECT_EQ(CosParseObject(skipped, true)->GetInt32(), 99) << c.text;
  }
}

TEST_F(CosParserTest, MissingEndobjAfterADictionaryLeavesTheNextObject) {
  // After a dictionary the parser has to look one token further for stream or endobj. Here it
  // meets the 6 of the next object and must leave it unread, or that object's header would seem to
  // start at 0.
  Source src("5 0 obj << /A 1 >>\n6 0 obj 2 endobj");
  CosTokenStream tokens(src.stream);
  Obj dict = CosParseIndirectObject(tokens);
  EXPECT_EQ(Kind(dict), CosDict);
  Token next;
  tokens.Next(next);
  EXPECT_EQ(next.kind, kCosTokenInteger);
  EXPECT_EQ(next.value.i32, 6);
  tokens.PushBack(next);
  Obj six = CosParseIndirectObject(tokens);
  EXPECT_EQ(six->GetObjNum(), 6);
}

TEST_F(CosParserTest, StreamDataStartsAfterTheLineEnd) {
  // Blanks before the line end still belong to the keyword's line, and CR LF counts as one line
  // end.
  for (const char* eol : {"\r\n", "\n", "\r", " \t\n"}) {
    const std::string text = std::string("7 0 obj << /Length 3 >> stream") + eol + "abc";
    Source src(text);
    CosTokenStream tokens(src.stream);
    Obj stream = CosParseIndirectObject(tokens);
    ASSERT_EQ(Kind(stream), CosStream);
    auto* so = static_cast<StreamObject*>(stream.get());
    // The data is the last three bytes of the text, so it must start at text.size() - 3. With
    // Length given, the parse does not depend on an endstream after it.
    EXPECT_EQ(so->dataStart, static_cast<ASInt64>(text.size() - 3)) << eol;
    EXPECT_EQ(stream->GetObjNum(), 7);
    // The object number goes to the stream; its inner dictionary keeps 0.
    EXPECT_EQ(so->dict->objNum, 0);
  }
}

TEST_F(CosParserTest, LengthFoundFromTheEndstreamLine) {
  struct Case {
    std::string data;  // after "stream\n"
    ASInt64 length;    // -1: 0x40010005
  };
  // The length runs up to the start of the endstream line, so the line end before it counts: abc
  // with LF gives 4, with CR LF 5. A line of endstreamX is data, hence 11 + 3 = 14. An endstream
  // with no line end behind it is not accepted.
  const Case cases[] = {
      {"abc\nendstream\nendobj", 4},
      {"abc\r\nendstream \t\r\n", 5},
      {"\nabc\nend\nendstream\n", 9},
      {"endstreamX\nab\nendstream\n", 14},
      {"abc\nendstream", -1},
      {"abc\nendstreamX\n", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    Source src("9 0 obj << /Filter /X >> stream\n" + c.data);
    CosTokenStream tokens(src.stream);
    Obj stream;
    const ASErrorCode code = RaisedBy([&] { stream = CosParseIndirectObject(tokens); });
    if (c.length < 0) {
      EXPECT_EQ(code, 0x40010005u) << c.data;
      continue;
    }
    ASSERT_EQ(code, 0u) << c.data;
    Obj length = Get(stream, "Length");
    EXPECT_EQ(Kind(length), CosInteger64);
    EXPECT_EQ(length->GetInt64(), c.length) << c.data;
  }
}

TEST_F(CosParserTest, SkippingObjects) {
  Source bad("[0 0 R]");
  CosTokenStream t1(bad.stream);
  EXPECT_EQ(RaisedBy([&] { CosSkipObject(t1, true); }), 0x2002000Au);

  // Five objects come before the 9: the array, the dictionary, the string, 4.5 and /N. The stray
  // 0, 7 and F after /B 3 must not end the dictionary early.
  Source good("[1 0 R] << /A 2 0 R /B 3 0 7 F >> (s) 4.5 /N 9");
  CosTokenStream t2(good.stream);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(RaisedBy([&] { CosSkipObject(t2, true); }), 0u) << i;
  Token next;
  t2.Next(next);
  EXPECT_EQ(next.value.i32, 9);
}

TEST_F(CosParserTest, DeepNestingRaisesInsteadOfExhaustingTheStack) {
  for (const char* open : {"[", "<< /K "}) {
    std::string text;
    // Nothing here is ever closed, so the depth limit has to be hit before the text runs out;
    // otherwise the end-of-input code, or a stack overflow, would come instead.
    for (int i = 0; i < 100000; ++i) text += open;
    Source parse(text);
    CosTokenStream t1(parse.stream);
    EXPECT_EQ(RaisedBy([&] { CosParseObject(t1, true); }), 0x20020017u) << open;
    Source skip(text);
    CosTokenStream t2(skip.stream);
    EXPECT_EQ(RaisedBy([&] { CosSkipObject(t2, true); }), 0x20020017u) << open;
  }
  // Nesting just below the limit parses.
  std::string ok(999, '[');
  ok += std::string(999, ']');
  Source src(ok);
  CosTokenStream tokens(src.stream);
  EXPECT_EQ(RaisedBy([&] { CosParseObject(tokens, true); }), 0u);
}

TEST_F(CosParserTest, ObjectOperationsOnTheWrongClass) {
  Source src("3.9 -3.9 -1 [1] (s) /N true 4294967296");
  CosTokenStream tokens(src.stream);
  Obj pos = CosParseObject(tokens, true), neg = CosParseObject(tokens, true);
  Obj minus = CosParseObject(tokens, true), array = CosParseObject(tokens, true);
  Obj string = CosParseObject(tokens, true), name = CosParseObject(tokens, true);
  Obj boolean = CosParseObject(tokens, true), wide = CosParseObject(tokens, true);
  EXPECT_EQ(pos->GetInt32(), 3);
  // Reals are cut towards zero: -3.9 gives -3, not -4.
  EXPECT_EQ(neg->GetInt32(), -3);
  // The code for a number that does not fit the type asked for: -1 has no unsigned form, and
  // 4294967296 is 2^32, too wide for GetInt32 but fine for GetInt64.
  EXPECT_EQ(RaisedBy([&] { minus->GetUns32(); }), 0x4000000Cu);
  // Asking an object of the wrong class raises a code that depends on what was asked for, so the
  // accessors below must keep their codes apart.
  EXPECT_EQ(RaisedBy([&] { array->Entry(CTesselStringAtom("A")); }), 0x2002002Cu);
  EXPECT_EQ(RaisedBy([&] { string->GetInt32(); }), 0x20020026u);
  EXPECT_EQ(RaisedBy([&] { string->GetReal(); }), 0x20020027u);
  EXPECT_EQ(RaisedBy([&] { name->GetBool(); }), 0x20020029u);
  EXPECT_EQ(RaisedBy([&] { boolean->GetName(); }), 0x2002002Au);
  EXPECT_EQ(RaisedBy([&] { boolean->GetString(); }), 0x2002002Bu);
  EXPECT_EQ(RaisedBy([&] { name->Length(); }), 0x2002002Du);
  EXPECT_EQ(RaisedBy([&] { name->GetDict(); }), 0x2002002Eu);
  EXPECT_EQ(RaisedBy([&] { name->GetObjNum(); }), 0x20020031u);
  EXPECT_EQ(RaisedBy([&] { wide->GetInt32(); }), 0x4000000Cu);
  EXPECT_EQ(wide->GetInt64(), 4294967296LL);
  EXPECT_STREQ(name->GetName().c_str(), "N");
  auto bytes = string->GetString();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "s");
}

}  // namespace
