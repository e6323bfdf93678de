// Parsing objects from tokens: direct objects, indirect objects with their streams, skipping, and
// the line scanning that finds the end of a stream without Length.
#include "cos/cos_parser.h"

#include <cstring>

namespace {

// Builds objects from tokens by recursive descent and finds where stream data begins and ends.
// ParseObject takes one object and hands containers to ParseDict and ParseArray, which call it
// again one level deeper; SkipObject walks nested objects without building them. Telling a
// reference from an integer needs tokens read ahead, and those not used go back through PushBack
// for the next call of Next. CosParseIndirectObject adds the label and the start of stream data.
// The line scanners read bytes from the stream itself, so they move the same position the tokens
// are read from.
[[noreturn]] void Syntax(ASUns32 number) { ASRaise(CosSyntaxError(number)); }

bool IsKeyword(const Token& t, const char* text) { return CosTokenIsKeyword(t, text); }

bool IsNonNegativeInteger(const Token& t) { return t.kind == kCosTokenInteger && t.value.i32 >= 0; }

bool IsName(const Token& t) { return t.kind == kCosTokenText && t.Text()[0] == '/'; }

// Bytes straight from the stream's buffer, refilled non-strictly like the lexer does.
int GetByte(ASIOStmRec* s) {
  if (s->cnt > 0) {
    --s->cnt;
    return *s->ptr++;
  }
  const int c = s->Fill(false);
  return c < 0 ? -1 : c;
}

void UngetByte(ASIOStmRec* s, int c) {
  // At the end of input no byte was taken, so there is none to give back.
  if (c >= 0) s->Unget();
}

Obj Positioned(Object* object, const Token& t) {
  Obj obj(object);
  obj->position = t.position;
  return obj;
}

void CheckDepth(ASUns32 depth) {
  // The nesting depth is set by the file, so the recursion needs a limit that does not depend on
  // the input.
  if (depth >= kCosMaxParseDepth) Syntax(kCosSynErrBadObject);
}

Obj ParseObject(CosTokenStream& tokens, bool allowReferences, ASUns32 depth);

// A keyword that cannot start an object ("0R", "R", "obj", "]" and the like).
bool IsStrayKeyword(const Token& t) {
  // The token ">>" counts as stray too, which is how NextDictKey notices a key with no value
  // before the end of the dictionary.
  return t.kind == kCosTokenText && !IsName(t) && !IsKeyword(t, "null") && !IsKeyword(t, "true") &&
         !IsKeyword(t, "false") && !IsKeyword(t, "<<") && !IsKeyword(t, "[");
}

void SkipObject(CosTokenStream& tokens, bool allowReferences, ASUns32 depth);

// Other readers of the format keep the rest of a dictionary whose key or value is damaged (a
// reference written "1 0R" leaves the token "0R" where a key must stand): the damaged token, or
// the array or dictionary that stands in a key's place, is dropped and the entry with it. The next
// token is read for the caller: true when it is a name to read a value for, false when the
// dictionary has ended. End of input still means a dictionary without ">>".
bool NextDictKey(CosTokenStream& tokens, Token& key, ASUns32 depth) {
  for (;;) {
    tokens.Next(key);
    if (key.kind == kCosTokenEnd) Syntax(kCosSynErrDictKeyNotName);
    if (IsKeyword(key, ">>")) return false;
    if (IsName(key)) {
      Token value;
      tokens.Next(value);
      if (!IsStrayKeyword(value)) {
        // The value's first token was only looked at; it goes back so that the caller reads the
        // value from its beginning.
        tokens.PushBack(value);
        return true;
      }
      tokens.NoteDroppedEntry();
      if (IsKeyword(value, ">>")) return false;
      // The name is dropped with its damaged value and the next token is tried as a key: "/A 0R /B
      // 2" yields only B.
      continue;
    }
    tokens.NoteDroppedEntry();
    if (IsKeyword(key, "<<") || IsKeyword(key, "[")) {
      // The container is skipped as a whole; otherwise the names inside it would be taken for keys
      // of this dictionary.
      tokens.PushBack(key);
      SkipObject(tokens, true, depth + 1);
    }
  }
}

Obj ParseDict(CosTokenStream& tokens, const Token& open, ASUns32 depth) {
  CheckDepth(depth);
  // The opening token has been read by the caller and serves here to give the dictionary its
  // position.
  Obj dict = Positioned(new DictObject(), open);
  Token key;
  while (NextDictKey(tokens, key, depth)) {
    Obj value = ParseObject(tokens, true, depth + 1);
    // The last value of a key counts, as other readers of the format take it: a null one stores
    // nothing and takes an earlier value of the key away.
    const CTesselStringAtom name(key.Text() + 1);
    if (value->IsNotNull())
      dict.Entry(name) = value;
    else
      static_cast<DictObject&>(*dict).impl->Remove(name);
  }
  return dict;
}

Obj ParseArray(CosTokenStream& tokens, const Token& open, ASUns32 depth) {
  CheckDepth(depth);
  Obj array = Positioned(new ArrayObject(), open);
  Token t;
  tokens.Next(t);
  for (;;) {
    if (IsKeyword(t, "]")) return array;
    if (IsNonNegativeInteger(t)) {
      Token t2;
      tokens.Next(t2);
      bool reference = false;
      // An integer is held back until the two tokens after it are known, and the window moves on
      // by one each time no reference is found. For "1 2 3 R" it first holds 1, 2, 3 and appends
      // 1, then holds 2, 3, R and appends the reference to object 2, generation 3.
      while (IsNonNegativeInteger(t2)) {
        Token t3;
        tokens.Next(t3);
        if (IsKeyword(t3, "R")) {
          array->Append(Positioned(
              new IndirectReference(t.value.i32, static_cast<ASUns16>(t2.value.i32)), t));
          reference = true;
          break;
        }
        array->Append(Positioned(new IntegerObject(t.value.i32), t));
        t = t2;
        t2 = t3;
      }
      if (reference) {
        tokens.Next(t);
      } else {
        // The run ended without a reference: t is its last integer, and t2, the token behind it,
        // is handled by the next round of the outer loop.
        array->Append(Positioned(new IntegerObject(t.value.i32), t));
        t = t2;
      }
      continue;
    }
    // Whatever is not a non-negative integer is parsed from its first token by ParseObject. That
    // call also raises at the end of input, so an array without "]" fails and does not loop.
    tokens.PushBack(t);
    array->Append(ParseObject(tokens, true, depth + 1));
    tokens.Next(t);
  }
}

Obj ParseObject(CosTokenStream& tokens, bool allowReferences, ASUns32 depth) {
  Token t;
  tokens.Next(t);
  switch (t.kind) {
    case kCosTokenEnd:
      Syntax(kCosSynErrUnexpectedEOF);
    case kCosTokenInteger: {
      if (allowReferences && t.value.i32 >= 0) {
        Token t2;
        tokens.Next(t2);
        if (IsNonNegativeInteger(t2)) {
          Token t3;
          tokens.Next(t3);
          if (IsKeyword(t3, "R"))
            return Positioned(
                new IndirectReference(t.value.i32, static_cast<ASUns16>(t2.value.i32)), t);
          tokens.PushBack(t3);
        }
        // Next returns the token pushed last, so t3 must go back before t2 for the two to come out
        // in file order.
        tokens.PushBack(t2);
      }
      return Positioned(new IntegerObject(t.value.i32), t);
    }
    case kCosTokenText: {
      const char* text = t.Text();
      if (text[0] == '/') return Positioned(new NameObject(CTesselStringAtom(text + 1)), t);
      if (IsKeyword(t, "null")) return Positioned(new NullObject(), t);
      if (IsKeyword(t, "true")) return Positioned(new BooleanObject(true), t);
      if (IsKeyword(t, "false")) return Positioned(new BooleanObject(false), t);
      if (IsKeyword(t, "<<")) return ParseDict(tokens, t, depth);
      if (IsKeyword(t, "[")) return ParseArray(tokens, t, depth);
      // Keywords with no meaning as a value, such as "]" or "R", end up here.
      Syntax(kCosSynErrUnknownName);
    }
    case kCosTokenString:
      return Positioned(new StringObject(t.Text(), t.TextLength()), t);
    case kCosTokenInteger64:
      return Positioned(new Integer64Object(t.value.i64), t);
    case kCosTokenReal:
      return Positioned(new RealObject(ASDoubleToFloatChecked(t.value.real)), t);
    default:
      Syntax(kCosSynErrUnknownToken);
  }
}

void SkipObject(CosTokenStream& tokens, bool allowReferences, ASUns32 depth) {
  Token t;
  tokens.Next(t);
  switch (t.kind) {
    case kCosTokenEnd:
      Syntax(kCosSynErrUnexpectedEOF);
    case kCosTokenString:
    case kCosTokenInteger64:
    case kCosTokenReal:
      return;
    case kCosTokenInteger: {
      if (!allowReferences || t.value.i32 <= 0) return;
      Token t2;
      tokens.Next(t2);
      if (IsNonNegativeInteger(t2)) {
        Token t3;
        tokens.Next(t3);
        if (IsKeyword(t3, "R")) return;
        // Three integers followed by "F" are passed over as one object too. If the "F" is missing,
        // the tokens go back in reverse order and only the first integer has been skipped.
        if (IsNonNegativeInteger(t3)) {
          Token t4;
          tokens.Next(t4);
          if (IsKeyword(t4, "F")) return;
          tokens.PushBack(t4);
        }
        tokens.PushBack(t3);
      }
      tokens.PushBack(t2);
      return;
    }
    case kCosTokenText: {
      if (IsName(t) || IsKeyword(t, "null") || IsKeyword(t, "true") || IsKeyword(t, "false"))
        return;
      if (IsKeyword(t, "<<")) {
        CheckDepth(depth);
        while (NextDictKey(tokens, t, depth)) SkipObject(tokens, true, depth + 1);
        return;
      }
      if (IsKeyword(t, "[")) {
        CheckDepth(depth);
        for (;;) {
          tokens.Next(t);
          if (IsKeyword(t, "]")) return;
          // The token may be the end of input; the nested call then raises, which is what ends
          // this loop for an unclosed array.
          tokens.PushBack(t);
          SkipObject(tokens, true, depth + 1);
        }
      }
      Syntax(kCosSynErrUnknownName);
    }
    default:
      Syntax(kCosSynErrUnknownToken);
  }
}

}  // namespace

