// Permission requests over a fake security handler and permission handlers: what is asked, what
// is answered and what the caches keep.
#include "document/tests/perm_test_env.h"

namespace {

using namespace perm_test;

// These tests read both the answer and the fake's list of questions. A cached answer shows up as a
// request that adds nothing to that list.
class PermRequestTest : public PermTest {};

TEST_F(PermRequestTest, UnsecuredDocumentGrantsEveryPairAndCachesIt) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  // The loops step past the valid range at both ends, so pairs that must be turned down are
  // covered along with those that must be granted.
  for (ASInt32 type = 0; type <= 10; ++type)
    for (ASInt32 op = 0; op <= 30; ++op) {
      const ASInt16 code = PermMatrix_Lookup(type, op);
      EXPECT_EQ(PDDocPermRequest(doc, type, op, nullptr), code) << type << "," << op;
      // Five is no answer a request gives, so a stored 0 proves that the lookup wrote it.
      ASInt16 cached = 5;
      EXPECT_EQ(PDDocPermCacheLookup(doc, type, op, &cached), code == 0) << type << "," << op;
      if (code == 0) {
        EXPECT_EQ(cached, 0);
      }
    }
  // A request without a document is granted, not refused.
  EXPECT_EQ(PDDocPermRequest(nullptr, 1, 4, nullptr), 0);
  EXPECT_TRUE(PDDocDefaultAuthProc(doc));
  EXPECT_TRUE(PDDocAnyChangeAllowed(doc));
  EXPECT_EQ(RaisedBy([&] { PDDocCheckPermOrRaise(doc, 1, 4); }), 0u);
}

TEST_F(PermRequestTest, DenialsOfAllAreAskedAgainOthersAreCached) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakeSecurity fake;
  fake.answers = {{{1, 1}, -1}, {{1, 4}, -1}};
  Secure(doc, &fake);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 1, nullptr), -1);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 1, nullptr), -1);
  // Both requests for (1, 1) reached the handler, so that refusal was not kept. The two for (1, 4)
  // add only one question, 2 + 1 = 3, because the second is served from the cache.
  EXPECT_EQ(fake.asked.size(), 2u);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), -1);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), -1);
  EXPECT_EQ(fake.asked.size(), 3u);
  ASInt16 cached = 0;
  EXPECT_TRUE(PDDocPermCacheLookup(doc, 1, 4, &cached));
  EXPECT_EQ(cached, -1);
}

TEST_F(PermRequestTest, CachedDenialIsAskedAfreshWithData) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakeSecurity fake;
  fake.answers = {{{1, 4}, -1}};
  Secure(doc, &fake);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), -1);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), -1);
  ASSERT_EQ(fake.asked.size(), 1u);
  // A password may unlock it.
  char password[] = "owner";
  // With its answers cleared the fake grants what it is asked, as if the password had been
  // accepted.
  fake.answers.clear();
  // Data in the call makes the request go past a cached refusal. The new grant then replaces the
  // refusal, so the next request without data succeeds and the count stays at 2.
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, password), 0);
  ASSERT_EQ(fake.asked.size(), 2u);
  // The handler sees the caller's own pointer, not a copy of the password.
  EXPECT_EQ(fake.data.back(), password);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), 0);
  EXPECT_EQ(fake.asked.size(), 2u);
  EXPECT_EQ(RaisedBy([&] { PDDocCheckPermOrRaise(doc, 1, 4); }), 0u);
}

TEST_F(PermRequestTest, FinalRefusalIsReturnedAndNotCached) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakeSecurity fake;
  // A 4 is passed on unchanged and asked again each time. The 7 is outside the known answers and
  // is turned into -1.
  fake.answers = {{{1, 9}, 4}, {{1, 5}, 7}};
  Secure(doc, &fake);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 9, nullptr), 4);
  ASInt16 cached = 0;
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 1, 9, &cached));
  EXPECT_EQ(PDDocPermRequest(doc, 1, 9, nullptr), 4);
  EXPECT_EQ(fake.asked.size(), 2u);
  // An answer no handler should give refuses.
  EXPECT_EQ(PDDocPermRequest(doc, 1, 5, nullptr), -1);
}

