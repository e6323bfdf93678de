// The "Cos" function table: its server in the thread's object-layer state, the table built on
// the first acceptable request, and the entries in their fixed order.
#include "cos/cos_function_table.h"

#include "cos/cos_copy.h"
#include "cos/cos_document.h"
#include "cos/cos_private.h"
#include "cos/cos_save.h"
#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"

namespace {

// Fills entry 74, so that number can be called without effect and the entries after it keep their
// numbers.
void NoOp() {}

// Accepts any function pointer type, so the list below can mix signatures. The conversion drops
// the signature, which means callers through the table must know each entry's real type.
ASFuncTableProc Entry(auto* fn) { return ASFuncTableProcOf(fn); }

// Entries 1 to 103 in number order.
const ASFuncTableProc* Entries() {
  // Position is the contract: the element at index i is served as selector i + 1, and modules call
  // by number. Inserting or removing a line in the middle would shift every later entry onto the
  // wrong function. A list shorter than the declared count would still compile and leave null
  // pointers at the end, so the count and the list must change together. The array is initialised
  // once, on the first call, and then shared by all threads.
  static const ASFuncTableProc entries[kCosFunctionTableCount] = {
      Entry(&CosObjEqual),                                 // 1
      Entry(&CosObjGetType),                               // 2
      Entry(&CosObjIsIndirect),                            // 3
      Entry(&CosObjEnum),                                  // 4
      Entry(&CosObjGetDoc),                                // 5
      Entry(&CosNewNull),                                  // 6
      Entry(&CosNewInteger),                               // 7
      Entry(&CosNewFixed),                                 // 8
      Entry(&CosNewBoolean),                               // 9
      Entry(&CosNewName),                                  // 10
      Entry(&CosNewString),                                // 11
      Entry(&CosNewArray),                                 // 12
      Entry(&CosNewDict),                                  // 13
      Entry(&CosNewStream),                                // 14
      Entry(&CosObjDestroy),                               // 15
      Entry(&CosIntegerValue),                             // 16
      Entry(&CosFixedValue),                               // 17
      Entry(&CosBooleanValue),                             // 18
      Entry(&CosNameValue),                                // 19
      Entry(&CosStringValue),                              // 20
      Entry(&CosDictGet),                                  // 21
      Entry(&CosDictPut),                                  // 22
      Entry(&CosDictRemove),                               // 23
      Entry(&CosDictKnown),                                // 24
      Entry(&CosArrayGet),                                 // 25
      Entry(&CosArrayPut),                                 // 26
      Entry(&CosArrayInsert),                              // 27
      Entry(&CosArrayRemove),                              // 28
      Entry(&CosArrayLength),                              // 29
      Entry(&CosStreamLength),                             // 30
      Entry(&CosStreamDict),                               // 31
      Entry(&CosStreamOpenStm),                            // 32
      Entry(&CosStreamPos),                                // 33
      Entry(&CosDocGetRoot),                               // 34
      Entry(&CosDocGetInfoDict),                           // 35
      Entry(&CosCryptBufferRC4),                           // 36
      Entry(&CosCryptBufferRC4),                           // 37
      Entry(&CosDocOpenWithParams),                        // 38
      Entry(&CosDocClose),                                 // 39
      Entry(&CosDocCreate),                                // 40
      Entry(&CosDocSaveToFile),                            // 41
      Entry(&CosDocSetDirty),                              // 42
      Entry(&CosObjGetID),                                 // 43
      Entry(&CosObjGetGeneration),                         // 44
      Entry(&CosDocGetObjByID),                            // 45
      Entry(&CosDocSaveWithParams),                        // 46
      Entry(&CosDocEnumRevisions),                         // 47
      Entry(&CosStringSetHexFlag),                         // 48
      Entry(&CosStringGetHexFlag),                         // 49
      Entry(&CosObjHash),                                  // 50
      Entry(&CosObjCopy),                                  // 51
      Entry(&CosArrayRemoveAt),                            // 52
      Entry(&CosDocEnumIndirect),                          // 53
      Entry(&CosCryptMaxVersion),                          // 54
      Entry(&CosCryptMaxKeyLength),                        // 55
      Entry(&CosCryptVersionMaxKeyLength),                 // 56
      Entry(&CosCopyStringValue),                          // 57
      Entry(&CosCopyStringValueToBuffer),                  // 58
      Entry(&CosDocGetID),                                 // 59
      Entry(&CosObjCmp),                                   // 60
      Entry(&CosRaiseCacheBudget),                         // 61
      Entry(&CosObjGetFilePosition),                       // 62
      Entry(&CosObjIsCompressed),                          // 63
      Entry(&CosDocNewObjCollection),                      // 64
      Entry(&CosObjCollectionIsNull),                      // 65
      Entry(&CosObjGetCollection),                         // 66
      Entry(&CosObjSetCollection),                         // 67
      Entry(&CosObjRemoveFromCollection),                  // 68
      Entry(&CosObjSetCompressible),                       // 69
      Entry(&CosObjIsCompressible),                        // 70
      Entry(&CosObjCollectionSize),                        // 71
      Entry(&CosObjCollectionEqual),                       // 72
      Entry(&CosObjCollectionEnum),                        // 73
      Entry(&NoOp),                                        // 74
      Entry(&CosDocUsesXRefStreams),                       // 75
      Entry(&CosDocHasXRefStm),                            // 76
      Entry(&CosNewInteger64),                             // 77
      Entry(&CosInteger64Value),                           // 78
      Entry(&CosNewFloat),                                 // 79
      Entry(&CosFloatValue),                               // 80
      Entry(&CosDictGetByNameObj),                         // 81
      Entry(&CosDictKnownByNameObj),                       // 82
      Entry(&CosDictPutByNameObj),                         // 83
      Entry(&CosDictRemoveByNameObj),                      // 84
      Entry(&CosDictGetByString),                          // 85
      Entry(&CosDictKnownByString),                        // 86
      Entry(&CosDictPutByString),                          // 87
      Entry(&CosDictRemoveByString),                       // 88
      Entry(&CosDictMarkKey),                              // 89
      Entry(&CosDictIsKeyMarked),                          // 90
      Entry(&CosArrayMarkIndex),                           // 91
      Entry(&CosArrayIsIndexMarked),                       // 92
      Entry(&CosObjAcquire),                               // 93
      Entry(&CosObjRelease),                               // 94
      Entry(&CosNewNameFromString),                        // 95
      Entry(&CosCopyNameString),                           // 96
      Entry(&CosDocEnumRevisionsEx),                       // 97
      Entry(&CosNumberFitsInteger),                        // 98
      Entry(&CosNumberFitsFixed),                          // 99
      Entry(&CosObjGetFilePosition64),                     // 100
      Entry(&CosNewStream64),                              // 101
      Entry(&CosStreamLength64),                           // 102
      Entry(&CosStreamPos64),                              // 103
  };
  return entries;
}

}  // namespace

