/*
 * Checks elliptic curve lookup, parameter objects, point multiplication and fixed-base tables
 * against known values, the openssl tool and Python integers. A fixture turns a curve record into
 * a CryptoECParams held by an algorithm object, and the tests pass that to the multiply procedure
 * with or without a table. The recurring check is that both methods agree: the general result
 * serves as the reference and the table result has to reproduce it. The parameters live inside
 * algorithm objects, so the fixture keeps those objects in objects_ until the test body is over.
 * Tests that run openssl skip themselves when it is missing.
 */
#include "security/crypto/crypto_ec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_host.h"
#include "security/crypto/tests/bignum_test_util.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace {

using bignum_test::Num;
using crypto_test::Bytes;
using crypto_test::Hex;

// The hybrid flag drives both sides of the comparison with openssl: it picks the -conv_form value
// given to the tool, and it is the pointFormFlag expected in the library's record.
struct Curve {
  uint32_t id;
  const char* name;  // the name the openssl tool knows it by
  bool hybrid;
};
// The ids run without a gap from 4116 to 4124, which is why the lookup test probes 4125 as the
// first id past the end.
const Curve kCurves[] = {
    {4116, "prime192v1", true}, {4117, "prime192v2", true}, {4118, "prime192v3", true},
    {4119, "prime239v1", true}, {4120, "prime239v2", true}, {4121, "prime239v3", true},
    {4122, "prime256v1", true}, {4123, "secp224r1", false}, {4124, "secp384r1", false},
};

// Length and pointer are read as they stand, so the item must still own its bytes when this is
// called.
std::string ItemHex(const CryptoItem& item) { return Hex(item.data, item.length); }

// The hex fields of the openssl tool's text output: label -> bytes without colons.
std::map<std::string, std::string> OpensslFields(const std::string& text) {
  // The parser keeps one current label. An unindented line sets it, and the indented lines that
  // follow append their digits to it, so a number spread over several lines ends up as one string.
  std::map<std::string, std::string> fields;
  std::string label;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // A label is the text before the first colon, with a parenthesised part kept: the generator's
    // label becomes "Generator (hybrid)", and lookups must spell it that way.
    if (line[0] != ' ') {
      label = line.substr(0, line.find(':'));
      const size_t paren = line.find('(');
      // The cofactor stands on its label's own line, as in "Cofactor:  1 (0x1)". Skipping three
      // characters from the parenthesis passes "(0x", which leaves "1" as the field.
      if (label == "Cofactor" && paren != std::string::npos)
        fields[label] = line.substr(paren + 3, line.find(')') - paren - 3);
      continue;
    }
    // Colons and spaces drop out because they are not hex digits. Letters a to f in an indented
    // line of words would be collected too, so this suits fields that hold nothing but hex.
    for (char ch : line)
      if (std::isxdigit(static_cast<unsigned char>(ch))) fields[label] += ch;
  }
  return fields;
}

// Strips leading zero bytes (the openssl tool prints a sign byte) and pads to `length`.
std::string Fixed(std::string hex, size_t length) {
  // An odd digit count gets a leading zero first, since the loops below work on whole bytes: "1"
  // with length 1 becomes "01", and "00ff" with length 1 becomes "ff". A value longer than the
  // length is not cut, so a number that is too large shows up as a mismatch.
  if (hex.size() % 2) hex = "0" + hex;
  while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
  while (hex.size() < 2 * length) hex = "00" + hex;
  return hex;
}

