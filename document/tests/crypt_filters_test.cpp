// The Crypt stream filter and handler stream wrappers: DecodeParms names, a handler's own method-0
// filter with XOR streams read through the wrapper, and the wrapper's answers for procedures a
// handler leaves out.
#include <cstring>

#include "cos/cos_crypt.h"
#include "cos/tests/cos_open_env.h"
#include "document/tests/crypt_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using crypt_test::A;
using crypt_test::CryptDocTest;

// ---- A handler whose filter "Xor" has method 0: it XORs stream data with 0x5A itself ----
struct XorState {
  // The view's pointers refer to this buffer after XorFill returns, so it must outlive the call.
  // There is one buffer for every stream, so two Xor streams must not be read in turns.
  ASUns8 buffer[64];
  int fills = 0;
};
XorState gXor;

// Refills the view from the underlying stream and hands back the first decoded byte, or -1 once
// nothing more can be read. The caller takes the other bytes straight from the view until count
// runs out.
ASInt32 XorFill(PDCryptStmViewRec* view) {
  ++gXor.fills;
  const ASInt32 got =
      static_cast<ASInt32>(ASStmRead(gXor.buffer, 1, sizeof gXor.buffer, view->underlying));
  if (got <= 0) {
    view->flags |= kPDCryptStmEnd;
    view->count = 0;
    return -1;
  }
  for (ASInt32 i = 0; i < got; ++i) gXor.buffer[i] ^= 0x5A;
  view->base = view->pointer = gXor.buffer;
  // The first byte is returned here and so is not counted: after reading "abc", count is 2 and
  // pointer stands at the second byte.
  view->count = got - 1;
  return *view->pointer++;
}

ASInt32 XorClose(PDCryptStmViewRec* view) { return ASStmClose(view->underlying); }

// Only the fill and close slots are set; the null ones make the wrapper fall back on its own
// answers.
PDCryptStmProcsRec gXorProcs{XorFill, nullptr, nullptr, nullptr, XorClose, nullptr, nullptr};

// Sets the procedures alone. XorFill and XorClose rely on view->underlying, which the code that
// opens the wrapper has to supply.
void XorOpen(ASAtom, CosDoc, PDCryptStmViewRec* view, void*, void*, void*, ASInt32) {
  view->procs = &gXorProcs;
}

// Defines the filter on demand. Returning 0 for any other name is what makes the name Nobody fail
// to read.
ASBool XorDefine(CosDoc doc, ASAtom name) {
  if (name != A("Xor")) return 0;
  CosCryptFilterInfoRec rec;
  CosCryptFilterDataInit(&rec, 0);
  CosDocSetCryptFilterData(doc, name, &rec, 0);
  return 1;
}

class CryptFiltersTest : public CryptDocTest {
 protected:
  void SetUp() override {
    CryptDocTest::SetUp();
    // GTEST_SKIP returns only from the base SetUp, so this one has to stop by itself.
    if (IsSkipped()) return;
    // The state is global, so a fill count from an earlier test would otherwise carry over.
    gXor = XorState{};
    ext_.size = sizeof ext_;
    ext_.defineCryptFilter = XorDefine;
    ext_.openDecryptStream = XorOpen;
    rec_.size = sizeof rec_;
    rec_.ext = &ext_;
    // A document given entry_ reaches the procedures through rec_ and then ext_.
    entry_.handler = &rec_;
    entry_.name = entry_.userName = A("XorHandler");
  }
  // An unencrypted fixture whose page content names a crypt filter with these DecodeParms.
  PDDoc WithContentFilter(const std::string& parms, const std::string& data) {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    // The parms text goes in unchanged as the array's one entry, matching the one filter, so a
    // test can also pass something that is not a dictionary.
    w.Stream(4, "/Filter [/Crypt] /DecodeParms [" + parms + "]", data);
    w.Finish();
    // The counter keeps several documents of one test in separate files. The path contains a
    // slash, so Open uses it as it is.
    const std::string path = folder_ + "filter" + std::to_string(++made_) + ".pdf";
    lark_testing::WriteFile(path, w.text);
    PDDoc doc = nullptr;
    // If the open fails, doc stays null, which is why callers assert on the result before using
    // it.
    EXPECT_EQ(Open(path, nullptr, &doc), 0u);
    return doc;
  }
  // Returns 0 or the code raised; when reading raises, out keeps its earlier value.
  ASErrorCode ReadContent(PDDoc doc, std::string* out) {
    return RaisedBy([&] { *out = PageContent(doc); });
  }

