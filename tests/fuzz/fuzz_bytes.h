// Fuzz input behind an open memory stream, shared by the fuzz entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/io/CVIOStream.h"

namespace cvfuzz {

// Bytes behind an open memory stream (a valid block even when empty); ok is
// false for inputs beyond 16 MiB.
struct Bytes {
  std::vector<uint8_t> bytes;
  Corvane::CVIOMemStream stream;
  bool ok = false;
  Bytes(const uint8_t* data, size_t size) : bytes(data, data + size) {
    bytes.push_back(0);
    ok = size <= (1u << 24) && stream.initialize(bytes.data(), (uint32_t)size) == Corvane::CV_OK &&
         stream.open() == Corvane::CV_OK;
  }
};

}  // namespace cvfuzz
