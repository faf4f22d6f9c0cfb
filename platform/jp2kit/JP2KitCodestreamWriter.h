// The target side of the codestream level of the kit layer: one JPEG 2000
// codestream encoded into an open codestream box (jp2c) of a JP2-family
// target, tile by tile, from lines of samples pushed per tile-component.
//
// OpenJPEG (libopenjp2) does the encoding. It takes the tiles of a
// codestream in raster order, each one whole (opj_write_tile), and writes
// each tile's bytes as soon as it is encoded. A CodestreamWriter therefore
// holds only the tiles that are open: a caller that opens one row of tiles
// at a time, pushes their lines and closes them in order needs memory for
// one tile row, never for the whole image. Tiles must be opened and closed
// in raster order; several may be open at once.
//
// Lines: a push engine takes a tile-component's rows in one of four forms,
// each centred on zero as the codestream holds them (an unsigned sample s of
// precision p is s - 2^(p-1); a signed sample is itself):
//   ABSOLUTE16 / ABSOLUTE32  the centred integer
//   FIXED16                  the centred value times 2^(13 - p), so that the
//                            nominal range [-1/2, 1/2) spans 2^13; for p
//                            above 13 the value is shifted right by p - 13
//                            instead (the low bits are lost)
//   FLOAT32                  the centred value times 2^-p
// The engine turns them back into the samples OpenJPEG takes; the level
// shift and the colour transform are OpenJPEG's own.
//
// What OpenJPEG cannot take is refused by create with a text: tile-part
// division by more than one of resolution, layer and component, precinct
// sizes that are not powers of two, code-blocks outside 4..1024 or above
// 4096 samples, layer byte targets that do not grow from layer to layer.
//
// Quality layers: without any byte target the layers are spaced by quality,
// as the distortion-rate slopes of the coded passes order them: layer i of L
// stops at a PSNR of 60 - 2 (L - 2 - i) dB, the last one holds everything
// (lossless for reversible coding). OpenJPEG finds such a layer from the
// passes alone, which is much cheaper than fitting a byte count. With byte
// targets (cumulative), layers are fitted to bytes: a layer without a target
// (0) is spaced half an octave of bytes below the next layer that has one,
// or geometrically between two that have, and a last layer without a target
// holds everything, the layers below it spaced from a notional 2:1.
//
// Messages: as on the reading side, OpenJPEG's handlers only collect text;
// after each OpenJPEG call the warnings go to the warning sink and, when the
// call failed, the error text goes to the error sink as one message. A sink
// may throw (the writers' error sink does); nothing is thrown through
// OpenJPEG's frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/jp2kit/JP2KitBoxes.h"
#include "platform/jp2kit/JP2KitCodestream.h"
#include "platform/jp2kit/JP2KitMessages.h"

namespace Corvane {
namespace jp2kit {

enum class LineForm : int32_t { ABSOLUTE16 = 0, FIXED16 = 1, ABSOLUTE32 = 2, FLOAT32 = 3 };

// Bits of fraction of a FIXED16 line.
constexpr int32_t kFixPointBits = 13;

// One row of one tile-component.
class LineBuffer {
 public:
  LineBuffer() {}
  // 16-bit or 32-bit samples, absolute integers or (fixed point / float)
  // fractions: ABSOLUTE16, FIXED16, ABSOLUTE32 or FLOAT32.
  void create(int32_t width, bool use32Bits, bool absolute);
  int32_t getWidth() const { return m_width; }
  LineForm getForm() const { return m_form; }
  // The samples of the line's form (the others are empty).
  int16_t* get16() { return m_16.data(); }
  int32_t* get32() { return m_32.data(); }
  float* getFloat() { return m_float.data(); }
  const int16_t* get16() const { return m_16.data(); }
  const int32_t* get32() const { return m_32.data(); }
  const float* getFloat() const { return m_float.data(); }

