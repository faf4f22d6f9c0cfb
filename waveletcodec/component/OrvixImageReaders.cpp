/*
 * Turns one image of an Orvix file, generation 2 or 3, into an image stage that decodes scenes
 * strip by strip, and lets extractors serve its compressed data. Initialization reads the metadata
 * first, then opens the image's database or source, and derives size, pixel type, magnification
 * range and geo coordinates from both. Decoders are made at the first decodeBegin, which for a
 * locked generation-2 image is also when the key is asked for, and are kept for later scenes.
 * Extractors initialize the reader beneath them first, then add a serving object over the same
 * database or container. Exceptions from the libraries are turned into statuses at these entry
 * points.
 */
#include "waveletcodec/component/OrvixImageReaders.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/keys/CVEncryption.h"
#include "waveletcodec/og2/OG2Database.h"
#include "waveletcodec/og2/OG2Decoder.h"
#include "waveletcodec/og2/OG2Msg.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecoderTool.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3/OG3ServerTool.h"

namespace Corvane {

namespace {

// The strip height a reader starts with; each decodeBegin passes on getStripHeight, so a height
// set later takes effect with the next scene.
constexpr int32_t kStripHeight = 64;
constexpr double kMaxMagnification = 1048576.0;  // 2^20
// Handed to the provider's getKey. The provider itself is looked up by another number, the lock
// type byte in the file's metadata.
constexpr int32_t kOG2LockType = 2;

// Runs work, turning what the libraries throw into statuses.
template <class Work>
CV_STATUS guarded(Work work, CV_STATUS unknown) {
  // A status carried by a CVUtilException is kept as it is, and a failed allocation becomes
  // CV_OUT_OF_MEMORY. Anything else becomes the caller's unknown status, which is why each call
  // names one fitting its generation. A nested call therefore hides an exception from the outer
  // one, and the code between the two can still clean up.
  try {
    return work();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (...) {
    return unknown;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Generation-2 key check
// ---------------------------------------------------------------------------

bool isOG2KeyValid(const CVIMetadataDatabase& metadata, Encryption& encryption) {
  // The test decrypts the image's signature with the current key and compares its start with the
  // known text. A missing or too short signature counts as an invalid key, so false doesn't tell a
  // wrong key from a damaged file.
  if (!encryption.hasKey()) return false;
  const uint8_t* signature = nullptr;
  uint32_t count = 0;
  if (CVIMetadataReadAccessor(&metadata).getUint8Vector(CVI_TAG_IMAGE_SIGNATURE, signature, count) != CV_OK ||
      signature == nullptr || count < OG2_LOCK_KNOWN_TEXT_SIZE)
    return false;
  // Decryption works in place and the signature pointer leads to const data of the metadata, so
  // the work is done on a copy.
  std::vector<uint8_t> copy(signature, signature + count);
  bool valid = encryption.decrypt(copy.data(), (int64_t)copy.size()) == CV_OK &&
               std::memcmp(copy.data(), OG2_LOCK_KNOWN_TEXT, OG2_LOCK_KNOWN_TEXT_SIZE) == 0;
  // The copy holds decrypted text by now and is wiped on both outcomes, which is why the result is
  // kept in a variable and not returned at once.
  secureWipe(copy.data(), copy.size());
  return valid;
}

// Two keys are involved: the provider's text key opens the data key stored in the file, and the
// data key opens the image. On success the data key is left in encryption, so a repeated call
// passes the first test and doesn't ask the provider again. Nothing is thrown to the caller; an
// exception ends as CV_LOCK_KEY_MISMATCH.
CV_STATUS unlockOG2Image(const CVIMetadataDatabase& metadata, Encryption& encryption,
                         const CVSharedPtr<KeyProvider>& preferred) {
  try {
    if (isOG2KeyValid(metadata, encryption)) return CV_OK;
    CVIMetadataReadAccessor tags(&metadata);
    uint8_t type = 0;
    // The tag has two uses: its presence marks the image as locked, and its value picks the key
    // provider.
    CV_STATUS s = tags.getUint8(CVI_TAG_IMAGE_FILE_IS_LOCKED, type);
    if (s != CV_OK) return s;
    CVSharedPtr<KeyProvider> provider = findKeyProvider((int32_t)type, preferred);
    if (provider.isNull()) return CV_LOCK_NO_PROVIDER;
    try {
      std::string text = provider->getKey(kOG2LockType);
      if (text.empty()) return CV_LOCK_NO_KEY;
      // The length is checked before setKey, so an unusable text never reaches the cipher. Each
      // path from here on that returns a status wipes the text first.
      if (checkKeyLength(text.c_str()) != CV_KEY_USABLE) {
        wipeText(text);
        return CV_LOCK_KEY_INVALID;
      }
      encryption.setKey(text.c_str());
      wipeText(text);
      const uint8_t* key = nullptr;
      uint32_t count = 0;
      if ((s = tags.getUint8Vector(CVI_TAG_IMAGE_KEY, key, count)) != CV_OK) return s;
      // The stored key is transformed in place, so a copy is used and the metadata keeps the
      // stored form for another attempt.
      std::vector<uint8_t> dataKey(key, key + count);
      // The data key comes out of encrypt, not decrypt, under the provider's key; the direction is
      // part of the format and must stay.
      if (encryption.encrypt(dataKey.data(), (int64_t)dataKey.size()) != CV_OK) {
        secureWipe(dataKey.data(), dataKey.size());
        return CV_LOCK_KEY_MISMATCH;
      }
      // Replaces the provider's key with the data key. The local copy is wiped straight after,
      // before the test, so that no later path can leave it in memory.
      encryption.setKey(dataKey.data(), dataKey.size());
      secureWipe(dataKey.data(), dataKey.size());
      if (isOG2KeyValid(metadata, encryption)) return CV_OK;
      // Tells the provider that its key did not open the image. The exception ends in the empty
      // handler below, and the mismatch status is returned. An exception from getKey takes the
      // same way.
      provider->fail();  // throws
    } catch (...) {
    }
    return CV_LOCK_KEY_MISMATCH;
  } catch (...) {
    return CV_LOCK_KEY_MISMATCH;
  }
}

// ---------------------------------------------------------------------------
// OrvixSingleReaderBase
// ---------------------------------------------------------------------------

OrvixSingleReaderBase::OrvixSingleReaderBase() { storeStripHeight(kStripHeight); }

// The base destructor runs after those of the derived readers, so the owner is let go once they
// have dropped what they built over its stream or container.
OrvixSingleReaderBase::~OrvixSingleReaderBase() {
  if (m_owner != nullptr) m_owner->release();
  m_owner = nullptr;
}

// The new owner is retained before the old one is released. With the order reversed, setting the
// same owner again could destroy it in between.
void OrvixSingleReaderBase::setOwner(CVIReferenceCountedObject* owner) {
  if (owner != nullptr) owner->retain();
  if (m_owner != nullptr) m_owner->release();
  m_owner = owner;
}

// A null stream means that no world file was given and is a success. Whether numbers were found
// isn't reported either; the caller sees just the status.
CV_STATUS OrvixSingleReaderBase::applyWorldFile(CVIOStreamInf* stream) {
  if (stream == nullptr) return CV_OK;
  bool found = false;
  return readWorldFile(*stream, found, false);
}

// ---------------------------------------------------------------------------
// OG2ImageReader
// ---------------------------------------------------------------------------

OG2ImageReader* OG2ImageReader::create() { return new (std::nothrow) OG2ImageReader(); }

OG2ImageReader::OG2ImageReader() {}

OG2ImageReader::~OG2ImageReader() {
  // The decoder goes before the file database, since it was made over a database, and the stream
  // goes last because the file database was given it.
  m_encryption.reset();
  m_decoder.reset();
  delete m_fileDb;
  m_fileDb = nullptr;
  m_db = nullptr;
  if (m_ownsStream && m_stream != nullptr) {
    if (m_stream->isOpen()) m_stream->close();
    delete m_stream;
  }
  m_stream = nullptr;
}

// Leaves the stream open, and moved, on each return; initialize closes it. An offset of 0 means
// the file has no metadata block, which is a success.
CV_STATUS OG2ImageReader::readMetadata() {
  if (m_stream->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_WAV_METADATA_READ;
  uint32_t offset = 0;
  CV_STATUS s = readMetadataOffset(*m_stream, offset);
  if (s != CV_OK) return s;
  if (offset == 0) return CV_OK;
  uint8_t marker[2];
  if (m_stream->seek(offset, CVIO_SEEK_SET) != CV_OK || m_stream->read(marker, 2) != 2) return CV_WAV_METADATA_READ;
  // An offset that leads to other bytes than this marker is treated like a missing block: the
  // image opens without metadata.
  if (marker[0] != 0xFF || marker[1] != 0xD1) return CV_OK;
  // A block that does not read whole keeps the records read before the
  // fault; the image still opens, as older decoders did.
  CVIMetadataClassicalReader(metadataDatabase(), m_stream).read();
  return CV_OK;
}

// The stream is opened here for the metadata and the file size and closed again before the file
// database gets it, so the database starts from a closed stream. The steps depend on each other:
// metadata, then its snapshot, then the database, then the properties.
CV_STATUS OG2ImageReader::initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFile, int32_t memoryModel,
                                     int32_t streamMode) {
  return guarded(
      [&]() -> CV_STATUS {
        CV_STATUS s = CVIGeoImageReader::init(true);
        if (s != CV_OK) return s;
        OrvixImageReaderInterface::init(memoryModel, streamMode);
        if (stream == nullptr) return CV_UTIL_NULL_POINTER;
        m_stream = stream;
        if (!m_stream->isOpen() && (s = m_stream->open()) != CV_OK) return s;

        s = readMetadata();
        if (s != CV_OK) {
          m_stream->close();
          return s;
        }
        if (m_stream->seek(0, CVIO_SEEK_END) != CV_OK) {
          m_stream->close();
          return CV_WAV_METADATA_READ;
        }
        // The size is taken while the stream is still open but stored near the end, and only if
        // the metadata doesn't bring a size of its own.
        const int64_t fileSize = m_stream->tell();
        if (fileSize < 0) {
          const CV_STATUS last = m_stream->getLastError();
          m_stream->close();
          return last != CV_OK ? last : CV_FAILURE;
        }
        m_stream->close();
        // A snapshot of the tags as the file holds them, taken before this method adds its own.
        // The lock check and unlocking read it, so it must exist before setupImageProperties runs.
        m_fileMetadata.reset(new CVIMetadataDatabase(*metadataDatabase()));

        // Dithering is on by default; the presence of the tag turns it off, whatever its value.
        m_dither = !metadataDatabase()->has(CVI_TAG_IMAGE_NO_DITHER);
        m_encryption.reset(new (std::nothrow) Encryption());
        if (!m_encryption) return CV_OUT_OF_MEMORY;
        m_fileDb = new (std::nothrow) OG2FileDBInfo(m_stream, m_encryption.get(), m_dither,
                                                     streamMode == ORVIX_STREAM_KEEP_OPEN,
                                                     memoryModel == ORVIX_MEMORY_FULL_CACHED);
        if (m_fileDb == nullptr) return CV_OUT_OF_MEMORY;
        // The inner guard turns an exception from load into a status, so the half-loaded database
        // is deleted below instead of being kept by the reader.
        s = guarded([&] { return m_fileDb->load(); }, CV_WAV_INVALID_MEMORY_MODEL);
        if (s == CV_OK) s = setupImageProperties();
        if (s != CV_OK) {
          delete m_fileDb;
          m_fileDb = nullptr;
          return s;
        }
        m_db = m_fileDb;

        CVIMetadataWriteAccessor meta(metadataDatabase());
        if (!metadataDatabase()->has(CVI_TAG_IMAGE_INPUT_FILE_SIZE) &&
            (s = meta.setInputFileSize((double)fileSize)) != CV_OK)
          return s;
        const char* id = m_stream->getID();
        if (id != nullptr && *id != '\0' && !metadataDatabase()->has(CVI_TAG_IMAGE_INPUT_NAME)) {
          if ((s = meta.setInputName(id)) != CV_OK) return s;
          // Remembers that the name came from the stream and not from the file, so that the
          // extractor can leave it out of what it sends.
          m_addedInputName = true;
        }
        return applyWorldFile(worldFile);
      },
      CV_WAV_INVALID_MEMORY_MODEL);
}

// Needs a loaded m_fileDb and the metadata snapshot. The samples are fixed at 8 bits unsigned, and
// the band count alone chooses the color space: 1, 3 or 4 bands, with any other count refused.
CV_STATUS OG2ImageReader::setupImageProperties() {
  CV_STATUS s;
  const OG2Rect region = m_fileDb->region();
  if ((s = setDimensions((uint32_t)region.width(), (uint32_t)region.height())) != CV_OK) return s;
  CVIColorSpace cs;
  switch (m_fileDb->bandCount()) {
    case 1: cs = CVIColorSpace::Grayscale; break;
    case 3: cs = CVIColorSpace::RGB; break;
    case 4: cs = CVIColorSpace::CMYK; break;
    default: return CV_WAV_UNSUPPORTED_COLOR_SPACE;
  }
  CVIPixel pixel(cs, (uint16_t)m_fileDb->bandCount(), CVIDataType::Uint8);
  if ((s = setPixelProps(pixel)) != CV_OK) return s;
  CVIGeoCoord geo;
  bool found = false;
  if ((s = geoCoordFromMetadata(*metadataDatabase(), geo, found)) != CV_OK) return s;
  if ((s = found ? storeGeoCoord(geo) : setDefaultGeoCoord()) != CV_OK) return s;
  if ((s = initFromMetadata(metadataDatabase(), pixel, false, false)) != CV_OK) return s;
  // The smallest magnification follows from the usable levels: a level count of 6 with an offset
  // of 1 leaves 5, so the range starts at 2^-5 = 0.03125.
  const int32_t levels = (int32_t)m_fileDb->levelCount() - m_fileDb->levelOffset();
  if ((s = setMagnification(std::ldexp(1.0, -levels), kMaxMagnification)) != CV_OK) return s;
  m_locked = m_fileMetadata->has(CVI_TAG_IMAGE_FILE_IS_LOCKED);
  return CV_OK;
}

// The decoder is bound to the database it was made with, so it is dropped and the next decodeBegin
// makes one over the new database. Null goes back to the file's own. The database passed in is not
// owned: the destructor deletes m_fileDb alone.
void OG2ImageReader::useDatabase(OG2DBInfo* db) {
  m_decoder.reset();
  m_db = db != nullptr ? db : m_fileDb;
}

uint8_t OG2ImageReader::getNumLevels() const {
  if (m_fileDb == nullptr) return 0;
  const int32_t n = (int32_t)m_fileDb->levelCount() - m_fileDb->levelOffset();
  // Clamped before the cast: an offset above the count gives 0 rather than a wrapped value, and
  // more than 255 levels give 255.
  return (uint8_t)std::max(0, std::min(n, 255));
}

void OG2ImageReader::getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const {
  const uint8_t* v = m_fileDb ? m_fileDb->version() : nullptr;
  major = v ? v[0] : 0;
  minor = v ? v[1] : 0;
  revision = v ? v[2] : 0;
  fourth = 0;
}

// Before a successful initialize the size is 0 by 0 with CV_OK, unlike the generation-3 reader,
// which returns an error there.
CV_STATUS OG2ImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  width = height = 0;
  if (m_fileDb == nullptr) return CV_OK;
  int32_t w = 0, h = 0;
  m_fileDb->dimsAtLevel(magnificationToLevel(mag), w, h);
  width = (uint32_t)std::max(w, 0);
  height = (uint32_t)std::max(h, 0);
  return CV_OK;
}

CV_STATUS OG2ImageReader::decodeBegin(const CVIScene& scene) {
  return guarded(
      [&]() -> CV_STATUS {
        if (m_fileDb == nullptr) return CV_OG2_IO;
        if (!m_decoder) {
          // Unlocking is put off to the first decode, so a locked image can be opened and its
          // properties read without a key. If it fails, no decoder is made and the next
          // decodeBegin tries again.
          if (m_locked) {
            CV_STATUS s = unlockOG2Image(*m_fileMetadata, *m_encryption, m_keyProvider);
            if (s != CV_OK) return s;
          }
          m_decoder.reset(new (std::nothrow) OG2Decoder(m_db, getInterruptDelegate()));
          if (!m_decoder) return CV_OUT_OF_MEMORY;
        }
        // Repeated for each scene because the decoder outlives a scene and the delegate may have
        // been changed since it was made.
        m_decoder->setInterruptDelegate(getInterruptDelegate());
        int32_t c0, r0, c1, r1;
        scene.getPixelBounds(c0, r0, c1, r1);
        OG2Rect rect;
        int32_t absolute = 0;
        // The scene is mapped by the file's database even when useDatabase has put another one
        // behind the decoder. The level in absolute and the rectangle belong together and go to
        // begin as a pair.
        CV_STATUS s = m_fileDb->sceneRegion(OG2Rect(c0, r0, c1, r1), magnificationToLevel(scene.getMagnification()),
                                            rect, absolute);
        if (s != CV_OK) return s;
        return m_decoder->begin(rect, absolute, getStripHeight());
      },
      CV_OG2_UNKNOWN_EXCEPTION);
}

CV_STATUS OG2ImageReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene&) {
  if (!m_decoder) return CV_OG2_IO;
  return guarded([&] { return m_decoder->decodeStrip(buffer); }, CV_OG2_UNKNOWN_EXCEPTION);
}

CV_STATUS OG2ImageReader::decodeEnd() {
  // Ending without a decoder is a success, so a caller can clean up after a decodeBegin that
  // failed. The decoder stays for the next scene.
  if (!m_decoder) return CV_OK;
  return guarded([&] { return m_decoder->end(); }, CV_OG2_UNKNOWN_EXCEPTION);
}

// ---------------------------------------------------------------------------
// OG2ImageExtractor
// ---------------------------------------------------------------------------

OG2ImageExtractor* OG2ImageExtractor::create() { return new (std::nothrow) OG2ImageExtractor(); }

OG2ImageExtractor::OG2ImageExtractor() {}
OG2ImageExtractor::~OG2ImageExtractor() { m_core.reset(); }

// Until the last step succeeds there is no core, and the serving methods return CV_WAV_NO_IMAGE.
CV_STATUS OG2ImageExtractor::initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFile, int32_t memoryModel,
                                        int32_t streamMode, bool brief) {
  CV_STATUS s = OG2ImageReader::initialize(stream, worldFile, memoryModel, streamMode);
  if (s != CV_OK) return s;
  return guarded(
      [&]() -> CV_STATUS {
        // The edits are made on a copy, so the reader's own metadata keeps the input name and
        // gains no property tags for the client.
        CVIMetadataDatabase copy(getMetadata());
        // The file's own name of its input stays; the path this process
        // opened it by is nobody else's business.
        if (addedInputName()) copy.remove(CVI_TAG_IMAGE_INPUT_NAME);
        CV_STATUS st = CVIMetadataWriteAccessor(&copy).setImageProperties(*this);
        if (st != CV_OK) return st;
        m_core.reset(new (std::nothrow) OG2ExtractorCore(copy, encryption(), brief, database()));
        return m_core ? CV_OK : CV_OUT_OF_MEMORY;
      },
      CV_FAILURE);
}

// Runs work between beginAccess and lock on one side and unlock and endAccess on the other. Both
// closing calls are made even when work returns an error. The first error wins: if work returns
// CV_OK and unlock fails, the unlock status is returned, and the one from endAccess counts last.
template <class Work>
CV_STATUS OG2ImageExtractor::withDatabase(Work work) {
  if (!m_core || database() == nullptr) return CV_WAV_NO_IMAGE;
  return guarded(
      [&]() -> CV_STATUS {
        OG2FileDBInfo* db = database();
        CV_STATUS s = db->beginAccess();
        if (s != CV_OK) return s;
        if ((s = db->lock()) != CV_OK) {
          // Access has already begun at this point, so a failed lock must end it before returning.
          db->endAccess();
          return s;
        }
        s = work();
        CV_STATUS unlocked = db->unlock();
        CV_STATUS ended = db->endAccess();
        if (s != CV_OK) return s;
        return unlocked != CV_OK ? unlocked : ended;
      },
      CV_FAILURE);
}

CV_STATUS OG2ImageExtractor::writeImageInfo(CVIOStreamInf& out) {
  return withDatabase([&] { return m_core->writeImageInfo(out); });
}

CV_STATUS OG2ImageExtractor::answerRequest(CVIOStreamInf& request, CVIOStreamInf& reply) {
  return withDatabase([&] { return m_core->answerRequest(request, reply); });
}

// ---------------------------------------------------------------------------
// OG3SingleImageReader
// ---------------------------------------------------------------------------

OG3SingleImageReader* OG3SingleImageReader::create() { return new (std::nothrow) OG3SingleImageReader(); }

OG3SingleImageReader::OG3SingleImageReader() {}

// Torn down from the top: the tool reads from the plane source, that was made from the image
// source, and that refers to the container. The container is deleted only if this reader owns it.
OG3SingleImageReader::~OG3SingleImageReader() {
  if (m_tool != nullptr) m_tool->release();
  m_tool = nullptr;
  m_planeSource.reset();
  m_imageSource.reset();
  if (m_ownsContainer) delete m_container;
  m_container = nullptr;
}

CV_STATUS OG3SingleImageReader::readMetadata() {
  OG3MetadataSupport* support = m_container->metadata();
  OG3MetadataDesc desc;
  desc.kind = OG3_METADATA_CLASSICAL;
  desc.index = 0;
  desc.imageId = m_imageId;
  // An image without a classical block is normal and keeps the metadata empty. A block that is
  // there but can't be read fails initialize, which is stricter than in the generation-2 reader.
  if (support == nullptr || !support->contains(desc)) return CV_OK;
  std::unique_ptr<CVIODynamicMemStream> block(openDynamicMemStream());
  if (!block) return CV_WAV_METADATA_READ;
  CV_STATUS s = m_container->beginAccess();
  if (s != CV_OK) return s;
  s = support->readBlock(desc, *block);
  // Access is ended before either status is looked at, so a failed read doesn't leave it open. The
  // block is in memory by then and is parsed without the container.
  CV_STATUS ended = m_container->endAccess();
  if (s != CV_OK) return s;
  if (ended != CV_OK) return ended;
  if (block->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_WAV_METADATA_READ;
  return CVIMetadataClassicalReader(metadataDatabase(), block.get()).read();
}

CV_STATUS OG3SingleImageReader::createImageSource() {
  m_imageSource.reset(new (std::nothrow) OG3FileSimpleImageSource(*m_container, m_imageId));
  if (!m_imageSource) return CV_OUT_OF_MEMORY;
  return m_imageSource->open();
}

// Takes the container without claiming it; it must outlive the reader unless replaceContainer puts
// another in its place. Metadata comes first because setupImageProperties combines it with the
// image source.
CV_STATUS OG3SingleImageReader::initialize(OG3FileSimpleContainer* container, int32_t imageId,
                                           CVIOStreamInf* worldFile, int32_t memoryModel, int32_t streamMode) {
  return guarded(
      [&]() -> CV_STATUS {
        m_imageId = imageId;
        m_container = container;
        CV_STATUS s = CVIGeoImageReader::init(true);
        if (s != CV_OK) return s;
        OrvixImageReaderInterface::init(memoryModel, streamMode);
        if (m_container == nullptr) return CV_UTIL_NULL_POINTER;
        if ((s = readMetadata()) != CV_OK) return s;
        if ((s = createImageSource()) != CV_OK) return s;
        if ((s = setupImageProperties()) != CV_OK) return s;
        if ((s = applyWorldFile(worldFile)) != CV_OK) return s;
        // Must stay last: setupImageProperties takes pixel type, ranges and colors from these same
        // tags.
        return CVIMetadataWriteAccessor(metadataDatabase()).removeImageProperties();
      },
      CV_FAILURE);
}

// The image source decides size, color space, band count and sample type; metadata adds to that.
// The pixel is settled first because the range, background, no-data and lookup table values that
// follow are all read in its terms.
CV_STATUS OG3SingleImageReader::setupImageProperties() {
  const OG3ImageSource& image = *m_imageSource;
  const OG3ImageInfo& info = image.info();
  CV_STATUS s;
  if ((s = setDimensions((uint32_t)image.width(), (uint32_t)image.height())) != CV_OK) return s;
  const CVIColorSpace cs = colorSpaceFromColorModel(info.colorModel);
  if (cs == CVIColorSpace::Invalid || CVIPixel::checkSampleCount(cs, info.bands) != CV_OK)
    return CV_WAV_UNSUPPORTED_COLOR_SPACE;
  const CVIDataType type = dataTypeFromSampleType(info.sampleType);
  // Only 8-bit and 16-bit integer samples pass, signed or not.
  switch (type) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8:
    case CVIDataType::Uint16:
    case CVIDataType::Sint16: break;
    default: return CV_WAV_UNSUPPORTED_DATA_TYPE;
  }
  const CVIMetadataDatabase& metadata = *metadataDatabase();
  CVIMetadataReadAccessor tags(&metadata);
  const CVIPixel decoded(cs, info.bands, type);
  CVIPixel pixel(decoded);
  if ((s = tags.getPixelProps(pixel)) != CV_OK) return s;
  // The decoder tool delivers the image's own pixels: metadata may refine
  // their precision but never change their kind.
  if (pixel.getColorSpace() != cs || pixel.getNumBands() != info.bands || pixel.getDataType() != type)
    pixel = decoded;
  if ((s = setPixelProps(pixel)) != CV_OK) return s;
  CVIPixel low(pixel), high(pixel);
  // Without a usable range in the metadata, the full range of the pixel is taken; a failure here
  // is not an error.
  if (tags.getDynamicRangePixels(low, high) != CV_OK) {
    low.setToMin();
    high.setToMax();
  }
  if ((s = storeDynamicRange(low, high)) != CV_OK) return s;

  const OG3GeoPixelRecord* record = image.hasProperties() ? &image.properties() : nullptr;
  CVIPixel background(pixel);
  // Metadata comes before the image's own property record, and with neither a null pixel is
  // stored. The no-data pixel below follows the same order.
  if (tags.getBackgroundPixel(background) == CV_OK)
    s = storeBackgroundPixel(&background);
  else
    s = storeBackgroundPixel(record != nullptr ? record->background.get() : nullptr);
  if (s != CV_OK) return s;
  CVIPixel noData(pixel);
  if (tags.getNoDataPixel(noData) == CV_OK)
    s = storeNoDataPixel(&noData);
  else
    s = storeNoDataPixel(record != nullptr ? record->noData.get() : nullptr);
  if (s != CV_OK) return s;

  CVIPixelLookupTable* table = nullptr;
  s = tags.getPixelLookupTable(pixel, table);
  if (s == CV_OK) {
    s = storePixelLookupTable(table);
    // getPixelLookupTable hands the table over to this method, so it is deleted before the status
    // is checked. A missing tag is the one failure that is let through.
    delete table;
    if (s != CV_OK) return s;
  } else if (s != CV_META_TAG_NOT_FOUND) {
    return s;
  }

  if ((s = setMagnification(std::ldexp(1.0, -(int32_t)getNumLevels()), kMaxMagnification)) != CV_OK) return s;

  CVIGeoCoord geo;
  bool found = false;
  if ((s = geoCoordFromMetadata(metadata, geo, found)) != CV_OK) return s;
  // Here the order is the other way round: the image's own record wins over the coordinates in the
  // metadata. The vertical step is made negative whatever its sign, so 30 and -30 both give -30,
  // and the rotation terms are 0.
  if (record != nullptr && record->geoPresent) {
    // The record keeps the centre of the upper-left pixel, north up; the
    // coordinate system the writer kept in the metadata goes with it.
    const CVIGeoCoord own(record->geo[0], record->geo[1], record->geo[4], -std::fabs(record->geo[5]), 0.0, 0.0,
                          found ? geo.getWKT() : nullptr);
    return storeGeoCoord(own);
  }
  return found ? storeGeoCoord(geo) : setDefaultGeoCoord();
}

const OG3ImageInfo* OG3SingleImageReader::imageInfo() const {
  return m_imageSource ? &m_imageSource->info() : nullptr;
}

// Drops the tool and the plane source but keeps the image source, so size and levels stay
// available and the next decodeBegin builds the rest again.
void OG3SingleImageReader::discardDecoding() {
  if (m_tool != nullptr) m_tool->release();
  m_tool = nullptr;
  m_planeSource.reset();
}

// Takes ownership of the container, also when null is returned as an error. Everything built over
// the old one is dropped before it is deleted. Passing the current container keeps it and only
// rebuilds the image source. The stage's properties are not set up again, so the new container
// should hold the same image.
CV_STATUS OG3SingleImageReader::replaceContainer(OG3FileSimpleContainer* container) {
  discardDecoding();
  m_imageSource.reset();
  if (m_ownsContainer && m_container != container) delete m_container;
  m_container = container;
  m_ownsContainer = true;
  if (m_container == nullptr) return CV_UTIL_NULL_POINTER;
  return createImageSource();
}

uint8_t OG3SingleImageReader::getNumLevels() const {
  return m_imageSource ? (uint8_t)std::min<uint32_t>(m_imageSource->levels(), 255) : 0;
}

bool OG3SingleImageReader::isLocked() const { return m_imageSource && m_imageSource->info().locked != 0; }

void OG3SingleImageReader::getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const {
  const OG3FileVersion v = m_container ? m_container->fileVersion() : OG3FileVersion();
  major = v.bytes[0];
  minor = v.bytes[1];
  revision = v.bytes[2];
  fourth = v.bytes[3];
}

bool OG3SingleImageReader::hasChunkWords() const {
  return m_imageSource && m_imageSource->info().distortionRecords != 0;
}

uint16_t OG3SingleImageReader::subblockSize() const { return m_imageSource ? m_imageSource->info().blockSize : 0; }

CV_STATUS OG3SingleImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  width = height = 0;
  if (!m_imageSource) return CV_OG3_BAD_CONTEXT;
  const int32_t level = magnificationToLevel(mag);
  int32_t w = 0, h = 0;
  // An extract may lack its finest levels, yet levelSize counts them. With 2 levels removed, level
  // 1 of this image is asked for as level 3.
  const int32_t removed = m_imageSource->info().extract ? m_imageSource->info().removedLevels : 0;
  CV_STATUS s = m_imageSource->levelSize(level + removed, w, h);
  if (s != CV_OK) return s;
  width = (uint32_t)std::max(w, 0);
  height = (uint32_t)std::max(h, 0);
  return CV_OK;
}

// The tool keeps its own delegate, so a change is passed on to a live one. Without a tool nothing
// is lost: createDecoderTool hands over the current delegates. The interrupt delegate works alike.
void OG3SingleImageReader::setProgressDelegate(CVIProgressDelegate* delegate) {
  OrvixSingleReaderBase::setProgressDelegate(delegate);
  if (m_tool != nullptr) m_tool->setProgressDelegate(delegate);
}

void OG3SingleImageReader::setInterruptDelegate(CVIInterruptDelegate* delegate) {
  OrvixSingleReaderBase::setInterruptDelegate(delegate);
  if (m_tool != nullptr) m_tool->setInterruptDelegate(delegate);
}

// Does nothing when a tool exists. A plane source that opened is kept even if the tool then fails,
// so another attempt starts from it, while one that failed to open is dropped.
CV_STATUS OG3SingleImageReader::createDecoderTool() {
  if (m_tool != nullptr) return CV_OK;
  int32_t model;
  switch (memoryModel()) {
    case ORVIX_MEMORY_DEFAULT: model = OG3_MEMORY_MODEL_DEFAULT; break;
    case ORVIX_MEMORY_PARTIAL: model = OG3_MEMORY_MODEL_PARTIAL; break;
    case ORVIX_MEMORY_FULL:
    // The two full models are the same to the plane source.
    case ORVIX_MEMORY_FULL_CACHED: model = OG3_MEMORY_MODEL_FULL; break;
    default: return CV_WAV_INVALID_MEMORY_MODEL;
  }
  CV_STATUS s;
  if (!m_planeSource) {
    m_planeSource.reset(new (std::nothrow) OG3FileSimplePlaneSource(*m_imageSource, model));
    if (!m_planeSource) return CV_OUT_OF_MEMORY;
    if ((s = m_planeSource->open()) != CV_OK) {
      m_planeSource.reset();
      return s;
    }
  }
  OG3FileSimpleDecoderTool* tool = OG3FileSimpleDecoderTool::createFileSimpleDecoderTool();
  if (tool == nullptr) return CV_OUT_OF_MEMORY;
  if ((s = tool->initWithPlaneSource(m_planeSource.get())) != CV_OK) {
    tool->release();
    return s;
  }
  tool->setProgressDelegate(getProgressDelegate());
  tool->setInterruptDelegate(getInterruptDelegate());
  // Stored only after it was initialized, because a non-null m_tool is taken as ready by the other
  // methods.
  m_tool = tool;
  return CV_OK;
}

CV_STATUS OG3SingleImageReader::decodeBegin(const CVIScene& scene) {
  return guarded(
      [&]() -> CV_STATUS {
        CV_STATUS s = createDecoderTool();
        if (s != CV_OK) return s;
        // Set before readBegin for each scene, since the tool is reused and the height may have
        // changed.
        if ((s = m_tool->setStripHeight(getStripHeight())) != CV_OK) return s;
        return m_tool->readBegin(scene);
      },
      CV_OG3_UNHANDLED_EXCEPTION);
}

CV_STATUS OG3SingleImageReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (m_tool == nullptr) return CV_OG3_BAD_CONTEXT;
  return guarded([&] { return m_tool->readStrip(buffer, strip); }, CV_OG3_UNHANDLED_EXCEPTION);
}