bool CosTokenIsKeyword(const Token& t, const char* text) {
  // The length is compared as well because strcmp stops at a zero byte, and a token may hold more
  // text behind one.
  return t.kind == kCosTokenText && std::strcmp(t.Text(), text) == 0 &&
         t.TextLength() == std::strlen(text);
}

// ---- Token stream ----------------------------------------------------------------------------

CosTokenStream::CosTokenStream(const ASIOStm& stream) : stream_(stream) {}

CosTokenStream::CosTokenStream(const ASIOStm& stream, ASInt64 position) : stream_(stream) {
  stream_->SetPos(position);
}

void CosTokenStream::Next(Token& token, ASUns16 skipComments) {
  // Pushed tokens come first and keep the position they were read at; skipComments has no effect
  // on them.
  if (!pushed_.empty()) {
    token = pushed_.back();
    pushed_.pop_back();
    return;
  }
  const ASInt64 p = stream_->Tell();
  const ASUns32 count = CosReadToken(stream_, skipComments, token);
  // The count is what was passed over in front of the token, so the position is that of the
  // token's first byte: reading from 100 across two spaces gives 102.
  token.position = p + count;
}

ASInt64 CosTokenStream::PeekPosition() {
  // For a pushed token this is its own start; otherwise it is where the stream stands, which may
  // be ahead of white space before the next token.
  return pushed_.empty() ? stream_->Tell() : pushed_.back().position;
}

