// Reading a 64 MB BLOB the way a codec does: sequential reads of 4096 bytes
// through OCIStream2 with transfer buffers of 2^12, 2^16 and 2^20 bytes
// (and OCIStream with Oracle's buffering on, for comparison), beside the
// whole object fetched with one lo_get, the fastest a client can have it
// from the server. All read the same large object of a private server on a
// Unix socket of this machine, in one run; the table gives MB/s and the
// ratio to lo_get.
//   bench_georaster [repetitions]   (default 1; --benchmark_* arguments are ignored)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PgTestCluster.h"
#include "georaster/db/CVOCIConnection.h"
#include "georaster/db/OCIStream.h"

using namespace Corvane;

namespace {

// 64u << 20 is 67,108,864 bytes, so a full pass in kReadSize pieces takes at least 16,384 reads,
// plus the last one that returns 0.
constexpr uint32_t kBlobSize = 64u << 20;
constexpr uint32_t kReadSize = 4096;

// Gives the fastest of the runs, or -1 as soon as one run fails, which the table prints as FAILED.
// It needs at least one repetition, since with none the starting 1e30 would come back as a time;
// main clamps the argument for that reason.
double seconds(const std::function<bool()>& run, int repetitions) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// Fetches a new locator for the row with id 1, or null when the query fails or finds no row. The
// descriptor has to exist before the define, because the execute call fills it in.
OCILobLocator* locate(CVOCIConnection& cnx) {
  OCILobLocator* loc = nullptr;
  OCIDescriptorAlloc(cnx.getEnvH(), reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr);
  OCIStmt* s = nullptr;
  OCIHandleAlloc(cnx.getEnvH(), reinterpret_cast<void**>(&s), OCI_HTYPE_STMT, 0, nullptr);
  const char sql[] = "SELECT b FROM blobs WHERE id = 1";
  // The length leaves out the terminating zero that sizeof counts.
  OCIStmtPrepare(s, cnx.getErrorH(), reinterpret_cast<const OraText*>(sql), sizeof sql - 1, OCI_NTV_SYNTAX,
                 OCI_DEFAULT);
  OCIDefine* d = nullptr;
  // A LOB define takes the address of the locator pointer, not the locator itself, so loc must
  // stay in place until the execute is done.
  OCIDefineByPos(s, &d, cnx.getErrorH(), 1, &loc, 0, SQLT_BLOB, nullptr, nullptr, nullptr, OCI_DEFAULT);
  // An iteration count of 1 makes the execute fetch the first row too, so no separate fetch call
  // follows. An empty result gives OCI_NO_DATA, which the test below treats as a failure.
  const sword rc = OCIStmtExecute(cnx.getSvcCtxH(), s, cnx.getErrorH(), 1, 0, nullptr, nullptr, OCI_DEFAULT);
  OCIHandleFree(s, OCI_HTYPE_STMT);
  if (rc != OCI_SUCCESS) {
    OCIDescriptorFree(loc, OCI_DTYPE_LOB);
    return nullptr;
  }
  return loc;
}

// Reads the whole BLOB in kReadSize pieces and checks the bytes.
bool readThrough(OCILobStreamBase& stream, const std::vector<uint8_t>& want) {
  std::vector<uint8_t> piece(kReadSize);
  uint64_t at = 0;
  for (;;) {
    // A read may return fewer bytes than asked; the position moves by n, so short pieces are still
    // compared at the right offset.
    const uint32_t n = stream.read(piece.data(), kReadSize);
    if (n == 0) break;
    if (std::memcmp(piece.data(), want.data() + at, n) != 0) return false;
    at += n;
  }
  // A return of 0 ends the loop whatever its cause, so the total and the last error decide here. A
  // stream whose ID is exactly "ocilobstream:" must finish with error 2, any other with 0.
  return at == want.size() && stream.getLastError() == (std::strcmp(stream.getID(), "ocilobstream:") ? 0u : 2u);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 1;
  // The last argument that is not a --benchmark one wins, and text that is not a number becomes 1.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark", 11) != 0) repetitions = std::max(1, std::atoi(argv[i]));

  cvtest::PgTestDatabase db;
  if (!db.ok()) {
    std::fprintf(stderr, "no database server\n");
    return 1;
  }
  std::vector<uint8_t> bytes(kBlobSize);
  // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2 gives 0x3C.
  // Neighbouring bytes differ, so data read from a wrong offset shows up in the comparison.
  for (uint32_t i = 0; i < kBlobSize; ++i) bytes[i] = (uint8_t)(i * 2654435761u >> 24);
  const uint32_t oid = db.loCreate(bytes);
  if (oid == 0 || !db.exec("CREATE TABLE \"SCOTT\".blobs (id int, b oid); ALTER TABLE \"SCOTT\".blobs OWNER TO scott;"
                           "INSERT INTO \"SCOTT\".blobs VALUES (1, " +
                           std::to_string(oid) + ")"))
    return 1;

  CVOCIConnection cnx;
  if (cnx.initialize("scott", cvtest::pgPassword("scott").c_str(), db.instance().c_str()) != 0 || cnx.connect() != 0) {
    std::fprintf(stderr, "cannot log on\n");
    return 1;
  }

  struct Row {
    std::string name;
    double seconds;
  };
  std::vector<Row> rows;

  // The peer: one lo_get of the whole object, binary, on a plain libpq connection.
  const cvtest::PgClusterInfo& info = cvtest::testPgCluster();
  const std::string password = cvtest::pgPassword("scott");
  // The two arrays are paired by index and both end with a null entry, as PQconnectdbParams
  // requires; a new key needs its value at the same place.
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {
      info.socketDir.c_str(), info.port.c_str(), db.name().c_str(), "scott", password.c_str(), nullptr};
  PGconn* pq = PQconnectdbParams(keys, values, 0);
  const std::string id = std::to_string(oid);
  rows.push_back({"lo_get, one call", seconds(
                                          [&] {
                                            const char* p[] = {id.c_str()};
                                            // The id goes out as text, typed by the cast in the
                                            // SQL. The final 1 asks for a binary result, so the
                                            // length is the object's own size and not that of an
                                            // escaped form.
                                            PGresult* r = PQexecParams(pq, "SELECT lo_get($1::oid)", 1, nullptr, p,
                                                                       nullptr, nullptr, 1);
                                            const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK &&
                                                            (uint32_t)PQgetlength(r, 0, 0) == kBlobSize &&
                                                            std::memcmp(PQgetvalue(r, 0, 0), bytes.data(), 64) == 0;
                                            // The result owns the bytes PQgetvalue points to, so
                                            // it is cleared only after the comparison above.
                                            PQclear(r);
                                            return ok;
                                          },
                                          repetitions)});
  PQfinish(pq);

  // Against reads of 4096 bytes, these transfer buffers hold 1, 16 and 256 reads.
  for (int32_t exponent : {12, 16, 20}) {
    rows.push_back({"OCIStream2 2^" + std::to_string(exponent),
                    seconds(
                        [&] {
                          // Each repetition makes its own stream and locator, so the time covers
                          // the locator query and the open as well as the reads.
                          OCIStream2 s(exponent);
                          OCILobLocator* loc = locate(cnx);
                          return loc && s.initialize(&cnx, loc, OCI_LOB_READONLY, true, 1) == 0 && s.open() == 0 &&
                                 readThrough(s, bytes);
                        },
                        repetitions)});
  }
  rows.push_back({"OCIStream, buffering on", seconds(
                                                 [&] {
                                                   OCIStream s;
                                                   OCILobLocator* loc = locate(cnx);
                                                   return loc &&
                                                          s.initialize(&cnx, loc, OCI_LOB_READONLY, true, 1) == 0 &&
                                                          s.setBuffering(true) == 0 && s.open() == 0 &&
                                                          readThrough(s, bytes);
                                                 },
                                                 repetitions)});
  cnx.disconnect();

  std::printf("BLOB read, %u MB in reads of %u bytes, best of %d (server on a Unix socket of this machine)\n",
              kBlobSize >> 20, kReadSize, repetitions);
  std::printf("%-26s %10s %12s\n", "reader", "MB/s", "vs lo_get");
  // The lo_get row must stay first in the list, since the ratios are taken against rows[0].
  const double peer = rows[0].seconds;
  for (const Row& r : rows) {
    if (r.seconds < 0) {
      std::printf("%-26s %10s\n", r.name.c_str(), "FAILED");
      continue;
    }
    const double mbps = (kBlobSize / 1048576.0) / r.seconds;
    // The ratio is of speeds, so higher is better: 0.1 s for lo_get and 0.4 s for a stream print
    // as 640.0 MB/s and 0.25.
    std::printf("%-26s %10.1f %12.2f\n", r.name.c_str(), mbps, peer / r.seconds);
  }
  return 0;
}
