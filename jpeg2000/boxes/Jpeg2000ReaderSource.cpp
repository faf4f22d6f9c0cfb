/*
 * Recognises JPEG 2000 input, opens it and gives access to its boxes and codestreams. initialize
 * sniffs the stream and builds the compressed source and, for JP2-family input, the family and JPX
 * sources on top of it; finishInitialize then counts the codestreams and reads the box list. The
 * sources share one stream, which nested accesses on the control open and close around the work,
 * keeping the read position across a close. Codestreams are opened afterwards by index, into slots
 * that finishInitialize has sized, so initialisation has to come first.
 */
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"

namespace Corvane {

using namespace jp2kit;

namespace {

const uint8_t kSignatureBox[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
const uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// A read can fall short without the stream having recorded an error; CV_FAILURE then takes its
// place, so that the failure is not returned as CV_OK.
CV_STATUS lastErrorOf(CVIOStreamInf& stream) {
  const CV_STATUS s = stream.getLastError();
  return s != CV_OK ? s : CV_FAILURE;
}

}  // namespace

bool hasJP2Signature(const uint8_t bytes[12]) { return std::memcmp(bytes, kSignatureBox, 12) == 0; }

bool hasCodestreamStart(const uint8_t bytes[4]) { return std::memcmp(bytes, kCodestreamStart, 4) == 0; }

// Both kinds need 12 readable bytes, although a codestream is told by its first 4. Input that
// matches neither gives CV_OK with J2K_INPUT_UNKNOWN, so callers have to look at kind as well as
// at the status.
CV_STATUS sniffJPEG2000(CVIOStreamInf& stream, Jpeg2000InputKind& kind) {
  kind = J2K_INPUT_UNKNOWN;
  const int64_t start = stream.tell();
  if (start < 0) return lastErrorOf(stream);
  uint8_t bytes[12];
  const uint32_t got = stream.read(bytes, 12);
  // Back to where it stood whatever the read gave, so that a short stream
  // is not left at its end.
  const CV_STATUS back = stream.seek(start, CVIO_SEEK_SET);
  if (got < 12) return lastErrorOf(stream);
  if (back != CV_OK) return back;
  if (hasJP2Signature(bytes))
    kind = J2K_INPUT_JP2_FAMILY;
  else if (hasCodestreamStart(bytes))
    kind = J2K_INPUT_CODESTREAM;
  return CV_OK;
}

// ---------------------------------------------------------------- compressed source

int32_t Jpeg2000CompressedSource::read(uint8_t* buffer, int32_t count) {
  // Anything that cannot be read, a null buffer or a count of 0 or less included, gives 0 bytes
  // and not an error.
  if (m_stream == nullptr || buffer == nullptr || count <= 0) return 0;
  return int32_t(m_stream->read(buffer, uint32_t(count)));
}

bool Jpeg2000CompressedSource::seek(int64_t position) {
  return m_stream != nullptr && m_stream->seek(position, CVIO_SEEK_SET) == CV_OK;
}

int64_t Jpeg2000CompressedSource::getPosition() { return m_stream != nullptr ? m_stream->tell() : -1; }

// ---------------------------------------------------------------- control

int64_t Jpeg2000CompressedSourceControl::getLength() {
  // A negative m_length means not known yet. Asking for the size needs the stream open, hence the
  // access; a failed attempt leaves the value negative, so the next call tries again.
  if (m_length < 0 && m_stream != nullptr) {
    Jpeg2000SourceAccess access(this);
    if (access.status() == CV_OK) {
      const uint64_t size = getStreamSize(*m_stream);
      if (size != UINT64_MAX) m_length = int64_t(size);
    }
  }
  return m_length;
}

// Accesses nest by a depth count, and the outermost one does the opening. Two begins and two ends
// take the depth through 1, 2, 1, 0, and the stream is closed at the last step. A stream that is
// already open is used from where it stands, without the seek.
CV_STATUS Jpeg2000CompressedSourceControl::beginAccess() {
  if (m_stream == nullptr) return CV_UTIL_NULL_POINTER;
  if (m_depth++ > 0) return CV_OK;
  if (m_stream->isOpen()) return CV_OK;
  CV_STATUS s = m_stream->open();
  // Goes back to where endAccess left off, as a newly opened stream would otherwise be read from
  // its start.
  if (s == CV_OK) s = m_stream->seek(m_savedPosition, CVIO_SEEK_SET);
  // Takes back the count of this failed begin, so that the next one tries to open the stream again
  // and does not pass for a nested access.
  if (s != CV_OK) m_depth = 0;
  return s;
}

CV_STATUS Jpeg2000CompressedSourceControl::endAccess() {
  if (m_stream == nullptr) return CV_UTIL_NULL_POINTER;
  if (m_depth > 0 && --m_depth > 0) return CV_OK;
  // A stream that was open before the first begin is closed here too, unless m_keepOpen is set.
  if (m_keepOpen || !m_stream->isOpen()) return CV_OK;
  // The position has to be taken before the close. When it cannot be told, the earlier saved one
  // stays.
  const int64_t at = m_stream->tell();
  if (at >= 0) m_savedPosition = at;
  m_closedByControl = true;
  return m_stream->close();
}

// Further calls do nothing, so an access lowers the depth once at most. One whose status is a
// failure has nothing counted on the control and must not lower the depth of an outer access.
CV_STATUS Jpeg2000SourceAccess::end() {
  if (m_ended) return CV_OK;
  m_ended = true;
  return m_status == CV_OK ? m_control->endAccess() : CV_OK;
}

// ---------------------------------------------------------------- uuid lookup

CV_STATUS checkUUIDBox(InputBox& box, const uint8_t id[16]) {
  if (box.getBoxType() != BOX_UUID) return CV_J2K_UUID_NOT_FOUND;
  uint8_t found[16];
  int64_t have = 0;
  // A read may give fewer bytes than asked for, such as 10 and then 6, so the id is gathered until
  // it is whole. A uuid box that ends earlier is an error and not a mismatch.
  while (have < 16) {
    const int64_t got = box.read(found + have, 16 - have);
    if (got <= 0) {
      box.close();
      return CV_J2K_UUID_READ;
    }
    have += got;
  }
  return std::memcmp(found, id, 16) == 0 ? CV_STATUS(CV_OK) : CV_STATUS(CV_J2K_UUID_NOT_FOUND);
}

// Returns what is left of the box in a malloc buffer that the caller releases with free. On
// failure bytes stays null and length 0.
CV_STATUS readBoxContent(InputBox& box, uint8_t*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  const int64_t known = box.getRemainingBytes();
  if (known >= 0) {
    // The length was checked against the input when the box was opened.
    if (known > int64_t(CVIODynamicMemStream::MAX_SIZE)) {
      box.close();
      return CV_J2K_UUID_READ;
    }
    // The extra byte keeps the request above zero, so that an empty box still gets a buffer and
    // null can mean nothing but a failed allocation.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(known) + 1));
    if (buffer == nullptr) return CV_OUT_OF_MEMORY;
    if (box.read(buffer, known) != known) {
      std::free(buffer);
      box.close();
      return CV_J2K_UUID_READ;
    }
    bytes = buffer;
    length = uint32_t(known);
    return CV_OK;
  }
  // A box that runs to the end of an input of unknown length.
  CVIODynamicMemStream* memory = openDynamicMemStream();
  if (memory == nullptr) return CV_OUT_OF_MEMORY;
  uint8_t piece[1024];
  int64_t got;
  CV_STATUS s = CV_OK;
  while ((got = box.read(piece, sizeof piece)) > 0)
    if (memory->write(piece, uint32_t(got)) != uint32_t(got)) {
      // A failed write has two causes, told apart by how full the memory stream is: within one
      // piece of 1024 bytes of its limit the box is taken as too large, below that memory has run
      // out.
      s = memory->getLength() >= CVIODynamicMemStream::MAX_SIZE - sizeof piece ? CV_STATUS(CV_J2K_UUID_READ) : CV_STATUS(CV_OUT_OF_MEMORY);
      break;
    }
  if (s == CV_OK) {
    const uint32_t n = memory->getLength();
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(n) + 1));
    if (buffer == nullptr) {
      s = CV_OUT_OF_MEMORY;
    } else {
      if (n != 0) std::memcpy(buffer, memory->getBuffer(), n);
      bytes = buffer;
      length = n;
    }
  }
  if (s == CV_J2K_UUID_READ) box.close();
  delete memory;
  return s;
}

