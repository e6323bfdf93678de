// Decodes an embedded JBIG2 stream (with an optional globals stream) through the decode filter
// and writes the page as PBM (1 = black): jbig2_pbm page.jb2e [globals.jb2g] out.pbm
#include <cstdio>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_codec.h"
#include "support/core/as_thread.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_mem.h"

namespace {

// Loads the input files whole, pulls the page through the decode filter byte by byte and writes it
// as a binary PBM. The segment headers are walked separately for the width and height, and the
// decoded byte count must agree with them before the output file is opened. Thread and support
// setup come before the filters are installed and streams opened. The exit status is 1 when the
// stream does not decode and 2 for usage or file trouble.
bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The page size from the first page information segment (the filter delivers rows only).
bool PageSize(const std::vector<uint8_t>& s, uint32_t* w, uint32_t* h) {
  // The smallest segment header takes 11 bytes: number 4, flags 1, count 1, page association 1 and
  // length 4.
  for (size_t at = 0; at + 11 <= s.size();) {
    const uint32_t number = s[at] << 24 | s[at + 1] << 16 | s[at + 2] << 8 | s[at + 3];
    const uint8_t flags = s[at + 4];
    const uint8_t count = s[at + 5];
    if (count >> 5 > 4) return false;
    // Each reference is as wide as this segment's own number requires: three references in segment
    // 300 take 6 bytes.
    const size_t refs = (count >> 5) * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
    const size_t lengthAt = at + 6 + refs + (flags & 0x40 ? 4 : 1);
    if (lengthAt + 4 > s.size()) return false;
    const uint32_t length =
        s[lengthAt] << 24 | s[lengthAt + 1] << 16 | s[lengthAt + 2] << 8 | s[lengthAt + 3];
    const size_t data = lengthAt + 4;
    if ((flags & 0x3F) == 48 && data + 8 <= s.size()) {
      *w = s[data] << 24 | s[data + 1] << 16 | s[data + 2] << 8 | s[data + 3];
      *h = s[data + 4] << 24 | s[data + 5] << 16 | s[data + 6] << 8 | s[data + 7];
      return true;
    }
    at = data + length;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: jbig2_pbm page.jb2e [globals.jb2g] out.pbm\n");
    return 2;
  }
  std::vector<uint8_t> page, globals;
  if (!ReadFile(argv[1], &page) || (argc == 4 && !ReadFile(argv[2], &globals))) {
    std::fprintf(stderr, "jbig2_pbm: cannot read the input\n");
    return 2;
  }
  ASTlsInit();
  ASThreadContextCreate();
  ASSupportInit(0);
  JBIG2FiltersInstall();
  uint32_t w = 0, h = 0;
  std::string rows;
  ASStm source = ASStmOpenOnMemory(page.data(), static_cast<int32_t>(page.size()), 1);
  const JBIG2DecodeParams params{
      1,
      globals.empty() ? nullptr
                      : ASStmOpenOnMemory(globals.data(), static_cast<int32_t>(globals.size()), 1),
      0};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  int c;
  while (f && (c = ASStmGetc(f)) != -1) rows.push_back(static_cast<char>(~c));
  // The error flag has to be read before the close, after which f is gone.
  const bool failed = !f || (f->flags & kASStmError) != 0;
  if (f) ASStmClose(f);
  ASSupportTerm();
  // A 173 by 61 page must give exactly 22 * 61 = 1342 bytes.
  if (failed || !PageSize(page, &w, &h) || rows.size() != uint64_t((w + 7) / 8) * h) {
    std::fprintf(stderr, "jbig2_pbm: the stream does not decode\n");
    return 1;
  }
  FILE* out = std::fopen(argv[argc - 1], "wb");
  if (!out) return 2;
  std::fprintf(out, "P4\n%u %u\n", w, h);
  std::fwrite(rows.data(), 1, rows.size(), out);
  // Buffered output may fail only when it is flushed, so the close decides the status.
  return std::fclose(out) == 0 ? 0 : 2;
}