// Owns the algorithm objects behind the parameter pointers that Params and Named return. Those
// pointers are borrowed: a test must not free them, and they end with the fixture.
class CryptoECTest : public ::testing::Test {
 protected:
  CryptoECTest() : env_(false, 0, false) {}
  ~CryptoECTest() override {
    // The loop takes references because the destroy call wants the address of the handle. It runs
    // in the destructor body, before the members go, so env_ still exists while the objects are
    // destroyed.
    for (CryptoAlgorithmObject& o : objects_) CryptoDestroyAlgorithmObject(&o);
  }
  // The parameters an algorithm object holds for a curve record.
  const CryptoECParams* Params(const CryptoECCurveRecord& record) {
    CryptoAlgorithmObject object = nullptr;
    EXPECT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
    // The handle is stored before the parameters are set, so the object is still destroyed if
    // setting them fails.
    objects_.push_back(object);
    EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoECParameters, &record), kCryptoOK);
    void* info = nullptr;
    EXPECT_EQ(CryptoGetAlgorithmInfo(&info, object, CryptoInfoECParameters), kCryptoOK);
    return static_cast<const CryptoECParams*>(info);
  }
  // A record with header 1 and a curve id in fieldKind is enough to name a curve. The other fields
  // stay empty, and the library fills in the numbers itself.
  const CryptoECParams* Named(uint32_t id) {
    CryptoECCurveRecord record{};
    record.header = 1;
    record.fieldKind = id;
    return Params(record);
  }
  // k P through the record's multiply procedure; status in *status.
  std::string Multiply(const CryptoECParams* params, const std::vector<uint8_t>& k,
                       const std::vector<uint8_t>& point, const std::vector<uint8_t>* table,
                       int32_t* status) {
    // The buffer is 8 bytes larger than the room reported to the procedure, which is point.size().
    // Because length starts at 0, a call that fails without setting it yields an empty string.
    std::vector<uint8_t> out(point.size() + 8, 0xEE);
    uint32_t length = 0;
    CryptoItem scalar{const_cast<uint8_t*>(k.data()), static_cast<uint32_t>(k.size())};
    CryptoItem p{const_cast<uint8_t*>(point.data()), static_cast<uint32_t>(point.size())};
    // Without a table the procedure gets a null item pointer, not an empty item. That null is what
    // selects the general method.
    CryptoItem t{table ? const_cast<uint8_t*>(table->data()) : nullptr,
                 table ? static_cast<uint32_t>(table->size()) : 0};
    *status = params->multiplyProc(&scalar, &p, table ? &t : nullptr, out.data(), &length,
                                   static_cast<uint32_t>(point.size()), params);
    return Hex(out.data(), length);
  }
  std::string Multiply(const CryptoECParams* params, const std::vector<uint8_t>& k,
                       const std::vector<uint8_t>* table = nullptr) {
    // Starting from -1 means that a status left unwritten fails the check below. Callers that
    // expect an error use the longer overload instead.
    int32_t status = -1;
    const std::string result = Multiply(params, k, BasePoint(params), table, &status);
    EXPECT_EQ(status, 0);
    return result;
  }
  // Returns a copy, so a test can change the form byte or the coordinates without touching the
  // parameters inside the object.
  static std::vector<uint8_t> BasePoint(const CryptoECParams* params) {
    return std::vector<uint8_t>(params->basePoint.data,
                                params->basePoint.data + params->basePoint.length);
  }
  std::vector<uint8_t> Table(const CryptoECParams* params, const std::vector<uint8_t>& point,
                             int32_t mode = 0) {
    // Building takes two steps: the layout gives the size to allocate, then the build reports how
    // many bytes it wrote and the vector is trimmed to that. The multiplier sees this trimmed
    // length, and it matters because a table of the wrong length is not used.
    CryptoECLayout layout;
    EXPECT_EQ(CryptoECTableLayout(params, &layout, mode), 0);
    std::vector<uint8_t> table(layout.size);
    uint32_t size = 0;
    CryptoItem p{const_cast<uint8_t*>(point.data()), static_cast<uint32_t>(point.size())};
    EXPECT_EQ(CryptoECBuildTable(params, &p, mode, table.data(), &size,
                                 static_cast<uint32_t>(table.size())),
              0);
    table.resize(size);
    // Mode 1 puts a marker byte in front. Left in place, it would be taken for the window byte.
    if (mode == 1) table.erase(table.begin());  // the multiplier reads from the window byte
    return table;
  }
  // Declared ahead of objects_, so it is constructed first and destroyed last.
  ThreadEnv env_;
  std::vector<CryptoAlgorithmObject> objects_;
};

