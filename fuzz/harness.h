// Set-up shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/streams/as_stm_record.h"

// Gives the calling thread a context and makes stream records come from malloc, so the address
// sanitizer watches each one.
void FuzzSetUp();

// Reads a decoder to its end in the way `mode` picks (byte reads, block reads, or byte reads with
// an unget now and then); aborts if the decoder delivers bytes after reporting its end.
std::string FuzzDrain(ASStm decoder, uint8_t mode);

// Stops the run when a property fails.
void FuzzCheck(bool ok, const char* what);