// The first box with the id wins. Boxes of other types and uuid boxes with another id are passed
// over, but a uuid box whose id cannot be read in full ends the search with its error.
CV_STATUS findUUIDBox(FamilySource& family, const uint8_t id[16], uint8_t*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  InputBox box;
  for (bool more = box.open(&family); more; more = box.openNext()) {
    const CV_STATUS s = checkUUIDBox(box, id);
    if (s == CV_OK) return readBoxContent(box, bytes, length);
    if (s != CV_J2K_UUID_NOT_FOUND) return s;
  }
  // A malformed box ends the search; the boxes before it were looked at.
  return box.hasError() ? CV_STATUS(CV_J2K_UUID_READ) : CV_STATUS(CV_J2K_UUID_NOT_FOUND);
}

// ---------------------------------------------------------------- reader source

Jpeg2000ReaderSource::~Jpeg2000ReaderSource() { clearBase(); }

// Takes things down in the reverse order of their building: codestreams and the family source were
// set up on the compressed source, and the JPX source on the family source. The pointers are
// nulled because this runs again, before a new initialise and from the destructor. The world-file
// stream is not owned at this level and is just forgotten.
void Jpeg2000ReaderSource::clearBase() {
  for (int32_t i = 0; i < int32_t(m_codestreams.size()); ++i) closeCodestream(i);
  m_codestreams.clear();
  m_codestreamCount = 0;
  delete m_jpxSource;
  m_jpxSource = nullptr;
  delete m_familySource;
  m_familySource = nullptr;
  delete m_boxList;
  m_boxList = nullptr;
  delete m_compressedSource;
  m_compressedSource = nullptr;
  delete m_control;
  m_control = nullptr;
  m_worldFileStream = nullptr;
}

