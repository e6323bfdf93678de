// Usage rights: the rights dictionaries and version, rights lists turned into granted pairs
// through a test "UR3" handler, the cabinet form of TransformParams, and removing the rights
// without losing a certification.
#include <cstring>

#include "document/tests/perm_test_env.h"

namespace {

using namespace perm_test;

// Checks how rights dictionaries in a document's catalog become granted pairs of type and
// operation, which version they report and what removing them leaves behind. The fixture builds
// Perms and ViewerPreferences in memory. Tests read the result through Rights, which takes the
// document's own path to the rights, or through Applied, which hands the parameters straight to
// PDUsageRightsApply. The flags lie in one flat array with 29 places per type, so pair (7, 12) is
// at 7 * 29 + 12 = 215. AddUR3 has to come before RegisterUR3AndEntry, which reads the signature
// back from Perms.
constexpr ASInt32 Index(ASInt32 type, ASInt32 op) { return type * 29 + op; }

// The test's "UR3" handler: its rights procedure applies TransformParams.
ASCab TestRights(PDDoc doc, ASUns16, ASUns16* rights, CosObj) {
  // A document without parameters gives a null cabinet, and then the rights are left as they came
  // in. Otherwise the caller receives the cabinet and destroys it, as Rights does.
  ASCab cab = PDCosDictToCabinet(PDDocGetUsageRightsParams(doc));
  return cab ? PDUsageRightsApply(doc, cab, rights) : nullptr;
}
int gRemoved = 0;
void TestRemove(PDDoc, void*) { ++gRemoved; }
ASInt16 TestCall(PDDoc, ASInt32 a, ASInt32 b, ASInt32 c, ASInt32 d, ASInt32 e, va_list more) {
  // The sum takes in the first variable argument, so 1 to 6 give 21 only if every value arrives.
  // It is read as int because smaller integers are promoted to int in a variable argument list.
  return static_cast<ASInt16>(a + b + c + d + e + va_arg(more, int));
}

class UsageRightsTest : public PermTest {
 protected:
  void SetUp() override {
    PermTest::SetUp();
    ur3_.rec.rights = TestRights;
    ur3_.rec.remove = TestRemove;
    ur3_.rec.call = TestCall;
    // This is a global, so a count from an earlier test would otherwise carry over.
    gRemoved = 0;
  }
  CosObj Names(PDDoc doc, std::initializer_list<const char*> names) {
    CosObj array = CosNewArray(PDDocGetCosDoc(doc), 0, 4);
    ASInt32 i = 0;
    for (const char* name : names)
      CosArrayPut(array, i++, CosNewName(PDDocGetCosDoc(doc), 0, A(name)));
    return array;
  }
  // Perms with a "UR3" signature whose reference carries TransformParams; the params returned.
  CosObj AddUR3(PDDoc doc, const char* version, bool signedUR3, const char* method = "UR3") {
    CosDoc cos = PDDocGetCosDoc(doc);
    CosObj params = Dict(doc);
    CosDictPut(params, A("Type"), CosNewName(cos, 0, A("TransformParams")));
    if (version) CosDictPut(params, A("V"), CosNewName(cos, 0, A(version)));
    CosObj ref = Dict(doc);
    CosDictPut(ref, A("TransformMethod"), CosNewName(cos, 0, A(method)));
    CosDictPut(ref, A("TransformParams"), params);
    CosObj refs = CosNewArray(cos, 0, 2);
    CosArrayPut(refs, 0, CosNewInteger(cos, 0, 7));  // not a dictionary: passed over
    CosArrayPut(refs, 1, ref);
    CosObj sig = Dict(doc, true);
    CosDictPut(sig, A("Reference"), refs);
    // The presence of ByteRange is what makes the signature count as signed in these tests; the
    // array itself stays empty.
    if (signedUR3) CosDictPut(sig, A("ByteRange"), CosNewArray(cos, 0, 4));
    CosObj perms = CosDictGet(Catalog(doc), A("Perms"));
    // An existing Perms is reused, so a second call with another method adds its signature beside
    // the first instead of replacing the dictionary.
    if (CosObjGetType(perms) != CosDict) {
      perms = Dict(doc);
      CosDictPut(Catalog(doc), A("Perms"), perms);
    }
    // The method name serves both as the key in Perms and as the TransformMethod of the reference,
    // so the two agree for "UR" as well as "UR3".
    CosDictPut(perms, A(method), sig);
    // The parameters are read back through Perms, so what a test adds to them later goes into the
    // dictionary the document really holds. Index 1 skips the integer placed at 0.
    const CosObj stored = CosDictGet(CosDictGet(perms, A(method)), A("Reference"));
    return CosDictGet(CosArrayGet(stored, 1), A("TransformParams"));
  }
  CosObj AddViewerRights(PDDoc doc) {
    CosObj prefs = Dict(doc);
    CosObj rights = Dict(doc);
    CosDictPut(prefs, A("Rights"), rights);
    CosDictPut(Catalog(doc), A("ViewerPreferences"), prefs);
    return CosDictGet(CosDictGet(Catalog(doc), A("ViewerPreferences")), A("Rights"));
  }
  // Rights state after the handler path (a signed "UR3" and its entry).
  std::vector<ASUns16> Rights(PDDoc doc) {
    // The array starts at 9, which is neither granted nor refused, so a place the call fails to
    // write shows up in the checks.
    std::vector<ASUns16> rights(kPDRightsStateCount, 9);
    ASCab cab = nullptr;
    EXPECT_EQ(RaisedBy([&] { cab = PDDocGetUsageRights(doc, 0, rights.data()); }), 0u);
    if (cab) RaisedBy([&] { ASCab_Destroy(cab); });
    return rights;
  }
  std::vector<ASUns16> Applied(PDDoc doc, CosObj params) {
    std::vector<ASUns16> rights(kPDRightsStateCount, 9);
    EXPECT_EQ(RaisedBy([&] {
                ASCab cab = PDCosDictToCabinet(params);
                PDUsageRightsApply(doc, cab, rights.data());
                ASCab_Destroy(cab);
              }),
              0u);
    return rights;
  }
  void RegisterUR3AndEntry(PDDoc doc) {
    ASSERT_EQ(RaisedBy([&] {
                // A test may call this for several documents, as the fill-in loop does. The
                // handler is registered once for all of them, while the entry is added to each
                // document.
                if (!PDFindPermHandler(A("UR3"))) Register(ur3_, "UR3");
                PDDocAddPermEntry(doc, A("UR3"),
                                  CosDictGet(CosDictGet(Catalog(doc), A("Perms")), A("UR3")));
              }),
              0u);
  }

