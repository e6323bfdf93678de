// The inline images a content machine has read, found by their graphics-manager image: print
// ports name an inline image that is already a job resource instead of writing it again.
#pragma once

#include "platform/tessel/tessel.h"
#include "support/core/as_types.h"

struct IPMachine;
class InlineImage;

struct IPInlineImageRecord {
  InlineImage* image = nullptr;  // borrowed from the parser that read it; null when not found
  ASInt32 number = -1;           // the image's index in that parser's table
};

// Looks through the machine's current content and every content it was entered from, innermost
// first. A null machine or image finds nothing.
IPInlineImageRecord IPMachineFindInlineImage(IPMachine* machine, TesselContainer image);
