// The network client against a real HTTP(S) server on loopback (the test
// peer): the per-thread, per-host connection cache, downloads into files and
// streams, multipart posts, failures and their codes, and the transfer
// limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/CVFileHelpers.h"
#include "foundation/io/CVIOStream.h"
#include "renderengine/net/CVvNetConnection.h"
#include "support/CVTestDoubles.h"
#include "support/httppeer/HttpPeer.h"
#include "support/httppeer/NetTestHelpers.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using cvtest::HttpPeer;
using cvtest::closedPort;
using cvtest::randomBytes;
using cvtest::uniqueName;

namespace {

// The low 16 bits hold libcurl's code in hex: 0x17 is 23, 0x1C is 28 and 0x3C is 60.
constexpr HRESULT HR_CURL_COULDNT_RESOLVE_HOST = (HRESULT)0x80650006u;
constexpr HRESULT HR_CURL_COULDNT_CONNECT = (HRESULT)0x80650007u;
constexpr HRESULT HR_CURL_WRITE_ERROR = (HRESULT)0x80650017u;
constexpr HRESULT HR_CURL_OPERATION_TIMEDOUT = (HRESULT)0x8065001Cu;
constexpr HRESULT HR_CURL_PEER_FAILED_VERIFICATION = (HRESULT)0x8065003Cu;


// Everything the sink received.
struct MemorySink {
  // The stream has to be initialised before it is opened; after that the sink can be passed
  // straight to a download.
  MemorySink() {
    stream.initialize(4096, 2.0f);
    stream.open();
  }
  // Built from pointer and length, so NUL bytes inside a binary download are kept.
  std::string text() const { return std::string((const char*)stream.getBuffer(), stream.getLength()); }
  CVIODynamicMemStream stream;
};

// A sink that takes only its first limit bytes.
class ShortSink : public CVIODynamicMemStream {
 public:
  explicit ShortSink(uint32_t limit) : m_limit(limit) {
    initialize(4096, 2.0f);
    open();
  }
  uint32_t write(const uint8_t* src, uint32_t count) override {
    // With a limit of 1000 and nothing stored, a write of 16384 bytes has room for 1000 and
    // answers 1000; the next has room for 0. The inner min keeps the unsigned subtraction from
    // wrapping below zero. libcurl takes a count smaller than it offered as a write error and ends
    // the transfer.
    uint32_t room = m_limit - std::min(m_limit, getLength());
    return CVIODynamicMemStream::write(src, std::min(room, count));
  }

 private:
  uint32_t m_limit;
};


// A value of an "name: value" line of the peer's echo.
std::string echoField(const std::string& echo, const std::string& name) {
  // The search takes the first match anywhere and not just at a line start, so a name that is the
  // tail of an earlier one would match there. In "client-port: 5000\n" the value starts at 11 + 2
  // = 13, the newline is at 17, and the length is 17 - 0 - 11 - 2 = 4. On a last line without a
  // newline, substr cuts the oversized length down to the end of the text.
  size_t at = echo.find(name + ": ");
  if (at == std::string::npos) return "<none>";
  size_t end = echo.find('\n', at);
  return echo.substr(at + name.size() + 2, end - at - name.size() - 2);
}

// The settings in force, put back when the test ends.
struct SettingsGuard {
  // Copies the settings before the test changes them, so the guard must be declared ahead of
  // setNetSettings. Without it a test's limits or certificate file would stay in force for later
  // tests.
  SettingsGuard() : saved(netSettings()) {}
  ~SettingsGuard() { setNetSettings(saved); }
  CVNetSettings saved;
};

// A test with the network library started, its own temporary folder (as
// TMPDIR, where temporary downloads go) and a connection to the peer.
class NetTransfer : public ::testing::Test {
 protected:
  // TMPDIR is set before any download can ask for a temporary file, and the library is started
  // before the connection is taken.
  void SetUp() override {
    CV_REQUIRE_HTTP_PEER();
    m_tmpdir.reset(new EnvScope("TMPDIR", m_tmp.path().c_str()));
    initNetConnections();
    m_lease = CVvNetConnectionLease(peer().host().c_str());
  }
  void TearDown() override {
    // The fixture's members outlive TearDown, so the lease is given back by hand; otherwise the
    // connection would still be held when the library is stopped.
    m_lease.release();
    termNetConnections();
  }
  const HttpPeer& peer() const { return HttpPeer::get(); }
  // Borrowed from the lease and valid until TearDown releases it.
  CVvNetConnectionCurl* connection() const { return m_lease.get(); }
  // Files in the temporary folder.
  std::vector<CVFileSpec> tempFiles() const {
    std::vector<CVFileSpec> files, dirs;
    listDirectory(CVFileSpec(m_tmp.path().c_str()), files, dirs);
    return files;
  }

