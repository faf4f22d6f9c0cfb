/*
 * Reads TIFF images through libtiff and hands them out as strips of separate band planes.
 * Initialization opens the file through stream callbacks, works out pixel type, block layout,
 * georeferencing and metadata, and refuses layouts the decoder could not read back exactly. After
 * that, decodeBegin allocates the block buffers, decodeStrip copies the blocks a strip touches
 * into the scene buffer, and decodeEnd frees them. libtiff keeps its handle between strips while
 * the stream itself is closed, so the stream is reopened before libtiff is used again. libtiff
 * reports errors through a handler that leaves a pending status in the reader, which the code
 * collects after libtiff calls.
 */
#include "imagepipeline/readers/TIFFXImageReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <tiffio.h>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatusData.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/georef/CVIGeoRef.h"

namespace Corvane {

namespace {

// The largest block buffer a file may ask for.
const uint64_t kMaxBlockBytes = 1u << 30;

// The handle is the reader's this pointer given to libtiff at open, so the callbacks find the
// stream through the reader and not through a pointer of their own.
TIFFXImageReader* readerOf(thandle_t h) { return static_cast<TIFFXImageReader*>(h); }

// Splits a request into chunks of at most 1 GiB because the stream takes a 32-bit count; a 2.5 GiB
// request becomes reads of 1, 1 and 0.5 GiB. A short chunk ends the loop, and libtiff sees the
// smaller total as a short read.
tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
  CVIOStreamInf* s = readerOf(h)->getStream();
  if (s == nullptr || size <= 0) return 0;
  tmsize_t done = 0;
  uint8_t* out = static_cast<uint8_t*>(buf);
  while (done < size) {
    const uint32_t chunk = (uint32_t)std::min<tmsize_t>(size - done, 1 << 30);
    const uint32_t got = s->read(out + done, chunk);
    done += got;
    if (got < chunk) break;
  }
  return done;
}

// The file is opened for reading, so a write stores nothing and reports 0 bytes.
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

// libtiff expects the resulting absolute position, not a status, so the position is asked for
// after the seek. All failures come back as -1 in libtiff's unsigned offset type.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  CVIOStreamInf* s = readerOf(h)->getStream();
  if (s == nullptr) return (toff_t)-1;
  CVIOSeekDir dir = whence == SEEK_CUR ? CVIO_SEEK_CUR : whence == SEEK_END ? CVIO_SEEK_END : CVIO_SEEK_SET;
  if (s->seek((int64_t)offset, dir) != CV_OK) return (toff_t)-1;
  const int64_t pos = s->tell();
  return pos < 0 ? (toff_t)-1 : (toff_t)pos;
}

// Closes the stream but does not delete it: the reader owns the object and reopens it for later
// strips. A stream that is already closed counts as success.
int closeProc(thandle_t h) {
  CVIOStreamInf* s = readerOf(h)->getStream();
  if (s != nullptr && s->isOpen() && s->close() != CV_OK) return -1;
  return 0;
}

toff_t sizeProc(thandle_t h) {
  CVIOStreamInf* s = readerOf(h)->getStream();
  return s == nullptr ? 0 : (toff_t)getStreamSize(*s);
}

// Returning 0 says that mapping is not available, which makes libtiff use the read and seek
// callbacks.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// Formats a libtiff message with the module name in front. When vsnprintf reports an error, the
// raw format string is used so that the message is not lost.
std::string formatMessage(const char* module, const char* fmt, va_list ap) {
  std::string text = module ? std::string(module) + ": " : std::string();
  // Grows until the text fits, at most 1 MiB.
  size_t size = 32 * (std::strlen(fmt) + text.size() + 3);
  while (true) {
    std::vector<char> buf(size);
    va_list copy;
    // vsnprintf uses up the argument list it is given, so each attempt works on a fresh copy; the
    // caller's list stays usable for the next, larger buffer.
    va_copy(copy, ap);
    const int n = std::vsnprintf(buf.data(), size, fmt, copy);
    va_end(copy);
    if (n < 0) return text + fmt;
    // At the 1 MiB limit the text is accepted even if cut short; vsnprintf has terminated it, so
    // building the string from it is well defined.
    if ((size_t)n < size || size >= (1u << 20)) return text + std::string(buf.data());
    size = std::min<size_t>(size * 2, 1u << 20);
  }
}

#if TIFFLIB_VERSION >= 20221213
// Per handle: each file's errors reach its own reader.
int errorHandlerExtR(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  // An exception must not travel through libtiff's C frames. If formatting runs out of memory, the
  // error is recorded with an empty text, so the failure status still reaches the caller.
  try {
    readerOf(user)->recordLibtiffError(module, formatMessage(module, fmt, ap).c_str());
  } catch (...) {
    readerOf(user)->recordLibtiffError(module, "");
  }
  return 1;  // handled: libtiff's process-wide handlers stay silent
}
// Warnings are dropped; returning 1 also keeps them from libtiff's process-wide handler.
int warningHandlerExtR(TIFF*, void*, const char*, const char*, va_list) { return 1; }
#else
// Older libtiff: one process-wide handler that hands each error to the
// reader working on this thread, never to another thread's reader.
thread_local TIFFXImageReader* t_currentReader = nullptr;
// With no reader set on this thread the message is dropped.
void errorHandler(const char* module, const char* fmt, va_list ap) {
  if (t_currentReader != nullptr) t_currentReader->recordLibtiffError(module, formatMessage(module, fmt, ap).c_str());
}
void warningHandler(const char*, const char*, va_list) {}
// Makes a reader the current one for a scope and then restores the previous one, so nested scopes
// on one thread work.
struct CurrentReader {
  explicit CurrentReader(TIFFXImageReader* r) : saved(t_currentReader) { t_currentReader = r; }
  ~CurrentReader() { t_currentReader = saved; }
  TIFFXImageReader* saved;
};
#endif

