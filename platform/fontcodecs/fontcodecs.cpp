// The libpng and Brotli functions FreeType's archive calls, forwarded to the libraries opened on
// the first call (see README.md). FreeType only reaches them for a PNG glyph bitmap or a WOFF2
// font; every other process leaves both libraries unmapped.
#include <brotli/decode.h>
#include <png.h>

#include <cstdlib>

#include "platform/loader/lazy_library.h"

namespace {

// Each forwarder has the name and signature of the library function it stands for, fetches a table
// of function pointers and calls the entry of the same name. There is one table per library,
// filled by name through LazyLibraryTable. The two calls that can come first,
// png_create_read_struct and BrotliDecoderDecompress, check for a null table and answer with their
// library's own failure value. The other PNG forwarders go through Made() without a check, so they
// rely on a reader that already exists. The list here yields both the table's members and their
// lookups; a further PNG function needs an entry here and a forwarder below.
#define FONTCODECS_PNG_FUNCTIONS(X) \
  X(png_create_info_struct)         \
  X(png_create_read_struct)         \
  X(png_destroy_read_struct)        \
  X(png_error)                      \
  X(png_get_IHDR)                   \
  X(png_get_error_ptr)              \
  X(png_get_io_ptr)                 \
  X(png_get_valid)                  \
  X(png_read_end)                   \
  X(png_read_image)                 \
  X(png_read_info)                  \
  X(png_read_update_info)           \
  X(png_set_expand_gray_1_2_4_to_8) \
  X(png_set_filler)                 \
  X(png_set_gray_to_rgb)            \
  X(png_set_interlace_handling)     \
  X(png_set_longjmp_fn)             \
  X(png_set_packing)                \
  X(png_set_palette_to_rgb)         \
  X(png_set_read_fn)                \
  X(png_set_read_user_transform_fn) \
  X(png_set_strip_16)               \
  X(png_set_tRNS_to_alpha)          \
  /* the list ends here */

struct PngEntries {
// For png_error this gives decltype(&::png_error) png_error = nullptr, so the pointer's type
// follows png.h. The leading :: picks the library's function rather than the member of the same
// name.
#define FONTCODECS_MEMBER(name) decltype(&::name) name = nullptr;
  FONTCODECS_PNG_FUNCTIONS(FONTCODECS_MEMBER)
#undef FONTCODECS_MEMBER
};

struct BrotliEntries {
  decltype(&::BrotliDecoderDecompress) BrotliDecoderDecompress = nullptr;
};

// Gives null when the table could not be had, which png_create_read_struct turns into its own
// failure.
const PngEntries* Png() {
  return LazyLibraryTable<PngEntries>("libpng16.so.16", [](void* library, PngEntries& entries) {
    bool all = true;
// The lookup stands left of &&, so it runs for every name even after one has failed. A single
// missing name still leaves all false, and the table is then reported as incomplete.
#define FONTCODECS_RESOLVE(name) all = LazyLibraryResolve(library, #name, entries.name) && all;
    FONTCODECS_PNG_FUNCTIONS(FONTCODECS_RESOLVE)
#undef FONTCODECS_RESOLVE
    return all;
  });
}

const BrotliEntries* Brotli() {
  return LazyLibraryTable<BrotliEntries>("libbrotlidec.so.1", [](void* library,
                                                                 BrotliEntries& entries) {
    return LazyLibraryResolve(library, "BrotliDecoderDecompress", entries.BrotliDecoderDecompress);
  });
}

// Every libpng call but the reader's making takes a reader, which only a loaded library made.
const PngEntries& Made() { return *Png(); }

}  // namespace

