// The network client: every transfer of the engine's remote data sources and
// of the catalog mirror tools goes through a connection of this cache.
//
// A connection wraps one libcurl easy handle, so that the TCP and TLS
// sessions, the name cache and keep-alive connections of a thread's talk to a
// host are made once and reused. The cache keeps one connection per thread and
// host text (not port or scheme), shared by reference count.
//
// Callers' contract:
// - Start the network library with initNetConnections before the first
//   transfer and stop it with termNetConnections (counted; the engine does
//   both in its constructor and destructor).
// - Take a connection with takeNetConnection (or getNetConnection) and give it
//   back exactly once. A connection may be used from any thread; transfers on
//   one connection are serialised by its transfer mutex. Give it back through
//   the entry it came from (releaseNetConnection(entry), or a
//   CVvNetConnectionLease): the entry is the connection's, whichever thread
//   gives it back. releaseNetConnection(host) finds the calling thread's own
//   entry and is only right on the thread that took it.
// - An HTTP error status is no transfer failure: the body the server sent (an
//   error page) is delivered like any answer, and lastHttpStatus tells the
//   caller which status came with it.
// - A failed transfer answers 0x80650000 plus the libcurl code (0x80650006:
//   host not found, 0x8065003C: the peer's certificate was refused); a missing
//   easy handle or an unusable local file answers E_FAIL.
// - Certificates are always verified. Transfers give up when the connection
//   cannot be made within the connect time-out, or when less than the
//   low-speed limit arrives for the low-speed time (CVNetSettings).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVUtils.h"
#include "platform/win32/wintypes.h"

namespace Corvane {

// The transfer limits of every connection, read at the start of each
// transfer.
struct CVNetSettings {
  // Seconds allowed to resolve the host and make the connection (TLS
  // included); 0 leaves libcurl's own 300 s.
  long connectTimeoutSeconds = 30;
  // A transfer that moves fewer than lowSpeedBytesPerSecond for
  // lowSpeedSeconds in a row is abandoned (0x8065001C); either 0: never.
  long lowSpeedBytesPerSecond = 1;
  long lowSpeedSeconds = 60;
  // A PEM file of certificate authorities to trust in place of the system's
  // (a site's own authority); empty: the system's.
  std::string caFile;
};
// A copy of the settings in force (thread-safe).
CVNetSettings netSettings();
// Replaces them for every later transfer.
void setNetSettings(const CVNetSettings& settings);

// The answer of a failed transfer.
constexpr HRESULT CV_NET_RESULT_BASE = (HRESULT)0x80650000u;
inline HRESULT netResultOfCurlCode(int code) { return code == 0 ? S_OK : (HRESULT)(0x80650000u + (uint32_t)code); }

// The HTTP status of the calling thread's last transfer (the status line the
// server answered, 404 for a missing page), 0 when that transfer got no
// answer.
long lastHttpStatus();

// Starts the network library on the first call (counted); thread-safe.
void initNetConnections();
// Counts a call of initNetConnections off; cleans the library up when the
// count reaches 0 or was 0 already. Cached connections stay.
void termNetConnections();
// How many initNetConnections calls are not yet counted off.
int32_t netConnectionsStartCount();

// One section of a multipart form.
class CVPostSectionBase {
 public:
  enum Kind : int32_t { TEXT_SECTION = 0, FILE_SECTION = 1 };
  CVPostSectionBase(const char* name, Kind kind) : name(name ? name : ""), kind(kind) {}
  virtual ~CVPostSectionBase() {}

  std::string name;
  int32_t kind;
};

class CVPostSectionText : public CVPostSectionBase {
 public:
  CVPostSectionText(const char* name, const char* contents)
      : CVPostSectionBase(name, TEXT_SECTION), contents(contents ? contents : "") {}
  std::string contents;
};

class CVPostSectionFile : public CVPostSectionBase {
 public:
  CVPostSectionFile(const char* name, const char* contentType, const CVFileSpec& path, const char* fileName);
  // Null pointers are kept as "none given".
  std::unique_ptr<std::string> fileName;
  std::unique_ptr<std::string> contentType;
  CVFileSpec path;
};

// A connection to one host. The form sections collected by the add
// operations are sent, and dropped, by the next post.
class CVvNetConnection {
 public:
  CVvNetConnection() {}
  CVvNetConnection(const CVvNetConnection&) = delete;
  CVvNetConnection& operator=(const CVvNetConnection&) = delete;
  virtual ~CVvNetConnection();

  // Downloads url into file: into a new temporary file ("cvv...tmp" in the
  // temporary folder) when file holds no path, whose path file then keeps;
  // the file stays on disk either way. log is not used.
  virtual HRESULT handleURL(const char* url, CVFileSpec& file, CVIOLogWriterInf* log) = 0;
  // Downloads url into the sink's write operation.
  virtual HRESULT downloadToStream(const char* url, CVIOStreamInf* sink) = 0;
  // Downloads url into a new temporary file and hands out a file stream over
  // it, initialised with "rb" but not opened; the caller owns stream and
  // file. A failed download leaves no file behind.
  virtual HRESULT downloadToFileStream(const char* url, CVIOFileStream** out) = 0;
  // Posts the collected sections as a multipart form (chunked), the answer
  // into the sink; libcurl's diagnostic lines go to log at level 7.
  virtual HRESULT post(const char* url, CVIOStreamInf* sink, CVIOLogWriterInf* log) = 0;
  // Always E_FAIL.
  virtual HRESULT unsupportedOperation(const char* url, void* first, void* second) = 0;

