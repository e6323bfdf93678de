/* Grammar of the expressions between percent signs. Regenerate text_eval_parser.cpp with
   gen_text_eval_parser.sh after a change. */
%define api.pure full
%define api.prefix {TextEval}
%define api.value.type {TextEvalRef}
%parse-param {CParseContext* ctx}
%lex-param {CParseContext* ctx}

%code requires {
#include "support/texteval/text_eval_private.h"
}

%code {
static int TextEvallex(TextEvalRef* value, CParseContext* ctx) { return ctx->Lex(value); }
/* Parser messages go nowhere: a failed parse is reported by its result. */
static void TextEvalerror(CParseContext*, const char*) {}
#define ACT(body) \
  if (!ctx->Act([&] { body; })) YYABORT
}

%token PCT IDENT LITERAL
%token EQ NE GT LT GE LE MOD
%token EQEQ NOTEQ ANDAND OROR ARROW SHL SHR LTEQ GTEQ

%start template

%%

template: PCT list PCT            { ACT(ctx->Template($2)); }
        ;
list: assign                      { $$ = $1; }
    | assign ',' assign           { $$ = $3; }
    ;
assign: cond                      { $$ = $1; }
      | unary '=' assign          { ACT($$ = ctx->Assign($1, $3)); }
      ;
cond: or                          { $$ = $1; }
    | or '?' list ':' cond        { ACT($$ = ctx->Number($1) != 0 ? $3 : $5); }
    ;
or: and                           { $$ = $1; }
  | or OROR and                   { ACT($$ = ctx->Binary(OROR, $1, $3)); }
  ;
and: bitor                        { $$ = $1; }
   | and ANDAND bitor             { ACT($$ = ctx->Binary(ANDAND, $1, $3)); }
   ;
bitor: bitxor                     { $$ = $1; }
     | bitor '|' bitxor           { ACT($$ = ctx->Binary('|', $1, $3)); }
     ;
bitxor: bitand                    { $$ = $1; }
      | bitxor '^' bitand         { ACT($$ = ctx->Binary('^', $1, $3)); }
      ;
bitand: streq                     { $$ = $1; }
      | bitand '&' streq          { ACT($$ = ctx->Binary('&', $1, $3)); }
      ;
streq: strrel                     { $$ = $1; }
     | streq EQ strrel            { ACT($$ = ctx->Binary(EQ, $1, $3)); }
     | streq NE strrel            { ACT($$ = ctx->Binary(NE, $1, $3)); }
     ;
strrel: numeq                     { $$ = $1; }
      | strrel LT numeq           { ACT($$ = ctx->Binary(LT, $1, $3)); }
      | strrel GT numeq           { ACT($$ = ctx->Binary(GT, $1, $3)); }
      | strrel LE numeq           { ACT($$ = ctx->Binary(LE, $1, $3)); }
      | strrel GE numeq           { ACT($$ = ctx->Binary(GE, $1, $3)); }
      ;
numeq: numrel                     { $$ = $1; }
     | numeq EQEQ numrel          { ACT($$ = ctx->Binary(EQEQ, $1, $3)); }
     | numeq NOTEQ numrel         { ACT($$ = ctx->Binary(NOTEQ, $1, $3)); }
     ;
numrel: concat                    { $$ = $1; }
      | numrel '<' concat         { ACT($$ = ctx->Binary('<', $1, $3)); }
      | numrel '>' concat         { ACT($$ = ctx->Binary('>', $1, $3)); }
      | numrel LTEQ concat        { ACT($$ = ctx->Binary(LTEQ, $1, $3)); }
      | numrel GTEQ concat        { ACT($$ = ctx->Binary(GTEQ, $1, $3)); }
      ;
concat: shift                     { $$ = $1; }
      | concat '.' shift          { ACT($$ = ctx->Binary('.', $1, $3)); }
      ;
shift: additive                   { $$ = $1; }
     | shift SHL additive         { ACT($$ = ctx->Binary(SHL, $1, $3)); }
     | shift SHR additive         { ACT($$ = ctx->Binary(SHR, $1, $3)); }
     ;
additive: mult                    { $$ = $1; }
        | additive '+' mult       { ACT($$ = ctx->Binary('+', $1, $3)); }
        | additive '-' mult       { ACT($$ = ctx->Binary('-', $1, $3)); }
        ;
mult: unary                       { $$ = $1; }
    | mult '*' unary              { ACT($$ = ctx->Binary('*', $1, $3)); }
    | mult '/' unary              { ACT($$ = ctx->Binary('/', $1, $3)); }
    | mult MOD unary              { ACT($$ = ctx->Binary(MOD, $1, $3)); }
    ;
unary: postfix                    { $$ = $1; }
     | '+' unary                  { ACT($$ = ctx->Unary('+', $2)); }
     | '-' unary                  { ACT($$ = ctx->Unary('-', $2)); }
     | '!' unary                  { ACT($$ = ctx->Unary('!', $2)); }
     ;
postfix: primary                  { $$ = $1; }
       | postfix '[' list ']'     { ACT($$ = ctx->Member($1, $3)); }
       | postfix '(' ')'          { $$ = TextEvalRef{nullptr, nullptr}; }
       | postfix '(' args ')'     { ACT($$ = ctx->Call($1, $3)); }
       | postfix ARROW IDENT      { ACT($$ = ctx->Member($1, $3)); }
       ;
args: IDENT ':' assign            { ACT($$ = ctx->AddArgument(TextEvalRef{nullptr, nullptr}, $1, $3)); }
    | LITERAL ':' assign          { ACT($$ = ctx->AddArgument(TextEvalRef{nullptr, nullptr}, $1, $3)); }
    | args ',' IDENT ':' assign   { ACT($$ = ctx->AddArgument($1, $3, $5)); }
    | args ',' LITERAL ':' assign { ACT($$ = ctx->AddArgument($1, $3, $5)); }
    ;
primary: IDENT                    { ACT($$ = ctx->Identifier($1)); }
       | LITERAL                  { $$ = $1; }
       | '(' list ')'             { $$ = $2; }
       ;
%%
