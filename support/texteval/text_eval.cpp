// Template expansion: the scanner, the parse context with its actions, and ASTextEval.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/core/as_memory.h"
#include "support/texteval/text_eval_parser.h"
#include "support/texteval/text_eval_private.h"

namespace {

constexpr int kEnd = 0;
constexpr ASUns16 kEndUnit = 0xFFFF;

bool IsLetter(int u) { return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'); }
bool IsDigit(int u) { return u >= '0' && u <= '9'; }
bool IsSpace(int u) { return u == ' ' || (u >= '\t' && u <= '\r'); }

// The host form (script 0) of a text; empty for null. Borrowed from the text.
const char* HostOf(ASText text) { return text ? ASTextGetScriptText(text, 0) : ""; }

// The decimal number a text begins with (0 when it begins with none); out of range saturates.
double LeadingNumber(const char* s) {
  while (IsSpace(static_cast<ASUns8>(*s))) ++s;
  const char* start = s;
  if (*s == '+' || *s == '-') ++s;
  const char* digits = s;
  while (IsDigit(*s)) ++s;
  bool any = s > digits;
  if (*s == '.') {
    const char* frac = ++s;
    while (IsDigit(*s)) ++s;
    any = any || s > frac;
  }
  if (!any) return 0;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      s = e;
    }
  }
  const std::string number(start, s);
  return std::strtod(number.c_str(), nullptr);
}

// A number truncated to a 32-bit integer (wrapping, as a 64-bit truncation's low word).
ASInt32 ToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 9.2e18) return static_cast<ASInt32>(0xFFFFFFFFu);
  if (value <= -9.2e18) return 0;
  return static_cast<ASInt32>(static_cast<ASUns32>(static_cast<ASInt64>(value) & 0xFFFFFFFF));
}

}  // namespace

CParseContext::~CParseContext() {
  for (ASText t : texts_) ASCatchToCode([&] { ASTextDestroy(t); });
  for (ASCab c : cabs_) ASCatchToCode([&] { ASCab_Destroy(c); });
}

ASText CParseContext::NewText() { return AdoptText(ASTextNew()); }

ASText CParseContext::AdoptText(ASText text) {
  if (!text) return nullptr;
  try {
    texts_.push_back(text);
  } catch (...) {
    ASTextDestroy(text);
    throw;
  }
  return text;
}

void CParseContext::DestroyText(ASText text) {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i] == text) {
      texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(i));
      ASTextDestroy(text);
      return;
    }
  }
}

ASCab CParseContext::NewCab() { return AdoptCab(ASCab_New()); }

ASCab CParseContext::AdoptCab(ASCab cab) {
  if (!cab) return nullptr;
  try {
    cabs_.push_back(cab);
  } catch (...) {
    ASCab_Destroy(cab);
    throw;
  }
  return cab;
}

void CParseContext::DestroyCab(ASCab cab) {
  for (std::size_t i = 0; i < cabs_.size(); ++i) {
    if (cabs_[i] == cab) {
      cabs_.erase(cabs_.begin() + static_cast<std::ptrdiff_t>(i));
      ASCab_Destroy(cab);
      return;
    }
  }
}

// ---- Scanner ----

int CParseContext::Get() {
  // Past the end the reader keeps answering end of input.
  const int u = pos_ < count_ ? units_[pos_] : kEndUnit;
  ++pos_;
  return u;
}

TextEvalRef CParseContext::Literal(const std::vector<ASUns16>& units) {
  ASText text = NewText();
  ASTextSetSizedUnicode(text, units.data(), static_cast<ASInt32>(units.size() * 2),
                        kUTF16HostEndian);
  return TextEvalRef{nullptr, text};
}

