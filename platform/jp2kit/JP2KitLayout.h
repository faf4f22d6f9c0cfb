// The packet layout of a JPEG 2000 codestream, as far as moving its bytes
// between a file and data-bins needs it: the marker segments of the main
// and tile headers, the coding style that applies to each tile-component
// (COD and COC of the main header, overridden by those of the tile header),
// the precinct partition of each resolution, the order in which packets
// follow one another in RPCL progression, and the unique id under which
// JPIP files each precinct:
//
//   id = t + (c + s * components) * tiles,
//
// with s the precinct's sequence number within its tile-component, counted
// from the lowest resolution up, row by row within a resolution.
//
// Every length and count from the bytes is checked before use; headers that
// would name more than kMaxTiles tiles, kMaxPrecinctsPerTile precincts in
// one tile (kMaxPrecincts in a codestream, where the callers check it), 33
// resolutions or 16384 components are refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/jp2kit/JP2KitCodestream.h"

namespace Corvane {
namespace jp2kit {

enum : uint16_t {
  MARKER_SOC = 0xFF4F,
  MARKER_SIZ = 0xFF51,
  MARKER_COD = 0xFF52,
  MARKER_COC = 0xFF53,
  MARKER_TLM = 0xFF55,
  MARKER_PLM = 0xFF57,
  MARKER_PLT = 0xFF58,
  MARKER_POC = 0xFF5F,
  MARKER_PPM = 0xFF60,
  MARKER_PPT = 0xFF61,
  MARKER_SOT = 0xFF90,
  MARKER_SOP = 0xFF91,
  MARKER_EPH = 0xFF92,
  MARKER_SOD = 0xFF93,
  MARKER_EOC = 0xFFD9,
};

struct MarkerSegment {
  uint16_t marker = 0;
  size_t offset = 0;  // of the marker
  size_t length = 0;  // marker, length field and content
};

// The marker segments of a header from its start until SOT, SOD or the end
// (SOC, which has no length, is one 2-byte segment). *stop, when given, is
// where the walk ended. False with a reason for a segment that does not fit
// the bytes or a length below 2.
bool walkMarkers(const uint8_t* bytes, size_t count, std::vector<MarkerSegment>& out, size_t* stop,
                 std::string& error);

struct ComponentCoding {
  int32_t levels = 0;
  // Precinct exponents per resolution, the lowest resolution first.
  std::vector<uint8_t> ppx, ppy;
};

struct TileCoding {
  int32_t layers = 0;
  int32_t order = ORDER_LRCP;
  bool sop = false;  // packets may start with SOP
  bool eph = false;  // packet headers end with EPH
  bool hasPOC = false;
  bool hasPPT = false;
  std::vector<ComponentCoding> components;
};

struct PrecinctRef {
  int32_t component = 0;
  int32_t resolution = 0;  // 0: the lowest
  int64_t index = 0;       // row by row within its resolution
  int64_t uniqueId = 0;
  // The precinct on its resolution's grid, clipped to the tile-component.
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class CodestreamLayout {
 public:
  static constexpr int32_t kMaxTiles = 65535;
  static constexpr int64_t kMaxPrecinctsPerTile = int64_t(1) << 18;
  // Over all tiles of a codestream.
  static constexpr int64_t kMaxPrecincts = int64_t(1) << 22;

  // The main header from SOC until the first SOT (or the end). False with a
  // reason when SOC, SIZ or COD is missing or malformed.
  bool parseMainHeader(const uint8_t* bytes, size_t count, std::string& error);
  // Bytes before the first SOT.
  size_t getMainHeaderLength() const { return m_mainLength; }
  const CodestreamSize& getSize() const { return m_size; }
  int32_t getNumComponents() const { return int32_t(m_subsampling.size()); }
  int32_t getNumTiles() const { return m_size.tilesAcross * m_size.tilesDown; }
  const TileCoding& getMainCoding() const { return m_main; }
  bool hasPPM() const { return m_hasPPM; }

  // The coding of a tile from its header's marker segments (without SOT
  // and SOD). False with a reason when they are malformed.
  bool tileCoding(const uint8_t* bytes, size_t count, TileCoding& out, std::string& error) const;
  // The tile on the reference grid, [x0, x1) x [y0, y1).
  void tileBounds(int32_t tile, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const;
  // The number of precincts of the tile; -1 for a tile index outside the
  // grid or a coding style without every component.
  int64_t countPrecincts(int32_t tile, const TileCoding& coding) const;
  // The precincts of the tile in RPCL order (one packet per layer each).
  bool listPrecincts(int32_t tile, const TileCoding& coding, std::vector<PrecinctRef>& out,
                     std::string& error) const;
  // A region of the reference grid on component c's grid at resolution r
  // of a component with the given levels (edges rounded outwards).
  void regionOnResolution(int32_t c, int32_t levels, int32_t r, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                          int64_t& rx0, int64_t& ry0, int64_t& rx1, int64_t& ry1) const;

 private:
  bool parseCoding(const uint8_t* content, size_t length, bool isCOC, TileCoding& coding, std::string& error) const;

  size_t m_mainLength = 0;
  CodestreamSize m_size;
  std::vector<std::pair<int32_t, int32_t>> m_subsampling;
  TileCoding m_main;
  bool m_hasPPM = false;
};

}  // namespace jp2kit
}  // namespace Corvane
