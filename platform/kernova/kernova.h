// Stand-in for the font engine Kernova: the entries the library start and stop call.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Ordinal 1: starts the engine with the binder's get-proc function and three option words;
// non-zero on success.
int32_t KernovaStart(TesselGetProcFn getProc, int32_t cacheOption, int32_t option2,
                     int32_t option3);
// Ordinal 3.
int32_t KernovaStop();

// ---- Proc signatures of the engine's named interfaces ----
// Engine objects are opaque and counted through "KVBaseInterface". Procs that make something take
// the output address (set to null first) and return an error object of the binder, null on
// success; the text and text-list creators take it last, everything else first.
using KVObject = void*;

using KVBaseAddRefProc = int32_t (*)(KVObject object);  // 0: the reference was refused
using KVBaseReleaseProc = void (*)(KVObject object);

using KVNewTextProcV3 = TesselErr (*)(KVObject font, void* callbacks, int32_t layout1,
                                      int32_t layout2, KVObject* out);
using KVNewTextListProc = TesselErr (*)(KVObject fontInstance, void* callbacks, int32_t count,
                                        KVObject* out);
using KVNewTextListEmptyProc = TesselErr (*)(KVObject* out);

using KVFontDictNewFontProc = TesselErr (*)(KVObject* out, TesselContainer dataStore,
                                            KVObject options, KVObject fontSet, int32_t flags);
using KVFontDictNewFauxFontProc = TesselErr (*)(KVObject* out, KVObject fontValues,
                                                KVObject fontSet);
using KVFontDictNewSyntheticFontProc = TesselErr (*)(KVObject* out, KVObject base, float boldness,
                                                     float slant, int32_t style);
using KVFontDictNewCompositeFontProc = TesselErr (*)(KVObject* out, KVObject components,
                                                     KVObject encoding, int32_t flags);
using KVFontDictNewCopiedFontProc = TesselErr (*)(KVObject* out, KVObject font, int32_t flags);
using KVFontDictGetFontNameProc = TesselErr (*)(KVObject font, TesselAtom* out);
// Family, style and full name: success is set to 1 when a name was written.
using KVFontDictGetNameTextProc = TesselErr (*)(KVObject font, char* buffer, int32_t size,
                                                uint8_t flag, uint8_t* success);
using KVFontDictGetPlatformMenuNameProc = TesselErr (*)(KVObject font, int32_t platform,
                                                        int32_t script, char* buffer, int32_t size,
                                                        uint8_t* success);
using KVFontDictGetROSProc = TesselErr (*)(KVObject font, TesselAtom* registry,
                                           TesselAtom* ordering, int32_t* supplement, uint8_t* has);
using KVFontDictGetNthComposedComponentProc = TesselErr (*)(KVObject font, int32_t n,
                                                            KVObject* out);
using KVFontDictStreamForPDFProc = TesselErr (*)(KVObject font, void* stream, int32_t v1,
                                                 int32_t v2, int32_t v3, int32_t v4, int32_t v5);
using KVComponentFontsAddProc = TesselErr (*)(KVObject components, KVObject font, int32_t v1,
                                              int32_t v2);

using KVEncodingNewFromPreDefProc = TesselErr (*)(KVObject* out, int32_t which);
using KVEncodingNewFromKVCMapProc = TesselErr (*)(KVObject* out, KVObject cmap);
using KVEncodingNewFromGlyphNamesProc = TesselErr (*)(KVObject* out, const char* const* names,
                                                      int32_t count, uint8_t flag);
using KVEncodingNewFromCodePageProc = TesselErr (*)(KVObject* out, int32_t codePage);
using KVEncodingNewFromcmapProc = TesselErr (*)(KVObject* out, KVObject font, int32_t platform,
                                                int32_t encoding);
using KVEncodingNewInstanceProc = TesselErr (*)(KVObject* out, KVObject encoding, KVObject font);

using KVPSFontGeneratorNewProc = TesselErr (*)(KVObject* out, void* stream, int32_t flags);

using KVFontSetNewProc = TesselErr (*)(KVObject* out, uint8_t flag);
using KVFontSetAddFontProc = TesselErr (*)(KVObject set, KVObject font, uint8_t flag);
using KVFontSetRemoveFontProc = TesselErr (*)(KVObject set, KVObject font);
using KVFontSetFindFontSimpleProc = TesselErr (*)(KVObject set, const char* name, int32_t options,
                                                  KVObject* font, TesselAtom* matched);
using KVFontSetFindFontProc = TesselErr (*)(KVObject set, const void* search, KVObject* font,
                                            TesselAtom* matched);
using KVFontSetFindFontByIDProc = TesselErr (*)(KVObject set, int32_t id, KVObject* font,
                                                int32_t reserved);
using KVFontSetFindCMapProc = TesselErr (*)(KVObject set, const char* name, KVObject* cmap,
                                            int32_t reserved);
// Registers font folders of a file system: count paths (second paths may be null).
using KVFontSetAddDirectoriesProc = TesselErr (*)(KVObject set, int32_t count,
                                                  const char* const* paths,
                                                  const char* const* secondPaths, int32_t flag,
                                                  int32_t kind);

using KVFamilyGetNthFontProc = TesselErr (*)(KVObject family, int32_t n, KVObject* out);