  PDSecurityHandlerExtRec ext_{};
  PDSecurityHandlerRec rec_{};
  PDSecurityHandlerEntryRec entry_{};
  int made_ = 0;
};

TEST_F(CryptFiltersTest, DecodeParmsNameTheFilter) {
  std::string out;
  PDDoc identity = WithContentFilter("<< /Name /Identity >>", "plain text");
  ASSERT_TRUE(identity);
  EXPECT_EQ(ReadContent(identity, &out), 0u);
  EXPECT_EQ(out, "plain text");
  // A dictionary without a Name and, below, a number in place of a dictionary raise the same code.
  PDDoc nameless = WithContentFilter("<< /Type /CryptFilterDecodeParms >>", "x");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(ReadContent(nameless, &out), 0x40000003u);
  PDDoc number = WithContentFilter("5", "x");
  ASSERT_TRUE(number);
  EXPECT_EQ(ReadContent(number, &out), 0x40000003u);
  // A name no handler defines is refused.
  PDDoc unknown = WithContentFilter("<< /Name /Nobody >>", "x");
  ASSERT_TRUE(unknown);
  // The handler is attached after the open because the file itself has no Encrypt dictionary.
  unknown->securityHandler = unknown->newSecurityHandler = &entry_;
  EXPECT_EQ(ReadContent(unknown, &out), 0x40030028u);
  unknown->securityHandler = unknown->newSecurityHandler = nullptr;
}

TEST_F(CryptFiltersTest, HandlerMethodZeroFilterReadsThroughTheWrapper) {
  std::string cipher = "secret content of the page";
  // XOR with the same byte undoes itself: 's' is 0x73, stored as 0x29, and 0x29 ^ 0x5A gives 0x73
  // again.
  for (char& c : cipher) c = static_cast<char>(c ^ 0x5A);
  PDDoc doc = WithContentFilter("<< /Name /Xor >>", cipher);
  ASSERT_TRUE(doc);
  doc->securityHandler = doc->newSecurityHandler = &entry_;
  std::string out;
  EXPECT_EQ(ReadContent(doc, &out), 0u);
  EXPECT_EQ(out, "secret content of the page");
  // Shows that the handler's own fill produced the text.
  EXPECT_GT(gXor.fills, 0);
  // Detached here so that TearDown closes the document without the test's handler.
  doc->securityHandler = doc->newSecurityHandler = nullptr;
}

TEST_F(CryptFiltersTest, WrapperAnswersForMissingProcedures) {
  const char text[] = "abc";
  ASStm source = ASMemStmOpenRead(text, 3);
  ASStm stm = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              stm = CryptFilterOpenDecryptStm(&ext_, nullptr, A("Xor"), source, nullptr, nullptr,
                                              nullptr, 1);
            }),
            0u);
  // Only fill and close: flush and reset answer -1; the name is the filter's.
  EXPECT_EQ(ASStmFlush(stm), -1);
  EXPECT_EQ(stm->procs->reset(stm), -1);
  EXPECT_STREQ(stm->procs->name, "Xor");
  char got[4] = {};
  EXPECT_EQ(ASStmRead(got, 1, 3, stm), 3u);
  // The source is plain "abc", so decoding scrambles it: 'a', 0x61, comes out as 0x3B.
  EXPECT_EQ(static_cast<ASUns8>(got[0]), 'a' ^ 0x5A);
  EXPECT_EQ(ASStmClose(stm), 0);

  // Without data the handler's fill is never called.
  gXor.fills = 0;
  // Closing the wrapper closed the first source too, so each part opens a new one.
  source = ASMemStmOpenRead(text, 3);
  ASSERT_EQ(RaisedBy([&] {
              stm = CryptFilterOpenDecryptStm(&ext_, nullptr, A("Xor"), source, nullptr, nullptr,
                                              nullptr, 0);
            }),
            0u);
  EXPECT_EQ(ASStmRead(got, 1, 3, stm), 0u);
  EXPECT_EQ(gXor.fills, 0);
  // The stream must report its end, not just return no bytes.
  EXPECT_TRUE(stm->flags & kASStmEOF);
  ASStmClose(stm);

  // A handler that clears the view leaves every procedure out; closing still closes the source.
  ext_.openDecryptStream = [](ASAtom, CosDoc, PDCryptStmViewRec* view, void*, void*, void*,
                              ASInt32) { *view = PDCryptStmViewRec{}; };
  source = ASMemStmOpenRead(text, 3);
  stm = CryptFilterOpenDecryptStm(&ext_, nullptr, A("Xor"), source, nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(ASStmRead(got, 1, 3, stm), 0u);
  // With no close procedure the answer is -1, unlike the 0 that XorClose passed on above.
  EXPECT_EQ(ASStmClose(stm), -1);
}

}  // namespace

