// Writes the program's icon as a PNG file at one size, for the menu entry of the installed
// program (the window draws the same picture itself).
//   kemba-updater-icon SIZE OUT.png
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kiv/updater/posix/window_icon.h"

namespace {

// Writes the value as four bytes, most significant first, which is how PNG stores lengths and
// sizes; 300 gives 00 00 01 2C.
void PutBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A chunk is the data's length, the four-letter type, the data, then a CRC-32 over the type and
// data only (not the length), started from 0.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  // Only the first four characters of type are taken, so type must hold at least four.
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kemba-updater-icon SIZE OUT.png\n";
    return 2;
  }
  // atoi gives 0 for text that is not a number, so "abc" is refused by the range check below.
  const int size = std::atoi(argv[1]);
  if (size < 1 || size > 1024) {
    std::cerr << "kemba-updater-icon: SIZE must be from 1 to 1024\n";
    return 2;
  }
  const std::vector<uint8_t> rgba = kiv::updater::posix::DrawWindowIcon(size);
  // Each row starts with its filter type, 0 (none).
  std::string raw;
  // Four bytes per pixel; for size 16 a row is 64 bytes, and raw grows to 16 × (1 + 64) = 1040
  // bytes.
  const size_t row = static_cast<size_t>(size) * 4;
  for (int y = 0; y < size; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgba.data()) + y * row, row);
  }
  // compressBound is the largest size the output can take; compress2 writes the size it used back
  // into packedSize, and the resize below trims to it.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    std::cerr << "kemba-updater-icon: compression failed\n";
    return 1;
  }
  packed.resize(packedSize);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(size));
  PutBig32(header, static_cast<uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filter, no interlace
  // IHDR must come first and IEND last with no data; the single IDAT holds the whole compressed
  // image.
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", std::string());

  // The stream is closed before it is checked, so a failure while flushing the last bytes is
  // reported too.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::cerr << "kemba-updater-icon: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