 private:
  std::vector<int16_t> m_16;
  std::vector<int32_t> m_32;
  std::vector<float> m_float;
  int32_t m_width = 0;
  LineForm m_form = LineForm::ABSOLUTE16;
};

// Tile-part divisions; one at a time.
enum : int32_t {
  TILE_PARTS_NONE = 0,
  TILE_PARTS_BY_RESOLUTION = 1,
  TILE_PARTS_BY_LAYER = 2,
  TILE_PARTS_BY_COMPONENT = 4,
};

// Everything a codestream is encoded with.
struct EncodeSpec {
  int32_t width = 0;   // the image at the origin of the reference grid
  int32_t height = 0;
  int32_t tileWidth = 0;   // tiles from the grid's origin
  int32_t tileHeight = 0;
  std::vector<ComponentInfo> components;  // bitDepth 1..16 and sign; no subsampling
  // Levels, reversible, colour transform (components 0 to 2), code-block
  // size, progression order, layers and precincts (width, height per
  // resolution, the highest first; the last one, halved per level, for the
  // resolutions below; none: the largest).
  CodingStyle coding;
  std::vector<int64_t> layerBytes;  // one per layer, 0 = none; empty: none
  int32_t tilePartDivision = TILE_PARTS_NONE;
  bool packetLengths = false;  // PLT markers
  bool tileLengths = false;    // TLM markers
};

// Compression ratios for OpenJPEG's layers from cumulative byte targets
// (see the header): 0 for a last layer that takes everything. rawBytes is
// the size of the samples at their precision. False when a target is
// negative or the targets given do not grow from layer to layer.
bool layerCompressionRatios(const std::vector<int64_t>& targets, int32_t layers, double rawBytes,
                            std::vector<float>& ratios);
// The PSNR (dB) at which each layer stops when no layer has a byte target;
// 0 for the last layer (everything).
std::vector<float> layerQualities(int32_t layers);

class CodestreamWriter;

// The push engines of one open tile: one per component.
class TileEncoder {
 public:
  int32_t getIndex() const { return m_index; }
  // The tile on the reference grid.
  const Dims& getDims() const { return m_dims; }
  int32_t getNumComponents() const { return int32_t(m_rows.size()); }
  // The next row of component c; false when the line is narrower than the
  // tile or the component has all its rows.
  bool push(int32_t c, const LineBuffer& line);
  int32_t getRowsPushed(int32_t c) const { return m_rows.at(size_t(c)); }
  bool isComplete() const;

 private:
  friend class CodestreamWriter;
  TileEncoder() {}

  int32_t m_index = 0;
  Dims m_dims;
  std::vector<int32_t> m_rows;
  std::vector<int32_t> m_precision;
  std::vector<bool> m_signed;
  std::vector<size_t> m_planeOffset;  // bytes into m_data
  std::vector<int32_t> m_sampleBytes;
  std::vector<uint8_t> m_data;        // the planes as OpenJPEG takes them
};

class CodestreamWriter {
 public:
  CodestreamWriter();
  ~CodestreamWriter();
  CodestreamWriter(const CodestreamWriter&) = delete;
  CodestreamWriter& operator=(const CodestreamWriter&) = delete;

  // Null clears a sink. Not owned.
  void setMessageSinks(MessageSink* error, MessageSink* warning) {
    m_errorSink = error;
    m_warningSink = warning;
  }

  // Checks what is asked and sets up OpenJPEG's encoder; false (the error sink
  // told why) when it cannot be encoded so.
  bool create(const EncodeSpec& spec);
  bool exists() const { return m_codec != nullptr; }
  const EncodeSpec& getSpec() const { return m_spec; }
  int32_t getTilesAcross() const { return m_tilesAcross; }
  int32_t getTilesDown() const { return m_tilesDown; }
  int32_t getNumTiles() const { return m_tilesAcross * m_tilesDown; }
  // Tile index on the reference grid, clipped to the image.
  Dims getTileDims(int32_t index) const;

  // Starts writing into the open codestream box (not owned; it stays open
  // until finish): the main header goes out.
  bool start(OutputBox* box);
  // The push engines of the next tile in raster order, or null.
  TileEncoder* openTile(int32_t index);
  // Encodes and writes a complete tile; tiles close in raster order. The
  // engines are freed in every case.
  bool closeTile(TileEncoder* tile);
  // After the last tile: the end of the codestream (and the TLM markers).
  bool finish();
  bool isStarted() const { return m_started; }
  bool allTilesWritten() const { return m_nextClose == getNumTiles() && m_open.empty(); }
  // Frees everything; an unfinished codestream stays as far as it was
  // written.
  void destroy();

  // Bytes written into the box so far.
  int64_t getBytesWritten() const;

  // Where OpenJPEG's output stream writes (see the source).
  struct Output;

 private:
  void collect(bool error, const char* text) noexcept;
  bool deliver(bool failed, const char* text);
  static void onError(const char* text, void* user);
  static void onWarning(const char* text, void* user);

  MessageSink* m_errorSink = nullptr;
  MessageSink* m_warningSink = nullptr;
  EncodeSpec m_spec;
  void* m_codec = nullptr;   // opj_codec_t
  void* m_image = nullptr;   // opj_image_t, without sample data
  void* m_stream = nullptr;  // opj_stream_t
  std::unique_ptr<Output> m_output;
  int32_t m_tilesAcross = 0;
  int32_t m_tilesDown = 0;
  int32_t m_nextOpen = 0;
  int32_t m_nextClose = 0;
  bool m_started = false;
  std::vector<std::unique_ptr<TileEncoder>> m_open;
  MessageQueue m_messages;
};

}  // namespace jp2kit
}  // namespace Corvane