  FakePermHandler ur3_;
};

TEST_F(UsageRightsTest, VersionsAndPresence) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  EXPECT_FALSE(PDDocHasUsageRights(doc));
  EXPECT_EQ(PDDocGetUsageRightsVersion(doc), 0u);
  AddUR3(doc, "2.2", false);
  EXPECT_TRUE(PDDocHasUsageRights(doc));
  EXPECT_FALSE(PDDocIsUR3Signed(doc));
  // The major number is in the upper 16 bits and the minor in the lower 16, so "2.2" gives
  // 0x20002.
  EXPECT_EQ(PDDocGetUsageRightsVersion(doc), 0x20002u);
  AddViewerRights(doc);
  // Rights in ViewerPreferences count as version 1.0 and come before the "2.2" of the UR3
  // signature that is still there.
  EXPECT_EQ(PDDocGetUsageRightsVersion(doc), 0x10000u);

  // A missing minor number reads as 0, as in "2" and "10.", and text without digits gives 0
  // altogether. A major number too large for 16 bits stops at 0xFFFF, so "99999999.3" becomes
  // 0xFFFF0003.
  const struct {
    const char* v;
    ASUns32 version;
  } cases[] = {
      {"2", 0x20000}, {"1.5", 0x10005}, {"10.", 0xA0000}, {"x.y", 0}, {"99999999.3", 0xFFFF0003}};
  for (const auto& c : cases) {
    PDDoc other = NewDoc();
    ASSERT_TRUE(other);
    AddUR3(other, c.v, true);
    EXPECT_TRUE(PDDocIsUR3Signed(other));
    EXPECT_EQ(PDDocGetUsageRightsVersion(other), c.version) << c.v;
  }
  // A reference of another method gives no parameters.
  PDDoc wrong = NewDoc();
  ASSERT_TRUE(wrong);
  CosObj perms = Dict(wrong);
  CosDictPut(Catalog(wrong), A("Perms"), perms);
  CosObj sig = Dict(wrong);
  CosObj ref = Dict(wrong);
  // The signature sits under UR3 and has TransformParams, so the null result shows that the method
  // name is compared too, not just the key.
  CosDictPut(ref, A("TransformMethod"), CosNewName(PDDocGetCosDoc(wrong), 0, A("DocMDP")));
  CosDictPut(ref, A("TransformParams"), Dict(wrong));
  CosObj refs = CosNewArray(PDDocGetCosDoc(wrong), 0, 1);
  CosArrayPut(refs, 0, ref);
  CosDictPut(sig, A("Reference"), refs);
  CosDictPut(perms, A("UR3"), sig);
  EXPECT_EQ(CosObjGetType(PDDocGetUsageRightsParams(wrong)), CosNull);
  EXPECT_EQ(PDDocGetUsageRightsVersion(wrong), 0u);
}

