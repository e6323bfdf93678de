// Error codes of the object layer (error system 1) and of PDF syntax (error system 2).
//
// A code is built from a severity, the system and a number of the tables below:
// object-layer errors 0x4001nnnn, kind mismatches and recoverable conditions
// 0x2001nnnn, syntax errors 0x2002nnnn.  The number alone selects the message,
// the text resource kCosErrorTextBase + n or kCosSyntaxTextBase + n.
#pragma once

#include "support/core/as_errors.h"

constexpr ASUns32 kCosErrorSystem = 1;
constexpr ASUns32 kCosSyntaxSystem = 2;

// Text resource numbers of message 0 of each system, and the size of each table.
constexpr ASInt32 kCosErrorTextBase = 10500;
constexpr ASInt32 kCosSyntaxTextBase = 10750;
constexpr ASInt32 kCosErrorCount = 57;
constexpr ASInt32 kCosSyntaxErrorCount = 52;

// An error of the object layer: 0x4001nnnn.
constexpr ASErrorCode CosError(ASUns32 number) {
  return ASMakeErrorCode(4, kCosErrorSystem, number);
}
// A kind mismatch or recoverable condition of the object layer: 0x2001nnnn.
constexpr ASErrorCode CosRecoverable(ASUns32 number) {
  return ASMakeErrorCode(2, kCosErrorSystem, number);
}
// A syntax error: 0x2002nnnn.
constexpr ASErrorCode CosSyntaxError(ASUns32 number) {
  return ASMakeErrorCode(2, kCosSyntaxSystem, number);
}
// A progress message of the object layer (0x3001nnnn), shown through the error-text lookup.
constexpr ASErrorCode CosMessage(ASUns32 number) {
  return ASMakeErrorCode(3, kCosErrorSystem, number);
}

// Numbers of error system 1.
enum CosErrorNumber : ASUns32 {
  kCosErrNoError = 0x00,
  kCosErrRead = 0x01,
  kCosErrWrite = 0x02,
  kCosErrSyntax = 0x03,
  kCosErrNeedRebuild = 0x04,
  kCosErrRebuildFailed = 0x05,
  kCosErrTempFileOpen = 0x06,
  kCosErrTempFileFull = 0x07,
  kCosErrStreamTooShort = 0x08,
  kCosErrUnknownFilter = 0x09,
  kCosErrTooComplex = 0x0A,
  kCosErrDocTableFull = 0x0B,
  kCosErrNumberRange = 0x0C,
  kCosErrExpectedNull = 0x0D,
  kCosErrExpectedDict = 0x0E,
  kCosErrExpectedArray = 0x0F,
  kCosErrExpectedNumber = 0x10,
  kCosErrExpectedBoolean = 0x11,
  kCosErrExpectedName = 0x12,
  kCosErrExpectedString = 0x13,
  kCosErrExpectedStream = 0x14,
  kCosErrAlreadyContained = 0x15,
  kCosErrInvalidDoc = 0x16,
  kCosErrCannotPerform = 0x17,
  kCosErrArrayBounds = 0x18,
  kCosErrDictKeyNotName = 0x19,
  kCosErrNeedFullSave = 0x1A,
  kCosErrEncryptFilter = 0x1B,
  kCosErrJPEGFilter = 0x1C,
  kCosErrFaxFilter = 0x1D,
  kCosErrLZWFilter = 0x1E,
  kCosErrFlateFilter = 0x1F,
  kCosErrExpectedDirect = 0x20,
  kCosErrBadMasterIndex = 0x21,
  kCosErrObsoleteLinearized = 0x22,
  kCosErrTempFileShort = 0x23,
  kCosErrSaveCancelled = 0x24,
  kCosErrCryptUnsupported = 0x25,
  kCosErrNoStreamKey = 0x26,
  kCosErrFilterRegistered = 0x27,
  kCosErrNoDecodeFilter = 0x28,
  kCosErrNoEncodeFilter = 0x29,
  kCosErrDecryptDenied = 0x2A,
  kCosErrExpectedObjStm = 0x2B,
  kCosErrExpectedIndirect = 0x2C,
  kCosErrExpectedProc = 0x2D,
  kCosErrExpectedCollection = 0x2E,
  kCosErrExpectedCompressed = 0x2F,
  kCosErrExpectedUncompressed = 0x30,
  kCosMsgCopyingFile = 0x31,
  kCosMsgOptimizing = 0x32,
  kCosMsgRemovingUnused = 0x33,
  kCosMsgSavingFile = 0x34,
  kCosErrAlreadyReleased = 0x35,
  kCosErrReplacedOrDestroyed = 0x36,
  kCosErrMemoryManager = 0x37,
  kCosErrNeedXRefStream = 0x38,
};

