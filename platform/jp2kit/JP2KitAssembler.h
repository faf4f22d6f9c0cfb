// Between a JPEG 2000 file and its data-bins.
//
// splitJP2File cuts a JP2-family file into the data-bins of the JPIP cache
// model: metadata data-bin 0 (the file's top-level boxes, each codestream
// box replaced by a placeholder box, phld), and for each codestream its
// main-header data-bin, one tile-header data-bin per tile (the tile-part
// headers' marker segments without SOT, SOD and PLT) and one precinct
// data-bin per precinct (its packets of every layer, in layer order). It
// finds the packets through the PLT markers, so it takes codestreams in
// RPCL progression that carry PLT markers (opj_compress -p RPCL -PLT).
//
// CodestreamAssembler does the reverse for OpenJPEG, which reads only whole
// codestreams: from the main-header, tile-header and precinct data-bins of
// a DataBinCache it builds a J2K codestream with one tile-part per tile and
// the packets in RPCL order (every progression with layers innermost lets
// each precinct data-bin be copied whole; COD markers are rewritten to say
// RPCL, and TLM, PLM and PLT markers, whose lengths no longer hold, are
// left out). A precinct that a decode window does not need, or whose
// data-bin the cache does not hold, becomes empty packets (one zero byte
// per layer, with EPH when the coding style asks for it). Only the
// precincts a window needs are made the cache's read scope, so a cache that
// loads lazily fetches only those.
//
// Codestreams with progression changes (POC) or packed packet headers (PPM,
// PPT) are refused: their packets cannot be moved precinct by precinct.
// So are codestreams of more than 2^22 precincts: every decode puts the
// whole codestream together, at least one byte per packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jp2kit/JP2KitBoxes.h"
#include "platform/jp2kit/JP2KitDataBins.h"
#include "platform/jp2kit/JP2KitLayout.h"

namespace Corvane {
namespace jp2kit {

struct DataBin {
  int32_t cls = BIN_PRECINCT;
  int64_t stream = 0;
  int64_t id = 0;
  std::vector<uint8_t> bytes;
};

// The data-bins of one codestream (SOC to EOC) as codestream stream.
bool splitCodestream(const uint8_t* bytes, size_t count, int64_t stream, std::vector<DataBin>& out,
                     std::string& error);
// Metadata data-bin 0 and the data-bins of every codestream of a JP2-family
// file (codestreams numbered from 0 in file order).
bool splitJP2File(const uint8_t* bytes, size_t count, std::vector<DataBin>& out, std::string& error);

class CodestreamAssembler {
 public:
  // Samples of each resolution grid added around a window on every side,
  // beyond what the wavelet synthesis of the window can reach.
  static constexpr int64_t kMargin = 16;

  CodestreamAssembler(DataBinCache* cache, int64_t stream) : m_cache(cache), m_stream(stream) {}

  // Makes the main-header data-bin and every tile-header data-bin the
  // read scope in turn and parses them. False with a reason.
  bool loadHeaders(std::string& error);
  bool isLoaded() const { return m_loaded; }
  const CodestreamLayout& getLayout() const { return m_layout; }

  // The codestream for a decode of window (null: no precinct at all).
  bool assemble(const DecodeWindow* window, std::vector<uint8_t>& out, std::string& error);
  // Precinct data-bins made the read scope so far, and their bytes copied.
  int64_t getPrecinctsRequested() const { return m_requested; }
  int64_t getPrecinctBytes() const { return m_precinctBytes; }

 private:
  bool needed(const DecodeWindow& window, const TileCoding& coding, const PrecinctRef& p) const;

  DataBinCache* m_cache;
  int64_t m_stream;
  bool m_loaded = false;
  CodestreamLayout m_layout;
  std::vector<uint8_t> m_mainHeader;                // as rewritten
  std::vector<std::vector<uint8_t>> m_tileHeaders;  // as rewritten
  std::vector<TileCoding> m_codings;
  int64_t m_requested = 0;
  int64_t m_precinctBytes = 0;
};

// The assembled codestream as a compressed source: initialize loads the
// headers and puts together a codestream without precincts (enough for its
// header to be read); each decode puts it together again for its window.
class AssembledCodestreamSource : public CompressedSource {
 public:
  AssembledCodestreamSource(DataBinCache* cache, int64_t stream) : m_assembler(cache, stream) {}
  bool initialize();
  bool prepareDecode(const DecodeWindow& window) override;
  const std::string& getError() const { return m_error; }
  CodestreamAssembler& getAssembler() { return m_assembler; }
  const std::vector<uint8_t>& getBytes() const { return m_bytes; }

  int32_t getCapabilities() override { return CAP_SEQUENTIAL | CAP_SEEKABLE; }
  int32_t read(uint8_t* buffer, int32_t count) override;
  bool seek(int64_t position) override;
  int64_t getPosition() override { return m_position; }
  int64_t getLength() override { return int64_t(m_bytes.size()); }

 private:
  CodestreamAssembler m_assembler;
  std::vector<uint8_t> m_bytes;
  int64_t m_position = 0;
  std::string m_error;
};

}  // namespace jp2kit
}  // namespace Corvane
