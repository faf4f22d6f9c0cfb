/*
 * Pulls a scene out of a source stage strip by strip and pushes it through the writeBegin,
 * writeStrip and writeEnd hooks. The base writer owns the loop, the strip memory and the order of
 * calls; the geo file writer adds the begin and end hooks and leaves writeStrip to the format. A
 * failure skips the hooks still to come, but a source read that has begun is still ended. The
 * output target must be set before write is called.
 */
#include "imagepipeline/readers/CVIImageWriter.h"

#include <new>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"

namespace Corvane {

// ------------------------------------------------------------ image writer

CVIImageWriter::CVIImageWriter(CVIImageStage* source) : m_source(source) {
  if (m_source != nullptr) m_source->retain();
}

CVIImageWriter::~CVIImageWriter() {
  if (m_source != nullptr) m_source->release();
}

CV_STATUS CVIImageWriter::initialize() {
  // Without this call or setStripHeight, the stored height stays 0, and write hands that 0 to the
  // source.
  m_stripHeight = m_source->getStripHeight();
  return CV_OK;
}

CV_STATUS CVIImageWriter::setStripHeight(int32_t height) {
  // Stored first, so the new height stays here even when the source refuses it; write sends it to
  // the source again.
  m_stripHeight = height;
  return m_source->setStripHeight(height);
}

int64_t CVIImageWriter::getRawSize(const CVIScene& scene) const {
  const CVIPixel& pixel = m_source->getPixelProps();
  // Widened before multiplying: 50000 x 50000 pixels with 3 one-byte samples give 7.5 billion, too
  // much for 32 bits.
  return (int64_t)scene.getNumCols() * (int64_t)scene.getNumRows() * (int64_t)pixel.getNumBands() *
         (int64_t)pixel.getMaxBytesPerSample();
}

CV_STATUS CVIImageWriter::notify(const CVIScene& scene, const CVIScene* strip, bool final) {
  if (m_interruptDelegate != nullptr) {
    CV_STATUS s = m_interruptDelegate->check();
    if (s != CV_OK) return s;
  }
  if (m_progressDelegate != nullptr) {
    double fraction = final ? 1.0 : 0.0;
    // For a scene 100 high with strips of 25, the calls after the strips report 0, 0.25, 0.5 and
    // 0.75; only the final call gives 1.
    if (strip != nullptr) fraction = (strip->getUpperLeftY() - scene.getUpperLeftY()) / scene.getHeight();
    CV_STATUS s = m_progressDelegate->report((float)fraction);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVIImageWriter::write(const CVIScene& scene) {
  CV_STATUS s = writeBegin(scene);
  if (s != CV_OK) return s;
  s = notify(scene, nullptr, false);
  if (s != CV_OK) return s;
  // The height must reach the source before readBegin and before the strips are counted.
  s = m_source->setStripHeight(getStripHeight());
  if (s != CV_OK) return s;
  s = m_source->readBegin(scene);
  if (s != CV_OK) return s;

  CVIBandBufferSet* buffers = nullptr;
  try {
    buffers = new CVIBandBufferSet(m_source->getPixelProps());
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (const std::bad_alloc&) {
    s = CV_OUT_OF_MEMORY;
  }
  // The buffers are reused from strip to strip, so without a background pixel they are cleared
  // each time; otherwise samples the source leaves untouched would show the strip before.
  const bool fillZeros = m_source->getBackgroundPixel() == nullptr;
  const int32_t numStrips = m_source->getNumStrips();
  for (int32_t i = 0; s == CV_OK && i < numStrips; ++i) {
    const CVIScene strip = m_source->getStripScene(i);
    const int32_t cols = strip.getNumCols(), rows = strip.getNumRows();
    // The product is taken in 64 bits because reserve accepts 32: a strip of 70000 x 70000 has 4.9
    // billion samples and ends the write with CV_IMG_MEMORY.
    const uint64_t samples = cols > 0 && rows > 0 ? (uint64_t)cols * (uint64_t)rows : 0;
    if (samples == 0 || samples > 0xFFFFFFFFu || !buffers->reserve((uint32_t)samples)) {
      s = CV_IMG_MEMORY;
      break;
    }
    if (fillZeros) buffers->fill(0);
    try {
      // Built anew for each strip, since reserve may have moved the band memory this buffer lies
      // over.
      CVISceneBuffer stripBuffer(m_source->getPixelProps(), (uint32_t)cols, (uint32_t)rows,
                                 buffers->getBandPointers());
      s = m_source->readStrip(stripBuffer, strip);
      if (s == CV_OK) s = writeStrip(stripBuffer, strip);
    } catch (const CVUtilException& e) {
      s = e.getStatus();
    } catch (const std::bad_alloc&) {
      s = CV_OUT_OF_MEMORY;
    }
    if (s == CV_OK) s = notify(scene, &strip, false);
  }
  delete buffers;

  // Runs after a failed strip too, but the strip's error takes precedence over the status of
  // readEnd.
  const CV_STATUS end = m_source->readEnd();
  if (s != CV_OK) return s;
  if (end != CV_OK) return end;
  // Reached only when all strips and readEnd succeeded; after an error, a stream opened by
  // writeBegin stays open until the next writeBegin, a change of target or the destructor.
  s = writeEnd();
  if (s != CV_OK) return s;
  return notify(scene, nullptr, true);
}

// --------------------------------------------------------- geo file writer

CVIGeoFileImageWriter::CVIGeoFileImageWriter(CVIImageStage* source, bool supportsStreams)
    : CVIImageWriter(source), m_supportsStreams(supportsStreams) {}

CVIGeoFileImageWriter::~CVIGeoFileImageWriter() {
  delete m_outputFile;
  dropOwnedStream();
}

void CVIGeoFileImageWriter::dropOwnedStream() {
  if (m_ownsStream && m_stream != nullptr) closeAndDeleteStream(m_stream);
  // A caller's stream is only forgotten here, neither closed nor deleted.
  m_stream = nullptr;
}

CV_STATUS CVIGeoFileImageWriter::setOutputFileSpec(const char* path) {
  if (path == nullptr) return CV_UTIL_NULL_POINTER;
  try {
    CVFileSpec spec(path);
    return setOutputFileSpec(spec);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

CV_STATUS CVIGeoFileImageWriter::setOutputFileSpec(const CVFileSpec& spec) {
  dropOwnedStream();
  m_ownsStream = true;
  CVFileSpec* copy = nullptr;
  try {
    // The copy is made before the old spec is deleted, so passing the writer's own current spec
    // works, and a failed copy leaves the old path in place.
    copy = new CVFileSpec(spec);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  delete m_outputFile;
  m_outputFile = copy;
  return CV_OK;
}

CV_STATUS CVIGeoFileImageWriter::setOutputStream(CVIOStreamInf* stream) {
  if (!m_supportsStreams) return CV_IMG_STREAM_OUTPUT_REFUSED;
  // Must come before the ownership flag is cleared, or a stream opened by the writer would no
  // longer be closed.
  dropOwnedStream();
  m_stream = stream;
  m_ownsStream = false;
  delete m_outputFile;
  m_outputFile = nullptr;
  return CV_OK;
}

CV_STATUS CVIGeoFileImageWriter::writeBegin(const CVIScene& scene) {
  // Kept for writeEnd, which derives the world file from the area written and not from the whole
  // source.
  m_scene = scene;
  // A file-only format skips this: its stream stays null and only the presence of a path is
  // checked below.
  if (m_ownsStream && m_supportsStreams) {
    if (m_outputFile == nullptr) return CV_IMG_NO_OUTPUT;
    // A stream left open by an earlier, interrupted write goes first.
    dropOwnedStream();
    m_stream = openFileStreamForWriting(*m_outputFile);
    if (m_stream == nullptr) return CV_IMG_FILE_OPEN;
  }
  if (m_stream == nullptr && m_outputFile == nullptr) return CV_IMG_NO_OUTPUT;
  return CV_OK;
}

CV_STATUS CVIGeoFileImageWriter::writeEnd() {
  if (m_writeWorldFile && m_outputFile != nullptr) {
    CV_STATUS s;
    try {
      const CVIGeoCoord geo = getSource()->getGeoCoord().forScene(m_scene);
      s = geo.writeWorldFile(*m_outputFile, true);
    } catch (const CVUtilException& e) {
      s = e.getStatus();
    } catch (const std::bad_alloc&) {
      s = CV_OUT_OF_MEMORY;
    }
    if (s != CV_OK) {
      // The world file's error is the one reported; the image stream is closed without its status
      // being looked at.
      dropOwnedStream();
      return s;
    }
  }
  if (m_ownsStream && m_stream != nullptr) return closeAndDeleteStream(m_stream);
  return CV_OK;
}

}  // namespace Corvane
