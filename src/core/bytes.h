// Little-endian field access over byte buffers, and bounded text copies.
// Every binary file is encoded and decoded through these, never by writing
// a struct, so the layout on disk is the same on every compiler.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t get_le16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t get_le64(const uint8_t *p) {
  return (uint64_t)get_le32(p) | ((uint64_t)get_le32(p + 4) << 32);
}
inline void put_le16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
inline void put_le64(uint8_t *p, uint64_t v) {
  put_le32(p, (uint32_t)v);
  put_le32(p + 4, (uint32_t)(v >> 32));
}

// Copy src into dst (size bytes), truncating; dst is always NUL-terminated.
inline void copytext(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A text field of fixed width on disk: read it into dst (NUL-terminated even
// when the field is full), or write src zero-padded to the width.
inline void get_text(char *dst, size_t size, const uint8_t *field, size_t width) {
  if (size == 0) return;
  size_t n = strnlen((const char *)field, width);
  if (n > size - 1) n = size - 1;
  memcpy(dst, field, n);
  dst[n] = 0;
}
inline void put_text(uint8_t *field, size_t width, const char *src) {
  memset(field, 0, width);
  if (width) memcpy(field, src, strnlen(src, width - 1));
}
