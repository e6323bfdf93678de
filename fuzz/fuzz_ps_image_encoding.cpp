// Any bytes as the dictionary of an image stream (a Filter name or array of names, abbreviations,
// unknown names and non-names among them, DecodeParms, Width, Height and an F entry) and a few
// data bytes, run through the encoding decisions at each language level, then written as filter
// lists and as a counted data block. Every refusal is an error code and a record never names
// more filters than it holds.
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "fuzz/print_port_harness.h"
#include "postscript/port/ps_image_encoding.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

const char* const kNames[] = {
    "ASCIIHexDecode", "AHx", "ASCII85Decode",   "A85",         "LZWDecode",      "LZW",
    "FlateDecode",    "Fl",  "RunLengthDecode", "RL",          "CCITTFaxDecode", "CCF",
    "DCTDecode",      "DCT", "JPXDecode",       "JBIG2Decode", "Crypt",          "Bogus"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartPrintPort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1 << 12) return 0;
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const uint8_t setup = byte();
  FuzzPrintPort fuzzPort(setup);
  fuzzPort.params.rawImageSamples = (setup >> 3) & 1;
  fuzzPort.params.keepExternalImages = (setup >> 4) & 1;
  fuzzPort.params.passThroughMarkers = (setup >> 5) & 1;
  PDPSPrintPortImpl* port = fuzzPort.Open();
  CosDoc doc = CosDocNew(0);
  const ASErrorCode code = ASCatchToCode([&] {
    auto key = [](const char* k) { return ASAtomFromString(k); };
    auto name = [&](uint8_t b) -> CosObj {
      if (b % 23 == 22) return CosNewInteger(doc, 0, b);
      return CosNewName(doc, 0, key(kNames[b % (sizeof kNames / sizeof kNames[0])]));
    };
    CosObj dict = CosNewDict(doc, 0);
    const uint8_t shape = byte();
    const bool external = shape & 1;
    const char* filterKey = external && (shape & 2) ? "FFilter" : "Filter";
    const char* parmsKey = external && (shape & 2) ? "FDecodeParms" : "DecodeParms";
    if (external) CosDictPut(dict, key("F"), CosNewName(doc, 0, key("elsewhere")));
    const int32_t count = (shape >> 2) % 10;
    if (shape & 0x40) {
      CosDictPut(dict, key(filterKey), name(byte()));
    } else if (count > 0) {
      CosObj filters = CosNewArray(doc, 0, count);
      CosObj parms = CosNewArray(doc, 0, count);
      for (int32_t i = 0; i < count; ++i) {
        CosArrayInsert(filters, i, name(byte()));
        CosObj p = CosNewDict(doc, 0);
        CosDictPut(p, key("Predictor"), CosNewInteger(doc, 0, byte() % 16));
        CosArrayInsert(parms, i, byte() & 1 ? p : CosNewNull());
      }
      CosDictPut(dict, key(filterKey), filters);
      CosDictPut(dict, key(parmsKey), parms);
    }
    CosDictPut(dict, key("Width"), CosNewInteger(doc, 0, static_cast<int8_t>(byte())));
    CosDictPut(dict, key("Height"), CosNewInteger(doc, 0, static_cast<int8_t>(byte())));
    const std::string bytes(reinterpret_cast<const char*>(data + at), size - at);
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    const CosObj stream =
        CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(bytes.size()));
    ASStmClose(source);
    PSImageEncoding record;
    PSImageEncodingInit(&record, stream, port, shape & 0x80 ? 1 : 0, 0);
    FuzzCheck(record.passCount >= 0 && record.passCount <= 7, "at most seven filters pass");
    FuzzCheck(record.encodeCount >= 0 && record.encodeCount <= 2, "at most two encodings");
    FuzzCheck(!record.mustDecode || record.passCount == 0, "decoded data passes no filter");
    PSWriteFilterList(record, false, false, false, true, port, false);
    PSWriteFilterList(record, true, true, false, true, port, false);
    // Only data the host decodes or that passes as it is stored is written.
    if (!record.external) PSWriteBeginData(stream, "exec", record, port);
  });
  FuzzCheckCode(code, "a refused record raises an error code");
  ASCatchToCode([&] { CosDocClose(doc); });
  return 0;
}
