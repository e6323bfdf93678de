// The PostScript emitter methods that the font engine's text objects answer (asked per object
// through the binder's GetMethod, member "EmitPS", proc type "KVPSEmitterEmitPSProc").
#pragma once

#include <cstdint>

#include "platform/kernova/kernova.h"
#include "platform/tessel/tessel.h"

// The most code bytes one EmitPS call gives back.
constexpr int32_t kKVPSEmitPieceLimit = 1024;

// EmitPS(text, codes, length, out, room, out length, consumed, component, shift): the codes of
// the downloaded font for the leading codes of the text's font that one component font shows,
// at most room bytes into out; consumed is the number of source bytes they stand for, component
// the component font's index (0 for simple fonts) and shift the component's vertical shift in
// 1/1000 of text space. An error object when the engine refuses.
using KVPSEmitterEmitPSProc = TesselErr (*)(TesselContainer text, const uint8_t* codes,
                                            int32_t length, uint8_t* out, int32_t room,
                                            int32_t* outLength, int32_t* consumed,
                                            int32_t* component, float* shift);

// The stand-in's emitters: a binder container of interface "KVPSEmitterImpl" over a font and its
// encoding (may be null), answering the emitter methods; EmitPS gives the codes as the stand-in's
// generator downloads the font: one-byte codes unchanged, codes under a CMap encoding as two-byte
// glyph ids (the -Identity-H composite), always component 0. Null when the font is not live or
// the binder is unavailable; the caller releases the container.
TesselContainer KernovaNewPSEmitter(KVObject font, KVObject encoding);
