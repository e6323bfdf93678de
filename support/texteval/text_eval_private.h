// The evaluator's values, parse context and scanner, shared by the generated parser and the
// actions.
#pragma once

#include <vector>

#include "support/texteval/texteval_private.h"

// A variable (cabinet and name) or, without a cabinet, a literal text; both null: empty text.
// For the argument list of a call, cab is the argument cabinet.
struct TextEvalRef {
  ASCab cab;
  ASText text;
};

// Owner of every text and cabinet one evaluation makes.
class CASCabAllocator {
 public:
  virtual ~CASCabAllocator() = default;
  virtual ASText NewText() = 0;
  virtual ASText AdoptText(ASText text) = 0;
  virtual void DestroyText(ASText text) = 0;
  virtual ASCab NewCab() = 0;
  virtual ASCab AdoptCab(ASCab cab) = 0;
  virtual void DestroyCab(ASCab cab) = 0;
};

class CParseContext final : public CASCabAllocator {
 public:
  CParseContext(const ASUns16* units, ASInt32 count, ASCab variables)
      : units_(units), count_(count), variables_(variables) {}
  ~CParseContext() override;
  CParseContext(const CParseContext&) = delete;
  CParseContext& operator=(const CParseContext&) = delete;

  ASText NewText() override;
  ASText AdoptText(ASText text) override;
  void DestroyText(ASText text) override;
  ASCab NewCab() override;
  ASCab AdoptCab(ASCab cab) override;
  void DestroyCab(ASCab cab) override;

  // Scanner: the next token's code, its value in *value.
  int Lex(TextEvalRef* value);

  // Runs an action; a raise is kept (the first one) and false returned so the parser aborts.
  template <class Body>
  bool Act(Body&& body) {
    const ASErrorCode code = ASCatchToCode(body);
    if (code && !error_) error_ = code;
    return code == 0;
  }
  ASErrorCode error() const { return error_; }

  // Actions.
  TextEvalRef Identifier(const TextEvalRef& name);
  TextEvalRef Member(const TextEvalRef& holder, const TextEvalRef& key);
  TextEvalRef Call(const TextEvalRef& function, const TextEvalRef& args);
  TextEvalRef AddArgument(const TextEvalRef& args, const TextEvalRef& name,
                          const TextEvalRef& value);
  TextEvalRef Unary(int op, const TextEvalRef& operand);
  TextEvalRef Binary(int op, const TextEvalRef& left, const TextEvalRef& right);
  TextEvalRef Assign(const TextEvalRef& target, const TextEvalRef& value);
  void Template(const TextEvalRef& value);

  // The dereferenced text of a value (owned by the context).
  ASText Deref(const TextEvalRef& ref);
  double Number(const TextEvalRef& ref);
  ASInt32 endPosition() const { return end_; }

 private:
  int Get();
  void Unget() { --pos_; }
  TextEvalRef Literal(const std::vector<ASUns16>& units);
  TextEvalRef NumberText(double value);
  TextEvalRef Truth(bool value);

  const ASUns16* units_;
  ASInt32 count_;
  ASInt32 pos_ = 0;
  ASInt32 lastPercent_ = -1;
  ASCab variables_;
  std::vector<ASText> texts_;
  std::vector<ASCab> cabs_;
  ASErrorCode error_ = 0;
  ASInt32 end_ = -1;

 public:
  TextEvalRef result{nullptr, nullptr};
};

// The generated parser: 0 accepted, 1 syntax error or aborted, 2 stack exhausted.
int TextEvalparse(CParseContext* ctx);