TEST_F(CryptoECTest, LookupAndIdentifiers) {
  // Left uninitialised because a successful lookup fills it; the failing calls before that are
  // judged by their status alone.
  CryptoECCurveRecord record;
  EXPECT_EQ(CryptoECLookupCurve(4095, &record), 1);
  EXPECT_EQ(CryptoECLookupCurve(4125, &record), 1);
  EXPECT_EQ(CryptoECLookupCurve(4096, &record), 1);  // characteristic two: left out
  ASSERT_EQ(CryptoECLookupCurve(4124, &record), 0);
  EXPECT_EQ(record.fieldBits, 384u);
  // Being named and being available are separate questions: 4096 counts as a named curve here
  // although the lookup above has no parameters for it.
  EXPECT_EQ(CryptoECIsNamedCurve(4096), 1);
  EXPECT_EQ(CryptoECIsNamedCurve(4125), 0);

  const std::vector<uint8_t> p256 = Bytes("06082a8648ce3d030107");
  uint32_t id = 0;
  CryptoECBytes fieldType{};
  // The length covers the whole encoding, 2 leading bytes plus 8 of content. The last argument is
  // optional, as the later calls with nullptr show.
  ASSERT_EQ(CryptoECCurveIdFromOid(p256.data(), 10, &id, &fieldType), 0);
  EXPECT_EQ(id, 4122u);
  EXPECT_EQ(Hex(fieldType.data, fieldType.length), "2a8648ce3d0100");
  CryptoItem oid{};
  ASSERT_EQ(CryptoECCurveOidFromId(&oid, 4122), 0);
  EXPECT_EQ(ItemHex(oid), "06082a8648ce3d030107");
  // The identifier comes back in a block that the caller has to release, and it must go before oid
  // is reused for the next id.
  CryptoHostFree(oid.data);
  const std::vector<uint8_t> c2 = Bytes("06082a8648ce3d030001");
  ASSERT_EQ(CryptoECCurveIdFromOid(c2.data(), 10, &id, nullptr), 0);
  EXPECT_EQ(id, 4096u);
  ASSERT_EQ(CryptoECCurveOidFromId(&oid, 4096), 0);
  EXPECT_EQ(ItemHex(oid), "06082a8648ce3d030001");
  CryptoHostFree(oid.data);
  // The two directions do not cover the same ids as the curve table: 4123 has parameters, but no
  // identifier can be produced for it.
  EXPECT_EQ(CryptoECCurveOidFromId(&oid, 4123), 1);
  const std::vector<uint8_t> other = Bytes("06082a8648ce3d040101");
  // A failed match still writes id. It becomes 12203, the same id that explicitly given parameters
  // carry in the next test, so a caller must look at the status and not just at id.
  EXPECT_EQ(CryptoECCurveIdFromOid(other.data(), 10, &id, nullptr), 1);
  EXPECT_EQ(id, 12203u);
  EXPECT_EQ(CryptoECCurveIdFromOid(p256.data(), 9, &id, nullptr), 1);  // never read past
}

TEST_F(CryptoECTest, ParameterInfoType) {
  // The record keeps its field order with native pointers.
  EXPECT_EQ(sizeof(CryptoECParams), 168u);
  // These checks tie a curve id to its installed methods: a prime curve gets the multiply
  // procedure and the field method table together.
  const CryptoECParams* named = Named(4122);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->curveId, 4122u);
  EXPECT_EQ(named->fieldBits, 256u);
  EXPECT_EQ(named->multiplyProc, CryptoECMultiplyPoint);
  EXPECT_EQ(named->fieldMethods, &kCryptoECFieldMethods);

  CryptoECCurveRecord curve;
  ASSERT_EQ(CryptoECLookupCurve(4123, &curve), 0);
  // Replacing the id in fieldKind with a field kind turns the record into explicit parameters. The
  // values are still those of 4123, yet curveId becomes 12203, so the library does not recognise a
  // curve by its numbers.
  curve.fieldKind = kCryptoECPrimeField;
  const CryptoECParams* explicitPrime = Params(curve);
  EXPECT_EQ(explicitPrime->curveId, 12203u);
  EXPECT_EQ(explicitPrime->fieldMethods, &kCryptoECFieldMethods);
  EXPECT_EQ(ItemHex(explicitPrime->order), Hex(curve.order.data, curve.order.length));
  EXPECT_NE(explicitPrime->order.data, curve.order.data);  // a copy
  curve.fieldKind = kCryptoECPolynomialBasis;
  const CryptoECParams* binary = Params(curve);
  EXPECT_EQ(binary->curveId, 12203u);
  // Polynomial basis parameters are accepted and stored but come without methods. Code that calls
  // multiplyProc has to check it for null first.
  EXPECT_EQ(binary->fieldMethods, nullptr);
  EXPECT_EQ(binary->multiplyProc, nullptr);

  CryptoAlgorithmObject object = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  objects_.push_back(object);
  // The refused call must leave the object unset, because the same object takes real parameters
  // two statements later.
  EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoECParameters, nullptr), kCryptoErrBadInfo);
  CryptoECCurveRecord record{1, 4122, {}, {}, {}, {}, {}, {}, 0, 0};
  ASSERT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoECParameters, &record), kCryptoOK);
  // No device holds a key slot here; the parameter object runs no digest or cipher entry.
  uint8_t key[3] = {2, 1, 1};
  CryptoItem keyItem{key, 3};
  // Parameters count as the object's one info, so a further set call is turned away at this point.
  // The next test sets a flag to get past this check.
  EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoECKeyUpdate, &keyItem),
            kCryptoErrInfoAlreadySet);
  uint8_t digest[64];
  uint32_t length = 0;
  EXPECT_EQ(CryptoDigestFinal(object, digest, &length, sizeof digest, nullptr),
            kCryptoErrWrongObject);
  void* info = nullptr;
  EXPECT_EQ(CryptoGetAlgorithmInfo(&info, object, CryptoInfoSHA1), kCryptoErrCannotConvert);
}

