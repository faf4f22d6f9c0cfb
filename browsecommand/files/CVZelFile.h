// The reference-list file of a GeoRaster object: a one-line text file whose
// line is an oracle URL naming the database, the user, the raster data
// table and the raster id, which the reference-list plug-in later hands to
// the rendering engine and the GeoRaster decoder.
//
// The database text is what the user typed at the login: host[:port]/
// instance, or a bare instance (then the host is the placeholder
// "no.host"). The URL reads
//   oracle://user@host[:port]/rasterDataTable/rasterId.georaster?v=1&i=instance[&p=protected]
// (host in lower case, the port only when one was typed, no percent-
// encoding). p is the password enciphered by the engine's password cipher
// under the fields the engine derives its key from when it reads the URL:
// the host as the URL carries it (none for "no.host"), the port (0 when
// none), instance, user, raster data table and raster id. Be aware that p is
// obfuscation, not protection: the cipher's secret is built in, and every
// other key input stands in the same line, so whoever has the program and
// the file has the password. Callers that need no stored password pass
// null, and the engine then asks for it.
//
// The file lies in the user's application-data folder, under
// "Corvane/ArcMap Plug-in for Spatial Tessel", named
// "db-host,port,instance,rasterDataTable,rasterId.zel" (the host as typed,
// port 1521 when none was typed; no user, so every user of one object
// shares the file). Names come from the database and the user, so in the
// file name '/', '\', '%' and control characters are written as '%' and two
// hex digits: a name can never leave the folder or name another file. Values
// that the URL cannot carry unchanged (a user with '@' or ':', a raster data
// table with '?', an instance with '&', a line end anywhere...) write no
// file, because the engine would read another object from it.
//
// The file is created with mode 0600 (it may hold p), written whole under a
// temporary name and renamed over an earlier file of that name only once
// complete, so a failed write never leaves an empty or half file.
#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// The typed database text, split: host before the first '/', the port after
// the first ':' of the host part, the instance after the first '/'.
struct CVDatabaseText {
  std::string host;  // "no.host" when the text has no '/'
  bool hasHost = false;
  bool hasPort = false;
  int32_t port = 0;  // atoi of the port text; 0 without one
  std::string instance;
};
CVDatabaseText splitDatabaseText(const char* database);

// "db-host,port,instance,rasterDataTable,rasterId.zel", escaped as above.
std::string zelFileName(const CVDatabaseText& database, const char* rasterDataTable, int64_t rasterId);

// The folder of the files: the application-data folder with
// "Corvane/ArcMap Plug-in for Spatial Tessel", made when missing; false
// when it cannot be told or made.
bool zelFolder(std::string& out);

// The URL line for the object (without its line feed); false when a key or
// the cipher fails, or the values cannot travel in the URL unchanged.
// password null: no p.
bool zelUrl(const char* user, const char* password, int64_t rasterId, const char* rasterDataTable,
            const char* database, std::string& out);

// Writes the file and returns its full path as a new text the caller frees
// (free), or null when nothing was written (a null raster data table or
// database, a URL that cannot be made, a path longer than MAX_PATH - 1, a
// folder or file that cannot be made or written). password null: the URL
// carries no p. An earlier file of the name is replaced.
char* writeZelFile(const char* user, const char* password, int64_t rasterId, const char* rasterDataTable,
                   const char* database);

}  // namespace Corvane
