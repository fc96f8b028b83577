/*
 * Turns a Cairo image surface into the bytes of a PNG file, spending little work on rows that
 * repeat. The encoder subtracts from each row the one above and feeds the differences to a small
 * deflate writer, which codes runs of zero bytes as matches, packs the codes bit by bit and keeps
 * the Adler-32 as it goes. Everything lands in one string in stream order, so the two zlib header
 * bytes must be there before the deflate writer is constructed, since its constructor already
 * writes. Its checksum is appended after the stream is finished, and only then is the data wrapped
 * in a chunk.
 */
#include "export/cover_png.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tq {

namespace {

// Packs codes into bytes from the lowest bit up. Fewer than 8 bits stay pending between calls, so
// the 64-bit buffer has ample room. Putting 1 in one bit and then 1 in two bits leaves binary 011
// pending.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  // Writes the `count` low bits of `bits`, first bit first.
  void put(std::uint32_t bits, int count) {
    // Nothing masks the value, so it must fit in `count` bits; a higher bit would corrupt the next
    // code.
    buffer_ |= static_cast<std::uint64_t>(bits) << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<char>(buffer_ & 0xFF));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }
  void flush() {
    // The last partial byte goes out with its unused high bits zero; on a byte boundary nothing is
    // added.
    if (filled_ > 0) out_.push_back(static_cast<char>(buffer_ & 0xFF));
    buffer_ = 0;
    filled_ = 0;
  }

 private:
  std::string& out_;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

struct HuffmanCode {
  std::uint16_t bits = 0;  // already reversed for LSB-first output
  std::uint8_t length = 0;
};

// Deflate sends Huffman codes highest bit first, while BitWriter emits the lowest first. The 8-bit
// code 0x30 (00110000) becomes 0x0C (00001100).
std::uint32_t reverse_bits(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
  return out;
}

// The fixed literal/length code of deflate (RFC 1951, 3.2.6).
const std::array<HuffmanCode, 288>& fixed_literal_codes() {
  static const std::array<HuffmanCode, 288> codes = [] {
    std::array<HuffmanCode, 288> out{};
    for (int symbol = 0; symbol < 288; ++symbol) {
      std::uint32_t code = 0;
      int length = 0;
      if (symbol < 144) {
        code = 0x30 + symbol, length = 8;
      } else if (symbol < 256) {
        code = 0x190 + (symbol - 144), length = 9;
      } else if (symbol < 280) {
        // Symbol 257 gets code 1 in 7 bits, stored reversed as 0x40.
        code = symbol - 256, length = 7;
      } else {
        code = 0xC0 + (symbol - 280), length = 8;
      }
      out[symbol] = {static_cast<std::uint16_t>(reverse_bits(code, length)), static_cast<std::uint8_t>(length)};
    }
    return out;
  }();
  return codes;
}

class DeflateZeroRuns {
 public:
  explicit DeflateZeroRuns(std::string& out) : bits_(out) {
    bits_.put(1, 1);  // final block
    bits_.put(1, 2);  // fixed Huffman codes
  }

  void literal(unsigned char byte) {
    const HuffmanCode& code = codes_[byte];
    bits_.put(code.bits, code.length);
    a_ += byte;
    b_ += a_;
    // The 64-bit sums can wait 5552 bytes for their modulo without overflowing, which spares two
    // divisions per byte.
    if (++pending_ == 5552) reduce();
  }

  // `count` zero bytes.
  void zeros(std::size_t count) {
    if (count == 0) return;
    // A match at distance 1 copies the byte before it, which may not be zero (a row's filter byte
    // is 2), so the run starts with a literal zero.
    literal(0);
    --count;
    while (count >= 3) {
      std::size_t length = std::min<std::size_t>(count, 258);
      // Never leaves a rest of 1 or 2, too short for a match: with 260 left, 258 would leave 2, so
      // 255 is taken and then 5.
      if (count - length > 0 && count - length < 3) length -= 3;
      match(static_cast<int>(length));
      count -= length;
    }
    while (count-- > 0) literal(0);
  }