TEST_F(CryptoECTest, KeyUpdateWithoutDeviceSlot) {
  CryptoAlgorithmObject object = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  objects_.push_back(object);
  CryptoECCurveRecord record{1, 4122, {}, {}, {}, {}, {}, {}, 0, 0};
  ASSERT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoECParameters, &record), kCryptoOK);
  // With the flag raised the update is no longer refused as already set. It goes on to look for a
  // device key slot, finds none, and reports kCryptoErrNoInfo.
  object->flags |= kCryptoFlagECKeyUpdate;  // what a device key would allow
  uint8_t key[3] = {2, 1, 1};
  CryptoItem keyItem{key, 3};
  EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoECKeyUpdate, &keyItem), kCryptoErrNoInfo);
}

TEST_F(CryptoECTest, StatusesReachTheFrameMapped) {
  // The mapping is many to one: 2, 256, 262, 267 and 268 come out as 520. The frame's status
  // therefore cannot tell which of these a method returned.
  const std::pair<int32_t, CryptoStatus> cases[] = {{1, 519},   {2, 520},   {5, 524},
                                                    {10, 536},  {16, 518},  {256, 520},
                                                    {262, 520}, {267, 520}, {268, 520}};
  for (const auto& [method, frame] : cases)
    EXPECT_EQ(CryptoMapMethodStatus(method), frame) << method;
}

TEST_F(CryptoECTest, CurvesEqualTheOpensslTool) {
  if (!lark_testing::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
  for (const Curve& curve : kCurves) {
    CryptoECCurveRecord record;
    ASSERT_EQ(CryptoECLookupCurve(curve.id, &record), 0);
    std::string text;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"openssl", "ecparam", "-name", curve.name, "-param_enc", "explicit", "-text",
                   "-noout", "-conv_form", curve.hybrid ? "hybrid" : "uncompressed"},
                  "", &text),
              0);
    auto fields = OpensslFields(text);
    // The record's prime length sets the width for A and B as well, so a coefficient stored
    // without its leading zeros would fail the comparison.
    const size_t L = record.fieldSpec.length;
    EXPECT_EQ(Hex(record.fieldSpec.data, L), Fixed(fields["Prime"], L)) << curve.name;
    EXPECT_EQ(Hex(record.coeffA.data, record.coeffA.length), Fixed(fields["A"], L)) << curve.name;
    EXPECT_EQ(Hex(record.coeffB.data, record.coeffB.length), Fixed(fields["B"], L)) << curve.name;
    const std::string g = fields[curve.hybrid ? "Generator (hybrid)" : "Generator (uncompressed)"];
    // The generator needs no padding or stripping, since its first byte is the nonzero form byte.
    EXPECT_EQ(Hex(record.basePoint.data, record.basePoint.length), g) << curve.name;
    // The order is padded to its own length, not to L, because its byte count need not equal the
    // field's.
    EXPECT_EQ(Hex(record.order.data, record.order.length),
              Fixed(fields["Order"], record.order.length))
        << curve.name;
    EXPECT_EQ(Hex(record.cofactor.data, record.cofactor.length), Fixed(fields["Cofactor"], 1))
        << curve.name;
    // A 239-bit prime fills 30 bytes, so 8 * L would give 240. These three curves have to record
    // the exact bit count; for the others the two agree.
    EXPECT_EQ(record.fieldBits, (curve.id == 4119 || curve.id == 4120 || curve.id == 4121)
                                    ? 239u
                                    : static_cast<uint32_t>(8 * L))
        << curve.name;
    EXPECT_EQ(record.pointFormFlag, curve.hybrid ? 1u : 0u);
  }
  // prime256v1's base point is stored with the hybrid form byte 07.
  CryptoECCurveRecord p256;
  ASSERT_EQ(CryptoECLookupCurve(4122, &p256), 0);
  EXPECT_EQ(p256.basePoint.data[0], 0x07);
}

