# FreeType is linked from its archive: the font engine then sets up only the modules it opens
# fonts with (the archive's module records, which the shared library keeps to itself), and the
# release link orders FreeType's code with the library's own, where the shared library's code
# was nearly all resident in every conversion. The modules' `find_package(Freetype)` then finds
# this target and makes none of its own.
find_library(LARK_FREETYPE_ARCHIVE NAMES libfreetype.a)
find_path(LARK_FREETYPE_INCLUDE ft2build.h PATH_SUFFIXES freetype2)
if(NOT LARK_FREETYPE_ARCHIVE OR NOT LARK_FREETYPE_INCLUDE)
  message(FATAL_ERROR "FreeType's archive or headers not found (libfreetype-dev)")
endif()
find_package(ZLIB REQUIRED)
# The archive's PNG and Brotli calls go to forwarders that open those libraries on first use
# (platform/fontcodecs): linked, they were mapped and relocated in every process.
add_library(Freetype::Freetype STATIC IMPORTED GLOBAL)
set_target_properties(Freetype::Freetype PROPERTIES
  IMPORTED_LOCATION ${LARK_FREETYPE_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES ${LARK_FREETYPE_INCLUDE}
  INTERFACE_LINK_LIBRARIES "platform_fontcodecs;ZLIB::ZLIB;m")
