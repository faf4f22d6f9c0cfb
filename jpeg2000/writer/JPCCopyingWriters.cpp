/*
 * Two writers that make a codestream out of readers' existing ones. The first copies the source
 * bytes unchanged and fills m_spec only to describe them; the second encodes two readers into one
 * new codestream, with the alpha components after the main ones and most coding settings taken
 * from the main reader. Each initialize has to succeed first, because it checks the sources and
 * sets m_bands, on which the size, colour space and coding steps rely. Both pass a single source
 * image to a shared helper for the UUID boxes.
 */
#include "jpeg2000/writer/JPCCopyingWriters.h"

#include <algorithm>
#include <new>
#include <vector>

#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/writer/JPCWriterParams.h"

namespace Corvane {

namespace {

constexpr int32_t kCopyChunk = 1 << 20;

// The coding style of a stage read from a codestream, as the reader saw it.
void copyCoding(const JPCReader::CodestreamParams& from, jp2kit::CodingStyle& to) {
  to.reversible = from.reversible;
  to.levels = from.levels;
  to.colourTransform = from.ycc;
  to.blockWidth = from.blockWidth;
  to.blockHeight = from.blockHeight;
  // The reader's progression order counts from 1 and the coding style's from 0, so 1 becomes 0.
  to.order = from.order - 1;
  to.usePrecincts = from.usePrecincts;
  // Sizes are taken over only when precincts are in use; otherwise the list is emptied, so none
  // remain from an earlier setting.
  to.precincts = from.usePrecincts ? from.precincts : std::vector<std::pair<int32_t, int32_t>>();
}

CV_STATUS writeSourceBoxes(CVIImage* source, jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target,
                           const JPCWriterParams& params, int32_t codestreamIndex, bool withSystemBoxes) {
  UUIDBoxWriter boxes(source);
  return boxes.writeAll(parent, target, params, codestreamIndex, withSystemBoxes);
}

}  // namespace

// ---------------------------------------------------------------- editor

JPCMetadataEditor::JPCMetadataEditor(JPCReader* source, JPCWriterParams* params)
    : JPCWriterBase(params), m_source(source) {}

JPCMetadataEditor::~JPCMetadataEditor() {}

CV_STATUS JPCMetadataEditor::initialize() {
  if (!m_source) return CV_UTIL_NULL_POINTER;
  m_bands = m_source->getNumBands();
  const JPCReader::CodestreamParams& coded = m_source->getCodestreamParams();
  // Clamped before the narrowing cast, which would otherwise turn 256 into 0 and -1 into 255.
  m_params->setLevels(uint8_t(std::min(std::max(coded.levels, 0), 255)));
  m_params->setCodeBlockSize(coded.blockWidth, coded.blockHeight);  // a refusal changes nothing
  return CV_OK;
}

int32_t JPCMetadataEditor::getStripHeight() const {
  m_source->getStripHeight();
  return 0;
}

// The scene is ignored because the copied bytes hold the whole source image; size, tiles and
// components have to describe that image and not a part of it.
CV_STATUS JPCMetadataEditor::setSizParams(const CVIScene&) {
  const JPCReader::CodestreamParams& coded = m_source->getCodestreamParams();
  m_spec.width = int32_t(m_source->getWidth());
  m_spec.height = int32_t(m_source->getHeight());
  m_spec.tileWidth = coded.tileWidth;
  m_spec.tileHeight = coded.tileHeight;
  m_spec.components.assign(m_bands, jp2kit::ComponentInfo());
  const jp2kit::Codestream* cs = m_source->getSource()->getCodestream(m_source->getCodestreamIndex());
  for (uint16_t b = 0; b < m_bands; ++b) {
    jp2kit::ComponentInfo& c = m_spec.components[b];
    // The codestream's own component description is preferred. The pixel properties fill in when
    // there is no codestream object or it has fewer components than bands: with 3 components and 4
    // bands, band 3 takes this fallback.
    if (cs != nullptr && b < cs->getNumComponents()) {
      c = cs->getComponent(b);
    } else {
      c.bitDepth = m_source->getPixelProps().getSample(b).getBitsPerSample();
      c.isSigned = isSignedDataType(m_source->getPixelProps().getSample(b).getDataType());
    }
  }
  return CV_OK;
}

CV_STATUS JPCMetadataEditor::setCodParams() {
  copyCoding(m_source->getCodestreamParams(), m_spec.coding);
  return CV_OK;
}

// Copies the codestream's byte range in chunks without decoding it, so the samples stay exactly as
// they were. The scene plays no part.
CV_STATUS JPCMetadataEditor::writeScene(const CVIScene&) {
  Jpeg2000ReaderSource* input = m_source->getSource();
  const int32_t index = m_source->getCodestreamIndex();
  jp2kit::CodestreamRange range;
  if (input == nullptr || !input->getCodestreamRange(index, range)) return CV_J2K_BAD_CODESTREAM_INDEX;
  Jpeg2000SourceAccess access(input->getSourceControl());
  if (access.status() != CV_OK) return access.status();
  jp2kit::CompressedSource* bytes = input->getCompressedSource();
  if (bytes == nullptr || !bytes->seek(range.offset)) return CV_IMG_FILE_READ;
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(kCopyChunk);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  int64_t copied = 0;
  for (;;) {
    int32_t want = kCopyChunk;
    // A negative length means that the codestream runs to the end of the input, so reading goes on
    // until nothing comes back. With a known length of 2500000 and full reads, the requests are
    // 1048576, 1048576 and 402848 bytes, and the next pass ends the loop.
    if (range.length >= 0) {
      if (copied >= range.length) break;
      want = int32_t(std::min<int64_t>(want, range.length - copied));
    }
    const int32_t got = bytes->read(chunk.data(), want);
    if (got <= 0) {
      // A codestream of known length that ends early is a read failure; one
      // that runs to the end of its input ends there.
      if (range.length >= 0 || copied == 0) return CV_IMG_FILE_READ;
      break;
    }
    // Writes and counts what was read, not what was asked for, so a short read is simply continued
    // in the next pass.
    if (!getBox().write(chunk.data(), got)) return CV_IMG_FILE_WRITE;
    copied += got;
  }
  // The source access can still report an error when it ends, so its status is the result of the
  // copy.
  return access.end();
}

CV_STATUS JPCMetadataEditor::writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target,
                                            const JPCWriterParams& params, int32_t codestreamIndex,
                                            bool withSystemBoxes) {
  return writeSourceBoxes(m_source.get(), parent, target, params, codestreamIndex, withSystemBoxes);
}