TEST_F(CryptoECTest, Prime256v1PointsByBothMethods) {
  const CryptoECParams* params = Named(4122);
  const std::vector<uint8_t> g = BasePoint(params);
  const std::vector<uint8_t> table = Table(params, g);
  // A base point here is 65 bytes: the form byte, x in bytes 1 to 32 and y in bytes 33 to 64.
  const std::string gx = Hex(g.data() + 1, 32), gy = Hex(g.data() + 33, 32);
  Num p(Hex(params->fieldSpec.data, 32)), y(gy), n(Hex(params->order.data, 32)), r;
  // The negative of (x, y) is (x, p - y), and (n - 1)G equals -G. That gives an expected value for
  // the largest scalar below the order without running a multiplication.
  ASSERT_EQ(CryptoBigNumSubtract(p.get(), y.get(), r.get()), 0);
  const std::string minusGy = Fixed(r.Hex(), 32);
  // This lowers n in place, so from here on it holds n - 1. The unreduced order is taken from the
  // parameters again below.
  ASSERT_EQ(CryptoBigNumSubtractWord(1, n.get()), 0);
  const std::vector<uint8_t> nMinus1 = Bytes(Fixed(n.Hex(), 32));
  const std::vector<uint8_t> order(params->order.data, params->order.data + 32);
  const std::string zeros(128, '0');
  for (const std::vector<uint8_t>* t :
       {static_cast<const std::vector<uint8_t>*>(nullptr), &table}) {
    SCOPED_TRACE(t ? "fixed base" : "general");
    // The result starts with 04 although the stored base point starts with 07: output is
    // uncompressed whatever the form of the input.
    EXPECT_EQ(Multiply(params, {1}, t), "04" + gx + gy);
    EXPECT_EQ(Multiply(params, {2}, t),
              "04"
              "7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978"
              "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1");
    EXPECT_EQ(Multiply(params, nMinus1, t), "04" + gx + minusGy);
    // The point at infinity has no affine coordinates and is written as 04 followed by 64 zero
    // bytes, with status 0. Both a scalar equal to the order and a zero scalar arrive here.
    EXPECT_EQ(Multiply(params, order, t), "04" + zeros);
    EXPECT_EQ(Multiply(params, std::vector<uint8_t>(32, 0), t), "04" + zeros);
    int32_t status = -1;
    std::vector<uint8_t> zeroPoint(65, 0);
    zeroPoint[0] = 4;
    // The same encoding is accepted as input. In the second round the table belongs to G and not
    // to this point, and the product must still be infinity.
    EXPECT_EQ(Multiply(params, {5}, zeroPoint, t, &status), "04" + zeros);
    EXPECT_EQ(status, 0);
  }
}

// The public key the openssl tool derives for the private key k on a curve.
std::string OpensslPublicKey(const lark_testing::TempDir& dir, const char* curve,
                             const std::string& k) {
  // Both file names are fixed, so a later call with the same directory overwrites the earlier key.
  // Calls that share a directory must not overlap.
  const auto conf = dir / "key.conf";
  const auto der = dir / "key.der";
  // The key is written with its version, the scalar and the curve name but no public key. The tool
  // then has to compute the public point itself, which makes it an independent multiplication.
  lark_testing::WriteFile(conf, std::string("asn1=SEQUENCE:s\n[s]\nv=INTEGER:1\n") +
                                    "d=FORMAT:HEX,OCT:" + k + "\np=EXPLICIT:0,OID:" + curve + "\n");
  std::string text;
  if (lark_testing::RunProcess(
          {"openssl", "asn1parse", "-genconf", conf.string(), "-out", der.string(), "-noout"}, "",
          &text) != 0)
    return "<asn1parse failed>";
  // Clears the first command's output so that the fields parsed at the end come from the second
  // one. The failure strings are not hex, so they cannot equal a product and they show up in the
  // test's message.
  text.clear();
  if (lark_testing::RunProcess(
          {"openssl", "ec", "-inform", "DER", "-in", der.string(), "-text", "-noout"}, "", &text) !=
      0)
    return "<ec failed>";
  return OpensslFields(text)["pub"];
}