  // Destroyed in reverse order: the scope on TMPDIR ends before the folder that it names goes
  // away.
  IoTempDir m_tmp;
  std::unique_ptr<EnvScope> m_tmpdir;
  CVvNetConnectionLease m_lease;
};

}  // namespace

// ----------------------------------------------------------------- the cache

TEST(NetCache, OneThreadAndHostShareAConnectionUntilTheLastRelease) {
  // The cache is shared by the whole process, so sizes are compared with the one found at the
  // start and not with fixed numbers.
  size_t before = netConnectionCacheSize();
  CVvNetConnectionCurl* a = getNetConnection("img.example");
  CVvNetConnectionCurl* b = getNetConnection("img.example");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a->hasHandle());
  EXPECT_EQ(netConnectionCacheSize(), before + 1);
  // Host texts are compared exactly.
  CVvNetConnectionCurl* upper = getNetConnection("Img.example");
  EXPECT_NE(upper, a);
  EXPECT_EQ(netConnectionCacheSize(), before + 2);
  EXPECT_EQ(releaseNetConnection("Img.example"), S_OK);

  // The count for this host runs from 2 down to 1 here, up to 2 with the next get, then to 0 with
  // the two releases after it. Only at 0 does the entry leave the cache, and one release more is
  // answered with E_FAIL.
  EXPECT_EQ(releaseNetConnection("img.example"), S_OK);
  EXPECT_EQ(netConnectionCacheSize(), before + 1);  // one reference left
  // The same pointer comes back because the remaining reference kept the connection alive.
  EXPECT_EQ(getNetConnection("img.example"), a);
  EXPECT_EQ(releaseNetConnection("img.example"), S_OK);
  EXPECT_EQ(releaseNetConnection("img.example"), S_OK);
  EXPECT_EQ(netConnectionCacheSize(), before);
  EXPECT_EQ(releaseNetConnection("img.example"), E_FAIL);
  EXPECT_EQ(releaseNetConnection("never.example"), E_FAIL);
}

TEST(NetCache, EachThreadHasItsOwnConnection) {
  size_t before = netConnectionCacheSize();
  CVvNetConnectionCurl* mine = getNetConnection("shared.example");
  CVvNetConnectionCurl* theirs = nullptr;
  HRESULT strangerRelease = S_OK;
  std::thread other([&] {
    // A thread that never asked for the host cannot give back ours.
    strangerRelease = releaseNetConnection("shared.example");
    theirs = getNetConnection("shared.example");
    // The thread gives back its own reference before it ends, because afterwards no call by host
    // name could reach that entry.
    releaseNetConnection("shared.example");
  });
  other.join();
  EXPECT_EQ(strangerRelease, E_FAIL);
  // The other thread's connection is already released, so its pointer is only compared and never
  // followed. Ours was alive all the while, so the two addresses could not coincide.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(netConnectionCacheSize(), before + 1);  // ours is untouched
  // This get adds a second reference to ours, hence the two releases that follow.
  EXPECT_EQ(getNetConnection("shared.example"), mine);
  releaseNetConnection("shared.example");
  releaseNetConnection("shared.example");
  EXPECT_EQ(netConnectionCacheSize(), before);
}