TEST_F(PermRequestTest, FallbackForPairsTheHandlerDoesNotKnow) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakeSecurity fake;
  fake.answers = {{{9, 2}, 3}, {{7, 26}, 2}, {{6, 27}, 2}, {{7, 24}, 3}};
  Secure(doc, &fake);
  // The handler answers 3 for (9, 2), so the request is decided from the annotation pairs instead.
  // The loop below finds (6, 2), (6, 3) and (6, 4) cached as granted, which shows that they were
  // asked along the way.
  EXPECT_EQ(PDDocPermRequest(doc, 9, 2, nullptr), 0);
  for (ASInt32 op : {2, 3, 4}) {
    ASInt16 cached = -1;
    EXPECT_TRUE(PDDocPermCacheLookup(doc, 6, op, &cached)) << op;
    EXPECT_EQ(cached, 0);
  }
  EXPECT_EQ(PDDocPermRequest(doc, 7, 26, nullptr), 0);
  EXPECT_EQ(PDDocPermRequest(doc, 6, 27, nullptr), 0);
  // Not every unknown pair has a substitute: here the handler's 3 ends as a refusal.
  EXPECT_EQ(PDDocPermRequest(doc, 7, 24, nullptr), -1);

  // Without annotation rights, and without page rights, an embedded file is refused.
  PDDoc locked = NewDoc();
  ASSERT_TRUE(locked);
  // Refusing (6, 3) closes the annotation route for (9, 2), and refusing (2, 16) closes the page
  // route. The document's export right is untouched, so (9, 21) can still be granted.
  fake.answers = {{{9, 2}, 3}, {{6, 3}, -1}, {{2, 16}, -1}, {{9, 1}, 3}, {{9, 21}, 3}};
  Secure(locked, &fake);
  EXPECT_EQ(PDDocPermRequest(locked, 9, 2, nullptr), -1);
  EXPECT_EQ(PDDocPermRequest(locked, 9, 1, nullptr), -1);
  EXPECT_EQ(PDDocPermRequest(locked, 9, 21, nullptr), 0);  // as (document, export)
  // The fallback is called directly with pairs the matrix does not know. It must refuse them and
  // not hand back a matrix code.
  EXPECT_EQ(PDDocPermFallback(locked, 10, 1, nullptr), -1);
  EXPECT_EQ(PDDocPermFallback(locked, 1, 29, nullptr), -1);
}

TEST_F(PermRequestTest, PermissionHandlersCombineBeforeTheSecurityHandler) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler first, second;
  // The answers cover the three cases: -1 ends the questioning, 4 is a refusal that is not kept,
  // and 3 leaves the decision to the second handler.
  first.answers = {{{7, 12}, -1}, {{1, 19}, 4}, {{6, 2}, 3}};
  second.answers = {{{6, 2}, 0}};
  ASSERT_EQ(RaisedBy([&] {
              Register(first, "First");
              Register(second, "Second");
              PDDocAddPermEntry(doc, A("First"), Dict(doc));
              PDDocAddPermEntry(doc, A("Second"), Dict(doc));
            }),
            0u);
  FakeSecurity fake;
  Secure(doc, &fake);
  EXPECT_EQ(PDDocAskPermHandlers(doc, 7, 12), -1);
  EXPECT_EQ(second.asked, 0);  // the combination stops at a refusal
  EXPECT_EQ(PDDocPermRequest(doc, 7, 12, nullptr), -1);
  // The refusal came from the permission handlers, so the security handler was never consulted.
  EXPECT_TRUE(fake.asked.empty());
  ASInt16 cached = 0;
  EXPECT_TRUE(PDDocPermCacheLookup(doc, 7, 12, &cached));
  // A refusal without appeal from a permission handler is a plain refusal, never cached.
  EXPECT_EQ(PDDocPermRequest(doc, 1, 19, nullptr), -1);
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 1, 19, &cached));
  // First answers 3 and Second 0, which combine to 0; the security handler then grants as well.
  EXPECT_EQ(PDDocPermRequest(doc, 6, 2, nullptr), 0);

  // Without rights the security handler comes first and the first non-zero answer decides.
  fake.answers = {{{6, 2}, -1}};
  // Emptying the list makes the count below cover the request without rights alone.
  fake.asked.clear();
  // The grant for (6, 2) just cached by the ordinary request does not help here, because requests
  // without rights use their own table.
  EXPECT_EQ(PDDocPermRequestWithoutRights(doc, 6, 2, nullptr), -1);
  EXPECT_EQ(fake.asked.size(), 1u);
  EXPECT_TRUE(PDDocPermCacheLookupWithoutRights(doc, 6, 2, &cached));
  // The security handler grants this pair, so the first permission handler's -1 is the first
  // non-zero answer. For (1, 19) its 4 again comes out as -1.
  EXPECT_EQ(PDDocPermRequestWithoutRights(doc, 7, 12, nullptr), -1);
  EXPECT_EQ(PDDocPermRequestWithoutRights(doc, 1, 19, nullptr), -1);
  EXPECT_EQ(PDDocPermRequestWithoutRights(doc, 2, 2, nullptr), 0);
}

