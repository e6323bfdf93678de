#!/bin/sh
# Regenerates the evaluator's parser tables from text_eval.y (needs bison 3.8).
set -e
here=$(cd "$(dirname "$0")" && pwd)
bison --no-lines -Wall -Werror -o "$here/../text_eval_parser.cpp" --defines="$here/../text_eval_parser.h" "$here/text_eval.y"