  // 0, or 8 when the section cannot be made (nothing is added then).
  CV_STATUS addTextSection(const char* name, const char* contents);
  // fileName null: the last component of path.
  CV_STATUS addFileSection(const char* name, const char* contentType, const CVFileSpec& path,
                           const char* fileName);
  // A file section for every file below dir (depth first), each named by its
  // path relative to dir; the first failure ends it and is answered.
  CV_STATUS addDirectorySections(const char* name, const char* contentType, const CVFileSpec& dir);

  const std::vector<std::unique_ptr<CVPostSectionBase>>& sections() const { return m_sections; }

 protected:
  std::vector<std::unique_ptr<CVPostSectionBase>> m_sections;
};

class CVvNetConnectionCurl : public CVvNetConnection {
 public:
  CVvNetConnectionCurl();
  ~CVvNetConnectionCurl() override;

  HRESULT handleURL(const char* url, CVFileSpec& file, CVIOLogWriterInf* log) override;
  HRESULT downloadToStream(const char* url, CVIOStreamInf* sink) override;
  HRESULT downloadToFileStream(const char* url, CVIOFileStream** out) override;
  HRESULT post(const char* url, CVIOStreamInf* sink, CVIOLogWriterInf* log) override;
  HRESULT unsupportedOperation(const char* url, void* first, void* second) override;

  // libcurl's write callback into a CVIOStreamInf: the bytes the sink took
  // (fewer end the transfer with libcurl's write error).
  static size_t writeToStream(char* data, size_t size, size_t count, void* sink);

  bool hasHandle() const { return m_handle != nullptr; }

 private:
  // A GET of url into write(data); the handle starts from a clean state, so
  // nothing an earlier transfer set (a form, headers, verbosity) carries over.
  HRESULT get(const char* url, size_t (*write)(char*, size_t, size_t, void*), void* data);
  // The options every transfer sets.
  int applyCommonOptions(const char* url);

  void* m_handle;  // CURL*
  CVMutex m_transferMutex;
};

// A cache entry; its fields change only under the cache's lock.
struct CVvNetConnectionEntry {
  int32_t count;  // references handed out and not yet given back
  char* host;     // the host text it was made for (exact copy), or null
  CVvNetConnectionCurl* connection;
  uint32_t thread;  // the thread that made it

  // The calling thread made it, and for this host text (byte for byte; two
  // null texts are equal).
  bool matches(const char* host) const;
};

// The calling thread's entry for host (made when it has none), with one more
// reference; never null. Throws CVUtilException(8) when out of memory.
CVvNetConnectionEntry* takeNetConnection(const char* host);
// Gives back one reference of entry; the last destroys the connection. S_OK,
// or E_FAIL (nothing changes) for an entry that is not in the cache.
HRESULT releaseNetConnection(CVvNetConnectionEntry* entry);
// takeNetConnection's connection.
CVvNetConnectionCurl* getNetConnection(const char* host);
// Gives back one reference of the calling thread's entry for host: S_OK, or
// E_FAIL when this thread holds none.
HRESULT releaseNetConnection(const char* host);
// Entries in the cache, of every thread.
size_t netConnectionCacheSize();

// One reference of an entry, given back when the lease ends.
class CVvNetConnectionLease {
 public:
  CVvNetConnectionLease() {}
  // Throws CVUtilException(8) when out of memory.
  explicit CVvNetConnectionLease(const char* host) : m_entry(takeNetConnection(host)) {}
  ~CVvNetConnectionLease() { release(); }
  CVvNetConnectionLease(CVvNetConnectionLease&& other) noexcept : m_entry(other.m_entry) { other.m_entry = nullptr; }
  CVvNetConnectionLease& operator=(CVvNetConnectionLease&& other) noexcept {
    if (this != &other) {
      release();
      m_entry = other.m_entry;
      other.m_entry = nullptr;
    }
    return *this;
  }
  CVvNetConnectionLease(const CVvNetConnectionLease&) = delete;
  CVvNetConnectionLease& operator=(const CVvNetConnectionLease&) = delete;

  // The entry's connection, null for an empty lease.
  CVvNetConnectionCurl* get() const { return m_entry ? m_entry->connection : nullptr; }
  CVvNetConnectionCurl* operator->() const { return get(); }
  explicit operator bool() const { return m_entry != nullptr; }
  void release() {
    if (m_entry != nullptr) releaseNetConnection(m_entry);
    m_entry = nullptr;
  }

 private:
  CVvNetConnectionEntry* m_entry = nullptr;
};

}  // namespace Corvane