// A source that took its connection on one thread and is destroyed on
// another gives it back through its entry: the connection goes, and the
// releasing thread's own connection to the same host stays in use.
TEST(NetCache, ReleaseThroughTheEntryOnAnotherThread) {
  size_t before = netConnectionCacheSize();
  CVvNetConnectionEntry* taken = nullptr;
  // The entry stays in the cache after its thread has ended, which is why two entries are counted
  // below. Joining first makes the pointer readable here.
  std::thread maker([&] { taken = takeNetConnection("moved.example"); });
  maker.join();
  CVvNetConnectionEntry* own = takeNetConnection("moved.example");
  ASSERT_NE(own, taken);
  EXPECT_EQ(netConnectionCacheSize(), before + 2);

  // A release by host name would have found this thread's own entry. The entry pointer says
  // exactly which reference is given back, whichever thread calls.
  EXPECT_EQ(releaseNetConnection(taken), S_OK);
  EXPECT_EQ(netConnectionCacheSize(), before + 1);
  EXPECT_EQ(own->count, 1);
  EXPECT_TRUE(own->connection->hasHandle());
  // An entry that is gone, or never was, changes nothing.
  EXPECT_EQ(releaseNetConnection(taken), E_FAIL);
  // The cast picks the overload; a bare nullptr would fit the host text as well.
  EXPECT_EQ(releaseNetConnection((CVvNetConnectionEntry*)nullptr), E_FAIL);
  EXPECT_EQ(netConnectionCacheSize(), before + 1);
  {
    // The lease is taken on this thread for the same host, so it joins own: the count goes from 1
    // to 2, and back to 1 at the closing brace.
    CVvNetConnectionLease lease("moved.example");
    EXPECT_EQ(lease.get(), own->connection);
    EXPECT_EQ(own->count, 2);
  }
  EXPECT_EQ(own->count, 1);
  EXPECT_EQ(releaseNetConnection(own), S_OK);
  EXPECT_EQ(netConnectionCacheSize(), before);
}

TEST(NetLibrary, StartAndStopAreCounted) {
  // Holds only if each earlier test stopped the library as often as it started it, as the fixture
  // does in SetUp and TearDown.
  ASSERT_EQ(netConnectionsStartCount(), 0);
  initNetConnections();
  initNetConnections();
  EXPECT_EQ(netConnectionsStartCount(), 2);
  termNetConnections();
  EXPECT_EQ(netConnectionsStartCount(), 1);
  termNetConnections();
  EXPECT_EQ(netConnectionsStartCount(), 0);
  termNetConnections();  // one more than started: cleans up again, stays at 0
  EXPECT_EQ(netConnectionsStartCount(), 0);
  // The library starts again afterwards.
  initNetConnections();
  // The temporary lease lives until the end of this statement, so its connection is given back
  // before the library stops.
  EXPECT_TRUE(CVvNetConnectionLease("again.example")->hasHandle());
  termNetConnections();
}

// ----------------------------------------------------------------- downloads

TEST_F(NetTransfer, DownloadIntoANewTemporaryFileOrTheGivenOne) {
  std::string bytes = randomBytes(300000, 7);
  std::string path = peer().putFile(uniqueName(), "tile.bin", bytes);

  // The spec is both input and output: without a path, handleURL picks a temporary file and stores
  // its path here.
  CVFileSpec fresh;
  ASSERT_EQ(connection()->handleURL(peer().url(path).c_str(), fresh, nullptr), S_OK);
  ASSERT_NE(fresh.getPath(), nullptr);
  EXPECT_EQ(std::string(fresh.getFileName()).substr(0, 3), "cvv");
  // rfind with position 0 can match only at the start, so this checks that the path begins with
  // the temporary folder.
  EXPECT_EQ(std::string(fresh.getPath()).rfind(m_tmp.path(), 0), 0u) << fresh.getPath();
  EXPECT_TRUE(readWholeFile(fresh.getPath()) == bytes);
  EXPECT_EQ(lastHttpStatus(), 200);

  // A spec with a path is written there, replacing what the file held.
  ASSERT_TRUE(m_tmp.write("given.bin", std::string(400000, 'x')));
  CVFileSpec given(m_tmp.file("given.bin").c_str());
  ASSERT_EQ(connection()->handleURL(peer().url(path).c_str(), given, nullptr), S_OK);
  EXPECT_STREQ(given.getPath(), m_tmp.file("given.bin").c_str());
  EXPECT_TRUE(m_tmp.read("given.bin") == bytes);
  // The fresh file and the given one. A download to a given path leaves no temporary file beside
  // it.
  EXPECT_EQ(tempFiles().size(), 2u);
}

