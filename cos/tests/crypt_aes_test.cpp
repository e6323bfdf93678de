// AES of the object layer: buffers against known ciphertexts, per-object keys of every version,
// and the crypt streams in both directions (buffer sizes, IV handling, the last block at close).
#include <cstring>
#include <string>

#include "cos/cos_crypt.h"
#include "cos/cos_mem_streams.h"
#include "cos/tests/cos_open_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using CosCryptAESTest = CosOpenTest;

std::string Hex(const ASUns8* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}
std::string Hex(const AS_vector<ASUns8>& v) { return Hex(v.data(), v.size()); }

AS_vector<ASUns8> FromHex(const std::string& text) {
  AS_vector<ASUns8> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<ASUns8>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

AS_vector<ASUns8> Counting(size_t n, ASUns8 first = 0) {
  AS_vector<ASUns8> key(n);
  for (size_t i = 0; i < n; ++i) key[i] = static_cast<ASUns8>(first + i);
  return key;
}

using BufferProc = ASInt64 (*)(const ASUns8*, size_t, ASUns8**, const AS_vector<ASUns8>&);

// The result of a buffer routine as a byte string.
AS_vector<ASUns8> Apply(BufferProc proc, const AS_vector<ASUns8>& in, const AS_vector<ASUns8>& key) {
  ASUns8* out = nullptr;
  const ASInt64 n = proc(in.data(), in.size(), &out, key);
  AS_vector<ASUns8> result(out, out + n);
  ASFree(out);
  return result;
}

TEST_F(CosCryptAESTest, BufferRoutinesMatchKnownCiphertexts) {
  const AS_vector<ASUns8> key = Counting(16);
  const AS_vector<ASUns8> abc{'a', 'b', 'c'};
  // The same bytes as openssl's aes-128-cbc with a zero IV.
  EXPECT_EQ(Hex(Apply(CosAESV1Encrypt, abc, key)), "b08b1f809a035064420d1d754022ab55");
  EXPECT_EQ(Hex(Apply(CosAESV1Encrypt, {}, key)), "954f64f2e4e86e9eee82d20216684899");
  EXPECT_EQ(Apply(CosAESV1Decrypt, FromHex("b08b1f809a035064420d1d754022ab55"), key), abc);

  // IV in front: nothing encrypts to IV and one padding block; an IV alone decrypts to nothing.
  EXPECT_EQ(Apply(CosAESEncrypt, {}, key).size(), 32u);
  EXPECT_TRUE(Apply(CosAESDecrypt, Counting(16), key).empty());
  const AS_vector<ASUns8> title = Apply(
      CosAESDecrypt, FromHex("0f0e0d0c0b0a09080706050403020100c35690a591de21b2b96f5c476d0739c9"),
      Counting(32));
  EXPECT_EQ(std::string(title.begin(), title.end()), "Secret title");

  // Fresh IVs, and every length round-trips under both key sizes.
  EXPECT_NE(Apply(CosAESEncrypt, abc, key), Apply(CosAESEncrypt, abc, key));
  for (size_t n : {1u, 15u, 16u, 17u, 4096u, 5000u}) {
    const AS_vector<ASUns8> plain = Counting(n, 7);
    for (size_t k : {16u, 32u}) {
      EXPECT_EQ(Apply(CosAESDecrypt, Apply(CosAESEncrypt, plain, Counting(k)), Counting(k)), plain)
          << n << " " << k;
      EXPECT_EQ(Apply(CosAESV1Decrypt, Apply(CosAESV1Encrypt, plain, Counting(k)), Counting(k)), plain);
    }
  }
}

TEST_F(CosCryptAESTest, ShortOrBrokenInputDecryptsToNothing) {
  const AS_vector<ASUns8> key = Counting(16);
  // Too short for the IV: nothing is read past the input.
  for (size_t n : {0u, 1u, 15u}) EXPECT_TRUE(Apply(CosAESDecrypt, Counting(n), key).empty()) << n;
  // Data that is no whole number of blocks gives no plain bytes of a broken last block.
  const AS_vector<ASUns8> cipher = Apply(CosAESEncrypt, Counting(40), key);
  const AS_vector<ASUns8> cut(cipher.begin(), cipher.end() - 3);
  EXPECT_LE(Apply(CosAESDecrypt, cut, key).size(), 40u);
  // Keys of other lengths are refused.
  EXPECT_EQ(RaisedBy([&] { Apply(CosAESEncrypt, cut, Counting(20)); }), kASErrBadParm);
}

TEST_F(CosCryptAESTest, ObjectKeysOfEveryVersion) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog >>");
  w.Object(12, "(x)");
  w.Object(13, "<< /Filter /Standard >>");
  w.Finish("/Root 1 0 R /Encrypt 13 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  const AS_vector<ASUns8> k5 = Counting(5, 1);
  const AS_vector<ASUns8> k16 = Counting(16, 1);
  const AS_vector<ASUns8> k32 = Counting(32, 1);
  auto keyOf = [&](ASUns32 number, const AS_vector<ASUns8>& k, ASInt32 version) {
    CosObj obj = CosDocGetObjByID(doc, number);
    ObjMaster* master = CosObjLiveMaster(obj, true);
    DecryptContext context(doc, master, true, 0);
    AS_vector<ASUns8> out;
    CosObjCryptKey(doc, &out, 0, k.data(), static_cast<ASInt32>(k.size()), version);
    return out;
  };
  EXPECT_EQ(Hex(keyOf(12, k5, 1)), "1e30c88e24471b281f19");
  EXPECT_EQ(Hex(keyOf(12, k5, 3)), "009f1cc0ea44cbd0b5c7");
  EXPECT_EQ(Hex(keyOf(12, k16, 4)), "dbf0d48fef8666957a3397412a745745");
  EXPECT_EQ(keyOf(12, k32, 5), k32);
  // The Encrypt dictionary is in clear under every version.
  for (ASInt32 version : {1, 2, 4, 5}) EXPECT_TRUE(keyOf(13, k16, version).empty()) << version;
}

// A target that keeps what it was given after it is released.
struct Sink {
  AS_vector<ASUns8> bytes;
  bool closed = false;
};
class SinkOStm final : public CosMemOStm {
 public:
  explicit SinkOStm(Sink* sink) : sink_(sink) {}
  ~SinkOStm() override {
    Drain();
    sink_->bytes = bytes;
    sink_->closed = true;
  }

 private:
  Sink* sink_;
};

AS_vector<ASUns8> ReadAll(const ASIOStm& stm) {
  AS_vector<ASUns8> out;
  ASUns8 chunk[700];
  for (;;) {
    const ASInt32 got = stm->Read(chunk, sizeof chunk)->lastCount;
    if (got <= 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  return out;
}

ASIOStm Source(const AS_vector<ASUns8>& bytes) {
  return ASIOStm(new CosOwnedMemRdStm(AS_vector<ASUns8>(bytes)));
}

TEST_F(CosCryptAESTest, StreamsRoundTripAndCloseWhatIsBeneath) {
  const AS_vector<ASUns8> key = Counting(16, 3);
  for (ASInt32 method : {5, 6, 7}) {
    const AS_vector<ASUns8> k = method == 7 ? Counting(32, 3) : key;
    for (size_t n : {0u, 5u, 4096u, 10000u}) {
      Sink sink;
      {
        ASIOStm out = CosOpenEncryptStm(ASIOStm(new SinkOStm(&sink)), k.data(),
                                        static_cast<ASInt32>(k.size()), method);
        const AS_vector<ASUns8> plain = Counting(n, 9);
        if (n) out->Write(plain.data(), static_cast<int32_t>(n));
        EXPECT_FALSE(sink.closed);
      }
      ASSERT_TRUE(sink.closed);
      const size_t front = method == 5 ? 0 : 16;
      EXPECT_EQ(sink.bytes.size(), front + (n / 16 + 1) * 16) << method << " " << n;
      const ASIOStm in = CosOpenDecryptStm(Source(sink.bytes), static_cast<ASInt64>(sink.bytes.size()),
                                           k.data(), static_cast<ASInt32>(k.size()), method);
      EXPECT_EQ(ReadAll(in), Counting(n, 9)) << method << " " << n;
      // The same bytes as the buffer routine decrypts.
      const AS_vector<ASUns8> whole =
          Apply(method == 5 ? CosAESV1Decrypt : CosAESDecrypt, sink.bytes, k);
      EXPECT_EQ(whole, Counting(n, 9));
    }
  }
}

TEST_F(CosCryptAESTest, DecryptingStreamBuffersAndEmptyCases) {
  const AS_vector<ASUns8> key = Counting(16);
  auto bufferOf = [&](ASInt64 length) {
    const ASIOStm s = CosOpenDecryptStm(Source(Counting(200)), length, key.data(), 16, 6);
    return CosCryptStmChunk(s);
  };
  EXPECT_EQ(bufferOf(100), 100);
  EXPECT_EQ(bufferOf(0), 4096);
  EXPECT_EQ(bufferOf(5000), 4096);

  // An IV alone reads as empty.
  EXPECT_TRUE(ReadAll(CosOpenDecryptStm(Source(Counting(16)), 16, key.data(), 16, 6)).empty());
  // Without a key nothing can be decrypted.
  for (ASInt32 method : {2, 5, 6})
    EXPECT_TRUE(ReadAll(CosOpenDecryptStm(Source(Counting(64)), 64, nullptr, 0, method)).empty());
  // A source ending inside the IV fails the read instead of decrypting a partial IV.
  const ASIOStm cut = CosOpenDecryptStm(Source(Counting(10)), 32, key.data(), 16, 6);
  cut->raiseMask = 0;
  EXPECT_EQ(cut->Fill(true), -1);
  EXPECT_TRUE(cut->status & kASIOStmFailed);
}

TEST_F(CosCryptAESTest, ProcedureFacesTakeOverTheirSource) {
  const AS_vector<ASUns8> key = Counting(16);
  Sink sink;
  {
    ASStm target = ASStmFromASIOStm(ASIOStm(new SinkOStm(&sink)));
    ASStm enc = CosNewEncryptStm(target, key.data(), 16, 6);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(ASStmWrite("hello", 1, 5, enc), 5);
    EXPECT_EQ(ASStmClose(enc), 0);
  }
  ASSERT_TRUE(sink.closed);
  EXPECT_EQ(sink.bytes.size(), 32u);
  ASStm source = ASMemStmOpenRead(sink.bytes.data(), static_cast<int32_t>(sink.bytes.size()));
  ASStm dec = CosNewDecryptStm(source, 32, key.data(), 16, 6);
  char text[16] = {};
  EXPECT_EQ(ASStmRead(text, 1, sizeof text, dec), 5);
  EXPECT_EQ(std::string(text), "hello");
  ASStmClose(dec);
}

}  // namespace