CV_STATUS OG3SingleImageReader::decodeEnd() {
  if (m_tool == nullptr) return CV_OK;
  return guarded([&] { return m_tool->readEnd(); }, CV_OG3_UNHANDLED_EXCEPTION);
}

// ---------------------------------------------------------------------------
// OG3SingleImageExtractor
// ---------------------------------------------------------------------------

OG3SingleImageExtractor* OG3SingleImageExtractor::create() { return new (std::nothrow) OG3SingleImageExtractor(); }

OG3SingleImageExtractor::OG3SingleImageExtractor() {}
OG3SingleImageExtractor::~OG3SingleImageExtractor() { m_server.reset(); }

// The server works on the container directly, not through the decoder tool, so requests can be
// answered without a decodeBegin. It is made last; if the reader fails, the methods below return
// CV_WAV_NO_IMAGE.
CV_STATUS OG3SingleImageExtractor::initialize(OG3FileSimpleContainer* container, int32_t imageId,
                                              CVIOStreamInf* worldFile, int32_t memoryModel, int32_t streamMode) {
  CV_STATUS s = OG3SingleImageReader::initialize(container, imageId, worldFile, memoryModel, streamMode);
  if (s != CV_OK) return s;
  m_server.reset(new (std::nothrow) OG3ServerTool(*container, imageId));
  return m_server ? CV_OK : CV_OUT_OF_MEMORY;
}

