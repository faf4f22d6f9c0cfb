/*
 * Decodes a JPEG stream through libjpeg and spreads its interleaved rows over the separate bands
 * of a scene buffer. libjpeg runs forward only, so decodeStrip continues from the current row when
 * it can and calls restart to begin the file again when a strip lies further up. Input comes
 * through a source manager that reads the stream in chunks and closes it after each. libjpeg
 * errors leave by longjmp to the setjmp of the calling method, and m_alive records whether the
 * decompressor survived.
 */
#include "imagepipeline/readers/JpegImageReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatusData.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

// pub must stay the first member: libjpeg hands back a pointer to it, which errorExit casts to the
// whole struct.
struct JpegImageReader::ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool* alive;  // cleared when the error exit destroys the decompressor
  char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
};

// pub comes first for the same cast. The memory is from libjpeg's pool and no constructor runs, so
// restart and initSource set the fields.
struct JpegImageReader::Source {
  jpeg_source_mgr pub;
  CVIOStreamInf* stream;  // not owned
  JOCTET buffer[4096];
  bool startOfFile;
  bool atEnd;        // the file's end was reached: the buffer holds a fake end marker
  int64_t position;  // stream offset of the next chunk
};

namespace {

// Must not exceed the size of Source::buffer, which each read fills from its start.
const uint32_t kChunk = 4096;

// libjpeg requires that this does not return. The message is formatted while the decompressor
// still exists, and the jump lands in the method that last called setjmp, whose frame must still
// be active.
void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegImageReader::ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  jpeg_destroy(cinfo);
  *err->alive = false;
  // An exception must not travel through libjpeg's C frames, so a failure to record the message is
  // dropped.
  try {
    statusDataBegin(CV_JPEG_LIBJPEG);
    statusDataAddString(err->message);
    statusDataEnd();
  } catch (...) {
  }
  longjmp(err->jump, 1);
}

// Replaces the default output, which would print warnings to stderr.
void silentOutput(j_common_ptr) {}

// Called by libjpeg from jpeg_read_header, so each restart reads the file from offset 0 again.
void initSource(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegImageReader::Source*>(cinfo->src);
  src->startOfFile = true;
  src->atEnd = false;
  src->position = 0;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
}

// A fake end-of-image marker: a truncated file decodes what it holds.
void supplyEndMarker(j_decompress_ptr cinfo, JpegImageReader::Source* src) {
  // A warning and not an error, so decoding goes on with the rows received so far.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->buffer[0] = (JOCTET)0xFF;
  src->buffer[1] = (JOCTET)JPEG_EOI;
  src->pub.bytes_in_buffer = 2;
  src->pub.next_input_byte = src->buffer;
  src->atEnd = true;
}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegImageReader::Source*>(cinfo->src);
  CVIOStreamInf* s = src->stream;
  if (src->atEnd) {  // the file holds nothing more: never read it again
    supplyEndMarker(cinfo, src);
    return TRUE;
  }
  // The stream is closed between chunks, so it has to be opened and moved back to the saved offset
  // each time. FALSE tells libjpeg to suspend; a row read then yields 0 rows, which decodeStrip
  // reports as an error.
  if ((!s->isOpen() && s->open() != CV_OK) || s->seek(src->position, CVIO_SEEK_SET) != CV_OK) {
    if (s->isOpen()) s->close();
    return FALSE;
  }
  const uint32_t got = s->read(src->buffer, kChunk);
  if (got == kChunk) {
    src->pub.bytes_in_buffer = kChunk;
    src->position = s->tell();
  } else if (got == 0) {
    if (src->startOfFile) {
      // Closed first because ERREXIT does not come back. An empty file is an error, while one that
      // ends later gets the fake end marker.
      s->close();
      ERREXIT(cinfo, JERR_INPUT_EMPTY);
    }
    supplyEndMarker(cinfo, src);
  } else {
    // A short chunk is still handed out; the end shows at the next read. A file of 10000 bytes
    // comes as 4096, 4096, 1808 and then 0.
    src->pub.bytes_in_buffer = got;
    src->position += got;
  }
  src->pub.next_input_byte = src->buffer;
  src->startOfFile = false;
  s->close();
  return TRUE;
}

// Skips over buffer borders by refilling. With n = 5000 and 1000 bytes left, n drops to 4000, a
// full chunk of 4096 is loaded, and 96 bytes remain after the skip.
void skipInputData(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  const auto* source = reinterpret_cast<const JpegImageReader::Source*>(src);
  while (n > (long)src->bytes_in_buffer) {
    // A segment that runs past the file's end: skipping stops at the fake
    // end marker, which libjpeg then reads. Refilling would hand out one
    // two-byte marker per call, about n / 2 calls.
    if (source->atEnd) return;
    n -= (long)src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= (size_t)n;
}

// Nothing to release, as the stream is closed after each chunk.
void termSource(j_decompress_ptr) {}

}  // namespace

