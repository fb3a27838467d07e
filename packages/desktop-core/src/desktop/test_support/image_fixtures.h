// Small generated images for the preview tests and the benchmark: real encodes through the same
// libraries, plus the header surgery that makes hostile files (giant sizes, extra chunks, Exif
// blocks). Header-only, so that it stays out of the product library.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "desktop/preview/exif_orientation.h"

namespace brisvale::desktop::test_support {

using Bytes = std::vector<uint8_t>;

inline void put_u16_be(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void put_u32_be(Bytes& out, uint32_t v) {
  put_u16_be(out, static_cast<uint16_t>(v >> 16));
  put_u16_be(out, static_cast<uint16_t>(v));
}
inline void put_u32_le(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An image whose pixel (x, y) has the colour `colour(x, y)`.
inline Pixels make_pixels(uint32_t width, uint32_t height,
                          const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& colour) {
  Pixels p{width, height, 3, std::vector<uint8_t>(size_t{width} * height * 3)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      auto c = colour(x, y);
      std::memcpy(p.data.data() + (size_t{y} * width + x) * 3, c.data(), 3);
    }
  }
  return p;
}

// Red top left, green top right, blue bottom left, white bottom right.
inline Pixels quadrants(uint32_t width, uint32_t height) {
  return make_pixels(width, height, [=](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
    bool right = x >= width / 2;
    bool bottom = y >= height / 2;
    if (!bottom) return right ? std::array<uint8_t, 3>{0, 255, 0} : std::array<uint8_t, 3>{255, 0, 0};
    return right ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 255};
  });
}

// A TIFF block with one directory holding the orientation tag.
inline Bytes exif_with_orientation(uint16_t orientation, bool big_endian = true) {
  Bytes t;
  auto u16 = [&](uint16_t v) {
    if (big_endian) {
      put_u16_be(t, v);
    } else {
      t.push_back(static_cast<uint8_t>(v));
      t.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](uint32_t v) {
    if (big_endian) {
      put_u32_be(t, v);
    } else {
      put_u32_le(t, v);
    }
  };
  t.push_back(big_endian ? 'M' : 'I');
  t.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(2);
  u16(0x010f);  // Make, an ASCII entry before the orientation
  u16(2);
  u32(4);
  t.insert(t.end(), {'a', 'b', 'c', 0});
  u16(0x0112);
  u16(3);
  u32(1);
  u16(orientation);
  u16(0);
  u32(0);
  return t;
}

inline Bytes encode_jpeg(const Pixels& rgb, int quality = 95) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle, rgb.data.data(), static_cast<int>(rgb.width), 0, static_cast<int>(rgb.height),
                       rgb.channels == 1 ? TJPF_GRAY : TJPF_RGB, &out, &size,
                       rgb.channels == 1 ? TJSAMP_GRAY : TJSAMP_444, quality, 0);
  Bytes bytes;
  if (rc == 0) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  if (rc != 0) throw std::runtime_error("jpeg fixture");
  return bytes;
}

// A JPEG with an APP1 Exif segment right after SOI.
inline Bytes jpeg_with_exif(Bytes jpeg, const Bytes& tiff) {
  Bytes app1 = {0xff, 0xe1};
  put_u16_be(app1, static_cast<uint16_t>(tiff.size() + 8));
  app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// Rewrites the size in the first SOF marker.
inline Bytes jpeg_with_size(Bytes jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc1 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no SOF");
}

// channels 1 to 4 (grey, grey+alpha, RGB, RGBA); depth 8 or 16. `samples` holds the raw values
// (16-bit samples in native order), or is empty for a mid-grey image.
inline Bytes encode_png(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth,
                        std::vector<uint8_t> samples = {}) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = (channels >= 3 ? PNG_FORMAT_FLAG_COLOR : 0) | (channels % 2 == 0 ? PNG_FORMAT_FLAG_ALPHA : 0) |
                 (depth == 16 ? PNG_FORMAT_FLAG_LINEAR : 0);
  const size_t bytes = size_t{width} * height * channels * (depth / 8);
  if (samples.empty()) samples.assign(bytes, 0x80);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr)) {
    throw std::runtime_error("png fixture size");
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr)) {
    throw std::runtime_error("png fixture");
  }
  out.resize(size);
  return out;
}

