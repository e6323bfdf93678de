// Writes JPEG files in-process with libjpeg-turbo: the fixtures the command-line tools cannot
// make (YCCK) and the benchmark's large files.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace jpegtest {

struct LibjpegImage {
  int width, height, components;
  J_COLOR_SPACE input;   // the samples given
  J_COLOR_SPACE stored;  // the file's colour space (JCS_UNKNOWN: libjpeg's default for input)
  int quality;
  bool progressive;
};

// sample(x, y, c) gives each input sample.
template <class Sample>
std::string LibjpegWrite(const LibjpegImage& image, Sample&& sample) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = image.components;
  cinfo.in_color_space = image.input;
  jpeg_set_defaults(&cinfo);
  if (image.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, image.stored);
  jpeg_set_quality(&cinfo, image.quality, TRUE);
  if (image.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(image.width) * image.components);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < image.components; ++c) {
        row[static_cast<size_t>(x) * image.components + c] = static_cast<JSAMPLE>(sample(x, y, c));
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

}  // namespace jpegtest