extern "C" {

png_structp png_create_read_struct(png_const_charp version, png_voidp errorData,
                                   png_error_ptr error, png_error_ptr warning) {
  // The caller's version string goes on unchanged, because libpng compares it with its own
  // version. Null is also what libpng returns when it cannot make a reader, so the caller needs no
  // separate case for a missing library.
  const PngEntries* png = Png();
  return png ? png->png_create_read_struct(version, errorData, error, warning) : nullptr;
}

png_infop png_create_info_struct(png_const_structrp reader) {
  return Made().png_create_info_struct(reader);
}

void png_destroy_read_struct(png_structpp reader, png_infopp info, png_infopp endInfo) {
  Made().png_destroy_read_struct(reader, info, endInfo);
}

void png_error(png_const_structrp reader, png_const_charp message) {
  Made().png_error(reader, message);
  // png.h declares png_error as not returning, so this function must not reach its closing brace
  // either.
  std::abort();  // libpng's error does not come back
}

png_uint_32 png_get_IHDR(png_const_structrp reader, png_const_inforp info, png_uint_32* width,
                         png_uint_32* height, int* depth, int* colourType, int* interlace,
                         int* compression, int* filter) {
  return Made().png_get_IHDR(reader, info, width, height, depth, colourType, interlace, compression,
                             filter);
}

png_voidp png_get_error_ptr(png_const_structrp reader) { return Made().png_get_error_ptr(reader); }

// Hands back the source pointer given to png_set_read_fn, which is how a read callback finds its
// input.
png_voidp png_get_io_ptr(png_const_structrp reader) { return Made().png_get_io_ptr(reader); }

png_uint_32 png_get_valid(png_const_structrp reader, png_const_inforp info, png_uint_32 flag) {
  return Made().png_get_valid(reader, info, flag);
}

void png_read_end(png_structrp reader, png_inforp info) { Made().png_read_end(reader, info); }

// An error while reading can longjmp from libpng over this frame to the caller. The forwarders
// therefore must not hold local objects whose destructors have to run.
void png_read_image(png_structrp reader, png_bytepp rows) { Made().png_read_image(reader, rows); }

void png_read_info(png_structrp reader, png_inforp info) { Made().png_read_info(reader, info); }

void png_read_update_info(png_structrp reader, png_inforp info) {
  Made().png_read_update_info(reader, info);
}

void png_set_expand_gray_1_2_4_to_8(png_structrp reader) {
  Made().png_set_expand_gray_1_2_4_to_8(reader);
}

void png_set_filler(png_structrp reader, png_uint_32 filler, int flags) {
  Made().png_set_filler(reader, filler, flags);
}

void png_set_gray_to_rgb(png_structrp reader) { Made().png_set_gray_to_rgb(reader); }

int png_set_interlace_handling(png_structrp reader) {
  return Made().png_set_interlace_handling(reader);
}

// The png_jmpbuf macro of png.h ends up here. Only the buffer's address is returned; setjmp runs
// in the caller's frame, so a later jump does not land in this one.
jmp_buf* png_set_longjmp_fn(png_structrp reader, png_longjmp_ptr jump, size_t size) {
  return Made().png_set_longjmp_fn(reader, jump, size);
}

void png_set_packing(png_structrp reader) { Made().png_set_packing(reader); }

void png_set_palette_to_rgb(png_structrp reader) { Made().png_set_palette_to_rgb(reader); }

void png_set_read_fn(png_structrp reader, png_voidp source, png_rw_ptr read) {
  Made().png_set_read_fn(reader, source, read);
}

void png_set_read_user_transform_fn(png_structrp reader, png_user_transform_ptr transform) {
  Made().png_set_read_user_transform_fn(reader, transform);
}

void png_set_strip_16(png_structrp reader) { Made().png_set_strip_16(reader); }

void png_set_tRNS_to_alpha(png_structrp reader) { Made().png_set_tRNS_to_alpha(reader); }

// decodedSize carries the room in decoded on the way in and the number of bytes written on the way
// out.
BrotliDecoderResult BrotliDecoderDecompress(size_t encodedSize, const uint8_t* encoded,
                                            size_t* decodedSize, uint8_t* decoded) {
  const BrotliEntries* brotli = Brotli();
  // Without the library the answer is the same as for damaged data, and decodedSize and decoded
  // stay untouched.
  return brotli ? brotli->BrotliDecoderDecompress(encodedSize, encoded, decodedSize, decoded)
                : BROTLI_DECODER_RESULT_ERROR;
}

}  // extern "C"
