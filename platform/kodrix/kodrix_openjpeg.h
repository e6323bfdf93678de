// OpenJPEG, opened the first time a JPEG 2000 code stream is decoded: most jobs have none, and
// loading it with the library cost every process its pages and relocations. Every OpenJPEG
// function the stand-in calls goes through the table below; the macros keep the call sites as
// OpenJPEG spells them.
#pragma once

#include <openjpeg.h>

#define KODRIX_OPENJPEG_FUNCTIONS(X)                                                              \
  X(opj_create_decompress)                                                                        \
  X(opj_destroy_codec)                                                                            \
  X(opj_destroy_cstr_info)                                                                        \
  X(opj_get_cstr_info)                                                                            \
  X(opj_get_decoded_tile)                                                                         \
  X(opj_image_destroy)                                                                            \
  X(opj_read_header)                                                                              \
  X(opj_set_decoded_components)                                                                   \
  X(opj_set_decoded_resolution_factor)                                                            \
  X(opj_set_default_decoder_parameters)                                                           \
  X(opj_set_error_handler)                                                                        \
  X(opj_set_info_handler)                                                                         \
  X(opj_set_warning_handler)                                                                      \
  X(opj_setup_decoder)                                                                            \
  X(opj_stream_create)                                                                            \
  X(opj_stream_destroy)                                                                           \
  X(opj_stream_set_read_function)                                                                 \
  X(opj_stream_set_seek_function)                                                                 \
  X(opj_stream_set_skip_function)                                                                 \
  X(opj_stream_set_user_data)                                                                     \
  X(opj_stream_set_user_data_length)                                                              \
  /* the list ends here */

struct KodrixOpenJpegEntries {
#define KODRIX_OPENJPEG_MEMBER(name) decltype(&::name) fn_##name = nullptr;
  KODRIX_OPENJPEG_FUNCTIONS(KODRIX_OPENJPEG_MEMBER)
#undef KODRIX_OPENJPEG_MEMBER
};

// The table, opened and resolved on the first call; null when OpenJPEG cannot be opened.
const KodrixOpenJpegEntries* KodrixOpenJpeg();

// The table member of a function (the name is pasted, so a macro of its own does not expand);
// reached only after KodrixOpenJpeg() answered a table.
#define KODRIX_OPENJPEG_CALL(name) (KodrixOpenJpeg()->fn_##name)
#define opj_create_decompress KODRIX_OPENJPEG_CALL(opj_create_decompress)
#define opj_destroy_codec KODRIX_OPENJPEG_CALL(opj_destroy_codec)
#define opj_destroy_cstr_info KODRIX_OPENJPEG_CALL(opj_destroy_cstr_info)
#define opj_get_cstr_info KODRIX_OPENJPEG_CALL(opj_get_cstr_info)
#define opj_get_decoded_tile KODRIX_OPENJPEG_CALL(opj_get_decoded_tile)
#define opj_image_destroy KODRIX_OPENJPEG_CALL(opj_image_destroy)
#define opj_read_header KODRIX_OPENJPEG_CALL(opj_read_header)
#define opj_set_decoded_components KODRIX_OPENJPEG_CALL(opj_set_decoded_components)
#define opj_set_decoded_resolution_factor KODRIX_OPENJPEG_CALL(opj_set_decoded_resolution_factor)
#define opj_set_default_decoder_parameters KODRIX_OPENJPEG_CALL(opj_set_default_decoder_parameters)
#define opj_set_error_handler KODRIX_OPENJPEG_CALL(opj_set_error_handler)
#define opj_set_info_handler KODRIX_OPENJPEG_CALL(opj_set_info_handler)
#define opj_set_warning_handler KODRIX_OPENJPEG_CALL(opj_set_warning_handler)
#define opj_setup_decoder KODRIX_OPENJPEG_CALL(opj_setup_decoder)
#define opj_stream_create KODRIX_OPENJPEG_CALL(opj_stream_create)
#define opj_stream_destroy KODRIX_OPENJPEG_CALL(opj_stream_destroy)
#define opj_stream_set_read_function KODRIX_OPENJPEG_CALL(opj_stream_set_read_function)
#define opj_stream_set_seek_function KODRIX_OPENJPEG_CALL(opj_stream_set_seek_function)
#define opj_stream_set_skip_function KODRIX_OPENJPEG_CALL(opj_stream_set_skip_function)
#define opj_stream_set_user_data KODRIX_OPENJPEG_CALL(opj_stream_set_user_data)
#define opj_stream_set_user_data_length KODRIX_OPENJPEG_CALL(opj_stream_set_user_data_length)