// The text goes into the image's metadata, so a changed string is visible to whoever reads that
// entry. The caller skips uncompressed files, and a code without a case gives "Unknown".
const char* compressionName(uint16_t c) {
  switch (c) {
    case 2: return "Run-length encoding";
    case 3: return "CCITT group 3 fax";
    case 4: return "CCITT group 4 fax";
    case 5: return "Limpel-Ziv-Welsh (LZW)";
    case 6: return "Old JPEG";
    case 7: return "Standard JPEG";
    case 32766: return "NeXT run-length";
    case 32771: return "CCITT run-length encoding";
    case 32773: return "Pack-bits encoding";
    case 32809: return "ThunderScan";
    case 32908: return "Pixar image format";
    case 32909: return "Pixer image format";
    case 32946: return "Deflate method (for PNG)";
    case 32947: return "Desktop Color Separation";
    case 34661: return "Standard JBIG";
    default: return "Unknown";
  }
}

// How many entries the first directory's block tables hold, as the file
// states them. libtiff pads a table shorter than the image's block count
// with zeros, which would read as blocks that were never written; so the
// counts are taken from the file itself. Classic and BigTIFF directories.
struct BlockTableCounts {
  uint64_t offsets = 0;
  uint64_t byteCounts = 0;
  // Tells a missing byte count table from one that is too short: initialize accepts the first and
  // refuses the second. A missing offset table needs no flag, since its count of 0 is below the
  // number of blocks.
  bool byteCountsPresent = false;
};

// Parses the header and first directory straight from the stream, moving its position. Returns
// false when the header is not a TIFF header, a read falls short or the directory is implausibly
// large; counts are filled in only as their tags are met.
bool readBlockTableCounts(CVIOStreamInf& s, bool tiled, BlockTableCounts& out) {
  uint8_t head[16] = {0};
  // A classic header needs 8 bytes and a BigTIFF one 16. Reading at least 8 is enough here because
  // the rest of the array is already zero.
  if (s.seek(0, CVIO_SEEK_SET) != CV_OK || s.read(head, 16) < 8) return false;
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
  // Assembles an unsigned number in the file's byte order, independent of the machine's. The bytes
  // 2A 00 in a little-endian file and 00 2A in a big-endian file both give 42.
  auto number = [little](const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= (uint64_t)p[little ? i : bytes - 1 - i] << (8 * i);
    return v;
  };
  const uint64_t magic = number(head + 2, 2);
  if (magic != 42 && magic != 43) return false;
  const bool big = magic == 43;
  const uint64_t first = big ? number(head + 8, 8) : number(head + 4, 4);
  // A classic directory has a 2-byte entry count and 12-byte entries, BigTIFF an 8-byte count and
  // 20-byte entries.
  const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
  uint8_t n[8] = {0};
  if (s.seek((int64_t)first, CVIO_SEEK_SET) != CV_OK || s.read(n, (uint32_t)countBytes) != (uint32_t)countBytes)
    return false;
  const uint64_t entries = number(n, countBytes);
  // Bounds the allocation that follows: 65535 entries of 20 bytes are about 1.3 MB. Without it a
  // damaged BigTIFF count could ask for any amount of memory.
  if (entries > 0xFFFF) return false;
  std::vector<uint8_t> table((size_t)entries * entryBytes);
  if (!table.empty() && s.read(table.data(), (uint32_t)table.size()) != table.size()) return false;
  const uint64_t offsetsTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
  const uint64_t countsTag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* e = table.data() + i * entryBytes;
    // An entry starts with a 2-byte tag and a 2-byte type, so the value count begins at byte 4 in
    // both variants; just its width differs.
    const uint64_t tag = number(e, 2), count = number(e + 4, big ? 8 : 4);
    if (tag == offsetsTag) out.offsets = count;
    if (tag == countsTag) {
      out.byteCounts = count;
      out.byteCountsPresent = true;
    }
  }
  return true;
}

// Starts status data for a block table the image cannot be read from.
CV_STATUS blockTableFault(const std::string& text) {
  // Attaching the text is optional: if it throws, the caller still gets the status code.
  try {
    statusDataBegin(CV_TIFF_FORMAT);
    statusDataAddString(text.c_str());
    statusDataEnd();
  } catch (...) {
  }
  return CV_TIFF_FORMAT;
}

// Closes the stream when a scope ends.
struct StreamCloser {
  // Borrows the stream and does not own it. A null or already closed stream is left alone, so the
  // scope may close it earlier.
  explicit StreamCloser(CVIOStreamInf* s) : stream(s) {}
  ~StreamCloser() {
    if (stream != nullptr && stream->isOpen()) stream->close();
  }
  CVIOStreamInf* stream;
};

}  // namespace

// Returns null when memory runs out instead of throwing.
TIFFXImageReader* TIFFXImageReader::create() { return new (std::nothrow) TIFFXImageReader(); }
TIFFImageReader* TIFFImageReader::create() { return new (std::nothrow) TIFFImageReader(); }

