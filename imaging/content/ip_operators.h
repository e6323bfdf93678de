// The content operator table: one record per operator keyword, shared by the parser, which
// compiles operators by their index, and the content machine, which plays them back.
#pragma once

#include "cos/cos.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_cspace_cache.h"
#include "support/core/as_containers.h"
#include "support/core/as_functable.h"
#include "support/core/as_types.h"

class IPParser;

// Operand type codes of the parser's operand stack.
enum : ASUns16 {
  kIPInteger = 30001,
  kIPReal = 30002,
  kIPName = 30003,
  kIPString = 30004,
  kIPObject = 30005,
  kIPArray = 30006,
  kIPKeyword = 30007,
  kIPMark = 30008,
  kIPAnyType = 30009,  // accepted by every check; never on the stack
};

// An operand exactly as compiled content stores it in array records (8 bytes).
struct IPOperand {
  ASInt32 value;  // integer, float bits, name number, offset, object index or operator index
  ASUns16 type;
  ASUns16 zero;
};
static_assert(sizeof(IPOperand) == 8);

using IPParserHandler = void (IPParser::*)();
using IPMachineHandler = void (IPMachine::*)();

struct IPOperatorRec {
  const char* name;
  const char* signature;  // null for operators without operands
  ASInt32 signatureLength;
  IPParserHandler parserHandler;
  IPMachineHandler machineHandler;
  ASInt32 index;  // the operator code in compiled content
  ASInt32 next;   // next record of the same bucket, 0 at the end
};

// Operator codes in compiled content.
enum : ASUns16 {
  kIPOpb = 1,
  kIPOpB = 2,
  kIPOpbStar = 3,
  kIPOpBStar = 4,
  kIPOpBDC = 5,
  kIPOpBI = 6,
  kIPOpBMC = 7,
  kIPOpBT = 8,
  kIPOpBX = 9,
  kIPOpc = 10,
  kIPOpcs = 11,
  kIPOpCS = 12,
  kIPOpcm = 13,
  kIPOpd = 14,
  kIPOpd0 = 15,
  kIPOpd1 = 16,
  kIPOpDo = 17,
  kIPOpDP = 18,
  kIPOpEMC = 19,
  kIPOpET = 20,
  kIPOpEX = 21,
  kIPOpf = 22,
  kIPOpfStar = 23,
  kIPOpF = 24,
  kIPOpfalse = 25,
  kIPOpg = 26,
  kIPOpG = 27,
  kIPOpgs = 28,
  kIPOph = 29,
  kIPOpi = 30,
  kIPOpID = 31,
  kIPOpj = 32,
  kIPOpJ = 33,
  kIPOpk = 34,
  kIPOpK = 35,
  kIPOpl = 36,
  kIPOpm = 37,
  kIPOpM = 38,
  kIPOpMP = 39,
  kIPOpn = 40,
  kIPOpnull = 41,
  kIPOpPS = 42,
  kIPOpq = 43,
  kIPOpQ = 44,
  kIPOpre = 45,
  kIPOpri = 46,
  kIPOprg = 47,
  kIPOpRG = 48,
  kIPOps = 49,
  kIPOpS = 50,
  kIPOpsc = 51,
  kIPOpSC = 52,
  kIPOpscn = 53,
  kIPOpSCN = 54,
  kIPOpsh = 55,
  kIPOpTc = 56,
  kIPOpTd = 57,
  kIPOpTD = 58,
  kIPOpTf = 59,
  kIPOpTj = 60,
  kIPOpTJ = 61,
  kIPOpTL = 62,
  kIPOpTm = 63,
  kIPOpTr = 64,
  kIPOptrue = 65,
  kIPOpTs = 66,
  kIPOpTw = 67,
  kIPOpTz = 68,
  kIPOpTStar = 69,
  kIPOpv = 70,
  kIPOpw = 71,
  kIPOpW = 72,
  kIPOpWStar = 73,
  kIPOpy = 74,
  kIPOpQuote = 75,
  kIPOpDoubleQuote = 76,
  kIPOpArrayOpen = 77,
  kIPOpArrayClose = 78,
  kIPOpDictOpen = 79,
  kIPOpDictClose = 80,
  kIPOpPath = 81,
  kIPOpSwitch = 82,
};
constexpr ASInt32 kIPOperatorCount = 82;
constexpr ASInt32 kIPBucketCount = 256;

// The imaging module's per-thread state.
struct IEResCache;
class CPerPageCache;

struct ImagingThreadState {
  ASArray* operators;  // IPOperatorRec, record 0 empty
  ASInt32* buckets;    // kIPBucketCount chain heads
  ASInt32 longestSignature;
  IEResCache* resCache;  // made by the thread's first cached resource
  void* containerMap;    // IEContainerMap, made with the cache
  void* keyHashes;       // IEKeyHashes, made with the cache
  ASUns16 bindingEnabled;
  CPerPageCache* perPageCache;        // the thread's per-page cache, capacity 16
  ASFuncTableServer pageContentServer;  // "PagePDEContent"
  ASFuncTable pageContentTables[2];     // its two editions, built on first request
  // The content machine's thread state, made by IPMachineThreadStart.
  CosObj machineNames[9];       // DeviceGray ... __WorkingCachedColor
  struct CSpaceCache* cspaceCache;
  CTesselContainerRef* defaultFunction;  // 0 everywhere on [0, 1]
  ASUns32 lastPoll;             // tick of the last progress poll
  ASUns16 machineStarted;
  struct PageContentCache* pageContentCache;  // editable page contents, made by its start
  struct IEIdleForms* idleForms;  // forms drawn that keep compiled content, made by the first
  struct EGStateMemo* egStateMemo;  // the last plain graphics-state record, made by the first
};


// The thread's state, made empty when missing.
ImagingThreadState* IPThreadState();
// Frees the per-page cache a thread stopped without the core's stop still holds.
void IPThreadCachesFree(ImagingThreadState* state);

// Per-thread start and stop of the table; a second start keeps the table it has.
void IPOperatorTableInit();
void IPOperatorTableTerm();
void IPRegisterOperators(ASArray* table, ASInt32* buckets);
void IPAddOperator(const char* signature, ASArray* table, ASInt32* buckets, const char* name,
                   IPParserHandler parserHandler, IPMachineHandler machineHandler);
ASUns32 IPOperatorHash(const char* name);
// Borrowed from the thread's table; null when the name is not an operator.
IPOperatorRec* IPLookupOperator(const char* name);
// The record of an operator code; null outside 1..82 or without a table.
IPOperatorRec* IPOperatorAt(ASInt32 index);
ASInt32 IPLongestSignature();
// Converts an integer to a real in place when a real is wanted; raises 0x20070002 on a mismatch.
void IPCheckOperandTypes(IPOperand* operand, ASUns16 wanted);