CV_STATUS Jpeg2000ReaderSource::closeCodestream(int32_t index) {
  // Assigning a fresh slot destroys the codestream and resets its range and open flag. An index
  // without a slot is ignored and still answers CV_OK.
  if (index >= 0 && size_t(index) < m_codestreams.size()) m_codestreams[size_t(index)] = CodestreamSlot();
  return CV_OK;
}

jp2kit::Codestream* Jpeg2000ReaderSource::getCodestream(int32_t index) const {
  return isCodestreamOpen(index) ? m_codestreams[size_t(index)].codestream.get() : nullptr;
}

bool Jpeg2000ReaderSource::isCodestreamOpen(int32_t index) const {
  return index >= 0 && size_t(index) < m_codestreams.size() && m_codestreams[size_t(index)].open;
}

bool Jpeg2000ReaderSource::getCodestreamRange(int32_t index, CodestreamRange& range) const {
  if (!isCodestreamOpen(index)) return false;
  range = m_codestreams[size_t(index)].range;
  return true;
}

// Builds the object for one box, calling itself for the sub-boxes of an association. CV_OK with a
// null out means a type without a class, which callers skip. When a sub-box fails, the association
// built so far is deleted with what it holds, at every level up.
CV_STATUS Jpeg2000ReaderSource::makeBox(InputBox& box, JPXBox*& out, int32_t depth) {
  out = nullptr;
  // Declared outside the try block so that the handlers can delete a half-built box.
  JPXBox* made = nullptr;
  try {
    switch (box.getBoxType()) {
      case BOX_ASSOCIATION: {
        if (depth >= JPXBox::kMaxAssocDepth) return CV_J2K_NOT_JPEG2000;
        JPXBoxAssoc* assoc = new JPXBoxAssoc();
        made = assoc;
        InputBox sub;
        bool first = true;
        // first is cleared after the first sub-box even when that one is left out by continue.
        // With an unknown box, a label and an XML box inside, the first box stays null and the
        // other two become children, so that a later label is not mistaken for the leading one.
        for (bool more = sub.open(&box); more; more = sub.openNext(), first = false) {
          JPXBox* child = nullptr;
          const CV_STATUS s = makeBox(sub, child, depth + 1);
          if (s != CV_OK) {
            delete made;
            return s;
          }
          sub.close();
          // A sub-box of a type without a class is left out.
          if (child == nullptr) continue;
          if (first)
            assoc->setFirstBox(child);
          else
            assoc->addChild(child);
        }
        if (sub.hasError()) {
          delete made;
          return CV_J2K_NOT_JPEG2000;
        }
        break;
      }
      case BOX_LABEL: made = new JPXBoxLabel(); break;
      case BOX_NUMBER_LIST: made = new JPXBoxNList(); break;
      case BOX_UUID: made = new JPXBoxUUID(); break;
      case BOX_XML: made = new JPXBoxXML(); break;
      default: return CV_OK;
    }
    // Associations are complete by now, and their read answers 6 as a refusal.
    if (made->getKind() != JPXBox::KIND_ASSOC) {
      const CV_STATUS s = made->read(box);
      if (s != CV_OK) {
        delete made;
        return s;
      }
    }
  } catch (const std::bad_alloc&) {
    delete made;
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    delete made;
    return e.getStatus();
  }
  // Ownership passes to the caller here; until then out stays null, so a failed call leaves
  // nothing to delete.
  out = made;
  return CV_OK;
}

