// The packet database: opening a file indexes it (headers read, bodies
// skipped); a body is read and turned into a packet object the first time it
// is asked for. Writing walks the entries in order, copying unread bodies from
// the source, serialising loaded objects, or letting a delegate produce them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "waveletcodec/og3/OG3Packet.h"

namespace Corvane {

class DB;
class DBObjectProxy;

// Produces the body of an entry added for writing.
class DBIndirectStreamDelegate {
 public:
  virtual ~DBIndirectStreamDelegate() {}
  virtual CV_STATUS writeBody(CVIOStreamInf& stream) = 0;
};

class DBObjectProxyImp {
 public:
  explicit DBObjectProxyImp(DBObjectProxy* entry) : m_entry(entry) {}
  virtual ~DBObjectProxyImp() {}
  virtual DBObjectProxyImp* clone(DBObjectProxy* entry) const = 0;
  virtual CV_STATUS materialize(DBObject*& out) = 0;
  virtual DBObject* loadedObject() const = 0;
  virtual CV_STATUS writeBody(CVIOBigEndianWriter& w) = 0;
  // Header, body, patched length.
  CV_STATUS write(CVIOBigEndianWriter& w);

 protected:
  DBObjectProxy* m_entry;
};

// Where an indexed body lies in the source stream.
struct DBBodySource {
  CVIOStreamInf* stream = nullptr;  // not owned
  int64_t position = 0;
  uint64_t length = 0;
  // Copies the body from the source (to its end for OG3_LENGTH_TO_END).
  // 2001 when the source holds fewer bytes than the body claims.
  CV_STATUS copyTo(CVIOBigEndianWriter& w) const;
};

class DBObjectProxyImpStream : public DBObjectProxyImp {
 public:
  DBObjectProxyImpStream(DBObjectProxy* entry, const DBBodySource& src) : DBObjectProxyImp(entry), m_src(src) {}
  DBObjectProxyImp* clone(DBObjectProxy* entry) const override;
  CV_STATUS materialize(DBObject*& out) override;
  DBObject* loadedObject() const override { return nullptr; }
  CV_STATUS writeBody(CVIOBigEndianWriter& w) override { return m_src.copyTo(w); }
  const DBBodySource& source() const { return m_src; }

 private:
  DBBodySource m_src;
};

class DBObjectProxyImpObject : public DBObjectProxyImp {
 public:
  // src, when given, is where the object was read from: a class that cannot
  // serialise itself (planeset, opaque, embedded image) is written back by
  // copying those bytes.
  DBObjectProxyImpObject(DBObjectProxy* entry, DBObject* object, const DBBodySource* src = nullptr);
  ~DBObjectProxyImpObject() override { delete m_object; }
  DBObjectProxyImp* clone(DBObjectProxy* entry) const override;
  CV_STATUS materialize(DBObject*& out) override {
    out = m_object;
    return CV_OK;
  }
  DBObject* loadedObject() const override { return m_object; }
  CV_STATUS writeBody(CVIOBigEndianWriter& w) override;

 private:
  DBObject* m_object;
  bool m_hasSource = false;
  DBBodySource m_src;
};

class DBObjectProxyImpIndirectStream : public DBObjectProxyImp {
 public:
  // The delegate is shared by every clone of the entry and deleted with the
  // last one.
  DBObjectProxyImpIndirectStream(DBObjectProxy* entry, std::shared_ptr<DBIndirectStreamDelegate> delegate)
      : DBObjectProxyImp(entry), m_delegate(std::move(delegate)) {}
  DBObjectProxyImp* clone(DBObjectProxy* entry) const override;
  CV_STATUS materialize(DBObject*& out) override;
  DBObject* loadedObject() const override { return nullptr; }
  CV_STATUS writeBody(CVIOBigEndianWriter& w) override;

 private:
  std::shared_ptr<DBIndirectStreamDelegate> m_delegate;
};

// One entry of a database.
class DBObjectProxy {
 public:
  // Takes ownership of type; the implementation is set with setImp.
  DBObjectProxy(DB* db, DBObjectType* type) : m_db(db), m_type(type) {}
  virtual ~DBObjectProxy() {
    delete m_imp;
    delete m_type;
  }
  DBObjectProxy(const DBObjectProxy&) = delete;
  DBObjectProxy& operator=(const DBObjectProxy&) = delete;

  // A copy with a cloned descriptor and implementation; null when out of
  // memory.
  DBObjectProxy* clone(DB* db) const;
  virtual bool compare(const DBObjectProxy& other) const;
  // The object, loaded on first use; 2012 when it cannot be kept.
  virtual CV_STATUS getObject(DBObject*& out);
  CV_STATUS write(CVIOBigEndianWriter& w) { return m_imp->write(w); }

  void setImp(DBObjectProxyImp* imp) {
    delete m_imp;
    m_imp = imp;
  }
  DB* db() const { return m_db; }
  DBObjectType* type() const { return m_type; }
  DBObjectProxyImp* imp() const { return m_imp; }

 private:
  DB* m_db;
  DBObjectType* m_type;
  DBObjectProxyImp* m_imp = nullptr;
};

class DB {
 public:
  typedef bool (*Test)(const DBObjectType& query, const DBObjectType& entry);

  DB() {}
  virtual ~DB() {}
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  virtual bool compare(const DB& other) const;
  // Indexes the rest of the stream. The entries made before a failure stay.
  virtual CV_STATUS read(CVIOBigEndianReader& r);
  virtual CV_STATUS write(CVIOBigEndianWriter& w);
  virtual DBObjectType* newDescriptor() const = 0;
  virtual DBObject* newObject(const DBObjectType& type) const = 0;

  CV_STATUS append(DBObjectProxy* entry);
  // Appends an entry (descriptor cloned) whose body the delegate writes.
  CV_STATUS addIndirect(const DBObjectType& type, std::shared_ptr<DBIndirectStreamDelegate> delegate);
  // Appends an entry holding object (owned from then on, even on failure).
  CV_STATUS addObject(DBObject* object);

  static bool defaultTest(const DBObjectType& q, const DBObjectType& e) { return q.matches(e); }
  void findAll(const DBObjectType& query, std::vector<DBObjectProxy*>& out, Test test = defaultTest) const;
  DBObjectProxy* findOne(const DBObjectType& query, Test test = defaultTest) const;
  CV_STATUS findPackets(const DBObjectType& query, std::vector<DBObject*>& out, Test test = defaultTest);
  // Null (status 0) unless exactly one entry matches.
  CV_STATUS findPacket(const DBObjectType& query, DBObject*& out, Test test = defaultTest);

  size_t size() const { return m_entries.size(); }
  DBObjectProxy* entry(size_t i) const { return m_entries[i].get(); }

  void setProgressDelegate(CVIProgressDelegate* d) { m_progress = d; }
  void setInterruptDelegate(CVIInterruptDelegate* d) { m_interrupt = d; }

 protected:
  std::vector<std::unique_ptr<DBObjectProxy>> m_entries;
  CVIProgressDelegate* m_progress = nullptr;
  CVIInterruptDelegate* m_interrupt = nullptr;
};

class OG3PacketDB : public DB {
 public:
  // Signature first (2001 short, 2006 wrong magic or version), then packets.
  CV_STATUS read(CVIOBigEndianReader& r) override;
  CV_STATUS write(CVIOBigEndianWriter& w) override;
  // Kind 0, keys and image id -1, version bytes 255.
  DBObjectType* newDescriptor() const override;
  DBObject* newObject(const DBObjectType& type) const override;

  OG3FileVersion version;
};

}  // namespace Corvane
