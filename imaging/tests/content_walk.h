// Test helper: walks a parser's compiled content through every chunk switch and prints each
// operator as a content-stream line (a %path as its segments, then W or W* from the clip flags,
// then the painting operator from the paint flags). Every offset is checked against its chunk;
// the first one outside gives the problem text and ends the walk.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/content/ip_parser.h"
#include "support/core/as_atoms.h"

namespace content_walk {

// Turns compiled operator bytes back into text lines for comparison. Walk loads the operator,
// string and record chunks named by a cursor, then reads an index at a time and lets Operator
// consume the operands, following their offsets into the other two chunks. The readers share pos_,
// so each operator must take exactly its own operands or the next index is misread. The first
// failure stays in problem_, which the loops test to stop. Lines and problem accumulate, so a
// Walker serves one walk.
class Walker {
 public:
  explicit Walker(const IPParser& parser) : parser_(parser) {}

  // The lines; problem() is empty when every read stayed inside its chunk.
  std::vector<std::string> Walk() {
    const IPCursor& start = parser_.StartCursor();
    const IPCursor& end = parser_.EndCursor();
    if (!Load(start)) return lines_;
    ASInt64 pos = start.pair[0].position;
    for (ASUns64 guard = 0; problem_.empty(); ++guard) {
      // Tested before reading, since the end position lies just past the last operator. The slot
      // is compared too, because the same position can occur in several chunks.
      if (ops_->slot == end.pair[0].slot && pos == end.pair[0].position) break;
      if (guard > (1ull << 32)) return Fail("walk does not end");
      pos_ = pos;
      const ASInt32 index = U16();
      if (!problem_.empty()) break;
      if (index == kIPOpSwitch) {
        IPCursor next{};
        // All pairs are read before Load, which replaces the chunk they are being read from.
        for (auto& pair : next.pair) {
          pair.slot = I32();
          pair.position = I32();
        }
        if (!problem_.empty()) break;
        if (next.pair[0].slot == -1) break;  // a stop record
        if (!Load(next)) break;
        pos = next.pair[0].position;
        continue;
      }
      Operator(index);
      pos = pos_;
    }
    return lines_;
  }
  const std::string& problem() const { return problem_; }

