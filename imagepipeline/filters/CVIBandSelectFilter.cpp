/*
 * Builds an image whose bands are picked from the bands of one or more source stages. Both
 * initialize methods record the wanted bands and pass on to setup, which gives each distinct
 * source a single record with a map from its bands to output bands, and derives the filter's pixel
 * properties, ranges and metadata. Decoding then reads each source once per strip, straight into
 * the caller's planes through a view arranged by that map. Source bands that nobody asked for land
 * in a shared scratch plane, and repeated or sourceless output bands are filled in afterwards.
 * Setup must succeed before any strip is read.
 */
#include "imagepipeline/filters/CVIBandSelectFilter.h"

#include <cstring>
#include <new>
#include <string>

#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

CVIBandSelectFilter* CVIBandSelectFilter::create() { return new (std::nothrow) CVIBandSelectFilter(); }

CVIBandSelectFilter::~CVIBandSelectFilter() {
  delete m_scratch;
  // Balances the one retain that setup makes for each record, however many output bands use the
  // stage.
  for (SourceRecord& r : m_sources) r.stage->release();
}

// A null entry in stages is allowed and gives an output band without a source; its entry in bands
// is then not checked.
CV_STATUS CVIBandSelectFilter::initialize(CVIImageStage* const* stages, const int32_t* bands, uint16_t count,
                                          CVIColorSpace colorSpace) {
  if (count > 0 && (stages == nullptr || bands == nullptr)) return CV_UTIL_NULL_POINTER;
  try {
    m_outputBands.clear();
    for (uint16_t i = 0; i < count; ++i) m_outputBands.push_back({stages[i], (uint16_t)(bands[i] & 0xFFFF), -1});
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return setup(count, colorSpace);
}

// All bands come from one stage here, so a null stage, like a count of 0, leaves no source at all
// and setup returns CV_IMG_INVALID_ARGUMENT.
CV_STATUS CVIBandSelectFilter::initialize(CVIImageStage* stage, const uint16_t* bands, uint16_t count,
                                          CVIColorSpace colorSpace) {
  if (count > 0 && bands == nullptr) return CV_UTIL_NULL_POINTER;
  try {
    m_outputBands.clear();
    for (uint16_t i = 0; i < count; ++i) m_outputBands.push_back({stage, bands[i], -1});
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return setup(count, colorSpace);
}

CV_STATUS CVIBandSelectFilter::setup(uint16_t count, CVIColorSpace colorSpace) {
  // 1. Band maps and first uses.
  for (uint16_t i = 0; i < count; ++i) {
    OutputBand& out = m_outputBands[i];
    out.firstUse = -1;
    if (out.source == nullptr) continue;
    if (out.sourceBand >= out.source->getNumBands()) return CV_FILTER_ILLEGAL_BAND;
    // Looked up afresh for each output band, because push_back may move the records and leave an
    // older pointer dangling.
    SourceRecord* record = nullptr;
    for (SourceRecord& r : m_sources)
      if (r.stage == out.source) record = &r;
    if (record == nullptr) {
      try {
        m_sources.push_back({out.source, std::vector<int32_t>(out.source->getNumBands(), -1)});
      } catch (const std::bad_alloc&) {
        return CV_OUT_OF_MEMORY;
      }
      // Retained only once the record exists, so that a failed push_back leaves no reference that
      // the destructor would not release.
      out.source->retain();
      record = &m_sources.back();
    }
    // bandMap holds, for each source band, the output band it is read into, or -1. Choosing bands
    // 2, 0, 2 of a four-band source gives {1, -1, 0, -1}; output band 2 finds entry 0 taken and
    // gets firstUse 0, to be copied from output band 0.
    int32_t& entry = record->bandMap[out.sourceBand];
    if (entry == -1)
      entry = i;
    else
      out.firstUse = entry;
  }
  if (m_sources.empty()) return CV_IMG_INVALID_ARGUMENT;
  CVIImageStage* first = m_sources.front().stage;
  const CVIDataType type = first->getDataType();
  // Every source is read straight into bands sized for the first source's
  // type: a wider source would write past them.
  for (const SourceRecord& r : m_sources)
    if (r.stage->getDataType() != type) return CV_IMG_DATA_TYPE_MISMATCH;

  // 2. Metadata and previous stage.
  CV_STATUS s = setMetadata(&first->getMetadata());
  if (s != CV_OK) return s;
  CVIImageFilter::initialize(first);

  try {
    // 3. Pixel properties.
    s = setPixelProps(CVIPixel(colorSpace, count, type));
    if (s != CV_OK) return s;
    // 4. Dynamic range.
    CVIPixel min(getPixelProps()), max(getPixelProps());
    // The two pixels were made from the filter's own properties, so those have to be set first. A
    // band without a source keeps the extremes of its type.
    gatherPixel(min, PixelKind::Minimum);
    gatherPixel(max, PixelKind::Maximum);
    s = setDynamicRange(min, max);
    if (s != CV_OK) return s;
    // 5. One strip height for all, and the describing pixels.
    const int32_t stripHeight = first->getStripHeight();
    bool anyBackground = false, anyNoData = false;
    for (SourceRecord& r : m_sources) {
      s = r.stage->setStripHeight(stripHeight);
      if (s != CV_OK) return s;
      if (r.stage->getBackgroundPixel() != nullptr) anyBackground = true;
      if (r.stage->getNoDataPixel() != nullptr) anyNoData = true;
    }
    // One source with a background pixel is enough to give the filter one. Bands whose source has
    // none keep the minimum that gatherPixel starts from. The no-data pixel below follows the same
    // rule.
    if (anyBackground) {
      CVIPixel bg(getPixelProps());
      gatherPixel(bg, PixelKind::Background);
      s = setBackgroundPixel(&bg);
      if (s != CV_OK) return s;
    }
    if (anyNoData) {
      CVIPixel nodata(getPixelProps());
      gatherPixel(nodata, PixelKind::NoData);
      s = setNoDataPixel(&nodata);
      if (s != CV_OK) return s;
    }
    // 6. Scratch buffer, input sizes and names.
    double sizeSum = 0.0;
    std::string names;
    for (SourceRecord& r : m_sources) {
      // Scratch is needed only if some source band is not selected. One buffer serves all such
      // bands of all sources, since its contents are never used.
      if (m_scratch == nullptr)
        for (int32_t entry : r.bandMap)
          if (entry == -1) {
            m_scratch = new CVByteBuffer();
            break;
          }
      CVIMetadataReadAccessor meta(&r.stage->getMetadata());
      double size = 0.0;
      // A source counts once even if it feeds several bands, and one whose size cannot be read
      // adds nothing.
      if (meta.getInputFileSize(size) == CV_OK) sizeSum += size;
      const char* name = nullptr;
      if (meta.getInputName(name) == CV_OK && name != nullptr && *name != '\0') {
        if (!names.empty()) names += ", ";
        names += name;
      }
    }
    // 7. Into the filter's own metadata.
    CVIMetadataWriteAccessor write(metadataDatabase());
    s = write.setInputFileSize(sizeSum);
    if (s == CV_OK && !names.empty()) s = write.setInputName(names.c_str());
    return s;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

// Starts from the lowest or highest pixel and overwrites the bands for which a source has a value,
// so each band ends up defined.
void CVIBandSelectFilter::gatherPixel(CVIPixel& pixel, PixelKind kind) const {
  if (kind == PixelKind::Maximum)
    pixel.setToMax();
  else
    pixel.setToMin();
  const uint16_t n = pixel.getNumBands();
  for (uint16_t j = 0; j < n && j < m_outputBands.size(); ++j) {
    const OutputBand& out = m_outputBands[j];
    if (out.source == nullptr) continue;
    const CVIPixel* from = nullptr;
    switch (kind) {
      case PixelKind::NoData: from = out.source->getNoDataPixel(); break;
      case PixelKind::Background: from = out.source->getBackgroundPixel(); break;
      case PixelKind::Minimum: from = &out.source->getMinDynamicRange(); break;
      case PixelKind::Maximum: from = &out.source->getMaxDynamicRange(); break;
    }
    if (from == nullptr || out.sourceBand >= from->getNumBands()) continue;
    const CVISample& sample = from->getSample(out.sourceBand);
    // The value is copied as raw bytes, which makes sense only between samples of equal size;
    // otherwise the starting value stays.
    if (sample.getBytesPerSample() != pixel.getSample(j).getBytesPerSample()) continue;
    pixel.getSample(j).setValueBytes(sample.getValueAddr());
  }
}

CV_STATUS CVIBandSelectFilter::decodeBegin(const CVIScene& scene) {
  for (size_t i = 0; i < m_sources.size(); ++i) {
    CV_STATUS s = m_sources[i].stage->readBegin(scene);
    if (s != CV_OK) {
      // Sources already begun are ended, so none is left mid-read.
      for (size_t k = 0; k < i; ++k) m_sources[k].stage->readEnd();
      return s;
    }
  }
  return CV_OK;
}

// Goes on after a failure so that every source is ended, and reports the first error met.
CV_STATUS CVIBandSelectFilter::decodeEnd() {
  CV_STATUS first = CV_OK;
  for (SourceRecord& r : m_sources) {
    CV_STATUS s = r.stage->readEnd();
    if (first == CV_OK) first = s;
  }
  return first;
}

// Needs a successful setup, which refuses to finish without a source. It also gave all sources the
// same height, so the first can answer for them.
int32_t CVIBandSelectFilter::getStripHeight() const { return m_sources.front().stage->getStripHeight(); }

CV_STATUS CVIBandSelectFilter::setStripHeight(int32_t height) {
  for (SourceRecord& r : m_sources) {
    CV_STATUS s = r.stage->setStripHeight(height);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVIBandSelectFilter::decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) {
  const uint16_t n = (uint16_t)m_outputBands.size();
  // Extra bands in the buffer are accepted and left untouched.
  if (buffer.getNumBands() < n) return CV_IMG_BAND_COUNT_MISMATCH;
  const int32_t bytes = getPixelProps().getMaxBytesPerSample();
  // Sources write bands of the output's sample size into the caller's planes.
  for (uint16_t j = 0; j < n; ++j)
    if (buffer.getBandBytes(j) != bytes) return CV_IMG_DATA_TYPE_MISMATCH;
  const uint32_t totalCols = buffer.getTotalNumCols(), totalRows = buffer.getTotalNumRows();
  if (m_scratch != nullptr) {
    // The view below gives every plane the full buffer dimensions, so scratch has to hold a whole
    // plane and not just the window. For 512 x 512 samples of 2 bytes that is 524288 bytes.
    const uint64_t need = (uint64_t)totalCols * totalRows * (uint64_t)bytes;
    if (need > 0xFFFFFFFFu || !m_scratch->resize((uint32_t)need)) return CV_FILTER_MEMORY;
  }
  try {
    std::vector<void*> planes;
    for (SourceRecord& r : m_sources) {
      // The source sees a buffer with its own band order. The map {1, -1, 0, -1} yields output
      // plane 1, scratch, output plane 0, scratch, and the window is the caller's, so samples
      // arrive in their final place.
      planes.assign(r.bandMap.size(), nullptr);
      for (size_t k = 0; k < r.bandMap.size(); ++k)
        planes[k] = r.bandMap[k] >= 0 ? buffer.getTotalBandData((uint16_t)r.bandMap[k]) : (void*)m_scratch->data();
      CVISceneBuffer view(r.stage->getPixelProps(), totalCols, totalRows, buffer.getWindowCol(), buffer.getWindowRow(),
                          buffer.getNumCols(), buffer.getNumRows(), planes.data());
      CV_STATUS s = r.stage->readStrip(view, stripScene);
      if (s != CV_OK) return s;
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  // Repeated bands copy the band that was read; bands without a source are zeros.
  int64_t cols = stripScene.getNumCols(), rows = stripScene.getNumRows();
  // The strip may be larger than the window, and the fills below must stay within both.
  if (cols > (int64_t)buffer.getNumCols()) cols = buffer.getNumCols();
  if (rows > (int64_t)buffer.getNumRows()) rows = buffer.getNumRows();
  if (cols <= 0 || rows <= 0) return CV_OK;
  const size_t rowBytes = (size_t)totalCols * (size_t)bytes, copyBytes = (size_t)cols * (size_t)bytes;
  for (uint16_t j = 0; j < n; ++j) {
    const OutputBand& out = m_outputBands[j];
    uint8_t* dst = static_cast<uint8_t*>(buffer.getWindowBandData(j));
    if (out.source == nullptr) {
      for (int64_t r = 0; r < rows; ++r) std::memset(dst + (size_t)r * rowBytes, 0, copyBytes);
    } else if (out.firstUse >= 0) {
      const uint8_t* src = static_cast<const uint8_t*>(buffer.getWindowBandData((uint16_t)out.firstUse));
      for (int64_t r = 0; r < rows; ++r) std::memcpy(dst + (size_t)r * rowBytes, src + (size_t)r * rowBytes, copyBytes);
    }
  }
  return CV_OK;
}

}  // namespace Corvane