TEST_F(UsageRightsTest, FormFillInAndTheUnsignedFlag) {
  for (bool signedUR3 : {true, false}) {
    SCOPED_TRACE(signedUR3);
    PDDoc doc = NewDoc();
    ASSERT_TRUE(doc);
    CosObj params = AddUR3(doc, "2.2", signedUR3);
    // The name is listed twice to show that a flag is set to 1 and not counted up to 2.
    CosDictPut(params, A("Form"), Names(doc, {"FillIn", "FillIn"}));
    RegisterUR3AndEntry(doc);
    const std::vector<ASUns16> rights =
        signedUR3 ? Rights(doc) : Applied(doc, PDDocGetUsageRightsParams(doc));
    EXPECT_EQ(rights[215], 1);
    EXPECT_EQ(rights[Index(7, 12)], 1);
    // Without a signature, filling in also grants pair (1, 19), at 29 + 19 = 48.
    EXPECT_EQ(rights[Index(1, 19)], signedUR3 ? 0 : 1);
    // Adding up all flags shows that no other pair was granted: one when signed, two when not. A
    // leftover 9 would also break the sum.
    int granted = 0;
    for (ASUns16 flag : rights) granted += flag;
    EXPECT_EQ(granted, signedUR3 ? 1 : 2);
  }
}

TEST_F(UsageRightsTest, AnnotsGrantFullSaveSignedOrNot) {
  for (bool signedUR3 : {true, false}) {
    PDDoc doc = NewDoc();
    ASSERT_TRUE(doc);
    CosObj params = AddUR3(doc, "2.2", signedUR3);
    // "Unknown" matches no right and is passed over without spoiling "Create", which grants (6,
    // 2).
    CosDictPut(params, A("Annots"), Names(doc, {"Create", "Unknown"}));
    const std::vector<ASUns16> rights = Applied(doc, params);
    EXPECT_EQ(rights[Index(6, 2)], 1) << signedUR3;
    EXPECT_EQ(rights[Index(1, 19)], 1) << signedUR3;
  }
}

TEST_F(UsageRightsTest, FormExportByVersion) {
  // Version 1.0 from ViewerPreferences: the embedded-file pairs.
  PDDoc viewer = NewDoc();
  ASSERT_TRUE(viewer);
  CosObj rightsDict = AddViewerRights(viewer);
  CosDictPut(rightsDict, A("Form"), Names(viewer, {"Export"}));
  AddUR3(viewer, "2.2", true);
  // No handler or permission entry is registered here, so version 1.0 rights are applied without
  // the UR3 procedure, although a signed UR3 is present.
  const std::vector<ASUns16> v1 = Rights(viewer);
  for (auto [t, o] : {std::pair{7, 21}, {9, 2}, {9, 3}, {9, 4}, {9, 20}})
    EXPECT_EQ(v1[Index(t, o)], 1) << t << "," << o;
  EXPECT_EQ(v1[Index(7, 26)], 0);
  EXPECT_EQ(CosObjGetType(viewer->rights), CosDict);

  for (bool signedUR3 : {true, false}) {
    PDDoc doc = NewDoc();
    ASSERT_TRUE(doc);
    CosObj params = AddUR3(doc, "2.2", signedUR3);
    CosDictPut(params, A("Form"), Names(doc, {"Export"}));
    const std::vector<ASUns16> v2 = Applied(doc, params);
    EXPECT_EQ(v2[Index(7, 21)], 1);
    // Under version 2.2 export grants (7, 26) only when unsigned, and the pairs of type 9 from
    // version 1.0 are gone.
    EXPECT_EQ(v2[Index(7, 26)], signedUR3 ? 0 : 1);
    EXPECT_EQ(v2[Index(9, 2)], 0);
  }
}

