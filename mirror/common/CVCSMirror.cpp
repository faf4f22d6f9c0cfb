/*
 * Walks the catalogs, folders and images that the catalog client lists and writes small text files
 * for them into a matching local directory tree. mirror() picks the whole server or one catalog,
 * and traverseFolder() then handles one folder and calls itself for each subfolder. All output
 * files are named relative to the process's current directory, so each descent through
 * enterDirectory() has to be paired with returnTo() before the next sibling is handled. The free
 * functions build the text of one file each and hand it to writeTextFile(), which reports and logs
 * file errors in one place. A failing status is passed up at once, which leaves the current
 * directory where the failure happened.
 */
#include "mirror/common/CVCSMirror.h"

#include <ogr_spatialref.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "browsecommand/auxfile/CVAuxFile.h"
#include "foundation/io/CVFileHelpers.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVNumberText.h"
#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/georef/CVIGeoRef.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

// Used in two roles: as the item asked of the server and as the base name of the local index
// files, so a change affects both the request and the names on disk.
const char* const CVCS_CATALOG_INDEX = "vexil-catalog-index";

namespace {

// What a failed change of directory answers (the C library's chdir result).
constexpr CV_STATUS kChangeDirectoryFailed = (CV_STATUS)-1;
// How deep folders are mirrored. The depth comes from the server's answers
// and each level is a recursion and a directory level here, so a server
// that lists a subfolder in every folder must not run the stack out.
constexpr long kMaxFolderDepth = 128;

// The C library's error number of a failed file operation, never 0.
CV_STATUS fileError() { return errno != 0 ? (CV_STATUS)errno : (CV_STATUS)EIO; }

// Writes text into the file at target ("w"): 0 or the error number, logged
// as "error writing to " + path.
CV_STATUS writeTextFile(const CVFileSpec& target, const std::string& text, CVIOLogWriterInf* log) {
  // Cleared first so that fileError() reports this call's failure and not a number left by an
  // earlier one; if nothing sets errno, the answer falls back to EIO.
  errno = 0;
  FILE* f = openFile(target, "w");
  CV_STATUS status = CV_OK;
  if (f == nullptr) {
    status = fileError();
  } else {
    errno = 0;
    // The flush pushes the buffered bytes out while the error can still be read; without it a full
    // disk might show up only at the close. An empty text counts as written, since 0 bytes were
    // asked for and 0 returned.
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (!written) status = fileError();
    // The file is closed on both paths, but a close error is taken only when nothing failed
    // before, so the first error number is the one that is returned.
    if (std::fclose(f) != 0 && status == CV_OK) status = fileError();
  }
  if (status != CV_OK) {
    std::string what = std::string("error writing to ") + (target.getPath() ? target.getPath() : "");
    CVLogger(log).logStatusText(status, what.c_str());
  }
  return status;
}

// Query values of a reference-list URL: the characters that would end or
// split a value are percent-encoded, everything else stays as it is.
bool zelMustEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%' || c == '&' || c == '#' || c == '+'; }

// '%' itself has to be escaped too, otherwise a name that contains "%41" would read back as "A".
// For example "A&B" becomes "A%26B", while "/maps/my file" stays as it is.
std::string zelValue(const char* value) { return percentEncode(value, zelMustEscape); }

// An XML attribute value: the markup characters as entities, line ends and
// tabs as character references, other control characters (which XML cannot
// hold) as '?'.
std::string xmlAttribute(const std::string& text) {
  // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass through
  // unchanged; as a signed char they would be negative and fall under the c < 0x20 test.
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += (c < 0x20 || c == 0x7F) ? '?' : (char)c;
    }
  }
  return out;
}

// Six decimals, so 0.5 gives "0.500000"; smaller digits are lost, which limits how fine a
// resolution or coordinate the files can hold.
std::string fixed6(double v) { return formatFixed(v, 6); }