int CParseContext::Lex(TextEvalRef* value) {
  *value = TextEvalRef{nullptr, nullptr};
  int u;
  do {
    u = Get();
  } while (u < 256 && IsSpace(u));
  if (u == kEndUnit) {
    pos_ = count_ + 1;
    return kEnd;
  }
  std::vector<ASUns16> text;
  if (IsLetter(u) || u == '_') {
    static const struct {
      const char* word;
      int token;
    } kKeywords[] = {{"eq", EQ}, {"ne", NE}, {"gt", GT},  {"lt", LT},
                     {"ge", GE}, {"le", LE}, {"mod", MOD}};
    const ASInt32 start = pos_ - 1;
    for (const auto& k : kKeywords) {
      pos_ = start;
      std::size_t n = 0;
      while (k.word[n] && Get() == static_cast<ASUns8>(k.word[n])) ++n;
      if (!k.word[n]) return k.token;
    }
    pos_ = start + 1;
    text.push_back(static_cast<ASUns16>(u));
    for (u = Get(); IsLetter(u) || IsDigit(u) || u == '_'; u = Get()) {
      text.push_back(static_cast<ASUns16>(u));
    }
    Unget();
    *value = Literal(text);
    return IDENT;
  }
  if (IsDigit(u)) {
    for (; IsDigit(u); u = Get()) text.push_back(static_cast<ASUns16>(u));
    if (u == '.') {
      text.push_back('.');
      for (u = Get(); IsDigit(u); u = Get()) text.push_back(static_cast<ASUns16>(u));
    }
    Unget();
    *value = Literal(text);
    return LITERAL;
  }
  if (u == '"' || u == '\'') {
    for (int c = Get(); c != u && c != kEndUnit; c = Get()) {
      if (c == '\\') {
        c = Get();
        if (c == kEndUnit) break;
        if (c == 'n') c = '\n';
        if (c == 'r') c = '\r';
      }
      text.push_back(static_cast<ASUns16>(c));
    }
    *value = Literal(text);
    return LITERAL;
  }
  if (u == '%') {
    lastPercent_ = pos_ - 1;
    return PCT;
  }
  const int next = Get();
  static const struct {
    char a, b;
    int token;
  } kPairs[] = {{'=', '=', EQEQ}, {'!', '=', NOTEQ}, {'&', '&', ANDAND},
                {'|', '|', OROR}, {'-', '>', ARROW}, {'<', '<', SHL},
                {'>', '>', SHR},  {'<', '=', LTEQ},  {'>', '=', GTEQ}};
  for (const auto& p : kPairs) {
    if (u == p.a && next == p.b) return p.token;
  }
  Unget();
  if (u < 128 && std::strchr("!=&|-<>()*+,./:?[]^", u)) return u;
  return kEnd;
}

// ---- Values ----

ASText CParseContext::Deref(const TextEvalRef& ref) {
  if (!ref.cab) return ref.text ? ref.text : NewText();
  const char* name = HostOf(ref.text);
  char number[128];
  switch (ASCab_GetType(ref.cab, name)) {
    case kASValueBool:
      return AdoptText(ASTextFromScriptText(ASCab_GetBool(ref.cab, name, false) ? "1" : "0", 0));
    case kASValueInteger:
    case kASValueDouble:
    case kASValueUns:
      std::snprintf(number, sizeof number, "%g", ASCab_GetDouble(ref.cab, name, 0));
      return AdoptText(ASTextFromScriptText(number, 0));
    case kASValueString:
      return AdoptText(ASTextFromScriptText(ASCab_GetString(ref.cab, name), 0));
    case kASValueText:
      return AdoptText(ASTextDup(ASCab_GetText(ref.cab, name)));
    default:
      return NewText();
  }
}

double CParseContext::Number(const TextEvalRef& ref) { return LeadingNumber(HostOf(Deref(ref))); }

TextEvalRef CParseContext::NumberText(double value) {
  char number[128];
  std::snprintf(number, sizeof number, "%g", value);
  return TextEvalRef{nullptr, AdoptText(ASTextFromScriptText(number, 0))};
}

TextEvalRef CParseContext::Truth(bool value) {
  return TextEvalRef{nullptr, AdoptText(ASTextFromScriptText(value ? "1" : "0", 0))};
}

// ---- Actions ----

TextEvalRef CParseContext::Identifier(const TextEvalRef& name) {
  if (!variables_) return TextEvalRef{nullptr, nullptr};
  return TextEvalRef{variables_, name.text};
}

TextEvalRef CParseContext::Member(const TextEvalRef& holder, const TextEvalRef& key) {
  if (!holder.cab) return TextEvalRef{nullptr, nullptr};
  ASCab cab = ASCab_GetCab(holder.cab, HostOf(holder.text));
  if (!cab) return TextEvalRef{nullptr, nullptr};
  return TextEvalRef{cab, Deref(key)};
}

TextEvalRef CParseContext::Call(const TextEvalRef& function, const TextEvalRef& args) {
  if (!function.cab || !args.cab) return TextEvalRef{nullptr, nullptr};
  auto proc = reinterpret_cast<ASTextEvalProc>(
      ASCab_GetPointer(function.cab, HostOf(function.text), kASTextEvalProcType));
  if (!proc) return TextEvalRef{nullptr, nullptr};
  ASText result = nullptr;
  if (ASCatchToCode([&] { result = proc(args.cab); }) != 0) return TextEvalRef{nullptr, nullptr};
  return TextEvalRef{nullptr, AdoptText(result)};
}

TextEvalRef CParseContext::AddArgument(const TextEvalRef& args, const TextEvalRef& name,
                                       const TextEvalRef& value) {
  ASCab cab = args.cab ? args.cab : NewCab();
  ASText copy = ASTextDup(Deref(value));
  try {
    ASCab_PutText(cab, HostOf(name.text), copy);
  } catch (...) {
    ASTextDestroy(copy);
    throw;
  }
  return TextEvalRef{cab, nullptr};
}

TextEvalRef CParseContext::Unary(int op, const TextEvalRef& operand) {
  const double n = Number(operand);
  if (op == '!') return Truth(n == 0);
  return NumberText(op == '-' ? -n : n);
}