// ---------------------------------------------------------------- merge

JPMultiCompWriter::JPMultiCompWriter(JPCReader* main, JPCReader* alpha, JPCWriterParams* params)
    : JPCWriterBase(params), m_main(main), m_alpha(alpha) {}

JPMultiCompWriter::~JPMultiCompWriter() {}

CV_STATUS JPMultiCompWriter::initialize() {
  if (!m_main || !m_alpha) return CV_UTIL_NULL_POINTER;
  // The alpha must be a grayscale image that matches the main one in data type, width and height,
  // since both become components of one codestream on the same grid.
  if (m_alpha->getColorSpace() != CVIColorSpace::Grayscale || m_alpha->getDataType() != m_main->getDataType() ||
      m_alpha->getWidth() != m_main->getWidth() || m_alpha->getHeight() != m_main->getHeight())
    return CV_J2K_MERGE_MISMATCH;
  const bool alphaSigned = isSignedDataType(m_alpha->getPixelProps().getSample(0).getDataType());
  const CVIPixel& main = m_main->getPixelProps();
  // Signedness is compared band by band with the alpha's first sample, and one differing band
  // refuses the merge.
  for (uint16_t b = 0; b < main.getNumBands(); ++b)
    if (isSignedDataType(main.getSample(b).getDataType()) != alphaSigned) return CV_J2K_MERGE_MISMATCH;
  // Must be set before the pixel description is built, because getColorSpace chooses by m_bands.
  m_bands = uint16_t(main.getNumBands() + m_alpha->getNumBands());
  try {
    m_pixel.reset(new CVIPixel(getColorSpace(), m_bands, getDataType()));
    for (uint16_t b = 0; b < main.getNumBands(); ++b)
      m_pixel->getSample(b).setPrecision(main.getSample(b).getBitsPerSample());
    // The last band is the alpha's and keeps its own precision: three main bands of 11 bits and an
    // alpha of 8 give 11, 11, 11, 8.
    m_pixel->getSample(uint16_t(m_bands - 1)).setPrecision(m_alpha->getPixelProps().getSample(0).getBitsPerSample());
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// Chooses by the total band count with the alpha included, not by the main reader's colour space:
// 2 is gray with alpha, 4 is RGB with alpha, and 3 or 5 is multispectral with alpha. One band
// cannot hold both an image and an alpha.
CVIColorSpace JPMultiCompWriter::getColorSpace() const {
  switch (m_bands) {
    case 1: return CVIColorSpace::Invalid;
    case 2: return colorSpaceWithAlpha(CVIColorSpace::Grayscale);
    case 4: return colorSpaceWithAlpha(CVIColorSpace::RGB);
    default: return colorSpaceWithAlpha(CVIColorSpace::Multispectral);
  }
}

// Before initialize has built the merged description, this answers with the main reader's, which
// has no alpha band.
const CVIPixel& JPMultiCompWriter::getPixelProps() const {
  return m_pixel ? *m_pixel : m_main->getPixelProps();
}

int32_t JPMultiCompWriter::getStripHeight() const {
  m_main->getStripHeight();
  return 0;
}

CV_STATUS JPMultiCompWriter::setCodParams() {
  const JPCReader::CodestreamParams& main = m_main->getCodestreamParams();
  copyCoding(main, m_spec.coding);
  // One setting covers all components, so the result is reversible only if both sources were. A
  // reversible main with an irreversible alpha gives an irreversible codestream.
  m_spec.coding.reversible = main.reversible && m_alpha->getCodestreamParams().reversible;
  // The colour transform works on the first three components, so it needs at least that many.
  m_spec.coding.colourTransform = main.ycc && m_bands >= 3;
  m_spec.coding.levels = levelsTheTilesAllow(m_spec.coding.levels);
  return CV_OK;
}

CV_STATUS JPMultiCompWriter::writeScene(const CVIScene& scene) {
  std::vector<EncodeSource> sources(2);
  sources[0].stage = m_main.get();
  sources[1].stage = m_alpha.get();
  // Places the alpha right after the main components: with three main bands it becomes component
  // 3, counted from 0.
  sources[1].firstComponent = m_main->getNumBands();
  return encodeScene(scene, sources, nullptr, nullptr);
}

CV_STATUS JPMultiCompWriter::writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target,
                                            const JPCWriterParams& params, int32_t codestreamIndex,
                                            bool withSystemBoxes) {
  // Only the main reader's boxes are written; the alpha contributes samples but no metadata.
  return writeSourceBoxes(m_main.get(), parent, target, params, codestreamIndex, withSystemBoxes);
}

}  // namespace Corvane