// The folder AXL's name: the catalog for "/", else the folder's last
// component, with its extension replaced by "axl".
std::string folderAxlName(const std::string& catalog, const std::string& folder) {
  // For "/maps/north.v2/" the trailing slash goes, the last component is "north.v2", and the text
  // after its last dot is replaced, giving "north.axl". A name without a dot gets the extension
  // added: catalog "world" gives "world.axl".
  std::string name;
  if (folder == "/" || folder.empty()) {
    name = catalog;
  } else {
    // The size test keeps a folder made of slashes only from being stripped to nothing.
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    size_t slash = f.rfind('/');
    name = slash == std::string::npos ? f : f.substr(slash + 1);
  }
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name + ".axl" : name.substr(0, dot + 1) + "axl";
}

// Adds the slash only when the folder doesn't end in one: "/" and "a" give "/a", "/a" and "b" give
// "/a/b". An empty folder gives "/a", so the result is rooted there as well.
std::string joinItemPath(const std::string& folder, const std::string& name) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

// The image's extension starts with "pgx" in any case.
bool isPgxName(const std::string& name) {
  // Only the text after the last dot counts and only its first three letters: "a.PGX2" matches,
  // "a.pgx.tif" and "a.pg" don't.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  return ext.size() >= 3 && std::tolower((unsigned char)ext[0]) == 'p' &&
         std::tolower((unsigned char)ext[1]) == 'g' && std::tolower((unsigned char)ext[2]) == 'x';
}

// The smallest rectangle holding both: lower-left is its minimum, upper-right
// its maximum corner.
struct Extent {
  // Tells an empty box from one that really touches the origin. Without it the initial 0,0 corners
  // would stretch every box to include the point 0,0.
  bool started = false;
  CVvPoint lowerLeft{0.0, 0.0};
  CVvPoint upperRight{0.0, 0.0};

  // The two corners may come in any order, because each axis is sorted on its own: (0, 10) and (5,
  // 2) give lower-left (0, 2) and upper-right (5, 10). This matters for images whose y resolution
  // is positive, where the computed lower-left lies above the upper-right.
  void add(const CVvPoint& a, const CVvPoint& b) {
    double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
    double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
    if (!started) {
      lowerLeft = {minX, minY};
      upperRight = {maxX, maxY};
      started = true;
      return;
    }
    lowerLeft = {std::min(lowerLeft.x, minX), std::min(lowerLeft.y, minY)};
    upperRight = {std::max(upperRight.x, maxX), std::max(upperRight.y, maxY)};
  }
};

}  // namespace

// ----------------------------------------------------------------- the files

