// The kit's compressed target over a byte stream (not owned): what the box
// and codestream writers produce goes to the stream, and box headers are
// back-patched by seeking back and returning.
#pragma once

#include <cstdint>

#include "foundation/io/CVIOStream.h"
#include "platform/jp2kit/JP2KitStreams.h"

namespace Corvane {

class J2KCompressedTarget : public jp2kit::CompressedTarget {
 public:
  explicit J2KCompressedTarget(CVIOStreamInf* stream) : m_stream(stream) {}
  bool close() override { return true; }
  // False when backtrack is negative or larger than the current position.
  bool startRewrite(int64_t backtrack) override;
  // False when no rewrite was started.
  bool endRewrite() override;
  bool write(const uint8_t* buffer, int32_t count) override;
  void setTargetSize(int64_t) override {}
  CVIOStreamInf* getStream() const { return m_stream; }

 private:
  CVIOStreamInf* m_stream;
  int64_t m_savedPosition = -1;
};

}  // namespace Corvane
