/*
 * Turns the raw bytes of JPEG 2000 main and tile headers into a geometric model, then lists a
 * tile's precincts in RPCL packet order with their ids. parseMainHeader must succeed first: it
 * fills the size, the subsampling and the default coding that the const methods read. tileCoding
 * then copies that default and lays a tile header's own markers over it, and the result goes to
 * countPrecincts or listPrecincts. Both project the tile from the reference grid onto the
 * component grids, in 64-bit arithmetic. Malformed input yields false and a reason text.
 */
#include "platform/jp2kit/JP2KitLayout.h"

#include <algorithm>
#include <limits>

#include "platform/jp2kit/JP2KitBoxes.h"

namespace Corvane {
namespace jp2kit {

namespace {

// Integer division truncates towards zero, which for a negative a is already rounding up: 7 over 2
// gives 4, -7 over 2 gives -3. b must be positive.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t floorDivPow2(int64_t a, int32_t e) { return a >> e; }
int64_t ceilDivPow2(int64_t a, int32_t e) { return (a + (int64_t(1) << e) - 1) >> e; }

bool fail(std::string& error, const char* text) {
  error = text;
  return false;
}

}  // namespace

// Segments refer to the input by offset and copy no content. For a segment other than SOC, the
// checks guarantee a length of at least 4, so callers may take offset + 4 and length - 4 as its
// content without underflow. On failure out keeps the segments found so far and stop is not
// written.
bool walkMarkers(const uint8_t* bytes, size_t count, std::vector<MarkerSegment>& out, size_t* stop,
                 std::string& error) {
  out.clear();
  size_t at = 0;
  while (at < count) {
    if (count - at < 2) return fail(error, "a marker is cut short");
    const uint16_t marker = getBE16(bytes + at);
    if ((marker >> 8) != 0xFF) return fail(error, "bytes that are not a marker in a header");
    // The ending marker is not consumed, so stop points at its first byte.
    if (marker == MARKER_SOT || marker == MARKER_SOD || marker == MARKER_EOC) break;
    MarkerSegment seg;
    seg.marker = marker;
    seg.offset = at;
    if (marker == MARKER_SOC) {
      seg.length = 2;
    } else {
      if (count - at < 4) return fail(error, "a marker segment is cut short");
      const uint16_t length = getBE16(bytes + at + 2);
      if (length < 2) return fail(error, "a marker segment length below 2");
      // Compared by subtraction so that nothing can overflow; the check for 4 remaining bytes
      // above keeps the right side from wrapping.
      if (size_t(length) > count - at - 2) return fail(error, "a marker segment runs past the header");
      // The length field counts itself but not the marker: a COD with length 12 takes 14 bytes and
      // has 10 bytes of content.
      seg.length = size_t(length) + 2;
    }
    out.push_back(seg);
    at += seg.length;
  }
  if (stop != nullptr) *stop = at;
  return true;
}

// A COD replaces the coding of every component, while a COC replaces one entry and leaves order,
// layers and the SOP and EPH flags alone. Callers must therefore apply COD before COC, and for a
// COC the components vector must already have its full size. A failure may leave coding partly
// changed.
bool CodestreamLayout::parseCoding(const uint8_t* p, size_t n, bool isCOC, TileCoding& coding,
                                   std::string& error) const {
  const int32_t nc = getNumComponents();
  size_t at = 0;
  int32_t component = -1;
  uint8_t style = 0;
  if (isCOC) {
    // Up to 256 components, indices 0 to 255 fit one byte; above that the index takes two.
    const size_t indexBytes = nc < 257 ? 1 : 2;
    if (n < indexBytes + 1) return fail(error, "a COC marker is too short");
    component = indexBytes == 1 ? p[0] : getBE16(p);
    if (component >= nc) return fail(error, "a COC marker names a component that does not exist");
    at = indexBytes;
    style = p[at++];
  } else {
    // Style, order, two bytes of layers and the component transformation, which is stepped over.
    if (n < 5) return fail(error, "a COD marker is too short");
    style = p[0];
    coding.order = p[1];
    coding.layers = getBE16(p + 2);
    coding.sop = (style & 2) != 0;
    coding.eph = (style & 4) != 0;
    if (coding.layers < 1) return fail(error, "a COD marker with no quality layer");
    if (coding.order > ORDER_CPRL) return fail(error, "a COD marker with an unknown progression order");
    at = 4 + 1;
  }
  // at cannot exceed n here, because both branches checked their length first, so the subtraction
  // does not wrap.
  if (n - at < 5) return fail(error, "a coding style is too short");
  ComponentCoding cc;
  cc.levels = p[at];
  if (cc.levels > 32) return fail(error, "more than 32 decomposition levels");
  // Of these five bytes only the number of levels is kept; the code-block and wavelet fields do
  // not affect the precinct partition.
  at += 5;
  const size_t resolutions = size_t(cc.levels) + 1;
  if ((style & 1) != 0) {
    if (n - at < resolutions) return fail(error, "a coding style lists too few precinct sizes");
    for (size_t r = 0; r < resolutions; ++r) {
      // One byte per resolution, width exponent in the low half and height exponent in the high
      // half: 0x87 means precincts 128 wide and 256 high.
      cc.ppx.push_back(uint8_t(p[at + r] & 0x0F));
      cc.ppy.push_back(uint8_t(p[at + r] >> 4));
    }
  } else {
    // Without listed sizes the standard's default applies, exponent 15 or 32768 samples each way.
    cc.ppx.assign(resolutions, 15);
    cc.ppy.assign(resolutions, 15);
  }
  if (isCOC)
    coding.components[size_t(component)] = cc;
  else
    coding.components.assign(size_t(nc), cc);
  return true;
}

// Starts from an empty layout, so nothing survives from an earlier header; a failure can leave the
// object partly filled.
bool CodestreamLayout::parseMainHeader(const uint8_t* bytes, size_t count, std::string& error) {
  *this = CodestreamLayout();
  std::vector<MarkerSegment> segs;
  size_t stop = 0;
  if (bytes == nullptr || !walkMarkers(bytes, count, segs, &stop, error)) {
    if (bytes == nullptr) error = "no main header";
    return false;
  }
  if (segs.size() < 2 || segs[0].marker != MARKER_SOC || segs[1].marker != MARKER_SIZ)
    return fail(error, "the main header does not start with SOC and SIZ");
  m_mainLength = stop;
  // SIZ.
  {
    const uint8_t* p = bytes + segs[1].offset + 4;
    const size_t n = segs[1].length - 4;
    if (n < 36) return fail(error, "the SIZ marker is too short");
    const uint32_t xsiz = getBE32(p + 2), ysiz = getBE32(p + 6), xo = getBE32(p + 10), yo = getBE32(p + 14);
    const uint32_t xt = getBE32(p + 18), yt = getBE32(p + 22), xto = getBE32(p + 26), yto = getBE32(p + 30);
    const uint16_t csiz = getBE16(p + 34);
    const uint32_t limit = uint32_t(std::numeric_limits<int32_t>::max());
    // The origins need no limit of their own: the next two checks keep them below the image size,
    // so every value fits int32_t.
    if (xsiz > limit || ysiz > limit || xt > limit || yt > limit) return fail(error, "an image or tile too large");
    if (xo >= xsiz || yo >= ysiz) return fail(error, "an empty image area");
    // The first tile has to start at or before the image origin and reach past it. The sums are
    // 64-bit because two 32-bit values could wrap.
    if (xt == 0 || yt == 0 || xto > xo || yto > yo || uint64_t(xto) + xt <= xo || uint64_t(yto) + yt <= yo)
      return fail(error, "a tile grid that does not cover the image");
    if (csiz < 1 || csiz > 16384) return fail(error, "a component count outside 1 to 16384");
    if (n != 36 + size_t(csiz) * 3) return fail(error, "the SIZ length does not match its component count");
    m_size.originX = int32_t(xo);
    m_size.originY = int32_t(yo);
    m_size.sizeX = int32_t(xsiz);
    m_size.sizeY = int32_t(ysiz);
    m_size.tileOriginX = int32_t(xto);
    m_size.tileOriginY = int32_t(yto);
    m_size.tileWidth = int32_t(xt);
    m_size.tileHeight = int32_t(yt);
    const int64_t across = ceilDiv(int64_t(xsiz) - xto, xt), down = ceilDiv(int64_t(ysiz) - yto, yt);
    // Both factors are below 2^31, so the product fits 64 bits and can be tested before it is
    // narrowed.
    if (across * down > kMaxTiles) return fail(error, "more than 65535 tiles");
    m_size.tilesAcross = int32_t(across);
    m_size.tilesDown = int32_t(down);
    for (uint16_t c = 0; c < csiz; ++c) {
      // Three bytes per component; the first, the sample depth, is skipped. The steps are divisors
      // later, hence the refusal of 0.
      const uint8_t dx = p[36 + 3 * c + 1], dy = p[36 + 3 * c + 2];
      if (dx == 0 || dy == 0) return fail(error, "a component subsampling of 0");
      m_subsampling.emplace_back(dx, dy);
    }
  }
  bool haveCOD = false;
  for (const MarkerSegment& s : segs) {
    if (s.marker == MARKER_COD) {
      if (!parseCoding(bytes + s.offset + 4, s.length - 4, false, m_main, error)) return false;
      haveCOD = true;
    } else if (s.marker == MARKER_POC) {
      m_main.hasPOC = true;
    } else if (s.marker == MARKER_PPM) {
      m_hasPPM = true;
    }
  }
  if (!haveCOD) return fail(error, "the main header has no COD marker");
  // A second pass, because a COD read after a COC would wipe out that component's entry.
  for (const MarkerSegment& s : segs)
    if (s.marker == MARKER_COC && !parseCoding(bytes + s.offset + 4, s.length - 4, true, m_main, error)) return false;
  return true;
}

// Precedence, lowest first: main COD, main COC, tile COD, tile COC. A tile COD thus also overrides
// the main header's COC entries. An empty tile header leaves the main coding as it is.
bool CodestreamLayout::tileCoding(const uint8_t* bytes, size_t count, TileCoding& out, std::string& error) const {
  out = m_main;
  out.hasPOC = m_main.hasPOC;
  if (count == 0) return true;
  std::vector<MarkerSegment> segs;
  size_t stop = 0;
  if (!walkMarkers(bytes, count, segs, &stop, error)) return false;
  if (stop != count) return fail(error, "a tile header holds SOT, SOD or EOC");
  for (const MarkerSegment& s : segs) {
    if (s.marker == MARKER_SOC || s.marker == MARKER_SIZ) return fail(error, "a tile header holds SOC or SIZ");
    if (s.marker == MARKER_COD && !parseCoding(bytes + s.offset + 4, s.length - 4, false, out, error)) return false;
    if (s.marker == MARKER_POC) out.hasPOC = true;
    if (s.marker == MARKER_PPT) out.hasPPT = true;
  }
  for (const MarkerSegment& s : segs)
    if (s.marker == MARKER_COC && !parseCoding(bytes + s.offset + 4, s.length - 4, true, out, error)) return false;
  return true;
}

// Tiles are numbered row by row. With tiles 256 wide from 0 and an image from 100 to 600, tile 0
// spans 100 to 256 and tile 2 spans 512 to 600. The index is not checked here.
void CodestreamLayout::tileBounds(int32_t tile, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const {
  const int64_t p = m_size.tilesAcross > 0 ? tile % m_size.tilesAcross : 0;
  const int64_t q = m_size.tilesAcross > 0 ? tile / m_size.tilesAcross : 0;
  x0 = std::max<int64_t>(m_size.tileOriginX + p * m_size.tileWidth, m_size.originX);
  y0 = std::max<int64_t>(m_size.tileOriginY + q * m_size.tileHeight, m_size.originY);
  x1 = std::min<int64_t>(m_size.tileOriginX + (p + 1) * m_size.tileWidth, m_size.sizeX);
  y1 = std::min<int64_t>(m_size.tileOriginY + (q + 1) * m_size.tileHeight, m_size.sizeY);
}

// One sample at resolution r spans the subsampling times 2^(levels - r) reference positions. With
// subsampling 1, 2 levels and r = 1 the step is 2, so 5 to 9 becomes 2 to 5. Needs r no greater
// than levels and coordinates that are not negative, as plain division rounds the near edges down.
void CodestreamLayout::regionOnResolution(int32_t c, int32_t levels, int32_t r, int64_t x0, int64_t y0, int64_t x1,
                                          int64_t y1, int64_t& rx0, int64_t& ry0, int64_t& rx1,
                                          int64_t& ry1) const {
  const int32_t levelno = levels - r;
  const int64_t sx = int64_t(m_subsampling[size_t(c)].first) << levelno;
  const int64_t sy = int64_t(m_subsampling[size_t(c)].second) << levelno;
  rx0 = x0 / sx;
  ry0 = y0 / sy;
  rx1 = ceilDiv(x1, sx);
  ry1 = ceilDiv(y1, sy);
}

// Works by multiplication alone and allocates nothing. Once the sum passes kMaxPrecincts the
// partial sum is returned, so a larger result means too many and is not an exact number.
int64_t CodestreamLayout::countPrecincts(int32_t tile, const TileCoding& coding) const {
  const int32_t nc = getNumComponents();
  if (tile < 0 || tile >= getNumTiles() || int32_t(coding.components.size()) != nc) return -1;
  int64_t tx0, ty0, tx1, ty1;
  tileBounds(tile, tx0, ty0, tx1, ty1);
  int64_t total = 0;
  for (int32_t c = 0; c < nc; ++c) {
    const ComponentCoding& cc = coding.components[size_t(c)];
    for (int32_t r = 0; r <= cc.levels; ++r) {
      int64_t rx0, ry0, rx1, ry1;
      regionOnResolution(c, cc.levels, r, tx0, ty0, tx1, ty1, rx0, ry0, rx1, ry1);
      if (rx0 == rx1 || ry0 == ry1) continue;
      const int32_t pdx = cc.ppx[size_t(r)], pdy = cc.ppy[size_t(r)];
      total += (ceilDivPow2(rx1, pdx) - floorDivPow2(rx0, pdx)) * (ceilDivPow2(ry1, pdy) - floorDivPow2(ry0, pdy));
      // Beyond any cap: stop counting before the sum can overflow.
      if (total > kMaxPrecincts) return total;
    }
  }
  return total;
}

bool CodestreamLayout::listPrecincts(int32_t tile, const TileCoding& coding, std::vector<PrecinctRef>& out,
                                     std::string& error) const {
  out.clear();
  const int32_t nc = getNumComponents(), nt = getNumTiles();
  if (tile < 0 || tile >= nt) return fail(error, "a tile index outside the tile grid");
  if (int32_t(coding.components.size()) != nc) return fail(error, "a coding style without every component");
  int64_t tx0, ty0, tx1, ty1;
  tileBounds(tile, tx0, ty0, tx1, ty1);
  // Count first, so that a header naming billions of precincts is refused
  // before anything is allocated for them.
  const int64_t total = countPrecincts(tile, coding);
  if (total > kMaxPrecinctsPerTile) return fail(error, "a tile with more than 2^18 precincts");
  int32_t maxLevels = 0;
  for (const ComponentCoding& cc : coding.components) maxLevels = std::max(maxLevels, cc.levels);
  out.reserve(size_t(total));
  // Resolutions and components have different grids, so sorting needs positions on the shared
  // reference grid.
  struct Hit {
    int64_t y, x;
    PrecinctRef ref;
  };
  std::vector<Hit> hits;
  // Per component, the number of precincts in the lower resolutions, which is where the sequence
  // numbers of the current one begin.
  std::vector<int64_t> sequenceBase(size_t(nc), 0);
  for (int32_t r = 0; r <= maxLevels; ++r) {
    hits.clear();
    for (int32_t c = 0; c < nc; ++c) {
      const ComponentCoding& cc = coding.components[size_t(c)];
      if (r > cc.levels) continue;
      const int32_t levelno = cc.levels - r;
      int64_t rx0, ry0, rx1, ry1;
      // The far edges are kept from this call and the near ones replaced: with a step of 2, a tile
      // starting at 5 has its first sample at 3, since sample 2 lies at 4, outside the tile.
      regionOnResolution(c, cc.levels, r, tx0, ty0, tx1, ty1, rx0, ry0, rx1, ry1);
      // Tile edges rounded up on every grid (the tile-component's extent).
      rx0 = ceilDiv(tx0, int64_t(m_subsampling[size_t(c)].first) << levelno);
      ry0 = ceilDiv(ty0, int64_t(m_subsampling[size_t(c)].second) << levelno);
      if (rx0 >= rx1 || ry0 >= ry1) continue;
      const int32_t pdx = cc.ppx[size_t(r)], pdy = cc.ppy[size_t(r)];
      // With samples 300 to 700 and exponent 8, px0 is 1 and pw is 2: the precincts cover 256 to
      // 512 and 512 to 768, clipped below to 300 to 512 and 512 to 700.
      const int64_t px0 = floorDivPow2(rx0, pdx), py0 = floorDivPow2(ry0, pdy);
      const int64_t pw = ceilDivPow2(rx1, pdx) - px0, ph = ceilDivPow2(ry1, pdy) - py0;
      const int64_t sx = int64_t(m_subsampling[size_t(c)].first) << levelno;
      const int64_t sy = int64_t(m_subsampling[size_t(c)].second) << levelno;
      for (int64_t j = 0; j < ph; ++j)
        for (int64_t i = 0; i < pw; ++i) {
          Hit h;
          const int64_t ax = (px0 + i) << pdx, ay = (py0 + j) << pdy;
          // Where the RPCL walk over the reference grid meets the precinct.
          h.x = std::max(tx0, ax * sx);
          h.y = std::max(ty0, ay * sy);
          PrecinctRef& p = h.ref;
          p.component = c;
          p.resolution = r;
          p.index = j * pw + i;
          const int64_t s = sequenceBase[size_t(c)] + p.index;
          // Uses the row-by-row number, not the sorted place, so the id does not depend on packet
          // order. Tile 1 of 4, component 2 of 3 and s = 5 give 1 + (2 + 15) * 4 = 69.
          p.uniqueId = tile + (c + s * nc) * int64_t(nt);
          p.x0 = std::max(ax, rx0);
          p.y0 = std::max(ay, ry0);
          p.x1 = std::min(ax + (int64_t(1) << pdx), rx1);
          p.y1 = std::min(ay + (int64_t(1) << pdy), ry1);
          hits.push_back(h);
        }
      sequenceBase[size_t(c)] += pw * ph;
    }
    // Sorting within one resolution by y, x and component, inside the loop over r, yields
    // resolution, position, component.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.y != b.y) return a.y < b.y;
      if (a.x != b.x) return a.x < b.x;
      return a.ref.component < b.ref.component;
    });
    for (const Hit& h : hits) out.push_back(h.ref);
  }
  return true;
}

}  // namespace jp2kit
}  // namespace Corvane
