/*
 * Feeds a JPEG 2000 reader from database blocks. A request for a read scope reaches the cache's
 * setReadScope, which calls load for a data-bin that is not yet complete. There the stream
 * manager's opener for the class supplies a stream, whose bytes are copied into the cache in
 * chunks before the matching closer runs. On the reader side, initialize must succeed first: it
 * builds the cache, parses the boxes from metadata data-bin 0 and sizes the table that
 * openCodestream fills one codestream at a time. The base's objects read through the metadata and
 * assembled sources, so the base is cleared before those are released.
 */
#include "georaster/jp2/Jpeg2000DBSource.h"

#include <new>

#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

namespace Corvane {

using namespace jp2kit;

namespace {

// The band number of a data-bin class: twice the class, -1 for none.
int64_t bandOfClass(int32_t cls) { return cls >= 0 && cls <= BIN_METADATA ? int64_t(cls) * 2 : -1; }

}  // namespace

// ---------------------------------------------------------------- stream manager

CV_STATUS Jpeg2000DBStreamManager::openMainHeader(int64_t codestream, CVIOStreamInf** stream) {
  if (openTileStream(bandOfClass(BIN_MAIN_HEADER), 0, 0, codestream, stream) != CV_OK) return CV_J2K_DB_READ;
  // Raised only after a successful open, so a caller that gets an error has nothing to close and
  // must not call the closer.
  ++m_openMainHeaders;
  return CV_OK;
}

CV_STATUS Jpeg2000DBStreamManager::openTileHeader(int64_t tile, int64_t codestream, CVIOStreamInf** stream) {
  if (openTileStream(bandOfClass(BIN_TILE_HEADER), 0, tile, codestream, stream) != CV_OK) return CV_J2K_DB_READ;
  ++m_openTileHeaders;
  return CV_OK;
}

CV_STATUS Jpeg2000DBStreamManager::openPrecinct(int64_t id, int64_t codestream, CVIOStreamInf** stream) {
  const CV_STATUS s = openTileStream(bandOfClass(BIN_PRECINCT), 0, id, codestream, stream);
  // Passed on unchanged because load turns this status into an empty precinct, while
  // CV_J2K_DB_READ makes it throw.
  if (s == CV_J2K_DB_NO_RECORD) return s;
  if (s != CV_OK) return CV_J2K_DB_READ;
  ++m_openPrecincts;
  return CV_OK;
}

CV_STATUS Jpeg2000DBStreamManager::openMetadata(int64_t id, CVIOStreamInf** stream) {
  // Opened into a local first, so the caller's pointer is set only once the version check has
  // passed.
  CVIOStreamInf* opened = nullptr;
  if (openTileStream(bandOfClass(BIN_METADATA), 0, id, 0, &opened) != CV_OK || opened == nullptr)
    return CV_J2K_DB_READ;
  if (id == 0) {
    uint8_t first = 0xFF, second = 0xFF;
    // Reading the two bytes also moves the stream past them, so the first chunk that load adds at
    // offset 0 is data-bin content. A stream too short to hold both bytes counts as a bad version
    // too.
    if (opened->read(&first, 1) != 1 || first != 0 || opened->read(&second, 1) != 1 || second != 3) {
      // Uses closeStream rather than closeMetadata, because m_openMetadata has not been raised
      // yet.
      closeStream(&opened);
      return CV_J2K_DB_BAD_VERSION;
    }
  }
  *stream = opened;
  ++m_openMetadata;
  return CV_OK;
}

// Like the other closers, this lowers its counter whatever closeStream answers, so each call must
// pair with one successful open of the same kind.
CV_STATUS Jpeg2000DBStreamManager::closeMainHeader(CVIOStreamInf** stream) {
  closeStream(stream);
  --m_openMainHeaders;
  return CV_OK;
}

CV_STATUS Jpeg2000DBStreamManager::closeTileHeader(CVIOStreamInf** stream) {
  closeStream(stream);
  --m_openTileHeaders;
  return CV_OK;
}

CV_STATUS Jpeg2000DBStreamManager::closePrecinct(CVIOStreamInf** stream) {
  closeStream(stream);
  --m_openPrecincts;
  return CV_OK;
}

CV_STATUS Jpeg2000DBStreamManager::closeMetadata(CVIOStreamInf** stream) {
  closeStream(stream);
  --m_openMetadata;
  return CV_OK;
}

// ---------------------------------------------------------------- data-bin cache

bool Jpeg2000CompressedDBSource::allocateBuffer() {
  // A buffer already there is kept, so the call may be repeated. It has to succeed before the
  // first load, which throws without a buffer.
  if (m_buffer == nullptr) m_buffer = new (std::nothrow) uint8_t[m_bufferSize];
  return m_buffer != nullptr;
}

void Jpeg2000CompressedDBSource::load(int32_t cls, int64_t stream, int64_t id) {
  if (m_manager == nullptr || m_buffer == nullptr) throw CVUtilException(CV_J2K_DB_READ);
  CVIOStreamInf* in = nullptr;
  // Stays in force for a class that no case opens, so the status check after the switch throws it.
  CV_STATUS s = CV_J2K_DB_READ;
  switch (cls) {
    case BIN_PRECINCT: s = m_manager->openPrecinct(id, stream, &in); break;
    case BIN_TILE_HEADER: s = m_manager->openTileHeader(id, stream, &in); break;
    case BIN_MAIN_HEADER: s = m_manager->openMainHeader(stream, &in); break;
    case BIN_METADATA: s = m_manager->openMetadata(id, &in); break;
    default: break;  // tile data-bins are not stored
  }
  // Only precincts may lack a block; for the other classes the openers have already turned a
  // missing record into a read error.
  if (cls == BIN_PRECINCT && s == CV_J2K_DB_NO_RECORD) {
    // A precinct without a block is empty; held as such so that the
    // database is not asked again.
    addToDataBin(cls, stream, id, nullptr, 0, 0, true);
    return;
  }
  if (s != CV_OK) throw CVUtilException(s);
  ++m_blocksRead;
  auto close = [&] {
    // The default branch can only mean metadata here, since a class without an opener has thrown
    // before this point.
    switch (cls) {
      case BIN_PRECINCT: m_manager->closePrecinct(&in); break;
      case BIN_TILE_HEADER: m_manager->closeTileHeader(&in); break;
      case BIN_MAIN_HEADER: m_manager->closeMainHeader(&in); break;
      default: m_manager->closeMetadata(&in); break;
    }
  };
  int64_t offset = 0;
  for (;;) {
    const uint32_t got = in->read(m_buffer, m_bufferSize);
    // A short read marks the end of the block. A block of 300000 bytes arrives as 131072, 131072
    // and 37856 bytes, the last one final. A block of exactly 131072 bytes needs a second read of
    // 0 bytes, which adds nothing but carries the final flag.
    const bool last = got < m_bufferSize;
    if (!addToDataBin(cls, stream, id, m_buffer, offset, got, last, true, false)) {
      // Closed before throwing, so that the open-stream counter stays balanced.
      close();
      throw CVUtilException(CV_J2K_DB_READ);  // a block larger than a data-bin may be
    }
    offset += got;
    m_bytesRead += got;
    if (last) break;
  }
  close();
}

int64_t Jpeg2000CompressedDBSource::setReadScope(int32_t cls, int64_t stream, int64_t id, int32_t /*tnum*/) {
  bool complete = false;
  // Only the complete flag matters here; the returned length is ignored. An empty precinct was
  // added as final, so it is not loaded again.
  getDataBinLength(cls, stream, id, complete);
  if (!complete) load(cls, stream, id);
  markDataBin(cls, stream, id);
  // The scope moves only after loading has succeeded; when load throws, this line is not reached.
  return DataBinCache::setReadScope(cls, stream, id, -1);
}

// ---------------------------------------------------------------- reader source

Jpeg2000ReaderDBSource::~Jpeg2000ReaderDBSource() {
  // The base's tables point at the sources below; they go first.
  clearBase();
  m_cache = nullptr;
}

CV_STATUS Jpeg2000ReaderDBSource::initialize() {
  // Clearing first lets initialize run again: the base's objects go before the metadata source and
  // assembled sources they read from.
  clearBase();
  m_cache = nullptr;
  m_assembled.clear();
  m_metadataSource.reset();
  m_cache = new (std::nothrow) Jpeg2000CompressedDBSource(m_manager);
  if (m_cache == nullptr) return CV_OUT_OF_MEMORY;
  // The base's pointer and m_cache name the same object, which is why m_cache is reset wherever
  // clearBase is called.
  m_compressedSource = m_cache;
  if (!m_cache->allocateBuffer()) return CV_OUT_OF_MEMORY;
  m_control = new (std::nothrow) Jpeg2000CompressedSourceControlBase();
  if (m_control == nullptr) return CV_OUT_OF_MEMORY;
  m_control->beginAccess();
  try {
    // Loading the data-bin before any box is parsed lets a database failure, such as a wrong
    // version, come back with its own status.
    m_cache->setReadScope(BIN_METADATA, 0, 0);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (...) {
    return CV_J2K_UNEXPECTED;
  }
  // The boxes are read from metadata data-bin 0 whatever scope the
  // codestreams' reading has left the cache in.
  m_metadataSource.reset(new (std::nothrow) DataBinSource(m_cache, BIN_METADATA, 0, 0));
  m_familySource = new (std::nothrow) FamilySource();
  if (m_metadataSource == nullptr || m_familySource == nullptr) return CV_OUT_OF_MEMORY;
  // The family source borrows the metadata source, which m_metadataSource keeps alive.
  m_familySource->open(m_metadataSource.get());
  m_jpxSource = new (std::nothrow) JpxSource();
  if (m_jpxSource == nullptr) return CV_OUT_OF_MEMORY;
  try {
    const int32_t opened = m_jpxSource->open(m_familySource, true);
    if (opened == JpxSource::OPEN_NOT_JP2) return CV_J2K_NOT_JPEG2000;
    if (opened == JpxSource::OPEN_INCOMPLETE) return CV_J2K_DB_READ;
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  const CV_STATUS s = finishInitialize();
  if (s == CV_OK) {
    try {
      // The codestream count is known only after finishInitialize. One empty entry per codestream
      // lets openCodestream store by index without growing the vector.
      m_assembled.resize(size_t(m_codestreamCount));
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
  }
  return s;
}

CV_STATUS Jpeg2000ReaderDBSource::openCodestream(int32_t index) {
  if (index < 0 || index >= m_codestreamCount || size_t(index) >= m_codestreams.size())
    return CV_J2K_BAD_CODESTREAM_INDEX;
  CodestreamSlot& slot = m_codestreams[size_t(index)];
  if (slot.open) return CV_OK;
  try {
    // Brings the main header into the cache before the assembler is built on it.
    m_cache->setReadScope(BIN_MAIN_HEADER, index, 0);
    std::unique_ptr<AssembledCodestreamSource> assembled(new AssembledCodestreamSource(m_cache, index));
    // Loads every tile header of the codestream's tile grid.
    if (!assembled->initialize()) return CV_J2K_NOT_JPEG2000;
    // Declared after the assembled source it reads from, so on an early exit the codestream is
    // destroyed first.
    std::unique_ptr<Codestream> codestream(new Codestream());
    if (!codestream->create(assembled.get(), 0, -1)) return CV_UTIL_NULL_POINTER;
    // Puts the scope back on metadata data-bin 0. The index serves as stream id in the cache only:
    // load opens metadata by id alone, so the block is the same for every codestream.
    m_cache->setReadScope(BIN_METADATA, index, 0);
    // The slot is filled only after the steps that can throw, so a failed open leaves it closed
    // and can be tried again.
    slot.codestream = std::move(codestream);
    slot.range.offset = 0;
    slot.range.length = -1;
    slot.open = true;
    m_assembled[size_t(index)] = std::move(assembled);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  return CV_OK;
}

CV_STATUS Jpeg2000ReaderDBSource::closeCodestream(int32_t index) {
  // The base lets go of the codestream before the assembled source beneath it is destroyed.
  Jpeg2000ReaderSource::closeCodestream(index);
  if (index >= 0 && size_t(index) < m_assembled.size()) m_assembled[size_t(index)].reset();
  return CV_OK;
}

void Jpeg2000ReaderDBSource::prepareCodestreamRead(int32_t index) {
  if (m_cache == nullptr) return;
  try {
    m_cache->setReadScope(BIN_METADATA, index, 0);
  } catch (...) {
    // Not used: the decode finds out itself what it cannot read.
  }
}

AssembledCodestreamSource* Jpeg2000ReaderDBSource::getAssembled(int32_t index) const {
  return index >= 0 && size_t(index) < m_assembled.size() ? m_assembled[size_t(index)].get() : nullptr;
}

Jpeg2000ReaderManager* createJpeg2000ReaderManager() { return Jpeg2000ReaderManager::create(); }

}  // namespace Corvane
