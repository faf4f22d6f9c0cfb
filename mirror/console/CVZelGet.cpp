/*
 * Runs the console mirror tool from argument list to exit code. All options are registered before
 * parse, which fills them in or ends the process. The mirror then logs through a writer onto a
 * stream over standard output, and its status is turned into the exit code.
 */
#include "mirror/console/CVZelGet.h"

#include <cstdio>

#include "mirror/common/CVCSMirror.h"
#include "mirror/common/CVCSVersion.h"
#include "mirror/console/CVSTDIOStream.h"
#include "renderengine/log/CVIOStreamLogWriter.h"

namespace Corvane {

namespace {

const char* const kCredits =
    "zelget, the console catalog mirror tool of the Corvane imagery client.\n"
    "Copyright (C) Corvane. All rights reserved.\n"
    "Uses libcurl, expat and GDAL under their own licences.";

}  // namespace

// A POSIX parent sees only the low eight bits of an exit code, so 0x1200 would read as 0. Here it
// gives 1, while 0x1203 gives 3.
int zelGetExitCode(CV_STATUS status) {
  if (status == CV_OK) return 0;
  if (status < 256) return (int)status;
  int low = (int)(status & 0xFFu);
  return low != 0 ? low : 1;
}

int zelGetMain(int argc, char** argv, CVCmdLine::ExitFunction exitFunction) {
  CVCmdLine cmd("zelget", "Imports ZEL files from Tessel Server",
                "Traverses an Tessel Server, producinga local mirror of the catalogs, folders, and images published "
                "there",
                true, exitFunction);
  cmd.addString("a", "addr", "IP address (and port) if Image Server", true);
  cmd.addString("c", "cat", "catalog name", false);
  cmd.addString("f", "folder", "folder within catalog", false);
  cmd.addFlag("g", "georefonly", "process only those images which are georeferenced");
  cmd.addFlag("r", "recursive", "generate ZELs for all subfolders");
  cmd.addFlag("w", "world", "generate world file");
  cmd.addFlag("u", "aux", "generate aux file (useful with ArcGIS)");
  cmd.addFlag("x", "axl", "generate axl file (useful on ArcIMS)");
  cmd.addFlag("vv", "verbose", "verbose output");
  cmd.addFlag("debug", "debug", "debugging info");
  // Lets the server be given as a bare argument, without -a.
  cmd.setExtra("a");
  cmd.setVersion(CVCS_VERSION_MAJOR, CVCS_VERSION_MINOR, CVCS_VERSION_MICRO, true);
  cmd.setCredits(kCredits);
  cmd.parse(argc, argv);

  // The server option is required, so parse has already ended the run if it is missing; catalog
  // and folder can be null.
  const char* server = cmd.getString("a");
  const char* catalog = cmd.getString("c");
  const char* folder = cmd.getString("f");
  const bool recursive = cmd.getFlag("r");

  CVSTDIOStream out;
  out.initialize(stdout);
  CVIOStreamLogWriter log(0);
  log.setOutput(&out);
  // Debug wins over -vv when both are given.
  if (cmd.getFlag("debug")) {
    log.setFlags(CV_LOGFLAG_LEVEL_WORD);
    log.setLevel(CV_LOG_DEBUG);
  } else {
    log.setFlags(0);
    log.setLevel(cmd.getFlag("vv") ? CV_LOG_INFO : CV_LOG_WARNING);
  }

  CV_STATUS status;
  {
    // The block destroys the mirror while the log and its stream still exist, and before the final
    // flush.
    CVCSMirror mirror;
    status = (CV_STATUS)mirror.init(server, &log);
    if (status == CV_OK) {
      uint8_t flags = CVCS_MIRROR_ZEL;
      if (cmd.getFlag("g")) flags |= CVCS_MIRROR_GEOREF_ONLY;
      if (cmd.getFlag("w")) flags |= CVCS_MIRROR_WORLD;
      if (cmd.getFlag("u")) flags |= CVCS_MIRROR_AUX;
      if (cmd.getFlag("x")) flags |= CVCS_MIRROR_AXL;
      mirror.setFlags(flags);
      // With -c alone the run starts at the catalog's root. With neither option it covers the
      // whole server and recurses, whether or not -r was given.
      if (folder != nullptr)
        status = mirror.mirror(catalog, folder, recursive);
      else if (catalog != nullptr)
        status = mirror.mirror(catalog, "/", recursive);
      else
        status = mirror.mirror(nullptr, nullptr, true);
    }
  }
  std::fflush(stdout);
  return zelGetExitCode(status);
}

}  // namespace Corvane