TextEvalRef CParseContext::Binary(int op, const TextEvalRef& left, const TextEvalRef& right) {
  switch (op) {
    case '.': {
      ASText joined = AdoptText(ASTextDup(Deref(left)));
      ASTextCat(joined, Deref(right));
      return TextEvalRef{nullptr, joined};
    }
    case EQ:
    case NE:
    case LT:
    case GT:
    case LE:
    case GE: {
      const ASInt32 c = ASTextCompare(Deref(left), Deref(right));
      const bool r = op == EQ   ? c == 0
                     : op == NE ? c != 0
                     : op == LT ? c < 0
                     : op == GT ? c > 0
                     : op == LE ? c <= 0
                                : c >= 0;
      return Truth(r);
    }
    default:
      break;
  }
  const double a = Number(left), b = Number(right);
  switch (op) {
    case '+':
      return NumberText(a + b);
    case '-':
      return NumberText(a - b);
    case '*':
      return NumberText(a * b);
    case '/':
      return NumberText(a / b);
    case MOD:
      return NumberText(std::fmod(a, b));
    case '<':
      return Truth(a < b);
    case '>':
      return Truth(a > b);
    case LTEQ:
      return Truth(a <= b);
    case GTEQ:
      return Truth(a >= b);
    case EQEQ:
      return Truth(a == b);
    case NOTEQ:
      return Truth(a != b);
    case ANDAND:
      return Truth(a != 0 && b != 0);
    case OROR:
      return Truth(a != 0 || b != 0);
    default:
      break;
  }
  const ASInt32 x = ToInt32(a), y = ToInt32(b);
  const auto ux = static_cast<ASUns32>(x);
  switch (op) {
    case SHL:
      return NumberText(static_cast<ASInt32>(ux << (y & 31)));
    case SHR:
      return NumberText(x >> (y & 31));
    case '&':
      return NumberText(x & y);
    case '^':
      return NumberText(x ^ y);
    case '|':
      return NumberText(x | y);
    default:
      ASRaise(kASErrGeneral);
  }
}

TextEvalRef CParseContext::Assign(const TextEvalRef& target, const TextEvalRef& value) {
  if (!target.cab) ASRaise(kASErrBadParm);
  ASText copy = ASTextDup(Deref(value));
  try {
    ASCab_PutText(target.cab, HostOf(target.text), copy);
  } catch (...) {
    ASTextDestroy(copy);
    throw;
  }
  return target;
}

void CParseContext::Template(const TextEvalRef& value) {
  result = value;
  end_ = lastPercent_;
}

// ---- Expansion ----

namespace {

// Registers the evaluation in the thread state for its lifetime.
class RunningEvaluation {
 public:
  RunningEvaluation(ASTextEvalThreadState& state, CParseContext* context, ASCab variables)
      : state_(state) {
    state_.parseContext = context;
    state_.reader = context;
    state_.variables = variables;
  }
  ~RunningEvaluation() {
    state_.parseContext = nullptr;
    state_.reader = nullptr;
    state_.variables = nullptr;
  }
  RunningEvaluation(const RunningEvaluation&) = delete;
  RunningEvaluation& operator=(const RunningEvaluation&) = delete;

 private:
  ASTextEvalThreadState& state_;
};

// Evaluates the expression at units[0] ("%"); appends its value to out and returns the units it
// used, or 0 when it cannot be evaluated.
ASInt32 EvaluateOne(const ASUns16* units, ASInt32 count, ASCab variables,
                    std::vector<ASUns16>* out) {
  ASTextEvalThreadState& state = ASTextEvalState();
  if (state.parseContext) return 0;
  CParseContext context(units, count, variables);
  RunningEvaluation running(state, &context, variables);
  TextEvalparse(&context);
  if (context.error()) ASRaise(context.error());
  if (context.endPosition() < 0) return 0;
  ASInt32 n = 0;
  const ASUns16* value = ASTextUnits(context.Deref(context.result), &n);
  out->insert(out->end(), value, value + n);
  return context.endPosition() + 1;
}

}  // namespace

void ASTextEval(ASText text, ASCab variables) {
  if (!text) ASRaise(kASErrBadParm);
  ASInt32 count = 0;
  const ASUns16* source = ASTextUnits(text, &count);
  // The units are copied: a variable's text may be this very text.
  const std::vector<ASUns16> units(source, source + count);
  std::vector<ASUns16> out;
  out.reserve(units.size());
  for (ASInt32 i = 0; i < count;) {
    const ASUns16 u = units[static_cast<std::size_t>(i)];
    if (u != '%') {
      out.push_back(u);
      ++i;
      continue;
    }
    if (i + 1 < count && units[static_cast<std::size_t>(i) + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    const ASInt32 used = EvaluateOne(units.data() + i, count - i, variables, &out);
    if (used >= 1) {
      i += used;
    } else {
      out.push_back('%');
      ++i;
    }
  }
  if (out.size() > 0x3FFFFFFE) ASRaise(kASErrTooBig);
  ASTextSetSizedUnicode(text, out.data(), static_cast<ASInt32>(out.size() * 2), kUTF16HostEndian);
}
