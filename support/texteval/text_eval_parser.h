/* A Bison parser, made by GNU Bison 3.8.2.  */

/* Bison interface for Yacc-like parsers in C

   Copyright (C) 1984, 1989-1990, 2000-2015, 2018-2021 Free Software Foundation,
   Inc.

   This program is free software: you can redistribute it and/or modify
   it under the terms of the GNU General Public License as published by
   the Free Software Foundation, either version 3 of the License, or
   (at your option) any later version.

   This program is distributed in the hope that it will be useful,
   but WITHOUT ANY WARRANTY; without even the implied warranty of
   MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
   GNU General Public License for more details.

   You should have received a copy of the GNU General Public License
   along with this program.  If not, see <https://www.gnu.org/licenses/>.  */

/* As a special exception, you may create a larger work that contains
   part or all of the Bison parser skeleton and distribute that work
   under terms of your choice, so long as that work isn't itself a
   parser generator using the skeleton or a modified version thereof
   as a parser skeleton.  Alternatively, if you modify or redistribute
   the parser skeleton itself, you may (at your option) remove this
   special exception, which will cause the skeleton and the resulting
   Bison output files to be licensed under the GNU General Public
   License without this special exception.

   This special exception was added by the Free Software Foundation in
   version 2.2 of Bison.  */

/* DO NOT RELY ON FEATURES THAT ARE NOT DOCUMENTED in the manual,
   especially those whose name start with YY_ or yy_.  They are
   private implementation details that can be changed or removed.  */

#ifndef YY_TEXTEVAL_WORK_MAIN_SUPPORT_TEXTEVAL_TOOLS_TEXT_EVAL_PARSER_H_INCLUDED
# define YY_TEXTEVAL_WORK_MAIN_SUPPORT_TEXTEVAL_TOOLS_TEXT_EVAL_PARSER_H_INCLUDED
/* Debug traces.  */
#ifndef TEXTEVALDEBUG
# if defined YYDEBUG
#if YYDEBUG
#   define TEXTEVALDEBUG 1
#  else
#   define TEXTEVALDEBUG 0
#  endif
# else /* ! defined YYDEBUG */
#  define TEXTEVALDEBUG 0
# endif /* ! defined YYDEBUG */
#endif  /* ! defined TEXTEVALDEBUG */
#if TEXTEVALDEBUG
extern int TextEvaldebug;
#endif
/* "%code requires" blocks.  */

#include "support/texteval/text_eval_private.h"


/* Token kinds.  */
#ifndef TEXTEVALTOKENTYPE
# define TEXTEVALTOKENTYPE
  enum TextEvaltokentype
  {
    TEXTEVALEMPTY = -2,
    TEXTEVALEOF = 0,               /* "end of file"  */
    TEXTEVALerror = 256,           /* error  */
    TEXTEVALUNDEF = 257,           /* "invalid token"  */
    PCT = 258,                     /* PCT  */
    IDENT = 259,                   /* IDENT  */
    LITERAL = 260,                 /* LITERAL  */
    EQ = 261,                      /* EQ  */
    NE = 262,                      /* NE  */
    GT = 263,                      /* GT  */
    LT = 264,                      /* LT  */
    GE = 265,                      /* GE  */
    LE = 266,                      /* LE  */
    MOD = 267,                     /* MOD  */
    EQEQ = 268,                    /* EQEQ  */
    NOTEQ = 269,                   /* NOTEQ  */
    ANDAND = 270,                  /* ANDAND  */
    OROR = 271,                    /* OROR  */
    ARROW = 272,                   /* ARROW  */
    SHL = 273,                     /* SHL  */
    SHR = 274,                     /* SHR  */
    LTEQ = 275,                    /* LTEQ  */
    GTEQ = 276                     /* GTEQ  */
  };
  typedef enum TextEvaltokentype TextEvaltoken_kind_t;
#endif

/* Value type.  */
#if ! defined TEXTEVALSTYPE && ! defined TEXTEVALSTYPE_IS_DECLARED
typedef TextEvalRef TEXTEVALSTYPE;
# define TEXTEVALSTYPE_IS_TRIVIAL 1
# define TEXTEVALSTYPE_IS_DECLARED 1
#endif




int TextEvalparse (CParseContext* ctx);


#endif /* !YY_TEXTEVAL_WORK_MAIN_SUPPORT_TEXTEVAL_TOOLS_TEXT_EVAL_PARSER_H_INCLUDED  */