 private:
  // Keeps the first problem, as later ones may only follow from it. Walk returns the lines; other
  // callers drop them with a comma expression.
  std::vector<std::string> Fail(const std::string& text) {
    if (problem_.empty()) problem_ = text;
    return lines_;
  }
  bool Load(const IPCursor& cursor) {
    ops_ = parser_.ChunkAtSlot(cursor.pair[0].slot);
    strings_ = parser_.ChunkAtSlot(cursor.pair[1].slot);
    records_ = parser_.ChunkAtSlot(cursor.pair[2].slot);
    if (!ops_ || !strings_ || !records_ || ops_->kind != kIPChunkOperators ||
        strings_->kind != kIPChunkStrings || records_->kind != kIPChunkRecords) {
      Fail("cursor names a missing chunk");
      return false;
    }
    // A position equal to the count is accepted, as a cursor may stand at the end of its chunk; a
    // read from there fails in Need. The positions of the other two pairs are not used by the
    // walk.
    if (cursor.pair[0].position < 0 ||
        static_cast<ASUns32>(cursor.pair[0].position) > ops_->bytes->count) {
      Fail("operator position outside its chunk");
      return false;
    }
    return true;
  }
  // Operand readers of the operator stream.
  bool Need(const IPChunk* chunk, ASInt64 at, ASInt64 size) {
    // The sum is formed in 64 bits, so a large offset cannot wrap round and pass.
    if (at < 0 || at + size > static_cast<ASInt64>(chunk->bytes->count)) {
      Fail("offset outside its chunk");
      return false;
    }
    return true;
  }
  ASInt32 U16() {
    if (!Need(ops_, pos_, 2)) return 0;
    const auto v = IPReadAt<ASUns16>(ops_->bytes->data + pos_);
    pos_ += 2;
    return v;
  }
  // Restores the sign that U16 drops: bytes FF FF read as 65535 and become -1.
  ASInt32 I16() { return static_cast<ASInt16>(U16()); }
  ASInt32 I32() {
    if (!Need(ops_, pos_, 4)) return 0;
    const auto v = IPReadAt<ASInt32>(ops_->bytes->data + pos_);
    pos_ += 4;
    return v;
  }
  float F32() {
    const ASInt32 bits = I32();
    float v;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0.
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  static std::string Real(float v) {
    char text[32];
    // Nine significant digits keep different floats apart, so 0.1f prints as 0.100000001. A
    // listing must use the same form to match.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
  }
  std::string Name(ASInt32 number) {
    const CTesselStringAtom* atom = parser_.GetName(number);
    if (!atom) return Fail("unknown name number"), "/?";
    return std::string("/") + atom->c_str();
  }
  std::string String(ASInt64 offset) {
    // The offset names the first byte and the length sits in the two bytes before it. With offset
    // 10 and length 3, the length is at 8 and the text at 10 to 12; the next check also wants byte
    // 13 inside the chunk.
    if (!Need(strings_, offset - 2, 2)) return "<>";
    const ASUns16 length = IPReadAt<ASUns16>(strings_->bytes->data + offset - 2);
    if (!Need(strings_, offset, length + 1)) return "<>";
    static const char kHex[] = "0123456789abcdef";
    std::string text = "<";
    for (ASUns16 i = 0; i < length; ++i) {
      const ASUns8 b = strings_->bytes->data[offset + i];
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    return text + ">";
  }
  std::string Operand(const IPOperand& operand, int depth) {
    switch (operand.type) {
      case kIPInteger:
        return std::to_string(operand.value);
      case kIPReal: {
        float v;
        std::memcpy(&v, &operand.value, sizeof v);
        return Real(v);
      }
      case kIPName:
        return Name(operand.value);
      case kIPString:
        return String(operand.value);
      case kIPArray:
        return Array(operand.value, depth + 1);
      case kIPKeyword:
        // Any keyword other than true and false prints as null.
        return operand.value == kIPOptrue ? "true" : operand.value == kIPOpfalse ? "false" : "null";
      case kIPObject:
        return "<<>>";
      default:
        return Fail("bad operand type"), "?";
    }
  }
  std::string Array(ASInt64 offset, int depth) {
    // Top-level arrays start at depth 0 and each nested one adds 1, so an array that contains
    // itself ends here instead of exhausting the stack.
    if (depth > 64) return Fail("arrays nest too deep"), "[]";
    if (!Need(records_, offset, 4)) return "[]";
    const ASUns16 count = IPReadAt<ASUns16>(records_->bytes->data + offset);
    // Elements of 8 bytes start 4 bytes after the count: 3 elements need 4 + 24 = 28 bytes, the
    // last one at offset + 20.
    if (!Need(records_, offset + 4, 8 * static_cast<ASInt64>(count))) return "[]";
    std::string text = "[";
    for (ASUns16 i = 0; i < count; ++i) {
      const auto e = IPReadAt<IPOperand>(records_->bytes->data + offset + 4 + 8 * i);
      if (i) text += ' ';
      text += Operand(e, depth);
    }
    return text + "]";
  }
  std::string ShowText(ASInt64 record, bool array) {
    if (!Need(records_, record, sizeof(IPShowRecord))) return "<>";
    const auto show = IPReadAt<IPShowRecord>(records_->bytes->data + record);
    // The record's text field is an offset into the record chunk for an array and into the string
    // chunk otherwise.
    return array ? Array(show.text, 0) : String(show.text);
  }
  std::string Object(ASInt32 index) {
    const CosObj obj = parser_.GetObject(index);
    switch (CosObjGetType(obj)) {
      case CosName:
        return std::string("/") + ASAtomGetString(CosNameValue(obj));
      case CosString: {
        ASInt32 length = 0;
        const char* bytes = CosStringValue(obj, &length);
        static const char kHex[] = "0123456789abcdef";
        std::string text = "<";
        for (ASInt32 i = 0; i < length; ++i) {
          // The cast matters where char is signed: a byte such as 0xE9 would otherwise give a
          // negative index.
          text += kHex[static_cast<ASUns8>(bytes[i]) >> 4];
          text += kHex[static_cast<ASUns8>(bytes[i]) & 15];
        }
        return text + ">";
      }
      case CosDict:
        // Dictionary contents are not printed, so a comparison sees only that a dictionary is
        // there.
        return "<<>>";
      default:
        return Fail("bad object index"), "?";
    }
  }
  void Emit(std::string line) { lines_.push_back(std::move(line)); }

  void Path(ASInt64 offset) {
    if (!Need(records_, offset, sizeof(IPPathHeader))) return;
    const auto header = IPReadAt<IPPathHeader>(records_->bytes->data + offset);
    ASInt64 at = offset + static_cast<ASInt64>(sizeof header);
    const ASInt64 end = at + header.segmentBytes;
    // Checks the whole segment area once; the loop then measures against the end of this path.
    if (!Need(records_, at, header.segmentBytes)) return;
    while (at < end && problem_.empty()) {
      const ASUns16 index = IPReadAt<ASUns16>(records_->bytes->data + at);
      const IPOperatorRec* rec = IPOperatorAt(index);
      if (!rec || rec->parserHandler != &IPParser::RulePathSegment) {
        Fail("not a path segment");
        return;
      }
      // A segment is a two-byte operator index followed by one float per signature letter, so two
      // operands take 2 + 8 = 10 bytes.
      at += 2;
      std::string line;
      for (ASInt32 i = 0; i < rec->signatureLength; ++i, at += 4) {
        // Compared with the path's end, not the chunk's, so operands cannot be taken from whatever
        // follows the path.
        if (at + 4 > end) {
          Fail("segment runs past its path");
          return;
        }
        float v;
        std::memcpy(&v, records_->bytes->data + at, 4);
        line += Real(v) + " ";
      }
      Emit(line + rec->name);
    }
    if (header.flags & kIPPathClipNonZero) Emit("W");
    if (header.flags & kIPPathClipEvenOdd) Emit("W*");
    // Clip bits are masked out because they combine with any painting operator. The closing forms
    // add 0x40: S is 0x10 and s is 0x50, B is 0x14 and b is 0x54.
    switch (header.flags & ~(kIPPathClipNonZero | kIPPathClipEvenOdd)) {
      case 0x54:
        Emit("b");
        break;
      case 0x14:
        Emit("B");
        break;
      case 0x58:
        Emit("b*");
        break;
      case 0x18:
        Emit("B*");
        break;
      case 0x04:
        Emit("f");
        break;
      case 0x08:
        Emit("f*");
        break;
      case 0x50:
        Emit("s");
        break;
      case 0x10:
        Emit("S");
        break;
      case 0x80:
        Emit("n");
        break;
      case 0:
        break;  // closed by an unknown operator
      default:
        Fail("bad paint flags");
    }
  }

  void Operator(ASInt32 index) {
    const IPOperatorRec* rec = IPOperatorAt(index);
    if (!rec) {
      Fail("bad operator index");
      return;
    }
    const std::string name = rec->name;
    const IPParserHandler h = rec->parserHandler;
    std::string line;
    if (index == kIPOpPath) {
      Path(U16());
      return;
    }
    if (h == &IPParser::RuleColorComponents || index == kIPOpsc || index == kIPOpSC) {
      const ASInt32 count = U16();
      for (ASInt32 i = 0; i < count && problem_.empty(); ++i) line += Real(F32()) + " ";
    } else if (h == &IPParser::RuleColorWithPattern) {
      // The pattern number is stored ahead of the components but printed after them, as content
      // streams write it.
      const ASInt32 pattern = U16();
      const ASInt32 count = U16();
      for (ASInt32 i = 0; i < count && problem_.empty(); ++i) line += Real(F32()) + " ";
      line += Name(pattern) + " ";
    } else if (h == &IPParser::RuleNumberNotBelow) {
      line += Real(F32()) + " ";
    } else if (index == kIPOpd) {
      const ASInt32 array = U16();
      line += Array(array, 0) + " " + Real(F32()) + " ";
    } else if (index == kIPOpBT) {
      const ASInt32 record = U16();
      // BT has no operand in the text; its record is only checked to lie inside the chunk.
      Need(records_, record, sizeof(IPTextObjectRecord));
    } else if (index == kIPOpTj || index == kIPOpQuote) {
      line += ShowText(U16(), false) + " ";
    } else if (index == kIPOpDoubleQuote) {
      // Read in separate statements because C++ does not fix the order in which the operands of +
      // are evaluated.
      const float aw = F32();
      const float ac = F32();
      line += Real(aw) + " " + Real(ac) + " " + ShowText(U16(), false) + " ";
    } else if (index == kIPOpTJ) {
      line += ShowText(U16(), true) + " ";
    } else if (index == kIPOpBMC) {
      line += Name(U16()) + " ";
    } else if (index == kIPOpBDC || index == kIPOpDP) {
      const ASInt32 tag = U16();
      const CosObj obj = parser_.GetObject(tag);
      // A second object index follows only for a string tag or the names OC and Span. /Span prints
      // as "/Span <<>> BDC" when its object is a dictionary, while /P prints as "/P BDC" and reads
      // nothing more.
      bool kept = CosObjGetType(obj) == CosString;
      if (CosObjGetType(obj) == CosName) {
        const char* text = ASAtomGetString(CosNameValue(obj));
        kept = std::strcmp(text, "OC") == 0 || std::strcmp(text, "Span") == 0;
      }
      line += Object(tag) + " ";
      if (kept) line += Object(U16()) + " ";
    } else if (index == kIPOpID) {
      // Read only to move past it; the value is not printed, so the comparison does not cover it.
      I32();
    } else if (h == &IPParser::RuleGeneric || h == &IPParser::RuleGenericInText ||
               h == &IPParser::RuleGenericNotInText) {
      // Each signature letter fixes both the width to read and the meaning: digits are signed
      // 16-bit numbers, f a 32-bit float, and L, X, a and s 16-bit numbers that lead to a name,
      // record, array or string.
      for (ASInt32 i = 0; i < rec->signatureLength && problem_.empty(); ++i) {
        const char letter = rec->signature[i];
        if (letter >= '1' && letter <= '9') {
          line += std::to_string(I16()) + " ";
        } else if (letter == 'L') {
          line += Name(U16()) + " ";
        } else if (letter == 'f') {
          line += Real(F32()) + " ";
        } else if (letter == 'X') {
          const ASInt32 record = U16();
          if (Need(records_, record, sizeof(IPNameObjectRecord))) {
            const auto r = IPReadAt<IPNameObjectRecord>(records_->bytes->data + record);
            line += std::string("/") + ASAtomGetString(CosNameValue(r.name)) + " ";
          }
        } else if (letter == 'a') {
          line += Array(U16(), 0) + " ";
        } else if (letter == 's') {
          line += String(U16()) + " ";
        } else {
          Fail("unexpected signature letter");
        }
      }
    } else if (!(h == &IPParser::RuleSave || h == &IPParser::RuleEndText ||
                 h == &IPParser::RuleEndMarkedContent)) {
      // A path segment standing outside a %path also ends here, as its handler matches no branch
      // above.
      Fail("operator that is never compiled: " + name);
      return;
    }
    Emit(line + name);
  }

  // Held by reference, and the chunk pointers come from it, so the parser must outlive the walker.
  const IPParser& parser_;
  IPChunk* ops_ = nullptr;
  IPChunk* strings_ = nullptr;
  IPChunk* records_ = nullptr;
  ASInt64 pos_ = 0;
  std::vector<std::string> lines_;
  std::string problem_;
};

}  // namespace content_walk
