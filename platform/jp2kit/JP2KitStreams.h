// The two byte channels of the JPEG 2000 kit layer: a compressed source the
// box and codestream readers pull bytes from, and a compressed target the
// box and codestream writers push bytes into. The components implement them
// over their own byte streams (files, memory, database blobs, a data-bin
// cache); the kit never opens a file itself.
//
// Positions are absolute byte offsets from the start of the source. A source
// that cannot tell its length answers -1; readers then take "the end" to be
// where reads come back short.
#pragma once

#include <cstdint>

namespace Corvane {
namespace jp2kit {

// What one decode of a codestream reads: a region of the reference grid
// [x0, x1) x [y0, y1), the resolution levels it discards and the components
// it decodes.
struct DecodeWindow {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t discardLevels = 0;
  int32_t firstComponent = 0;
  int32_t numComponents = 0;
};

class CompressedSource {
 public:
  enum : int32_t {
    CAP_SEQUENTIAL = 1,  // bytes come in order through read
    CAP_SEEKABLE = 2,    // seek may move anywhere
  };

  virtual ~CompressedSource() {}
  virtual int32_t getCapabilities() = 0;
  // Up to count bytes at the current position; the number read (0 at the
  // end or on failure).
  virtual int32_t read(uint8_t* buffer, int32_t count) = 0;
  // To an absolute position; false when the source cannot go there.
  virtual bool seek(int64_t position) = 0;
  virtual int64_t getPosition() = 0;
  // Total bytes, -1 when unknown.
  virtual int64_t getLength() { return -1; }
  // Sources that deliver tile headers on demand narrow their scope here;
  // plain byte sources have no such scope.
  virtual bool setTileHeaderScope(int32_t /*firstTile*/, int32_t /*numTiles*/) { return false; }
  // Called before a decode reads the codestream from its start, with what
  // it will decode: sources that build a codestream on demand build it for
  // that window here. False when they cannot; it may also throw the
  // source's own exception, which reaches the decode's caller.
  virtual bool prepareDecode(const DecodeWindow& /*window*/) { return true; }
  virtual bool close() { return true; }
};

class CompressedTarget {
 public:
  virtual ~CompressedTarget() {}
  virtual bool close() { return true; }
  // Moves backtrack bytes back from the current end so that a header already
  // written can be rewritten; false when that is not possible. Every
  // startRewrite is paired with an endRewrite, which returns to where the
  // writing stood.
  virtual bool startRewrite(int64_t backtrack) = 0;
  virtual bool endRewrite() = 0;
  // All count bytes, or false.
  virtual bool write(const uint8_t* buffer, int32_t count) = 0;
  // A hint of the total size to come; targets may ignore it.
  virtual void setTargetSize(int64_t /*bytes*/) {}
};

}  // namespace jp2kit
}  // namespace Corvane