inline Bytes encode_png_rgb(const Pixels& rgb) { return encode_png(rgb.width, rgb.height, 3, 8, rgb.data); }

inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline Bytes png_chunk(const char (&type)[5], const Bytes& data) {
  Bytes c;
  put_u32_be(c, static_cast<uint32_t>(data.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  put_u32_be(c, crc32(c.data() + 4, c.size() - 4));
  return c;
}

// Inserts a chunk right after IHDR.
inline Bytes png_with_chunk(Bytes png, const char (&type)[5], const Bytes& data) {
  Bytes chunk = png_chunk(type, data);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

inline Bytes png_with_size(Bytes png, uint32_t width, uint32_t height) {
  Bytes w;
  put_u32_be(w, width);
  put_u32_be(w, height);
  std::memcpy(png.data() + 16, w.data(), 8);
  uint32_t crc = crc32(png.data() + 12, 17);
  Bytes c;
  put_u32_be(c, crc);
  std::memcpy(png.data() + 29, c.data(), 4);
  return png;
}

inline Bytes encode_webp(const Pixels& rgb, bool lossless = true) {
  uint8_t* out = nullptr;
  size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data.data(), static_cast<int>(rgb.width),
                                                 static_cast<int>(rgb.height), static_cast<int>(rgb.width * 3), &out)
                         : WebPEncodeRGB(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                                         static_cast<int>(rgb.width * 3), 90, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  if (size == 0) throw std::runtime_error("webp fixture");
  return bytes;
}

struct RiffChunk {
  std::string fourcc;
  Bytes payload;
};

inline void append_riff_chunk(Bytes& out, const RiffChunk& chunk) {
  out.insert(out.end(), chunk.fourcc.begin(), chunk.fourcc.end());
  put_u32_le(out, static_cast<uint32_t>(chunk.payload.size()));
  out.insert(out.end(), chunk.payload.begin(), chunk.payload.end());
  if (chunk.payload.size() % 2 == 1) out.push_back(0);
}

// An extended WebP: VP8X, the chunks `before` the image, the simple file's image chunk, then
// the chunks `after` it. The VP8X flags announce EXIF, ICCP, XMP and animation chunks present.
inline Bytes webp_extended(const Bytes& simple, uint32_t width, uint32_t height, const std::vector<RiffChunk>& before,
                           const std::vector<RiffChunk>& after) {
  uint8_t flags = 0;
  for (const auto* list : {&before, &after}) {
    for (const RiffChunk& c : *list) {
      if (c.fourcc == "ICCP") flags |= 0x20;
      if (c.fourcc == "EXIF") flags |= 0x08;
      if (c.fourcc == "XMP ") flags |= 0x04;
      if (c.fourcc == "ANIM") flags |= 0x02;
    }
  }
  Bytes vp8x = {flags, 0, 0, 0};
  for (uint32_t v : {width - 1, height - 1}) {
    vp8x.push_back(static_cast<uint8_t>(v));
    vp8x.push_back(static_cast<uint8_t>(v >> 8));
    vp8x.push_back(static_cast<uint8_t>(v >> 16));
  }
  Bytes body = {'W', 'E', 'B', 'P'};
  append_riff_chunk(body, {"VP8X", vp8x});
  for (const RiffChunk& c : before) append_riff_chunk(body, c);
  body.insert(body.end(), simple.begin() + 12, simple.end());
  for (const RiffChunk& c : after) append_riff_chunk(body, c);
  Bytes file = {'R', 'I', 'F', 'F'};
  put_u32_le(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace brisvale::desktop::test_support
