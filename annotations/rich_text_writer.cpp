// The rich-text markup writer: a run list as an XHTML body with the XFA rich-text attributes, one
// paragraph element per paragraph and a span per run whose style differs from the base style.
// Everything written is ASCII: characters beyond it, in texts, family names and link targets
// alike, go out as numeric character references.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "annotations/rich_text_private.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_proc.h"

namespace {

using View = std::u16string_view;

// Raised by Put when the stream takes fewer bytes than it was given.
constexpr ASErrorCode kWriteFailed = 0x400A0008;

// Interned atoms compare by identity, so the code below tests a stored value with == against
// Atom("...") instead of comparing strings.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The document head up to the body element's attributes, made once for the process.
const std::string& Head() {
  // Initialising a function-local static is thread-safe in C++, so the version is asked for on
  // first use and the same string is shared afterwards.
  static const std::string head = [] {
    ASUns16 major = 0, minor = 0;
    CoreGetLibraryVersion(&major, &minor);
    char version[32];
    // The high byte of minor is the middle number and the low byte the last: major 21 with minor
    // 0x0102 gives "21.1.2".
    std::snprintf(version, sizeof version, "%d.%d.%d", major, minor >> 8, minor & 0xFF);
    return std::string("<?xml version=\"1.0\"?><body ") +
           "xmlns=\"http://www.w3.org/1999/xhtml\" " +
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" " +
           "xfa:APIVersion=\"Larkwell:" + version + "\" " + "xfa:spec=\"2.0.2\" ";
  }();
  return head;
}

// Decimal form, so 0xE9 becomes "&#233;". Even the largest 32-bit value needs 13 characters and
// the terminator, which fits the buffer.
void Reference(std::string& out, ASUns32 code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "&#%u;", code);
  out += buffer;
}

// Characters that XML allows: tab, line feed and carriage return go out as references, other
// controls are dropped; a surrogate pair is one reference, a lone surrogate is dropped.
// U+FFFE and U+FFFF are no XML characters even as references, so they are dropped too.
void Escape(View units, std::string& out) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A parser normalises raw tabs and line breaks in attribute values, and raw carriage returns
    // in text. As references they come back unchanged.
    if (u == 0x09 || u == 0x0A || u == 0x0D) {
      Reference(out, u);
    } else if (u < 0x20) {
      continue;
    } else if (u < 0x80) {
      switch (u) {
        case u'"':
          out += "&quot;";
          break;
        case u'&':
          out += "&amp;";
          break;
        case u'<':
          out += "&lt;";
          break;
        case u'>':
          out += "&gt;";
          break;
        default:
          out.push_back(static_cast<char>(u));
      }
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0xF400 + 0x200 +
        // 0x10000 = 0x1F600, written as "&#128512;".
        Reference(out, ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u) + 0x10000u);
        // Steps over the low half, which the next turn would otherwise see as a lone surrogate.
        ++i;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      continue;
    } else if (u != 0xFFFE && u != 0xFFFF) {
      Reference(out, u);
    }
  }
}