TIFFXImageReader::~TIFFXImageReader() {
  if (m_tiff != nullptr) {
    // libtiff may still read while closing.
    if (m_stream != nullptr && !m_stream->isOpen()) m_stream->open();
    // TIFFClose calls back into closeProc, which fetches the stream from this reader, so the
    // stream must be deleted after it.
    TIFFClose(m_tiff);
  }
  delete m_stream;
  delete[] m_blockBuffer;
  delete[] m_packedBuffer;
}

void TIFFXImageReader::recordLibtiffError(const char*, const char* text) {
  // Set before anything that can throw, so the failure is kept even if storing the message fails.
  // When several errors arrive before they are collected, the last one wins.
  m_pendingError = CV_TIFF_LIBTIFF;
  try {
    m_lastMessage = text ? text : "";
    statusDataBegin(CV_TIFF_LIBTIFF);
    statusDataAddString(m_lastMessage.c_str());
    statusDataEnd();
  } catch (...) {
  }
}

// Returns the pending error and clears it. Code that ignores an expected error must still call
// this, or the stale status would be blamed on the next libtiff operation.
CV_STATUS TIFFXImageReader::takeLibtiffError() {
  CV_STATUS s = m_pendingError;
  m_pendingError = 0;
  return s;
}

// Opens the file and fills in the image properties. The order matters: pixel properties decide the
// block sizes, and resolution, GeoTIFF tags and world file follow one another so that a later
// source replaces the coordinates of an earlier one. After a failure, the stream and handle stay
// with the reader until its destructor releases them.
CV_STATUS TIFFXImageReader::initialize(const CVFileSpec& file, bool useWorldFile) {
  CV_STATUS s = init(useWorldFile);
  if (s != CV_OK) return s;
  m_fileSpec = file;
  m_useWorldFileFlag = useWorldFile;
  CVIMetadataWriteAccessor meta(metadataDatabase());

  // Header.
  m_stream = openFileStreamForReading(file);
  if (m_stream == nullptr) return statusDataForFile(CV_TIFF_OPEN, file);
  // Closes the stream on all the returns below, while the libtiff handle stays open for decoding.
  StreamCloser closer(m_stream);
  const char* path = file.getAnsiPath() ? file.getAnsiPath() : "";
#if TIFFLIB_VERSION >= 20221213
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return CV_OUT_OF_MEMORY;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, errorHandlerExtR, this);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, warningHandlerExtR, this);
  // Keeps a damaged size field from making libtiff allocate more than 1 GiB at once.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, (tmsize_t)kMaxBlockBytes);
  // The "m" in the mode turns off memory mapping, so file access goes through the callbacks.
  m_tiff = TIFFClientOpenExt(path, "rbm", (thandle_t)this, readProc, writeProc, seekProc, closeProc, sizeProc,
                             mapProc, unmapProc, opts);
  TIFFOpenOptionsFree(opts);
#else
  // A function-local static is initialized once even with several threads, so the process-wide
  // handlers are installed on the first call and not replaced by later ones.
  static const bool handlersInstalled = (TIFFSetErrorHandler(errorHandler), TIFFSetWarningHandler(warningHandler), true);
  (void)handlersInstalled;
  CurrentReader current(this);
  m_tiff = TIFFClientOpen(path, "rbm", (thandle_t)this, readProc, writeProc, seekProc, closeProc, sizeProc,
                          mapProc, unmapProc);