TEST_F(NetTransfer, ErrorStatusesDeliverTheServersPage) {
  for (int status : {404, 403, 500, 503}) {
    CVFileSpec file;
    std::string url = peer().url("/status/" + std::to_string(status) + "?t=" + uniqueName());
    // The result tells only whether the transfer worked. A caller that needs to know whether the
    // server sent the thing asked for must look at lastHttpStatus as well, or it would take an
    // error page for data.
    EXPECT_EQ(connection()->handleURL(url.c_str(), file, nullptr), S_OK) << status;
    EXPECT_EQ(lastHttpStatus(), status);
    std::string page = readWholeFile(file.getPath());
    EXPECT_EQ(page.rfind("<html><head><title>" + std::to_string(status) + " ", 0), 0u) << page;
    EXPECT_NE(page.find("The test peer answered " + std::to_string(status) + "."), std::string::npos) << page;
  }
  // A missing file is the server's 404 page too.
  MemorySink sink;
  EXPECT_EQ(connection()->downloadToStream(peer().url("/files/" + uniqueName() + "/none.bin").c_str(), &sink.stream),
            S_OK);
  EXPECT_EQ(lastHttpStatus(), 404);
  EXPECT_NE(sink.text().find("<h1>Not Found</h1>"), std::string::npos);
}

// Transfers that fail answer 0x80650000 plus libcurl's code; the file named
// for the download is left there, empty.
TEST_F(NetTransfer, FailedTransfersAnswerTheLibraryCode) {
  struct Case {
    const char* what;
    std::string url;
    HRESULT expected;
  } cases[] = {
      {"unresolvable host", "http://no-such-host.invalid/x.jp2", HR_CURL_COULDNT_RESOLVE_HOST},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closedPort()) + "/x.jp2", HR_CURL_COULDNT_CONNECT},
      {"self-signed certificate", peer().httpsUrl("/echo?t=" + uniqueName()), HR_CURL_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    CVFileSpec file;
    EXPECT_EQ(connection()->handleURL(c.url.c_str(), file, nullptr), c.expected) << c.what;
    // The path is filled in even when the transfer fails, so the caller has a file to delete.
    ASSERT_NE(file.getPath(), nullptr) << c.what;
    EXPECT_EQ(readWholeFile(file.getPath()), "") << c.what;
    // No HTTP answer arrived, and the status of an earlier transfer is not carried over.
    EXPECT_EQ(lastHttpStatus(), 0) << c.what;
    // Removed here so that the count of 0 below speaks for downloadToFileStream alone.
    deleteFile(file);

    MemorySink sink;
    EXPECT_EQ(connection()->downloadToStream(c.url.c_str(), &sink.stream), c.expected) << c.what;
    // A file stream is handed out only for a download that worked, and the
    // failed one leaves no file behind.
    CVIOFileStream* stream = reinterpret_cast<CVIOFileStream*>(1);
    EXPECT_EQ(connection()->downloadToFileStream(c.url.c_str(), &stream), c.expected) << c.what;
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(tempFiles().size(), 0u) << c.what;
  }
  // The same connection still works afterwards.
  MemorySink sink;
  EXPECT_EQ(connection()->downloadToStream(peer().url("/echo?t=" + uniqueName()).c_str(), &sink.stream), S_OK);
  EXPECT_EQ(lastHttpStatus(), 200);
}

TEST_F(NetTransfer, HttpsWithTheSitesAuthorityTrusted) {
  SettingsGuard guard;
  CVNetSettings s = netSettings();
  s.caFile = peer().certificate();
  // The connection was taken in SetUp, before this change, so the certificate file has to reach a
  // connection that already exists.
  setNetSettings(s);
  MemorySink sink;
  ASSERT_EQ(connection()->downloadToStream(peer().httpsUrl("/echo?t=" + uniqueName()).c_str(), &sink.stream), S_OK);
  // The comparison needs uniqueName to answer the same text for each call within one test.
  EXPECT_EQ(echoField(sink.text(), "request"), "GET /echo?t=" + uniqueName() + " HTTP/1.1");
}

