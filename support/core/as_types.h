// Fixed-width scalar types shared by every module of the library.
#pragma once

#include <cstddef>
#include <cstdint>

using ASInt8 = int8_t;
using ASUns8 = uint8_t;
using ASInt16 = int16_t;
using ASUns16 = uint16_t;
using ASInt32 = int32_t;
using ASUns32 = uint32_t;
using ASInt64 = int64_t;
using ASUns64 = uint64_t;

// Booleans handed across the library's interfaces are 16-bit, 0 or 1.
using ASBool = uint16_t;

// Byte counts inside the process; natively sized on LP64.
using ASSize = size_t;