void CosTokenStream::Seek(ASInt64 position) {
  stream_->SetPos(position);
  // Pushed tokens were read at the old place and must not be returned for the new one.
  pushed_.clear();
}

// ---- Parsing -----------------------------------------------------------------------------------

Obj CosParseObject(CosTokenStream& tokens, bool allowReferences) {
  return ParseObject(tokens, allowReferences, 0);
}

void CosSkipObject(CosTokenStream& tokens, bool allowReferences) {
  SkipObject(tokens, allowReferences, 0);
}

Obj CosParseIndirectObject(CosTokenStream& tokens, bool* empty) {
  Token t1, t2, t3;
  tokens.Next(t1);
  tokens.Next(t2);
  tokens.Next(t3);
  if (t1.kind != kCosTokenInteger || t1.value.i32 < 1 || t2.kind != kCosTokenInteger ||
      t2.value.i32 < 0 || t2.value.i32 > 65535 || !IsKeyword(t3, "obj"))
    Syntax(kCosSynErrBadObjLabel);
  if (empty) *empty = false;
  Token first;
  tokens.Next(first);
  if (IsKeyword(first, "endobj")) {
    // Other readers take an object without a value as null; so does this one.
    Obj null;
    null->objNum = t1.value.i32;
    null->generation = static_cast<ASUns16>(t2.value.i32);
    if (empty) *empty = true;
    return null;
  }
  tokens.PushBack(first);
  // With references off, an integer is taken without looking further. A value "7 0 R" is therefore
  // refused below, where the token 0 stands in place of "endobj".
  Obj value = CosParseObject(tokens, false);
  if (value->GetKind() == kObjectReference) Syntax(kCosSynErrIllegalIndirectRef);
  value->objNum = t1.value.i32;
  value->generation = static_cast<ASUns16>(t2.value.i32);

  Token t4;
  tokens.Next(t4);
  if (IsKeyword(t4, "endobj")) return value;
  if (value->GetKind() != CosDict) Syntax(kCosSynErrBadObjLabel);
  if (!IsKeyword(t4, "stream")) {
    // A dictionary is accepted without "endobj", and the token behind it is left for the next
    // reader.
    tokens.PushBack(t4);
    return value;
  }

  // The data starts after the end of line that follows the keyword.
  const ASIOStm& stream = tokens.Stream();
  ASIOStmRec* s = stream.get();
  const ASInt64 afterKeyword = t4.position + 6;
  // From here on bytes are read, not tokens, so the stream must stand right behind the six letters
  // of "stream", wherever the token reader left it.
  if (s->Tell() != afterKeyword) s->SetPos(afterKeyword);
  int c = GetByte(s);
  while (c == ' ' || c == '\t') c = GetByte(s);
  if (c == '\r') {
    const int next = GetByte(s);
    // A lone carriage return also ends the line; the byte after it is then already data and goes
    // back.
    if (next != '\n') UngetByte(s, next);
  } else if (c != '\n') {
    Syntax(kCosSynErrNoEOLAfterStream);
  }
  const ASInt64 dataStart = s->Tell();

  Obj length;
  if (!value->Find(CTesselStringAtom("Length"), length) || !length->IsNotNull()) {
    for (;;) {
      // Taken at the start of a line, before the match consumes anything. With data from 200 and
      // "endstream" at 260 the Length becomes 60, the line end before the keyword included.
      const ASInt64 u = s->Tell();
      if (CosMatchKeywordLine(stream, "endstream")) {
        Obj found(new Integer64Object(u - dataStart));
        value.Entry("Length") = found;
        break;
      }
      // The input ended without "endstream", so no length can be found.
      if (!CosSkipLine(stream)) ASRaise(CosError(kCosErrRebuildFailed));
    }
  }

  Obj result(new StreamObject(value, dataStart, stream));
  result->position = value->position;
  result->objNum = value->objNum;
  result->generation = value->generation;
  // The label now belongs to the stream object, and the dictionary inside it must not carry the
  // same number.
  value->objNum = 0;
  value->generation = 0;
  return result;
}

