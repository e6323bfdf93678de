// The predefined halftone spot functions, built per thread as calculator functions.
#include <atomic>
#include <cstring>

#include "frame/colour/colour_layer.h"
#include "frame/colour/colour_private.h"
#include "frame/colour/colour_state.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// A body has no opening brace but must keep its closing one, which marks the end of the procedure
// for the reader. An entry's name becomes the key of the built function in the thread's table.
struct SpotFunction {
  const char* name;
  const char* body;  // the procedure's text after its opening brace
};

// Default and Identity have no procedure of their own and are never built.
constexpr SpotFunction kSpotFunctions[] = {
    {"CosineDot", "180 mul cos exch 180 mul cos add 2 div}"},
    {"Cross", "abs exch abs 2 copy gt { exch } if pop neg }"},
    {"Default", "}"},
    {"Diamond",
     "abs exch abs 2 copy add .75 le { dup mul exch dup mul add 1 exch sub } {2 copy add 1.23 le "
     "{.85 mul add 1 exch sub } {1 sub dup mul exch 1 sub dup mul add 1 sub} ifelse}ifelse }"},
    {"DoubleDot", "360 mul sin 2 div exch 360 mul sin 2 div add }"},
    {"Double", "360 mul sin 2 div exch 2 div 360 mul sin 2 div add }"},
    {"EllipseA", "dup mul .9 mul exch dup mul add 1 exch sub }"},
    {"EllipseB", "dup 5 mul 8 div mul exch dup mul exch add sqrt 1 exch sub }"},
    {"EllipseC", "dup mul exch dup mul .9 mul add 1 exch sub }"},
    {"Ellipse",
     "abs exch abs 2 copy 3 mul exch 4 mul add 3 sub dup 0 lt {pop dup mul exch .75 div dup mul "
     "add 4 div 1 exch sub}{dup 1 gt {pop 1 exch sub dup mul exch 1 exch sub .75 div dup mul add "
     "4 div 1 sub }{.5 exch sub exch pop exch pop}ifelse}ifelse }"},
    {"Identity", "}"},
    {"InvertedDoubleDot", "360 mul sin 2 div exch 360 mul sin 2 div add neg }"},
    {"InvertedDouble", "360 mul sin 2 div exch 2 div 360 mul sin 2 div add neg}"},
    {"InvertedEllipseA", "dup mul .9 mul exch dup mul add 1 sub }"},
    {"InvertedEllipseC", "dup mul exch dup mul .9 mul add 1 sub }"},
    {"InvertedSimpleDot", "dup mul exch dup mul add 1 sub }"},
    {"LineX", "pop }"},
    {"LineY", "exch pop }"},
    {"Line", "exch pop abs neg }"},
    {"Rhomboid", "abs exch abs 0.9 mul add 2 div }"},
    {"Round",
     "abs exch abs 2 copy add 1 le {dup mul exch dup mul add 1 exch sub} {1 sub dup mul exch 1 "
     "sub dup mul add 1 sub } ifelse}"},
    {"SimpleDot", "dup mul exch dup mul add 1 exch sub }"},
    {"Square", "abs exch abs 2 copy lt { exch } if pop neg }"},
};
// Of the 23 entries two are skipped by CoreBuildSpotFunctions, so a filled table has 21 keys.
static_assert(sizeof kSpotFunctions / sizeof kSpotFunctions[0] == 23);

// The result is empty when the stream cannot be opened, no reader is installed or the reader
// raises. One bad body therefore does not stop the others from being built.
CTesselContainerRef BuildOne(const char* body) {
  CTesselContainerRef function;
  ASStm stream = nullptr;
  // A body that does not build leaves its entry empty.
  ASCatchToCode([&] {
    stream = ASMemStmOpenRead(body, static_cast<int32_t>(std::strlen(body)));
    if (stream) function = ColourReadCalculatorFunction(stream);
  });
  // The stream is declared outside the caught block so that it is closed here even when reading
  // raised an error.
  if (stream) ASStmClose(stream);
  return function;
}

// One reader serves the whole process, whereas the functions built with it belong to each thread's
// record; hence the atomic.
std::atomic<ColourCalculatorReaderProc> gCalculatorReader{nullptr};

}  // namespace

// Install the reader before a thread first builds its spot functions. CoreSpotFunctionName does
// not rebuild a table marked as filled, so functions built without a reader stay empty there.
void ColourSetCalculatorReader(ColourCalculatorReaderProc reader) {
  gCalculatorReader.store(reader);
}

CTesselContainerRef ColourReadCalculatorFunction(ASStm stream) {
  // The pointer is loaded once, so the one tested is the one called even if another thread
  // replaces it in between.
  ColourCalculatorReaderProc reader = gCalculatorReader.load();
  return reader ? reader(stream) : CTesselContainerRef();
}

// Calling this again replaces the held functions with new objects, and CoreSpotFunctionName then
// no longer recognises the earlier ones.
void CoreBuildSpotFunctions(CoreThreadGlobals* record) {
  if (!record) return;
  for (const SpotFunction& spot : kSpotFunctions) {
    if (std::strcmp(spot.name, "Default") == 0 || std::strcmp(spot.name, "Identity") == 0) continue;
    record->spotFunctions[ASAtomFromString(spot.name)] = BuildOne(spot.body);
  }
  // The mark is set even if some or all bodies failed, so failures are not retried at every
  // lookup.
  record->spotFunctionsFilled = 1;
}

// Functions are recognised by identity, not by content: only the very object held in this thread's
// table gives a name. An equal function read from elsewhere, or one from another thread's table,
// gives ASAtomNull.
ASAtom CoreSpotFunctionName(const CTesselContainerRef& function) {
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  if (!g.spotFunctionsFilled) CoreBuildSpotFunctions(&g);
  // This test must come before the search, because an entry whose body failed to build is empty
  // too and could otherwise lend its name to an empty function.
  if (function.Empty()) return ASAtomNull;
  for (const auto& [name, held] : g.spotFunctions)
    if (held.Get() == function.Get()) return name;
  return ASAtomNull;
}
