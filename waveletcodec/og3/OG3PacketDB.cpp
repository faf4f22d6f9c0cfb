/*
 * Keeps an ordered list of packet entries whose bodies are loaded on demand. An entry passes its
 * work to one implementation object: bytes still in the source stream, an object in memory, or a
 * delegate that produces the body. Asking for the object swaps the first or third kind for the
 * second, so later calls return the same pointer. Indexed entries hold only a raw stream pointer
 * and a position, so that stream must outlive them. They also share its read position, which is
 * why loading and copying put it back afterwards.
 */
#include "waveletcodec/og3/OG3PacketDB.h"

#include <new>

namespace Corvane {

// ---------------------------------------------------------------------------
// Bodies in the source stream
// ---------------------------------------------------------------------------

CV_STATUS DBBodySource::copyTo(CVIOBigEndianWriter& w) const {
  if (!stream) return CV_OG3_READ;
  // The source may be closed by the time the container is written. It is opened for this copy
  // alone and closed again, whereas a stream that was already open gets its old position back.
  bool openedHere = false;
  int64_t saved = 0;
  if (stream->isOpen()) {
    saved = stream->tell();
    if (saved < 0) return CV_OG3_READ;
  } else {
    CV_STATUS s = stream->open();
    if (s != CV_OK) return s;
    openedHere = true;
  }
  CV_STATUS st = CV_OK;
  if (stream->seek(position, CVIO_SEEK_SET) != CV_OK) {
    st = CV_OG3_READ;
  } else {
    int64_t left = og3BytesLeft(*stream);
    uint64_t n = length;
    if (length == OG3_LENGTH_TO_END) {
      // A body stored without a length runs to the end of the source, so its size is whatever
      // remains after position: at 300 in a 1000-byte stream, 700 bytes are copied.
      n = left < 0 ? 0 : (uint64_t)left;
    } else if (left < 0 || length > (uint64_t)left) {
      st = CV_OG3_READ;  // the body runs past the end of the source
    }
    if (st == CV_OK && n > 0) st = copyStreamBytes(*w.getStream(), *stream, n);
    // Callers see two kinds of failure: CV_OG3_READ stays as it is, and any other code from the
    // copy is reported as CV_OG3_WRITE.
    if (st != CV_OK && st != CV_OG3_READ) st = CV_OG3_WRITE;
  }
  if (openedHere)
    stream->close();
  else
    stream->seek(saved, CVIO_SEEK_SET);
  return st;
}

// ---------------------------------------------------------------------------
// Implementations
// ---------------------------------------------------------------------------

CV_STATUS DBObjectProxyImp::write(CVIOBigEndianWriter& w) {
  CVIOStreamInf* s = w.getStream();
  if (s->tell() < 0) return CV_OG3_WRITE;
  int64_t lengthPos = 0;
  CV_STATUS st = m_entry->type()->writeHeader(w, lengthPos);
  if (st != CV_OK) return st;
  // The body length is unknown until writeBody has run, so it is measured by position and patched
  // into the header. A body from 120 to 500 stores 380. This needs a seekable target, and
  // writeBody must leave the stream at the end of its output.
  int64_t bodyStart = s->tell();
  if (bodyStart < 0) return CV_OG3_WRITE;
  st = writeBody(w);
  if (st != CV_OK) return st;
  int64_t end = s->tell();
  if (end < 0) return CV_OG3_WRITE;
  return m_entry->type()->patchLength(w, lengthPos, (uint64_t)(end - bodyStart));
}

DBObjectProxyImp* DBObjectProxyImpStream::clone(DBObjectProxy* entry) const {
  return new (std::nothrow) DBObjectProxyImpStream(entry, m_src);
}

CV_STATUS DBObjectProxyImpStream::materialize(DBObject*& out) {
  out = nullptr;
  // Held by unique_ptr so that each early return below frees the half-read object; out stays null
  // unless the whole load succeeds.
  std::unique_ptr<DBObject> obj(m_entry->db()->newObject(*m_entry->type()));
  if (!obj) return CV_OG3_BAD_CONTEXT;
  CVIOStreamInf* s = m_src.stream;
  int64_t saved = s->tell();
  if (saved < 0) return CV_OG3_IO;
  if (s->seek(m_src.position, CVIO_SEEK_SET) != CV_OK) return CV_OG3_READ;
  // A body that claims more bytes than the file holds is refused before any
  // packet sizes a buffer from it.
  int64_t left = og3BytesLeft(*s);
  CV_STATUS st = CV_OK;
  if (m_src.length != OG3_LENGTH_TO_END && (left < 0 || m_src.length > (uint64_t)left)) st = CV_OG3_READ;
  if (st == CV_OK) {
    CVIOBigEndianReader r(s);
    st = obj->readBody(r, m_src.length);
  }
  // The position is restored even after a failed read. A failed restore counts only when the read
  // itself succeeded, so the first error is the one returned.
  if (s->seek(saved, CVIO_SEEK_SET) != CV_OK && st == CV_OK) st = CV_OG3_READ;
  if (st != CV_OK) return st;
  out = obj.release();
  return CV_OK;
}

DBObjectProxyImpObject::DBObjectProxyImpObject(DBObjectProxy* entry, DBObject* object, const DBBodySource* src)
    : DBObjectProxyImp(entry), m_object(object) {
  if (src) {
    // The location is copied by value, because getObject passes a reference into an implementation
    // that it deletes right afterwards.
    m_hasSource = true;
    m_src = *src;
  }
}

DBObjectProxyImp* DBObjectProxyImpObject::clone(DBObjectProxy* entry) const {
  DBObject* copy = m_object->clone();
  if (!copy) return nullptr;
  DBObjectProxyImpObject* imp =
      new (std::nothrow) DBObjectProxyImpObject(entry, copy, m_hasSource ? &m_src : nullptr);
  // The new implementation owns copy only once it has been constructed, so a failed allocation has
  // to free it here.
  if (!imp) delete copy;
  return imp;
}

CV_STATUS DBObjectProxyImpObject::writeBody(CVIOBigEndianWriter& w) {
  if (m_hasSource) {
    // Loaded from a file: the kinds that cannot serialise themselves keep
    // their stored bytes, so an opened container can still be written back.
    OG3Packet* p = dynamic_cast<OG3Packet*>(m_object);
    if (p && (p->kind() == OG3_PACKET_PLANESET || p->kind() == OG3_PACKET_OPAQUE || p->kind() == OG3_PACKET_OG2))
      return m_src.copyTo(w);
  }
  // Other kinds are serialised from the object, so changes made after loading reach the output.
  // For the three kinds above the stored bytes win.
  return m_object->writeBody(w);
}

DBObjectProxyImp* DBObjectProxyImpIndirectStream::clone(DBObjectProxy* entry) const {
  return new (std::nothrow) DBObjectProxyImpIndirectStream(entry, m_delegate);
}

CV_STATUS DBObjectProxyImpIndirectStream::materialize(DBObject*& out) {
  out = nullptr;
  std::unique_ptr<CVIODynamicMemStream> mem(openDynamicMemStream());
  if (!mem) return CV_OG3_OUT_OF_MEMORY;
  // The delegate writes into memory and the result is parsed back like a file body. The size is
  // taken from the position afterwards, so the delegate must finish at the end of what it wrote.
  CV_STATUS st = m_delegate->writeBody(*mem);
  if (st != CV_OK) return st;
  int64_t size = mem->tell();
  if (size < 0 || mem->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG3_WRITE;
  std::unique_ptr<DBObject> obj(m_entry->db()->newObject(*m_entry->type()));
  if (!obj) return CV_OG3_BAD_CONTEXT;
  CVIOBigEndianReader r(mem.get());
  st = obj->readBody(r, (uint64_t)size);
  mem->close();
  if (st != CV_OK) return st;
  out = obj.release();
  return CV_OK;
}

CV_STATUS DBObjectProxyImpIndirectStream::writeBody(CVIOBigEndianWriter& w) {
  return m_delegate->writeBody(*w.getStream());
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

DBObjectProxy* DBObjectProxy::clone(DB* db) const {
  DBObjectType* t = m_type->clone();
  if (!t) return nullptr;
  // From here the entry owns t, so deleting p on a later failure also frees the descriptor. The
  // entry must exist before its implementation is cloned, since that keeps a pointer back to it.
  DBObjectProxy* p = new (std::nothrow) DBObjectProxy(db, t);
  if (!p) {
    delete t;
    return nullptr;
  }
  DBObjectProxyImp* imp = m_imp ? m_imp->clone(p) : nullptr;
  if (m_imp && !imp) {
    delete p;
    return nullptr;
  }
  p->setImp(imp);
  return p;
}

bool DBObjectProxy::compare(const DBObjectProxy& other) const {
  // Nothing is loaded for a comparison: if either side has no object in memory yet, the result is
  // false, even when the stored bytes are equal.
  DBObject* a = m_imp ? m_imp->loadedObject() : nullptr;
  DBObject* b = other.m_imp ? other.m_imp->loadedObject() : nullptr;
  return a && b && a->compare(*b);
}

CV_STATUS DBObjectProxy::getObject(DBObject*& out) {
  out = nullptr;
  if (!m_imp) return CV_OG3_INTERNAL;
  if (DBObject* o = m_imp->loadedObject()) {
    out = o;
    return CV_OK;
  }
  DBObject* obj = nullptr;
  CV_STATUS st = m_imp->materialize(obj);
  if (st != CV_OK) return st;
  // Only an object read from the source stream remembers where its bytes lie. One built from a
  // delegate has no source, so later writes serialise the object and the delegate is no longer
  // called.
  DBObjectProxyImpStream* fromStream = dynamic_cast<DBObjectProxyImpStream*>(m_imp);
  DBObjectProxyImp* loaded =
      new (std::nothrow) DBObjectProxyImpObject(this, obj, fromStream ? &fromStream->source() : nullptr);
  if (!loaded) {
    delete obj;
    return CV_OG3_OUT_OF_MEMORY;
  }
  // This deletes the previous implementation, including the one fromStream points to, so neither
  // may be used after this line.
  setImp(loaded);
  out = obj;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// DB
// ---------------------------------------------------------------------------

bool DB::compare(const DB& other) const {
  // Entries are compared by index, so the same packets in a different order do not match.
  if (m_entries.size() != other.m_entries.size()) return false;
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (!m_entries[i]->compare(*other.m_entries[i])) return false;
  return true;
}

CV_STATUS DB::read(CVIOBigEndianReader& r) {
  CVIOStreamInf* s = r.getStream();
  int64_t here = s->tell();
  if (here < 0) return CV_OG3_READ;
  int64_t remaining = og3BytesLeft(*s);
  if (remaining < 0) return CV_OG3_READ;
  while (remaining > 0) {
    int64_t pos0 = s->tell();
    if (pos0 < 0) return s->getLastError();
    // A new descriptor for each packet keeps fields of the previous header from carrying over. The
    // entry receives a clone, and this one is freed at the end of the pass.
    std::unique_ptr<DBObjectType> d(newDescriptor());
    if (!d) return CV_OG3_OUT_OF_MEMORY;
    uint64_t bodyLength = 0;
    CV_STATUS st = d->readHeader(r, bodyLength);
    if (st != CV_OK) return st;
    int64_t bodyStart = s->tell();
    if (bodyStart < 0) return s->getLastError();
    DBObjectType* clone = d->clone();
    if (!clone) return CV_OG3_OUT_OF_MEMORY;
    DBObjectProxy* e = new (std::nothrow) DBObjectProxy(this, clone);
    if (!e) {
      delete clone;
      return CV_OG3_OUT_OF_MEMORY;
    }
    DBBodySource src;
    src.stream = s;
    src.position = bodyStart;
    src.length = bodyLength;
    e->setImp(new (std::nothrow) DBObjectProxyImpStream(e, src));
    if (!e->imp()) {
      delete e;
      return CV_OG3_OUT_OF_MEMORY;
    }
    // The entry is stored before the body is skipped, so a packet whose length runs past the end
    // is still indexed. Loading or copying its body later returns CV_OG3_READ.
    st = append(e);
    if (st != CV_OK) return st;
    if (bodyLength == OG3_LENGTH_TO_END)
      st = s->seek(0, CVIO_SEEK_END);
    else if (bodyLength > (uint64_t)remaining)
      // Past the end: nothing more can follow, and the seek position would
      // not fit a signed offset for the largest lengths.
      st = s->seek(0, CVIO_SEEK_END);
    else
      st = s->seek((int64_t)bodyLength, CVIO_SEEK_CUR);
    if (st != CV_OK) return st;
    int64_t now = s->tell();
    if (now < 0) return s->getLastError();
    // Each pass must move forward, otherwise the loop would index the same position forever.
    if (now <= pos0) return CV_OG3_READ;
    // The whole packet is subtracted, header included: one that starts at 100 and ends at 160
    // takes 60 off.
    remaining -= now - pos0;
  }
  return CV_OK;
}

CV_STATUS DB::write(CVIOBigEndianWriter& w) {
  size_t n = m_entries.size();
  for (size_t i = 0; i < n; ++i) {
    CV_STATUS st = m_entries[i]->write(w);
    if (st != CV_OK) return st;
    // Progress is reported after entry i but with i / n, so four entries give 0, 0.25, 0.5 and
    // 0.75, and 1.0 follows after the loop. A status other than CV_OK from either delegate stops
    // the write, leaving the output partial.
    if (m_progress && (st = m_progress->report((float)i / (float)n)) != CV_OK) return st;
    if (m_interrupt && (st = m_interrupt->check()) != CV_OK) return st;
  }
  if (m_progress) return m_progress->report(1.0f);
  return CV_OK;
}

CV_STATUS DB::append(DBObjectProxy* entry) {
  try {
    m_entries.emplace_back(entry);
  } catch (...) {
    // Growing the vector can throw before the unique_ptr exists, so the raw pointer is deleted
    // here. Callers therefore give up entry whatever the result and must not delete it again.
    delete entry;
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS DB::addIndirect(const DBObjectType& type, std::shared_ptr<DBIndirectStreamDelegate> delegate) {
  DBObjectType* t = type.clone();
  if (!t) return CV_OG3_OUT_OF_MEMORY;
  DBObjectProxy* e = new (std::nothrow) DBObjectProxy(this, t);
  if (!e) {
    delete t;
    return CV_OG3_OUT_OF_MEMORY;
  }
  e->setImp(new (std::nothrow) DBObjectProxyImpIndirectStream(e, std::move(delegate)));
  if (!e->imp()) {
    delete e;
    return CV_OG3_OUT_OF_MEMORY;
  }
  return append(e);
}

CV_STATUS DB::addObject(DBObject* object) {
  // Covers the failures before the entry holds the object. The object must not be null, because
  // its type is read next.
  std::unique_ptr<DBObject> owned(object);
  DBObjectType* t = object->type()->clone();
  if (!t) return CV_OG3_OUT_OF_MEMORY;
  DBObjectProxy* e = new (std::nothrow) DBObjectProxy(this, t);
  if (!e) {
    delete t;
    return CV_OG3_OUT_OF_MEMORY;
  }
  e->setImp(new (std::nothrow) DBObjectProxyImpObject(e, owned.get()));
  if (!e->imp()) {
    delete e;
    return CV_OG3_OUT_OF_MEMORY;
  }
  // The implementation now deletes the object, so ownership has to be dropped here, before append
  // can delete the entry on failure.
  owned.release();
  return append(e);
}

void DB::findAll(const DBObjectType& query, std::vector<DBObjectProxy*>& out, Test test) const {
  // Matches are added behind whatever out already holds. The pointers stay owned by the database.
  for (const auto& e : m_entries)
    if (test(query, *e->type())) out.push_back(e.get());
}

DBObjectProxy* DB::findOne(const DBObjectType& query, Test test) const {
  DBObjectProxy* found = nullptr;
  for (const auto& e : m_entries)
    if (test(query, *e->type())) {
      // A second match makes the answer ambiguous, so matches at 2 and 7 give null, just as no
      // match does.
      if (found) return nullptr;
      found = e.get();
    }
  return found;
}

CV_STATUS DB::findPackets(const DBObjectType& query, std::vector<DBObject*>& out, Test test) {
  std::vector<DBObjectProxy*> entries;
  findAll(query, entries, test);
  for (DBObjectProxy* e : entries) {
    DBObject* o = nullptr;
    CV_STATUS st = e->getObject(o);
    // Objects loaded before the failure stay in out and remain owned by their entries.
    if (st != CV_OK) return st;
    out.push_back(o);
  }
  return CV_OK;
}

CV_STATUS DB::findPacket(const DBObjectType& query, DBObject*& out, Test test) {
  out = nullptr;
  DBObjectProxy* e = findOne(query, test);
  if (!e) return CV_OK;
  return e->getObject(out);
}

// ---------------------------------------------------------------------------
// OG3PacketDB
// ---------------------------------------------------------------------------

CV_STATUS OG3PacketDB::read(CVIOBigEndianReader& r) {
  // The version is read first because DB::read treats everything from the current position on as
  // packets; if it fails, no entry is added.
  CV_STATUS st = version.read(*r.getStream());
  if (st != CV_OK) return st;
  return DB::read(r);
}

CV_STATUS OG3PacketDB::write(CVIOBigEndianWriter& w) {
  CV_STATUS st = version.write(*w.getStream());
  if (st != CV_OK) return st;
  return DB::write(w);
}

DBObjectType* OG3PacketDB::newDescriptor() const {
  OG3PacketType* t = new (std::nothrow) OG3PacketType(0, 0xFFFFFFFFu, 0xFFFFFFFFu, -1);
  if (t) t->majorVersion = t->minorVersion = 255;
  return t;
}

DBObject* OG3PacketDB::newObject(const DBObjectType& type) const {
  const OG3PacketType* t = dynamic_cast<const OG3PacketType*>(&type);
  // A descriptor of another class gives null, which the materialize methods turn into
  // CV_OG3_BAD_CONTEXT.
  return t ? newOG3Packet(*t) : nullptr;
}

}  // namespace Corvane
