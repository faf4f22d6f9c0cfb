// The JP2/JPX file level of the kit layer.
//
// JpxSource walks the top-level boxes of a JP2-family file once: it checks
// the signature and file-type boxes, finds every contiguous codestream box
// (jp2c), or placeholder box (phld) standing in for one, and reads the header boxes (jp2h, and the JPX codestream and
// compositing-layer headers jpch and jplh) so that callers can ask for the
// number of codestreams, the byte range of codestream i, its image header,
// and the colour and channels of the first compositing layer. Fragment
// tables (ftbl) and compositing-layer registration (creg) are not read: a
// codestream made of fragments is not counted, and every layer draws on
// codestream 0.
//
// JpxTarget writes the header side of such a file (signature, ftyp, rreq,
// jp2h with ihdr, bpcc, colr, pclr, cmap, cdef, and jpch/jplh when there is
// more than one codestream or layer) and opens the codestream boxes into
// which the codestream writer streams its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jp2kit/JP2KitBoxes.h"
#include "platform/jp2kit/JP2KitHeaders.h"

namespace Corvane {
namespace jp2kit {

struct CodestreamRange {
  int64_t offset = 0;   // absolute position of the first codestream byte
  int64_t length = -1;  // -1: to the end of a source of unknown length
};

// One colour of a compositing layer: where its samples, its opacity and its
// premultiplied opacity come from (component of the codestream, and the
// palette column when the channel goes through a palette; -1 for none).
struct LayerColour {
  int32_t component = -1;
  int32_t paletteColumn = -1;
  int32_t opacityComponent = -1;
  int32_t opacityPaletteColumn = -1;
  int32_t premultipliedComponent = -1;
  int32_t premultipliedPaletteColumn = -1;
  int32_t codestream = 0;
};

struct LayerDescription {
  bool hasColour = false;  // a colour box was found
  ColourSpec colour;
  std::vector<LayerColour> colours;  // one per colour of the colour space
};

class JpxSource {
 public:
  enum : int32_t {
    OPEN_NOT_JP2 = -1,     // no JP2-family signature and file type, or malformed boxes
    OPEN_INCOMPLETE = 0,   // a source of unknown length ended before any codestream
    OPEN_OK = 1,
  };
  // Header boxes larger than this are refused as malformed.
  static constexpr int64_t kMaxHeaderBoxBytes = 16 << 20;

  JpxSource() {}
  JpxSource(const JpxSource&) = delete;
  JpxSource& operator=(const JpxSource&) = delete;

  // Walks the family's top level. allowIncomplete lets a source whose length
  // is unknown answer OPEN_INCOMPLETE instead of a file without codestreams.
  int32_t open(FamilySource* family, bool allowIncomplete);
  void close();
  bool exists() const { return m_open; }
  const std::string& getError() const { return m_error; }

  int32_t getNumCodestreams() const { return int32_t(m_codestreams.size()); }
  bool getCodestreamRange(int32_t index, CodestreamRange& range) const;
  // The image header of codestream index (its jpch, else the jp2h one);
  // null when the file has none.
  const ImageHeader* getImageHeader(int32_t index) const;
  const LayerDescription& getFirstLayer() const { return m_layer; }
  const FileType& getFileType() const { return m_fileType; }
  // Null when the file has no readable reader-requirements box.
  const ReaderRequirements* getReaderRequirements() const { return m_hasRequirements ? &m_requirements : nullptr; }

 private:
  struct Headers {
    bool hasImageHeader = false;
    ImageHeader imageHeader;
    std::vector<ColourSpec> colours;
    bool hasPalette = false;
    Palette palette;
    bool hasMapping = false;
    ComponentMapping mapping;
    bool hasChannels = false;
    ChannelDefinition channels;
  };
  int32_t failOpen(const std::string& text);
  bool readContent(InputBox& box, std::vector<uint8_t>& content);
  bool readHeaders(InputBox& superBox, Headers& headers, int32_t depth);
  void buildFirstLayer();

  bool m_open = false;
  std::string m_error;
  FileType m_fileType;
  bool m_hasRequirements = false;
  ReaderRequirements m_requirements;
  bool m_hasMainHeader = false;
  Headers m_main;                      // jp2h
  std::vector<Headers> m_streamHeaders;  // jpch in order
  bool m_hasLayerHeader = false;
  Headers m_firstLayerHeader;          // the first jplh
  std::vector<CodestreamRange> m_codestreams;
  LayerDescription m_layer;
};

// What a codestream's header boxes say about it.
struct CodestreamSpec {
  ImageHeader header;
  bool hasPalette = false;
  Palette palette;
  bool hasMapping = false;
  ComponentMapping mapping;
};

// What a compositing layer's header boxes say about it.
struct LayerSpec {
  ColourSpec colour;
  bool hasChannels = false;
  ChannelDefinition channels;
};

class JpxTarget {
 public:
  JpxTarget() {}
  JpxTarget(const JpxTarget&) = delete;
  JpxTarget& operator=(const JpxTarget&) = delete;

  bool open(FamilyTarget* family);
  void close();
  bool exists() const { return m_family != nullptr; }

  // Brand "jp2 " listing "jp2 " until changed. writeHeaders makes the brand
  // "jpx " for several codestreams or layers, and lists "jpx " and "jpxb"
  // when reader requirements are declared.
  FileType& accessFileType() { return m_fileType; }
  // Written when it declares at least one feature.
  ReaderRequirements& accessCompatibility() { return m_requirements; }
  CodestreamSpec& addCodestream();
  LayerSpec& addCompositingLayer();
  int32_t getNumCodestreams() const { return int32_t(m_codestreams.size()); }
  int32_t getNumLayers() const { return int32_t(m_layers.size()); }
  CodestreamSpec& accessCodestream(int32_t index) { return m_codestreams.at(size_t(index)); }
  LayerSpec& accessLayer(int32_t index) { return m_layers.at(size_t(index)); }

  // Once, after every codestream and layer was added; false without either,
  // a second time, or when a write fails.
  bool writeHeaders();
  // Opens the codestream box of codestream index at the top level, after
  // the headers and in codestream order; the caller writes the codestream
  // and closes the box.
  bool openCodestream(int32_t index, OutputBox& box, bool extendedHeader = false);
  // The family target, for boxes written between the headers and the
  // codestreams.
  FamilyTarget* getFamily() const { return m_family; }

 private:
  bool writeBox(OutputBox* parent, uint32_t type, const std::vector<uint8_t>& content);
  bool writeCodestreamBoxes(OutputBox& parent, const CodestreamSpec& spec);

  FamilyTarget* m_family = nullptr;
  FileType m_fileType;
  ReaderRequirements m_requirements;
  std::vector<CodestreamSpec> m_codestreams;
  std::vector<LayerSpec> m_layers;
  bool m_headersWritten = false;
  int32_t m_nextCodestream = 0;
};

}  // namespace jp2kit
}  // namespace Corvane
