// The mirror traversal: walks a Tessel Server's catalogs, folders and images
// through the catalog client and builds a local directory tree that mirrors
// them. For each image it writes a reference-list file (image name + ".zel"),
// and as the flags ask a world file (".zlw"), an ERDAS IMAGINE ".aux" file
// and an ArcXML map file (".axl"); per folder one ".axl" for all its images,
// per georeferenced catalog an index reference-list file.
//
// The reference-list file is what the raster-format plug-in and the
// rendering engine open: one line, no line end, holding
//   http://SERVER/corvane/vexil/getimage?cat=CATALOG&item=/PATH/NAME
// with the server's names as they are, except that '%', '&', '#', '+' and
// control characters are percent-encoded so that they cannot end or split a
// value (ordinary names, spaces included, stay byte for byte).
//
// Callers' contract:
// - The traversal works in the process's current directory and changes it
//   while it runs: nothing else in the process may rely on the current
//   directory meanwhile. After a success it is back where it started; after
//   a failure it stays where the failure happened.
// - It runs on the thread that initialised the mirror (the client's
//   connection is that thread's).
// - Names come from the server. A catalog, folder or image whose name is
//   empty, "." or "..", or holds '/', '\' or a control character never
//   becomes a path: it is skipped with a warning, so nothing is ever written
//   outside the mirror's root.
// - The first failing step ends the run and its status comes back unchanged
//   through every level: the client's result for a transfer or listing, the C
//   library's error number for a file, createDirectory's status for a
//   directory, -1 for a directory that cannot be entered. A failed catalog
//   index, .aux or .axl file is logged and the run goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/com/CVvNavigator.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "mirror/common/CVCSClient.h"

namespace Corvane {

enum CVCSMirrorFlags : uint8_t {
  CVCS_MIRROR_ZEL = 1,          // reference-list files (both programs always set it)
  CVCS_MIRROR_WORLD = 2,        // world files
  CVCS_MIRROR_AXL = 4,          // ArcXML files, per image and per folder
  CVCS_MIRROR_GEOREF_ONLY = 8,  // only images with an EPSG code
  CVCS_MIRROR_AUX = 16,         // .aux files
};

// "mirror" with a folder but no catalog.
constexpr CV_STATUS CVCS_MIRROR_NO_CATALOG = 3;
// The item path of a catalog's index image.
extern const char* const CVCS_CATALOG_INDEX;  // "vexil-catalog-index"

// Whether a name from the server can be one component of a local path.
bool isSafeMirrorName(const std::string& name);
// The mirror's root folder for a host text: its first ':' becomes '_' and
// separators become '_' too, so it is one folder ("srv:8080" gives
// "srv_8080").
std::string mirrorRootName(const std::string& host);
// The URL a reference-list file holds (see above).
std::string zelFileUrl(const char* server, const char* catalog, const char* item);

// Writes the reference-list file: 0, or the C library's error number when it
// cannot be opened or written (logged as "error writing to " + path).
CV_STATUS writeZelFile(const char* server, const char* catalog, const CVFileSpec& target, const char* item,
                       CVIOLogWriterInf* log);
// Six lines of "%f": x resolution, 0, 0, y resolution, upper-left x,
// upper-left y (the centre of the upper-left pixel). 0 or the error number.
CV_STATUS writeWorldFile(const CVFileSpec& target, const CVCSImageInfo& info, CVIOLogWriterInf* log);
// The ArcXML 1.1 map of the reference-list files (names relative to the
// current directory, which becomes the workspace): 0 (nothing is written for
// an empty list) or the error number. Attribute values are XML-escaped.
CV_STATUS makeAXL(const CVFileSpec& target, const CVvPoint& lowerLeft, const CVvPoint& upperRight,
                  const std::vector<std::string>& zelFiles, int32_t epsg, CVIOLogWriterInf* log = nullptr);
// The MAPUNITS of an AXL file for a coordinate system: "meters" or "feet" for
// a projected EPSG system in those units, else "decimal_degrees".
const char* axlMapUnits(int32_t epsg);
// The geographic corners of an image: lower-left (upper-left x, upper-left
// y + height x y resolution) and upper-right (upper-left x + width x x
// resolution, upper-left y).
void imageExtent(const CVCSImageInfo& info, CVvPoint& lowerLeft, CVvPoint& upperRight);

class CVCSMirror {
 public:
  CVCSMirror() {}
  CVCSMirror(const CVCSMirror&) = delete;
  CVCSMirror& operator=(const CVCSMirror&) = delete;

  // Keeps the log writer and initialises the client: 0 or 1.
  int32_t init(const char* host, CVIOLogWriterInf* log);
  void setFlags(uint8_t flags) { m_flags = flags; }
  uint8_t getFlags() const { return m_flags; }

  // No catalog and no folder: the whole server, into a root folder named
  // after the host. A catalog: that catalog from folder (null: "/"), with its
  // subfolders when recursive, into the current directory. A folder without
  // a catalog: CVCS_MIRROR_NO_CATALOG, and nothing happens.
  CV_STATUS mirror(const char* catalog, const char* folder, bool recursive);

  CVCSClient m_client;

 private:
  CV_STATUS mirrorServer();
  CV_STATUS mirrorCatalogIndex(const CVCSItem& catalog);
  CV_STATUS traverseFolder(const std::string& catalog, const std::string& folder, bool recursive);
  // Makes the folder name (with parents) and enters it.
  CV_STATUS enterDirectory(const std::string& name);
  // Goes back to dir.
  CV_STATUS returnTo(const CVFileSpec& dir);
  // Writes image.aux, keeping an earlier one when the new one fails.
  CV_STATUS writeImageAux(const std::string& name, const CVCSImageInfo& info);
  bool skipUnsafe(const char* what, const std::string& name) const;

  CVIOLogWriterInf* m_log = nullptr;
  uint8_t m_flags = CVCS_MIRROR_ZEL;
};

}  // namespace Corvane