TEST_F(UsageRightsTest, CabinetFormOfTransformParams) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj dict = Dict(doc);
  CosDictPut(dict, A("Real"), CosNewFloat(cos, 0, 1.5f));
  CosDictPut(dict, A("Int"), CosNewInteger(cos, 0, -4));
  CosDictPut(dict, A("Text"), CosNewString(cos, 0, "ab", 2));
  CosDictPut(dict, A("Flag"), CosNewBoolean(cos, 0, 1));
  CosDictPut(dict, A("Name"), CosNewName(cos, 0, A("N")));
  CosDictPut(dict, A("Sub"), Dict(doc));
  // The colon separates levels in a cabinet key, as "List:0" does below. The final count of 4, for
  // Real, Int, Text and List, shows that this key is left out.
  CosDictPut(dict, A("a:b"), CosNewInteger(cos, 0, 1));
  CosObj list = CosNewArray(cos, 0, 3);
  CosArrayPut(list, 0, CosNewName(cos, 0, A("X")));
  CosArrayPut(list, 1, CosNewInteger(cos, 0, 5));
  CosArrayPut(list, 2, CosNewString(cos, 0, "s", 1));
  CosDictPut(dict, A("List"), list);
  ASCab cab = nullptr;
  ASSERT_EQ(RaisedBy([&] { cab = PDCosDictToCabinet(dict); }), 0u);
  ASSERT_TRUE(cab);
  // Reals are stored as fixed point with 16 fraction bits: 1.5 * 65536 = 98304.
  EXPECT_EQ(ASCab_GetInt(cab, "Real", 0), 98304);
  EXPECT_EQ(ASCab_GetInt(cab, "Int", 0), -4);
  EXPECT_STREQ(ASCab_GetString(cab, "Text"), "ab");
  EXPECT_FALSE(ASCab_KeyExists(cab, "Flag"));
  EXPECT_FALSE(ASCab_KeyExists(cab, "Name"));
  EXPECT_FALSE(ASCab_KeyExists(cab, "Sub"));
  EXPECT_EQ(ASCab_GetAtom(cab, "List:0", 0), A("X"));
  // The integer is dropped but its place is not closed up, so the string after it stays at 2.
  // Names are kept inside a list, though not at the top level.
  EXPECT_FALSE(ASCab_KeyExists(cab, "List:1"));
  EXPECT_STREQ(ASCab_GetString(cab, "List:2"), "s");
  EXPECT_EQ(ASCabNumEntries(cab), 4);
  RaisedBy([&] { ASCab_Destroy(cab); });
  EXPECT_EQ(PDCosDictToCabinet(CosNewNull()), nullptr);
}

TEST_F(UsageRightsTest, WithoutHandlerTheRightsAreEmpty) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  CosObj params = AddUR3(doc, "2.2", true);
  CosDictPut(params, A("Form"), Names(doc, {"FillIn"}));
  // The signed FillIn right is there, but no handler is registered to apply it. Each 9 that Rights
  // put in must come back as 0.
  const std::vector<ASUns16> rights = Rights(doc);
  for (ASUns16 flag : rights) ASSERT_EQ(flag, 0);
  EXPECT_EQ(PDUsageRightsHandlerCall(doc, 1, 2, 3, 4, 5, 6), 0);
  ASSERT_EQ(RaisedBy([&] { Register(ur3_, "UR3"); }), 0u);
  // Registering the handler is enough for this call; the document has no permission entry for it.
  EXPECT_EQ(PDUsageRightsHandlerCall(doc, 1, 2, 3, 4, 5, 6), 21);
}