// Needs the stream open, which the access in finishInitialize sees to. One box of a known type
// that cannot be read fails the whole list; the boxes read before it stay in m_boxList until the
// next clearBase or readBoxList.
CV_STATUS Jpeg2000ReaderSource::readBoxList() {
  delete m_boxList;
  m_boxList = new (std::nothrow) JPXBoxList();
  if (m_boxList == nullptr) return CV_OUT_OF_MEMORY;
  InputBox box;
  for (bool more = box.open(m_familySource); more; more = box.openNext()) {
    JPXBox* made = nullptr;
    const CV_STATUS s = makeBox(box, made);
    if (s != CV_OK) return s;
    box.close();
    try {
      if (made != nullptr) m_boxList->append(made);
    } catch (const CVUtilException& e) {
      return e.getStatus();
    }
  }
  return box.hasError() ? CV_STATUS(CV_J2K_NOT_JPEG2000) : CV_STATUS(CV_OK);
}

CV_STATUS Jpeg2000ReaderSource::finishInitialize() {
  Jpeg2000SourceAccess access(m_control);
  if (access.status() != CV_OK) return access.status();
  if (m_familySource != nullptr) {
    m_codestreamCount = m_jpxSource != nullptr ? m_jpxSource->getNumCodestreams() : 0;
    // A JP2-family file without a codestream is refused here, also when opening the JPX source
    // gave another result than OPEN_NOT_JP2.
    if (m_codestreamCount == 0) return CV_FAILURE;
  } else {
    m_codestreamCount = 1;
  }
  try {
    m_codestreams.clear();
    m_codestreams.resize(size_t(m_codestreamCount));
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  if (m_familySource != nullptr) {
    const CV_STATUS s = readBoxList();
    if (s != CV_OK) return s;
  }
  // The stream is closed again at this point if this was the outermost access, and a failure to do
  // so fails the initialisation.
  return access.end();
}

// The caller has to hold an access while this runs, as openCodestream does. Opening an open
// codestream again changes nothing. In JP2-family input the range comes from the JPX source; a
// plain codestream covers the input from offset 0, so that a length of 5000 gives the range 0 and
// 5000, and a length of 0 gives -1.
CV_STATUS Jpeg2000ReaderSource::openCodestreamRange(int32_t index, int64_t length) {
  if (index < 0 || index >= m_codestreamCount || size_t(index) >= m_codestreams.size())
    return CV_J2K_BAD_CODESTREAM_INDEX;
  CodestreamSlot& slot = m_codestreams[size_t(index)];
  if (slot.open) return CV_OK;
  if (m_jpxSource != nullptr) {
    if (!m_jpxSource->getCodestreamRange(index, slot.range)) return CV_J2K_BAD_CODESTREAM_INDEX;
  } else {
    slot.range.offset = 0;
    slot.range.length = length > 0 ? length : -1;  // unknown: to where reads end
  }
  slot.codestream.reset(new (std::nothrow) Codestream());
  if (slot.codestream == nullptr) return CV_OUT_OF_MEMORY;
  if (!slot.codestream->create(m_compressedSource, slot.range.offset, slot.range.length)) {
    slot.codestream.reset();
    return CV_UTIL_NULL_POINTER;
  }
  // Set last, so that a slot whose creation failed still counts as closed and can be tried again.
  slot.open = true;
  return CV_OK;
}

CV_STATUS Jpeg2000ReaderSource::readUUIDBox(const uint8_t id[16], uint8_t*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  if (id == nullptr) return CV_UTIL_NULL_POINTER;
  // A plain codestream has no boxes around it, so the answer is the same as for a file without
  // this uuid.
  if (m_familySource == nullptr) return CV_J2K_UUID_NOT_FOUND;
  Jpeg2000SourceAccess access(m_control);
  if (access.status() != CV_OK) return access.status();
  const CV_STATUS s = findUUIDBox(*m_familySource, id, bytes, length);
  const CV_STATUS ended = access.end();
  if (s != CV_OK) {
    std::free(bytes);
    bytes = nullptr;
    length = 0;
    // A failure to end the access is reported ahead of the lookup's own status; openCodestream
    // does it the other way round.
    return ended != CV_OK ? ended : s;
  }
  return ended;
}

CV_STATUS Jpeg2000ReaderSource::readUUIDBoxToStream(const uint8_t id[16], CVIOStreamInf& stream) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  CV_STATUS s = readUUIDBox(id, bytes, length);
  if (s == CV_OK && stream.write(bytes, length) != length) s = lastErrorOf(stream);
  // Done whatever the status, because readUUIDBox can hand over bytes together with a failure to
  // end the access. Null is accepted by free.
  std::free(bytes);
  return s;
}

