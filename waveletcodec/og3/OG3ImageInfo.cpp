/*
 * Models one generation-3 image record: its geometry, the subband table and subblock grids derived
 * from that geometry, and the mapping of rectangles between resolution levels. Geometry is checked
 * before anything is built from it, so the grid queries can index the table and narrow to 16 bits
 * without further checks. Those queries read the table made by the last build, so changing a
 * geometry field calls for a rebuild. Two small serializers follow, one for the version stamp and
 * one for a flag-driven record of georeferencing and pixels, whose writer and reader must keep the
 * same field order.
 */
#include "waveletcodec/og3/OG3ImageInfo.h"

#include <cstring>
#include <new>

#include "foundation/support/CVUtils.h"

namespace Corvane {

namespace {

struct SampleTypeRow {
  // Precision can be smaller than storage: code 6 stores 8 bits with 7 of precision, code 13
  // stores 32 with 24. Codes 1 to 4 have a storage size but precision 0.
  uint8_t storage, precision, isSigned;
};
// Indexed by code; row 0 is the unknown type.
const SampleTypeRow kSampleTypes[15] = {
    {0, 0, 0},   {8, 0, 0},   {16, 0, 0},  {24, 0, 0},  {32, 0, 0},  {8, 8, 0},   {8, 7, 1},  {16, 16, 0},
    {16, 15, 1}, {32, 32, 0}, {32, 31, 1}, {64, 64, 0}, {64, 63, 1}, {32, 24, 0}, {64, 48, 0},
};

// Codes come from stored headers as well as callers, so anything past the table falls back to row
// 0 instead of reading out of bounds.
const SampleTypeRow& sampleRow(uint32_t code) { return kSampleTypes[code < 15 ? code : 0]; }

// The 64-bit parameter keeps v + 1 from wrapping for the largest 32-bit size.
uint32_t ceilHalf(uint64_t v) { return (uint32_t)((v + 1) / 2); }

}  // namespace

uint32_t sampleTypeStorageBits(uint32_t code) { return sampleRow(code).storage; }
uint32_t sampleTypeStorageBytes(uint32_t code) { return (sampleRow(code).storage + 7) / 8; }
uint32_t sampleTypePrecision(uint32_t code) { return sampleRow(code).precision; }
bool isSignedSampleType(uint32_t code) { return code == 6 || code == 8 || code == 10 || code == 12; }

// Precision alone identifies a code here because signed types have one bit less than their
// storage: 16 gives the unsigned code 7, 15 the signed code 8.
uint32_t sampleTypeFromPrecision(uint32_t bits) {
  switch (bits) {
    case 7: return 6;
    case 8: return 5;
    case 15: return 8;
    case 16: return 7;
    case 24: return 13;
    case 31: return 10;
    case 32: return 9;
    case 48: return 14;
    case 63: return 12;
    case 64: return 11;
    default: return 0;
  }
}

uint32_t sampleTypeFromDataType(CVIDataType type) {
  int32_t t = static_cast<int32_t>(type);
  // Data types 1 to 6 and codes 5 to 10 run in the same order, so a fixed offset of 4 converts
  // both ways; reordering either enumeration would break this.
  return (t >= 1 && t <= 6) ? (uint32_t)t + 4 : 0;
}

CVIDataType dataTypeFromSampleType(uint32_t code) {
  return (code >= 5 && code <= 10) ? static_cast<CVIDataType>(code - 4) : CVIDataType::Invalid;
}

CVIColorSpace colorSpaceFromColorModel(uint32_t code) {
  switch (code) {
    case 1: return CVIColorSpace::Grayscale;
    case 5: return CVIColorSpace::Multispectral;
    case 10: return CVIColorSpace::RGB;
    case 11: return CVIColorSpace::CMYK;
    default: return CVIColorSpace::Invalid;
  }
}

uint32_t colorModelFromColorSpace(CVIColorSpace cs) {
  switch (cs) {
    case CVIColorSpace::Grayscale: return 1;
    case CVIColorSpace::Multispectral: return 5;
    case CVIColorSpace::RGB: return 10;
    case CVIColorSpace::CMYK: return 11;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------

void scaleRect(int32_t n, const OG3Rect& in, OG3Rect& out) {
  if (n == 0) {
    out = in;
    return;
  }
  // The size is scaled on its own and not derived from scaled corners, so equal sizes stay equal
  // wherever the rectangle lies. Columns 3 to 6 at n = 1 have width 4, which becomes 2, and the
  // origin 3 becomes 1, giving columns 1 to 2.
  int32_t w = scaleDownCeil(in.width(), n);
  int32_t h = scaleDownCeil(in.height(), n);
  out.x0 = scaleDownFloor(in.x0, n);
  out.y0 = scaleDownFloor(in.y0, n);
  out.x1 = out.x0 + w - 1;
  out.y1 = out.y0 + h - 1;
}

void scaleRectShift(int32_t n, const OG3Rect& in, OG3Rect& out) {
  if (n == 0) {
    out = in;
    return;
  }
  int32_t w = scaleDownCeil(in.width(), n);
  int32_t h = scaleDownCeil(in.height(), n);
  if (n > 0) {
    // Shifting a 32-bit value by 32 or more is undefined, so the count stops at 31; by then a
    // non-negative origin is already 0.
    int32_t s = n > 31 ? 31 : n;
    out.x0 = in.x0 >> s;
    out.y0 = in.y0 >> s;
  } else {
    int32_t s = -n > 31 ? 31 : -n;
    // The shift is done unsigned because left-shifting a negative signed value is undefined before
    // C++20.
    out.x0 = (int32_t)((uint32_t)in.x0 << s);
    out.y0 = (int32_t)((uint32_t)in.y0 << s);
  }
  out.x1 = out.x0 + w - 1;
  out.y1 = out.y0 + h - 1;
}

int32_t rectInside(const OG3Rect& inner, const OG3Rect& outer, int32_t n, OG3Rect& out) {
  // Corners are inclusive, so touching edges count as inside. On a return of 1 the output is left
  // untouched.
  if (inner.x0 < outer.x0 || inner.y0 < outer.y0 || inner.x1 > outer.x1 || inner.y1 > outer.y1) return 1;
  scaleRect(n, inner, out);
  return 0;
}

CV_STATUS dimsAtLevel(int32_t width, int32_t height, int32_t n, int32_t& outWidth, int32_t& outHeight) {
  // Only negative n enlarges a size, so only then can the result overflow. The outputs are not
  // written on failure.
  if (n < 0 && (scaleUpOverflows(width, n) || scaleUpOverflows(height, n))) return CV_OG3_INTEGER_OVERFLOW;
  outWidth = scaleDownCeil(width, n);
  outHeight = scaleDownCeil(height, n);
  return CV_OK;
}

// ---------------------------------------------------------------------------

void OG3ImageInfo::defaultHeaderValues(uint32_t values[OG3_HEADER_VALUE_COUNT]) {
  for (uint32_t i = 0; i < OG3_HEADER_VALUE_COUNT; ++i) values[i] = 0;
  values[OG3_HV_FORMAT_CODE] = 4;
}

CV_STATUS OG3ImageInfo::checkGeometry(uint8_t levels, uint32_t width, uint32_t height, uint16_t blockSize) {
  // A block size of 0 must be refused before the divisions below. 63 levels give 4 * 63 + 1 = 253
  // subbands, which still fits the 8-bit count.
  if (levels > MAX_LEVELS || blockSize == 0) return CV_OG3_FORMAT;
  // Rectangles hold signed 32-bit coordinates, so larger sizes could not be expressed. Zero sizes
  // are accepted and yield empty subbands.
  if (width > (uint32_t)INT32_MAX || height > (uint32_t)INT32_MAX) return CV_OG3_FORMAT;
  // The finest level's bands are the largest; the grid of each is stored in
  // 16-bit rows and columns.
  uint64_t maxW = levels ? ceilHalf(width) : width;
  uint64_t maxH = levels ? ceilHalf(height) : height;
  // With block size 64 and at least one level, width 8388480 gives a band of 4194240 and exactly
  // 65535 columns; one pixel more needs 65536 and is refused.
  if ((maxW + blockSize - 1) / blockSize > 0xFFFFu || (maxH + blockSize - 1) / blockSize > 0xFFFFu)
    return CV_OG3_FORMAT;
  return CV_OK;
}

// Precision is computed from the parameter, not the sampleType member, because precision is
// declared first and so is initialized before that member has a value.
OG3ImageInfo::OG3ImageInfo(uint32_t kind_, uint8_t levels_, uint32_t width_, uint32_t height_,
                           uint16_t blockSize_, uint16_t bands_, uint8_t slotsPerBand_, uint32_t sampleType_,
                           int32_t rangeMin_, int32_t rangeMax_, uint32_t colorModel_, uint32_t colorCode2_,
                           uint32_t bandTransform_, const uint32_t* headerValues_)
    : kind(kind_),
      levels(levels_),
      width(width_),
      height(height_),
      blockSize(blockSize_),
      bands(bands_),
      slotsPerBand(slotsPerBand_),
      precision((uint8_t)sampleTypePrecision(sampleType_)),
      sampleType(sampleType_),
      rangeMin(rangeMin_),
      rangeMax(rangeMax_),
      colorModel(colorModel_),
      colorCode2(colorCode2_),
      bandTransform(bandTransform_) {
  if (headerValues_)
    std::memcpy(headerValues, headerValues_, sizeof(headerValues));
  else
    defaultHeaderValues(headerValues);
  CV_STATUS s = checkGeometry(levels, width, height, blockSize);
  if (s != CV_OK) throw CVUtilException(s);
  region.x0 = 0;
  region.y0 = 0;
  // Corners are inclusive, so a width of 0 gives x1 = -1, an empty region.
  region.x1 = (int32_t)width - 1;
  region.y1 = (int32_t)height - 1;
  // The geometry has just passed its check, so the only failure left is the allocation.
  if (buildSubbandTable() != CV_OK) throw CVUtilException(CV_OUT_OF_MEMORY);
}

// Delegating rebuilds the subband table, so the two records share no storage. The delegated
// constructor resets the extract and planeset fields to defaults, so they are copied afterwards; a
// new field of that sort must be added both here and in equals.
OG3ImageInfo::OG3ImageInfo(const OG3ImageInfo& o)
    : OG3ImageInfo(o.kind, o.levels, o.width, o.height, o.blockSize, o.bands, o.slotsPerBand, o.sampleType,
                   o.rangeMin, o.rangeMax, o.colorModel, o.colorCode2, o.bandTransform, o.headerValues) {
  region = o.region;
  removedLevels = o.removedLevels;
  extract = o.extract;
  locked = o.locked;
  keyWidth = o.keyWidth;
  distortionRecords = o.distortionRecords;
  ordering = o.ordering;
  layout = o.layout;
}

OG3ImageInfo::~OG3ImageInfo() {}

CV_STATUS OG3ImageInfo::buildSubbandTable() {
  // The fields are public and may have changed since construction, so they are checked again. On
  // any failure the previous table and counts stay in place.
  if (checkGeometry(levels, width, height, blockSize) != CV_OK) return CV_OG3_FORMAT;
  uint32_t n = 4u * levels + 1;
  OG3SubbandInfo* table = new (std::nothrow) OG3SubbandInfo[n];
  if (!table) return CV_OG3_OUT_OF_MEMORY;
  uint64_t w = width, h = height;
  // Runs from the finest level to the coarsest, each step handing its rounded-up half to the next.
  // A 5 x 3 image with one level gives band 4 = 2 x 1, band 3 = 3 x 1, band 2 = 2 x 2, and bands 1
  // and 0 = 3 x 2.
  for (uint32_t k = levels; k >= 1; --k) {
    uint32_t fw = (uint32_t)(w / 2), fh = (uint32_t)(h / 2);
    uint32_t cw = ceilHalf(w), ch = ceilHalf(h);
    table[4 * k] = {fw, fh, 0, 0};
    table[4 * k - 1] = {cw, fh, 0, 0};
    table[4 * k - 2] = {fw, ch, 0, 0};
    table[4 * k - 3] = {cw, ch, 0, 0};
    w = cw;
    h = ch;
  }
  // With no levels the loop is skipped and band 0 is the whole image.
  table[0] = {(uint32_t)w, (uint32_t)h, 0, 0};
  uint64_t total = 0;
  for (uint32_t s = 0; s < n; ++s) {
    // The cast loses nothing because checkGeometry bounded the largest bands. A band with a zero
    // side gets no rows or no columns and adds no subblocks.
    table[s].rows = (uint16_t)((table[s].height + (uint64_t)blockSize - 1) / blockSize);
    table[s].cols = (uint16_t)((table[s].width + (uint64_t)blockSize - 1) / blockSize);
    total += (uint64_t)table[s].rows * table[s].cols;
  }
  m_subbands.reset(table);
  m_subbandCount = (uint8_t)n;
  m_totalSubblocks = total;
  return CV_OK;
}

void OG3ImageInfo::subblockRowCol(uint32_t s, uint32_t index, uint16_t& row, uint16_t& col) const {
  uint32_t cols = m_subbands[s].cols;
  // An empty band has no columns, and dividing by them would fault. The index itself is not
  // checked against the grid.
  if (cols == 0) {
    row = col = 0;
    return;
  }
  row = (uint16_t)(index / cols);
  col = (uint16_t)(index % cols);
}

void OG3ImageInfo::subblockSize(uint32_t s, uint32_t index, uint32_t& w, uint32_t& h) const {
  uint16_t row, col;
  subblockRowCol(s, index, row, col);
  const OG3SubbandInfo& sb = m_subbands[s];
  // The last column takes what remains: a band 150 wide with block size 64 has 3 columns, and
  // column 2 is 150 - 128 = 22 wide. An exact multiple leaves a full block. The index must name an
  // existing subblock.
  w = (col + 1u == sb.cols) ? sb.width - (uint32_t)col * blockSize : blockSize;
  h = (row + 1u == sb.rows) ? sb.height - (uint32_t)row * blockSize : blockSize;
}

OG3Rect OG3ImageInfo::subblockRect(uint32_t s, uint32_t index) const {
  uint16_t row, col;
  subblockRowCol(s, index, row, col);
  const OG3SubbandInfo& sb = m_subbands[s];
  OG3Rect r;
  uint64_t fx = (uint64_t)col * blockSize, fy = (uint64_t)row * blockSize;
  r.x0 = (int32_t)fx;
  r.y0 = (int32_t)fy;
  // The exclusive end is clipped to the band in 64 bits, then made inclusive below. In a band 150
  // wide with block size 64, column 2 covers 128 to 149.
  uint64_t ex = fx + blockSize < sb.width ? fx + blockSize : sb.width;
  uint64_t ey = fy + blockSize < sb.height ? fy + blockSize : sb.height;
  r.x1 = (int32_t)ex - 1;
  r.y1 = (int32_t)ey - 1;
  return r;
}

uint32_t OG3ImageInfo::dynamicRangeBits() const {
  // The range is widened to include 0, so 100 to 200 counts as 0 to 200 and needs 8 bits, and -100
  // to 50 spans 150, also 8 bits. 64-bit arithmetic holds the full signed 32-bit span; a range of
  // just 0 gives 0 bits.
  int64_t hi = rangeMax > 0 ? rangeMax : 0;
  int64_t lo = rangeMin < 0 ? rangeMin : 0;
  uint64_t d = (uint64_t)(hi - lo);
  uint32_t bits = 0;
  while (d) {
    ++bits;
    d >>= 1;
  }
  return bits;
}

uint32_t OG3ImageInfo::maxLevelCount(uint32_t w, uint32_t h) {
  uint32_t m = w < h ? w : h;
  if (m <= 4) return 0;
  uint32_t c = 0;  // ceil(log2 m)
  while (((uint64_t)1 << c) < m) ++c;
  // Leaves the shorter side of the coarsest band at 3 or 4 pixels: for 1000, c is 10 and 8 levels
  // reduce it to 4; for 5, c is 3 and one level gives 3.
  return c - 2;
}

// The stored width and height are at level 0 while the region is at level removedLevels, so each
// needs its own shift. With levelFlag set, n counts from the region's level; with it clear, from
// level 0. For removedLevels = 2 and n = 3 with the flag clear, the whole image is shifted by 3
// and the region by 1.
void OG3ImageInfo::rectAtLevel(int32_t n, bool levelFlag, bool regionFlag, OG3Rect& out) const {
  OG3Rect start;
  int32_t shift, clip;
  if (!regionFlag) {
    start.x0 = 0;
    start.y0 = 0;
    start.x1 = (int32_t)width - 1;
    start.y1 = (int32_t)height - 1;
    shift = levelFlag ? n + removedLevels : n;
    clip = shift;
  } else {
    start = region;  // the extent offset by the region's origin
    shift = levelFlag ? n : n - removedLevels;
    clip = levelFlag ? n + removedLevels : n;
  }
  scaleRect(shift, start, out);
  // Enlarging a size that was rounded up can overshoot the image. A 5-wide image has a 3-wide
  // region at level 1; with levelFlag set, n = -1 doubles that to 6, and the clip at level 0
  // brings x1 back from 5 to 4.
  if (n < 0 && shift < 0) {
    int32_t cw = scaleDownCeil((int32_t)width, clip) - 1;
    int32_t ch = scaleDownCeil((int32_t)height, clip) - 1;
    if (out.x1 > cw) out.x1 = cw;
    if (out.y1 > ch) out.y1 = ch;
  }
}

bool OG3ImageInfo::equals(const OG3ImageInfo& o) const {
  // Precision and the subband table are left out because they follow from fields compared here.
  return kind == o.kind && levels == o.levels && width == o.width && height == o.height &&
         blockSize == o.blockSize && bands == o.bands && slotsPerBand == o.slotsPerBand &&
         sampleType == o.sampleType && rangeMin == o.rangeMin && rangeMax == o.rangeMax &&
         colorModel == o.colorModel && colorCode2 == o.colorCode2 && bandTransform == o.bandTransform &&
         std::memcmp(headerValues, o.headerValues, sizeof(headerValues)) == 0 && region == o.region &&
         removedLevels == o.removedLevels && extract == o.extract && locked == o.locked &&
         keyWidth == o.keyWidth && distortionRecords == o.distortionRecords && ordering == o.ordering &&
         layout == o.layout;
}

// ---------------------------------------------------------------------------

bool OG3FileVersion::isCompatible(const uint8_t v[4]) {
  // The revision is compared as a signed byte, so 117 to 127 are refused while 128 to 255 turn
  // negative and pass.
  return v[0] == 3 && v[1] == 0 && v[2] == 26 && (int8_t)v[3] <= 116;
}

CV_STATUS OG3FileVersion::read(CVIOStreamInf& stream) {
  uint8_t buf[8];
  if (stream.read(buf, 8) != 8) return CV_OG3_READ;
  if (std::memcmp(buf, "ovrm", 4) != 0) return CV_OG3_BAD_VERSION;
  if (!isCompatible(buf + 4)) return CV_OG3_BAD_VERSION;
  // Stored only after both checks pass, so a failed read keeps the old version, though the stream
  // has already advanced.
  std::memcpy(bytes, buf + 4, 4);
  return CV_OK;
}

CV_STATUS OG3FileVersion::write(CVIOStreamInf& stream) const {
  uint8_t buf[8] = {'o', 'v', 'r', 'm', bytes[0], bytes[1], bytes[2], bytes[3]};
  return stream.write(buf, 8) == 8 ? CV_OK : CV_OG3_WRITE;
}

// ---------------------------------------------------------------------------

OG3GeoPixelRecord::OG3GeoPixelRecord(const OG3GeoPixelRecord& o)
    : geoPresent(o.geoPresent), extraPresent(o.extraPresent), extraValue(o.extraValue) {
  std::memcpy(geo, o.geo, sizeof(geo));
  try {
    // If the second copy throws, the first pixel is still freed, since its owning member is
    // already constructed.
    if (o.noData) noData.reset(new CVIPixel(*o.noData));
    if (o.background) background.reset(new CVIPixel(*o.background));
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

void OG3GeoPixelRecord::clear() {
  geoPresent = 0;
  for (double& g : geo) g = 0;
  noData.reset();
  background.reset();
  extraPresent = 0;
  extraValue = 0;
}

void OG3GeoPixelRecord::setGeo(double ulx, double uly, double lrx, double lry, double xres, double yres) {
  geo[0] = ulx;
  geo[1] = uly;
  geo[2] = lrx;
  geo[3] = lry;
  geo[4] = xres;
  geo[5] = yres;
  geoPresent = 1;
}

namespace {

CV_STATUS copyPixel(const CVIPixel* p, std::unique_ptr<CVIPixel>& dst) {
  if (!p) {
    dst.reset();
    return CV_OK;
  }
  try {
    // The copy is made before the old pixel is released, so a failure keeps the old one, and
    // passing the record's own pixel works.
    dst.reset(new CVIPixel(*p));
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// Copies the bit pattern, so the value can be written as a big-endian integer and restored
// exactly.
uint64_t doubleBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

CV_STATUS writePixel(CVIOBigEndianWriter& w, const CVIPixel& p) {
  uint16_t n = p.getNumBands();
  uint32_t code = sampleTypeFromDataType(p.getDataType());
  // The count and type code are written even for types whose samples are not, and the reader
  // relies on that to stay aligned. A three-band pixel of code 5 takes 2 + 1 + 3 = 6 bytes.
  if (!w.writeUint16(n) || !w.writeUint8((uint8_t)code)) return CV_OG3_WRITE;
  for (uint16_t i = 0; i < n; ++i) {
    bool ok = true;
    if (code == 5 || code == 6)
      ok = w.writeUint8(p.getSampleValueUint8(i));
    else if (code == 7 || code == 8)
      ok = w.writeUint16(p.getSampleValueUint16(i));
    if (!ok) return CV_OG3_WRITE;
  }
  return CV_OK;
}

CV_STATUS readPixel(CVIOBigEndianReader& r, uint32_t colorModel, std::unique_ptr<CVIPixel>& out) {
  uint16_t n;
  uint8_t code;
  if (!r.readUint16(n) || !r.readUint8(code)) return CV_OG3_READ;
  out.reset();
  // Success with an empty result is possible here, so a set pixel flag in the record does not
  // guarantee a pixel after reading.
  if (code < 5 || code > 8) return CV_OK;  // no values are stored for other types
  CVIColorSpace cs = colorSpaceFromColorModel(colorModel);
  // The count comes from the stream, so it is checked against the colour space before a pixel of
  // that size is built.
  if (CVIPixel::checkSampleCount(cs, n) != CV_OK) return CV_OG3_FORMAT;
  std::unique_ptr<CVIPixel> p;
  try {
    p.reset(new CVIPixel(cs, n, dataTypeFromSampleType(code)));
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  for (uint16_t i = 0; i < n; ++i) {
    if (code <= 6) {
      uint8_t v;
      if (!r.readUint8(v)) return CV_OG3_READ;
      p->getSample(i).setValueUint8(v);
    } else {
      uint16_t v;
      if (!r.readUint16(v)) return CV_OG3_READ;
      p->getSample(i).setValueUint16(v);
    }
  }
  // Handed over only when every sample has been read, so a short read never leaves a half-filled
  // pixel.
  out = std::move(p);
  return CV_OK;
}

}  // namespace

CV_STATUS OG3GeoPixelRecord::setNoDataPixel(const CVIPixel* p) { return copyPixel(p, noData); }
CV_STATUS OG3GeoPixelRecord::setBackgroundPixel(const CVIPixel* p) { return copyPixel(p, background); }

CV_STATUS OG3GeoPixelRecord::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  // Each bit announces an optional part, and the parts follow in bit order without lengths. A
  // record with only georeferencing takes 1 + 6 * 8 = 49 bytes.
  uint8_t flags = (geoPresent ? 0x01 : 0) | (extraPresent ? 0x02 : 0) | (noData ? 0x04 : 0) | (background ? 0x08 : 0);
  if (!w.writeUint8(flags)) return CV_OG3_WRITE;
  if (geoPresent)
    for (double g : geo)
      if (!w.writeUint64(doubleBits(g))) return CV_OG3_WRITE;
  if (extraPresent && !w.writeUint32(extraValue)) return CV_OG3_WRITE;
  CV_STATUS s;
  if (noData && (s = writePixel(w, *noData)) != CV_OK) return s;
  if (background && (s = writePixel(w, *background)) != CV_OK) return s;
  return CV_OK;
}

// The colour model must come from the caller because the record stores only a sample count and
// type. Old contents are dropped first, and a failure part way leaves the parts already read in
// place.
CV_STATUS OG3GeoPixelRecord::read(CVIOStreamInf& stream, uint32_t colorModel) {
  clear();
  CVIOBigEndianReader r(&stream);
  uint8_t flags;
  if (!r.readUint8(flags)) return CV_OG3_READ;
  // Only four bits are defined; an unknown part could not be skipped because its length is not
  // stored.
  if (flags > 15) return CV_OG3_FORMAT;
  if (flags & 0x01) {
    for (double& g : geo) {
      uint64_t u;
      if (!r.readUint64(u)) return CV_OG3_READ;
      std::memcpy(&g, &u, 8);
    }
    // Set after all six values have arrived, so a short read does not mark partial coordinates as
    // present.
    geoPresent = 1;
  }
  if (flags & 0x02) {
    if (!r.readUint32(extraValue)) return CV_OG3_READ;
    extraPresent = 1;
  }
  CV_STATUS s;
  if ((flags & 0x04) && (s = readPixel(r, colorModel, noData)) != CV_OK) return s;
  if ((flags & 0x08) && (s = readPixel(r, colorModel, background)) != CV_OK) return s;
  return CV_OK;
}

}  // namespace Corvane