// ---- Line scanning -----------------------------------------------------------------------------

bool CosMatchKeywordLine(const ASIOStm& stream, const char* keyword) {
  ASIOStmRec* s = stream.get();
  for (const char* k = keyword; *k; ++k) {
    const int c = GetByte(s);
    if (c != static_cast<unsigned char>(*k)) {
      // Only the differing byte goes back; the letters matched before it stay consumed. A line end
      // is thus still there for CosSkipLine, which callers use to go on to the next line.
      UngetByte(s, c);
      return false;
    }
  }
  int c = GetByte(s);
  while (c == ' ' || c == '\t') c = GetByte(s);
  // Spaces and tabs may follow the keyword, but a line end must come after them; at the end of
  // input the answer is false.
  if (c == '\r' || c == '\n') return true;
  UngetByte(s, c);
  return false;
}

namespace {

bool BytesStartWith(const char* p, ASInt32 n, const char* word) {
  const auto length = static_cast<ASInt32>(std::strlen(word));
  return n >= length && std::memcmp(p, word, static_cast<size_t>(length)) == 0;
}

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// "endobj", or "n g obj", then white space, a delimiter or the end of the bytes.
bool NextObjectAt(const char* p, ASInt32 n) {
  ASInt32 i = 0;
  auto ends = [&](ASInt32 at) {
    return at >= n || CosIsWhiteByte(static_cast<unsigned char>(p[at])) || p[at] == '<' ||
           p[at] == '[' || p[at] == '/' || p[at] == '(' || p[at] == '%';
  };
  if (BytesStartWith(p, n, "endobj")) return ends(6);
  auto run = [&](auto accept, ASInt32 most) {
    ASInt32 k = 0;
    while (i < n && k < most + 1 && accept(p[i])) ++i, ++k;
    // The loop takes one byte more than allowed, which exposes a run that is too long: of eleven
    // digits with a limit of 10 it counts 11 and fails.
    return k >= 1 && k <= most;
  };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  if (!run(IsDigitByte, 10) || !run(space, 64) || !run(IsDigitByte, 5) || !run(space, 64))
    return false;
  return BytesStartWith(p + i, n - i, "obj") && ends(i + 3);
}

}  // namespace