// Makes an empty table of the declared size and version, then fills it one selector at a time. The
// new table belongs to the caller, which has to store or destroy it; CosFunctionTableProvide keeps
// it in the thread state.
ASFuncTable CosFunctionTable_Build(ASFuncTableServer server) {
  // States its own size along with the entry count and version. The count here and the loop bound
  // below are the same constant, so each selector set lies within the requested size.
  const ASFuncTableRequest request = {sizeof(ASFuncTableRequest), kCosFunctionTableCount,
                                      kCosFunctionTableVersion};
  ASFuncTable table = ASFuncTableNew(server, &request);
  try {
    // The host extension is fetched once and used to wrap each procedure before it goes into the
    // table.
    ASExtension host = ASGetHostExtension();
    const ASFuncTableProc* entries = Entries();
    // Selectors start at 1 and the array at 0: selector 1 takes entries[0] and selector 103 takes
    // entries[102].
    for (ASUns32 selector = 1; selector <= kCosFunctionTableCount; ++selector)
      ASFuncTableReplaceEntry(table, selector, ASExtensionWrapProc(host, entries[selector - 1]), 0);
  } catch (...) {
    // An exception part way through would otherwise leak a half-filled table, so it is destroyed
    // before the exception goes on.
    ASFuncTableDestroy(table);
    throw;
  }
  return table;
}