// UTF-8 bytes (atom names, link targets) as UTF-16; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view bytes) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3
                       : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // The lead byte gives its payload bits and the loop below shifts in six per following byte: E2
    // 82 AC goes 0x2, 0x82, 0x20AC.
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // A sequence cut off by the end of the input fails here, before the loop could read past the
    // last byte.
    bool ok = length > 0 && i + static_cast<size_t>(length) <= bytes.size();
    for (int k = 1; ok && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // The smallest value that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and is
    // refused as overlong; encoded surrogates and values above 0x10FFFF are refused by the same
    // test.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (ok && length > 1 && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte, not by the expected length, so that a good character after a broken
      // lead survives: E2 41 gives U+FFFD and then "A".
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // The reverse of the pair arithmetic in Escape: 0x1F600 less 0x10000 is 0xF600, which splits
      // into 0x3D and 0x200, hence D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

// Escape reads UTF-16 units, so UTF-8 input is converted first. Names and links thereby follow the
// same character rules as run text.
std::string Escaped(std::string_view utf8) {
  std::string out;
  Escape(FromUtf8(utf8), out);
  return out;
}

// "%.1f" without the locale's say in it; a value that is not finite writes 0.0.
std::string OneDecimal(double value) {
  if (!std::isfinite(value)) value = 0.0;
  // Fixed notation of the largest double takes 309 digits, plus a sign, the point and one decimal,
  // so to_chars cannot run out of room.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

bool Has(ASCab cab, const char* key) { return ASCab_KeyExists(cab, key); }
void Remove(ASCab cab, const char* key) { ASCab_RemoveKey(cab, key); }

// The underline as an atom: a bool true counts as "underline"; none is ASAtomNull.
ASAtom Underline(ASCab cab) {
  if (ASCab_GetType(cab, "underline") == kASValueBool)
    return ASCab_GetBool(cab, "underline", false) ? Atom("underline") : ASAtomNull;
  return RichTextGetAtom(cab, "underline", ASAtomNull);
}

// The colour converted to RGB and packed in one integer. The result is -1 when textColor is not a
// cabinet, and -1 is also the fallback handed to the conversion.
ASInt32 PackedColor(ASCab cab) {
  if (ASCab_GetType(cab, "textColor") != kASValueCabinet) return -1;
  return RichTextColorToPacked(ASCab_GetCab(cab, "textColor"), kPDColorSpaceRGB, -1);
}

// Answers ltr, rtl or ASAtomNull, which is why WriteRun can put the atom's text into an attribute
// without escaping it.
ASAtom Direction(ASCab cab, const char* key) {
  const ASAtom dir = RichTextGetAtom(cab, key, ASAtomNull);
  return dir == Atom("ltr") || dir == Atom("rtl") ? dir : ASAtomNull;
}

// StyleList writes a stretch atom unescaped, so just these plain CSS keywords may pass.
bool IsStretch(ASAtom atom) {
  for (const char* name : {"ultra-condensed", "extra-condensed", "condensed", "semi-condensed",
                           "normal", "semi-expanded", "expanded", "extra-expanded",
                           "ultra-expanded"})
    if (atom == Atom(name)) return true;
  return false;
}

// Removes from the run copy every value that the base style already implies.
void StyleDifference(ASCab run, ASCab base) {
  if (Has(run, "fontWeight")) {
    const ASInt32 weight = RichTextGetInt(run, "fontWeight", -1);
    // With no base weight a run weight of 400 is dropped; against a base of 700 the same 400 stays
    // and is written as "normal".
    if (Has(base, "fontWeight") ? weight == RichTextGetInt(base, "fontWeight", -1) : weight == 400)
      Remove(run, "fontWeight");
  }
  for (const char* key : {"fontStyle", "fontStretch"}) {
    if (!Has(run, key)) continue;
    const ASAtom value = RichTextGetAtom(run, key, Atom("normal"));
    if (Has(base, key) ? value == RichTextGetAtom(base, key, Atom("normal")) : value == Atom("normal"))
      Remove(run, key);
  }
  if (Has(run, "textColor")) {
    const ASInt32 packed = PackedColor(run);
    // Without a base colour, both an unusable colour (-1) and black (0) count as the default.
    if (Has(base, "textColor") ? packed == PackedColor(base) : packed == -1 || packed == 0)
      Remove(run, "textColor");
  }
  if (Has(run, "underline")) {
    const ASAtom underline = Underline(run);
    if (underline != ASAtomNull && underline == Underline(base)) Remove(run, "underline");
  }
  for (const char* key : {"strikethrough", "superscript", "subscript"})
    if (Has(run, key) && ASCab_GetBool(run, key, false) == ASCab_GetBool(base, key, false))
      Remove(run, key);
  for (const char* key : {"linespacing", "textSize"})
    if (Has(run, key) && ASCab_GetDouble(run, key, 0.0) == ASCab_GetDouble(base, key, 0.0))
      Remove(run, key);
  if (Has(run, "alignment")) {
    const ASAtom align = RichTextGetAtom(run, "alignment", Atom("left"));
    if (Has(base, "alignment") ? align == RichTextGetAtom(base, "alignment", ASAtomNull)
                               : align == Atom("left"))
      Remove(run, "alignment");
  }
  // Both sides must hold a cabinet before they are fetched and compared; the family list is kept
  // or dropped as a whole.
  if (ASCab_GetType(run, "fontFamily") == kASValueCabinet &&
      ASCab_GetType(base, "fontFamily") == kASValueCabinet &&
      ASCab_Equal(ASCab_GetCab(run, "fontFamily"), ASCab_GetCab(base, "fontFamily")))
    Remove(run, "fontFamily");
  for (const char* key : {"dir", "paradir"})
    if (Has(run, key) &&
        RichTextGetAtom(base, key, ASAtomNull) == RichTextGetAtom(run, key, ASAtomNull))
      Remove(run, key);
}

// Carried through ASCab_Enum as client data. The count decides where a comma goes.
struct FamilyNames {
  std::string list;
  ASInt32 count = 0;
};

ASBool AddFamily(ASCab cab, const char* key, ASInt16, void* data) {
  auto* names = static_cast<FamilyNames*>(data);
  const ASAtom atom = RichTextGetAtom(cab, key, ASAtomNull);
  // An entry without an atom is skipped before the count rises, so it leaves no stray comma;
  // returning true lets the enumeration go on.
  if (atom == ASAtomNull) return true;
  std::string name = ASAtomGetString(atom);
  if (names->count++ > 0) names->list += ",";
  // The style reader cuts at these unless they are quoted, and knows no escapes inside quotes:
  // a name with a single quote goes in double quotes, and loses its double quotes if it has both.
  const bool single = name.find('\'') != std::string::npos;
  if (single) std::erase(name, '"');
  const bool quoted = name.find_first_of(" ,;:'\"") != std::string::npos;
  // The list ends up inside style="...", so a double quote has to be written as an entity. A name
  // such as Times New Roman gets single quotes, while O'Hara Sans is wrapped in &quot; on both
  // sides.
  const std::string quote = quoted ? (single ? "&quot;" : "'") : "";
  names->list += quote + Escaped(name) + quote;
  return true;
}

// The declarations of the difference-reduced run copy, joined by ";".
std::string StyleList(ASCab run) {
  std::string list;
  auto add = [&](const std::string& declaration) {
    if (!list.empty()) list += ";";
    list += declaration;
  };
  const ASAtom underline = Underline(run);
  const bool strike = ASCab_GetBool(run, "strikethrough", false);
  if (underline != ASAtomNull || strike) {
    std::string value = underline != ASAtomNull ? Escaped(ASAtomGetString(underline)) : "";
    // Both decorations share one declaration, since a second text-decoration would replace the
    // first in CSS.
    if (strike) value += underline != ASAtomNull ? " line-through" : "line-through";
    add("text-decoration:" + value);
  }
  const double lineSpacing = ASCab_GetDouble(run, "linespacing", 0.0);
  // Zero stands for "not set" here and for the font size below.
  if (lineSpacing != 0.0) add("line-height:" + OneDecimal(lineSpacing) + "pt");
  const double size = ASCab_GetDouble(run, "textSize", 0.0);
  if (size != 0.0) add("font-size:" + OneDecimal(size) + "pt");
  if (Has(run, "alignment"))
    add("text-align:" + Escaped(ASAtomGetString(RichTextGetAtom(run, "alignment", ASAtomNull))));
  const bool superscript = ASCab_GetBool(run, "superscript", false);
  // Superscript wins when both flags are set.
  if (superscript || ASCab_GetBool(run, "subscript", false))
    add(std::string("vertical-align:") + (superscript ? "+" : "-") + OneDecimal(size / 2) + "pt");
  const ASInt32 color = PackedColor(run);
  if (color != -1) {
    char hex[16];
    // The mask keeps the output at six digits: a packed value of 255 gives "#0000FF".
    std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>(color) & 0xFFFFFFu);
    add(std::string("color:") + hex);
  }
  const bool bold = ASCab_GetBool(run, "bold", false);
  if (Has(run, "fontWeight") || bold) {
    const ASInt32 weight = Has(run, "fontWeight") ? RichTextGetInt(run, "fontWeight", 700) : 700;
    // 700 and 400 have keywords; another weight is written as its number, such as
    // "font-weight:600".
    add("font-weight:" + (weight == 700 ? std::string("bold")
                          : weight == 400 ? std::string("normal")
                                          : std::to_string(weight)));
  }
  // A stored style says what it is (normal against an italic base too); without one, an italic
  // element's run is italic.
  if (Has(run, "fontStyle")) {
    const bool normal = RichTextGetAtom(run, "fontStyle", Atom("normal")) == Atom("normal");
    add(std::string("font-style:") + (normal ? "normal" : "italic"));
  } else if (ASCab_GetBool(run, "italic", false)) {
    add("font-style:italic");
  }
  if (ASCab_GetType(run, "fontFamily") == kASValueCabinet) {
    FamilyNames names;
    ASCab_Enum(ASCab_GetCab(run, "fontFamily"), &AddFamily, &names);
    add("font-family:" + names.list);
  }
  if (Has(run, "fontStretch")) {
    const ASAtom stretch = RichTextGetAtom(run, "fontStretch", ASAtomNull);
    add("font-stretch:" + (IsStretch(stretch) ? std::string(ASAtomGetString(stretch)) : ""));
  }
  return list;
}

// Frees the working copy however WriteRun is left. The catch keeps an error in the destroy call
// from escaping a destructor.
struct CabHolder {
  ASCab cab;
  ~CabHolder() {
    if (cab) ASCatchToCode([&] { ASCab_Destroy(cab); });
  }
};

}  // namespace

