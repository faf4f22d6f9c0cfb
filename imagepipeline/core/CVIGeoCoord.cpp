/*
 * Carries an image's pixel-to-map transform between world-file text, metadata tags and GDAL's
 * corner-based array, and derives the transform of a scaled scene. Reading and writing a world
 * file share one helper that settles the target path. The reader parses all six numbers before it
 * assigns any, and the writer formats the complete text before it opens the file. A failed read
 * therefore leaves the object as it was.
 */
#include "imagepipeline/core/CVIGeoCoord.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/io/CVTextHelpers.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

namespace {

constexpr uint64_t kMaxWorldFileBytes = 0x80000000ull;  // 2^31

// The world-file name for an image file spec, or the file spec itself.
CV_STATUS worldFileSpec(const CVFileSpec& path, bool replaceExtension, CVFileSpec& out) {
  out = path;
  // A source with a path whose copy has none is taken as a failed allocation.
  if (path.getPath() != nullptr && out.getPath() == nullptr) return CV_OUT_OF_MEMORY;
  if (!replaceExtension) return CV_OK;
  char ext[4];
  CV_STATUS s = CVIGeoCoord::worldFileExtension(path, ext);
  if (s != CV_OK) return s;
  try {
    // Only the last path component's extension is replaced, so the world
    // file always lies next to its image.
    out.replaceExtension(ext);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  return CV_OK;
}

}  // namespace

namespace {

bool positionsEqual(double a, double b) {
  // The relative bound is the wider one once the sum exceeds 20000: near x = 500000 it allows
  // 5e-5. The absolute bound covers values around zero, where the sum shrinks or cancels.
  const double d = std::fabs(a - b);
  return d <= 5e-11 * std::fabs(a + b) || d <= 1e-6;
}

bool factorsEqual(double a, double b) {
  // Keeps zero out of the division; a zero rotation therefore equals only another zero, however
  // small the other value is.
  if (a == 0.0 || b == 0.0) return a == b;
  return std::fabs(a / b - 1.0) <= 1e-6;
}

}  // namespace

bool CVIGeoCoord::equals(const CVIGeoCoord& other) const {
  if (!positionsEqual(m_x, other.m_x) || !positionsEqual(m_y, other.m_y)) return false;
  if (!factorsEqual(m_xResolution, other.m_xResolution) || !factorsEqual(m_yResolution, other.m_yResolution) ||
      !factorsEqual(m_xRotation, other.m_xRotation) || !factorsEqual(m_yRotation, other.m_yRotation))
    return false;
  // The flag tells a missing WKT from an empty one, which the string alone can't do.
  if (m_hasWkt != other.m_hasWkt) return false;
  return !m_hasWkt || m_wkt == other.m_wkt;
}

CVIGeoCoord CVIGeoCoord::forScene(const CVIScene& scene) const {
  const double mag = scene.getMagnification();
  CVIGeoCoord g(*this);
  double X = 0.0, Y = 0.0;
  // The scene's column and row count scaled pixels, so pixelToGeo divides by the magnification. At
  // 0.5, with x resolution 2 and no rotation, column 100 lies 400 from m_x and each new pixel
  // spans 4. The magnification must not be zero.
  pixelToGeo((double)scene.getCol(), (double)scene.getRow(), mag, X, Y);
  g.set(X, Y, m_xResolution / mag, m_yResolution / mag, m_xRotation / mag, m_yRotation / mag);
  return g;
}

void CVIGeoCoord::toGdalGeoTransform(double gt[6]) const {
  // Steps back half a pixel along both axes. With y 200, y resolution -1 and no rotation, gt[3]
  // becomes 200.5, the upper edge of the first row.
  gt[0] = m_x - 0.5 * (m_xResolution + m_xRotation);
  gt[1] = m_xResolution;
  gt[2] = m_xRotation;
  gt[3] = m_y - 0.5 * (m_yRotation + m_yResolution);
  gt[4] = m_yRotation;
  gt[5] = m_yResolution;
}

void CVIGeoCoord::setFromGdalGeoTransform(const double gt[6]) {
  set(gt[0] + 0.5 * (gt[1] + gt[2]), gt[3] + 0.5 * (gt[4] + gt[5]), gt[1], gt[5], gt[2], gt[4]);
}

CV_STATUS CVIGeoCoord::writeToMetadata(CVIMetadataDatabase& database) const {
  return CVIMetadataWriteAccessor(&database).setGeoCoord(*this);
}

CV_STATUS CVIGeoCoord::readFromMetadata(const CVIMetadataDatabase& database, bool& found) {
  found = false;
  // Filled separately and moved in only on success, so a missing tag or an error leaves this
  // object, its WKT included, unchanged.
  CVIGeoCoord g;
  CV_STATUS s = CVIMetadataReadAccessor(&database).getGeoCoord(g);
  if (s == CV_META_TAG_NOT_FOUND) return CV_OK;
  if (s != CV_OK) return s;
  *this = std::move(g);
  found = true;
  return CV_OK;
}

CV_STATUS CVIGeoCoord::readWorldFile(CVIOStreamInf& stream) {
  const uint64_t size = getStreamSize(stream);
  // The limit also keeps the size within 32 bits, which the casts in the read loop rely on.
  if (size >= kMaxWorldFileBytes) return CV_IMG_FILE_READ;  // also the unknown size
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
  if (!text) return CV_OUT_OF_MEMORY;
  if (stream.seek(0, CVIO_SEEK_SET) != CV_OK) return CV_IMG_FILE_READ;
  uint32_t got = 0;
  // A read may deliver less than was asked for, so this continues until the size is reached or a
  // read returns nothing.
  while (got < size) {
    uint32_t n = stream.read(reinterpret_cast<uint8_t*>(text.get()) + got, (uint32_t)size - got);
    if (n == 0) break;
    got += n;
  }
  if (got != size) {
    CV_STATUS e = stream.getLastError();
    return e != CV_OK ? e : CV_IMG_FILE_READ;
  }
  // Ends the text for the parser; the allocation has one extra byte for it.
  text[size] = '\0';

  // Six numbers separated by any white space; what follows is ignored.
  double v[6];
  const char* p = text.get();
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    v[i] = parseDoubleC(p, &end);  // world files always use '.'
    // No characters consumed means no number was found, as in an empty file or one with fewer than
    // six values.
    if (end == p) return CV_IMG_FILE_READ;
    p = end;
  }
  // Lines: x resolution, y rotation (column term of y), x rotation (row
  // term of x), y resolution, x, y.
  set(v[4], v[5], v[0], v[3], v[2], v[1]);
  return CV_OK;
}

