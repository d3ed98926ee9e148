/*
 * Reads and writes record fields in place at the offset and width a Field gives; only asserts
 * check bounds, so callers must pass an image that holds the field.
 */
#include "store/records.h"

#include <cassert>

#include "store/bytes.h"

namespace tavorin {

std::uint32_t Get(std::span<const std::uint8_t> image, Field f) {
  assert(f.offset + f.width <= image.size());
  const std::uint8_t* p = image.data() + f.offset;
  switch (f.width) {
    case 1: return p[0];
    case 2: return LoadU16(p);
    case 4: return LoadU32(p);
  }
  // A text such as DateText, width 9, ends here and reads as 0 once asserts are compiled out.
  assert(false && "Get on a field that is not an integer");
  return 0;
}

void Set(std::span<std::uint8_t> image, Field f, std::uint32_t value) {
  assert(f.offset + f.width <= image.size());
  std::uint8_t* p = image.data() + f.offset;
  switch (f.width) {
    // Keeps the low byte only: 0x1234 is stored as 0x34.
    case 1: p[0] = static_cast<std::uint8_t>(value); return;
    case 2: StoreU16(p, static_cast<std::uint16_t>(value)); return;
    case 4: StoreU32(p, value); return;
  }
  assert(false && "Set on a field that is not an integer");
}

std::span<std::uint8_t> FieldBytes(std::span<std::uint8_t> image, Field f) {
  assert(f.offset + f.width <= image.size());
  // The span aliases the image, so writes change the record and the image must outlive it.
  return image.subspan(f.offset, f.width);
}

std::span<const std::uint8_t> FieldView(std::span<const std::uint8_t> image, Field f) {
  assert(f.offset + f.width <= image.size());
  return image.subspan(f.offset, f.width);
}

}  // namespace tavorin
