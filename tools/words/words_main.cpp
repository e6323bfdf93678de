// words FILE [--version N] [--mode M] [--text] [--order] [--select]
// Opens a document and lists the words of every page, one line per word:
//   page number left bottom right top flags flags2 flags3 text
// (page from 1, the box in points, the flag words in hex, the text as UTF-8). --version picks the
// algorithm (default: the document's), --mode the output (0 8-bit, 1 host, 2 Unicode; default 2).
// --text prints each page's text instead: the words in list order, a space after a word that
// ended at a gap (white space included) and a line end after one that ends its line; a word cut
// at punctuation runs on into the next. --order lists the words in reading order instead of
// content order.
// --select prints each page's text as a selection of the whole crop box gives it (UTF-16
// enumeration with its separators; the document's shared finder, so --version and --mode are
// not used).
// A page that fails is reported on standard error with its code; the exit status is then 1 (2 for
// bad usage or a document that does not open).
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "document/pd_doc.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"
#include "document/pd_page.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_selection.h"

namespace {

void PutUtf8(std::string& out, ASUns32 cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A word's control characters (codes written as themselves) print as U+FFFD, so that none can
// pose as a line or page end of the listing.
void PutWordUtf8(std::string& out, ASUns32 cp) {
  PutUtf8(out, cp < 0x20 || cp == 0x7F ? 0xFFFD : cp);
}

// The word's text as UTF-8: big-endian UTF-16 in Unicode output, else one byte per character.
std::string Text(PDWord word, bool unicode) {
  char bytes[260] = {};
  const ASInt32 n = PDWordGetUnmaskedText(word, bytes, sizeof bytes, -1);
  std::string out;
  if (!unicode) {
    for (ASInt32 i = 0; i < n; ++i) PutWordUtf8(out, static_cast<ASUns8>(bytes[i]));
    return out;
  }
  for (ASInt32 i = 0; i + 1 < n; i += 2) {
    ASUns32 u = static_cast<ASUns8>(bytes[i]) << 8 | static_cast<ASUns8>(bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      const ASUns32 low = static_cast<ASUns8>(bytes[i + 2]) << 8 | static_cast<ASUns8>(bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    PutWordUtf8(out, u);
  }
  return out;
}

double Pt(ASFixed x) { return x / 65536.0; }

ASUns16 AppendUtf16(void* data, PDFontRec*, ASFixed, const void*, const char* bytes,
                    ASInt32 length) {
  auto* out = static_cast<std::string*>(data);
  for (ASInt32 i = 0; i + 1 < length; i += 2) {
    ASUns32 u = static_cast<ASUns8>(bytes[i]) << 8 | static_cast<ASUns8>(bytes[i + 1]);
    if (u == '\r') continue;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < length) {
      const ASUns32 low = static_cast<ASUns8>(bytes[i + 2]) << 8 | static_cast<ASUns8>(bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // The enumeration's own separators are line ends and spaces; any other control character is
    // a code written as itself (no form feed may pose as a page end).
    PutUtf8(*out, u == '\n' || u == '\t' ? u : u < 0x20 || u == 0x7F ? 0xFFFD : u);
  }
  return 1;
}

// The page's text through a selection of its whole crop box.
std::string SelectedText(PDDoc doc, ASInt32 page) {
  ASFixedRect box{};
  {
    PDPageRef held(doc, page);
    PDPageGetCropBox(held.Get(), &box);
  }
  std::string out;
  PDWordSelection s = PDWordSelectionNewFromRectUnicode(doc, page, &box);
  const ASErrorCode code = ASCatchToCode([&] { PDWordSelectionEnumTextUCS2(s, &AppendUtf16, &out); });
  PDWordSelectionDestroy(s);
  if (code) ASRaise(code);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  int version = 0, mode = 2;
  bool text = false, order = false, select = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc)
      version = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc)
      mode = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--text") == 0)
      text = true;
    else if (std::strcmp(argv[i], "--order") == 0)
      order = true;
    else if (std::strcmp(argv[i], "--select") == 0)
      select = true;
    else if (!file)
      file = argv[i];
    else
      file = nullptr, i = argc;
  }
  if (!file || version < 0 || version > 4 || mode < 0 || mode > 2) {
    std::fprintf(stderr, "usage: words FILE [--version N] [--mode M] [--text] [--order] [--select]\n");
    return 2;
  }
  if (FrameInitialize(nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "words: the library does not start\n");
    return 2;
  }
  int status = 0;
  PDDoc doc = nullptr;
  const ASErrorCode opened = ASCatchToCode([&] {
    ASFileSys fs = ASGetDefaultFileSys();
    ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file, nullptr);
    if (!path) ASRaise(kASErrFileNotFound);
    struct ReleasePath {
      ASFileSys fs;
      ASPathName path;
      ~ReleasePath() { ASFileSysReleasePathName(fs, path); }
    } releasePath{fs, path};
    doc = PDDocOpen(path, fs, nullptr, nullptr, true);
  });
  if (opened) {
    std::fprintf(stderr, "words: %s: cannot open (0x%08X)\n", file, static_cast<unsigned>(opened));
    FrameShutdown();
    return 2;
  }
  PDWordFinder finder = nullptr;
  const ASErrorCode made = ASCatchToCode([&] {
    PDWordFinderConfigRec config{};
    config.recSize = sizeof config;
    finder = mode == 2 ? PDWordFinderNewWithConfig(doc, static_cast<ASInt16>(version), 1, &config)
                       : PDWordFinderNew(doc, nullptr, nullptr, nullptr,
                                         static_cast<ASInt16>(version), 0, nullptr);
  });
  if (made || !finder) {
    std::fprintf(stderr, "words: no word finder (0x%08X)\n", static_cast<unsigned>(made));
    status = 2;
  } else {
    const ASInt32 pages = PDDocGetNumPages(doc);
    for (ASInt32 page = 0; page < pages; ++page) {
      std::string out;
      const ASErrorCode code = ASCatchToCode([&] {
        if (select) {
          out = SelectedText(doc, page);
          return;
        }
        PDWord first = nullptr;
        PDWord* ordered = nullptr;
        ASInt32 count = 0;
        PDWordFinderAcquirePageWords(finder, page, &first, &ordered, nullptr, &count);
        for (ASInt32 i = 0; i < count; ++i) {
          PDWord word = order && ordered ? ordered[i] : PDWordFinderGetWordAt(finder, i);
          const std::string t = Text(word, mode == 2);
          if (text) {
            out += t;
            if (PDWordGetFlagWord(word, 1) & 0x8000)
              out += '\n';
            else if (PDWordGetFlags(word) & 0x800)
              out += ' ';
            continue;
          }
          ASFixedQuad q{};
          PDWordGetNthQuad(word, 0, &q);
          const double xs[4] = {Pt(q.tl.h), Pt(q.tr.h), Pt(q.bl.h), Pt(q.br.h)};
          const double ys[4] = {Pt(q.tl.v), Pt(q.tr.v), Pt(q.bl.v), Pt(q.br.v)};
          double x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
          for (int k = 1; k < 4; ++k) {
            x0 = std::min(x0, xs[k]);
            x1 = std::max(x1, xs[k]);
            y0 = std::min(y0, ys[k]);
            y1 = std::max(y1, ys[k]);
          }
          char line[160];
          std::snprintf(line, sizeof line, "%d %d %.3f %.3f %.3f %.3f %04X %04X %04X ", page + 1,
                        PDWordGetNumber(finder, word), x0, y0, x1, y1, PDWordGetFlags(word),
                        PDWordGetFlagWord(word, 1), PDWordGetFlagWord(word, 2));
          out += line + t + "\n";
        }
        PDWordFinderReleasePageWords(finder, page);
      });
      std::fwrite(out.data(), 1, out.size(), stdout);
      if (text || select) std::fputs("\f", stdout);
      if (code) {
        std::fprintf(stderr, "words: page %d: error 0x%08X\n", page + 1,
                     static_cast<unsigned>(code));
        status = 1;
      }
    }
    ASCatchToCode([&] { PDWordFinderDispose(finder); });
  }
  ASCatchToCode([&] { PDDocClose(doc); });
  FrameShutdown();
  return status;
}