CV_STATUS CVIGeoCoord::worldFileExtension(const CVFileSpec& file, char out[4]) {
  if (out == nullptr) return CV_IMG_NO_EXTENSION_ROOM;
  const char* ext = file.getExtension();
  const size_t n = std::strlen(ext);
  if (n < 2) {
    std::memcpy(out, "xxx", 4);
    return CV_OK;
  }
  const char first = ext[0], last = ext[n - 1];
  // Both ends must be upper case: "TIF" gives "TFW", but "Tif" gives "Tfw".
  const bool upper = first >= 'A' && first <= 'Z' && last >= 'A' && last <= 'Z';
  out[0] = first;
  out[1] = last;
  out[2] = upper ? 'W' : 'w';
  out[3] = '\0';
  return CV_OK;
}

CV_STATUS CVIGeoCoord::writeWorldFile(const CVFileSpec& path, bool replaceExtension) const {
  CVFileSpec target(static_cast<CVMutex*>(nullptr));
  CV_STATUS s = worldFileSpec(path, replaceExtension, target);
  if (s != CV_OK) return s;

  // Format everything first, so that a failure leaves no half-written file
  // behind for want of memory.
  const double values[6] = {m_xResolution, m_yRotation, m_xRotation, m_yResolution, m_x, m_y};
  std::string text;
  try {
    char num[400];  // the largest double in fixed notation needs 309 digits + 16
    for (double v : values) {
      // The range stops one byte short of the buffer so that the newline always fits. A value of
      // 0.5 is written as 0.500000000000000.
      std::to_chars_result r = std::to_chars(num, num + sizeof(num) - 1, v, std::chars_format::fixed, 15);
      if (r.ec != std::errc()) return CV_IMG_FILE_WRITE;
      *r.ptr++ = '\n';
      text.append(num, r.ptr);
    }
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }

  FILE* f = openFile(target, "w");
  if (f == nullptr) return CV_IMG_FILE_WRITE;
  const size_t written = std::fwrite(text.data(), 1, text.size(), f);
  const bool failed = std::ferror(f) != 0;
  // Buffered data may reach the disk only on closing, so a failed close counts as a failed write.
  // The file is closed even after a write error.
  const bool closeFailed = std::fclose(f) != 0;
  if (failed || closeFailed || written != text.size() || written < 12) return CV_IMG_FILE_WRITE;
  return CV_OK;
}

CV_STATUS CVIGeoCoord::readWorldFileFor(const CVFileSpec& path, bool replaceExtension, bool& found) {
  found = false;
  CVFileSpec target(static_cast<CVMutex*>(nullptr));
  CV_STATUS s = worldFileSpec(path, replaceExtension, target);
  if (s != CV_OK) return s;
  if (!fileExists(target)) return CV_OK;
  // Set before opening, so a caller can tell a file that exists but can't be read from one that is
  // missing.
  found = true;
  CVIOFileStream stream;
  if (stream.initialize(target, "rb") != CV_OK || stream.open() != CV_OK) return CV_IMG_FILE_READ;
  s = readWorldFile(stream);
  stream.close();
  return s;
}

}  // namespace Corvane