namespace {

TEST_F(CryptFiltersTest, SettersFillTheNewKeySet) {
  std::string text;
  PDDoc doc = WithContentFilter("<< /Name /Identity >>", "x");
  ASSERT_TRUE(doc);
  const CosDoc cosDoc = PDDocGetCosDoc(doc);
  // Without a new handler there is nothing to set.
  EXPECT_EQ(RaisedBy([&] { PDDocSetCryptFilterMethod(doc, A("F"), A("AESV2")); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDDocSetCryptFilterKey(doc, A("F"), nullptr, 16); }), 0x40000003u);
  doc->newSecurityHandler = &entry_;
  EXPECT_EQ(RaisedBy([&] { PDDocSetCryptFilterMethod(doc, A("F"), A("Foo")); }), 0x40000003u);
  // F has no method yet, since Foo was refused, and the key is null; the code differs from the one
  // for a missing handler.
  EXPECT_EQ(RaisedBy([&] { PDDocSetCryptFilterKey(doc, A("F"), nullptr, 16); }), 0x40030069u);
  const ASUns8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(RaisedBy([&] {
              // The method is set before the key, because whether a filter takes a key depends on
              // its method.
              PDDocSetCryptFilterMethod(doc, A("F"), A("AESV2"));
              PDDocSetCryptFilterKey(doc, A("F"), key, 16);
              PDDocSetCryptFilterNames(doc, A("F"), A("Identity"));
            }),
            0u);
  CosCryptFilterInfoRec rec{};
  // The last argument picks the key set: 1 is the new one, 0 the current one.
  ASSERT_TRUE(CosDocGetCryptFilterData(cosDoc, A("F"), &rec, 1));
  EXPECT_EQ(rec.method, 6);
  EXPECT_EQ(rec.keyLength, 16);
  EXPECT_EQ(std::memcmp(rec.key, key, 16), 0);
  // The same method again keeps the key.
  PDDocSetCryptFilterMethod(doc, A("F"), A("AESV2"));
  // The length is still 16, so naming the same method did not reset the filter.
  ASSERT_TRUE(CosDocGetCryptFilterData(cosDoc, A("F"), &rec, 1));
  EXPECT_EQ(rec.keyLength, 16);
  // A method-0 filter takes no key.
  PDDocSetCryptFilterMethod(doc, A("N"), A("None"));
  EXPECT_EQ(RaisedBy([&] { PDDocSetCryptFilterKey(doc, A("N"), key, 16); }), 0x40000003u);
  // After a save the new set becomes the current one.
  CosDocCommitCryptFilters(cosDoc);
  ASAtom stmF = ASAtomNull, strF = ASAtomNull;
  // Read from the current set: streams use F, and strings use Identity.
  CosDocGetCryptFilterNames(cosDoc, &stmF, &strF, nullptr, 0);
  EXPECT_EQ(stmF, A("F"));
  EXPECT_EQ(strF, A("Identity"));
  EXPECT_TRUE(CosDocGetCryptFilterData(cosDoc, A("F"), &rec, 0));
  // The commit moves the set and does not copy it, so F can no longer be found among the new
  // filters.
  EXPECT_FALSE(CosDocGetCryptFilterData(cosDoc, A("F"), nullptr, 1));
  // Wipes the local copy of the key; unlike a plain memset, this call is not optimised away.
  explicit_bzero(rec.key, sizeof rec.key);
  doc->newSecurityHandler = nullptr;
}

}  // namespace
