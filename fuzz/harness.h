// Set-up shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/streams/as_stm_record.h"

// The largest input a whole-document target takes: scripts/fuzz.sh seeds those targets with real
// documents up to this size (LARK_FUZZ_SEED_MAX_LEN) and lets libFuzzer grow inputs as far.
inline constexpr size_t kFuzzMaxDocumentSize = size_t{4} << 20;

// Gives the calling thread a context (without a small-block heap) and makes stream records come
// from malloc, so the address sanitizer watches every block.
void FuzzSetUp();

// Reads a decoder to its end in the way `mode` picks (byte reads that wait out "not yet"
// answers, block reads, or byte reads with an unget now and then); aborts if the decoder delivers
// bytes after reporting its end.
std::string FuzzDrain(ASStm decoder, uint8_t mode);

// Stops the run when a property fails.
void FuzzCheck(bool ok, const char* what);

using FuzzOpen = std::function<ASStm(ASStm)>;
// Decodes input with the decoder that open() stacks on a memory stream, or (for some modes) on a
// source whose bytes arrive in pieces with "not yet" answers between them; drains it as `mode`
// picks. ownsSource: the decoder closes its source itself.
std::string FuzzDecode(const FuzzOpen& open, bool ownsSource, std::string input, uint8_t mode);
// Encodes data with the encoder that open() stacks on a memory sink of growth bytes per input
// byte (and some); encoding must succeed. `mode` picks one write, or pieces with a flush after
// each.
std::string FuzzEncode(const FuzzOpen& open, const std::string& data, uint8_t mode,
                       size_t growth = 3);
// The encoding mode of an input, mixed from its first byte and its size.
uint8_t FuzzEncodeMode(const uint8_t* data, size_t size);
// The property every decoder target checks: whatever the first byte (the mode) and the rest of
// the input, decoding never misbehaves, and its output re-encodes and decodes to itself.
void FuzzRoundTrip(const uint8_t* data, size_t size, const FuzzOpen& decoder, bool ownsSource,
                   const FuzzOpen& encoder);
