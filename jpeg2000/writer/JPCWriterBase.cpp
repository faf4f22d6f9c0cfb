/*
 * Builds one codestream of a JPX target from the pixels of image stages. createCodestream fills
 * m_spec from the scene and the parameters and makes the encoder from it; beginCodestream opens
 * the box the encoder writes to. encodeScene then walks the tiles in raster order, and
 * encodeRegion reads strips, converts each row to kit lines and pushes them into the open tiles.
 * endCodestream frees the encoder and closes the box, after a failure too. m_spec is the state all
 * these steps share, so its size must be set before levels, layer budgets or box size are worked
 * out.
 */
#include "jpeg2000/writer/JPCWriterBase.h"

#include <algorithm>
#include <new>

#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/writer/JPCProgressDelegate.h"
#include "jpeg2000/writer/JPCWriterParams.h"

namespace Corvane {

using jp2kit::LineBuffer;
using jp2kit::LineForm;

// ---------------------------------------------------------------- samples

namespace {

// Keeps the low p bits of a sample and centres them on zero, so values outside the precision wrap
// and are not clamped. With p = 8, m = 255 and h = 128: an unsigned 200 becomes 72 and 0 becomes
// -128. With p = 12, an unsigned 5000 becomes (5000 & 4095) - 2048 = -1144.
template <class T>
void convertLine(int32_t p, const T* s, LineBuffer& line, int32_t count, bool isSigned) {
  // The line may be shorter than the row offered; without this the loops would write past its end.
  count = std::min(count, line.getWidth());
  const int32_t m = int32_t((int64_t(1) << p) - 1), h = int32_t(int64_t(1) << (p - 1));
  auto centred = [&](int32_t x) {
    const int32_t v = int32_t(s[x]);
    return isSigned ? ((v + h) & m) - h : (v & m) - h;
  };
  switch (line.getForm()) {
    case LineForm::ABSOLUTE32: {
      int32_t* out = line.get32();
      for (int32_t x = 0; x < count; ++x) out[x] = centred(x);
      break;
    }
    case LineForm::FLOAT32: {
      float* out = line.getFloat();
      // Scales to the range -0.5 up to, but not including, 0.5: with p = 8 the centred 72 becomes
      // 72 / 256 = 0.28125.
      const float scale = 1.0f / float(int64_t(1) << p);
      for (int32_t x = 0; x < count; ++x) out[x] = float(centred(x)) * scale;
      break;
    }
    case LineForm::ABSOLUTE16: {
      int16_t* out = line.get16();
      // The cast loses nothing: with p at most 16 the centred value lies within -32768 to 32767.
      for (int32_t x = 0; x < count; ++x) out[x] = int16_t(centred(x));
      break;
    }
    case LineForm::FIXED16: {
      int16_t* out = line.get16();
      // A precision above the fixed point's fraction shifts right: a left
      // shift by a negative count is undefined.
      if (p <= jp2kit::kFixPointBits) {
        // With 13 fraction bits and p = 8 the factor is 32, so 72 becomes 2304.
        const int32_t factor = 1 << (jp2kit::kFixPointBits - p);
        for (int32_t x = 0; x < count; ++x) out[x] = int16_t(centred(x) * factor);
      } else {
        // With 13 fraction bits and p = 16 the shift is 3, so -32768 becomes -4096; the three
        // lowest bits are dropped.
        const int32_t shift = p - jp2kit::kFixPointBits;
        for (int32_t x = 0; x < count; ++x) out[x] = int16_t(centred(x) >> shift);
      }
      break;
    }
  }
}

// Below 1 the half range would need a shift by a negative count, and above 16 the centred value no
// longer fits the 16-bit lines. The converters below return without touching the line when this is
// false.
bool validPrecision(int32_t p) { return p >= 1 && p <= 16; }

}  // namespace

void convertSamplesToLine(int32_t precision, const uint8_t* samples, LineBuffer& line, int32_t count) {
  if (validPrecision(precision)) convertLine(precision, samples, line, count, false);
}
void convertSamplesToLine(int32_t precision, const int8_t* samples, LineBuffer& line, int32_t count) {
  if (validPrecision(precision)) convertLine(precision, samples, line, count, true);
}
void convertSamplesToLine(int32_t precision, const uint16_t* samples, LineBuffer& line, int32_t count) {
  if (validPrecision(precision)) convertLine(precision, samples, line, count, false);
}
void convertSamplesToLine(int32_t precision, const int16_t* samples, LineBuffer& line, int32_t count) {
  if (validPrecision(precision)) convertLine(precision, samples, line, count, true);
}

// ---------------------------------------------------------------- writer

namespace {

// Runs a body that may meet the error sink's exception.
template <class F>
CV_STATUS guarded(F&& body) {
  // The sink's exception must not leave the writer's public calls, so it becomes the status it
  // carries. Exceptions of other kinds than these two still pass through.
  try {
    return body();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

// Ends a read on every path once it began.
struct ReadScope {
  CVIImageStage* stage = nullptr;
  ~ReadScope() {
    if (stage != nullptr) stage->readEnd();
  }
  // Clears the pointer before ending the read, so the destructor does not end it a second time.
  // The normal path calls this to learn the status of readEnd; the destructor, which serves the
  // early returns, drops it.
  CV_STATUS end() {
    CVIImageStage* s = stage;
    stage = nullptr;
    return s != nullptr ? s->readEnd() : CV_OK;
  }
};

// Puts the sources' delegates back on every path.
struct DelegateScope {
  struct Saved {
    CVIImageStage* stage;
    CVIProgressDelegate* progress;
    CVIInterruptDelegate* interrupt;
  };
  std::vector<Saved> saved;
  // encodeScene lends the stages a progress delegate that lives on its own stack, so the earlier
  // pointers must be back before that call returns.
  ~DelegateScope() {
    for (const Saved& s : saved) {
      s.stage->setProgressDelegate(s.progress);
      s.stage->setInterruptDelegate(s.interrupt);
    }
  }
};

// A codestream box may pass 4 GiB only with the long header; ours is
// chosen before the size is known, from what the samples weigh.
constexpr double kLongBoxAbove = 3.5 * 1024.0 * 1024.0 * 1024.0;

}  // namespace

JPCWriterBase::JPCWriterBase(JPCWriterParams* params)
    : m_params(params), m_errorSink(&m_ownError), m_warningSink(&m_ownWarning) {
  // The constructor body runs after all members are built, so the writer's own sinks exist by the
  // time the kit gets their addresses.
  m_kit.setMessageSinks(m_errorSink, m_warningSink);
}

JPCWriterBase::~JPCWriterBase() { m_kit.destroy(); }

void JPCWriterBase::setMessageSinks(J2KErrorHandler* error, J2KErrorHandler* warning) {
  m_errorSink = error != nullptr ? error : &m_ownError;
  m_warningSink = warning != nullptr ? warning : &m_ownWarning;
  m_kit.setMessageSinks(m_errorSink, m_warningSink);
}

// The outputs are left untouched when the answer is false.
bool JPCWriterBase::getLayerTarget(int32_t layer, int64_t& bytes, uint16_t& threshold) const {
  if (layer < 0 || layer >= m_layerCount) return false;
  bytes = m_layerBytes[size_t(layer)];
  threshold = m_thresholds[size_t(layer)];
  return true;
}

// The size is that of the scene, not of the whole image. A tile side of 0 or less means one tile
// along that side: a scene of 3000 x 2000 with tile width 0 and height 512 gets tiles of 3000 x
// 512.
CV_STATUS JPCWriterBase::setSizParams(const CVIScene& scene) {
  m_spec.width = scene.getNumCols();
  m_spec.height = scene.getNumRows();
  m_spec.tileWidth = m_params->tileWidth > 0 ? m_params->tileWidth : m_spec.width;
  m_spec.tileHeight = m_params->tileHeight > 0 ? m_params->tileHeight : m_spec.height;
  const bool sign = isSignedDataType(getDataType());
  m_spec.components.assign(getNumBands(), jp2kit::ComponentInfo());
  for (jp2kit::ComponentInfo& c : m_spec.components) {
    // The depth comes from the parameters and not from the sample type; the line conversion later
    // masks each sample to this many bits.
    c.bitDepth = m_params->precision;
    c.isSigned = sign;
  }
  return CV_OK;
}

// Needs the tile size in m_spec, so it runs after setSizParams.
CV_STATUS JPCWriterBase::setCodParams() {
  jp2kit::CodingStyle& cod = m_spec.coding;
  cod.reversible = !m_params->lossy;
  cod.levels = levelsTheTilesAllow(std::min<int32_t>(m_params->levels, m_params->maximumLevels));
  // A request for the transform is dropped without an error for images other than RGB, with or
  // without alpha.
  cod.colourTransform = m_params->ycc && colorSpaceWithoutAlpha(getColorSpace()) == CVIColorSpace::RGB;
  cod.blockWidth = m_params->blockWidth;
  cod.blockHeight = m_params->blockHeight;
  if (m_params->progressionOrder < 1 || m_params->progressionOrder > 5) return CV_J2K_BAD_PROGRESSION;
  // The parameters count the orders from 1 to 5, the kit from 0 to 4.
  cod.order = m_params->progressionOrder - 1;
  cod.precincts.clear();
  // Both size lists must hold at least this many entries, or the loop would read past their ends.
  // A count of 0 or less turns precincts off.
  const int32_t count = m_params->precinctCount;
  if (count > 0 && (size_t(count) > m_params->precinctWidths.size() || size_t(count) > m_params->precinctHeights.size()))
    return CV_IMG_INVALID_ARGUMENT;
  for (int32_t i = 0; i < count; ++i)
    cod.precincts.emplace_back(m_params->precinctWidths[size_t(i)], m_params->precinctHeights[size_t(i)]);
  cod.usePrecincts = count > 0;
  return CV_OK;
}

// Lowers the request one level at a time. With tiles of 20 x 64 and 5 levels asked, 32 exceeds 20
// but 16 does not, so 4 remain; a side of 1 leaves 0.
int32_t JPCWriterBase::levelsTheTilesAllow(int32_t levels) const {
  // The codec needs every tile to span 2^levels samples at full size.
  const int32_t side = std::min(m_spec.tileWidth, m_spec.tileHeight);
  while (levels > 0 && (int64_t(1) << levels) > side) --levels;
  return levels;
}

CV_STATUS JPCWriterBase::setOrgParams() {
  switch (m_params->tilePartDivision) {
    case jp2kit::TILE_PARTS_NONE:
    case jp2kit::TILE_PARTS_BY_RESOLUTION:
    case jp2kit::TILE_PARTS_BY_LAYER:
    case jp2kit::TILE_PARTS_BY_COMPONENT: break;
    default: return CV_J2K_UNSUPPORTED_CODING;  // the codec divides tiles by one of them only
  }
  m_spec.tilePartDivision = m_params->tilePartDivision;
  m_spec.packetLengths = m_params->generatePLT;
  // The count only serves as a switch here: any value but 0 asks for tile lengths.
  m_spec.tileLengths = m_params->tlmCount != 0;
  return CV_OK;
}

// Turns the compression ratio into a byte budget for the last layer; the layers before it keep 0.
// Three bands of one byte at ratio 8 give 3 bits per pixel, so 1000 x 1000 pixels get 375000
// bytes. A ratio of 0, or no layers, sets no budget.
CV_STATUS JPCWriterBase::setLayers() {
  const uint16_t bands = getNumBands();
  // Band 0 stands for all bands here, and it is not asked for when the image has none.
  const int32_t bytesPerSample = bands > 0 ? getPixelProps().getSample(0).getBytesPerSample() : 0;
  const double ratio = m_params->compressionRatio;
  const double bitsPerPixel = ratio != 0.0 ? double(bands) * bytesPerSample * 8.0 / ratio : 0.0;
  m_layerCount = std::max(m_params->qualityLayers, 0);
  m_layerBytes.assign(size_t(m_layerCount), 0);
  m_thresholds.assign(size_t(m_layerCount), 0);
  if (bitsPerPixel > 0.0 && m_layerCount > 0)
    m_layerBytes.back() = int64_t(bitsPerPixel * double(m_spec.height) * double(m_spec.width) / 8.0);
  return CV_OK;
}

CV_STATUS JPCWriterBase::setupROI() {
  // Either setting at none means there is no region; the refusal needs both a shape and a mode.
  if (m_params->roiShape == UUIDBoxParams::ROI_NONE || m_params->roiMode == UUIDBoxParams::ROI_MODE_NONE)
    return CV_OK;
  return CV_J2K_UNSUPPORTED_CODING;
}

// Runs after setLayers, because it copies the layer count and budgets into m_spec. A request for
// no layers becomes a single layer with a budget of 0, so the encoder gets at least one.
CV_STATUS JPCWriterBase::finishParams() {
  if (m_layerCount == 0) {
    m_layerCount = 1;
    m_layerBytes.assign(1, 0);
    m_thresholds.assign(1, 0);
  }
  m_spec.coding.layers = m_layerCount;
  m_spec.layerBytes = m_layerBytes;
  return CV_OK;
}

// Takes the component count and depths from m_spec, so the image header agrees with what the
// encoder is given. Multispectral images are declared as grey, and channel definitions are written
// only when there is alpha.
CV_STATUS JPCWriterBase::setColourSpec(jp2kit::LayerSpec& layer, jp2kit::CodestreamSpec& codestream) {
  const CVIColorSpace space = getColorSpace();
  const int32_t bands = int32_t(m_spec.components.size());
  switch (colorSpaceWithoutAlpha(space)) {
    case CVIColorSpace::Grayscale:
    case CVIColorSpace::Multispectral: layer.colour.enumeratedSpace = 17; break;
    case CVIColorSpace::RGB: layer.colour.enumeratedSpace = 16; break;
    case CVIColorSpace::CMYK: layer.colour.enumeratedSpace = 12; break;
    default: return CV_J2K_BAD_COLOR_SPACE;
  }
  layer.colour.method = 1;
  layer.hasChannels = false;
  layer.channels.entries.clear();
  if (colorSpaceHasAlpha(space)) {
    // The last component is the opacity, so at least one other must remain to carry colour.
    if (bands < 2) return CV_J2K_BAD_COLOR_SPACE;
    const int32_t colours = jp2kit::enumeratedSpaceColours(layer.colour.enumeratedSpace);
    // Colour channels on the first components; components beyond the
    // space's colours are unassociated; the opacity, of the whole image,
    // is the last component.
    for (int32_t c = 0; c + 1 < bands; ++c) {
      jp2kit::ChannelDefinition::Entry e;
      e.channel = uint16_t(c);
      if (c < colours) {
        e.type = jp2kit::ChannelDefinition::TYPE_COLOUR;
        // Associations count colours from 1, because 0 means the whole image. RGB with alpha gives
        // channels 0, 1 and 2 the associations 1, 2 and 3, and channel 3 becomes the opacity.
        e.association = uint16_t(c + 1);
      } else {
        e.type = jp2kit::ChannelDefinition::TYPE_UNSPECIFIED;
        e.association = jp2kit::ChannelDefinition::ASSOC_UNASSOCIATED;
      }
      layer.channels.entries.push_back(e);
    }
    jp2kit::ChannelDefinition::Entry alpha;
    alpha.channel = uint16_t(bands - 1);
    alpha.type = (colorSpaceCode(space) & 0x20000u) != 0 ? jp2kit::ChannelDefinition::TYPE_PREMULTIPLIED_OPACITY
                                                          : jp2kit::ChannelDefinition::TYPE_OPACITY;
    alpha.association = jp2kit::ChannelDefinition::ASSOC_WHOLE_IMAGE;
    layer.channels.entries.push_back(alpha);
    layer.hasChannels = true;
  }
  jp2kit::ImageHeader& header = codestream.header;
  header.width = uint32_t(m_spec.width);
  header.height = uint32_t(m_spec.height);
  header.numComponents = uint16_t(bands);
  std::vector<int32_t> depths;
  std::vector<bool> signs;
  for (const jp2kit::ComponentInfo& c : m_spec.components) {
    depths.push_back(c.bitDepth);
    signs.push_back(c.isSigned);
  }
  header.setComponentDepths(depths, signs);
  return CV_OK;
}

// The order of the steps matters: setSizParams fills the components and tile size that the colour,
// level and layer steps read, and finishParams completes m_spec before the encoder is made from
// it.
CV_STATUS JPCWriterBase::createCodestream(const CVIScene& scene, jp2kit::JpxTarget& target) {
  return guarded([&]() -> CV_STATUS {
    // Starts from an empty spec, so nothing from an earlier codestream carries over.
    m_spec = jp2kit::EncodeSpec();
    CV_STATUS s = setSizParams(scene);
    if (s != CV_OK) return s;
    // JPEG 2000 allows at most 16384 components.
    if (m_spec.components.empty() || m_spec.components.size() > 16384) return CV_J2K_BAD_COLOR_SPACE;
    jp2kit::CodestreamSpec& codestream = target.addCodestream();
    m_codestreamIndex = target.getNumCodestreams() - 1;
    if ((s = setColourSpec(target.addCompositingLayer(), codestream)) != CV_OK) return s;
    if ((s = setCodParams()) != CV_OK) return s;
    if ((s = setOrgParams()) != CV_OK) return s;
    if ((s = setLayers()) != CV_OK) return s;
    if ((s = setupROI()) != CV_OK) return s;
    if ((s = finishParams()) != CV_OK) return s;
    // A writer that copies coded bytes still goes through every parameter step, but gets no
    // encoder.
    if (encodesPixels() && !m_kit.create(m_spec)) return CV_J2K_KIT_ERROR;
    return CV_OK;
  });
}

CV_STATUS JPCWriterBase::beginCodestream(const CVIScene&, jp2kit::JpxTarget& target) {
  return guarded([&]() -> CV_STATUS {
    // The size of the samples before coding, with depths rounded up to whole bytes: 12 bits count
    // as 2. Three 8-bit components of 30000 x 30000 weigh 2.7 billion bytes and keep the short
    // header; at 16 bits they weigh 5.4 billion and take the long one.
    double raw = 0.0;
    for (const jp2kit::ComponentInfo& c : m_spec.components)
      raw += double(m_spec.width) * double(m_spec.height) * ((c.bitDepth + 7) / 8);
    // The index is negative until createCodestream has added a codestream.
    if (m_codestreamIndex < 0 || !target.openCodestream(m_codestreamIndex, m_box, raw > kLongBoxAbove))
      return CV_IMG_FILE_WRITE;
    // The encoder writes into the box, so the box has to be open first.
    if (encodesPixels() && !m_kit.start(&m_box)) return CV_J2K_KIT_ERROR;
    return CV_OK;
  });
}

CV_STATUS JPCWriterBase::endCodestream() {
  // A codestream cut short by a failure is left as it is: its failure was
  // answered already, and its text stays the last kit message.
  CV_STATUS s = guarded([&]() -> CV_STATUS {
    if (encodesPixels() && m_kit.isStarted() && m_kit.allTilesWritten() && !m_kit.finish()) return CV_J2K_KIT_ERROR;
    return CV_OK;
  });
  // The encoder was started on the box, so it goes before the box closes. Both steps run whatever
  // the status is.
  m_kit.destroy();
  // The box is closed even after a failure, but a failed close is reported only when nothing
  // failed before it.
  if (!m_box.close() && s == CV_OK) s = CV_IMG_FILE_WRITE;
  return s;
}

CV_STATUS JPCWriterBase::encodeScene(const CVIScene& scene, const std::vector<EncodeSource>& sources,
                                     CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt) {
  return guarded([&]() -> CV_STATUS {
    // The tile grid comes from the encoder, so createCodestream must have succeeded first.
    const int32_t across = m_kit.getTilesAcross(), down = m_kit.getTilesDown();
    if (!m_kit.exists() || across < 1 || down < 1) return CV_J2K_KIT_ERROR;
    const int32_t fragmentCols = fragmentTiles(m_params->fragmentWidth, across);
    // The codec takes tiles in raster order only: a fragment narrower than
    // the image is one tile row high.
    const int32_t fragmentRows = fragmentCols < across ? 1 : fragmentTiles(m_params->fragmentHeight, down);

    DelegateScope delegates;
    JPCProgressDelegate share(progress);
    for (size_t i = 0; i < sources.size(); ++i) {
      CVIImageStage* stage = sources[i].stage;
      delegates.saved.push_back({stage, stage->getProgressDelegate(), stage->getInterruptDelegate()});
      stage->setInterruptDelegate(interrupt);
      // Only the first source reports progress. Each region is read once per source, so reports
      // from several would run over the same share again.
      stage->setProgressDelegate(i == 0 && progress != nullptr ? &share : nullptr);
    }
    // Fragments are visited row by row, and the last ones are cut at the grid's edge: 5 tile rows
    // in fragments of 2 give rows 0-1, 2-3 and 4. A fragment of several rows spans the full width,
    // so tile indices still rise by one.
    for (int32_t row0 = 0; row0 < down; row0 += fragmentRows)
      for (int32_t col0 = 0; col0 < across; col0 += fragmentCols)
        for (int32_t row = row0; row < std::min(down, row0 + fragmentRows); ++row) {
          const CV_STATUS s = encodeRegion(scene, sources, row, col0, std::min(fragmentCols, across - col0),
                                           progress != nullptr ? &share : nullptr);
          if (s != CV_OK) return s;
        }
    return CV_OK;
  });
}

// Encodes a run of neighbouring tiles in one tile row. All of them are open at once, because each
// image row read from a stage crosses every one and is dealt out among them.
CV_STATUS JPCWriterBase::encodeRegion(const CVIScene& scene, const std::vector<EncodeSource>& sources,
                                      int32_t tileRow, int32_t firstTileCol, int32_t tileCols,
                                      CVIProgressDelegate* progress) {
  const int32_t across = m_kit.getTilesAcross();
  std::vector<jp2kit::TileEncoder*> tiles;
  for (int32_t c = 0; c < tileCols; ++c) {
    jp2kit::TileEncoder* tile = m_kit.openTile(tileRow * across + firstTileCol + c);
    if (tile == nullptr) return CV_J2K_KIT_ERROR;
    tiles.push_back(tile);
  }
  const jp2kit::Dims& first = tiles.front()->getDims();
  const jp2kit::Dims& last = tiles.back()->getDims();
  const int32_t regionX = first.x, regionY = first.y;
  const int32_t regionW = last.x + last.width - first.x, regionH = first.height;
  if (progress != nullptr) {
    // The cast relies on encodeScene passing its own JPCProgressDelegate or null.
    JPCProgressDelegate* share = static_cast<JPCProgressDelegate*>(progress);
    // The share of the region before becomes part of the base. Both start at 0, so four equal
    // regions get the bases 0, 0.25, 0.5 and 0.75, each with a share of 0.25.
    share->base += share->share;
    share->share = float(double(regionW) * regionH / (double(m_spec.width) * m_spec.height));
  }

  // One line per component, reused for every row and tile. It is as wide as the widest tile; for a
  // narrower one only the first values are filled.
  std::vector<LineBuffer> lines(m_spec.components.size());
  int32_t widest = 0;
  for (jp2kit::TileEncoder* t : tiles) widest = std::max(widest, t->getDims().width);
  for (size_t c = 0; c < lines.size(); ++c)
    lines[c].create(widest, m_spec.components[c].bitDepth > 16, m_spec.coding.reversible);

  // Each source is read to its end before the next starts, so a tile gets all rows of one source's
  // components before any row of the next source's.
  for (const EncodeSource& source : sources) {
    CVIImageStage* stage = source.stage;
    const CVIPixel& pixel = stage->getPixelProps();
    const uint16_t bands = pixel.getNumBands();
    // Checked before any read, as the component number indexes both lines and m_spec.components
    // below.
    if (source.firstComponent + bands > int32_t(m_spec.components.size())) return CV_J2K_BAD_COLOR_SPACE;
    // Tile positions count from the scene's corner, so the origin is added: a region at x = 512 in
    // a scene at column 100 is read from column 612.
    const CVIScene region(double(scene.getCol()) + regionX, double(scene.getRow()) + regionY, regionW, regionH,
                          scene.getMagnification());
    CV_STATUS s = stage->readBegin(region);
    if (s != CV_OK) return s;
    ReadScope read;
    read.stage = stage;
    const int32_t strips = stage->getNumStrips();
    // The planes are allocated once, for the tallest strip, and reused for the others.
    int32_t stripRows = 0;
    for (int32_t i = 0; i < strips; ++i) stripRows = std::max(stripRows, stage->getStripScene(i).getNumRows());
    std::vector<std::vector<uint8_t>> planes(bands);
    std::vector<void*> planePointers(bands);
    for (uint16_t b = 0; b < bands; ++b) {
      planes[b].assign(size_t(regionW) * size_t(stripRows) * size_t(pixel.getSample(b).getBytesPerSample()), 0);
      planePointers[b] = planes[b].data();
    }
    for (int32_t i = 0; i < strips; ++i) {
      const CVIScene strip = stage->getStripScene(i);
      const int32_t rows = strip.getNumRows(), cols = strip.getNumCols();
      // The planes hold stripRows rows of regionW samples, so a strip of another width or a
      // greater height would not fit them. A strip without rows is refused as well.
      if (rows < 1 || rows > stripRows || cols != regionW) return CV_IMG_INVALID_ARGUMENT;
      CVISceneBuffer buffer(pixel, uint32_t(cols), uint32_t(rows), planePointers.data());
      if ((s = stage->readStrip(buffer, strip)) != CV_OK) return s;
      for (int32_t r = 0; r < rows; ++r)
        for (jp2kit::TileEncoder* tile : tiles) {
          // Counted in samples; the typed pointers below turn it into bytes. With strips 2048
          // wide, row 2 and a tile starting 512 to the right of the region, it is 2 x 2048 + 512 =
          // 4608.
          const size_t at = size_t(r) * size_t(cols) + size_t(tile->getDims().x - regionX);
          const int32_t count = tile->getDims().width;
          for (uint16_t b = 0; b < bands; ++b) {
            const int32_t c = source.firstComponent + b;
            LineBuffer& line = lines[size_t(c)];
            const int32_t p = m_spec.components[size_t(c)].bitDepth;
            const uint8_t* plane = planes[b].data();
            switch (pixel.getSample(b).getDataType()) {
              case CVIDataType::Uint8: convertSamplesToLine(p, plane + at, line, count); break;
              case CVIDataType::Sint8:
                convertSamplesToLine(p, reinterpret_cast<const int8_t*>(plane) + at, line, count);
                break;
              case CVIDataType::Uint16:
                convertSamplesToLine(p, reinterpret_cast<const uint16_t*>(plane) + at, line, count);
                break;
              case CVIDataType::Sint16:
                convertSamplesToLine(p, reinterpret_cast<const int16_t*>(plane) + at, line, count);
                break;
              default: return CV_J2K_BAD_DATA_TYPE;
            }
            if (!tile->push(c, line)) return CV_J2K_KIT_ERROR;
          }
        }
    }
    // Ended explicitly so that a failing readEnd is reported; the scope covers the returns above.
    if ((s = read.end()) != CV_OK) return s;
  }
  // Tiles close only after every source has delivered its components, from left to right, which
  // keeps raster order. After an earlier return they stay open until endCodestream destroys the
  // encoder.
  for (jp2kit::TileEncoder* tile : tiles)
    if (!m_kit.closeTile(tile)) return CV_J2K_KIT_ERROR;
  return CV_OK;
}

}  // namespace Corvane
