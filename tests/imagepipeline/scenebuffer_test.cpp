/*
 * Tests a buffer that stores each band as its own plane and may expose just a window of it. Data
 * goes in through importData, importPixelInterleaved or importBandData and out through exportData,
 * with byte steps per pixel, row and band describing the outer layout. Windows share the planes of
 * their parent, so writes through one are seen in the other. Helpers generate a position-dependent
 * byte pattern and arrange it in any of four layouts, against which the buffers are compared.
 * Copying, byte swapping and the size limit are covered last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"

using namespace Corvane;

namespace {

CVIDataType dt(int32_t code) { return static_cast<CVIDataType>(code); }

// Band counts without a colour space of their own here, such as 2 or 6, become Multispectral.
CVIPixel pixelOf(uint16_t bands, CVIDataType type) {
  CVIColorSpace cs = bands == 1   ? CVIColorSpace::Grayscale
                     : bands == 3 ? CVIColorSpace::RGB
                     : bands == 4 ? CVIColorSpace::RGBK
                                  : CVIColorSpace::Multispectral;
  return CVIPixel(cs, bands, type);
}

// Distinct bytes for every byte of every sample of a window.
uint8_t sampleByte(uint32_t c, uint32_t r, uint16_t b, size_t k) {
  // The sum is cut to 8 bits: c 4, r 2, b 2, k 0 gives 293, stored as 37. The final 1 keeps the
  // first byte from being 0, the value of a fresh plane.
  return (uint8_t)(c * 7 + r * 31 + b * 101 + k * 13 + 1);
}

// The sample at (c, r, b) of a window, read through the documented
// addressing invariant.
const uint8_t* samplePtr(const CVISceneBuffer& buf, uint32_t c, uint32_t r, uint16_t b) {
  // Rows are spaced by the width of the whole plane, not of the window; using the window's width
  // would read the wrong row from r = 1 on.
  size_t s = (size_t)buf.getBandBytes(b);
  return static_cast<const uint8_t*>(buf.getWindowBandData(b)) + s * ((size_t)r * buf.getTotalNumCols() + c);
}

// PixelReversed stores the bands of each pixel last to first, which needs a negative band step.
enum class Layout { Pixel, PixelReversed, Line, Band };
const char* name(Layout l) {
  switch (l) {
    case Layout::Pixel: return "pixel";
    case Layout::PixelReversed: return "pixel-reversed";
    case Layout::Line: return "line";
    default: return "band";
  }
}

// Steps (and the offset of band 0 from the block start) of a layout of
// cols x rows pixels of `bands` samples of s bytes.
struct Steps {
  // The steps are in bytes and signed. Callers pass the block start plus origin, which is where
  // band 0 of the first pixel lies.
  int32_t pixel, row, band;
  size_t origin, size;
};
Steps stepsOf(Layout l, uint32_t cols, uint32_t rows, uint16_t bands, int32_t s) {
  // For 5 x 3 pixels of 3 bands of 2 bytes, a pixel takes 6 bytes and the block 90. The pixel, row
  // and band steps are then 6, 30, 2 for Pixel, 6, 30, -2 with origin 4 for PixelReversed, 2, 30,
  // 10 for Line, and 2, 10, 30 for Band.
  const int32_t pixelBytes = bands * s;
  switch (l) {
    case Layout::Pixel: return {pixelBytes, (int32_t)cols * pixelBytes, s, 0, (size_t)rows * cols * pixelBytes};
    case Layout::PixelReversed:
      return {pixelBytes, (int32_t)cols * pixelBytes, -s, (size_t)(bands - 1) * s, (size_t)rows * cols * pixelBytes};
    case Layout::Line: return {s, (int32_t)cols * pixelBytes, (int32_t)cols * s, 0, (size_t)rows * cols * pixelBytes};
    default: return {s, (int32_t)cols * s, (int32_t)(cols * rows) * s, 0, (size_t)rows * cols * pixelBytes};
  }
}

std::vector<uint8_t> makeBlock(const Steps& st, uint32_t cols, uint32_t rows, uint16_t bands, int32_t s) {
  std::vector<uint8_t> v(st.size, 0xEE);
  // The origin is added in first, so a negative band step still lands inside the block: with 3
  // bands of 2 bytes, band 2 of the first pixel is at 4 - 4 = 0.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c)
      for (uint16_t b = 0; b < bands; ++b)
        for (int32_t k = 0; k < s; ++k)
          v[st.origin + (ptrdiff_t)r * st.row + (ptrdiff_t)c * st.pixel + (ptrdiff_t)b * st.band + k] =
              sampleByte(c, r, b, k);
  return v;
}

}  // namespace

// Every layout in, every layout out, for every data type and the common band
// counts, through a window that does not start at the plane origin.
TEST(SceneBuffer, ImportExportRoundTrips) {
  const Layout layouts[] = {Layout::Pixel, Layout::PixelReversed, Layout::Line, Layout::Band};
  const uint32_t cols = 5, rows = 3;
  for (int32_t type = 1; type <= 12; ++type) {
    for (uint16_t bands : {1, 3, 4, 6}) {
      CVIPixel props = pixelOf(bands, dt(type));
      const int32_t s = dataTypeByteSize(dt(type));
      for (Layout in : layouts) {
        // The window covers columns 2 to 6 and rows 3 to 5 of a 9 x 7 plane, which leaves a margin
        // on all sides where stray writes would show.
        CVISceneBuffer parent(props, 9, 7);
        CVISceneBuffer buf(parent, 2, 3, cols, rows);
        ASSERT_EQ(buf.getNumPixels(), cols * rows);
        Steps si = stepsOf(in, cols, rows, bands, s);
        std::vector<uint8_t> src = makeBlock(si, cols, rows, bands, s);
        ASSERT_EQ(buf.importData(src.data() + si.origin, si.pixel, si.row, si.band), CV_OK);
        // The planes are checked directly before anything is exported. Otherwise an import and an
        // export that make the same mistake would cancel out.
        for (uint32_t r = 0; r < rows; ++r)
          for (uint32_t c = 0; c < cols; ++c)
            for (uint16_t b = 0; b < bands; ++b)
              for (int32_t k = 0; k < s; ++k)
                ASSERT_EQ(samplePtr(buf, c, r, b)[k], sampleByte(c, r, b, k))
                    << "type " << type << " bands " << bands << " " << name(in) << " at " << c << "," << r;
        // Outside the window nothing was touched.
        const uint8_t* plane0 = static_cast<const uint8_t*>(parent.getTotalBandData(0));
        // Three places stand for the margin: the first byte of the plane, its last byte, and the
        // sample just left of the window's first pixel.
        EXPECT_EQ(plane0[0], 0);
        EXPECT_EQ(plane0[(size_t)s * (9 * 7) - 1], 0);
        EXPECT_EQ(*samplePtr(parent, 1, 3, 0), 0);
        for (Layout out : layouts) {
          Steps so = stepsOf(out, cols, rows, bands, s);
          std::vector<uint8_t> want = makeBlock(so, cols, rows, bands, s);
          // The 0xEE filling makes bytes the export skips differ from a zeroed result.
          std::vector<uint8_t> got(so.size, 0xEE);
          ASSERT_EQ(buf.exportData(got.data() + so.origin, so.pixel, so.row, so.band), CV_OK);
          ASSERT_EQ(got, want) << "type " << type << " bands " << bands << " " << name(in) << " -> " << name(out);
        }
      }
      // The pixel-interleaved import is the identity pixel layout.
      CVISceneBuffer p(props, cols, rows);
      Steps sp = stepsOf(Layout::Pixel, cols, rows, bands, s);
      std::vector<uint8_t> src = makeBlock(sp, cols, rows, bands, s);
      ASSERT_EQ(p.importPixelInterleaved(src.data()), CV_OK);
      std::vector<uint8_t> got(sp.size);
      p.exportData(got.data(), sp.pixel, sp.row, sp.band);
      EXPECT_EQ(got, src) << type << " " << bands;
      // And band data comes as one packed array per band.
      Steps sb = stepsOf(Layout::Band, cols, rows, bands, s);
      std::vector<uint8_t> planes = makeBlock(sb, cols, rows, bands, s);
      std::vector<const void*> arrays;
      // One pointer per band, each to the start of that band's packed samples.
      for (uint16_t b = 0; b < bands; ++b) arrays.push_back(planes.data() + (size_t)b * sb.band);
      // The plane is 8 x 4 with a 5 x 3 window at (1, 1), so the packed rows must be spread out
      // over wider plane rows.
      CVISceneBuffer q(props, 8, 4, 1, 1, cols, rows);
      ASSERT_EQ(q.importBandData(arrays.data()), CV_OK);
      std::vector<uint8_t> back(sb.size);
      q.exportData(back.data(), sb.pixel, sb.row, sb.band);
      EXPECT_EQ(back, planes) << type << " " << bands;
    }
  }
}

TEST(SceneBuffer, MixedSampleSizesInterleave) {
  CVISample s[3] = {CVISample(CVISampleColor::Red, CVIDataType::Uint8, nullptr),
                    CVISample(CVISampleColor::Green, CVIDataType::Uint16, nullptr),
                    CVISample(CVISampleColor::Blue, CVIDataType::Float64, nullptr)};
  // With type Invalid, each band takes its type from the sample array. A pixel is then 1 + 2 + 8 =
  // 11 bytes, packed without padding.
  CVIPixel props(CVIColorSpace::RGB, 3, CVIDataType::Invalid, s);
  CVISceneBuffer buf(props, 2, 2);
  std::vector<uint8_t> src(4 * 11);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i + 1);
  ASSERT_EQ(buf.importPixelInterleaved(src.data()), CV_OK);
  // Pixel 3 (c 1, r 1): bytes 33.. : band 0 one byte, band 1 two, band 2 eight.
  EXPECT_EQ(samplePtr(buf, 1, 1, 0)[0], 34);
  // Pixel 3 starts at byte 33, so band 1 is at 34 and band 2 at 36. These addresses are not
  // aligned for their types, hence the byte comparison.
  EXPECT_EQ(std::memcmp(samplePtr(buf, 1, 1, 1), &src[34], 2), 0);
  EXPECT_EQ(std::memcmp(samplePtr(buf, 1, 1, 2), &src[36], 8), 0);
  EXPECT_EQ(std::memcmp(samplePtr(buf, 0, 0, 2), &src[3], 8), 0);
}

TEST(SceneBuffer, ZeroFilledAndBorrowedPlanes) {
  CVISceneBuffer z(pixelOf(3, CVIDataType::Float32), 6, 4);
  for (uint16_t b = 0; b < 3; ++b) {
    const uint8_t* p = static_cast<const uint8_t*>(z.getTotalBandData(b));
    for (size_t i = 0; i < 6 * 4 * 4; ++i) ASSERT_EQ(p[i], 0) << b;
  }
  // A band index past the last one gives a null pointer, not an error.
  EXPECT_EQ(z.getTotalBandData(3), nullptr);
  uint16_t a[12] = {}, b[12] = {};
  void* planes[2] = {a, b};
  {
    CVISceneBuffer borrowed(pixelOf(2, CVIDataType::Uint16), 4, 3, planes);
    EXPECT_EQ(borrowed.getTotalBandData(1), b);
    const uint16_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The window is two pixels at column 1 of row 2, index 2 * 4 + 1 = 9 in each plane. The four
    // values taken from row alternate between the planes: 1 and 3 go to a, 2 and 4 to b.
    CVISceneBuffer win(borrowed, 1, 2, 2, 1);
    win.importPixelInterleaved(row);  // 2 pixels of 2 bands
  }
  // The borrowed planes outlive the buffer and hold what was written.
  EXPECT_EQ(a[9], 1);
  EXPECT_EQ(b[9], 2);
  EXPECT_EQ(a[10], 3);
  EXPECT_EQ(b[10], 4);
}

TEST(SceneBuffer, Windows) {
  CVISceneBuffer buf(pixelOf(1, CVIDataType::Uint16), 10, 10);
  const uint8_t* plane = static_cast<const uint8_t*>(buf.getTotalBandData(0));
  CVISceneBuffer w(buf, 2, 3, 4, 5);
  // (3 * 10 + 2) samples of 2 bytes are 64 bytes.
  EXPECT_EQ(static_cast<const uint8_t*>(w.getWindowBandData(0)) - plane, 64);
  EXPECT_EQ(w.getTotalNumCols(), 10u);
  EXPECT_EQ(w.getTotalNumRows(), 10u);
  EXPECT_EQ(w.getTotalBandData(0), plane);
  CVISceneBuffer ww(w, 1, 1, 2, 2);
  // A window of a window counts from its parent's corner, and its position adds up to plane
  // coordinates: 2 + 1 = 3 and 3 + 1 = 4.
  EXPECT_EQ(ww.getWindowCol(), 3u);
  EXPECT_EQ(ww.getWindowRow(), 4u);
  EXPECT_EQ(static_cast<const uint8_t*>(ww.getWindowBandData(0)) - plane, 2 * (4 * 10 + 3));

  // Windows reaching past their parent's window are cut at its edge, and
  // one that starts beyond it has no pixels.
  struct { uint32_t c, r, cols, rows; uint32_t wantCols, wantRows; } cut[] = {
      {0, 0, 4, 5, 4, 5}, {2, 0, 4, 5, 2, 5}, {0, 4, 10, 10, 4, 1}, {4, 0, 1, 1, 0, 1},
      {9, 9, 1, 1, 0, 0}, {0xFFFFFFFFu, 0, 5, 5, 0, 5},
  };
  // Starting at column 2 of a window 4 wide leaves 2 of the 4 columns asked for. The start
  // 0xFFFFFFFF checks the arithmetic: adding 5 in 32 bits would wrap to 4 and look like a valid
  // end.
  for (auto& c : cut) {
    CVISceneBuffer x(w, c.c, c.r, c.cols, c.rows);
    EXPECT_EQ(x.getNumCols(), c.wantCols) << c.c << "," << c.r;
    EXPECT_EQ(x.getNumRows(), c.wantRows) << c.c << "," << c.r;
    EXPECT_EQ(x.getNumPixels(), (uint64_t)c.wantCols * c.wantRows);
    const uint8_t* p = static_cast<const uint8_t*>(x.getWindowBandData(0));
    // Even a window without pixels has to point into the plane or just past its 10 * 10 * 2 = 200
    // bytes.
    EXPECT_GE(p, plane);
    EXPECT_LE(p, plane + 200);
  }
  CVISceneBuffer outside(pixelOf(1, CVIDataType::Uint8), 4, 4, 3, 3, 5, 5);
  EXPECT_EQ(outside.getNumCols(), 1u);
  EXPECT_EQ(outside.getNumRows(), 1u);

  // Writes through a window land in the parent at the window's place.
  const uint16_t v[4] = {11, 12, 13, 14};
  // The fourth pixel is (1, 1) of a window whose corner is (3, 4), so it lands at column 4, row 5
  // of the plane.
  ww.importPixelInterleaved(v);
  uint16_t at;
  std::memcpy(&at, plane + 2 * (5 * 10 + 4), 2);
  EXPECT_EQ(at, 14);
}

TEST(SceneBuffer, CopyFrom) {
  CVISceneBuffer rgb(pixelOf(3, CVIDataType::Uint8), 4, 4), gray(pixelOf(1, CVIDataType::Uint8), 4, 4);
  std::vector<uint8_t> ones(48, 1);
  rgb.importPixelInterleaved(ones.data());
  EXPECT_EQ(gray.copyFrom(rgb), CV_IMG_COLOR_SPACE_MISMATCH);
  EXPECT_EQ(static_cast<const uint8_t*>(gray.getTotalBandData(0))[0], 0) << "nothing copied";
  CVISceneBuffer rgb16(pixelOf(3, CVIDataType::Uint16), 4, 4);
  EXPECT_EQ(rgb16.copyFrom(rgb), CV_IMG_DATA_TYPE_MISMATCH);

  CVISceneBuffer src(pixelOf(1, CVIDataType::Uint16), 5, 5), dst(pixelOf(1, CVIDataType::Uint16), 3, 8);
  std::vector<uint16_t> vals(25);
  for (int i = 0; i < 25; ++i) vals[i] = (uint16_t)(i + 1);
  src.importPixelInterleaved(vals.data());
  // Sizes may differ: the common 3 x 5 corner is copied and rows 5 to 7 of the destination keep
  // their zeros. Source rows are 5 samples apart, hence r * 5 + c + 1.
  ASSERT_EQ(dst.copyFrom(src), CV_OK);
  std::vector<uint16_t> out(24);
  dst.exportData(out.data(), 2, 6, 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[r * 3 + c], r < 5 ? r * 5 + c + 1 : 0) << c << "," << r;

  // Mixed pixels that compare alike but differ in a band's size are refused.
  CVISample a[2] = {CVISample(CVISampleColor::None, CVIDataType::Uint8, nullptr),
                    CVISample(CVISampleColor::None, CVIDataType::Uint16, nullptr)};
  CVISample b[2] = {CVISample(CVISampleColor::None, CVIDataType::Uint8, nullptr),
                    CVISample(CVISampleColor::None, CVIDataType::Float64, nullptr)};
  CVISceneBuffer ma(CVIPixel(CVIColorSpace::Multispectral, 2, CVIDataType::Invalid, a), 2, 2);
  CVISceneBuffer mb(CVIPixel(CVIColorSpace::Multispectral, 2, CVIDataType::Invalid, b), 2, 2);
  EXPECT_EQ(ma.copyFrom(mb), CV_IMG_DATA_TYPE_MISMATCH);

  // Overlapping windows of one plane copy as if through a temporary.
  CVISceneBuffer line(pixelOf(1, CVIDataType::Uint8), 6, 1);
  const uint8_t seq[6] = {1, 2, 3, 4, 5, 6};
  line.importPixelInterleaved(seq);
  CVISceneBuffer from(line, 0, 0, 5, 1), to(line, 1, 0, 5, 1);
  // The destination is the source shifted by one column. A simple forward copy would read samples
  // it had just overwritten and fill the line with 1.
  ASSERT_EQ(to.copyFrom(from), CV_OK);
  const uint8_t want[6] = {1, 1, 2, 3, 4, 5};
  EXPECT_EQ(std::memcmp(line.getTotalBandData(0), want, 6), 0);
}

TEST(SceneBuffer, ExportStepsFromTheText) {
  CVISceneBuffer buf(pixelOf(3, CVIDataType::Uint8), 2, 1);
  const uint8_t planes[3][2] = {{'R', 'r'}, {'G', 'g'}, {'B', 'b'}};
  const void* arrays[3] = {planes[0], planes[1], planes[2]};
  buf.importBandData(arrays);
  char out[7] = {};
  ASSERT_EQ(buf.exportData(out, 3, 6, 1), CV_OK);
  EXPECT_STREQ(out, "RGBrgb");
  char bgr[7] = {};
  // The pointer goes to band 0, which is the last byte of each reversed pixel; the step of -1 then
  // walks back to the first.
  ASSERT_EQ(buf.exportData(bgr + 2, 3, 6, -1), CV_OK);
  EXPECT_STREQ(bgr, "BGRbgr");
  // A 4-byte pixel step with 3 bands (alignment padding) takes the general path.
  char padded[9] = "........";
  // The fourth byte of each pixel belongs to no band and must keep its dot.
  ASSERT_EQ(buf.exportData(padded, 4, 8, 1), CV_OK);
  EXPECT_STREQ(padded, "RGB.rgb.");
}

TEST(SceneBuffer, ByteSwap) {
  CVISceneBuffer u8(pixelOf(1, CVIDataType::Uint8), 2, 2);
  EXPECT_EQ(u8.byteSwap(), CV_IMG_UNSUPPORTED_DATA_TYPE);
  for (int32_t type : {3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    const int32_t s = dataTypeByteSize(dt(type));
    CVISceneBuffer parent(pixelOf(3, dt(type)), 4, 3);
    CVISceneBuffer win(parent, 1, 1, 2, 2);
    Steps st = stepsOf(Layout::Pixel, 2, 2, 3, s);
    std::vector<uint8_t> src = makeBlock(st, 2, 2, 3, s);
    win.importData(src.data(), st.pixel, st.row, st.band);
    ASSERT_EQ(win.byteSwap(), CV_OK) << type;
    // Byte k must now be byte s - 1 - k of the original. Only the window is swapped, although it
    // shares its planes with the parent.
    for (uint32_t r = 0; r < 2; ++r)
      for (uint32_t c = 0; c < 2; ++c)
        for (uint16_t b = 0; b < 3; ++b)
          for (int32_t k = 0; k < s; ++k)
            ASSERT_EQ(samplePtr(win, c, r, b)[k], sampleByte(c, r, b, s - 1 - k)) << type;
    EXPECT_EQ(*samplePtr(parent, 0, 0, 0), 0) << "outside the window untouched";
  }
  // A later band of an unsupported size stops the call after the earlier ones.
  CVISample m[2] = {CVISample(CVISampleColor::None, CVIDataType::Uint16, nullptr),
                    CVISample(CVISampleColor::None, CVIDataType::Uint8, nullptr)};
  CVISceneBuffer mixed(CVIPixel(CVIColorSpace::Multispectral, 2, CVIDataType::Invalid, m), 1, 1);
  const uint8_t px[3] = {0x12, 0x34, 0x56};
  mixed.importPixelInterleaved(px);
  // Band 0 has been swapped by the time band 1 is refused, and it is not swapped back. After this
  // status the buffer may be partly converted.
  EXPECT_EQ(mixed.byteSwap(), CV_IMG_UNSUPPORTED_DATA_TYPE);
  EXPECT_EQ(static_cast<const uint8_t*>(mixed.getWindowBandData(0))[0], 0x34);
  CVISceneBuffer o16(pixelOf(1, CVIDataType::Opaque16), 1, 1);
  EXPECT_EQ(o16.byteSwap(), CV_IMG_UNSUPPORTED_DATA_TYPE);
}

// Sizes are summed in 64 bits; a buffer beyond 2 GB is refused with 50012
// before anything is allocated, whether it would own or borrow its planes.
TEST(SceneBuffer, RefusesScenesLargerThan2GB) {
  struct { uint16_t bands; int32_t type; uint32_t cols, rows; CV_STATUS want; uint64_t bytes; } cases[] = {
      {1, 1, 0x7FFFFFFFu, 1, CV_OK, 0x7FFFFFFFu},
      {1, 1, 0x80000000u, 1, CV_IMG_SCENE_TOO_LARGE, 0},
      {1, 1, 65536, 32768, CV_IMG_SCENE_TOO_LARGE, 0},          // exactly 2^31
      {3, 1, 32768, 21845, CV_OK, 3ull * 32768 * 21845},
      {3, 1, 32768, 21846, CV_IMG_SCENE_TOO_LARGE, 0},
      {4, 7, 16384, 16384, CV_IMG_SCENE_TOO_LARGE, 0},          // 4 GiB: wraps to 0 in 32 bits
      {4, 8, 0xFFFFFFFFu, 0xFFFFFFFFu, CV_IMG_SCENE_TOO_LARGE, 0},
      {1, 12, 0x10000000u, 0x10u, CV_IMG_SCENE_TOO_LARGE, 0},    // 2^32 samples of 16 bytes: 0 in 32 bits
      {300, 8, 0xFFFFFFFFu, 0xFFFFFFFFu, CV_IMG_SCENE_TOO_LARGE, 0},
      {3, 1, 0, 0, CV_OK, 0},
  };
  for (auto& c : cases) {
    CVIPixel props = pixelOf(c.bands, dt(c.type));
    // A value no case expects, so an accepted size has to be written by checkSize.
    uint64_t bytes = 12345;
    EXPECT_EQ(CVISceneBuffer::checkSize(props, c.cols, c.rows, &bytes), c.want) << c.cols << "x" << c.rows;
    // Accepted sizes are checked by their byte count alone. The continue avoids allocating buffers
    // of almost 2 GB.
    if (c.want == CV_OK) {
      EXPECT_EQ(bytes, c.bytes);
      continue;
    }
    // Null plane pointers are enough here, because the constructor has to refuse the size before
    // it uses them.
    std::vector<void*> fake(c.bands, nullptr);
    for (void* const* planes : {(void* const*)nullptr, (void* const*)fake.data()}) {
      try {
        CVISceneBuffer buf(props, c.cols, c.rows, planes);
        ADD_FAILURE() << "accepted " << c.cols << "x" << c.rows;
      } catch (const CVUtilException& e) {
        EXPECT_EQ(e.getStatus(), CV_IMG_SCENE_TOO_LARGE);
      }
      // The limit applies to the whole planes, so a 1 x 1 window does not make an oversized buffer
      // acceptable.
      EXPECT_THROW(CVISceneBuffer(props, c.cols, c.rows, 0, 0, 1, 1, planes), CVUtilException);
    }
  }
  // An empty scene is a valid buffer of no pixels.
  CVISceneBuffer empty(pixelOf(3, CVIDataType::Uint8), 0, 0);
  EXPECT_EQ(empty.getNumPixels(), 0u);
  // With no pixels to write, a null destination is accepted.
  EXPECT_EQ(empty.exportData(nullptr, 3, 0, 1), CV_OK);
}
