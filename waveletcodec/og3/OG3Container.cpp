/*
 * Opens a packet-based image container and builds the objects that read from it. The container's
 * open loads the packet table, lists the images and indexes the metadata; an image source then
 * copies its header record, and a plane source combines that with the planeset and security
 * packets. The file plane source builds one store table, which its clients share while each reads
 * through its own copy of the stream. The order is therefore container, image source, plane
 * source, client. Packet lookups go through findPacket and findPackets under the container's
 * critical section, and added metadata is queued until it is written.
 */
#include "waveletcodec/og3/OG3Container.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "waveletcodec/og3/OG3BandTransform.h"

namespace Corvane {

namespace {

// Used for key1 and key2 in a query that does not fix them, such as the lookup of an image's
// header by image id alone.
const uint32_t ANY_KEY = 0xFFFFFFFFu;

// Holds the container's critical section for a scope.
class SectionLock {
 public:
  // A null or uninitialized section is stored as null, so the destructor unlocks exactly when the
  // constructor locked.
  explicit SectionLock(CVCriticalSection* s) : m_s(s && s->isInitialized() ? s : nullptr) {
    if (m_s) m_s->lock();
  }
  ~SectionLock() {
    if (m_s) m_s->unlock();
  }

 private:
  CVCriticalSection* m_s;
};

// Gives null both for a null object and for a packet of another type, so callers cover a missing
// and a mismatched packet with one test.
template <class P>
P* asPacket(DBObject* o) {
  return dynamic_cast<P*>(o);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream copies
// ---------------------------------------------------------------------------

CVIOStreamInf* og3DuplicateStream(CVIOStreamInf& stream) {
  // Nested windows are peeled off by recursion: the innermost base is duplicated first, then a
  // window with the same start and end is rebuilt around each copy on the way out.
  CVIOSubStream* sub = dynamic_cast<CVIOSubStream*>(&stream);
  if (!sub || !sub->getBase()) return duplicateStreamAtPosition(stream);
  CVIOStreamInf* base = og3DuplicateStream(*sub->getBase());
  if (!base) return nullptr;
  CVIOSubStream* copy = new (std::nothrow) CVIOSubStream();
  if (!copy || copy->initialize(base, sub->getStart(), sub->getEnd(), true) != CV_OK) {
    delete copy;
    delete base;
    return nullptr;
  }
  return copy;
}

// ---------------------------------------------------------------------------
// Metadata support
// ---------------------------------------------------------------------------

CV_STATUS OG3MetadataSupport::init() {
  // Clearing first lets init run again without listing blocks twice. Without a container the list
  // stays empty and that is a success.
  m_found.clear();
  if (!m_container) return CV_OK;
  std::vector<DBObject*> packets;
  CV_STATUS st = m_container->findPackets(OG3PacketType(OG3_PACKET_METADATA, ANY_KEY, ANY_KEY, -1), packets);
  if (st != CV_OK) return st;
  try {
    for (DBObject* o : packets) {
      const OG3PacketType& t = static_cast<OG3Packet*>(o)->descriptor();
      OG3MetadataDesc d;
      // In metadata packets key1 carries the kind and key2 the index; readBlock and AddAction
      // build their packet types with the same mapping, so all of them must change together.
      d.kind = t.key1;
      d.index = t.key2;
      d.imageId = t.imageId;
      m_found.push_back(d);
    }
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

bool OG3MetadataSupport::contains(const OG3MetadataDesc& d) const {
  for (const OG3MetadataDesc& f : m_found)
    if (f == d) return true;
  return false;
}

bool OG3MetadataSupport::isAdded(const OG3MetadataDesc& d) const {
  for (const OG3MetadataDesc& f : m_added)
    if (f == d) return true;
  return false;
}

CV_STATUS OG3MetadataSupport::add(const OG3MetadataDesc& d, std::shared_ptr<OG3MetadataAdderDelegate> delegate) {
  // Checks the queued descriptors, not those found in the container. applyActions leaves m_added
  // alone, so a descriptor is still refused after its action has run.
  if (isAdded(d)) return CV_OG3_BAD_ARGUMENT;
  try {
    m_actions.emplace_back(new AddAction(d, std::move(delegate)));
    m_added.push_back(d);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS OG3MetadataSupport::readBlock(const OG3MetadataDesc& d, CVIOStreamInf& stream) {
  // m_found is filled by init, so a block queued through add cannot be read back here.
  if (!m_container || !contains(d)) return CV_OG3_BAD_ARGUMENT;
  DBObject* o = nullptr;
  CV_STATUS st = m_container->findPacket(OG3PacketType(OG3_PACKET_METADATA, d.kind, d.index, d.imageId), o);
  if (st != CV_OK) return st;
  OG3MetadataPacket* m = asPacket<OG3MetadataPacket>(o);
  if (!m) return CV_OG3_BAD_ARGUMENT;
  // The write call below takes a 32-bit count; without this test the cast would cut a larger size
  // short.
  if (m->data.size() > 0xFFFFFFFFu) return CV_OG3_WRITE;
  uint32_t n = (uint32_t)m->data.size();
  // An empty block succeeds without touching the stream, while a short write is an error.
  return (n == 0 || stream.write(m->data.data(), n) == n) ? CV_OK : CV_OG3_WRITE;
}

CV_STATUS OG3MetadataSupport::applyActions(OG3MetadataPacketWriter& writer) {
  while (!m_actions.empty()) {
    // The action leaves the queue before it runs. If it fails, it is dropped, the later ones stay
    // queued, and another call continues with those.
    std::unique_ptr<Action> a = std::move(m_actions.front());
    m_actions.pop_front();
    CV_STATUS st = a->apply(writer);
    if (st != CV_OK) return st;
  }
  return CV_OK;
}

CV_STATUS OG3MetadataSupport::readProperties(int32_t imageId, OG3GeoPixelRecord& record, uint32_t colorModel,
                                             bool& found) {
  found = false;
  OG3MetadataDesc d;
  d.kind = OG3_METADATA_GEOPIXEL;
  d.index = 0;
  d.imageId = imageId;
  // An image without this block is not an error: the result is CV_OK with found still false, which
  // callers must tell apart from a record that was read.
  if (!contains(d)) return CV_OK;
  std::unique_ptr<CVIODynamicMemStream> m(openDynamicMemStream());
  if (!m) return CV_OG3_IO;
  CV_STATUS st = readBlock(d, *m);
  if (st != CV_OK) return st;
  // readBlock leaves the position behind the last byte written, so the record could not be parsed
  // without going back to the start.
  if (m->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG3_IO;
  st = record.read(*m, colorModel);
  if (st == CV_OK) found = true;
  return st;
}

namespace {

// The delegate's block, length-prefixed when it asks for it.
CV_STATUS writeBlock(const OG3MetadataDesc& d, OG3MetadataAdderDelegate& delegate, CVIOStreamInf& out) {
  if (!delegate.lengthPrefixed()) return delegate.write(d, out);
  // The length goes in front of the body but is known only once the delegate has written it, hence
  // the detour through memory.
  std::unique_ptr<CVIODynamicMemStream> m(openDynamicMemStream());
  if (!m) return CV_OG3_WRITE;
  CV_STATUS st = delegate.write(d, *m);
  if (st != CV_OK) return st;
  // The position after writing serves as the size, which relies on the delegate leaving the stream
  // at the end of its block.
  int64_t size = m->tell();
  // A block that its length field cannot describe is an error, not an empty
  // packet.
  if (size < 0 || size > (int64_t)0xFFFFFFFFu) return CV_OG3_WRITE;
  // A block of 300 bytes becomes the four bytes 00 00 01 2C followed by the 300 bytes, 304 in
  // total.
  CVIOBigEndianWriter w(&out);
  if (!w.writeUint32((uint32_t)size)) return CV_OG3_WRITE;
  if (m->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG3_WRITE;
  return copyStream(out, *m) == CV_OK ? CV_OK : CV_OG3_WRITE;
}

}  // namespace

CV_STATUS OG3MetadataSupport::AddAction::apply(OG3MetadataPacketWriter& writer) {
  CVIODynamicMemStream m;
  if (m.initialize(4096, &std::malloc, &std::free, nullptr, 2.0f) != CV_OK || m.open() != CV_OK)
    return CV_OG3_WRITE;
  CV_STATUS st = m_delegate->write(m_desc, m);
  if (st != CV_OK) return st;
  OG3PacketType t(OG3_PACKET_METADATA, m_desc.kind, m_desc.index, m_desc.imageId);
  // The packet receives a clone because t is a local of this call.
  OG3MetadataPacket packet(static_cast<OG3PacketType*>(t.clone()));
  try {
    packet.data.assign(m.getBuffer(), m.getBuffer() + m.getLength());
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return writer.writeMetadataPacket(packet);
}

// Registers the block without producing its bytes; the delegate runs when writeBody is called, and
// there writeBlock adds the length if it is wanted.
CV_STATUS OG3MetadataSupport::AddAction::applyTo(DB& db) {
  OG3PacketType t(OG3_PACKET_METADATA, m_desc.kind, m_desc.index, m_desc.imageId);
  std::shared_ptr<DBIndirectStreamDelegate> d;
  try {
    d = std::make_shared<OG3MetadataInternalAdderDelegate>(m_desc, m_delegate);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return db.addIndirect(t, d);
}

CV_STATUS OG3MetadataInternalAdderDelegate::writeBody(CVIOStreamInf& stream) {
  return writeBlock(m_desc, *m_delegate, stream);
}

// ---------------------------------------------------------------------------
// Container
// ---------------------------------------------------------------------------

OG3Container::~OG3Container() {}

// The provider is handed to an image's lock in OG3PlaneSource::open, so one set after that does
// not reach the plane source already opened.
void OG3Container::setKeyProvider(const CVSharedPtr<KeyProvider>& provider) { m_keyProvider = provider; }

CV_STATUS OG3Container::open() {
  if (m_opened) return CV_OG3_BAD_CONTEXT;
  // Set before any work is done, so an open that failed cannot be repeated on the same object.
  m_opened = true;
  m_section.reset(new (std::nothrow) CVCriticalSection());
  if (!m_section) return CV_OG3_OUT_OF_MEMORY;
  CV_STATUS st = m_section->initialize();
  if (st != CV_OK) return st;
  // readPackets fills this table and the lookups test it for null, so it must exist before the
  // call below; the section comes earlier still because lookups lock it.
  m_db.reset(new (std::nothrow) OG3PacketDB());
  if (!m_db) return CV_OG3_OUT_OF_MEMORY;
  if ((st = readPackets()) != CV_OK) return st;
  try {
    for (size_t i = 0; i < m_db->size(); ++i) {
      const OG3PacketType* t = static_cast<const OG3PacketType*>(m_db->entry(i)->type());
      if (t->kind != OG3_PACKET_HEADER && t->kind != OG3_PACKET_OG2) continue;
      bool listed = false;
      // An id can occur on several header or embedded-image packets, but m_images holds it once,
      // as findImage expects.
      for (const OG3ImageDesc& d : m_images) listed = listed || d.imageId == t->imageId;
      if (listed) continue;  // the first one wins
      OG3ImageDesc d;
      d.imageId = t->imageId;
      d.kind = t->kind == OG3_PACKET_HEADER ? OG3_IMAGE_OG3 : OG3_IMAGE_OG2;
      m_images.push_back(d);
    }
    m_metadata.reset(new OG3MetadataSupport(this));
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // init calls back into findPackets, so it has to come after the packet table has been read.
  return m_metadata->init();
}

CV_STATUS OG3Container::findPackets(const OG3PacketType& query, std::vector<DBObject*>& out) {
  if (!m_db) return CV_OG3_BAD_CONTEXT;
  // The lock covers the lookup alone; callers use the returned packet pointers after it has been
  // released.
  SectionLock g(m_section.get());
  return m_db->findPackets(query, out);
}

CV_STATUS OG3Container::findPacket(const OG3PacketType& query, DBObject*& out) {
  // Cleared up front so that a failed lookup cannot leave an old pointer behind. Callers still
  // test the pointer as well as the status.
  out = nullptr;
  if (!m_db) return CV_OG3_BAD_CONTEXT;
  SectionLock g(m_section.get());
  return m_db->findPacket(query, out);
}

CV_STATUS OG3Container::findImage(int32_t imageId, OG3ImageDesc& out) const {
  for (const OG3ImageDesc& d : m_images)
    if (d.imageId == imageId) {
      out = d;
      return CV_OK;
    }
  return CV_OG3_BAD_ARGUMENT;
}

CV_STATUS OG3FileSimpleContainer::beginAccess() {
  if (!m_stream) return CV_OG3_IO;
  return m_stream->isOpen() ? CV_OK : m_stream->open();
}

CV_STATUS OG3FileSimpleContainer::endAccess() {
  // Accesses are not counted: one call closes the stream however many beginAccess calls came
  // before it. Inner steps such as readPackets therefore leave the closing to their caller. A
  // keepOpen value of 1 turns closing off.
  if (!m_stream || m_keepOpen == 1 || !m_stream->isOpen()) return CV_OK;
  return m_stream->close();
}

CV_STATUS OG3FileSimpleContainer::open() {
  // The stream stays open through the metadata that open loads.
  if (!isOpened()) {
    CV_STATUS st = beginAccess();
    if (st != CV_OK) return st;
  }
  CV_STATUS st = OG3Container::open();
  CV_STATUS closed = endAccess();
  // The stream is closed on failure too, but the error from opening takes precedence over one from
  // closing.
  return st != CV_OK ? st : closed;
}

CV_STATUS OG3FileSimpleContainer::readPackets() {
  CV_STATUS st = beginAccess();
  if (st != CV_OK) return st;
  CVIOBigEndianReader r(m_stream);
  st = m_db->read(r);
  if (st == CV_OK) {
    // The length recorded is the position at which reading the packets ended; a negative position
    // means that the stream could not report it.
    m_fileLength = m_stream->tell();
    if (m_fileLength < 0) st = CV_OG3_READ;
  }
  return st;
}

CV_STATUS OG3FileSimpleContainer::openEmbeddedImage(int32_t imageId, CVIOStreamInf*& out) {
  out = nullptr;
  CV_STATUS st = beginAccess();
  if (st != CV_OK) return st;
  DBObject* o = nullptr;
  st = findPacket(OG3PacketType(OG3_PACKET_OG2, 0, 0, imageId), o);
  OG3OG2Packet* p = asPacket<OG3OG2Packet>(o);
  // The copy is made before endAccess may close the source. Ending the access here, ahead of the
  // checks, spares each error exit below from doing it.
  CVIOStreamInf* copy = (st == CV_OK && p) ? og3DuplicateStream(*m_stream) : nullptr;
  endAccess();
  if (st != CV_OK) return st;
  if (!p) return CV_OG3_BAD_CONTEXT;
  if (!copy) return CV_FAILURE;
  CVIOSubStream* window = new (std::nothrow) CVIOSubStream();
  if (!window) {
    delete copy;
    return CV_OG3_OUT_OF_MEMORY;
  }
  // The window limits the reader to the embedded image's range from the packet. After success the
  // caller receives just the window, so the copy beneath it is handed over with it.
  st = window->initialize(copy, p->start, p->end, true);
  if (st != CV_OK) {
    delete window;
    delete copy;
    return st;
  }
  out = window;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Image sources
// ---------------------------------------------------------------------------

bool OG3ImageSource::isExtract() const {
  const OG3ImageInfo& i = *m_info;
  // Region corners are inclusive: a full 100 by 50 image has the region 0, 0, 99, 49. Dropped
  // resolution levels make it an extract even when the region is complete.
  return i.region.x0 != 0 || i.region.y0 != 0 || i.region.x1 != (int32_t)i.width - 1 ||
         i.region.y1 != (int32_t)i.height - 1 || i.removedLevels != 0;
}

CV_STATUS OG3ImageSource::open() {
  if (m_opened) return CV_OG3_BAD_CONTEXT;
  m_opened = true;
  DBObject* o = nullptr;
  CV_STATUS st = m_container.findPacket(OG3PacketType(OG3_PACKET_HEADER, ANY_KEY, ANY_KEY, m_imageId), o);
  if (st != CV_OK) return st;
  m_header = asPacket<OG3HeaderPacket>(o);
  if (!m_header || !m_header->info) return CV_OG3_BAD_CONTEXT;
  try {
    // A private copy of the header's record, so the source does not depend on the packet for it
    // later.
    m_info.reset(new OG3ImageInfo(*m_header->info));
    m_properties.reset(new OG3GeoPixelRecord());
  } catch (const CVUtilException&) {
    return CV_OG3_OUT_OF_MEMORY;
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // Refused here rather than at the first strip.
  if ((st = checkBandTransform(m_info->bandTransform, m_info->bands)) != CV_OK) return st;
  OG3ImageDesc desc;
  // desc is not used further; the call makes opening fail for an id that the container does not
  // list.
  if ((st = m_container.findImage(m_imageId, desc)) != CV_OK) return st;
  if (OG3MetadataSupport* md = m_container.metadata()) {
    // A missing record leaves m_hasProperties false and opening goes on, but a record that cannot
    // be read makes it fail.
    st = md->readProperties(m_imageId, *m_properties, m_info->colorModel, m_hasProperties);
    if (st != CV_OK) return st;
  }
  if (isExtract()) {
    m_width = m_info->region.width();
    m_height = m_info->region.height();
  } else {
    m_width = (int32_t)m_info->width;
    m_height = (int32_t)m_info->height;
  }
  return CV_OK;
}

void OG3ImageSource::levelRect(const OG3Rect& rect, int32_t level, OG3Rect& out) const {
  OG3Rect origin;
  // rect is relative to the extract, so it is moved to image coordinates, scaled, and made
  // relative to the extract's origin at that level. With region.x0 = 100, columns 8 to 15 are
  // scaled as 108 to 115; this way rounding follows the image's grid rather than the extract's.
  m_info->rectAtLevel(level, false, true, origin);
  OG3Rect shifted = rect;
  shifted.x0 += m_info->region.x0;
  shifted.x1 += m_info->region.x0;
  shifted.y0 += m_info->region.y0;
  shifted.y1 += m_info->region.y0;
  scaleRect(level, shifted, out);
  out.x0 -= origin.x0;
  out.x1 -= origin.x0;
  out.y0 -= origin.y0;
  out.y1 -= origin.y0;
}

CV_STATUS OG3ImageSource::levelSize(int32_t level, int32_t& width, int32_t& height) const {
  OG3Rect r;
  // Uses the same rectAtLevel arguments as levelRect, so sizes and shifted rectangles refer to the
  // same level area.
  m_info->rectAtLevel(level, false, true, r);
  width = r.width();
  height = r.height();
  return CV_OK;
}

CV_STATUS OG3FileSimpleImageSource::open() {
  CV_STATUS st = m_file.beginAccess();
  if (st != CV_OK) return st;
  st = OG3ImageSource::open();
  CV_STATUS closed = m_file.endAccess();
  return st != CV_OK ? st : closed;
}

// ---------------------------------------------------------------------------
// Plane sources
// ---------------------------------------------------------------------------

int32_t og3DecideMemoryModel(const char* env, int32_t given, uint64_t estimate, uint32_t ordering, uint32_t layout,
                             uint8_t planesetMajor) {
  int32_t model = given;
  if (env) {
    // The environment value overrides the given model and is matched by prefix, so "partial" fits.
    // Text that matches none of the three leaves the given model in place.
    if (std::strncmp(env, "partia", 6) == 0)
      model = OG3_MEMORY_MODEL_PARTIAL;
    else if (std::strncmp(env, "full", 4) == 0)
      model = OG3_MEMORY_MODEL_FULL;
    else if (std::strncmp(env, "default", 7) == 0)
      model = OG3_MEMORY_MODEL_DEFAULT;
  }
  // The limit is 268435456 bytes, and an estimate equal to it already selects the partial model.
  if (model == OG3_MEMORY_MODEL_DEFAULT)
    model = estimate >= (1ull << 28) ? OG3_MEMORY_MODEL_PARTIAL : OG3_MEMORY_MODEL_FULL;
  // Comes last so that it also overrules a partial model that was asked for explicitly: an
  // estimate of 300000000 picks partial, yet any other ordering, layout or major version turns it
  // into full.
  if (model == OG3_MEMORY_MODEL_PARTIAL &&
      !(ordering == OG3_ORDERING_PIPE && layout == OG3_LAYOUT_DATA_FIRST && planesetMajor == 0))
    model = OG3_MEMORY_MODEL_FULL;
  return model;
}

uint64_t og3EstimateMemory(const OG3ImageInfo& info, uint64_t chunkCount) {
  // Keeps the division below defined when the band count is zero.
  const double bands = info.bands ? (double)info.bands : 1.0;
  // Computed in double because the integer product could overflow. With 16 slots, 1000 subblocks,
  // 3 bands and 3000 chunks it is 384000 + 3400, and the function returns 399214.
  double e = (double)info.slotsPerBand * (double)info.totalSubblocks() * (double)info.bands * 8.0 +
             (double)chunkCount * 3.4 / bands;
  // The negated test catches NaN as well as huge values, for which the conversion to uint64_t
  // would be undefined; it also leaves room for the constant added below.
  if (!(e < 1.8e19)) return UINT64_MAX;
  return (uint64_t)e + 11814;
}

CVLock* OG3PlaneSource::lock() const { return m_security ? m_security->lock() : nullptr; }

CV_STATUS OG3PlaneSource::open() {
  DBObject* o = nullptr;
  const int32_t id = m_image.imageId();
  CV_STATUS st = m_image.container().findPacket(OG3PacketType(OG3_PACKET_PLANESET, ANY_KEY, ANY_KEY, id), o);
  if (st != CV_OK) return st;
  m_planeset = asPacket<OG3PlanesetPacket>(o);
  if (!m_planeset) return CV_OG3_BAD_CONTEXT;
  o = nullptr;
  st = m_image.container().findPacket(OG3PacketType(OG3_PACKET_SECURITY, ANY_KEY, ANY_KEY, id), o);
  if (st != CV_OK) return st;
  // The security packet is optional: without one m_security is null and lock() gives null, whereas
  // a missing planeset ends the open above.
  m_security = asPacket<OG3SecurityPacket>(o);
  if (CVLock* lk = lock()) {
    CVSharedPtr<KeyProvider> p = m_image.container().keyProvider();
    if (!p.isNull()) lk->setKeyProvider(p);
  }
  try {
    // Copied because ordering and layout are then replaced by the planeset's values, which must
    // not alter the image source's own record.
    m_planeInfo.reset(new OG3ImageInfo(m_image.info()));
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  m_planeInfo->ordering = (uint32_t)m_planeset->ordering;
  m_planeInfo->layout = (uint32_t)m_planeset->layout;
  return CV_OK;
}

uint64_t OG3FileSimplePlaneSource::estimateMemory() const {
  return og3EstimateMemory(*m_planeInfo, m_planeset ? m_planeset->chunkCount : 0);
}

CV_STATUS og3EstimateMemory(OG3Container& container, int32_t imageId, uint64_t& out) {
  DBObject *h = nullptr, *p = nullptr;
  CV_STATUS st = container.findPacket(OG3PacketType(OG3_PACKET_HEADER, ANY_KEY, ANY_KEY, imageId), h);
  // Works from the two packets alone, so a caller can get the estimate before an image or plane
  // source is opened.
  if (st == CV_OK) st = container.findPacket(OG3PacketType(OG3_PACKET_PLANESET, ANY_KEY, ANY_KEY, imageId), p);
  if (st != CV_OK) return st;
  OG3HeaderPacket* hp = asPacket<OG3HeaderPacket>(h);
  OG3PlanesetPacket* pp = asPacket<OG3PlanesetPacket>(p);
  if (!hp || !hp->info || !pp) return CV_OG3_BAD_CONTEXT;
  out = og3EstimateMemory(*hp->info, pp->chunkCount);
  return CV_OK;
}

CV_STATUS OG3FileSimplePlaneSource::open() {
  OG3FileSimpleContainer& c = m_file.fileContainer();
  CV_STATUS st = c.beginAccess();
  if (st != CV_OK) return st;
  st = OG3PlaneSource::open();
  // Duplicated while the stream is open. The copy belongs to this function until createPlaneReader
  // receives it, so the exits before that delete it.
  CVIOStreamInf* copy = st == CV_OK ? og3DuplicateStream(*c.stream()) : nullptr;
  CV_STATUS closed = c.endAccess();
  if (st != CV_OK) {
    delete copy;
    return st;
  }
  if (!copy) return CV_OG3_IO;
  if (closed != CV_OK) {
    delete copy;
    return closed;
  }
  // Replaces the requested model with the resolved one. This needs the planeset from the base open
  // and must precede the store, which is constructed with the model.
  m_model = og3DecideMemoryModel(std::getenv("CV_OG3_MEMORY_MODEL"), m_model, estimateMemory(),
                                 (uint32_t)m_planeset->ordering, (uint32_t)m_planeset->layout,
                                 m_planeset->descriptor().majorVersion);
  m_fileStore.reset(new (std::nothrow) OG3FilePlaneStore(*m_planeInfo, m_model));
  if (!m_fileStore) {
    delete copy;
    return CV_OG3_OUT_OF_MEMORY;
  }
  m_store = m_fileStore.get();
  // A layout no reader knows is refused here, so no client is ever made
  // without a reader.
  std::unique_ptr<OG3FilePlaneReader> reader(createPlaneReader(*m_planeInfo, *m_planeset, copy, true,
                                                               m_planeInfo->distortionRecords != 0,
                                                               m_planeInfo->keyWidth, c.keepOpen() == 1, false));
  if (!reader) return CV_OG3_BAD_CONTEXT;
  // This reader serves to build the table and is destroyed on return; createClient makes a
  // separate one for each client.
  return m_fileStore->buildTable(*reader);
}

OG3FilePlaneStoreClient* OG3FileSimplePlaneSource::createClient() {
  // Both pointers are set by open, so a client cannot be made before it. The client works on this
  // source's store, which has to outlive it.
  if (!m_fileStore || !m_planeset) return nullptr;
  OG3FileSimpleContainer& c = m_file.fileContainer();
  if (!c.stream()) return nullptr;
  CVIOStreamInf* copy = og3DuplicateStream(*c.stream());
  if (!copy) return nullptr;
  // The mere presence of the variable turns stream buffers on, whatever its value; the
  // table-building reader in open passes false instead.
  OG3FilePlaneReader* reader = createPlaneReader(*m_planeInfo, *m_planeset, copy, true,
                                                 m_planeInfo->distortionRecords != 0, m_planeInfo->keyWidth,
                                                 c.keepOpen() == 1, std::getenv("OG3_USE_STREAM_BUFFERS") != nullptr);
  if (!reader) return nullptr;
  OG3FilePlaneStoreClient* client = new (std::nothrow) OG3FilePlaneStoreClient(*m_fileStore, reader, lock());
  // The reader is deleted here only when no client exists to take it.
  if (!client) delete reader;
  return client;
}

}  // namespace Corvane
