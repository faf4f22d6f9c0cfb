// j2kgeo [--no-world-file] FILE
// Prints what the JPEG 2000 reader makes of a JP2/JPX file or raw
// codestream: for each codestream its size and the geo coordinates its
// stage gets (a world file next to the image, else its GMLJP2 coverage,
// else the GeoJP2 or world-file box), with the WKT of the reference system.
// For tests and for people checking a file.
//
// Output, one block per codestream:
//   codestream 0: 100 x 80
//     geo: x 500015 y 4099985 xres 30 yres -30 xrot 0 yrot 0
//     wkt: PROJCS["WGS 84 / UTM zone 11N",...]
// "geo: none" when the codestream has no georeferencing, "wkt: none" when
// it has no reference system. x and y are the centre of pixel (0, 0).
// Exit status 0 when every codestream was read, 1 when the file or a
// codestream cannot be, 2 on bad usage. Messages go to standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/gmljp2/GMLJP2ReaderManager.h"

using namespace Corvane;

namespace {

int usage() {
  std::fprintf(stderr, "usage: j2kgeo [--no-world-file] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool useWorldFile = true;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-world-file") == 0)
      useWorldFile = false;
    else if (argv[i][0] == '-' || path != nullptr)
      return usage();
    else
      path = argv[i];
  }
  if (path == nullptr) return usage();

  Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource();
  CV_STATUS s;
  try {
    s = source->initializeFromFile(CVFileSpec(path), useWorldFile);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  }
  if (s != CV_OK) {
    std::fprintf(stderr, "j2kgeo: %s: not readable as JPEG 2000 (status %u)\n", path, unsigned(s));
    delete source;
    return 1;
  }
  GMLJP2ReaderManager* manager = GMLJP2ReaderManager::create();
  if (manager == nullptr) {
    delete source;
    return 1;
  }
  s = manager->initialize(source, true, 0);
  if (s != CV_OK) {
    std::fprintf(stderr, "j2kgeo: %s: cannot be opened (status %u)\n", path, unsigned(s));
    manager->release();
    return 1;
  }
  int result = 0;
  for (int32_t i = 0; i < manager->getNumberOfImages(); ++i) {
    CVIImageStage* stage = nullptr;
    s = manager->createImageStage(i, stage);
    if (s != CV_OK) {
      std::fprintf(stderr, "j2kgeo: %s: codestream %d cannot be read (status %u)\n", path, int(i), unsigned(s));
      result = 1;
      continue;
    }
    std::printf("codestream %d: %u x %u\n", int(i), unsigned(stage->getWidth()), unsigned(stage->getHeight()));
    const CVIGeoCoord& geo = stage->getGeoCoord();
    if (stage->isGeoCoordImplicit()) {
      std::printf("  geo: none\n");
    } else {
      // 15 significant digits: what the file says, without the last
      // binary digit's noise (the program never changes the C locale).
      std::printf("  geo: x %.15g y %.15g xres %.15g yres %.15g xrot %.15g yrot %.15g\n", geo.getX(), geo.getY(),
                  geo.getXResolution(), geo.getYResolution(), geo.getXRotation(), geo.getYRotation());
    }
    std::printf("  wkt: %s\n", geo.getWKT() != nullptr && *geo.getWKT() != 0 ? geo.getWKT() : "none");
    stage->release();
  }
  manager->release();
  return result;
}
