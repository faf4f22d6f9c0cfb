// Filling the browse dialog's object list for 10,000 GeoRaster objects: the
// object query on a plain libpq connection (the same SQL text, every value
// read as text), the same query through the Oracle-call layer with the
// browse protocol (scrollable cursor, last row, row count, prefetch, then
// every row), and the dialog's whole fill (query, 64-bit ids, list rows).
// All on one private server on a Unix socket of this machine, in one run;
// the table gives rows per second and the time relative to libpq. The
// server's work (two XPath evaluations per object) is in every figure.
//   bench_browsecommand [repetitions [objects]]   (defaults 1 and 10000; --benchmark_* arguments are ignored)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PgTestCluster.h"
#include "browsecommand/catalogue/CVBrowseCatalogue.h"
#include "browsecommand/dialogs/CVBrowseDialog.h"
#include "georaster/db/CVOCIConnection.h"

using namespace Corvane;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark", 11) != 0) numbers.push_back(std::max(1, std::atoi(argv[i])));
  const int repetitions = numbers.size() > 0 ? numbers[0] : 1;
  const int objects = numbers.size() > 1 ? numbers[1] : 10000;

  cvtest::PgTestDatabase db;
  if (!db.ok()) {
    std::fprintf(stderr, "no database server\n");
    return 1;
  }
  // Objects in ten raster data tables, ids above 2^31, all CV-OG3.
  const std::string n = std::to_string(objects);
  if (!db.exec("ALTER TABLE \"SCOTT\".\"IMAGES\" DISABLE TRIGGER images_sysdata; "
               "INSERT INTO \"SCOTT\".\"IMAGES\" SELECT i, 'o' || i, mdsys.sdo_georaster(20001, NULL, "
               "'RDT_' || (i % 10), 2147483648 + i * 7919, XMLPARSE(DOCUMENT "
               "'<georasterMetadata xmlns=\"http://xmlns.oracle.com/spatial/georaster\"><objectInfo><ID>scene ' || i "
               "|| '</ID></objectInfo><rasterInfo><compression><type>CV-OG3</type></compression></rasterInfo>"
               "</georasterMetadata>')) FROM generate_series(1, " +
               n + ") i; ANALYZE \"SCOTT\".\"IMAGES\""))
    return 1;

  CVOCIConnection cnx;
  if (cnx.initialize("scott", cvtest::pgPassword("scott").c_str(), db.instance().c_str()) != 0 || cnx.connect() != 0) {
    std::fprintf(stderr, "cannot log on\n");
    return 1;
  }
  const CVBrowseTable table{"SCOTT", "IMAGES"};

  struct Row {
    std::string name;
    double seconds;
  };
  std::vector<Row> rows;

  // The peer: the same statement on a plain libpq connection.
  const cvtest::PgClusterInfo& info = cvtest::testPgCluster();
  const std::string password = cvtest::pgPassword("scott");
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {
      info.socketDir.c_str(), info.port.c_str(), db.name().c_str(), "scott", password.c_str(), nullptr};
  PGconn* pq = PQconnectdbParams(keys, values, 0);
  const std::string sql = browseObjectsSQL(postgresDialect(), "SCOTT", "IMAGES", "RASTER");
  rows.push_back({"libpq, one query", seconds(
                                          [&] {
                                            PGresult* r = PQexec(pq, sql.c_str());
                                            bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == objects;
                                            long long sum = 0;
                                            size_t bytes = 0;
                                            for (int i = 0; ok && i < PQntuples(r); ++i) {
                                              sum += std::strtoll(PQgetvalue(r, i, 0), nullptr, 10);
                                              bytes += std::strlen(PQgetvalue(r, i, 1)) + std::strlen(PQgetvalue(r, i, 2));
                                            }
                                            PQclear(r);
                                            return ok && sum > 0 && bytes > 0;
                                          },
                                          repetitions)});
  PQfinish(pq);

  rows.push_back({"browse query, our layer", seconds(
                                                 [&] {
                                                   int count = 0;
                                                   const CV_STATUS st = queryBrowseObjects(
                                                       cnx, table, "RASTER", [&](const CVBrowseObject& o) -> CV_STATUS {
                                                         count += o.rasterId > 0 ? 1 : 0;
                                                         return CV_OK;
                                                       });
                                                   return st == 0 && count == objects;
                                                 },
                                                 repetitions)});

  BrowseState state;
  CVBrowseDialog dialog(state, cnx, nullptr);
  dialog.onInit();  // one table, one column: the list is filled once here
  rows.push_back({"object list fill", seconds(
                                          [&] {
                                            return dialog.fillObjectList() == 0 &&
                                                   dialog.listView(IDC_BROWSE_OBJECTS)->rows.size() == (size_t)objects;
                                          },
                                          repetitions)});
  cnx.disconnect();

  std::printf("Browse object list, %d objects, best of %d (server on a Unix socket of this machine)\n", objects,
              repetitions);
  std::printf("%-26s %12s %10s %14s\n", "reader", "rows/s", "ms", "time vs libpq");
  const double peer = rows[0].seconds;
  for (const Row& r : rows) {
    if (r.seconds < 0) {
      std::printf("%-26s %12s\n", r.name.c_str(), "FAILED");
      continue;
    }
    std::printf("%-26s %12.0f %10.1f %14.2f\n", r.name.c_str(), objects / r.seconds, r.seconds * 1000,
                r.seconds / peer);
  }
  return 0;
}