// Works on its own duplicate of the base, or on an empty cabinet when there is none. With a base
// but no bodyStyle, values equal to the base are left out and appear nowhere in the markup, so a
// reader has to know the same base.
CRichTextOutput::CRichTextOutput(ASCab baseStyle, ASBool bodyStyle)
    : bodyStyle_(baseStyle && bodyStyle ? 1 : 0),
      baseStyle_(baseStyle ? ASCab_Dup(baseStyle) : ASCab_New()) {}

CRichTextOutput::~CRichTextOutput() {
  // Bytes that arrive while closing still find output_ alive, because members are destroyed after
  // the destructor body.
  if (stm_) ASCatchToCode([&] { ASStmClose(stm_); });
  if (baseStyle_) ASCatchToCode([&] { ASCab_Destroy(baseStyle_); });
}

// The write procedure behind stm_. It receives the object through the client pointer given in
// Open, so the object must stay at its address while the stream is open.
void CRichTextOutput::Collect(const uint8_t* bytes, int32_t count, void* self) {
  if (count > 0)
    static_cast<CRichTextOutput*>(self)->output_.append(reinterpret_cast<const char*>(bytes),
                                                        static_cast<size_t>(count));
}

void CRichTextOutput::Put(const char* bytes, size_t count) {
  if (count == 0) return;
  if (ASStmWrite(bytes, 1, static_cast<uint32_t>(count), stm_) != count) ASRaise(kWriteFailed);
}

