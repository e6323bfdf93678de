// Stand-in for the XMP toolkit: its start and stop entries, its date record, and the proc
// signatures of the members it answers, shared by the stand-in and the client binding.  Procs
// that make or fail answer a binder error object (null: success); yes-or-no answers are a byte
// written through the first argument.  Returned texts stay valid until the unlock named beside.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 1: starts the toolkit with the binder's get-proc function and registers its static
// interfaces and its objects' method sets; nonzero on success.  Counted.
int32_t MorvaXMPInitialize(TesselGetProcFn binderContext, int32_t version, int32_t* outError);
// Ordinal 2: after as many stops as starts, unregisters everything and stops the toolkit.
int32_t MorvaXMPTerminate();

constexpr const char* kMorvaMetaStaticName = "ZMorvaMeta_StaticInterface";
constexpr const char* kMorvaIteratorStaticName = "ZMorvaIterator_StaticInterface";
constexpr const char* kMorvaUtilsStaticName = "ZMorvaUtils_StaticInterface";
// Interface names under which the objects' method sets are registered.
constexpr const char* kMorvaMetaImplName = "MorvaMetaImpl";
constexpr const char* kMorvaIteratorImplName = "MorvaIteratorImpl";
constexpr uint32_t kMorvaMetaStaticCount = 17;
constexpr uint32_t kMorvaIteratorStaticCount = 2;
constexpr uint32_t kMorvaUtilsStaticCount = 44;
constexpr uint32_t kMorvaMetaMethodCount = 40;
constexpr uint32_t kMorvaIteratorMethodCount = 3;

// Option words.
constexpr uint32_t kMorvaArrayUnordered = 0x200;
constexpr uint32_t kMorvaIterLeavesOnly = 0x200;
constexpr uint32_t kMorvaIterIncludeAliases = 0x800;
constexpr uint32_t kMorvaPropIsQualifier = 0x20;
constexpr uint32_t kMorvaSchemaNode = 0x80000000u;  // negative as a signed word
constexpr uint32_t kMorvaSerializePadded = 0;       // writable packet, padding as given
constexpr uint32_t kMorvaSerializeUnpadded = 2;     // writable packet, no padding
constexpr uint32_t kMorvaSerializeText = 5;         // the same, for clients

// The toolkit's date: subSecond is in microseconds; tzSign -1 west, 0 UTC or none, +1 east.
struct MorvaDateTime {
  int32_t year, month, day, hour, minute, second;
  int32_t tzSign, tzHour, tzMinute;
  int32_t subSecond;
};

using MorvaObj = TesselContainer;

// Static interface "ZMorvaMeta_StaticInterface".
using MorvaMeta_NewWithBuffer_Ctor = TesselErr (*)(MorvaObj* out, const char* text,
                                                   uint32_t length);
// Unlocked by UnlockToolkit.
using MorvaMeta_RegisterNamespace_Static = TesselErr (*)(uint8_t* out, const char* nameSpace,
                                                         const char* prefix, const char** text,
                                                         uint32_t* length);
using MorvaMeta_GetNamespacePrefix_Static = TesselErr (*)(uint8_t* found, const char* nameSpace,
                                                          const char** text, uint32_t* length);
using MorvaMeta_UnlockToolkit_Static = TesselErr (*)(uint32_t options);

// Methods of an XMP object; texts unlocked by UnlockObject.
using MorvaMeta_GetProperty_Method = TesselErr (*)(uint8_t* found, MorvaObj object,
                                                   const char* nameSpace, const char* path,
                                                   const char** text, uint32_t* length,
                                                   uint32_t* options);
using MorvaMeta_GetProperty_Date_Method = TesselErr (*)(uint8_t* found, MorvaObj object,
                                                        const char* nameSpace, const char* path,
                                                        MorvaDateTime* date, uint32_t* options);
using MorvaMeta_SetProperty_Method = TesselErr (*)(MorvaObj object, const char* nameSpace,
                                                   const char* path, const char* value,
                                                   uint32_t options);
using MorvaMeta_SetProperty_Date_Method = TesselErr (*)(MorvaObj object, const char* nameSpace,
                                                        const char* path, const MorvaDateTime* date,
                                                        uint32_t options);
using MorvaMeta_DeleteProperty_Method = TesselErr (*)(MorvaObj object, const char* nameSpace,
                                                      const char* path);
using MorvaMeta_DoesPropertyExist_Method = TesselErr (*)(uint8_t* found, MorvaObj object,
                                                         const char* nameSpace, const char* path);
using MorvaMeta_AppendArrayItem_Method = TesselErr (*)(MorvaObj object, const char* nameSpace,
                                                       const char* array, uint32_t arrayOptions,
                                                       const char* value, uint32_t itemOptions);
// Items count from 1.
using MorvaMeta_GetArrayItem_Method = TesselErr (*)(uint8_t* found, MorvaObj object,
                                                    const char* nameSpace, const char* array,
                                                    int32_t index, const char** text,
                                                    uint32_t* length, uint32_t* options);
using MorvaMeta_CountArrayItems_Method = TesselErr (*)(int32_t* count, MorvaObj object,
                                                       const char* nameSpace, const char* array);
using MorvaMeta_UnlockObject_Method = TesselErr (*)(MorvaObj object, uint32_t options);
using MorvaMeta_SerializeToBuffer_Method = TesselErr (*)(MorvaObj object, const char** text,
                                                         uint32_t* length, uint32_t options,
                                                         const char* newline, const char* indent,
                                                         int32_t baseIndent, uint32_t padding);

// Static interface "ZMorvaIterator_StaticInterface"; a null property iterates the namespace.
using MorvaIterator_NewObjIter_Ctor = TesselErr (*)(MorvaObj* out, MorvaObj object,
                                                    const char* nameSpace, const char* property,
                                                    uint32_t options);
// Methods of an iterator; texts unlocked by Unlock.  A null value text leaves the value as is.
using MorvaIterator_Next_Method = TesselErr (*)(uint8_t* found, MorvaObj iterator,
                                                const char** nameSpace, uint32_t* nameSpaceLength,
                                                const char** path, uint32_t* pathLength,
                                                const char** value, uint32_t* valueLength,
                                                uint32_t* options);
using MorvaIterator_Skip_Method = TesselErr (*)(MorvaObj iterator, uint32_t options);
using MorvaIterator_Unlock_Method = TesselErr (*)(MorvaObj iterator, uint32_t options);

// Static interface "ZMorvaUtils_StaticInterface"; texts unlocked by UnlockUtils.
using MorvaUtils_CatenateArrayItems_Static = TesselErr (*)(MorvaObj object, const char* nameSpace,
                                                           const char* array, const char* separator,
                                                           const char* quotes, uint32_t options,
                                                           const char** text, uint32_t* length);
using MorvaUtils_SeparateArrayItems_Static = TesselErr (*)(MorvaObj object, const char* nameSpace,
                                                           const char* array, uint32_t options,
                                                           const char* text);
using MorvaUtils_InitializeDerivedDocument_Static = TesselErr (*)(MorvaObj object,
                                                                  const char* value, MorvaObj other,
                                                                  int32_t options);
using MorvaUtils_UnlockUtils_Static = TesselErr (*)(uint32_t options);

// Test hooks and audit.
void MorvaXMPTestFailMember(const char* member);  // that member answers an error object
void MorvaXMPTestClearHooks();
int32_t MorvaXMPTestLiveObjects();  // XMP objects and iterators alive