// ---------------------------------------------------------------- stream source

Jpeg2000ReaderStreamSource::~Jpeg2000ReaderStreamSource() { release(); }

// clearBase goes first because the sources and the control hold the stream that is closed and
// deleted after it. A stream passed in by a caller is closed but not deleted; one opened by
// initializeFromFile is both.
void Jpeg2000ReaderStreamSource::release() {
  clearBase();
  if (m_stream != nullptr) {
    if (m_stream->isOpen()) m_stream->close();
    if (m_ownsStream) delete m_stream;
  }
  m_stream = nullptr;
  m_ownsStream = false;
  if (m_ownWorldFileStream != nullptr) {
    if (m_ownWorldFileStream->isOpen()) m_ownWorldFileStream->close();
    delete m_ownWorldFileStream;
    m_ownWorldFileStream = nullptr;
  }
  m_jp2Family = false;
  m_length = 0;
}

const char* Jpeg2000ReaderStreamSource::getID() { return m_stream != nullptr ? m_stream->getID() : nullptr; }

CV_STATUS Jpeg2000ReaderStreamSource::initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFileStream) {
  if (stream == nullptr) return CV_UTIL_NULL_POINTER;
  // A new input: whatever an earlier initialise held goes first (the file
  // stream that initializeFromFile opened stays).
  if (stream != m_stream)
    release();
  else
    clearBase();
  m_stream = stream;
  m_worldFileStream = worldFileStream;
  const uint64_t size = getStreamSize(*stream);
  // An unknown size is kept as 0, which openCodestreamRange later turns into -1, while the
  // compressed source is given -1 directly.
  m_length = size == UINT64_MAX ? 0 : int64_t(size);

  Jpeg2000InputKind kind = J2K_INPUT_UNKNOWN;
  if (sniffJPEG2000(*stream, kind) != CV_OK) return CV_J2K_OPEN_FAILED;
  if (kind == J2K_INPUT_UNKNOWN) return CV_J2K_NOT_JPEG2000;
  m_jp2Family = kind != J2K_INPUT_CODESTREAM;

  m_compressedSource = new (std::nothrow) Jpeg2000CompressedSource(stream, size == UINT64_MAX ? -1 : int64_t(size));
  m_control = new (std::nothrow) Jpeg2000CompressedSourceControl(stream, false);
  // What has been made so far stays in the members on this and the later failures; the next
  // initialise or the destructor frees it.
  if (m_compressedSource == nullptr || m_control == nullptr) return CV_OUT_OF_MEMORY;
  if (m_jp2Family) {
    m_familySource = new (std::nothrow) FamilySource();
    m_jpxSource = new (std::nothrow) JpxSource();
    if (m_familySource == nullptr || m_jpxSource == nullptr) return CV_OUT_OF_MEMORY;
    m_familySource->open(m_compressedSource);
    try {
      if (m_jpxSource->open(m_familySource, true) == JpxSource::OPEN_NOT_JP2) return CV_J2K_NOT_JPEG2000;
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
  }
  return finishInitialize();
}

CV_STATUS Jpeg2000ReaderStreamSource::initializeFromFile(const CVFileSpec& file, bool useWorldFile) {
  release();
  if (!fileExists(file)) return CV_J2K_FILE_MISSING;
  CVIOFileStream* stream = openFileStream(file, "rb");
  if (stream == nullptr) return CV_J2K_OPEN_FAILED;
  // Stored with its ownership before the world file is looked at, so that the early returns below
  // leave the stream to release.
  m_stream = stream;
  m_ownsStream = true;
  CVIOStreamInf* world = nullptr;
  if (useWorldFile) {
    try {
      char ext[4];
      CVFileSpec worldFile(file);
      if (CVIGeoCoord::worldFileExtension(file, ext) == CV_OK) {
        worldFile.replaceExtension(ext);
        if (fileExists(worldFile)) {
          CVIOFileStream* ws = new (std::nothrow) CVIOFileStream();
          if (ws == nullptr) return CV_OUT_OF_MEMORY;
          // A world file that cannot be opened is passed over and the image is read without it;
          // running out of memory does end the call.
          if (ws->initialize(worldFile, "rb") != CV_OK)
            delete ws;
          else
            world = ws;
        }
      }
    } catch (const CVUtilException& e) {
      return e.getStatus();
    }
  }
  // Kept apart from the pointer that initialize receives, because this one carries the ownership
  // that release acts on.
  m_ownWorldFileStream = world;
  return initialize(stream, world);
}

CV_STATUS Jpeg2000ReaderStreamSource::openCodestream(int32_t index) {
  // Opens the stream again, since initialisation ends its access. The codestream's own failure is
  // reported before one from ending the access.
  Jpeg2000SourceAccess access(m_control);
  if (access.status() != CV_OK) return access.status();
  const CV_STATUS s = openCodestreamRange(index, m_length);
  const CV_STATUS ended = access.end();
  return s != CV_OK ? s : ended;
}

}  // namespace Corvane
