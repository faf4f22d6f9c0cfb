// cvraster FILE [options]: a file read through a raster plug-in module as
// the host reads it, and written as GeoTIFFs through GDAL, so that gdalinfo
// and pixel comparisons check the plug-in.
//
// The raster-format interface: the instance lists, identify and open, the
// layer names, per layer its reduced-resolution names and every block of
// it at each level asked, the map information and projection; then close.
// One GeoTIFF of all bands per level: OUT_L<level>.tif. With --formatcore
// the second interface as well: the image count, per level open, region,
// scanlines in chunks, geo transform, colour map and metadata, close;
// OUT_fc_L<level>.tif.
//
// The plug-in finds its engine and decoders through the registry
// (CV_REGISTRY); its trace log goes where CV_ARCGIS_LOGFILE (or --log)
// says. Exit status 0 when everything asked was read and written, 1 on a
// failure (one line on standard error says which call failed), 2 for a
// usage error.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/rasterhost/CVRasterHost.h"

using namespace Corvane;
using namespace Corvane::rasterhost;

namespace {

// Drives a raster plug-in from the command line and turns each resolution level it reads into one
// GeoTIFF. main parses the arguments into Options, loads the module and runs readRasterFormat,
// which hands back the coordinate system and the set of levels it wrote. Only when that returns 0
// does readFormatCore run, over the same levels and with the same coordinate system, so that the
// two files of a level can be compared. Failures go through failed or usage, whose results become
// the exit status; files written before a failure stay on disk.
const char kUsage[] =
    "usage: cvraster FILE [--plugin MODULE] [--out PREFIX] [--levels all|L,L,...]\n"
    "                [--formatcore] [--chunk ROWS] [--colormap N] [--log FILE] [--quiet]\n"
    "  FILE           the file to open (a .zel reference list for the zel plug-in)\n"
    "  --plugin       the plug-in module (default: libzel.so beside ../lib of this program)\n"
    "  --out          prefix of the GeoTIFFs written (default: FILE without its extension)\n"
    "  --levels       the resolution levels to read (default: all the plug-in offers)\n"
    "  --formatcore   also read each level through the second interface\n"
    "  --chunk        rows per scanline read of the second interface (default 64)\n"
    "  --colormap     colour map entries asked of the second interface (default 4)\n"
    "  --log          the plug-in's trace log (sets CV_ARCGIS_LOGFILE)\n"
    "  --quiet        print only the files written\n";

// An empty plugin or out means "not given": main fills both in after parsing, because the default
// of out depends on file. levels stays text until main has seen every argument.
struct Options {
  std::string file, plugin, out, levels = "all", log;
  bool formatCore = false, quiet = false;
  int32_t chunk = 64, colorMap = 4;
};

// Derives the module's place from the running program, not from the working directory:
// /opt/x/bin/cvraster gives /opt/x/bin/../lib/libzel.so. When the link cannot be read, the bare
// module name is returned.
std::string defaultPlugin() {
  char self[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for the zero stored
  // below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libzel.so";
  self[n] = '\0';
  std::string dir(self);
  dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/../lib/libzel.so";
}

// Accepts a whole decimal number from 0 to 1048576 and leaves out untouched otherwise. "12x" fails
// because end stops at the x, an empty text because no digit was consumed, and a number too large
// for long because strtol then returns a limit outside the range.
bool parseInt(const char* text, int32_t& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1 << 20) return false;
  out = (int32_t)v;
  return true;
}

// Collects a comma-separated list into a set, so duplicates merge and the order does not matter:
// "2,0,2" gives {0, 2}. On false, out may already hold the levels before the bad item.
bool parseLevels(const std::string& text, std::set<int32_t>& out) {
  size_t at = 0;
  // The comparison includes the end of the text so that the empty item after a trailing comma is
  // still looked at: "1," comes round with at == 2, parses "" and is refused.
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int32_t level = 0;
    if (!parseInt(one.c_str(), level) || level > 63) return false;
    out.insert(level);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return !out.empty();
}

int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "cvraster: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

// Messages go to standard error, which leaves standard output to the listings and the paths of the
// files written. The fixed result lets a caller report and return in one statement.
int failed(const std::string& what) {
  std::fprintf(stderr, "cvraster: %s\n", what.c_str());
  return 1;
}

// The quotes make empty entries and blanks inside a name visible.
void printList(const char* heading, const std::vector<std::string>& list) {
  std::printf("%s:", heading);
  for (const std::string& s : list) std::printf(" \"%s\"", s.c_str());
  std::printf("\n");
}

// With out "scan" and level 2, the kind "_L" gives scan_L2.tif and "_fc_L" gives scan_fc_L2.tif,
// so the two interfaces never overwrite each other's output.
std::string levelPath(const Options& o, const char* kind, int32_t level) {
  return o.out + kind + std::to_string(level) + ".tif";
}

// The raster-format road; wkt gets the coordinate system it reported.
int readRasterFormat(const PluginModule& plugin, const Options& o, std::set<int32_t> levels, bool allLevels,
                     std::string& wkt, std::set<int32_t>& levelsRead) {
  RasterFormatFile file(plugin);
  InstanceInfo instance;
  // The instance lists are asked for before open, as they describe the plug-in and need no file.
  if (!file.describe(instance)) return failed(file.error());
  if (!o.quiet) {
    printList("titles", instance.titles);
    std::printf("description: \"%s\"\n", instance.description.c_str());
    printList("templates", instance.templates);
    printList("extensions", instance.extensions);
    printList("short names", instance.shortNames);
    printList("compression types", instance.compressionTypes);
    printList("pixel types", instance.pixelTypes);
  }
  if (!file.open(o.file)) return failed(file.error());
  std::vector<std::string> layerNames;
  if (!file.layerNames(layerNames)) return failed(file.error());
  // The first layer is used by index below, so an empty list has to stop here.
  if (layerNames.empty()) return failed(o.file + " has no layers");
  if (!o.quiet) printList("layers", layerNames);

  // The levels the first layer offers (every band has the same).
  LayerInfo first;
  if (!file.openLayer(layerNames[0], first)) return failed(file.error());
  std::vector<std::string> reduced;
  std::string algorithm;
  if (!file.reducedLayerNames(first, reduced, algorithm)) return failed(file.error());
  if (!o.quiet) {
    std::printf("pixel type %d, %d x %d, compression %d, blocks %d x %d\n", first.pixelType, first.width,
                first.height, first.compression, first.blockWidth, first.blockHeight);
    std::printf("reduced levels (%s): %zu\n", algorithm.c_str(), reduced.size());
    for (const std::string& r : reduced) std::printf("  %s\n", r.c_str());
  }
  // The list names reduced levels only; full resolution is level 0 and is not in it. Two names
  // therefore mean that levels 0, 1 and 2 can be read.
  const int32_t offered = (int32_t)reduced.size();
  // levels is this function's own copy, so filling it does not reach the caller, who learns the
  // result through levelsRead.
  if (allLevels)
    for (int32_t l = 0; l <= offered; ++l) levels.insert(l);
  // All requested levels are checked before the first one is read, so an impossible request writes
  // no file at all.
  for (int32_t l : levels)
    if (l > offered)
      return failed("level " + std::to_string(l) + " is not offered by the plug-in (it names levels 1 to " +
                    std::to_string(offered) + ")");

  MapInfo map;
  // Missing map information is not a failure: the levels are then written without a transform. The
  // projection is asked for only after mapInfo succeeded, which also keeps mapInfo's own message
  // in file.error() for the listing below.
  const bool georeferenced = file.mapInfo(first, map);
  ProjectionInfo projection;
  const bool projected = georeferenced && file.projection(first, projection);
  if (!o.quiet) {
    if (georeferenced)
      std::printf("map info: projection \"%s\", units \"%s\", upper left (%.17g, %.17g), pixel %.17g x %.17g\n",
                  map.projection.c_str(), map.units.c_str(), map.upperLeftX, map.upperLeftY, map.pixelWidth,
                  map.pixelHeight);
    else
      std::printf("map info: none (%s)\n", file.error().c_str());
    if (projected)
      std::printf("projection record: class \"%s\", type \"%s\", %d bytes, text address %s\n  %s\n",
                  projection.className.c_str(), projection.typeName.c_str(), projection.recordSize,
                  projection.textAddressOk ? "right" : "WRONG", projection.wkt.c_str());
  }
  // Tested outside the listing so that --quiet does not hide it, and before any level is written.
  // wkt stays empty when no projection was reported.
  if (projected && !projection.textAddressOk) return failed("the projection record's text address is wrong");
  if (projected) wkt = projection.wkt;
  // The first layer was opened only for its description; it is closed here because the loop opens
  // it again by name when level 0 is read.
  if (!file.closeLayer(first)) return failed(file.error());

  for (int32_t level : levels) {
    // A new raster for each level, as the size changes with the level and the empty pixel buffer
    // is what triggers the allocation below.
    HostRaster raster;
    for (size_t b = 0; b < layerNames.size(); ++b) {
      // A reduced level is opened as a layer of its own: level 2 of a layer "B" is "B:_level_2",
      // while level 0 uses the plain name.
      const std::string name = level == 0 ? layerNames[b] : layerNames[b] + ":_level_" + std::to_string(level);
      LayerInfo layer;
      if (!file.openLayer(name, layer)) return failed(file.error());
      // The first band sizes the buffer for all bands, which are thus taken to share its
      // dimensions and pixel type. Samples take two bytes for PIXEL_U16 and one byte for the other
      // types.
      if (raster.pixels.empty())
        raster.allocate(layer.width, layer.height, (int32_t)layerNames.size(),
                        layer.pixelType == rasterformat::PIXEL_U16 ? 2 : 1);
      // The result is held so that the layer is closed before a failed read returns.
      const bool ok = file.readLayer(layer, raster, (int32_t)b);
      file.closeLayer(layer);
      if (!ok) return failed(file.error());
    }
    double gt[6];
    // map was read from the full-resolution layer, so the level goes along with it. gt stays unset
    // without map information, and a null pointer is passed in its place.
    if (georeferenced) gdalTransformFromMapInfo(map, level, gt);
    std::string error;
    const std::string path = levelPath(o, "_L", level);
    if (!writeGeoTiff(path, raster, georeferenced ? gt : nullptr, wkt, error)) return failed(error);
    // The path is printed and the level recorded only after the write succeeded, so the second
    // interface is asked for no level that lacks its first file.
    std::printf("%s\n", path.c_str());
    levelsRead.insert(level);
  }
  // Closed explicitly because the answer counts: a nonzero one fails the run even though every
  // file has been written.
  const int32_t rv = file.close();
  if (rv != 0) return failed(plugin.prefix() + "FileClose answered " + std::to_string(rv));
  return 0;
}

// Reads the given levels through the second interface, where a level's number serves as its image
// index. wkt comes from the first interface and is attached to the output here.
int readFormatCore(const PluginModule& plugin, const Options& o, const std::set<int32_t>& levels,
                   const std::string& wkt) {
  FormatCoreSession session(plugin);
  if (!session.initialized() || session.reader() == nullptr) return failed(session.error());
  const formatcore::PluginDescriptor& d = session.descriptor();
  // The precision ends each text after 256 characters even if no terminator comes earlier.
  if (!o.quiet)
    std::printf("second interface: \"%.256s\" \"%.256s\" \"%.256s\"\n", d.shortName, d.longName, d.copyright);
  int32_t count = 0;
  if (!session.imageCount(o.file, count)) return failed(session.error());
  if (!o.quiet) std::printf("images: %d\n", count);
  for (int32_t level : levels) {
    // This count includes the full-resolution image, unlike the reduced list of the first
    // interface: a count of 3 allows levels 0 to 2.
    if (level >= count)
      return failed("image " + std::to_string(level) + " is not offered by the second interface (" +
                    std::to_string(count) + " images)");
    HostRaster raster;
    FormatCoreImage report;
    if (!session.readImage(o.file, level, o.chunk, o.colorMap, raster, report)) return failed(session.error());
    // The image is closed before the next level is read, and a failing close ends the run before
    // this level's file is written.
    if (!session.close()) return failed(session.error());
    if (!o.quiet) {
      const formatcore::ImageInformation& i = report.information;
      std::printf("image %d: %d x %d, %d bands of %d bits, transform (%.17g, %.17g, %.17g, %.17g, %.17g, %.17g)\n",
                  level, i.width, i.height, i.bands, i.bitsPerSample, report.transform[0], report.transform[1],
                  report.transform[2], report.transform[3], report.transform[4], report.transform[5]);
      std::printf("  colour map:");
      // Entries are groups of four values, so a map of eight values prints as two groups.
      for (size_t e = 0; e < report.colorMap.size(); e += 4)
        std::printf(" (%u %u %u %u)", report.colorMap[e], report.colorMap[e + 1], report.colorMap[e + 2],
                    report.colorMap[e + 3]);
      std::printf("\n  metadata:");
      for (const auto& p : report.metadata) std::printf(" %s=%s", p.first.c_str(), p.second.c_str());
      std::printf("\n");
    }
    // An origin of (0, 0) with steps of +1 is plain pixel coordinates and is treated as no
    // georeference: the file then gets neither transform nor coordinate system. A step of -1 in
    // transform[5] does not match and is kept.
    const bool identity = report.transform[0] == 0 && report.transform[1] == 1 && report.transform[3] == 0 &&
                          report.transform[5] == 1;
    double gt[6];
    gdalTransformFromFormatCore(report.transform, level, gt);
    std::string error;
    const std::string path = levelPath(o, "_fc_L", level);
    if (!writeGeoTiff(path, raster, identity ? nullptr : gt, identity ? std::string() : wkt, error))
      return failed(error);
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and advances i, captured by reference, so that
    // the loop does not see it again. Whatever follows is taken, even a text that starts with a
    // dash; only a missing argument answers false.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--plugin") {
      if (!value(o.plugin)) return usage("--plugin needs a module");
    } else if (a == "--out") {
      if (!value(o.out)) return usage("--out needs a prefix");
    } else if (a == "--levels") {
      if (!value(o.levels)) return usage("--levels needs a list");
    } else if (a == "--log") {
      if (!value(o.log)) return usage("--log needs a file");
    } else if (a == "--chunk") {
      // parseInt lets 0 through, which is no usable chunk, so it is refused here; for --colormap 0
      // is accepted.
      if (!value(v) || !parseInt(v.c_str(), o.chunk) || o.chunk < 1) return usage("--chunk needs a row count");
    } else if (a == "--colormap") {
      if (!value(v) || !parseInt(v.c_str(), o.colorMap)) return usage("--colormap needs an entry count");
    } else if (a == "--formatcore") {
      o.formatCore = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return usage("one file only");
    }
  }
  if (o.file.empty()) return usage("no file");
  if (o.plugin.empty()) o.plugin = defaultPlugin();
  if (o.out.empty()) {
    o.out = o.file;
    // A dot counts as the start of an extension only after the last slash: "dir/scan.zel" becomes
    // "dir/scan", while "v1.2/scan" is left whole.
    const size_t dot = o.out.find_last_of('.'), slash = o.out.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) o.out.erase(dot);
  }
  std::set<int32_t> levels;
  const bool all = o.levels == "all";
  if (!all && !parseLevels(o.levels, levels)) return usage("--levels: all, or levels 0 to 63 separated by commas");
  // Set before the module is loaded so that the plug-in finds it even if it looks while loading;
  // an existing value is replaced.
  if (!o.log.empty()) setenv("CV_ARCGIS_LOGFILE", o.log.c_str(), 1);

  std::string error;
  // The module is owned here and outlives both read functions, which only borrow it by reference.
  std::unique_ptr<PluginModule> plugin = PluginModule::load(o.plugin, "", error);
  if (!plugin) return failed(error);
  if (!plugin->hasRasterFormat()) return failed(plugin->path() + " lacks the raster-format exports");
  // Checked before the first interface runs, so that a plug-in lacking the second one fails
  // without leaving half of the files.
  if (o.formatCore && !plugin->hasFormatCore()) return failed(plugin->path() + " lacks the second interface");

  std::string wkt;
  std::set<int32_t> read;
  int rv = readRasterFormat(*plugin, o, levels, all, wkt, read);
  if (rv == 0 && o.formatCore) rv = readFormatCore(*plugin, o, read, wkt);
  return rv;
}