// Any accepted version gets the same table: a request for 0x60000 is served like one for 0x70000,
// while 0x70001 gets null. The refusal comes before the thread state is touched, so it never
// causes a build.
ASFuncTable CosFunctionTableProvide(ASFuncTableServer server, ASUns32 version, void*) {
  if (static_cast<ASInt32>(version) < 0 || version > kCosFunctionTableVersion) return nullptr;
  // A thread without object-layer state gets null here; asking for the table does not set that
  // state up.
  CosThreadState* state = CosThreadStateGet(false);
  if (!state) return nullptr;
  // The field is assigned only when the build returns. If it raises, the field stays null and the
  // next request tries again.
  if (!state->table) state->table = CosFunctionTable_Build(server);
  return static_cast<ASFuncTable>(state->table);
}

// Works on the current thread's table and ignores both arguments, which is why
// CosFunctionTableServerDestroy can call it with nulls. Calling it twice is harmless, because the
// second call finds the field already null.
void CosFunctionTableDestroy(ASFuncTableServer, void*) {
  CosThreadState* state = CosThreadStateGet(false);
  if (!state || !state->table) return;
  ASFuncTableDestroy(static_cast<ASFuncTable>(state->table));
  // Without this reset a later request would be handed the destroyed table.
  state->table = nullptr;
}

// Creates the thread state if needed and registers one server per thread; repeated calls leave the
// existing server alone. The table itself is not built here but in CosFunctionTableProvide.
void CosFunctionTableRegister() {
  CosThreadState* state = CosThreadStateGet(true);
  if (state->tableServer) return;
  state->tableServer =
      ASFuncTableServerNew("Cos", CosFunctionTableProvide, CosFunctionTableDestroy, nullptr);
}

// Takes down the server first and then whatever table remains, the reverse of the order in which
// they were made. It does nothing on a thread that never registered, and after it
// CosFunctionTableRegister can make a new server.
void CosFunctionTableServerDestroy() {
  CosThreadState* state = CosThreadStateGet(false);
  if (!state || !state->tableServer) return;
  auto* server = static_cast<ASFuncTableServer>(state->tableServer);
  // Cleared before the destroy call, so code that runs during it no longer finds the server
  // through the state. The local copy keeps the pointer for that call.
  state->tableServer = nullptr;
  ASFuncTableServerDestroy(server);
  // A server that never ran its destroy procedure leaves the table to us.
  CosFunctionTableDestroy(nullptr, nullptr);
}

// ---- Compression marks -----------------------------------------------------------------------

ASBool CosObjIsCompressed(CosObj obj) {
  // Direct objects and null answer 0 without a master lookup.
  if (!obj.indirect || CosObjIsNull(obj)) return 0;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  // The generation must match as well as the slot: a handle of generation 0 to a master now at
  // generation 1 refers to an earlier object, so it is reported as not compressed. Free masters
  // answer 0 too.
  if (!master || master->state == kCosMasterFree || master->generation != obj.generation) return 0;
  return master->IsCompressed() ? 1 : 0;
}

// Changes the mark on the object's master, so the setting is shared by all handles to that object.
// Direct objects are ignored without an error.
void CosObjSetCompressible(CosObj obj, ASUns16 flag) {
  if (!obj.indirect) return;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  // Streams are left unmarked, since PDF does not allow a stream to be stored inside an object
  // stream.
  if (!master || master->Kind() == CosStream) return;
  // An object already in a collection is taken out before its mark is cleared, so it does not stay
  // a member while marked as not compressible. Setting the mark only permits compression and adds
  // the object to no collection.
  if (!flag && master->IsCompressed()) CosObjRemoveFromCollection(obj);
  master->SetCompressible(flag != 0);
}

ASBool CosObjIsCompressible(CosObj obj) {
  // Direct scalars are answered before any master is looked up.
  if (CosObjIsDirectScalar(obj)) return 0;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  // Reports the permission set by CosObjSetCompressible, not the present state: an object can be
  // compressible while CosObjIsCompressed still answers 0. A missing master counts as not
  // compressible.
  return master && master->IsCompressible() ? 1 : 0;
}