  void bytes(const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
      if (data[i] != 0) {
        literal(data[i++]);
        continue;
      }
      std::size_t end = i;
      while (end < size && data[end] == 0) ++end;
      zeros(end - i);
      i = end;
    }
  }

  // Ends the stream; returns the Adler-32 of everything written.
  std::uint32_t finish() {
    const HuffmanCode& end = codes_[256];
    bits_.put(end.bits, end.length);
    bits_.flush();
    // Both sums must be below 65521 before they are packed, or the low half would spill into the
    // high one.
    reduce();
    return static_cast<std::uint32_t>((b_ << 16) | a_);
  }

 private:
  // A run of `length` (3..258) copies of the byte before, at distance 1.
  void match(int length) {
    static constexpr int BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // Searches down for the largest base not above the length. Length 20 stops at base 19, index
    // 12: symbol 269, then the remainder 1 in two extra bits.
    int index = 28;
    while (BASE[index] > length) --index;
    const HuffmanCode& code = codes_[257 + index];
    bits_.put(code.bits, code.length);
    if (EXTRA[index] > 0) bits_.put(static_cast<std::uint32_t>(length - BASE[index]), EXTRA[index]);
    bits_.put(0, 5);  // distance code 0: distance 1
    // Zero bytes leave the Adler sum a alone and add a to b once per byte.
    reduce();
    b_ = (b_ + static_cast<std::uint64_t>(length) * a_) % 65521;
  }

  void reduce() {
    a_ %= 65521;
    b_ %= 65521;
    pending_ = 0;
  }

  BitWriter bits_;
  const std::array<HuffmanCode, 288>& codes_ = fixed_literal_codes();
  std::uint64_t a_ = 1;
  std::uint64_t b_ = 0;
  int pending_ = 0;
};

// Works on the raw register; the caller supplies the initial all-ones value and does the final
// inversion.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> out{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      out[n] = c;
    }
    return out;
  }();
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The CRC covers the type and the data but not the length, so `start` is taken after the length is
// written. `type` must have at least four characters.
void append_chunk(std::string& out, const char* type, const std::string& data) {
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  std::uint32_t crc =
      crc32_update(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(out.data() + start), out.size() - start);
  append_u32(out, crc ^ 0xFFFFFFFFu);
}
}  // namespace

std::string encode_rgb_png(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);

  std::string header;
  append_u32(header, static_cast<std::uint32_t>(width));
  append_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, truecolour, deflate, no interlace

  std::string compressed;
  compressed.reserve(static_cast<std::size_t>(width) * height / 4);
  compressed.push_back(static_cast<char>(0x78));
  compressed.push_back(static_cast<char>(0x01));
  DeflateZeroRuns deflate(compressed);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  std::vector<unsigned char> filtered(row_bytes);
  const std::uint32_t* previous = nullptr;
  for (int y = 0; y < height; ++y) {
    // Rows are found by the stride, which may exceed four bytes per pixel times the width.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    deflate.literal(2);  // "Up" filter
    // Only the pixels between the first and the last that differ from the row
    // above need filtering; the rest are zero bytes. (RGB24 leaves the top
    // byte unused, so it is masked off.)
    int first = 0;
    int last = width - 1;
    if (previous) {
      // This quick test also compares the unused top byte, so a mismatch there merely leads to the
      // masked scan below.
      if (std::memcmp(row, previous, static_cast<std::size_t>(width) * 4) == 0) {
        deflate.zeros(row_bytes);
        // `previous` may stay on the older row, because its visible pixels equal this one's.
        continue;
      }
      while (first < width && ((row[first] ^ previous[first]) & 0xFFFFFFu) == 0) ++first;
      if (first == width) {
        deflate.zeros(row_bytes);
        continue;
      }
      while (last > first && ((row[last] ^ previous[last]) & 0xFFFFFFu) == 0) --last;
    }
    std::size_t n = 0;
    for (int x = first; x <= last; ++x) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t above = previous ? previous[x] : 0;
      // The cast keeps the difference modulo 256, as the filter requires: 0x10 below 0x20 gives
      // 0xF0.
      filtered[n++] = static_cast<unsigned char>((pixel >> 16) - (above >> 16));
      filtered[n++] = static_cast<unsigned char>((pixel >> 8) - (above >> 8));
      filtered[n++] = static_cast<unsigned char>(pixel - above);
    }
    // The three parts add up to a full row: at width 1600 with changes in pixels 100 to 199, 300 +
    // 300 + 4200 = 4800 bytes.
    deflate.zeros(static_cast<std::size_t>(first) * 3);
    deflate.bytes(filtered.data(), n);
    deflate.zeros(static_cast<std::size_t>(width - 1 - last) * 3);
    previous = row;
  }
  append_u32(compressed, deflate.finish());

  std::string png("\x89PNG\r\n\x1a\n", 8);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", "");
  return png;
}

}  // namespace tq