CV_STATUS OG3SingleImageExtractor::writeImageInfo(CVIOStreamInf& out) {
  if (!m_server) return CV_WAV_NO_IMAGE;
  return guarded([&] { return m_server->serveHeaders(out); }, CV_OG3_UNHANDLED_EXCEPTION);
}

CV_STATUS OG3SingleImageExtractor::answerRequest(CVIOStreamInf& request, CVIOStreamInf& reply) {
  if (!m_server) return CV_WAV_NO_IMAGE;
  return guarded([&] { return m_server->serve(request, reply); }, CV_OG3_UNHANDLED_EXCEPTION);
}

// Writes into a message writer shared with other images, where writeImageInfo fills a stream for
// this image alone. answerMessage and answerRequest differ in the same way.
CV_STATUS OG3SingleImageExtractor::writeDescriptionMessages(OG3MessageWriter& writer, bool first) {
  if (!m_server) return CV_WAV_NO_IMAGE;
  return guarded([&] { return m_server->sendHeaders(writer, first); }, CV_OG3_UNHANDLED_EXCEPTION);
}

CV_STATUS OG3SingleImageExtractor::answerMessage(OG3MessageReader& reader, OG3MessageWriter& writer) {
  if (!m_server) return CV_WAV_NO_IMAGE;
  return guarded([&] { return m_server->handleMessage(reader, writer); }, CV_OG3_UNHANDLED_EXCEPTION);
}

}  // namespace Corvane