void CRichTextOutput::Open() {
  // Makes Open repeatable. It also ends the recursion below, where WriteRun calls Open again while
  // the body is being written, so stm_ has to be set before that.
  if (stm_) return;
  stm_ = ASStmOpenOnWriteProc(&Collect, nullptr, this);
  Put(Head());
  if (bodyStyle_) {
    // The body carries the base style's own values, written against an empty style.
    ASCab saved = baseStyle_;
    baseStyle_ = ASCab_New();
    // The error is held back until the real base style is in place again and the temporary one is
    // destroyed; raising directly would leave the object with the empty style and lose the real
    // one.
    const ASErrorCode code = ASCatchToCode([&] { WriteRun(saved, true); });
    ASCatchToCode([&] { ASCab_Destroy(baseStyle_); });
    baseStyle_ = saved;
    if (code) ASRaise(code);
  }
  Put(">");
  // Set after the body attributes are done, so the first run written opens the first paragraph.
  paragraphPending_ = 1;
}

// Closes the paragraph before it, if one is open. A direction other than ltr or rtl is left out,
// so the text in the attribute needs no escaping.
void CRichTextOutput::StartParagraph(ASAtom dir) {
  if (paragraphOpen_) Put("</p>");
  Put("<p");
  if (dir == Atom("ltr") || dir == Atom("rtl"))
    Put(std::string(" dir=\"") + ASAtomGetString(dir) + "\"");
  Put(">");
  paragraphOpen_ = 1;
}