TEST_F(PermRequestTest, UsageRightsHandlersAreLeftOutWithoutRights) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler ur3;
  ur3.otherwise = -1;
  ASSERT_EQ(RaisedBy([&] {
              Register(ur3, "UR3");
              PDDocAddPermEntry(doc, A("UR3"), Dict(doc));
            }),
            0u);
  EXPECT_EQ(PDDocPermRequest(doc, 2, 2, nullptr), -1);
  // The UR3 handler refuses everything, so a grant is possible only if it was not counted.
  EXPECT_EQ(PDDocPermRequestWithoutRights(doc, 2, 2, nullptr), 0);
  EXPECT_EQ(PDDocAskPermHandlersNoUR(doc, 2, 2), 0);
}

// A handler that answers in old-style bits through its authorisation procedure.
ASUns32 gBits = 0;
// The document and the requested bits are ignored, so gBits alone decides what the handler allows.
ASUns32 OldStyleAuthorize(PDDoc, void*, ASInt32) { return gBits; }

TEST_F(PermRequestTest, OldStyleHandlerBits) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  security_.authorize = OldStyleAuthorize;
  PDDocSetSecurityHandlerEntry(doc, &entry_);
  // These two bits cover (1, 8) and (1, 11) but not (1, 4), which is therefore refused.
  gBits = 0x1 | 0x4;
  EXPECT_EQ(PDDocPermRequest(doc, 1, 8, nullptr), 0);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 11, nullptr), 0);
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), -1);
  gBits = 0x4;
  // A fresh document is needed, because the first one already holds a cached grant for (1, 8) that
  // would hide the missing bit 0x1.
  PDDoc closed = NewDoc();
  ASSERT_TRUE(closed);
  PDDocSetSecurityHandlerEntry(closed, &entry_);
  EXPECT_EQ(PermRequestThroughHandler(closed, 1, 8, &security_, 1, nullptr), -1);
  // A pair that does not exist keeps its matrix code and is not reported as a refusal.
  EXPECT_EQ(PermRequestThroughHandler(closed, 1, 23, &security_, 1, nullptr), 2);
}

}  // namespace