TEST_F(CryptoECTest, RandomScalarsEqualTheOpensslTool) {
  if (!lark_testing::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
  lark_testing::TempDir dir;
  // The seed advances with each scalar, so the scalars differ between rounds and curves but repeat
  // from run to run.
  uint32_t seed = 1;
  for (const Curve& curve : kCurves) {
    const CryptoECParams* params = Named(curve.id);
    const std::vector<uint8_t> g = BasePoint(params);
    const std::vector<uint8_t> table = Table(params, g);
    for (int round = 0; round < 2; ++round) {
      std::vector<uint8_t> k = crypto_test::Filler(params->order.length, seed++);
      // Halving the order's top byte puts k below n: a top byte of ff becomes 7f, and the bytes
      // after it no longer matter.
      k[0] = static_cast<uint8_t>(params->order.data[0] >> 1);  // below n
      const std::string expected = OpensslPublicKey(dir, curve.name, Hex(k));
      EXPECT_EQ(Multiply(params, k), expected) << curve.name;
      EXPECT_EQ(Multiply(params, k, &table), expected) << curve.name << " fixed base";
    }
  }
}

TEST_F(CryptoECTest, InputForms) {
  const CryptoECParams* params = Named(4116);  // prime192v1: G stored in hybrid form
  std::vector<uint8_t> g = BasePoint(params);
  ASSERT_EQ(g[0], 0x07);
  // This scalar has 13 bytes for a 24-byte field, so short scalars are covered along with the
  // point forms.
  const std::vector<uint8_t> k = Bytes("0123456789abcdef0123456789");
  int32_t status = -1;
  const std::string hybrid = Multiply(params, k, g, nullptr, &status);
  EXPECT_EQ(status, 0);
  // Only the form byte changes, from hybrid to uncompressed; the coordinates are the same and so
  // must be the product.
  g[0] = 0x04;
  EXPECT_EQ(Multiply(params, k, g, nullptr, &status), hybrid);

  // Point length and room.
  uint8_t out[64];
  // These calls go to the procedure directly, because the helper derives the room from the point's
  // size and could not vary one without the other. A prime192v1 point takes 1 + 24 + 24 = 49
  // bytes: a 48-byte point gives 5, room for 48 gives 10, and exactly 49 is enough.
  uint32_t length = 0;
  CryptoItem scalar{const_cast<uint8_t*>(k.data()), static_cast<uint32_t>(k.size())};
  CryptoItem shortPoint{g.data(), 48};
  EXPECT_EQ(CryptoECMultiplyPoint(&scalar, &shortPoint, nullptr, out, &length, 64, params), 5);
  CryptoItem point{g.data(), 49};
  EXPECT_EQ(CryptoECMultiplyPoint(&scalar, &point, nullptr, out, &length, 48, params), 10);
  EXPECT_EQ(CryptoECMultiplyPoint(&scalar, &point, nullptr, out, &length, 49, params), 0);
}

TEST_F(CryptoECTest, TablesThatDoNotFitTakeTheGeneralMethod) {
  const CryptoECParams* params = Named(4122);
  const std::vector<uint8_t> g = BasePoint(params);
  const std::vector<uint8_t> k =
      Bytes("c0ffee0123456789abcdef0123456789abcdef0123456789abcdef01234567");
  const std::string general = Multiply(params, k);
  const std::vector<uint8_t> table = Table(params, g);
  EXPECT_EQ(Multiply(params, k, &table), general);

  // A table of 2G.
  const std::string twoG = Multiply(params, {2});
  // If this table were used for G, the product would be 2kG. Getting kG shows that the table's own
  // point is compared with the requested one.
  const std::vector<uint8_t> other = Table(params, Bytes(twoG));
  EXPECT_EQ(Multiply(params, k, &other), general);
  // Window byte 8.
  std::vector<uint8_t> badWindow = table;
  // The first byte is 1 << window, so this curve's window of 5 gives 32. An 8 would stand for a
  // window of 3, which does not match the table's contents.
  badWindow[0] = 8;
  EXPECT_EQ(Multiply(params, k, &badWindow), general);
  // Shorter than its layout: one byte, a tenth, all but the last byte.
  for (size_t keep : {size_t{1}, table.size() / 10, table.size() - 1}) {
    // The cut tables are exact-size copies, so their length is the only hint that something is
    // missing. With one byte kept, just the window byte remains.
    const std::vector<uint8_t> cut(table.begin(), table.begin() + static_cast<long>(keep));
    EXPECT_EQ(Multiply(params, k, &cut), general) << keep;
  }
  // A scalar longer than the field, and k = 2 and k = 3 through the table.
  std::vector<uint8_t> longK(40, 0x5A);
  // At 40 bytes the scalar is longer than the 32-byte field. The reference comes from the general
  // method, since the general value computed above belongs to a different k.
  EXPECT_EQ(Multiply(params, longK, &table), Multiply(params, longK));
  EXPECT_EQ(Multiply(params, {2}, &table), twoG);
  EXPECT_EQ(Multiply(params, {3}, &table), Multiply(params, {3}));
  // Mode 1 (marker) and mode 2 (window 2) tables give the same products.
  const std::vector<uint8_t> marked = Table(params, g, 1);
  EXPECT_EQ(Multiply(params, k, &marked), general);
}

TEST_F(CryptoECTest, TableLayouts) {
  // The windows column is the field's bit count divided by the window, rounded up: 256 / 5 gives
  // 52, 192 / 6 gives 32 and 384 / 4 gives 96.
  struct Case {
    uint32_t id;
    uint32_t window, points, windows;
  };
  for (const Case& c : {Case{4122, 5, 11, 52}, Case{4116, 6, 21, 32}, Case{4124, 4, 5, 96}}) {
    const CryptoECParams* params = Named(c.id);
    CryptoECLayout layout;
    ASSERT_EQ(CryptoECTableLayout(params, &layout, 1), 0);
    EXPECT_EQ(layout.window, c.window) << c.id;
    EXPECT_EQ(layout.points, c.points) << c.id;
    EXPECT_EQ(layout.windows, c.windows) << c.id;
    const std::vector<uint8_t> table = Table(params, BasePoint(params));
    EXPECT_EQ(table[0], 1u << c.window);
    CryptoItem item{const_cast<uint8_t*>(table.data()), static_cast<uint32_t>(table.size())};
    CryptoECLayout fromHeader;
    // The header alone must lead back to the size of the built table. That is how a multiplier can
    // tell a complete table from a cut one.
    ASSERT_EQ(CryptoECTableLayoutFromHeader(params, &fromHeader, &item), 0);
    EXPECT_EQ(fromHeader.size, table.size());
  }
  CryptoECLayout layout;
  ASSERT_EQ(CryptoECTableLayout(Named(4122), &layout, 1), 0);
  EXPECT_EQ(layout.size, 36674u);
  ASSERT_EQ(CryptoECTableLayout(Named(4122), &layout, 2), 0);
  // Mode 2 fixes the window at 2 instead of choosing it by field size, hence 256 / 2 = 128
  // windows.
  EXPECT_EQ(layout.window, 2u);
  EXPECT_EQ(layout.windows, 128u);
}

TEST_F(CryptoECTest, WindowTwoTable) {
  const CryptoECParams* params = Named(4123);
  const std::vector<uint8_t> g = BasePoint(params);
  const std::vector<uint8_t> table = Table(params, g, 2);
  // A window of 2 is stored as 1 << 2 = 4.
  ASSERT_EQ(table[0], 4);
  for (const std::string& hex : {std::string("01"), std::string("02"), std::string("07"),
                                 std::string("fedcba9876543210fedcba9876543210fedcba98765432")}) {
    const std::vector<uint8_t> k = Bytes(hex);
    EXPECT_EQ(Multiply(params, k, &table), Multiply(params, k)) << hex;
  }
}

TEST_F(CryptoECTest, CoordinatesLongerThanTheirRoomFail) {
  // Explicit parameters whose prime outgrows fieldBits: coordinates get 31 bytes of room.
  CryptoECCurveRecord curve;
  ASSERT_EQ(CryptoECLookupCurve(4122, &curve), 0);
  curve.fieldKind = kCryptoECPrimeField;
  // 248 bits give 31 bytes per coordinate while the prime still needs 32, so a point is 1 + 31 +
  // 31 = 63 bytes.
  curve.fieldBits = 248;
  const CryptoECParams* params = Params(curve);
  std::vector<uint8_t> point(63, 0);
  point[0] = 4;
  // Byte 31 is the last of x and byte 62 the last of y, so the point is (1, 2). The input fits its
  // room easily; it is the doubled point that does not.
  point[31] = 1;
  point[62] = 2;
  int32_t status = -1;
  // The 16 bytes past the reported room keep their 0xEE filling unless the procedure writes too
  // far, which the loop at the end checks.
  std::vector<uint8_t> out(63 + 16, 0xEE);
  uint32_t length = 0;
  const uint8_t two = 2;
  CryptoItem scalar{const_cast<uint8_t*>(&two), 1};
  CryptoItem p{point.data(), 63};
  status = CryptoECMultiplyPoint(&scalar, &p, nullptr, out.data(), &length, 63, params);
  EXPECT_EQ(status, 261);
  for (size_t i = 63; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

}  // namespace

namespace {

// Each doubling slope (a = 0, 1, p - 3 and a general a) on explicit parameters, by both methods,
// against affine arithmetic with Python's int. Any point lies on a curve with the given a.
TEST_F(CryptoECTest, DoublingSlopesMatchPythonAffineArithmetic) {
  CryptoECCurveRecord curve;
  ASSERT_EQ(CryptoECLookupCurve(4122, &curve), 0);
  const std::string p = Hex(curve.fieldSpec.data, 32);
  // Read before the loop replaces coeffA; this curve's own a is p - 3.
  const std::string pMinus3 = Hex(curve.coeffA.data, 32);
  std::string lines, results;
  uint32_t seed = 5;
  for (const std::string& a :
       {std::string("00"), std::string("01"), pMinus3,
        std::string("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b")}) {
    // The record just points at these bytes and at point below, so both must stay alive until
    // Params has taken the record.
    std::vector<uint8_t> aBytes = Bytes(a);
    curve.coeffA = CryptoECBytes{aBytes.data(), static_cast<uint32_t>(aBytes.size())};
    std::vector<uint8_t> point = {4};
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> c = crypto_test::Filler(32, seed++);
      // The prime starts with ff, so clearing the top bit is enough to keep a coordinate below it.
      // Coefficient b is left alone because affine addition and doubling do not use it.
      c[0] &= 0x7F;  // below p
      point.insert(point.end(), c.begin(), c.end());
    }
    curve.basePoint = CryptoECBytes{point.data(), 65};
    curve.fieldKind = kCryptoECPrimeField;
    const CryptoECParams* params = Params(curve);
    int32_t kind = 0;
    CryptoECSlopeProc slope = nullptr;
    // Called here just to learn the kind for the failure message; the multiplications select their
    // own slope.
    ASSERT_EQ(CryptoECSelectDoubling(aBytes.data(), static_cast<uint32_t>(aBytes.size()),
                                     curve.fieldSpec.data, 32, &kind, &slope),
              0);
    const std::vector<uint8_t> table = Table(params, point);
    for (int round = 0; round < 3; ++round) {
      std::vector<uint8_t> k = crypto_test::Filler(32, seed++);
      k[0] &= 0x7F;
      const std::string general = Multiply(params, k);
      EXPECT_EQ(Multiply(params, k, &table), general) << "a kind " << kind;
      lines += p + " " + a + " " + Hex(point.data() + 1, 32) + " " + Hex(point.data() + 33, 32) +
               " " + Hex(k) + "\n";
      // After the two digits of the form byte come 64 digits of x and 64 of y. Passing them
      // through Num puts them in its own hex format, the one the script's output is compared with.
      Num x(general.substr(2, 64)), y(general.substr(66, 64));
      results += x.Hex() + " " + y.Hex() + "\n";
    }
  }
  const std::string script =
      lark_testing::ReadFile(std::string(LARK_SOURCE_DIR) + "/security/crypto/tests/ec_check.py");
  // The script runs once for the 12 collected lines, so results must be gathered in the same order
  // as lines.
  EXPECT_EQ(lark_testing::RunPython(script, lines), results);
}

TEST_F(CryptoECTest, SlopeKinds) {
  const std::vector<uint8_t> p =
      Bytes("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  struct Case {
    std::string a;
    int32_t kind;
  };
  // The kind is 0, 1 or -3 for a coefficient with a special form and -1 for the general one.
  // Leading zeros are ignored in "0000000001", yet p - 3 with one extra zero byte counts as
  // general because it is longer than p. The value ending in fd is p - 2, a near miss.
  const Case cases[] = {
      {"00", 0},
      {"0000000001", 1},
      {"ffffffff00000001000000000000000000000000fffffffffffffffffffffffc", -3},
      {"ffffffff00000001000000000000000000000000fffffffffffffffffffffffd", -1},
      {"00ffffffff00000001000000000000000000000000fffffffffffffffffffffffc", -1},  // longer than p
      {"02", -1},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> a = Bytes(c.a);
    // 99 is none of the expected kinds, so a kind left unwritten is noticed.
    int32_t kind = 99;
    CryptoECSlopeProc slope = nullptr;
    ASSERT_EQ(CryptoECSelectDoubling(a.data(), static_cast<uint32_t>(a.size()), p.data(), 32, &kind,
                                     &slope),
              0);
    EXPECT_EQ(kind, c.kind) << c.a;
    EXPECT_NE(slope, nullptr);
  }
}

}  // namespace