// Numbers of error system 2.
enum CosSyntaxErrorNumber : ASUns32 {
  kCosSynErrNoError = 0x00,
  kCosSynErrBadHeader = 0x01,
  kCosSynErrNoEOF = 0x02,
  kCosSynErrNoStartXRef = 0x03,
  kCosSynErrStartXRefNotInt = 0x04,
  kCosSynErrNoXRef = 0x05,
  kCosSynErrBadXRefHeader = 0x06,
  kCosSynErrBadXRefEntry = 0x07,
  kCosSynErrTrailerNoDict = 0x08,
  kCosSynErrBadObjLabel = 0x09,
  kCosSynErrUnknownName = 0x0A,
  kCosSynErrUnknownToken = 0x0B,
  kCosSynErrNoEndStream = 0x0C,
  kCosSynErrUnexpectedEndStream = 0x0D,
  kCosSynErrUnterminatedString = 0x0E,
  kCosSynErrStringTooLong = 0x0F,
  kCosSynErrTokenTooLong = 0x10,
  kCosSynErrBadHexChar = 0x11,
  kCosSynErrUnexpectedToken = 0x12,
  kCosSynErrNoEndImage = 0x13,
  kCosSynErrUnexpectedDictEnd = 0x14,
  kCosSynErrUnexpectedArrayEnd = 0x15,
  kCosSynErrBadDict = 0x16,
  kCosSynErrBadObject = 0x17,
  kCosSynErrExpectedDictOrArray = 0x18,
  kCosSynErrBadForeignRef = 0x19,
  kCosSynErrStackUnderflow = 0x1A,
  kCosSynErrBadHintData = 0x1B,
  kCosSynErrBadNameHex = 0x1C,
  kCosSynErrBadNameChar = 0x1D,
  kCosSynErrBadRef = 0x1E,
  kCosSynErrBadXRefStream = 0x1F,
  kCosSynErrUnexpectedEOF = 0x20,
  kCosSynErrNoEOLAfterStream = 0x21,
  kCosSynErrBadObjStm = 0x22,
  kCosSynErrDictKeyNotName = 0x23,
  kCosSynErrExpectedNull = 0x24,
  kCosSynErrExpectedNumber = 0x25,
  kCosSynErrExpectedInteger = 0x26,
  kCosSynErrExpectedReal = 0x27,
  kCosSynErrExpectedNonNegInt = 0x28,
  kCosSynErrExpectedBoolean = 0x29,
  kCosSynErrExpectedName = 0x2A,
  kCosSynErrExpectedString = 0x2B,
  kCosSynErrExpectedDict = 0x2C,
  kCosSynErrExpectedArray = 0x2D,
  kCosSynErrExpectedStream = 0x2E,
  kCosSynErrStreamIllegal = 0x2F,
  kCosSynErrNoLength = 0x30,
  kCosSynErrExpectedIndirect = 0x31,
  kCosSynErrExpectedDirect = 0x32,
  kCosSynErrIllegalIndirectRef = 0x33,
};

static_assert(kCosErrNeedXRefStream + 1 == kCosErrorCount);
static_assert(kCosSynErrIllegalIndirectRef + 1 == kCosSyntaxErrorCount);

// Adds the messages of both systems to the library's string resources (kCosErrorTextBase + n,
// kCosSyntaxTextBase + n).  Runs once per process, also from a static initialiser; the
// module's thread start calls it so a static link keeps the tables.
void CosRegisterErrorTexts();
