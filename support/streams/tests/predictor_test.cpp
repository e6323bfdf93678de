/*
 * Checks the PNG and TIFF predictors against a Python script that states their rules directly,
 * then on a bare predictor fed in uneven pieces, and on small examples worked by hand. Image makes
 * random whole rows, which are encoded through a filter or through ApplyInPieces and must come
 * back byte for byte. The script answers batches of text lines, so its replies are matched to the
 * cases by order alone. Further tests cover refused parameters, an invalid PNG row type and data
 * that ends inside a 16-bit sample, the last through LZW as well as Flate.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_predictor.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

// The PNG and TIFF rules written out directly, as an independent reference.
const char kReference[] = R"PY(
import sys, zlib, random

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc: return a
    return b if pb <= pc else c

def png(data, bpp, rowbytes, decode, types=None):
    out, prev, i, r = bytearray(), bytearray(rowbytes), 0, 0
    while i < len(data):
        if decode:
            t = data[i]; i += 1
        else:
            t = types[r]; out.append(t)
        raw = bytearray(rowbytes)
        for x in range(rowbytes):
            a = raw[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][t]
            if decode:
                raw[x] = (data[i + x] + pred) & 255
                out.append(raw[x])
            else:
                raw[x] = data[i + x]
                out.append((data[i + x] - pred) & 255)
        i += rowbytes; r += 1; prev = raw
    return bytes(out)

def tiff(data, colors, bpc, columns, rowbytes, decode):
    out = bytearray()
    mask = (1 << bpc) - 1
    for r in range(0, len(data), rowbytes):
        row = data[r:r + rowbytes]
        bits = int.from_bytes(row, 'big')
        total = rowbytes * 8
        acc = [0] * colors
        for k in range(colors * columns):
            shift = total - (k + 1) * bpc
            s = (bits >> shift) & mask
            ci = k % colors
            if decode:
                v = (s + acc[ci]) & mask; acc[ci] = v
            else:
                v = (s - acc[ci]) & mask; acc[ci] = s
            bits = (bits & ~(mask << shift)) | (v << shift)
        out += bits.to_bytes(rowbytes, 'big')
    return bytes(out)

for line in sys.stdin.read().split():
    mode, pred, colors, bpc, columns, payload = line.split(':')
    pred, colors, bpc, columns = int(pred), int(colors), int(bpc), int(columns)
    payload = bytes.fromhex(payload)
    bpp = (colors * bpc + 7) // 8
    rowbytes = (colors * bpc * columns + 7) // 8
    if mode == 'check':   # our encoder's output: decode it and give back the rows and PNG types
        data = zlib.decompress(payload)
        if pred == 2:
            print(tiff(data, colors, bpc, columns, rowbytes, True).hex(), '-')
        else:
            types = ''.join(str(data[i]) for i in range(0, len(data), rowbytes + 1))
            print(png(data, bpp, rowbytes, True).hex(), types)
    else:                 # make encoded data for our decoder, PNG rows with random types
        if pred == 2:
            enc = tiff(payload, colors, bpc, columns, rowbytes, False)
        else:
            rnd = random.Random(len(payload) * 31 + colors)
            types = [rnd.randrange(5) for _ in range(len(payload) // rowbytes)]
            enc = png(payload, bpp, rowbytes, False, types)
        print(zlib.compress(enc).hex(), '-')
)PY";

// The fields stand in the order of the script's request, predictor:colors:bpc:columns. The
// predictor parameters take columns before colors, so the values must be reordered by hand when
// they are passed on.
struct Case {
  int32_t predictor, colors, bpc, columns;
};

// Seven predictors, five sample sizes and one to four colors give 140 cases.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int32_t predictor : {2, 10, 11, 12, 13, 14, 15}) {
    for (int32_t bpc : {1, 2, 4, 8, 16}) {
      for (int32_t colors = 1; colors <= 4; ++colors) {
        // The width runs from 38 to 41 columns with the colors, so some sub-byte rows end in
        // padding and others do not: 1 color at 1 bit is 38 bits, 5 bytes with 2 bits to spare,
        // while 3 colors at 1 bit is 120 bits, exactly 15 bytes.
        cases.push_back({predictor, colors, bpc, 37 + colors});
      }
    }
  }
  return cases;
}

// Rounds a row up to whole bytes: 1 color, 1 bit and 38 columns give (38 + 7) / 8 = 5. It has to
// stay the same formula as rowbytes in the script, or the two sides would cut the data into
// different rows.
uint32_t RowBytes(const Case& c) {
  return static_cast<uint32_t>((c.colors * c.bpc * c.columns + 7) / 8);
}

ASFlateParams Params(const Case& c) {
  return ASFlateParams{0, {c.predictor, c.columns, c.colors, c.bpc}, nullptr, 6};
}

// One request for the script, which splits its input at whitespace and a request at colons. Hex
// keeps both out of the payload, and the field order has to match the script's unpacking.
std::string Line(const char* mode, const Case& c, const std::string& payload) {
  return std::string(mode) + ":" + std::to_string(c.predictor) + ":" + std::to_string(c.colors) +
         ":" + std::to_string(c.bpc) + ":" + std::to_string(c.columns) + ":" + Hex(payload) + "\n";
}

// Rows of random samples; the padding bits of sub-byte rows are 0 as an encoder writes them.
std::string Image(const Case& c, uint32_t rows, uint32_t seed) {
  const uint32_t rowBytes = RowBytes(c);
  std::string img = RandomBytes(rowBytes * rows, seed, 256);
  // Number of unused low bits in a row's last byte. For 38 one-bit samples it is 40 - 38 = 2, so
  // the mask below comes to 0xFC in that byte; without padding it is 0xFF and changes nothing.
  const uint32_t pad = rowBytes * 8 - static_cast<uint32_t>(c.colors * c.bpc * c.columns);
  for (uint32_t r = 0; r < rows; ++r) {
    char& last = img[(r + 1) * rowBytes - 1];
    last = static_cast<char>(static_cast<uint8_t>(last) & (0xFF << pad));
  }
  return img;
}

// Each case goes both ways: the script decodes our encoder's output, and our decoder reads the
// script's. A mistake made alike in our encoder and decoder would cancel out in a plain round trip
// but shows here. The requests are collected first, so the script is started twice instead of once
// for each of the 280 requests.
TEST(Predictors, EncodeAndDecodeMatchTheDirectRules) {
  const std::vector<Case> cases = AllCases();
  std::vector<std::string> images;
  std::string checkInput, makeInput;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Enough rows that the 4096-byte buffers cut rows in the middle.
    images.push_back(Image(c, 5000 / RowBytes(c) + 3, static_cast<uint32_t>(i)));
    const ASFlateParams p = Params(c);
    const std::string enc = EncodeWith(
        [&](ASStm s) { return FlateEncodeFilterOpen(s, &p, nullptr, nullptr); }, images[i]);
    checkInput += Line("check", c, enc);
    makeInput += Line("make", c, images[i]);
  }
  const std::string checked = lark_testing::RunPython(kReference, checkInput);
  const std::string made = lark_testing::RunPython(kReference, makeInput);
  // These walk the two replies line by line. The script prints one line per request in request
  // order, so line i belongs to case i, and the asserts on end1 and end2 stop the test when a
  // reply is missing.
  size_t at1 = 0, at2 = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string what = "predictor " + std::to_string(c.predictor) + " colors " +
                             std::to_string(c.colors) + " bpc " + std::to_string(c.bpc);
    const size_t end1 = checked.find('\n', at1), end2 = made.find('\n', at2);
    ASSERT_NE(end1, std::string::npos);
    ASSERT_NE(end2, std::string::npos);
    const std::string line = checked.substr(at1, end1 - at1);
    // A "make" reply is the hex data, a space and a dash; what precedes the space is the data.
    const std::string encoded = made.substr(at2, made.find(' ', at2) - at2);
    at1 = end1 + 1;
    at2 = end2 + 1;
    // Our encoder: the reference decodes it back to the image, with the row types it must use.
    const size_t space = line.find(' ');
    EXPECT_EQ(line.substr(0, space), Hex(images[i])) << what;
    if (c.predictor >= 10) {
      // Predictors 10 to 14 stand for row types 0 to 4, so 12 expects '2' in each row. For 15,
      // where PNG rows may choose their type, this encoder is expected to use type 1.
      const char type = static_cast<char>('0' + (c.predictor == 15 ? 1 : c.predictor - 10));
      const std::string types = line.substr(space + 1);
      // The script gives one digit per row. Taking the length from types itself is enough, because
      // a wrong number of rows already fails the image comparison above.
      EXPECT_EQ(types, std::string(types.size(), type)) << what;
    }
    // Our decoder on the reference's encoding (PNG rows of every type mixed).
    const ASFlateParams p = Params(c);
    // The type byte in front of a row has to steer the decoder, not the predictor number: the
    // script draws types 0 to 4 at random even when c.predictor is 10.
    Decoded d = DecodeWith([&](ASStm s) { return FlateDecodeFilterOpen(s, &p, nullptr, nullptr); },
                           Unhex(encoded));
    EXPECT_EQ(Hex(d.bytes), Hex(images[i])) << what;
    EXPECT_EQ(d.flags & kASStmError, 0u) << what;
  }
}

// A bare filter record to hold a predictor, readable (decoding) or writable (encoding).
struct Holder {
  // No bytes travel through this record, so apart from the default close its entries are stubs
  // returning -1 or 0.
  static constexpr ASStmProcs kProcs = ASStmProcs{
      ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnZero,     ASProcReturnZero,
      ASProcReturnMinusOne, ASProcReturnMinusOne, ASStmDefaultClose,    ASProcReturnMinusOne,
      ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne,
      ASProcReturnZero,     "!PredictorHolder"};
  ASStm f;
  explicit Holder(bool encode) {
    // The flag set after this call marks the direction, and it has to be in place before
    // ASPredictorNew is given f.
    f = ASFilterNew(&kProcs, 0, nullptr, nullptr);
    f->flags = encode ? kASStmWritable : kASStmReadable;
  }
  ~Holder() { ASFilterDispose(f); }
};

// Runs the predictor over data handed in pieces of the given sizes (cycled), with the front room
// callers keep, and returns everything it gave back.
std::string ApplyInPieces(ASPredictorState* st, const std::string& data,
                          const std::vector<uint32_t>& pieces) {
  std::string out;
  // Room for pieces of at most 64 bytes, the same limit the callers give ASPredictorNew. A larger
  // number in pieces would make the memcpy below overrun the buffer.
  std::vector<uint8_t> buf(kASPredictorFrontRoom + 64);
  size_t at = 0;
  for (size_t k = 0; at < data.size(); ++k) {
    uint32_t n = pieces[k % pieces.size()];
    // Shortens the last piece: 70 bytes in pieces of 64 go in as 64 and 6. Empty data never enters
    // the loop.
    if (n > data.size() - at) n = static_cast<uint32_t>(data.size() - at);
    // Set afresh each round, because the call takes p and n by address and may change both. PNG
    // encoding adds a type byte to a row and decoding removes it, so the output has to be read
    // from p and n as they are after the call.
    uint8_t* p = buf.data() + kASPredictorFrontRoom;
    std::memcpy(p, data.data() + at, n);
    at += n;
    EXPECT_EQ(ASPredictorApply(&p, &n, st), 0);
    out.append(reinterpret_cast<char*>(p), n);
  }
  // No finishing call follows the loop, so callers pass whole rows to get a complete result.
  return out;
}

TEST(Predictors, PiecesOfAnySizeGiveTheSameResult) {
  for (const Case& c : AllCases()) {
    const std::string img = Image(c, 5, 77);
    const ASPredictorParams p{c.predictor, c.columns, c.colors, c.bpc};
    // A predictor carries its place in the row from call to call, so the two encoding runs cannot
    // share a state and each has its own record.
    Holder enc(true), whole(true), dec(false);
    ASPredictorState* e = ASPredictorNew(enc.f, &p, 64);
    ASPredictorState* w = ASPredictorNew(whole.f, &p, 64);
    ASPredictorState* d = ASPredictorNew(dec.f, &p, 64);
    ASSERT_TRUE(e && w && d);
    // The sizes repeat every 90 bytes and start with a single byte, so cuts fall at shifting
    // places in the rows and inside 16-bit samples. The run in steady 64-byte pieces is the
    // yardstick.
    const std::string encoded = ApplyInPieces(e, img, {1, 7, 3, 64, 2, 13});
    EXPECT_EQ(encoded, ApplyInPieces(w, img, {64}));
    // Decoding cuts the data differently from encoding, so a type byte may arrive apart from its
    // row.
    EXPECT_EQ(Hex(ApplyInPieces(d, encoded, {5, 1, 64, 2, 3})), Hex(img))
        << c.predictor << " " << c.colors << " " << c.bpc;
  }
}

// Decoding by hand. TIFF adds each sample to the one before it in the row: 0a 01 01 01 becomes 0a
// 0b 0c 0d, and the 4-bit samples 1 2 3 become 1 3 6. The PNG rows have type 2, which adds the
// byte above: 01 01 01 under 01 02 03 gives 02 03 04. Predictor 1 passes bytes through, and its
// zero columns, colors and sample size must not make the open fail.
TEST(Predictors, SmallExamples) {
  struct Example {
    ASPredictorParams p;
    std::string in, out;
  } examples[] = {
      {{2, 4, 1, 8}, "\x0a\x01\x01\x01", "\x0a\x0b\x0c\x0d"},
      // Three 4-bit samples a row: the second byte's padding is skipped, the next row starts over.
      {{2, 3, 1, 4}, std::string("\x12\x30\x11\x10", 4), std::string("\x13\x60\x12\x30", 4)},
      {{12, 3, 1, 8},
       std::string("\x02\x01\x02\x03\x02\x01\x01\x01", 8),
       "\x01\x02\x03\x02\x03\x04"},
      {{1, 0, 0, 0}, "abc", "abc"},
  };
  for (const Example& ex : examples) {
    Holder h(false);
    ASPredictorState* st = ASPredictorNew(h.f, &ex.p, 64);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(Hex(ApplyInPieces(st, ex.in, {64})), Hex(ex.out)) << ex.p.predictor;
  }
}

// Both levels have to refuse: ASPredictorNew with a null state and the Flate open with a null
// stream. 0x40000000 columns of 4 colors at 16 bits make 2^36 bits, which would be 0 if cut to 32
// bits. 1 << 24 columns at 16 bits do fit in 32 bits but ask for a 32 MiB row.
TEST(Predictors, InvalidParametersRefuseTheOpen) {
  const ASPredictorParams bad[] = {
      {3, 1, 1, 8},
      {7, 1, 1, 8},
      {9, 1, 1, 8},
      {16, 1, 1, 8},
      {-1, 1, 1, 8},
      {2, 1, 1, 3},
      {2, 1, 1, 32},
      {10, 0, 1, 8},
      {10, 1, 0, 8},
      {10, 1, 1, 0},
      {10, 1, 1, 17},
      {10, 1, 257, 8},
      // Sizes whose product would overflow or ask for absurd rows.
      {10, 0x7FFFFFFF, 256, 16},
      {2, 0x40000000, 4, 16},
      {15, 1 << 24, 1, 16},
  };
  for (const ASPredictorParams& p : bad) {
    Holder h(false);
    EXPECT_EQ(ASPredictorNew(h.f, &p, 4096), nullptr)
        << p.predictor << " " << p.columns << " " << p.colors << " " << p.bitsPerComponent;
    std::string in = "x";
    ASStm src = ASStmOpenOnMemory(in.data(), 1, 1);
    const ASFlateParams fp{0, p, nullptr, 6};
    EXPECT_EQ(FlateDecodeFilterOpen(src, &fp, nullptr, nullptr), nullptr);
    // A refused open leaves src with the caller, who still has to close it.
    ASStmClose(src);
  }
}

// PNG row types run from 0 to 4, so 5 is invalid. The literals are split after the escapes because
// the letters a to f are hex digits and would be read as part of them, and the explicit length
// keeps the leading zero byte.
TEST(Predictors, BadPngRowTypeFailsAfterTheRowsBeforeIt) {
  std::string raw = std::string(
                        "\x00"
                        "abc",
                        4) +
                    std::string(
                        "\x05"
                        "def",
                        4);
  // Goes in as the room available and comes back from compress as the length used, so enc can be
  // cut to size only after the call.
  uLongf size = compressBound(raw.size());
  std::string enc(size, '\0');
  compress(reinterpret_cast<Bytef*>(enc.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  enc.resize(size);
  const ASFlateParams p{0, {10, 3, 1, 8}, nullptr, 6};
  Decoded d =
      DecodeWith([&](ASStm s) { return FlateDecodeFilterOpen(s, &p, nullptr, nullptr); }, enc);
  EXPECT_EQ(d.bytes, "abc");
  EXPECT_NE(d.flags & kASStmError, 0u);
}

// 16-bit TIFF data that ends inside a sample: the odd last byte is kept, whole or in pieces,
// through Flate and LZW, written in one go or byte by byte.
TEST(Predictors, SixteenBitTiffKeepsAnOddLastByte) {
  for (size_t colors : {1, 3}) {
    const ASPredictorParams pp{2, 5, static_cast<int32_t>(colors), 16};
    const ASFlateParams fp{0, pp, nullptr, 6};
    const ASLZWParams lp{0, pp, nullptr, 1, 0, 8, 0, nullptr};
    // Index 0 is Flate and 1 is LZW in both arrays, which is how codec pairs an encoder with its
    // decoder. The lambdas hold fp and lp by reference, so those have to outlive them.
    const std::function<ASStm(ASStm)> encoders[] = {
        [&](ASStm s) { return FlateEncodeFilterOpen(s, &fp, nullptr, nullptr); },
        [&](ASStm s) { return LZWEncodeFilterOpen(s, &lp, nullptr, nullptr); }};
    const std::function<ASStm(ASStm)> decoders[] = {
        [&](ASStm s) { return FlateDecodeFilterOpen(s, &fp, nullptr, nullptr); },
        [&](ASStm s) { return LZWDecodeFilterOpen(s, &lp, nullptr, nullptr); }};
    const WriteFn byteByByte = [](ASStm enc, const std::string& data) {
      for (char c : data) ASStmPutByte(static_cast<uint8_t>(c), enc);
    };
    // A row is 5 columns of 2-byte samples, 10 * colors bytes. The lengths are a lone byte, one
    // row and a byte, and fifty rows and 7 bytes (three samples and a byte), so each ends inside a
    // sample.
    for (size_t n : {size_t{1}, 10 * colors + 1, 10 * colors * 50 + 7}) {
      const std::string data = RandomBytes(n, static_cast<uint32_t>(n));
      for (int codec = 0; codec < 2; ++codec) {
        for (const WriteFn& write : {WriteFn(), byteByByte}) {
          // Starts at a value other than 0, so a close result that is never stored fails the
          // check.
          int closed = -2;
          const std::string enc = EncodeWith(encoders[codec], data, &closed, write);
          EXPECT_EQ(closed, 0);
          const Decoded d = DecodeWith(decoders[codec], enc);
          EXPECT_EQ(Hex(d.bytes), Hex(data)) << codec << " " << colors << " " << n;
          EXPECT_EQ(d.flags & kASStmError, 0u);
          EXPECT_EQ(DecodeInChunks(decoders[codec], enc, 3).bytes, d.bytes);
        }
      }
    }
  }
}

}  // namespace