TEST_F(NetTransfer, StreamsGetTheBytesAndAShortWriteEndsTheTransfer) {
  std::string bytes = randomBytes(200000, 11);
  std::string url = peer().url(peer().putFile(uniqueName(), "a.bin", bytes));
  MemorySink sink;
  ASSERT_EQ(connection()->downloadToStream(url.c_str(), &sink.stream), S_OK);
  EXPECT_TRUE(sink.text() == bytes) << sink.text().size() << " bytes";

  ShortSink shortSink(1000);
  // The sink takes 1000 of the 200000 bytes and then answers a short count, which libcurl reports
  // as its code 23.
  EXPECT_EQ(connection()->downloadToStream(url.c_str(), &shortSink), HR_CURL_WRITE_ERROR);
  EXPECT_EQ(connection()->downloadToStream(url.c_str(), nullptr), E_INVALIDARG);

  CVIOFileStream* stream = nullptr;
  ASSERT_EQ(connection()->downloadToFileStream(url.c_str(), &stream), S_OK);
  ASSERT_NE(stream, nullptr);
  // The stream comes back closed, so the caller opens it before reading.
  EXPECT_FALSE(stream->isOpen());
  ASSERT_EQ(stream->open(), CV_OK);
  // Ten bytes more than expected, so that a file that is too long would show in the count read.
  std::string back(bytes.size() + 10, '\0');
  EXPECT_EQ(stream->read((uint8_t*)&back[0], (uint32_t)back.size()), bytes.size());
  back.resize(bytes.size());
  EXPECT_TRUE(back == bytes);
  // The spec is copied while the stream exists, because the file is checked and deleted after the
  // stream is gone.
  CVFileSpec file(stream->getFileSpec());
  EXPECT_EQ(std::string(file.getFileName()).substr(0, 3), "cvv");
  delete stream;
  EXPECT_TRUE(fileExists(file));  // the caller's to delete
  deleteFile(file);
}

// The easy handle of a thread and host keeps its TCP connection: a second
// download arrives from the same client port; another thread's connection
// has its own.
TEST_F(NetTransfer, AConnectionReusesItsTcpConnection) {
  std::string url = peer().url("/echo?t=" + uniqueName());
  MemorySink first, second, other;
  ASSERT_EQ(connection()->downloadToStream(url.c_str(), &first.stream), S_OK);
  ASSERT_EQ(connection()->downloadToStream(url.c_str(), &second.stream), S_OK);
  EXPECT_EQ(echoField(first.text(), "client-port"), echoField(second.text(), "client-port"));
  std::string host = peer().host();
  // The lease is made and ended inside the thread, so it gets that thread's own connection. The
  // captured host, url and sink are used by reference and stay alive until the join.
  std::thread t([&] {
    CVvNetConnectionLease lease(host.c_str());
    lease->downloadToStream(url.c_str(), &other.stream);
  });
  t.join();
  EXPECT_NE(echoField(other.text(), "client-port"), echoField(first.text(), "client-port"));
  // Two requests from this thread and one from the other. The trailing space ends the match at the
  // full name, so a longer name with the same beginning is not counted.
  EXPECT_EQ(peer().requestLines("/echo?t=" + uniqueName() + " ").size(), 3u);
}

TEST_F(NetTransfer, ASlowAnswerIsAbandonedBelowTheLowSpeedLimit) {
  SettingsGuard guard;
  // With the defaults a slow but steady answer arrives whole.
  MemorySink steady;
  // Six bytes at 100 ms apiece come to about 10 a second, well above the default floor of 1.
  std::string url = peer().url("/slow?bytes=6&delay_ms=100&t=" + uniqueName());
  ASSERT_EQ(connection()->downloadToStream(url.c_str(), &steady.stream), S_OK);
  EXPECT_EQ(steady.text(), "abcdef");

  CVNetSettings s = netSettings();
  s.lowSpeedBytesPerSecond = 100;
  s.lowSpeedSeconds = 1;
  setNetSettings(s);
  MemorySink stalled;
  // One byte every 500 ms is about 2 a second, under the floor of 100 set above. After a second
  // below it libcurl gives up with code 28, long before the 40 bytes could arrive.
  url = peer().url("/slow?bytes=40&delay_ms=500&t=" + uniqueName());
  EXPECT_EQ(connection()->downloadToStream(url.c_str(), &stalled.stream), HR_CURL_OPERATION_TIMEDOUT);
  EXPECT_LT(stalled.text().size(), 40u);
}

TEST(NetSettings, DefaultsLimitConnectingAndStalling) {
  CVNetSettings s;
  EXPECT_EQ(s.connectTimeoutSeconds, 30);
  // With a floor of 1 byte a second over 60 seconds, a slow transfer may run on as long as it
  // keeps moving; one that stalls is ended.
  EXPECT_EQ(s.lowSpeedBytesPerSecond, 1);
  EXPECT_EQ(s.lowSpeedSeconds, 60);
  EXPECT_EQ(s.caFile, "");
}