#endif
  if (m_tiff == nullptr) {
    // A failed open normally leaves a pending error; the general libtiff status covers a failure
    // that reported nothing.
    s = takeLibtiffError();
    return s != CV_OK ? s : CV_TIFF_LIBTIFF;
  }
  // libtiff can return a handle and still have reported an error; that is treated as a failed
  // open.
  if ((s = takeLibtiffError()) != CV_OK) return s;

  CVITiffTagDirectory directory;
  if (m_stream->isOpen() || m_stream->open() == CV_OK) {
    if (m_stream->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_GEO_TIFF_SHORT_READ;
    s = directory.readFromStream(*m_stream);
    // 1: a TIFF variant this directory does not read (BigTIFF): no GeoTIFF.
    if (s == CV_FAILURE)
      directory.clear();
    else if (s != CV_OK)
      return s;
  }

  if ((s = meta.setInputName(file.getPath() ? file.getPath() : "")) != CV_OK) return s;
  uint32_t width = 0, height = 0;
  // TIFFGetField leaves the variable untouched when the tag is missing, so an absent size stays 0.
  TIFFGetField(m_tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(m_tiff, TIFFTAG_IMAGELENGTH, &height);
  if ((s = setDimensions(width, height)) != CV_OK) return s;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_COMPRESSION, &m_compression);

  // Pixel properties.
  uint16_t bits = 1, format = 1, spp = 1, photometric = 0;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(m_tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  if (bits > 16) return CV_TIFF_BITS;
  // Formats 1 and 2 are unsigned and signed integers; others, such as floating point, are refused.
  // Up to 8 bits are held in one byte per sample and 9 to 16 bits in two.
  if ((format != 1 && format != 2) || bits == 0 || spp == 0) return CV_TIFF_SAMPLE_FORMAT;
  CVIDataType type = format == 1 ? (bits <= 8 ? CVIDataType::Uint8 : CVIDataType::Uint16)
                                 : (bits <= 8 ? CVIDataType::Sint8 : CVIDataType::Sint16);
  uint16_t extraCount = 0;
  uint16_t* extraValues = nullptr;
  uint32_t alphaFlag = 0;
  uint16_t extra = 0;
  // Alpha is recognized only when there is exactly one extra sample of a known alpha kind.
  // Otherwise extra stays 0 and the sample count no longer matches the colour model: RGB with two
  // extra samples has 5, not 3, and stays multispectral.
  if (TIFFGetField(m_tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraValues) && extraCount == 1 &&
      extraValues != nullptr) {
    if (extraValues[0] == EXTRASAMPLE_UNASSALPHA) alphaFlag = CVI_ALPHA_FLAG, extra = 1;
    if (extraValues[0] == EXTRASAMPLE_ASSOCALPHA) alphaFlag = CVI_ALPHA_FLAG_ALT, extra = 1;
  }
  CVIColorSpace cs = CVIColorSpace::Multispectral;
  // Samples per pixel of the delivered image; it differs from the file's count when a colour
  // palette is expanded.
  uint16_t outSamples = spp;
  uint8_t precision = (uint8_t)bits;
  CVIPixelLookupTable* table = nullptr;
  m_photometric = photometric;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (spp == extra + 1) cs = CVIColorSpace::Grayscale;
      break;
    case PHOTOMETRIC_RGB:
      if (spp == extra + 3) cs = CVIColorSpace::RGB;
      break;
    case PHOTOMETRIC_PALETTE: {
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (!TIFFGetField(m_tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return CV_TIFF_FORMAT;
      // An index plus at most the alpha sample.
      if (spp != extra + 1) return CV_TIFF_PHOTOMETRIC;
      // A colour map has one entry per possible index, so 4-bit indices give 16 entries and 8-bit
      // indices 256.
      const uint32_t entries = 1u << bits;
      bool coloured = false;
      // Compares just the high bytes, because those are what the table keeps: 0x1234 and 0x12FF
      // count as equal. If all entries have equal channels, the palette is handled as grey levels.
      for (uint32_t e = 0; e < entries && !coloured; ++e)
        coloured = (red[e] >> 8) != (green[e] >> 8) || (red[e] >> 8) != (blue[e] >> 8);
      m_palette = true;
      m_paletteRGB = coloured;
      try {
        CVIPixel tablePixel(coloured ? CVIColorSpace::RGB : CVIColorSpace::Grayscale, coloured ? 3 : 1,
                            CVIDataType::Uint8);
        table = new CVIPixelLookupTable(tablePixel, entries);
        uint8_t* t = static_cast<uint8_t*>(table->getTable());
        for (uint32_t e = 0; e < entries; ++e) {
          // The table is planar: all reds, then all greens, then all blues. With 16 entries, the
          // colour at index 5 sits at 5, 21 and 37, and decodeStrip looks it up by the same rule.
          t[e] = (uint8_t)(red[e] >> 8);
          if (coloured) {
            t[entries + e] = (uint8_t)(green[e] >> 8);
            t[2 * entries + e] = (uint8_t)(blue[e] >> 8);
          }
        }
      } catch (...) {
        delete table;
        return CV_OUT_OF_MEMORY;
      }
      // Coloured indices are replaced by 8-bit RGB while decoding, so the image's type and
      // precision no longer follow the file's bit depth.
      if (coloured) {
        cs = CVIColorSpace::RGB;
        outSamples = extra + 3;
        type = CVIDataType::Uint8;
        precision = 8;
      } else {
        // Here decodeStrip delivers the index itself, and the grey levels are available through
        // the stored lookup table.
        cs = CVIColorSpace::Grayscale;
        if (bits <= 8) precision = 8;
      }
      break;
    }
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(m_tiff, TIFFTAG_INKSET, &inkset);
      if (inkset == INKSET_CMYK && spp == extra + 4) cs = CVIColorSpace::CMYK;
      break;
    }
    case PHOTOMETRIC_YCBCR:
      if (m_compression == COMPRESSION_JPEG && spp == 3) {
        // Asks libtiff to convert JPEG-compressed YCbCr to RGB while decoding. It has to be set
        // before the row size check below, because it also changes the row size libtiff reports
        // for subsampled data.
        TIFFSetField(m_tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        cs = CVIColorSpace::RGB;
        break;
      }
      return CV_TIFF_PHOTOMETRIC;
    default:
      return CV_TIFF_PHOTOMETRIC;
  }
  if (cs != CVIColorSpace::Multispectral && alphaFlag != 0) cs = colorSpaceWithAlpha(cs, alphaFlag);
  s = CVIPixel::checkSampleCount(cs, outSamples);
  if (s == CV_OK) {
    try {
      CVIPixel pixel(cs, outSamples, type);
      for (uint16_t i = 0; i < outSamples; ++i) pixel.getSample(i).setPrecision(precision);
      s = setPixelProps(pixel);
      if (s == CV_OK && table != nullptr) s = storePixelLookupTable(table);
    } catch (const CVUtilException& e) {
      s = e.getStatus();
    }
  }
  delete table;
  if (s != CV_OK) return s;
  m_samplesPerPixel = spp;
  m_bitsPerSample = bits;

  // Layout.
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(m_tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) {
    try {
      statusDataBegin(CV_TIFF_PLANAR);
      statusDataAddInt32(planar);
      statusDataEnd();
    } catch (...) {
    }
    return CV_TIFF_PLANAR;
  }
  // A single-sample image counts as not interleaved; the planar setting makes no difference there,
  // and it is read as one plane.
  m_interleaved = spp > 1 && planar == PLANARCONFIG_CONTIG;
  m_tiled = TIFFIsTiled(m_tiff) != 0;
  if (m_tiled) {
    TIFFGetField(m_tiff, TIFFTAG_TILEWIDTH, &m_blockWidth);
    TIFFGetField(m_tiff, TIFFTAG_TILELENGTH, &m_blockHeight);
  } else {
    // Without a rows-per-strip tag the whole image is one strip; the minimum below turns the huge
    // default into the image height.
    uint32_t rowsPerStrip = 0xFFFFFFFFu;
    TIFFGetFieldDefaulted(m_tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    m_blockWidth = width;
    m_blockHeight = std::min(rowsPerStrip, height);
  }
  if (m_blockWidth == 0 || m_blockHeight == 0) return CV_TIFF_FORMAT;
  // Rounds up so a partial block at the edge counts: a width of 1000 with 256-pixel tiles gives
  // 1255 / 256 = 4. The sum is made in 64 bits because it could overflow 32.
  m_blocksAcross = (uint32_t)(((uint64_t)width + m_blockWidth - 1) / m_blockWidth);
  m_blocksDown = (uint32_t)(((uint64_t)height + m_blockHeight - 1) / m_blockHeight);
  // A strip is one block row high. decodeStrip keeps no decoded blocks between calls, so shorter
  // strips would decode the same blocks repeatedly.
  if ((s = setStripHeight((int32_t)std::min<uint32_t>(m_blockHeight, INT32_MAX))) != CV_OK) return s;
  const uint64_t sppI = m_interleaved ? spp : 1;
  // Size of a block after expansion to whole bytes per sample, against its size as packed in the
  // file. For 3 samples of 12 bits a row takes 6 bytes expanded and (36 + 7) / 8 = 5 packed;
  // packed rows end on a byte boundary.
  const uint64_t bufferBytes = (uint64_t)m_blockHeight * m_blockWidth * ((bits + 7u) / 8u) * sppI;
  const uint64_t rowBytes = ((uint64_t)m_blockWidth * bits * sppI + 7) / 8;
  const uint64_t packed = (uint64_t)m_blockHeight * rowBytes;
  if (bufferBytes > kMaxBlockBytes || packed > bufferBytes) return CV_TIFF_LIBTIFF;
  // libtiff must deliver rows of exactly the size the expansion reads.
  const uint64_t libtiffRow = m_tiled ? (uint64_t)TIFFTileRowSize64(m_tiff) : (uint64_t)TIFFScanlineSize64(m_tiff);
  // Discards errors from the two size queries; the comparison that follows decides whether the
  // layout is usable.
  takeLibtiffError();
  if (libtiffRow != rowBytes) return CV_TIFF_SAMPLE_FORMAT;
  // Every block needs an entry in both tables: a missing entry must never
  // read as an empty block, nor a block as bytes that are not its own.
  {
    // With separate planes each sample has its own set of blocks: 4 across, 3 down and 3 samples
    // need 36 table entries, while interleaved data needs 12.
    const uint64_t blocks = (uint64_t)m_blocksAcross * m_blocksDown * (m_interleaved ? 1u : spp);
    BlockTableCounts counts;
    if (!m_stream->isOpen() && m_stream->open() != CV_OK) return statusDataForFile(CV_TIFF_OPEN, file);
    if (!readBlockTableCounts(*m_stream, m_tiled, counts)) return CV_GEO_TIFF_SHORT_READ;
    const char* offsetsName = m_tiled ? "TileOffsets" : "StripOffsets";
    const char* countsName = m_tiled ? "TileByteCounts" : "StripByteCounts";
    if (counts.offsets < blocks)
      return blockTableFault(std::string(offsetsName) + " holds " + std::to_string(counts.offsets) + " of the " +
                             std::to_string(blocks) + " blocks of the image");
    if (counts.byteCountsPresent && counts.byteCounts < blocks)
      return blockTableFault(std::string(countsName) + " holds " + std::to_string(counts.byteCounts) + " of the " +
                             std::to_string(blocks) + " blocks of the image");
  }
  // The 1 GiB limit checked above makes these conversions to 32 bits lossless.
  m_blockBufferSize = (uint32_t)bufferBytes;
  m_packedBytes = (uint32_t)packed;
  m_packedRowBytes = (uint32_t)rowBytes;
  m_unpackOffset = (uint32_t)(bufferBytes - packed);

  // Dynamic range from one minimum and maximum per sample.
  const CVITiffTag* minTag = directory.find(280);
  const CVITiffTag* maxTag = directory.find(281);
  // Both tags must hold one 16-bit value per sample, since they are read as uint16_t arrays.
  // Requiring outSamples to equal spp leaves out expanded palettes, whose file values are indices
  // and not colours.
  if (minTag && maxTag && minTag->type == 3 && maxTag->type == 3 && minTag->count == spp &&
      maxTag->count == spp && outSamples == spp && (type == CVIDataType::Uint8 || type == CVIDataType::Uint16)) {
    const uint16_t* mins = reinterpret_cast<const uint16_t*>(minTag->values);
    const uint16_t* maxs = reinterpret_cast<const uint16_t*>(maxTag->values);
    bool differ = false;
    for (uint16_t i = 0; i < spp; ++i) differ = differ || mins[i] != maxs[i];
    // Equal minima and maxima in all samples describe no range, so nothing is stored.
    if (differ) {
      try {
        CVIPixel lo(getPixelProps()), hi(getPixelProps());
        for (uint16_t i = 0; i < spp; ++i) {
          if (type == CVIDataType::Uint8) {
            // The tag values are 16 bits wide even for 8-bit images; clamping keeps 256 from
            // wrapping to 0.
            lo.setSampleValueUint8(i, (uint8_t)std::min<uint16_t>(mins[i], 255));
            hi.setSampleValueUint8(i, (uint8_t)std::min<uint16_t>(maxs[i], 255));
          } else {
            lo.setSampleValueUint16(i, mins[i]);
            hi.setSampleValueUint16(i, maxs[i]);
          }
        }
        if ((s = storeDynamicRange(lo, hi)) != CV_OK) return s;
      } catch (const CVUtilException& e) {
        return e.getStatus();
      }
    }
  }

  // Resolution as a scale of the image plane.
  float xr = 0, yr = 0;
  TIFFGetField(m_tiff, TIFFTAG_XRESOLUTION, &xr);
  TIFFGetField(m_tiff, TIFFTAG_YRESOLUTION, &yr);
  // One missing resolution counts as 1. The y scale is negative and the origin is (height - 1) /
  // yres, so the last row falls on 0: 101 rows at 100 per unit start at 1.0 and step by -0.01.
  if (xr != 0 || yr != 0) {
    const double xres = xr != 0 ? xr : 1.0, yres = yr != 0 ? yr : 1.0;
    if ((s = setGeoCoord(CVIGeoCoord(0, (height - 1.0) / yres, 1 / xres, -1 / yres, 0, 0, nullptr))) != CV_OK)
      return s;
  }

  // Metadata.
  if (m_compression != COMPRESSION_NONE &&
      (s = meta.setString("IMAGE::INPUT_COMPRESSION_FORMAT", compressionName(m_compression))) != CV_OK)
    return s;
  uint32_t blobSize = 0;
  void* blob = nullptr;
  if (TIFFGetField(m_tiff, TIFFTAG_PHOTOSHOP, &blobSize, &blob) && blob && blobSize &&
      (s = meta.setUint8Vector(CVI_TAG_PShop_ImageResources, (const uint8_t*)blob, blobSize)) != CV_OK)
    return s;
  blobSize = 0;
  blob = nullptr;
  if (TIFFGetField(m_tiff, TIFFTAG_ICCPROFILE, &blobSize, &blob) && blob && blobSize &&
      (s = meta.setUint8Vector(CVI_TAG_ICC_Profile, (const uint8_t*)blob, blobSize)) != CV_OK)
    return s;
  // The tags read above are optional, so an error from one of them must not surface in the first
  // decoded block.
  takeLibtiffError();

  // GeoTIFF.
  bool geoTiff = false;
  // Mode 1 switches GeoTIFF handling off, and the file is then labelled as a plain TIFF.
  if (m_geoTiffMode != 1 && hasGeoTiffTags(directory)) {
    if ((s = metadataFromGeoTiffTags(directory, *metadataDatabase())) != CV_OK) return s;
    try {
      CVIGeoCoord geo;
      bool found = false;
      if ((s = geo.readFromMetadata(*metadataDatabase(), found)) != CV_OK) return s;
      // Comes after the read, so geo already holds its values, and before setGeoCoord, so the new
      // coordinates are not removed again.
      if ((s = meta.removeGeoCoord()) != CV_OK) return s;
      if (found && (s = setGeoCoord(geo)) != CV_OK) return s;
    } catch (const CVUtilException& e) {
      return e.getStatus();
    }
    geoTiff = true;
  }

  // World file.
  bool worldFile = false;
  if (useWorldFile) {
    try {
      CVFileSpec wf(file);
      // Looks for the .tfw extension first and falls back to .tifw when no such file exists.
      wf.replaceExtension("tfw");
      if (!fileExists(wf)) wf.replaceExtension("tifw");
      CVIGeoCoord geo(getGeoCoord());
      if ((s = geo.readWorldFileFor(wf, false, worldFile)) != CV_OK) return s;
      if (worldFile && (s = setGeoCoord(geo)) != CV_OK) return s;
    } catch (const CVUtilException& e) {
      return e.getStatus();
    }
  }

  // A world file that was read takes precedence in the label too, as its coordinates were set
  // last.
  s = meta.setInputFormat(worldFile ? "TIFF w/ World File" : geoTiff ? "GeoTIFF" : "TIFF");
  if (s != CV_OK) return s;
  if ((s = meta.setInputFileSize((double)getFileSize(file))) != CV_OK) return s;
  // Selective access is offered for uncompressed files whose block height differs from the image
  // height; an uncompressed image stored as a single strip does not qualify.
  m_selective = m_compression == COMPRESSION_NONE && m_blockHeight != height;
  setSelective(m_selective);
  return CV_OK;
}

CV_STATUS TIFFXImageReader::decodeBegin(const CVIScene&) {
  // Frees buffers left by an earlier pass, so calling this again without decodeEnd does not leak.
  delete[] m_blockBuffer;
  delete[] m_packedBuffer;
  m_packedBuffer = nullptr;
  m_blockBuffer = new (std::nothrow) uint8_t[m_blockBufferSize ? m_blockBufferSize : 1];
  if (m_blockBuffer == nullptr) return CV_OUT_OF_MEMORY;
  // Samples of 8 and 16 bits are decoded straight into the block buffer. Other depths need a
  // second buffer for the packed data, which is expanded from there.
  if (m_bitsPerSample != 8 && m_bitsPerSample != 16) {
    m_packedBuffer = new (std::nothrow) uint8_t[m_packedBytes ? m_packedBytes : 1];
    if (m_packedBuffer == nullptr) return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS TIFFXImageReader::decodeEnd() {
  delete[] m_blockBuffer;
  delete[] m_packedBuffer;
  m_blockBuffer = nullptr;
  m_packedBuffer = nullptr;
  return CV_OK;
}

// Unpacks samples of 1, 2, 4 or 12 bits into whole bytes or 16-bit words. Input and output must be
// separate buffers, because a written sample would overwrite packed data not yet read.
CV_STATUS TIFFXImageReader::expandBlock(const uint8_t* packed, uint32_t rows, uint8_t* out) const {
  const uint32_t n = m_blockWidth * (m_interleaved ? m_samplesPerPixel : 1);
  const uint32_t bits = m_bitsPerSample;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* in = packed + (size_t)r * m_packedRowBytes;
    if (bits == 12) {
      uint16_t* o = reinterpret_cast<uint16_t*>(out) + (size_t)r * n;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* b = in + 3 * (size_t)(i / 2);
        // Two 12-bit samples share three bytes, high bits first: AB CD EF gives 0xABC for the even
        // sample and 0xDEF for the odd one.
        o[i] = (i & 1) ? (uint16_t)((b[1] & 0x0F) << 8 | b[2]) : (uint16_t)(b[0] << 4 | b[1] >> 4);
      }
      continue;
    }
    uint8_t* o = out + (size_t)r * n;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t v;
      if (bits == 1) {
        v = (in[i >> 3] >> (7 - (i & 7))) & 1;
        // Bilevel images are grey levels; palette images keep the index.
        if (!m_palette) v = v ? 255 : 0;
      } else if (bits == 2) {
        // The leftmost pixel sits in the highest bits, so pixels 0 to 3 of a byte use shifts 6, 4,
        // 2 and 0.
        v = (in[i >> 2] >> (6 - 2 * (i & 3))) & 3;
      } else {
        // Handles 4 bits, the one depth left: decodeStrip admits no others besides those treated
        // above. The byte 0x5C gives 5 and then 12.
        v = (in[i >> 1] >> ((i & 1) ? 0 : 4)) & 0x0F;
      }
      o[i] = v;
    }
  }
  return CV_OK;
}

// Reads one block and points data at the shared block buffer, which the next call overwrites. The
// buffers must be allocated and the stream open.
CV_STATUS TIFFXImageReader::decodeBlock(uint32_t index, uint32_t rows, uint8_t*& data) {
  const bool direct = m_bitsPerSample == 8 || m_bitsPerSample == 16;
  uint8_t* target = direct ? m_blockBuffer : m_packedBuffer;
  // Tiles are stored at full size, padding included, while the last strip holds just the rows that
  // remain: 100 rows in strips of 32 leave 4 for the last one.
  const tmsize_t expected = m_tiled ? (tmsize_t)m_packedBytes : (tmsize_t)rows * m_packedRowBytes;
  // Offset and byte count both 0: a block that was never written (sparse
  // files), read as zeros. libtiff would read it from the file's first byte.
  const uint64_t offset = TIFFGetStrileOffset(m_tiff, index);
  const uint64_t byteCount = TIFFGetStrileByteCount(m_tiff, index);
  // Checked before the offset is interpreted, since a failed lookup also yields 0 and would pass
  // for a block that was never written.
  CV_STATUS pending = takeLibtiffError();
  if (pending != CV_OK) return pending;
  if (offset == 0) {
    if (byteCount != 0)
      return blockTableFault("block " + std::to_string(index) + " of " + std::to_string(byteCount) +
                             " bytes starts at the file's header");
    std::memset(target, 0, (size_t)expected);
    if (!direct) expandBlock(target, rows, m_blockBuffer);
    data = m_blockBuffer;
    return CV_OK;
  }
  tmsize_t got = m_tiled ? TIFFReadEncodedTile(m_tiff, index, target, expected)
                         : TIFFReadEncodedStrip(m_tiff, index, target, expected);
  pending = takeLibtiffError();
  // Fewer bytes than the block holds is a failure even when libtiff said
  // nothing: the rest of the block would be stale memory.
  if (got < expected || pending != CV_OK) return pending != CV_OK ? pending : CV_TIFF_LIBTIFF;
  if (!direct) expandBlock(target, rows, m_blockBuffer);
  data = m_blockBuffer;
  return CV_OK;
}

// Copies the part of the strip that lies inside both the image and the buffer, block by block and
// plane by plane. An empty overlap returns CV_OK and leaves the buffer untouched.
CV_STATUS TIFFXImageReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (m_tiff == nullptr || m_blockBuffer == nullptr) return CV_FAILURE;
  const uint32_t bits = m_bitsPerSample;
  // 2-bit samples are accepted for palette images alone. Refusing the remaining depths here
  // matters because expandBlock would treat them as 4-bit data.
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 12 || bits == 16 || (bits == 2 && m_palette)))
    return CV_TIFF_SAMPLE_FORMAT;
  const int64_t width = getWidth(), height = getHeight();
  const int64_t c0 = std::max<int64_t>(0, strip.getCol()), r0 = std::max<int64_t>(0, strip.getRow());
  const int64_t c1 = std::min<int64_t>({(int64_t)strip.getCol() + (int64_t)buffer.getNumCols() - 1, width - 1,
                                        (int64_t)strip.getLastCol()});
  const int64_t r1 = std::min<int64_t>({(int64_t)strip.getRow() + (int64_t)buffer.getNumRows() - 1, height - 1,
                                        (int64_t)strip.getLastRow()});
  if (c1 < c0 || r1 < r0) return CV_OK;
  if (!m_stream->isOpen()) {
    CV_STATUS s = m_stream->open();
    if (s != CV_OK) return s;
  }
  // The stream stays open just for this strip; libtiff reaches it again through the reader at the
  // next one.
  StreamCloser closer(m_stream);