// In bodyMode the run is a style: its attributes go into the still open body start tag, and no
// span, link, text or paragraph is written.
void CRichTextOutput::WriteRun(ASCab run, bool bodyMode) {
  Open();
  CabHolder copy{ASCab_Dup(run)};
  StyleDifference(copy.cab, baseStyle_);
  const std::string styles = StyleList(copy.cab);
  const ASAtom dir = Direction(copy.cab, "dir");
  if (!bodyMode && paragraphPending_) {
    // The direction comes from the paragraph's first run; paradir on later runs of the same
    // paragraph has no effect.
    StartParagraph(RichTextGetAtom(copy.cab, "paradir", ASAtomNull));
    paragraphPending_ = 0;
  }
  // A direction alone is enough for a span, which then carries an empty style attribute.
  const bool span = !styles.empty() || dir != ASAtomNull;
  if (span) {
    if (!bodyMode) Put("<span");
    if (dir != ASAtomNull) Put(std::string(" dir=\"") + ASAtomGetString(dir) + "\"");
    Put(" style=\"" + styles + "\"");
    if (!bodyMode) Put(">");
  }
  // A link inside the body's start tag would break it; the body takes the style alone.
  const char* href = bodyMode ? nullptr : ASCab_GetString(copy.cab, "href");
  if (href) Put("<a href=\"" + Escaped(href) + "\">");
  if (!bodyMode) {
    if (ASText text = ASCab_GetText(copy.cab, "text")) {
      std::string escaped;
      Escape(RichTextUnits(text), escaped);
      Put(escaped);
    }
  }
  // Closing order mirrors the opening order: the link lies inside the span.
  if (href) Put("</a>");
  if (span && !bodyMode) Put("</span>");
  // The break is noted here and carried out when the next run arrives. On the last run it is
  // ignored, since no run follows to fill a new paragraph.
  if (ASCab_GetBool(copy.cab, "endParagraph", false) && !lastRun_) paragraphPending_ = 1;
}

void CRichTextOutput::WriteRuns(ASCab runs) {
  RichTextEnumRuns(runs, [&](ASCab run, bool isLast) {
    ++runCounter_;
    // Must be set before WriteRun, which reads it to decide about the paragraph break.
    lastRun_ = isLast ? 1 : 0;
    WriteRun(run, false);
  });
}

std::string CRichTextOutput::Finish() {
  // No stream means that no run was written. The markup then still gets its head and one empty
  // paragraph.
  if (!stm_) {
    Open();
    StartParagraph(ASAtomNull);
  }
  if (paragraphOpen_) Put("</p>");
  Put("</body>");
  // Bytes the stream still holds must reach Collect before output_ is copied. Finish is for one
  // call per object, because a second would append the closing tags again.
  ASStmFlush(stm_);
  return output_;
}

ASText RichTextRunsToMarkup(ASCab runs, ASCab baseStyle, ASBool bodyStyle) {
  // The run list is required, whereas a null baseStyle is accepted and treated as an empty style.
  if (!runs) ASRaise(kASErrBadParm);
  CRichTextOutput output(baseStyle, bodyStyle);
  output.WriteRuns(runs);
  const std::string markup = output.Finish();
  return ASTextFromSizedUnicode(markup.data(), static_cast<ASInt32>(markup.size()), kUTF8);
}