// ---------------------------------------------------------------------- post

TEST_F(NetTransfer, PostSendsTextAndFileSectionsThenTheNextTransferIsAGet) {
  ASSERT_TRUE(m_tmp.write("scene.xml", "<scene id=\"4\"/>"));
  ASSERT_TRUE(m_tmp.write("notes.txt", "two\nlines"));
  CVvNetConnectionCurl* c = connection();
  // Sections collect on the connection and are sent in the order they were added. Two with the
  // same name stay two parts, as the two doc parts in the answer show.
  EXPECT_EQ(c->addTextSection("title", "Lake shore"), CV_OK);
  EXPECT_EQ(c->addFileSection("doc", "text/xml", CVFileSpec(m_tmp.file("scene.xml").c_str()), "upload.xml"), CV_OK);
  // A null upload name makes the part carry the file's own name, notes.txt; the section before it
  // replaces scene.xml by upload.xml.
  EXPECT_EQ(c->addFileSection("doc", "text/plain", CVFileSpec(m_tmp.file("notes.txt").c_str()), nullptr), CV_OK);
  EXPECT_EQ(c->sections().size(), 3u);

  Corvane::testing::CVTestLogWriter* log = new Corvane::testing::CVTestLogWriter(CV_LOG_DEBUG);
  MemorySink answer;
  std::string postUrl = peer().url("/multipart?t=" + uniqueName());
  ASSERT_EQ(c->post(postUrl.c_str(), &answer.stream, log), S_OK);
  EXPECT_EQ(lastHttpStatus(), 200);
  EXPECT_EQ(answer.text(),
            "transfer-encoding: chunked\n"
            "part name=title filename=- type=- length=10\nLake shore\n"
            "part name=doc filename=upload.xml type=text/xml length=15\n<scene id=\"4\"/>\n"
            "part name=doc filename=notes.txt type=text/plain length=9\ntwo\nlines\n");
  // post uses up the sections, so a connection used again does not send them twice.
  EXPECT_TRUE(c->sections().empty());
  // libcurl's diagnostic lines went to the log, not to the terminal.
  bool sawRequest = false, sawChunked = false;
  // libcurl marks the header lines it sends with "> ". The request line is compared by its
  // beginning, the other header as a whole.
  for (const std::string& line : log->accepted()) {
    if (line.rfind("> POST /multipart?t=" + uniqueName() + " HTTP/1.1", 0) == 0) sawRequest = true;
    if (line == "> Transfer-Encoding: chunked") sawChunked = true;
  }
  EXPECT_TRUE(sawRequest);
  EXPECT_TRUE(sawChunked);
  // Remembered here to prove that the log is no longer written to once the post is over.
  size_t logged = log->calls().size();

  // The next transfer is a plain GET: no form, no chunked body, no verbosity.
  MemorySink echo;
  // The handle is kept for reuse, so what post set on it would carry over into this transfer
  // unless it were undone.
  ASSERT_EQ(c->downloadToStream(peer().url("/echo?after=" + uniqueName()).c_str(), &echo.stream), S_OK);
  EXPECT_EQ(echoField(echo.text(), "request"), "GET /echo?after=" + uniqueName() + " HTTP/1.1");
  EXPECT_EQ(echo.text().find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(echo.text().find("multipart"), std::string::npos);
  EXPECT_EQ(echoField(echo.text(), "body-length"), "0");
  EXPECT_EQ(log->calls().size(), logged);

  // A second post sends its own sections only.
  EXPECT_EQ(c->addTextSection("again", "2"), CV_OK);
  MemorySink second;
  ASSERT_EQ(c->post(postUrl.c_str(), &second.stream, nullptr), S_OK);
  EXPECT_EQ(second.text(), "transfer-encoding: chunked\npart name=again filename=- type=- length=1\n2\n");
  // Counts the two posts only: the GET between them carries the name under after=, which does not
  // contain t=.
  EXPECT_EQ(peer().requestLines("t=" + uniqueName()).size(), 2u);
  log->Release();
}

TEST_F(NetTransfer, PostLogsTheRequestLineWithoutAPasswordParameter) {
  CVvNetConnectionCurl* c = connection();
  EXPECT_EQ(c->addTextSection("title", "x"), CV_OK);
  Corvane::testing::CVTestLogWriter* log = new Corvane::testing::CVTestLogWriter(CV_LOG_DEBUG);
  MemorySink answer;
  const std::string postUrl = peer().url("/multipart?t=" + uniqueName() + "&password=hush");
  ASSERT_EQ(c->post(postUrl.c_str(), &answer.stream, log), S_OK);
  bool sawRequest = false;
  for (const std::string& line : log->accepted()) {
    // Checked on each accepted line and not just on the request line, since libcurl's diagnostics
    // could repeat the address elsewhere.
    EXPECT_EQ(line.find("hush"), std::string::npos) << line;
    // The parameter's name and its equals sign stay in the log; only the value is dropped.
    if (line.rfind("> POST /multipart?t=" + uniqueName() + "&password= HTTP/1.1", 0) == 0) sawRequest = true;
  }
  EXPECT_TRUE(sawRequest);
  log->Release();
}

TEST_F(NetTransfer, PostOfADirectoryNamesEachFileBelowIt) {
  ASSERT_EQ(mkdir(m_tmp.file("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(m_tmp.file("tree/sub").c_str(), 0755), 0);
  ASSERT_TRUE(m_tmp.write("tree/a.txt", "A"));
  ASSERT_TRUE(m_tmp.write("tree/sub/b.txt", "BB"));
  CVvNetConnectionCurl* c = connection();
  // Each file found becomes a section with the same name and type. Its file name is the path below
  // the given folder, so the deeper file is sub/b.txt and the name tree does not appear.
  ASSERT_EQ(c->addDirectorySections("files", "text/plain", CVFileSpec(m_tmp.file("tree").c_str())), CV_OK);
  MemorySink answer;
  ASSERT_EQ(c->post(peer().url("/multipart").c_str(), &answer.stream, nullptr), S_OK);
  EXPECT_EQ(answer.text(),
            "transfer-encoding: chunked\n"
            "part name=files filename=a.txt type=text/plain length=1\nA\n"
            "part name=files filename=sub/b.txt type=text/plain length=2\nBB\n");
  // A missing folder is reported at once and adds no section, so a later post would not send part
  // of a form.
  EXPECT_EQ(c->addDirectorySections("files", "text/plain", CVFileSpec(m_tmp.file("missing").c_str())), 3033);
  EXPECT_TRUE(c->sections().empty());
}

TEST_F(NetTransfer, PostFailuresAreReported) {
  CVvNetConnectionCurl* c = connection();
  // A file that is not there sends nothing.
  c->addTextSection("title", "x");
  c->addFileSection("doc", "text/plain", CVFileSpec(m_tmp.file("gone.txt").c_str()), nullptr);
  Corvane::testing::CVTestLogWriter* log = new Corvane::testing::CVTestLogWriter(CV_LOG_ERROR);
  MemorySink answer;
  std::string url = peer().url("/multipart?t=" + uniqueName());
  HRESULT hr = c->post(url.c_str(), &answer.stream, log);
  EXPECT_TRUE(FAILED(hr));
  // Only the prefix is fixed here; which libcurl code the unreadable file gives is left open. The
  // log line must name that same code, taken from the low 16 bits.
  EXPECT_EQ((uint32_t)hr & 0xFFFF0000u, 0x80650000u);
  ASSERT_FALSE(log->accepted().empty());
  EXPECT_EQ(log->accepted()[0], "Failed setting POST data: " + std::to_string((uint32_t)hr & 0xFFFF));
  // One missing file stops the whole post: the text section, good by itself, is not sent either.
  EXPECT_TRUE(peer().requestLines("t=" + uniqueName()).empty());

  // A host that cannot be reached.
  log->clear();
  c->addTextSection("title", "x");
  // The code 6 shows up twice: in the low bits of 0x80650006 and in decimal at the end of the log
  // line.
  EXPECT_EQ(c->post("http://no-such-host.invalid/multipart", &answer.stream, log), HR_CURL_COULDNT_RESOLVE_HOST);
  ASSERT_EQ(log->accepted().size(), 1u);
  EXPECT_EQ(log->accepted()[0], "libcurl easy perform failed POST operation: 6");

  // A section of a kind that cannot be sent.
  struct OddSection : CVPostSectionBase {
    OddSection() : CVPostSectionBase("odd", (Kind)7) {}
  };
  // Derives from the connection to reach its section list, since the public add methods cannot
  // make such a section. This connection is built directly and does not go through the cache.
  struct Poster : CVvNetConnectionCurl {
    void addOdd() { m_sections.emplace_back(new OddSection()); }
  } poster;
  poster.addOdd();
  log->clear();
  // The message has to get through at this level too, which shows that it is logged as an alert.
  log->setLevel(CV_LOG_ALERT);
  EXPECT_EQ(poster.post(url.c_str(), &answer.stream, log), E_FAIL);
  ASSERT_EQ(log->accepted().size(), 1u);
  EXPECT_EQ(log->accepted()[0], "Unknown POST section content type.");
  EXPECT_TRUE(peer().requestLines("t=" + uniqueName()).empty());
  log->Release();
}

TEST(NetConnection, UnsupportedOperationAlwaysFails) {
  CVvNetConnectionLease lease("any.example");
  EXPECT_EQ(lease->unsupportedOperation("http://any.example/", nullptr, nullptr), E_FAIL);
}

// ------------------------------------------------------------------- threads

// Several threads take and give back connections to several hosts, transfer
// on them, and hand entries to each other to give back. Run under
// ThreadSanitizer as well.
TEST(NetThreads, TakingTransferringAndReleasingOnManyThreads) {
  CV_REQUIRE_HTTP_PEER();
  const HttpPeer& peer = HttpPeer::get();
  initNetConnections();
  size_t before = netConnectionCacheSize();
  // These texts serve only as cache keys. Every transfer goes to the one url below, so the two
  // aliases need not resolve.
  const std::string hosts[] = {peer.host(), "localhost:" + std::to_string(peer.port()), "alias-a", "alias-b"};
  const std::string url = peer.url("/echo?t=" + uniqueName());
  // Guards the hand-off list alone. Taking, transferring and releasing happen outside it, so the
  // threads really do meet in the cache.
  std::mutex handOffLock;
  std::vector<CVvNetConnectionEntry*> handOff;
  // Workers count their failures, and the test checks the sum once they have all joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference and outlives the threads through the join.
    threads.emplace_back([&, t] {
      // Seeding with the thread's number repeats the same choices of host and hand-off in each
      // run, although the interleaving still varies.
      std::mt19937 gen(t);
      for (int i = 0; i < 12; ++i) {
        const std::string& host = hosts[gen() % 4];
        CVvNetConnectionEntry* e = takeNetConnection(host.c_str());
        // True for i = 0, 3, 6 and 9, so each thread makes 4 transfers. They are finished before
        // the entry is handed on.
        if (i % 3 == 0) {
          MemorySink sink;
          if (e->connection->downloadToStream(url.c_str(), &sink.stream) != S_OK || lastHttpStatus() != 200)
            ++failures;
        }
        if (gen() % 2 == 0) {
          std::lock_guard<std::mutex> g(handOffLock);
          // The reference goes with the pointer: after this push the thread must not use e again,
          // as another may release it at any moment.
          handOff.push_back(e);  // another thread gives it back
        } else if (releaseNetConnection(e) != S_OK) {
          ++failures;
        }
        CVvNetConnectionEntry* foreign = nullptr;
        {
          std::lock_guard<std::mutex> g(handOffLock);
          if (!handOff.empty()) {
            foreign = handOff.back();
            // Taken off the list under the lock, so that no two threads give back the same
            // reference. The release itself waits until the lock is dropped.
            handOff.pop_back();
          }
        }
        // This may be the very entry pushed a moment ago, or one from any other thread; the
        // release has to succeed either way.
        if (foreign != nullptr && releaseNetConnection(foreign) != S_OK) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // No lock is needed once the threads have joined. Whatever is still on the list must be given
  // back before the cache size is compared.
  for (CVvNetConnectionEntry* e : handOff) EXPECT_EQ(releaseNetConnection(e), S_OK);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(netConnectionCacheSize(), before);
  // Six threads with 4 transfers each make 24 requests. A transfer that was lost or sent twice
  // would change the number.
  EXPECT_EQ(peer.requestLines("/echo?t=" + uniqueName() + " ").size(), 6u * 4u);
  termNetConnections();
}