JpegImageReader* JpegImageReader::create() { return new (std::nothrow) JpegImageReader(); }

JpegImageReader::~JpegImageReader() {
  if (m_decompressor != nullptr && m_alive) {
    // Destroying may itself raise a libjpeg error, which needs a valid place to jump to.
    if (setjmp(m_errorManager->jump) == 0) jpeg_destroy_decompress(m_decompressor);
  }
  if (m_ownsStream && m_stream != nullptr) {
    if (m_stream->isOpen()) m_stream->close();
    delete m_stream;
  }
  // The two structs go last: the decompressor uses the error manager until it has been destroyed.
  delete m_decompressor;
  delete m_errorManager;
}

const char* JpegImageReader::getLastMessage() const { return m_errorManager ? m_errorManager->message : ""; }

// Brings the decompressor to row 0 with the header read. A living one is aborted and reused; one
// destroyed by an error is set up again with its source.
CV_STATUS JpegImageReader::restart() {
  jpeg_decompress_struct* cinfo = m_decompressor;
  ErrorManager* err = m_errorManager;
  // Each method that calls libjpeg sets its own jump target, since jumping into a method that has
  // returned is undefined.
  if (setjmp(err->jump) != 0) return CV_JPEG_LIBJPEG;
  if (!m_alive) {
    // Never reuse a decompressor an error has destroyed: start a new one.
    std::memset(cinfo, 0, sizeof *cinfo);
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.output_message = silentOutput;
    err->alive = &m_alive;
    jpeg_create_decompress(cinfo);
    m_alive = true;
    // The source lives in the permanent pool: made once per decompressor.
    Source* src = static_cast<Source*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(Source)));
    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInputBuffer;
    src->pub.skip_input_data = skipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    src->stream = m_stream;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
  } else {
    // Aborting frees the image's memory but keeps the permanent pool, and with it the source and
    // its stream.
    jpeg_abort_decompress(cinfo);
  }
  // TRUE makes a file that holds only tables, without an image, an error.
  jpeg_read_header(cinfo, TRUE);
  jpeg_start_decompress(cinfo);
  return CV_OK;
}

// Kept apart from decodeStrip so that a jump ends here and does not cross its C++ code. count must
// not exceed m_rowsPerRead, the number of row pointers.
CV_STATUS JpegImageReader::readRows(uint32_t count, uint32_t& got) {
  got = 0;
  jpeg_decompress_struct* cinfo = m_decompressor;
  if (setjmp(m_errorManager->jump) != 0) return CV_JPEG_LIBJPEG;
  got = jpeg_read_scanlines(cinfo, m_rowPointers.data(), count);
  return CV_OK;
}