namespace {

using namespace perm_test;

class PermCacheUseTest : public PermTest {
 protected:
  // This installs an Encrypt dictionary but no key, the state in which the cache may be off. A
  // null strF leaves the key out, which the PDF format reads as Identity.
  CosObj Encrypt(PDDoc doc, ASInt32 version, const char* strF) {
    CosDoc cos = PDDocGetCosDoc(doc);
    CosObj encrypt = CosNewDict(cos, 1);
    CosDictPut(encrypt, A("V"), CosNewInteger(cos, 0, version));
    if (strF) CosDictPut(encrypt, A("StrF"), CosNewName(cos, 0, A(strF)));
    CosDocSetEncryptDict(cos, encrypt);
    return encrypt;
  }
};

// Without the document's key the handler alone answers, and nothing is cached.
TEST_F(PermCacheUseTest, CachesOnlyWithAKey) {
  FakeSecurity fake;
  fake.answers = {{{1, 4}, 3}};
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  EXPECT_TRUE(PDDocUsesPermCache(doc));
  Secure(doc, &fake);
  EXPECT_TRUE(PDDocUsesPermCache(doc));  // no Encrypt dictionary
  Encrypt(doc, 2, nullptr);
  EXPECT_FALSE(PDDocUsesPermCache(doc));
  EXPECT_EQ(PDDocPermRequest(doc, 1, 4, nullptr), -1);  // no fallback here
  EXPECT_EQ(PDDocPermRequest(doc, 1, 5, nullptr), 0);
  ASInt16 cached = 0;
  // The grant for (1, 5) was returned but not stored, so the next request would go to the handler
  // again.
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 1, 5, &cached));
  const ASUns8 key[5] = {1, 2, 3, 4, 5};
  // Once the key is set the same document may use its cache; nothing else about it has changed.
  ASSERT_EQ(RaisedBy([&] { CosDocSetCryptKey(PDDocGetCosDoc(doc), 2, key, 5); }), 0u);
  EXPECT_TRUE(PDDocUsesPermCache(doc));

  PDDoc filtered = NewDoc();
  ASSERT_TRUE(filtered);
  Secure(filtered, &fake);
  Encrypt(filtered, 4, "Identity");
  // With version 4 the string filter decides. Identity leaves strings unencrypted, so the cache is
  // usable without a key, and a missing StrF counts the same.
  EXPECT_TRUE(PDDocUsesPermCache(filtered));
  Encrypt(filtered, 4, nullptr);
  EXPECT_TRUE(PDDocUsesPermCache(filtered));
  Encrypt(filtered, 4, "StdCF");
  EXPECT_FALSE(PDDocUsesPermCache(filtered));  // no such filter
}

TEST_F(PermCacheUseTest, HandlerCallsAndAgreement) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  int marker = 0;
  EXPECT_EQ(PDDocSecurityHandlerCall(doc, &marker), nullptr);
  FakeSecurity fake;
  Secure(doc, &fake);
  EXPECT_EQ(PDDocSecurityHandlerCall(doc, &marker), nullptr);
  // The record is changed after it was attached and the change takes effect, so the document works
  // with the same record and not a copy.
  security_.docCall = [](PDDoc, void* pointer) -> void* { return pointer; };
  EXPECT_EQ(PDDocSecurityHandlerCall(doc, &marker), &marker);
  security_.size = offsetof(PDSecurityHandlerRec, docCall);  // too small to hold the slot
  // The slot still holds a procedure, so the null result comes from the size check alone. Slots
  // beyond the declared size must not be read.
  EXPECT_EQ(PDDocSecurityHandlerCall(doc, &marker), nullptr);

  // With no entries there is nobody to object, so the answer is yes. Later a single handler saying
  // no is enough to turn the result, even though the one before it agreed.
  EXPECT_TRUE(PDDocPermHandlersAgree(doc));
  FakePermHandler yes, no;
  yes.rec.agree = [](PDDoc, void*) -> ASBool { return 1; };
  no.rec.agree = [](PDDoc, void*) -> ASBool { return 0; };
  ASSERT_EQ(RaisedBy([&] {
              Register(yes, "Yes");
              PDDocAddPermEntry(doc, A("Yes"), Dict(doc));
            }),
            0u);
  EXPECT_TRUE(PDDocPermHandlersAgree(doc));
  ASSERT_EQ(RaisedBy([&] {
              Register(no, "No");
              PDDocAddPermEntry(doc, A("No"), Dict(doc));
            }),
            0u);
  EXPECT_FALSE(PDDocPermHandlersAgree(doc));
}

}  // namespace
