/*
 * Opens wavelet files and turns their images into pipeline stages, either for reading pixels or
 * for answering extraction requests. A stage manager checks the magic bytes, lists the images as
 * records and makes a stage for an image on demand. OrvixImageReader wraps a single image's stage
 * directly and puts a mosaic over several; OrvixImageExtractor adds descriptions and request
 * handling through extractor stages. Generation 3 files go through a container, while versions 1
 * and 2 are read straight from the stream as one image. Stages refer back to the manager and its
 * stream, so they are released before it.
 */
#include "waveletcodec/component/OrvixFormat.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/support/CVStatusData.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/filters/CVIMosaicFilter.h"
#include "imagepipeline/georef/CVIGeoRef.h"
#include "waveletcodec/component/OrvixImageReaders.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3Message.h"

namespace Corvane {

namespace {

// 268,435,456 bytes (256 MiB). An estimate of exactly this size keeps the default memory model;
// one byte more switches to the partial one.
constexpr uint64_t kPartialThreshold = 1ull << 28;
constexpr uint32_t kMemStreamStart = 4096;
constexpr float kMemStreamGrowth = 1.6f;
// Foreign messages that carry generation-2 parts in a stream of several
// images.
constexpr int32_t kOG2DescriptionMessage = 11;
constexpr int32_t kOG2ReplyMessage = 13;

// Returns an open, empty stream that the caller owns, or null. The callers here report null as
// CV_OUT_OF_MEMORY, whether the allocation, initialize or open failed.
CVIODynamicMemStream* newMemStream() {
  CVIODynamicMemStream* s = new (std::nothrow) CVIODynamicMemStream();
  if (s == nullptr) return nullptr;
  if (s->initialize(kMemStreamStart, kMemStreamGrowth) != CV_OK || s->open() != CV_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

// Gives 0 to 15, or -1 for anything that is no hexadecimal digit, so that a bad character differs
// from the digit 0.
int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Metadata georeferencing
// ---------------------------------------------------------------------------

bool wktFromMetadata(const CVIMetadataDatabase& database, std::string& wkt) {
  // The conditions below do the work and their bodies are empty on purpose: a source that is
  // absent or cannot be built falls through to the next. With unusable GeoTIFF keys, for instance,
  // the geo keys are tried, then the image projection. An empty result counts as no WKT and
  // returns false.
  wkt.clear();
  char* text = nullptr;
  // The first that can be built, in this order.
  if (hasGeoTiffKeyMetadata(database) && wktFromGeoTiffKeyMetadata(database, text) == CV_OK && text != nullptr) {
  } else if (hasGeoKeyMetadata(database) && wktFromGeoKeyMetadata(database, text) == CV_OK && text != nullptr) {
  } else if (hasImgProjectionMetadata(database) && wktFromImgProjectionMetadata(database, text) == CV_OK &&
             text != nullptr) {
  }
  if (text == nullptr) return false;
  wkt = text;
  freeWKT(text);
  return !wkt.empty();
}

// A WKT that geo already carries after the read is kept; the metadata fallback runs just when
// there is none. Failing to build one is no error: found stays true and the coordinates are used
// without a projection text.
CV_STATUS geoCoordFromMetadata(const CVIMetadataDatabase& database, CVIGeoCoord& geo, bool& found) {
  found = false;
  CV_STATUS s = geo.readFromMetadata(database, found);
  if (s != CV_OK || !found || geo.getWKT() != nullptr) return s;
  std::string wkt;
  if (wktFromMetadata(database, wkt)) geo.setWKT(wkt.c_str());
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Magic and hexadecimal requests
// ---------------------------------------------------------------------------

CV_STATUS readMagic(CVIOStreamInf& stream, uint8_t version[4]) {
  // Four magic bytes, then four version bytes. For "ovrm" followed by 3, 1, 0, 5 the caller gets
  // version[0] = 3, which selects the container path in openStream. A stream shorter than eight
  // bytes is refused, and version is left untouched on failure.
  uint8_t bytes[8];
  if (stream.seek(0, CVIO_SEEK_SET) != CV_OK) return CV_WAV_NOT_WAVELET_FILE;
  const uint32_t got = stream.read(bytes, 8);
  // Rewinds before the check, so the stream is back at its start for whoever reads next, whether
  // or not the magic matched.
  stream.seek(0, CVIO_SEEK_SET);
  if (got != 8 || std::memcmp(bytes, "ovrm", 4) != 0) return CV_WAV_NOT_WAVELET_FILE;
  std::memcpy(version, bytes + 4, 4);
  return CV_OK;
}

// Two characters make one byte: "4f" gives 4 * 16 + 15 = 79. Empty text succeeds with no bytes. An
// odd length or a non-digit, a space or line break included, fails; in the latter case bytes still
// holds the pairs decoded before it, so use it only after true.
bool decodeHexPairs(const uint8_t* text, size_t length, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (length % 2 != 0) return false;
  bytes.reserve(length / 2);
  for (size_t i = 0; i < length; i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back((uint8_t)(hi * 16 + lo));
  }
  return true;
}

// A null result means that there is no usable world file, whatever the cause, and callers go on
// without one. A returned stream is open and belongs to the caller, who closes and deletes it.
CVIOStreamInf* openWorldFileStream(const CVFileSpec& file, bool use) {
  if (!use || file.getPath() == nullptr) return nullptr;
  char ext[4];
  if (CVIGeoCoord::worldFileExtension(file, ext) != CV_OK) return nullptr;
  CVFileSpec world(file);
  world.replaceExtension(ext);
  if (!fileExists(world)) return nullptr;
  CVIOFileStream* stream = new (std::nothrow) CVIOFileStream();
  if (stream == nullptr) return nullptr;
  if (stream->initialize(world, "rb") != CV_OK || stream->open() != CV_OK) {
    delete stream;
    return nullptr;
  }
  return stream;
}

// ---------------------------------------------------------------------------
// OrvixImageStageManager
// ---------------------------------------------------------------------------

OrvixImageStageManager* OrvixImageStageManager::create() { return new (std::nothrow) OrvixImageStageManager(); }

OrvixImageStageManager::~OrvixImageStageManager() {
  // The container reads through the stream: it goes first.
  m_container.reset();
  // A stream given to openStream directly stays the caller's and is left open; openFile is what
  // sets m_ownsStream.
  if (m_ownsStream && m_stream != nullptr) {
    if (m_stream->isOpen()) m_stream->close();
    delete m_stream;
  }
  m_stream = nullptr;
}

// The key provider has to be set on the manager before this call, since the container receives it
// just before it opens. The stream is borrowed and must stay open as long as the manager and its
// stages read from it.
CV_STATUS OrvixImageStageManager::openStream(CVIOStreamInf* stream, int32_t memoryModel, int32_t streamMode) {
  if (stream == nullptr) return CV_UTIL_NULL_POINTER;
  CV_STATUS s = readMagic(*stream, m_version);
  if (s != CV_OK) return s;
  m_stream = stream;
  int32_t count = 0;
  // These versions hold one image and get no container, so m_container staying null is what later
  // tells the two layouts apart.
  if (m_version[0] == 1 || m_version[0] == 2) {
    count = 1;
  } else if (m_version[0] == 3) {
    m_container.reset(new (std::nothrow)
                          OG3FileSimpleContainer(stream, streamMode == ORVIX_STREAM_KEEP_OPEN ? 1 : 0));
    if (!m_container) return CV_OUT_OF_MEMORY;
    m_container->setKeyProvider(m_keyProvider);
    if ((s = m_container->open()) != CV_OK) {
      m_container.reset();
      return s;
    }
    count = (int32_t)m_container->imageList().size();
  } else {
    return CV_WAV_NOT_WAVELET_FILE;
  }
  return listImages(count, memoryModel, streamMode);
}

CV_STATUS OrvixImageStageManager::openFile(const CVFileSpec& file, int32_t memoryModel, int32_t streamMode) {
  CVIOFileStream* stream = new (std::nothrow) CVIOFileStream();
  if (stream == nullptr) return CV_OUT_OF_MEMORY;
  if (stream->initialize(file, "rb") != CV_OK || stream->open() != CV_OK) {
    delete stream;
    return statusDataForFile(CV_WAV_FILE_OPEN, file);
  }
  CV_STATUS s = openStream(stream, memoryModel, streamMode);
  if (s != CV_OK) {
    // The container reads through the stream and must go before the stream is deleted. m_stream is
    // cleared too, because openStream had already stored the pointer.
    m_container.reset();
    stream->close();
    delete stream;
    m_stream = nullptr;
    return s;
  }
  // Ownership is taken last: until here the failure path above deletes the stream, and an earlier
  // flag would let the destructor delete it again.
  m_ownsStream = true;
  return CV_OK;
}

// Fills one record per image with its id and kind. Levels, lock state and block details stay at
// their defaults until createStage has opened the image. An unknown kind fails the whole file
// rather than just that image.
CV_STATUS OrvixImageStageManager::listImages(int32_t count, int32_t memoryModel, int32_t streamMode) {
  m_memoryModel = memoryModel;
  m_streamMode = streamMode;
  try {
    m_records.assign((size_t)std::max(count, 0), OrvixImageRecord());
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  if (m_container) {
    size_t i = 0;
    for (const OG3ImageDesc& d : m_container->imageList()) {
      if (i >= m_records.size()) break;
      OrvixImageRecord& r = m_records[i++];
      r.imageId = d.imageId;
      if (d.kind == OG3_IMAGE_OG3) {
        r.kind = ORVIX_IMAGE_OG3;
        m_hasOG3 = true;
      } else if (d.kind == OG3_IMAGE_OG2) {
        r.kind = ORVIX_IMAGE_OG2;
        m_hasOG2 = true;
      } else {
        return CV_WAV_UNKNOWN_TILE_FORMAT;
      }
    }
  } else if (!m_records.empty()) {
    m_records[0].imageId = 0;
    m_records[0].kind = ORVIX_IMAGE_OG2;
    m_hasOG2 = true;
  }
  m_numberOfImages = (int32_t)m_records.size();
  return adjustMemoryModel();
}

// Chooses a model just for container files opened with the default one; an explicit choice by the
// caller stands. Two generation 3 images estimated at 150 MiB each total 300 MiB, above the 256
// MiB threshold, so the model becomes partial. Generation 2 images are left out of the sum.
CV_STATUS OrvixImageStageManager::adjustMemoryModel() {
  if (!m_container || m_memoryModel != ORVIX_MEMORY_DEFAULT) return CV_OK;
  CV_STATUS s = m_container->beginAccess();
  if (s != CV_OK) return s;
  uint64_t total = 0;
  for (const OrvixImageRecord& r : m_records) {
    if (r.kind == ORVIX_IMAGE_OG2) continue;
    if (r.kind != ORVIX_IMAGE_OG3) {
      s = CV_WAV_UNKNOWN_TILE_FORMAT;
      // Leaves the loop instead of returning, so that endAccess below still balances beginAccess.
      break;
    }
    uint64_t bytes = 0;
    if ((s = og3EstimateMemory(*m_container, r.imageId, bytes)) != CV_OK) break;
    total += bytes;
  }
  const CV_STATUS ended = m_container->endAccess();
  if (s != CV_OK) return s;
  if (total > kPartialThreshold) m_memoryModel = ORVIX_MEMORY_PARTIAL;
  return ended;
}

// Maps an image id, as used in messages, to a position in the records. Returns -1 for an unknown
// id and the first match if an id occurs twice.
int32_t OrvixImageStageManager::indexOf(int32_t imageId) const {
  for (size_t i = 0; i < m_records.size(); ++i)
    if (m_records[i].imageId == imageId) return (int32_t)i;
  return -1;
}

// The caller owns the returned stage. What the opened image reveals is written back into its
// record, and OrvixImageReader::initialize later gathers levels and locks from there.
CV_STATUS OrvixImageStageManager::createStage(int32_t index, CVIImageStage*& out) {
  out = nullptr;
  if (index < 0 || (size_t)index >= m_records.size()) return CV_WAV_BAD_IMAGE_INDEX;
  OrvixImageRecord& record = m_records[(size_t)index];
  CV_STATUS s;
  switch (record.kind) {
    case ORVIX_IMAGE_OG3:
      if ((s = createOG3Reader(record.imageId, out)) != CV_OK) return s;
      // The casts let one method serve readers and extractors: a stage of another type simply
      // leaves these record fields as they were.
      if (const OG3SingleImageReader* r = dynamic_cast<const OG3SingleImageReader*>(out)) {
        record.chunkWords = r->hasChunkWords() ? 1 : 0;
        record.subblockSize = r->subblockSize();
      }
      break;
    case ORVIX_IMAGE_OG2:
      if ((s = createOG2Reader(record.imageId, out)) != CV_OK) return s;
      record.chunkWords = 0;
      record.subblockSize = 0;
      break;
    default: return CV_WAV_UNKNOWN_TILE_FORMAT;
  }
  if (const OrvixImageReaderInterface* r = dynamic_cast<const OrvixImageReaderInterface*>(out)) {
    record.levels = r->getNumLevels();
    record.locked = r->isLocked() ? 1 : 0;
  }
  return CV_OK;
}

namespace {

// Initialises a made reader over the manager's file; releases it on failure.
template <class Reader, class Init>
CV_STATUS finishReader(Reader* reader, Init init, CVIImageStage*& out) {
  // Takes over the reader's first reference. It passes to out on success and is released on
  // failure, so init can return early without cleaning up, and out is not written then.
  if (reader == nullptr) return CV_OUT_OF_MEMORY;
  const CV_STATUS s = init(reader);
  if (s != CV_OK) {
    reader->release();
    return s;
  }
  out = reader;
  return CV_OK;
}

// Without a container the reader works on the manager's file stream and must not own it. Inside a
// container the image gets its own embedded stream, which the reader owns.
template <class Reader>
CV_STATUS makeOG2Reader(OrvixImageStageManager& m, CVIOStreamInf* fileStream, const CVSharedPtr<KeyProvider>& key,
                        int32_t imageId, CVIImageStage*& out) {
  return finishReader(
      Reader::create(),
      [&](Reader* reader) -> CV_STATUS {
        reader->setKeyProvider(key);
        reader->setOwner(&m);
        CVIOStreamInf* stream = fileStream;
        if (m.container() != nullptr) {
          CV_STATUS s = m.container()->openEmbeddedImage(imageId, stream);
          if (s != CV_OK) return s;
          // Set before initialize, so that the embedded stream already belongs to the reader if
          // initialize fails and finishReader releases it.
          reader->setOwnsStream(true);
        }
        // The extractor's initialize takes a fifth argument. An ordinary if would have to compile
        // both calls for both reader types, so the choice is made at compile time.
        if constexpr (std::is_same<Reader, OG2ImageExtractor>::value) {
          return reader->initialize(stream, nullptr, m.memoryModel(), m.streamMode(), false);
        } else {
          return reader->initialize(stream, nullptr, m.memoryModel(), m.streamMode());
        }
      },
      out);
}

// Sets no key provider on the reader, unlike the generation 2 path: the container got it in
// openStream, and the reader works through that container.
template <class Reader>
CV_STATUS makeOG3Reader(OrvixImageStageManager& m, int32_t imageId, CVIImageStage*& out) {
  return finishReader(
      Reader::create(),
      [&](Reader* reader) -> CV_STATUS {
        reader->setOwner(&m);
        return reader->initialize(m.container(), imageId, nullptr, m.memoryModel(), m.streamMode());
      },
      out);
}

}  // namespace

CV_STATUS OrvixImageStageManager::createOG2Reader(int32_t imageId, CVIImageStage*& out) {
  return makeOG2Reader<OG2ImageReader>(*this, stream(), m_keyProvider, imageId, out);
}

CV_STATUS OrvixImageStageManager::createOG3Reader(int32_t imageId, CVIImageStage*& out) {
  if (!m_container) return CV_WAV_UNKNOWN_TILE_FORMAT;
  return makeOG3Reader<OG3SingleImageReader>(*this, imageId, out);
}

PintleExtractorManager* PintleExtractorManager::create() { return new (std::nothrow) PintleExtractorManager(); }

// These two overrides make createStage yield extractors in place of plain readers; opening,
// listing and memory choice stay those of the base manager.
CV_STATUS PintleExtractorManager::createOG2Reader(int32_t imageId, CVIImageStage*& out) {
  return makeOG2Reader<OG2ImageExtractor>(*this, stream(), m_keyProvider, imageId, out);
}

CV_STATUS PintleExtractorManager::createOG3Reader(int32_t imageId, CVIImageStage*& out) {
  if (!container()) return CV_WAV_UNKNOWN_TILE_FORMAT;
  return makeOG3Reader<OG3SingleImageExtractor>(*this, imageId, out);
}

// ---------------------------------------------------------------------------
// OrvixImageReader
// ---------------------------------------------------------------------------

OrvixImageReader* OrvixImageReader::create() { return new (std::nothrow) OrvixImageReader(); }

OrvixImageReader::~OrvixImageReader() {
  // The mosaic or image goes before the manager that made it.
  releasePreviousStage();
  // Both are plain pointers to the stage that the filter base held and has now released, so they
  // are cleared without a release of their own.
  m_mosaic = nullptr;
  m_single = nullptr;
  if (m_manager != nullptr) m_manager->release();
  m_manager = nullptr;
}

CV_STATUS OrvixImageReader::initialize(OrvixImageStageManager* manager, CVIOStreamInf* worldFile, bool mosaicFlag) {
  if (manager == nullptr) return CV_UTIL_NULL_POINTER;
  // Retained before the old manager is released, so that passing the manager already held does not
  // destroy it in between. It stays held if a later step fails; the destructor releases it.
  manager->retain();
  if (m_manager != nullptr) m_manager->release();
  m_manager = manager;
  init(manager->memoryModel(), manager->streamMode());
  CV_STATUS s;
  CVIImageStage* source = nullptr;
  // A file with no images also comes this way: createStage(0) then returns CV_WAV_BAD_IMAGE_INDEX.
  // Two or more images get a mosaic with the manager as its source of stages.
  if (manager->getNumberOfImages() <= 1) {
    if ((s = manager->createStage(0, source)) != CV_OK) return s;
    m_single = source;
  } else {
    CVIMosaicFilter* mosaic = CVIMosaicFilter::create();
    if (mosaic == nullptr) return CV_OUT_OF_MEMORY;
    // Unused tiles stay open just when mosaicFlag is false and the memory model is
    // ORVIX_MEMORY_FULL_CACHED.
    mosaic->setCloseUnusedTiles(mosaicFlag || manager->memoryModel() != ORVIX_MEMORY_FULL_CACHED);
    if ((s = mosaic->initialize(manager, nullptr, true, true)) != CV_OK) {
      mosaic->release();
      return s;
    }
    mosaic->setMergeMethod(1);
    m_mosaic = mosaic;
    source = mosaic;
  }
  s = CVIImageFilter::initialize(source);
  source->release();  // the filter base holds it
  if (s != CV_OK) return s;
  if ((s = setStripHeight(64)) != CV_OK) return s;
  m_levels = 0;
  m_anyLocked = false;
  // Read after the stages were set up, since createStage is what fills levels and locked. The
  // reader offers the highest level count: images with 5, 7 and 3 levels give 7. One locked image
  // marks the whole file.
  for (const OrvixImageRecord& r : manager->records()) {
    m_levels = std::max(m_levels, r.levels);
    if (r.locked) m_anyLocked = true;
  }
  if (worldFile != nullptr) {
    CVIGeoCoord geo(getGeoCoord());
    // A world file that cannot be read is ignored and the image keeps its own georeferencing;
    // failing to apply one that was read is an error. The stream stays the caller's.
    if (geo.readWorldFile(*worldFile) == CV_OK && (s = setGeoCoord(geo)) != CV_OK) return s;
  }
  return CV_OK;
}

// All four are 0 before a manager is set. The fourth byte counts for version 3 alone: 3, 1, 0, 7
// comes back unchanged, but 2, 1, 0, 7 comes back as 2, 1, 0, 0.
void OrvixImageReader::getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const {
  const uint8_t* v = m_manager ? m_manager->version() : nullptr;
  major = v ? v[0] : 0;
  minor = v ? v[1] : 0;
  revision = v ? v[2] : 0;
  fourth = v && v[0] == 3 ? v[3] : 0;
}

// ---------------------------------------------------------------------------
// OrvixImageExtractor
// ---------------------------------------------------------------------------

OrvixImageExtractor* OrvixImageExtractor::create() { return new (std::nothrow) OrvixImageExtractor(); }

OrvixImageExtractor::~OrvixImageExtractor() {
  // Runs before the base destructor, so these stages are gone by the time the base releases the
  // manager that they name as owner.
  for (auto& e : m_extractors)
    if (e.second != nullptr) e.second->release();
  m_extractors.clear();
}

// Shared by both initialize forms: file is read when fromFile is set, stream and worldFile
// otherwise. The key provider goes to the manager before the open, which needs it for the
// container.
CV_STATUS OrvixImageExtractor::initializeManager(bool fromFile, const CVFileSpec* file, CVIOStreamInf* stream,
                                                 CVIOStreamInf* worldFile, bool useWorldFile, int32_t memoryModel,
                                                 int32_t streamMode) {
  PintleExtractorManager* manager = PintleExtractorManager::create();
  if (manager == nullptr) return CV_OUT_OF_MEMORY;
  manager->setKeyProvider(m_keyProvider);
  CV_STATUS s = fromFile ? manager->openFile(*file, memoryModel, streamMode)
                         : manager->openStream(stream, memoryModel, streamMode);
  if (s == CV_OK) {
    CVIOStreamInf* world = fromFile ? openWorldFileStream(*file, useWorldFile) : worldFile;
    s = OrvixImageReader::initialize(manager, world, true);
    // A world file stream opened here is closed and deleted here; one passed in by the caller is
    // left alone.
    if (fromFile && world != nullptr) {
      world->close();
      delete world;
    }
  }
  manager->release();  // the reader holds it when it took it
  return s;
}

CV_STATUS OrvixImageExtractor::initialize(const CVFileSpec& file, bool useWorldFile, int32_t memoryModel,
                                          int32_t streamMode) {
  return initializeManager(true, &file, nullptr, nullptr, useWorldFile, memoryModel, streamMode);
}

CV_STATUS OrvixImageExtractor::initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFile, int32_t memoryModel,
                                          int32_t streamMode) {
  return initializeManager(false, nullptr, stream, worldFile, false, memoryModel, streamMode);
}

// Hands out a borrowed pointer that callers must not release. A single image reuses the reader's
// own stage. For several, an extractor is made at first use and kept in m_extractors, apart from
// the mosaic's stages, so repeated requests for an image do not open it again.
CV_STATUS OrvixImageExtractor::extractorAt(int32_t index, OrvixImageExtractorBase*& out) {
  out = nullptr;
  if (m_manager == nullptr) return CV_WAV_NO_IMAGE;
  if (m_single != nullptr && index == 0) {
    out = dynamic_cast<OrvixImageExtractorBase*>(m_single);
    return out != nullptr ? CV_OK : (CV_STATUS)CV_WAV_NO_IMAGE;
  }
  auto found = m_extractors.find(index);
  if (found == m_extractors.end()) {
    CVIImageStage* stage = nullptr;
    CV_STATUS s = m_manager->createStage(index, stage);
    if (s != CV_OK) return s;
    try {
      found = m_extractors.emplace(index, stage).first;
    } catch (const std::bad_alloc&) {
      // The map did not take the stage, so its reference is dropped here.
      stage->release();
      return CV_OUT_OF_MEMORY;
    }
  }
  out = dynamic_cast<OrvixImageExtractorBase*>(found->second);
  return out != nullptr ? CV_OK : (CV_STATUS)CV_WAV_NO_IMAGE;
}

// A single image writes its description directly, without the message wrapping that several images
// need. For those, generation 3 images write their own messages, and a generation 2 description is
// built in memory and embedded as a foreign message tagged with the image id.
CV_STATUS OrvixImageExtractor::writeDescription(CVIOStreamInf& out) {
  if (m_manager == nullptr || m_manager->records().empty()) return CV_WAV_NO_IMAGE;
  OrvixImageExtractorBase* extractor = nullptr;
  CV_STATUS s;
  if (m_single != nullptr) {
    if ((s = extractorAt(0, extractor)) != CV_OK) return s;
    return extractor->writeDescription(out);
  }
  OG3FileSimpleContainer* container = m_manager->container();
  if (container == nullptr) return CV_WAV_NO_IMAGE;
  if ((s = container->beginAccess()) != CV_OK) return s;
  OG3MessageWriter writer(&out);
  s = writer.begin();
  bool first = true;
  const std::vector<OrvixImageRecord>& records = m_manager->records();
  for (size_t i = 0; i < records.size() && s == CV_OK; ++i) {
    if ((s = extractorAt((int32_t)i, extractor)) != CV_OK) break;
    if (records[i].kind == ORVIX_IMAGE_OG3) {
      OG3SingleImageExtractor* og3 = dynamic_cast<OG3SingleImageExtractor*>(extractor);
      s = og3 ? og3->writeDescriptionMessages(writer, first) : CV_WAV_NO_IMAGE;
      // Turns false after the first generation 3 image, not the first image: for kinds OG2, OG3,
      // OG3 the second image gets true and the third false.
      first = false;
    } else {
      std::unique_ptr<CVIODynamicMemStream> part(newMemStream());
      if (!part) {
        s = CV_OUT_OF_MEMORY;
        break;
      }
      s = extractor->writeDescription(*part);
      if (s == CV_OK && (s = part->seek(0, CVIO_SEEK_SET)) == CV_OK)
        s = writer.writeForeign(kOG2DescriptionMessage, (uint32_t)records[i].imageId, *part, false);
    }
  }
  if (s == CV_OK) s = writer.end();
  // Reached after errors too, as the loop breaks rather than returns. The first error wins over
  // the one from ending access.
  const CV_STATUS ended = container->endAccess();
  return s != CV_OK ? s : ended;
}

// Follows the layout of writeDescription: one image handles the raw request stream itself, several
// are addressed by message tag. Replies come in the order of the requests, and the first error
// stops the loop without writing the end of the reply.
CV_STATUS OrvixImageExtractor::handleRequests(CVIOStreamInf& requests, CVIOStreamInf& replies) {
  if (m_manager == nullptr || m_manager->records().empty()) return CV_WAV_NO_IMAGE;
  OrvixImageExtractorBase* extractor = nullptr;
  CV_STATUS s;
  if (m_single != nullptr) {
    if ((s = extractorAt(0, extractor)) != CV_OK) return s;
    return extractor->handleRequests(requests, replies);
  }
  OG3FileSimpleContainer* container = m_manager->container();
  if (container == nullptr) return CV_WAV_NO_IMAGE;
  if ((s = container->beginAccess()) != CV_OK) return s;
  OG3MessageReader reader(&requests);
  s = reader.begin();
  OG3MessageWriter writer(&replies);
  if (s == CV_OK) s = writer.begin();
  while (s == CV_OK && reader.hasMessage()) {
    // The tag is an image id, not a position. In a file with ids 3 and 7, tag 7 gives index 1,
    // while tag 9 gives -1 and produces no reply.
    const int32_t index = m_manager->indexOf((int32_t)reader.tag);
    // A message for an image the file does not hold is skipped (next does).
    if (index >= 0 && (s = extractorAt(index, extractor)) == CV_OK) {
      const OrvixImageRecord& record = m_manager->records()[(size_t)index];
      if (record.kind == ORVIX_IMAGE_OG3) {
        OG3SingleImageExtractor* og3 = dynamic_cast<OG3SingleImageExtractor*>(extractor);
        s = og3 ? og3->answerMessage(reader, writer) : CV_WAV_NO_IMAGE;
      } else {
        CVIODynamicMemStream* body = nullptr;
        s = reader.readForeign(body);
        // Takes the body before the status is looked at, so it is freed on each way out of this
        // block.
        std::unique_ptr<CVIODynamicMemStream> request(body);
        std::unique_ptr<CVIODynamicMemStream> reply(s == CV_OK ? newMemStream() : nullptr);
        if (s == CV_OK && !reply) s = CV_OUT_OF_MEMORY;
        if (s == CV_OK) s = extractor->handleRequests(*request, *reply);
        // The reply was just written, so its position is at the end; without the rewind
        // writeForeign would start reading there.
        if (s == CV_OK && (s = reply->seek(0, CVIO_SEEK_SET)) == CV_OK)
          s = writer.writeForeign(kOG2ReplyMessage, (uint32_t)record.imageId, *reply, false);
      }
    }
    if (s == CV_OK) s = reader.next();
  }
  if (s == CV_OK) s = writer.end();
  const CV_STATUS ended = container->endAccess();
  return s != CV_OK ? s : ended;
}

// Reads the text to its end before decoding, since a digit pair may straddle two buffer reads. The
// text "0a10" becomes the bytes 10 and 16, which handleRequests then reads as a binary request
// stream. Empty text passes an empty stream on.
CV_STATUS OrvixImageExtractor::handleRequestText(CVIOStreamInf& text, CVIOStreamInf& replies) {
  std::vector<uint8_t> chars;
  uint8_t buffer[4096];
  for (uint32_t n; (n = text.read(buffer, sizeof buffer)) > 0;) {
    try {
      chars.insert(chars.end(), buffer, buffer + n);
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
  }
  std::vector<uint8_t> bytes;
  if (!decodeHexPairs(chars.data(), chars.size(), bytes)) return CV_FAILURE;
  std::unique_ptr<CVIODynamicMemStream> requests(newMemStream());
  if (!requests) return CV_OUT_OF_MEMORY;
  if (!bytes.empty() && requests->write(bytes.data(), (uint32_t)bytes.size()) != bytes.size()) return CV_FAILURE;
  if (requests->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_FAILURE;
  return handleRequests(*requests, replies);
}

}  // namespace Corvane
