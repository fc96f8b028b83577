// PNG writing for the cover picture. Cairo's own writer (libpng's adaptive
// filters and zlib) spends a few hundred milliseconds on a 1600 × 2262 cover,
// most of it on rows that repeat the row above. This encoder writes every row
// with the "Up" filter and one fixed-Huffman deflate block whose only matches
// are runs of zero bytes at distance 1: an unchanged row costs one comparison
// and a handful of codes, and the file is about the size libpng's default gives
// for a picture like this. Internal to the export library.
#pragma once

#include <cairo.h>

#include <string>

namespace tq {

// An RGB24 image surface as an opaque 8-bit RGB PNG.
std::string encode_rgb_png(cairo_surface_t* surface);

}  // namespace tq
