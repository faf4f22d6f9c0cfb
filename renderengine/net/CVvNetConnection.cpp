/*
 * Runs HTTP transfers through libcurl and shares the connections among callers. A cache holds
 * counted entries keyed by thread and host: taking one reuses or makes a connection, and the last
 * release destroys it. Downloads go through one GET helper into a file or a stream, while form
 * sections queue on the connection until a post sends and drops them. Both kinds of transfer reset
 * the curl handle, apply a copy of the process-wide settings, run under the connection's transfer
 * mutex and leave the HTTP status in a per-thread variable. Starts and stops are counted, so
 * libcurl is initialised by the first start alone.
 */
#include "renderengine/net/CVvNetConnection.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/io/CVFileHelpers.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUrlRedact.h"
#include "platform/win32/winsync.h"

namespace Corvane {

namespace {

// The process-wide cache. Never destroyed, so that connections never given
// back stay reachable until the process ends and a release during exit still
// finds its lock.
struct NetCache {
  std::mutex lock;
  std::vector<CVvNetConnectionEntry*> entries;  // in the order they were made
  // Guarded by the same lock as the entries.
  int32_t startCount = 0;
};

NetCache& cache() {
  // A function-local static is built on first use and only once, even when several threads arrive
  // together.
  static NetCache* c = new NetCache();
  return *c;
}

// Has its own lock, so reading settings at the start of a transfer never waits for the connection
// cache.
struct SettingsHolder {
  std::mutex lock;
  CVNetSettings settings;
};

SettingsHolder& settingsHolder() {
  static SettingsHolder* h = new SettingsHolder();
  return *h;
}

// Per thread, so a transfer elsewhere cannot overwrite the status a caller is about to read. Both
// get and post set it to 0 before they start; 0 afterwards means no HTTP response code was
// obtained.
thread_local long t_lastHttpStatus = 0;

// A null host equals only another null host, so connections taken without a host form their own
// group. The comparison is case-sensitive: "Example" and "example" get separate entries.
bool sameHost(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool entryMatches(const CVvNetConnectionEntry* e, uint32_t thread, const char* host) {
  return e->thread == thread && sameHost(e->host, host);
}

// Also takes a half-built entry, since delete and free both accept null. The host comes from
// strdup, hence free and not delete. Callers run this after releasing the cache lock, because
// closing a connection can take time.
void destroyEntry(CVvNetConnectionEntry* e) {
  delete e->connection;
  std::free(e->host);
  delete e;
}

// Lowers the count of entries[i] (the cache lock held); answers the entry to
// destroy, once the lock is released, when it was the last reference.
CVvNetConnectionEntry* releaseLocked(NetCache& c, size_t i) {
  CVvNetConnectionEntry* e = c.entries[i];
  // With a count of 2 the first release leaves 1 and the entry stays cached; the second reaches 0
  // and takes it out of the list.
  if (--e->count > 0) return nullptr;
  c.entries.erase(c.entries.begin() + (ptrdiff_t)i);
  return e;
}

// fwrite counts whole items, libcurl expects bytes, hence the multiplication. A result below size
// * count makes libcurl stop the transfer with a write error.
size_t writeToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// Claims every byte as consumed, so libcurl carries on while the response body is dropped.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool startsWithNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// libcurl's verbose lines go to the post's log at level 7 ("* " text,
// "> " sent headers, "< " received headers), never to standard error, and
// credentials in headers never go anywhere.
int debugToLog(CURL*, curl_infotype type, char* data, size_t size, void* log) {
  CVLogger logger(static_cast<CVIOLogWriterInf*>(log));
  if (logger.writer() == nullptr || logger.writer()->getLevel() < CV_LOG_DEBUG) return 0;
  const char* mark = type == CURLINFO_TEXT ? "* " : type == CURLINFO_HEADER_OUT ? "> "
                     : type == CURLINFO_HEADER_IN ? "< " : nullptr;
  // Body and TLS data have no mark and are not logged.
  if (mark == nullptr) return 0;
  try {
    std::string text(data, size);
    size_t start = 0;
    // One call may bring several lines, so each is logged separately. "Host: a\r\nAccept:
    // b\r\n\r\n" gives two log lines: the carriage returns are cut and the empty last line is
    // skipped.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // Only header lines are tested for these names. "Authorization: Basic abc" becomes
      // "Authorization: [redacted]", keeping the header's own spelling because the prefix is cut
      // from the line itself.
      if (type != CURLINFO_TEXT) {
        static const char* const secret[] = {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
        for (const char* s : secret)
          if (startsWithNoCase(line, s)) line = line.substr(0, std::strlen(s)) + " [redacted]";
      }
      // The request line and redirects carry the URL, which may name a password.
      if (mayHoldUrlPassword(line.c_str())) line = redactUrlPassword(line.c_str());
      // The line is passed as an argument, never as the format, so a percent sign in a URL is
      // printed as it stands.
      logger.debug("%s%s", mark, line.c_str());
    }
  } catch (const std::bad_alloc&) {
  }
  // The exception is swallowed above because it must not travel through libcurl's C frames;
  // running out of memory costs log lines, not the transfer.
  return 0;
}

}  // namespace

// ------------------------------------------------------------------ settings

CVNetSettings netSettings() {
  // Returns a copy taken under the lock, so a transfer works with one consistent set even if
  // setNetSettings runs meanwhile. Changes take effect from the next transfer.
  SettingsHolder& h = settingsHolder();
  std::lock_guard<std::mutex> g(h.lock);
  return h.settings;
}

void setNetSettings(const CVNetSettings& settings) {
  SettingsHolder& h = settingsHolder();
  std::lock_guard<std::mutex> g(h.lock);
  h.settings = settings;
}

long lastHttpStatus() { return t_lastHttpStatus; }

// ------------------------------------------------------------- start and stop

void initNetConnections() {
  NetCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  // Done under the lock, so a second thread starting at the same time waits until libcurl is
  // ready.
  if (c.startCount == 0) curl_global_init(CURL_GLOBAL_ALL);
  ++c.startCount;
}

void termNetConnections() {
  NetCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  // The count never drops below 0. At -1 the next start would not see 0 and would skip
  // curl_global_init.
  if (c.startCount > 0) --c.startCount;
  if (c.startCount == 0) curl_global_cleanup();
}

int32_t netConnectionsStartCount() {
  NetCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return c.startCount;
}

// ---------------------------------------------------------------- the cache

bool CVvNetConnectionEntry::matches(const char* h) const { return entryMatches(this, GetCurrentThreadId(), h); }

// Each successful call adds one reference that must be given back through either form of
// releaseNetConnection. Throws CVUtilException when memory runs out and never returns null.
CVvNetConnectionEntry* takeNetConnection(const char* host) {
  NetCache& c = cache();
  uint32_t thread = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(c.lock);
    for (CVvNetConnectionEntry* e : c.entries) {
      if (entryMatches(e, thread, host)) {
        ++e->count;
        return e;
      }
    }
  }
  // Only this thread can make an entry that matches this thread, so making
  // it outside the lock races with nobody.
  CVvNetConnectionEntry* e = new (std::nothrow) CVvNetConnectionEntry{1, nullptr, nullptr, thread};
  if (e == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  e->connection = new (std::nothrow) CVvNetConnectionCurl();
  if (host != nullptr) e->host = strdup(host);
  bool stored = false;
  // A connection whose curl handle could not be made is still stored; its transfers then answer
  // E_FAIL.
  if (e->connection != nullptr && (host == nullptr || e->host != nullptr)) {
    try {
      std::lock_guard<std::mutex> g(c.lock);
      c.entries.push_back(e);
      stored = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!stored) {
    destroyEntry(e);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  return e;
}

// The entry is looked up by address and not read until found, so one that is no longer listed
// yields E_FAIL. Unlike the release by host, this works from any thread.
HRESULT releaseNetConnection(CVvNetConnectionEntry* entry) {
  NetCache& c = cache();
  CVvNetConnectionEntry* dead = nullptr;
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = std::find(c.entries.begin(), c.entries.end(), entry);
    if (entry == nullptr || it == c.entries.end()) return E_FAIL;
    dead = releaseLocked(c, (size_t)(it - c.entries.begin()));
  }
  if (dead != nullptr) destroyEntry(dead);
  return S_OK;
}

// Counts a reference just as takeNetConnection does, but hands out no entry. The caller gives it
// back by host, on the same thread.
CVvNetConnectionCurl* getNetConnection(const char* host) { return takeNetConnection(host)->connection; }

// Finds only entries of the calling thread, so it must run on the thread that took the connection,
// with the same host spelling. E_FAIL when there is no such entry.
HRESULT releaseNetConnection(const char* host) {
  NetCache& c = cache();
  uint32_t thread = GetCurrentThreadId();
  CVvNetConnectionEntry* dead = nullptr;
  {
    std::lock_guard<std::mutex> g(c.lock);
    size_t i = 0;
    while (i < c.entries.size() && !entryMatches(c.entries[i], thread, host)) ++i;
    if (i == c.entries.size()) return E_FAIL;
    dead = releaseLocked(c, i);
  }
  if (dead != nullptr) destroyEntry(dead);
  return S_OK;
}

// Counts entries, not references: a connection taken twice by one thread counts once.
size_t netConnectionCacheSize() {
  NetCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return c.entries.size();
}

// ------------------------------------------------------------ form sections

CVPostSectionFile::CVPostSectionFile(const char* name, const char* type, const CVFileSpec& p, const char* file)
    : CVPostSectionBase(name, FILE_SECTION), path(p) {
  if (file != nullptr) fileName.reset(new std::string(file));
  if (type != nullptr) contentType.reset(new std::string(type));
}

CVvNetConnection::~CVvNetConnection() {}

// Sections are kept in the order added and are sent by the next post on this connection.
CV_STATUS CVvNetConnection::addTextSection(const char* name, const char* contents) {
  try {
    m_sections.emplace_back(new CVPostSectionText(name, contents));
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// Only the path is recorded here. The file is not opened until the post, so it must still exist
// then.
CV_STATUS CVvNetConnection::addFileSection(const char* name, const char* contentType, const CVFileSpec& path,
                                           const char* fileName) {
  try {
    std::unique_ptr<CVPostSectionBase> s(new CVPostSectionFile(name, contentType, path, fileName));
    if (static_cast<CVPostSectionFile*>(s.get())->path.getPath() == nullptr && path.getPath() != nullptr)
      return CV_OUT_OF_MEMORY;  // the path copy failed
    m_sections.push_back(std::move(s));
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// Adds one file section per file found below the directory, all under the same field name. A
// failure part way leaves the sections already added in the queue.
CV_STATUS CVvNetConnection::addDirectorySections(const char* name, const char* contentType, const CVFileSpec& dir) {
  std::vector<CVFileSpec> files;
  CV_STATUS status = listFilesRecursive(dir, files);
  if (status != CV_OK) return status;
  const char* dirText = dir.getPath() != nullptr ? dir.getPath() : "";
  for (const CVFileSpec& f : files) {
    std::string relative;
    bool named = false;
    try {
      std::string path(f.getPath() != nullptr ? f.getPath() : "");
      path = path.substr(0, 1028);
      size_t at = *dirText != '\0' ? path.find(dirText) : std::string::npos;
      if (at != std::string::npos) {
        size_t start = at + std::strlen(dirText);
        // The separator after the directory is dropped: for directory "/data/in" and file
        // "/data/in/a/b.txt" the section's file name becomes "a/b.txt".
        if (start < path.size() && (path[start] == '/' || path[start] == '\\')) ++start;
        relative = path.substr(start);
        named = true;
      }
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
    // When the directory's text is not found in the path, null is passed and the post falls back
    // to the file's own name.
    status = addFileSection(name, contentType, f, named ? relative.c_str() : nullptr);
    if (status != CV_OK) return status;
  }
  return CV_OK;
}

// ---------------------------------------------------------- the connection

CVvNetConnectionCurl::CVvNetConnectionCurl() : m_handle(curl_easy_init()) {}

CVvNetConnectionCurl::~CVvNetConnectionCurl() {
  if (m_handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

// Must come before a transfer's own options, because the reset inside clears everything set
// earlier. The first option that fails stops the rest, and its code is returned. The settings copy
// may die on return, since libcurl copies string options.
int CVvNetConnectionCurl::applyCommonOptions(const char* url) {
  CURL* h = static_cast<CURL*>(m_handle);
  CVNetSettings s = netSettings();
  // Keeps the live connections and the name and TLS session caches.
  curl_easy_reset(h);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url);
  // No signals: several threads transfer at once, and a time-out must never
  // raise SIGALRM in the host.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Zero or a negative value leaves libcurl's default in force.
  if (rc == CURLE_OK && s.connectTimeoutSeconds > 0)
    rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connectTimeoutSeconds);
  // Both values are needed: the transfer is aborted when it stays below the given speed for the
  // given number of seconds.
  if (rc == CURLE_OK && s.lowSpeedBytesPerSecond > 0 && s.lowSpeedSeconds > 0) {
    rc = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, s.lowSpeedBytesPerSecond);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, s.lowSpeedSeconds);
  }
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to carry the name of the host in the URL.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK && !s.caFile.empty()) rc = curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
  return rc;
}

// The caller must hold m_transferMutex and have checked m_handle. An HTTP error is not a curl
// error here: a 404 leaves rc at CURLE_OK and its body goes to the write function, so callers that
// care must read lastHttpStatus.
HRESULT CVvNetConnectionCurl::get(const char* url, size_t (*write)(char*, size_t, size_t, void*), void* data) {
  CURL* h = static_cast<CURL*>(m_handle);
  t_lastHttpStatus = 0;
  int rc = applyCommonOptions(url);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, data);
  if (rc == CURLE_OK) rc = curl_easy_perform(h);
  long status = 0;
  // Asked for even after a failed transfer, since the status line may have arrived before the
  // failure.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) t_lastHttpStatus = status;
  return netResultOfCurlCode(rc);
}

size_t CVvNetConnectionCurl::writeToStream(char* data, size_t size, size_t count, void* sink) {
  CVIOStreamInf* stream = static_cast<CVIOStreamInf*>(sink);
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    // The stream takes a 32-bit length, so larger blocks are split: 0x50000000 bytes go out as
    // 0x40000000 and then 0x10000000.
    uint32_t piece = (uint32_t)std::min<size_t>(total - done, 0x40000000u);
    uint32_t n = stream->write(reinterpret_cast<const uint8_t*>(data + done), piece);
    done += n;
    // A short write ends the loop, and the smaller total returned makes libcurl abort the
    // transfer.
    if (n < piece) break;
  }
  return done;
}

// With an empty path a temporary file is made and its name is handed back through file, even when
// the transfer then fails. Removing it is left to the caller.
HRESULT CVvNetConnectionCurl::handleURL(const char* url, CVFileSpec& file, CVIOLogWriterInf*) {
  CVMutexLock lock(&m_transferMutex);
  if (m_handle == nullptr) return E_FAIL;
  if (file.getPath() == nullptr || *file.getPath() == '\0') {
    makeTempFile(CVFileSpec(), "cvvcnx", file);
    if (file.getPath() == nullptr || *file.getPath() == '\0') return E_FAIL;
  }
  FILE* f = openFile(file, "wb");
  if (f == nullptr) return E_FAIL;
  HRESULT hr = get(url, &writeToFile, f);
  // A failed flush loses bytes as a failed write does.
  if (std::fclose(f) != 0 && SUCCEEDED(hr)) hr = netResultOfCurlCode(CURLE_WRITE_ERROR);
  return hr;
}

HRESULT CVvNetConnectionCurl::downloadToStream(const char* url, CVIOStreamInf* sink) {
  // One transfer at a time on the handle, whichever thread calls.
  CVMutexLock lock(&m_transferMutex);
  if (m_handle == nullptr) return E_FAIL;
  if (sink == nullptr) return E_INVALIDARG;
  return get(url, &CVvNetConnectionCurl::writeToStream, sink);
}

// Downloads into a new temporary file and opens that for reading. On success the caller owns the
// stream; on every failure *out is null and the file is deleted.
HRESULT CVvNetConnectionCurl::downloadToFileStream(const char* url, CVIOFileStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CVFileSpec file;
  HRESULT hr = handleURL(url, file, nullptr);
  if (FAILED(hr)) {
    // Nobody else knows the file's name.
    if (file.getPath() != nullptr) deleteFile(file);
    return hr;
  }
  CVIOFileStream* stream = new (std::nothrow) CVIOFileStream();
  if (stream == nullptr) {
    deleteFile(file);
    return E_OUTOFMEMORY;
  }
  CV_STATUS status = stream->initialize(file, "rb");
  if (status != CV_OK) {
    delete stream;
    deleteFile(file);
    // Puts the status into the low bits of a failure HRESULT: status 5 becomes 0x80040005.
    return (HRESULT)(status | 0x80040000u);
  }
  *out = stream;
  return S_OK;
}

// Sends the queued sections as a multipart form, in order. The response body goes to sink, or is
// dropped when sink is null. A curl failure is carried in rc, an unknown section kind in answer;
// either one skips the transfer but still reaches the cleanup at the end.
HRESULT CVvNetConnectionCurl::post(const char* url, CVIOStreamInf* sink, CVIOLogWriterInf* log) {
  CVMutexLock lock(&m_transferMutex);
  CVLogger logger(log);
  // The sections go with this post, whatever becomes of it.
  struct DropSections {
    std::vector<std::unique_ptr<CVPostSectionBase>>& sections;
    // Declared after the lock and so destroyed before it: the list is emptied while the mutex is
    // still held, on every return path.
    ~DropSections() { sections.clear(); }
  } drop{m_sections};
  if (m_handle == nullptr) return E_FAIL;
  CURL* h = static_cast<CURL*>(m_handle);
  t_lastHttpStatus = 0;

  // Both start as null so that the cleanup at the end can run whichever step failed.
  curl_slist* headers = nullptr;
  curl_mime* form = nullptr;
  int rc = applyCommonOptions(url);
  HRESULT answer = S_OK;
  if (rc == CURLE_OK) {
    headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    rc = headers != nullptr ? curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) : CURLE_OUT_OF_MEMORY;
  }
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &debugToLog);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_DEBUGDATA, log);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  if (rc == CURLE_OK) {
    int set = curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    // A write function is set even without a sink, because libcurl would otherwise write the body
    // to the WRITEDATA pointer as a FILE.
    if (set == CURLE_OK)
      set = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink != nullptr ? &CVvNetConnectionCurl::writeToStream : &discard);
    if (set != CURLE_OK) {
      logger.error("Failed setting POST data: %d", set);
      rc = set;
    }
  }
  if (rc == CURLE_OK) {
    form = curl_mime_init(h);
    if (form == nullptr) rc = CURLE_OUT_OF_MEMORY;
  }
  for (size_t i = 0; rc == CURLE_OK && answer == S_OK && i < m_sections.size(); ++i) {
    const CVPostSectionBase* s = m_sections[i].get();
    curl_mimepart* part = curl_mime_addpart(form);
    if (part == nullptr) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    rc = curl_mime_name(part, s->name.c_str());
    if (rc != CURLE_OK) break;
    if (s->kind == CVPostSectionBase::TEXT_SECTION) {
      rc = curl_mime_data(part, static_cast<const CVPostSectionText*>(s)->contents.c_str(), CURL_ZERO_TERMINATED);
    } else if (s->kind == CVPostSectionBase::FILE_SECTION) {
      const CVPostSectionFile* f = static_cast<const CVPostSectionFile*>(s);
      // Records the path only; libcurl reads the contents while the transfer runs.
      rc = curl_mime_filedata(part, f->path.getAnsiPath());
      // Must follow curl_mime_filedata, which sets a remote file name of its own that this call
      // replaces.
      if (rc == CURLE_OK)
        rc = curl_mime_filename(part, f->fileName ? f->fileName->c_str() : f->path.getFileName());
      if (rc == CURLE_OK && f->contentType) rc = curl_mime_type(part, f->contentType->c_str());
      if (rc != CURLE_OK) logger.error("Failed setting POST data: %d", rc);
    } else {
      logger.alert("Unknown POST section content type.");
      answer = E_FAIL;
    }
  }
  if (rc == CURLE_OK && answer == S_OK) {
    rc = curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    if (rc == CURLE_OK) {
      rc = curl_easy_perform(h);
      if (rc != CURLE_OK) logger.error("libcurl easy perform failed POST operation: %d", rc);
      long status = 0;
      if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) t_lastHttpStatus = status;
    }
  }
  // Nothing of this post stays set on the handle: the next transfer is a
  // plain, quiet GET.
  curl_easy_reset(h);
  // Freed only after the reset, when the handle no longer refers to the form or the header list.
  // Both calls accept null.
  curl_mime_free(form);
  curl_slist_free_all(headers);
  if (answer != S_OK) return answer;
  return netResultOfCurlCode(rc);
}

HRESULT CVvNetConnectionCurl::unsupportedOperation(const char*, void*, void*) { return E_FAIL; }

}  // namespace Corvane