ASInt64 CosFindStreamEnd(const ASIOStm& stream, ASInt64 from) {
  // A window of bytes examined per read, with room behind it to see a keyword or header whole.
  constexpr ASInt32 kWindow = 4096;
  constexpr ASInt32 kLookahead = 96;
  char bytes[kWindow + kLookahead];
  ASInt64 at = from;
  // The starting point counts as the start of a line, so an object header right there is found.
  bool lineStart = true;
  for (;;) {
    stream->SetPos(at);
    stream->Read(bytes, sizeof bytes);
    const ASInt32 got = stream->lastCount > 0 ? stream->lastCount : 0;
    // A read that does not fill the array is taken as the end of the data.
    const bool last = got < static_cast<ASInt32>(sizeof bytes);
    // Except at the end, matches may start only in the first 4096 bytes; the 96 behind them are
    // read again as the start of the next window. An "endstream" starting at 4090 runs to 4098 and
    // is still seen whole.
    const ASInt32 limit = last ? got : kWindow;
    for (ASInt32 i = 0; i < limit; ++i) {
      const char* p = bytes + i;
      // This keyword is found anywhere in a line, as data may lack a line end before it; object
      // headers, more easily matched by chance, count only at the start of one.
      if (p[0] == 'e' && BytesStartWith(p, got - i, "endstream")) return at + i;
      if (lineStart && NextObjectAt(p, got - i)) return at + i;
      lineStart = p[0] == '\r' || p[0] == '\n';
    }
    if (last) return -1;
    at += kWindow;
  }
}

// Moves to the first byte of the next line that is not empty, as a run of line ends is taken in
// one go. The result is false only when the input had already ended, so a last line without a line
// end still gives true.
bool CosSkipLine(const ASIOStm& stream) {
  ASIOStmRec* s = stream.get();
  int c = GetByte(s);
  if (c < 0) return false;
  while (c >= 0 && c != '\r' && c != '\n') c = GetByte(s);
  while (c == '\r' || c == '\n') c = GetByte(s);
  UngetByte(s, c);
  return true;
}