CV_STATUS JpegImageReader::initialize(const CVFileSpec& file, bool useWorldFile) {
  if (!fileExists(file)) return CV_JPEG_NO_FILE;
  CV_STATUS s = init(useWorldFile);
  if (s != CV_OK) return s;
  const int64_t size = getFileSize(file);
  m_fileSize = size > 0 ? (uint64_t)size : 0;
  m_stream = openFileStreamForReading(file);
  if (m_stream == nullptr) return statusDataForFile(CV_JPEG_OPEN, file);
  m_ownsStream = true;
  // fillInputBuffer opens the stream again for each chunk.
  if (m_stream->isOpen()) m_stream->close();
  CVIMetadataWriteAccessor meta(metadataDatabase());
  if ((s = meta.setInputName(file.getPath() ? file.getPath() : "")) != CV_OK) return s;

  m_decompressor = new (std::nothrow) jpeg_decompress_struct();
  m_errorManager = new (std::nothrow) ErrorManager();
  if (m_decompressor == nullptr || m_errorManager == nullptr) return CV_OUT_OF_MEMORY;
  // Leaves message empty, so getLastMessage gives "" until an error occurs.
  std::memset(m_errorManager, 0, sizeof *m_errorManager);
  // The output size, component count and row advice used below are known only after the
  // decompressor has started.
  if ((s = restart()) != CV_OK) return s;

  jpeg_decompress_struct* cinfo = m_decompressor;
  CVIColorSpace cs;
  // libjpeg's defaults already turn YCbCr into RGB and YCCK into CMYK, so the component count is
  // enough to choose the color space.
  switch (cinfo->output_components) {
    case 1: cs = CVIColorSpace::Grayscale; break;
    case 3: cs = CVIColorSpace::RGB; break;
    case 4: cs = CVIColorSpace::CMYK; break;
    default: return CV_JPEG_COMPONENTS;
  }
  m_components = (uint16_t)cinfo->output_components;
  // Adobe writes CMYK inverted, with 0 for full ink; decodeStrip turns each such sample v into 255
  // - v.
  m_invert = m_components == 4 && cinfo->saw_Adobe_marker;
  setSelective(false);
  if ((s = setDimensions(cinfo->output_width, cinfo->output_height)) != CV_OK) return s;
  try {
    CVIPixel pixel(cs, m_components, cinfo->data_precision <= 8 ? CVIDataType::Uint8 : CVIDataType::Uint16);
    if ((s = setPixelProps(pixel)) != CV_OK) return s;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  if ((s = storeBackgroundPixel(nullptr)) != CV_OK || (s = storeNoDataPixel(nullptr)) != CV_OK) return s;
  if ((s = meta.setInputFormat("JPEG")) != CV_OK) return s;
  if ((s = meta.setInputFileSize((double)m_fileSize)) != CV_OK) return s;
  // libjpeg's advice for rows per call. It also becomes the strip height and the number of row
  // pointers, so no read asks for more rows than there are pointers.
  m_rowsPerRead = cinfo->rec_outbuf_height > 0 ? (uint32_t)cinfo->rec_outbuf_height : 1;
  if ((s = setStripHeight((int32_t)m_rowsPerRead)) != CV_OK) return s;
  const uint64_t rowBytes = (uint64_t)cinfo->output_width * m_components;
  try {
    m_rowBuffer.resize(rowBytes * m_rowsPerRead);
    m_rowPointers.resize(m_rowsPerRead);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  // Set only after the resize, which may move the memory; resizing the row buffer later would
  // leave these pointers dangling.
  for (uint32_t i = 0; i < m_rowsPerRead; ++i) m_rowPointers[i] = m_rowBuffer.data() + i * rowBytes;

  bool found = false;
  return readWorldFileFor(file, found, true);
}

// Strips asked for from top to bottom cost one pass over the file. Asking for row 32 after row 63
// was decoded starts again and drops 32 rows.
CV_STATUS JpegImageReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (m_decompressor == nullptr) return CV_FAILURE;
  try {
    const int64_t width = getWidth(), height = getHeight();
    const int64_t c0 = std::max<int64_t>(0, strip.getCol()), r0 = std::max<int64_t>(0, strip.getRow());
    // Last column, inclusive, limited by buffer, image and strip. With a width of 100, a strip
    // from column 90 to 109 and 20 buffer columns, it is 99.
    const int64_t c1 = std::min<int64_t>(std::min<int64_t>((int64_t)strip.getCol() + buffer.getNumCols(), width),
                                         (int64_t)strip.getLastCol() + 1) - 1;
    const int64_t r1 = std::min<int64_t>(std::min<int64_t>((int64_t)strip.getRow() + buffer.getNumRows(), height),
                                         (int64_t)strip.getLastRow() + 1) - 1;
    // A strip wholly outside the image succeeds and leaves the buffer as it was.
    if (c1 < c0 || r1 < r0) return CV_OK;
    CV_STATUS s;
    // A strip that starts exactly at the next row to decode goes on without a restart.
    if (!m_alive || r0 < (int64_t)m_decompressor->output_scanline) {
      if ((s = restart()) != CV_OK) return s;
    }
    // Rows above the strip are decoded and dropped.
    while ((int64_t)m_decompressor->output_scanline < r0) {
      // Limited so that no row of the strip itself is dropped: with 4 rows per read and r0 = 10
      // from the top, the reads are 4, 4 and 2.
      uint32_t want = (uint32_t)std::min<int64_t>(m_rowsPerRead, r0 - m_decompressor->output_scanline), got = 0;
      if ((s = readRows(want, got)) != CV_OK) return s;
      if (got == 0) return CV_JPEG_LIBJPEG;  // no data came: never spin
    }
    const size_t totalCols = buffer.getTotalNumCols();
    while ((int64_t)m_decompressor->output_scanline <= r1) {
      const int64_t first = m_decompressor->output_scanline;
      // Stops right after r1, so the strip below can continue from there.
      uint32_t want = (uint32_t)std::min<int64_t>(m_rowsPerRead, r1 + 1 - first), got = 0;
      if ((s = readRows(want, got)) != CV_OK) return s;
      if (got == 0) return CV_JPEG_LIBJPEG;
      for (uint32_t i = 0; i < got; ++i) {
        const uint8_t* row = m_rowPointers[i];
        const size_t dstRow = (size_t)(first + i - r0) * totalCols;
        for (uint16_t b = 0; b < m_components && b < buffer.getNumBands(); ++b) {
          uint8_t* band = static_cast<uint8_t*>(buffer.getWindowBandData(b)) + dstRow;
          for (int64_t x = c0; x <= c1; ++x) {
            // Samples of a pixel lie side by side in the row: band 1 of column 2 in an RGB image
            // is at index 2 x 3 + 1 = 7.
            const uint8_t v = row[(size_t)x * m_components + b];
            band[x - c0] = m_invert ? (uint8_t)(255 - v) : v;
          }
        }
      }
    }
    return CV_OK;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (...) {
    return CV_JPEG_UNEXPECTED;
  }
}

}  // namespace Corvane