TEST_F(UsageRightsTest, RemovingRightsDropsBothEntries) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler ur;
  AddUR3(doc, "2.2", true, "UR");
  AddUR3(doc, "2.2", true);
  AddViewerRights(doc);
  PDDocSetRightsCoexistFlag(doc, 1);
  ASSERT_EQ(RaisedBy([&] { Register(ur, "UR"); }), 0u);
  RegisterUR3AndEntry(doc);
  ASSERT_EQ(RaisedBy([&] {
              PDDocAddPermEntry(doc, A("UR"),
                                CosDictGet(CosDictGet(Catalog(doc), A("Perms")), A("UR")));
            }),
            0u);
  ASBool removed = 0;
  ASSERT_EQ(RaisedBy([&] { removed = PDDocRemoveUsageRights(doc); }), 0u);
  EXPECT_TRUE(removed);
  // The handler for "UR" has no remove procedure, so the one call counted is that of "UR3".
  EXPECT_EQ(gRemoved, 1);
  // Nothing but the two rights signatures was in Perms, so the dictionary itself goes too.
  EXPECT_EQ(CosObjGetType(CosDictGet(Catalog(doc), A("Perms"))), CosNull);
  EXPECT_FALSE(CosDictKnown(CosDictGet(Catalog(doc), A("ViewerPreferences")), A("Rights")));
  ASInt32 count = -1;
  PDDocGetPermEntries(doc, &count);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(PDDocHasUsageRights(doc));
}

TEST_F(UsageRightsTest, RemovingRightsKeepsACertification) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  AddUR3(doc, "2.2", true);
  CosObj perms = CosDictGet(Catalog(doc), A("Perms"));
  CosObj mdp = Dict(doc, true);
  CosDictPut(mdp, A("Type"), CosNewName(PDDocGetCosDoc(doc), 0, A("Sig")));
  CosDictPut(perms, A("DocMDP"), mdp);
  EXPECT_TRUE(PDDocHasDocMDP(doc));
  ASBool removed = 0;
  // No handler is registered and no entry was added, so removal works from the Perms dictionary
  // alone.
  ASSERT_EQ(RaisedBy([&] { removed = PDDocRemoveUsageRights(doc); }), 0u);
  EXPECT_TRUE(removed);
  // Perms is fetched again because the earlier handle may no longer be the dictionary the catalog
  // holds.
  perms = CosDictGet(Catalog(doc), A("Perms"));
  ASSERT_EQ(CosObjGetType(perms), CosDict);
  EXPECT_EQ(CosDictLength(perms), 1);
  // The certification must be the very same object, not just an entry under the same key.
  EXPECT_EQ(CosDictGet(perms, A("DocMDP")), mdp);
  EXPECT_TRUE(PDDocHasDocMDP(doc));
  EXPECT_FALSE(PDDocHasUsageRights(doc));

  // Adding an entry rewrites Perms without dropping the certification either.
  FakePermHandler mine;
  ASSERT_EQ(RaisedBy([&] {
              Register(mine, "Mine");
              PDDocAddPermEntryAndWrite(doc, A("Mine"), Dict(doc));
            }),
            0u);
  EXPECT_TRUE(PDDocHasDocMDP(doc));
  // The two entries are DocMDP and the new "Mine".
  EXPECT_EQ(CosDictLength(CosDictGet(Catalog(doc), A("Perms"))), 2);

  PDDoc bare = NewDoc();
  ASSERT_TRUE(bare);
  // With nothing to remove the call reports false, so the true further down on this same document
  // comes from the viewer rights added in between.
  EXPECT_FALSE(PDDocRemoveUsageRights(bare));
  EXPECT_FALSE(PDDocHasDocMDP(bare));
  // Rights taken out of the viewer preferences are reported even beside a damaged Perms.
  AddViewerRights(bare);
  CosDictPut(Catalog(bare), A("Perms"), CosNewInteger(PDDocGetCosDoc(bare), 0, 1));
  EXPECT_TRUE(PDDocRemoveUsageRights(bare));
  EXPECT_FALSE(PDDocHasUsageRights(bare));
}

}  // namespace
