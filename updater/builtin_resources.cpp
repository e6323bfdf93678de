// The resources compiled into the program. The built libraries are taken in
// whole at build time; the paths come from the build (STOWGEN_*_FILE).
#include <cstdint>
#include <iterator>

#include "updater/stowgen.h"

// Places one file's bytes in read-only data between two labels, for calder stowgen_calder_start
// and stowgen_calder_end, and declares both as arrays so that C++ can take their addresses. The
// extern "C" keeps the declared names unmangled, since they must match the assembler labels
// exactly. The file argument has to be a string literal because it is joined to the text around
// it, and .previous returns the assembler to the section it was in, so that what follows does not
// land in .rodata.
#define STOWGEN_EMBED(name, file)                    \
  __asm__(                                           \
      ".section .rodata\n"                           \
      ".balign 16\n"                                 \
      ".hidden stowgen_" #name                       \
      "_start\n"                                     \
      ".hidden stowgen_" #name                       \
      "_end\n"                                       \
      ".global stowgen_" #name                       \
      "_start\n"                                     \
      ".global stowgen_" #name                       \
      "_end\n"                                       \
      "stowgen_" #name                               \
      "_start:\n"                                    \
      ".incbin \"" file                              \
      "\"\n"                                         \
      "stowgen_" #name                               \
      "_end:\n"                                      \
      ".previous\n");                                \
  extern "C" const uint8_t stowgen_##name##_start[]; \
  extern "C" const uint8_t stowgen_##name##_end[];

STOWGEN_EMBED(calder, STOWGEN_CALDER_FILE)
STOWGEN_EMBED(kavrin, STOWGEN_KAVRIN_FILE)
STOWGEN_EMBED(ostrel, STOWGEN_OSTREL_FILE)
STOWGEN_EMBED(fennel, STOWGEN_FENNEL_FILE)
STOWGEN_EMBED(sequora, STOWGEN_SEQUORA_FILE)

namespace stowgen {

namespace {

// The size is the distance between the two labels, so it follows the embedded file with no length
// kept by hand; the name must be one already given to STOWGEN_EMBED.
#define STOWGEN_RESOURCE(id, name)                                                                 \
  Resource {                                                                                       \
    id, stowgen_##name##_start, static_cast<size_t>(stowgen_##name##_end - stowgen_##name##_start) \
  }

// The two outside libraries cannot be carried by this build; their places
// hold a short note instead.
constexpr char kGravletNote[] =
    "Placeholder for Gravlet.dll, an outside library that this build does not carry.\n";
constexpr char kInstrumentNote[] =
    "Placeholder for EyeOne_iSis.dll, an outside maker's instrument library that this build "
    "does not carry.\n";
// The device-series file, byte for byte (79 bytes, CR LF line ends).
constexpr char kDeviceSeries[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<DeviceSeries strVersion=\"6.6.10.3\"/>\r\n";

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

}  // namespace

ResourceTable BuiltInResources() {
  // Static, so that the entries outlive the call. Text entries take one off sizeof to leave out
  // the terminating NUL: kDeviceSeries is an array of 80 bytes, of which 79 are the file.
  static const Resource kResources[] = {
      STOWGEN_RESOURCE(129, calder),
      STOWGEN_RESOURCE(137, kavrin),
      {138, Bytes(kGravletNote), sizeof kGravletNote - 1},
      {168, Bytes(kInstrumentNote), sizeof kInstrumentNote - 1},
      STOWGEN_RESOURCE(169, ostrel),
      STOWGEN_RESOURCE(171, fennel),
      STOWGEN_RESOURCE(172, sequora),
      {133, Bytes(kDeviceSeries), sizeof kDeviceSeries - 1},
  };
  return kResources;
}

}  // namespace stowgen