#if TIFFLIB_VERSION < 20221213
  CurrentReader current(this);
#endif
  const uint32_t planes = m_interleaved ? 1 : m_samplesPerPixel;
  const uint32_t sppI = m_interleaved ? m_samplesPerPixel : 1;
  // Must match what expandBlock writes: 12-bit samples occupy two bytes, those of 8 bits or fewer
  // one.
  const uint32_t inBytes = bits > 8 ? 2 : 1;
  const CVIPixelLookupTable* table = getPixelLookupTable();
  const uint32_t entries = table ? table->getNumEntries() : 0;
  const uint8_t* lut = table ? static_cast<const uint8_t*>(table->getTable()) : nullptr;
  const uint16_t bands = buffer.getNumBands();

  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t m = (uint32_t)(r0 / m_blockHeight); m <= (uint32_t)(r1 / m_blockHeight); ++m) {
      for (uint32_t j = 0; j < m_blocksAcross && j <= (uint32_t)(c1 / m_blockWidth); ++j) {
        // Skips blocks that end left of the window. With 256-pixel blocks and c0 = 600, blocks 0
        // and 1 end at 256 and 512, and block 2 is the first one read.
        if ((int64_t)(j + 1) * m_blockWidth <= c0) continue;
        // Blocks are numbered row by row, one whole plane after another. With 4 across and 3 down,
        // plane 1, row 2, column 3 is 12 + 8 + 3 = 23. The product is made in 64 bits so the check
        // below can catch an index beyond 32 bits.
        const uint64_t index64 = (uint64_t)p * m_blocksDown * m_blocksAcross + (uint64_t)m * m_blocksAcross + j;
        if (index64 > 0xFFFFFFFFu) return CV_TIFF_FORMAT;
        const int64_t top = (int64_t)m * m_blockHeight, left = (int64_t)j * m_blockWidth;
        const uint32_t rows = m_tiled ? m_blockHeight : (uint32_t)std::min<int64_t>(m_blockHeight, height - top);
        uint8_t* data = nullptr;
        CV_STATUS s = decodeBlock((uint32_t)index64, rows, data);
        if (s != CV_OK) return s;
        // Limits the copy to the part of the block inside the window, which also leaves out the
        // padding of edge tiles.
        const int64_t y0 = std::max(r0, top), y1 = std::min<int64_t>(r1, top + rows - 1);
        const int64_t x0 = std::max(c0, left), x1 = std::min<int64_t>(c1, left + m_blockWidth - 1);
        for (int64_t y = y0; y <= y1; ++y) {
          // Rows in the block buffer are a full block width apart, even where a tile reaches past
          // the image's right edge.
          const uint8_t* srcRow = data + (size_t)((y - top) * m_blockWidth) * sppI * inBytes;
          const size_t dstRow = (size_t)(y - r0) * buffer.getTotalNumCols();
          for (uint32_t si = 0; si < sppI; ++si) {
            const uint32_t sample = m_interleaved ? si : p;  // the file's sample number
            for (int64_t x = x0; x <= x1; ++x) {
              const uint8_t* src = srcRow + ((size_t)(x - left) * sppI + si) * inBytes;
              const size_t dst = dstRow + (size_t)(x - c0);
              const uint32_t value = inBytes == 2 ? *reinterpret_cast<const uint16_t*>(src) : *src;
              if (m_paletteRGB && sample == 0) {
                // An index beyond the table uses entry 0 instead of reading past its end.
                const uint32_t e = value < entries ? value : 0;
                for (uint16_t b = 0; b < 3 && b < bands; ++b)
                  static_cast<uint8_t*>(buffer.getWindowBandData(b))[dst] = lut[b * (size_t)entries + e];
                continue;
              }
              // The colours of an expanded palette fill bands 0 to 2, so the file's second sample,
              // alpha, goes to band 3. In other images sample and band numbers agree.
              const uint16_t band = m_paletteRGB ? 3 : (uint16_t)sample;
              // Samples for which the buffer has no band are dropped.
              if (band >= bands) continue;
              void* plane = buffer.getWindowBandData(band);
              if (buffer.getBandBytes(band) == 2)
                static_cast<uint16_t*>(plane)[dst] = (uint16_t)value;
              else
                static_cast<uint8_t*>(plane)[dst] = (uint8_t)value;
            }
          }
        }
      }
    }
  }

  if (m_samplesPerPixel == 1 && m_photometric == PHOTOMETRIC_MINISWHITE) {
    const CVIDataType t = getDataType();
    if (t != CVIDataType::Uint8 && t != CVIDataType::Uint16) return CV_TIFF_SAMPLE_FORMAT;
    // Inversion waits until all blocks are copied and covers exactly the clipped window, so a
    // pixel is flipped once; an 8-bit 0 becomes 255.
    for (int64_t y = 0; y <= r1 - r0; ++y)
      for (int64_t x = 0; x <= c1 - c0; ++x) {
        const size_t i = (size_t)y * buffer.getTotalNumCols() + (size_t)x;
        if (t == CVIDataType::Uint8)
          static_cast<uint8_t*>(buffer.getWindowBandData(0))[i] = 255 - static_cast<uint8_t*>(buffer.getWindowBandData(0))[i];
        else
          static_cast<uint16_t*>(buffer.getWindowBandData(0))[i] =
              65535 - static_cast<uint16_t*>(buffer.getWindowBandData(0))[i];
      }
  }
  return CV_OK;
}

}  // namespace Corvane