bool isSafeMirrorName(const std::string& name) {
  // The two dot names are refused because they would mean the current or the parent directory and
  // lead the traversal out of its place in the tree.
  if (name.empty() || name == "." || name == "..") return false;
  // Both separators are refused whatever the platform. Bytes from 0x80 up are accepted, so names
  // in UTF-8 can be mirrored, and an embedded zero byte is caught by the c < 0x20 test.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Only the first colon is replaced, so "a:b:c" gives "a_b:c". The result goes to enterDirectory()
// directly and doesn't pass through skipUnsafe().
std::string mirrorRootName(const std::string& host) {
  std::string root = host;
  size_t colon = root.find(':');
  if (colon != std::string::npos) root[colon] = '_';
  for (char& c : root)
    if (c == '/' || c == '\\') c = '_';
  return root;
}

// Catalog and item are escaped but the server text isn't, so a port such as "srv:8080" stays
// readable in the URL. A null server leaves the host part empty.
std::string zelFileUrl(const char* server, const char* catalog, const char* item) {
  return std::string("http://") + (server ? server : "") + "/corvane/vexil/getimage?cat=" + zelValue(catalog) +
         "&item=" + zelValue(item);
}

// The argument order differs from zelFileUrl(): the target stands between catalog and item, and
// both texts are plain char pointers, so a swap of the two would compile.
CV_STATUS writeZelFile(const char* server, const char* catalog, const CVFileSpec& target, const char* item,
                       CVIOLogWriterInf* log) {
  return writeTextFile(target, zelFileUrl(server, catalog, item), log);
}

// The order of the six values is fixed by the world file format, and the two zeros are the
// rotation terms. The y resolution keeps its sign, so a north-up image has a negative fourth line.
CV_STATUS writeWorldFile(const CVFileSpec& target, const CVCSImageInfo& info, CVIOLogWriterInf* log) {
  std::string text;
  for (double v : {info.xres, 0.0, 0.0, info.yres, info.x, info.y}) text += fixed6(v) + "\n";
  return writeTextFile(target, text, log);
}

// Looking a code up in the EPSG data is done once per code and kept for the life of the process,
// failed lookups included. The returned pointers are string literals, so callers may keep them
// without owning anything.
const char* axlMapUnits(int32_t epsg) {
  static const char* const kDegrees = "decimal_degrees";
  if (epsg == 0) return kDegrees;
  static std::mutex lock;
  static std::map<int32_t, const char*> known;
  {
    // The lock is held only for the map and not during the lookup. Two threads may therefore look
    // up the same code at once, which does no harm because both store the same answer.
    std::lock_guard<std::mutex> g(lock);
    auto it = known.find(epsg);
    if (it != known.end()) return it->second;
  }
  const char* units = kDegrees;
  {
    // Must be alive for as long as srs is used, hence the enclosing block; srs is declared after
    // it and so is destroyed first.
    CVIGeoSection section(true);
    OGRSpatialReference srs;
    if (section.status() == CV_OK && srs.importFromEPSG(epsg) == OGRERR_NONE && srs.IsProjected()) {
      // Metres per unit of the projection. The international foot (0.3048) and the US survey foot
      // (about 0.3048006096) differ by roughly 6.1e-7, within the 1e-6 tolerance, so both become
      // "feet". Any other unit keeps the default.
      double metres = srs.GetLinearUnits();
      if (std::fabs(metres - 1.0) < 1e-9)
        units = "meters";
      else if (std::fabs(metres - 0.3048) < 1e-6 || std::fabs(metres - 0.3048006096012192) < 1e-9)
        units = "feet";
    }
  }
  std::lock_guard<std::mutex> g(lock);
  known[epsg] = units;
  return units;
}

// An empty list is a success without a file, which lets traverseFolder() call this for folders
// where no image qualified. The corners are written as given, so callers sort them first through
// Extent.
CV_STATUS makeAXL(const CVFileSpec& target, const CVvPoint& lowerLeft, const CVvPoint& upperRight,
                  const std::vector<std::string>& zelFiles, int32_t epsg, CVIOLogWriterInf* log) {
  if (zelFiles.empty()) return CV_OK;
  // Read at the time of the call, so the current directory must already be the one that holds the
  // listed files; the workspace element below points there.
  CVFileSpec here;
  getCurrentDirectory(here);
  const std::string code = std::to_string(epsg);
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
  t += "<ARCXML version=\"1.1\">\n";
  t += "   <CONFIG>\n";
  t += "      <ENVIRONMENT>\n";
  t += "         <LOCALE country=\"US\" language=\"en\" variant=\"\" />\n";
  t += "         <UIFONT color=\"0,0,0\" name=\"dialog\" size=\"12\" style=\"regular\" />\n";
  t += "         <SCREEN dpi=\"96\" />\n";
  t += "      </ENVIRONMENT>\n";
  t += "      <MAP>\n";
  t += "         <PROPERTIES>\n";
  t += "            <ENVELOPE minx=\"" + fixed6(lowerLeft.x) + "\" miny=\"" + fixed6(lowerLeft.y) + "\" maxx=\"" +
       fixed6(upperRight.x) + "\" maxy=\"" + fixed6(upperRight.y) + "\" name=\"Initial_Extent\" />\n";
  t += std::string("            <MAPUNITS units=\"") + axlMapUnits(epsg) + "\" />\n";
  // Code 0 stands for no known coordinate system. The filter, feature and layer elements are then
  // left out together, and axlMapUnits() answers decimal degrees.
  if (epsg != 0) {
    t += "            <FILTERCOORDSYS id=\"" + code + "\" />\n";
    t += "            <FEATURECOORDSYS id=\"" + code + "\" />\n";
  }
  t += "         </PROPERTIES>\n";
  t += "         <WORKSPACES>\n";
  // The workspace name has to stay the same text as in each DATASET below, since that is how a
  // layer finds its directory.
  t += "            <ZELWORKSPACE directory=\"" + xmlAttribute(here.getPath() ? here.getPath() : "") +
       "\" name=\"jai_ws-0\" />\n";
  t += "         </WORKSPACES>\n";
  // Layer ids are the list positions from 0, so they are unique within one map. The same escaped
  // file name serves as the layer's title and as its dataset.
  for (size_t i = 0; i < zelFiles.size(); ++i) {
    const std::string name = xmlAttribute(zelFiles[i]);
    t += "         <LAYER type=\"image\" name=\"" + name + "\" visible=\"true\" id=\"" + std::to_string(i) + "\">\n";
    t += "            <DATASET name=\"" + name + "\" type=\"image\" workspace=\"jai_ws-0\" />\n";
    if (epsg != 0) t += "            <COORDSYS id=\"" + code + "\" />\n";
    t += "         </LAYER>\n";
  }
  t += "      </MAP>\n";
  t += "   </CONFIG>\n";
  t += "</ARCXML>\n\n";
  return writeTextFile(target, t, log);
}

// The navigator takes the image size from props and the placement from the four numbers, so init()
// comes before setSpatialDomain(), and both before the corners are read.
void imageExtent(const CVCSImageInfo& info, CVvPoint& lowerLeft, CVvPoint& upperRight) {
  CVvGeoNavigator navigator;
  navigator.init(info.props);
  navigator.setSpatialDomain(info.x, info.y, info.xres, info.yres);
  navigator.getLowerLeft(lowerLeft, CVV_SPACE_GEO);
  navigator.getUpperRight(upperRight, CVV_SPACE_GEO);
}

// ------------------------------------------------------------- the traversal

int32_t CVCSMirror::init(const char* host, CVIOLogWriterInf* log) {
  // The writer is kept as a plain pointer and never freed here, so it must outlive the runs of
  // this mirror. Null is accepted, as the direct use in traverseFolder() checks for it.
  m_log = log;
  int32_t status = m_client.init(host, log);
  CVLogger(log).logStatus((CV_STATUS)status, "Initializing connection to %s", host ? host : "");
  return status;
}

// Without a catalog the recursive argument has no effect, because the whole server is mirrored
// with all subfolders. With a catalog no directory is made for it: files go straight into the
// current directory.
CV_STATUS CVCSMirror::mirror(const char* catalog, const char* folder, bool recursive) {
  if (catalog == nullptr) return folder == nullptr ? mirrorServer() : CVCS_MIRROR_NO_CATALOG;
  return traverseFolder(catalog, folder != nullptr ? folder : "/", recursive);
}

// True means the caller must pass over the entry, which is why the loops use it directly as the
// condition of a continue.
bool CVCSMirror::skipUnsafe(const char* what, const std::string& name) const {
  if (isSafeMirrorName(name)) return false;
  CVLogger(m_log).warning("skipping the %s \"%s\": its name cannot be a file name here", what, name.c_str());
  return true;
}

// The name is relative to the current directory, so the caller must stand in the parent. Creating
// comes before entering, and a failure of either leaves the process where it was.
CV_STATUS CVCSMirror::enterDirectory(const std::string& name) {
  CVLogger logger(m_log);
  CV_STATUS status = createDirectory(CVFileSpec(name.c_str()), true);
  logger.logStatus(status, "creating output directory %s", name.c_str());
  if (status != CV_OK) return status;
  status = ::chdir(name.c_str()) == 0 ? CV_OK : kChangeDirectoryFailed;
  logger.logStatus(status, "changing to output directory %s", name.c_str());
  return status;
}

CV_STATUS CVCSMirror::returnTo(const CVFileSpec& dir) {
  const char* path = dir.getPath() ? dir.getPath() : "";
  // An empty path, left when the current directory could not be determined, is answered as a
  // failure without a call to chdir.
  CV_STATUS status = *path != '\0' && ::chdir(path) == 0 ? CV_OK : kChangeDirectoryFailed;
  CVLogger(m_log).logStatus(status, "moving back to directory %s", path);
  return status;
}

// Nothing below the host's root folder is touched until that folder could be entered. The position
// is taken first because the last step needs it to go back.
CV_STATUS CVCSMirror::mirrorServer() {
  CVLogger logger(m_log);
  CVFileSpec start;
  getCurrentDirectory(start);
  CV_STATUS status = enterDirectory(mirrorRootName(m_client.getHost()));
  if (status != CV_OK) return status;

  logger.info("Getting catalogs from server");
  CVCSItemList catalogs;
  status = m_client.getCatalogs(catalogs);
  logger.logStatus(status, "%s (%s)", "getting catalogs", "m_client.getCatalogs(cats)");
  if (status != CV_OK) return status;

  for (const CVCSItem& catalog : catalogs) {
    if (skipUnsafe("catalog", catalog.name)) continue;
    CVFileSpec root;
    // Taken before entering the catalog's folder, so that the next catalog is created beside it
    // and not inside it.
    getCurrentDirectory(root);
    if ((status = enterDirectory(catalog.name)) != CV_OK) return status;
    // The result is dropped on purpose: the index is an extra, and mirrorCatalogIndex() answers
    // CV_OK on each of its paths.
    if (catalog.hasAttribute("georgn")) mirrorCatalogIndex(catalog);
    status = traverseFolder(catalog.name, "/", true);
    logger.logStatus(status, "traversing folder %s", catalog.name.c_str());
    if (status != CV_OK) return status;
    if ((status = returnTo(root)) != CV_OK) return status;
  }
  return returnTo(start);
}

// Expects the catalog's own directory to be the current one. If the item info can't be fetched,
// the catalog simply gets no index.
CV_STATUS CVCSMirror::mirrorCatalogIndex(const CVCSItem& catalog) {
  CVCSImageInfo info;
  if (m_client.getItemInfo(catalog.name.c_str(), CVCS_CATALOG_INDEX, info) != CV_OK) return CV_OK;
  // The map lists the .zel file, so without that flag no map is written either.
  if (!(m_flags & CVCS_MIRROR_ZEL)) return CV_OK;
  const std::string zel = std::string(CVCS_CATALOG_INDEX) + ".zel";
  writeZelFile(m_client.getHost().c_str(), catalog.name.c_str(), CVFileSpec(zel.c_str()), CVCS_CATALOG_INDEX, m_log);
  if (m_flags & CVCS_MIRROR_AXL) {
    CVvPoint ll, ur;
    imageExtent(info, ll, ur);
    // Used here just to sort the two corners, since one image makes up the whole map.
    Extent extent;
    extent.add(ll, ur);
    const std::string axl = std::string(CVCS_CATALOG_INDEX) + ".axl";
    CV_STATUS status = makeAXL(CVFileSpec(axl.c_str()), extent.lowerLeft, extent.upperRight, {zel}, info.epsg, m_log);
    CVLogger(m_log).logStatus(status, "%s (%s)", "Creating AXL file",
                              "makeAXL(axlFile, zelGeoLL, zelGeoUR, oneZELFile, info.epsg)");
  }
  return CV_OK;
}

// Probes the target first, then lets writeAuxFile() do the work. A file that can't be opened
// returns its error number, on which traverseFolder() stops; a failed write is only logged and
// answers CV_OK.
CV_STATUS CVCSMirror::writeImageAux(const std::string& name, const CVCSImageInfo& info) {
  CVLogger logger(m_log);
  const std::string path = name + ".aux";
  CVFileSpec aux(path.c_str());
  // Checked as the other files are, but without emptying an earlier .aux:
  // the writer replaces it only once the new one is complete.
  const bool existed = fileExists(aux);
  errno = 0;
  // Append mode creates a missing file and proves that an existing one is writable without cutting
  // it to zero length.
  FILE* f = openFile(aux, "a");
  if (f == nullptr) {
    CV_STATUS status = fileError();
    logger.logStatusText(status, ("error writing to " + path).c_str());
    return status;
  }
  std::fclose(f);
  // info.x and info.y are the centre of the upper-left pixel, while the transform starts at that
  // pixel's outer corner, half a pixel back on each axis. With x 100, xres 2, y 200 and yres -2 it
  // starts at 99 and 201. The array is local and request only points to it, which is enough
  // because it is used within this call.
  const double gt[6] = {info.x - info.xres / 2, info.xres, 0.0, info.y - info.yres / 2, 0.0, info.yres};
  AuxFileInfo request;
  request.geoTransform = gt;
  // The size is unsigned in props and signed in the request; the limit keeps a value above
  // INT32_MAX from turning negative.
  request.width = (int32_t)std::min<uint32_t>(info.props.width, INT32_MAX);
  request.height = (int32_t)std::min<uint32_t>(info.props.height, INT32_MAX);
  request.bands = info.props.samples;
  // Only a depth of exactly 16 bits is described as 16-bit data; every other depth goes out as
  // 8-bit.
  request.dataType = dataTypeCode(info.props.bitsPerSample == 16 ? CVIDataType::Uint16 : CVIDataType::Uint8);
  request.epsg = info.epsg;
  request.file = aux;
  CV_STATUS status = writeAuxFile(request);
  if (status != CV_OK) {
    logger.logStatus(status, "writing aux file %s", path.c_str());
    // When there was no file before, the probe above has created an empty one, which must not stay
    // behind as if it were a result.
    if (!existed) deleteFile(aux);
  }
  return CV_OK;
}

// The current directory must already be the local counterpart of folder, and on success it is the
// same again at the end. Images come first, then the folder map that sums them up, then the
// subfolders.
CV_STATUS CVCSMirror::traverseFolder(const std::string& catalog, const std::string& folder, bool recursive) {
  CVLogger logger(m_log);
  logger.info("processing catalog %s, folder %s...", catalog.c_str(), folder.c_str());
  if (m_log != nullptr)
    m_log->write(CV_LOG_INFO, ("processing catalog " + catalog + ", folder " + folder + "...").c_str());

  CVCSItemList images;
  CV_STATUS status = m_client.getImages(catalog.c_str(), folder.c_str(), images);
  logger.logStatus(status, "%s (%s)", "getting images from server", "m_client.getImages(catName, folderPath, images)");
  if (status != CV_OK) return status;

  const std::string host = m_client.getHost();
  std::vector<std::string> folderZels;
  Extent folderExtent;
  // Stays at the images' code as long as they agree and drops to 0 at the first difference. With
  // 4326, 4326, 32633 it goes 4326, 4326, 0, and from there it can't leave 0 again. The filters
  // come after this step, so images they pass over count as well.
  int32_t commonEpsg = 0;
  bool first = true;
  for (const CVCSItem& image : images) {
    if (skipUnsafe("image", image.name)) continue;
    // The server is asked with the full item path, while the local files use the bare image name
    // because the directory already stands for the folder.
    const std::string item = joinItemPath(folder, image.name);
    CVCSImageInfo info;
    status = m_client.getItemInfo(catalog.c_str(), item.c_str(), info);
    logger.logStatus(status, "getting item info for %s", item.c_str());
    if (status != CV_OK) return status;

    if (first)
      commonEpsg = info.epsg;
    else if (info.epsg != commonEpsg)
      commonEpsg = 0;
    first = false;
    if ((m_flags & CVCS_MIRROR_GEOREF_ONLY) && info.epsg == 0) continue;
    if (isPgxName(image.name)) continue;

    const std::string zel = image.name + ".zel";
    if (m_flags & CVCS_MIRROR_ZEL) {
      status = writeZelFile(host.c_str(), catalog.c_str(), CVFileSpec(zel.c_str()), item.c_str(), m_log);
      if (status != CV_OK) return status;
    }
    if (m_flags & CVCS_MIRROR_WORLD) {
      status = writeWorldFile(CVFileSpec((image.name + ".zlw").c_str()), info, m_log);
      if (status != CV_OK) return status;
    }
    if (m_flags & CVCS_MIRROR_AUX) {
      status = writeImageAux(image.name, info);
      if (status != CV_OK) return status;
    }
    // The corners go into two boxes: a fresh one for this image's own map and the running one for
    // the folder map, which is written after the loop.
    if (m_flags & CVCS_MIRROR_AXL) {
      CVvPoint ll, ur;
      imageExtent(info, ll, ur);
      Extent extent;
      extent.add(ll, ur);
      folderExtent.add(ll, ur);
      folderZels.push_back(zel);
      // Kept apart from status so that a failed map is logged without ending the run.
      CV_STATUS axl = makeAXL(CVFileSpec((image.name + ".axl").c_str()), extent.lowerLeft, extent.upperRight, {zel},
                              info.epsg, m_log);
      logger.logStatus(axl, "%s (%s)", "Creating AXL file",
                       "makeAXL(axlFile, zelGeoLL, zelGeoUR, oneZELFile, info.epsg)");
    }
  }

  if (m_flags & CVCS_MIRROR_AXL) {
    const std::string name = folderAxlName(catalog, folder);
    // This name can come from the caller's own catalog argument, which no earlier check has looked
    // at, so it is tested here before it becomes a file name.
    if (!skipUnsafe("folder map", name)) {
      CV_STATUS axl = makeAXL(CVFileSpec(name.c_str()), folderExtent.lowerLeft, folderExtent.upperRight, folderZels,
                              commonEpsg, m_log);
      logger.logStatus(axl, "%s (%s)", "Creating AXL file", "makeAXL(uberAXL, uberLL, uberUR, allZELFiles, uberSRS)");
    }
  }

  if (!recursive) return CV_OK;
  // The slashes of the path measure the depth: "/a" has 1, "/a/b" has 2. A folder with 128 still
  // gets its own images, but its subfolders aren't listed.
  if (std::count(folder.begin(), folder.end(), '/') >= kMaxFolderDepth) {
    logger.warning("skipping the subfolders of %s: folders are mirrored %ld levels deep at most", folder.c_str(),
                   kMaxFolderDepth);
    return CV_OK;
  }
  CVCSItemList subfolders;
  status = m_client.getSubfolders(catalog.c_str(), folder.c_str(), subfolders);
  logger.logStatus(status, "getting subfolders (catalog %s, parent %s) from server", catalog.c_str(), folder.c_str());
  if (status != CV_OK) return status;
  for (const CVCSItem& sub : subfolders) {
    if (skipUnsafe("folder", sub.name)) continue;
    // Taken anew for each subfolder, because enterDirectory() works relative to the current
    // directory and the next sibling must start from the same place.
    CVFileSpec here;
    getCurrentDirectory(here);
    if ((status = enterDirectory(sub.name)) != CV_OK) return status;
    status = traverseFolder(catalog, joinItemPath(folder, sub.name), true);
    logger.logStatus(status, "traversing folder %s", sub.name.c_str());
    if (status != CV_OK) return status;
    if ((status = returnTo(here)) != CV_OK) return status;
  }
  return CV_OK;
}

}  // namespace Corvane
