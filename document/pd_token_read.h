// Reading PDF syntax from a caller's stream: one token into a flat record, or one inline image
// stepped over through the image layer. Both answer the bytes of the stream they consumed.
#pragma once

#include "cos/cos.h"
#include "support/streams/as_stm_class.h"

// Token kinds of the flat record.
enum : ASInt32 {
  kPDTokenNone = 0,
  kPDTokenInteger = 1,
  kPDTokenFixed = 2,
  kPDTokenName = 4,  // names, keywords and the dictionary brackets
  kPDTokenString = 5,
};
constexpr ASInt32 kPDTokenHexString = 0x1;
constexpr ASInt32 kPDTokenBytes = 256;
constexpr ASUns32 kPDReadTokenSkipComments = 0x1;

constexpr ASErrorCode kPDErrTokenType = 0x20070020;

// Holds no pointer, so its layout is the same on every platform.
struct PDToken {
  ASInt32 reserved;  // the caller's; never touched
  ASInt32 kind;
  ASInt32 flags;
  ASInt32 value;  // the integer, or the 16.16 value of a real
  char bytes[kPDTokenBytes];
  ASInt32 length;
};

// Receives a string longer than 255 bytes whole; bytes are borrowed for the call.
using PDLongStringProc = void (*)(const char* bytes, ASInt32 length, void* clientData);

// Reads one token from stream and no byte past it, so calls in a row see tokens in a row.
// A real out of the 16.16 range raises 0x4000000C, a token of another kind 0x20070020.
ASInt32 PDReadToken(ASStm stream, ASUns32 options, PDLongStringProc longStringProc,
                    void* clientData, PDToken* token);

// The image layer's data callback: the image's data as read, and its byte count.
using InlineImageDataProc = void (*)(const void* data, ASInt64 length, void* clientData);

// Steps over one inline image (stream after its BI) through the image layer's reader; the six
// values after cosDoc go to that reader unchanged.
ASInt32 PDReadInlineImage(ASStm stream, ASInt32 unused, CosDoc cosDoc, CosObj resources,
                          ASInt32* dataStart, ASInt64* dataLength, CosObj* dict,
                          InlineImageDataProc dataProc, void* clientData);

// The image layer's reader of one inline image, which the image model fills when the library
// starts (InlineImageInstall); until then PDReadInlineImage raises 0x40000001. Process-wide; tests
// put their own reader in its place and null empties the slot.
using PDInlineImageReader = void (*)(ASIOStm stream, CosDoc cosDoc, CosObj resources,
                                     ASInt32* dataStart, ASInt64* dataLength, CosObj* dict,
                                     InlineImageDataProc dataProc, void* clientData);
void PDSetInlineImageReader(PDInlineImageReader reader);
PDInlineImageReader PDGetInlineImageReader();
