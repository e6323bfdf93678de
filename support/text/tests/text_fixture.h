// A test whose thread has a context, a heap and a started support layer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/core/tests/thread_env.h"
#include "support/text/as_text.h"

using TextThreadTest = SupportThreadTest;

// Big-endian units (as stored in memory) of host values.
inline std::vector<ASUns16> BEUnits(std::initializer_list<ASUns16> values) {
  std::vector<ASUns16> out;
  for (ASUns16 v : values) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    ASUns16 u;
    std::memcpy(&u, b, 2);
    out.push_back(u);
  }
  return out;
}

inline ASUns16 BEValue(ASUns16 stored) {
  unsigned char b[2];
  std::memcpy(b, &stored, 2);
  return static_cast<ASUns16>((b[0] << 8) | b[1]);
}

inline ASUns16 BE(ASUns16 v) { return BEUnits({v})[0]; }

// Host values of a zero-terminated string of BE units.
inline std::vector<ASUns16> BEString(const ASUns16* s) {
  std::vector<ASUns16> out;
  for (; s && *s; ++s) out.push_back(BEValue(*s));
  return out;
}
