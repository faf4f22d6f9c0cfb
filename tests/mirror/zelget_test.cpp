// zelGet as its users run it: a mirror of the peer's catalog with nested
// folders whose files GDAL and an XML parser read back, the requests the
// peer saw, the command-line texts and exit codes, what the log shows at
// each level, and message boxes that never wait without a terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "mirror/MirrorTestUtil.h"

using cvtest::HttpPeer;
using cvtest::ProgramRun;
using cvtest::runZelGet;

namespace {

// Seventeen significant digits are enough to bring any double back unchanged, so gdal_create
// parses exactly the value the test passed, and the byte comparison of the .aux files does not
// depend on rounding in the command text.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Builds the reference .aux with GDAL's own command-line tool and returns its bytes. The caller
// gives the upper left corner and the pixel size; the lower right corner is worked out here. For
// l7, 349 columns of 28.5 give 288776.25 + 9946.5 = 298722.75, and 352 rows give 9120760.75 -
// 10032 = 9110728.75. An empty srs leaves out -a_srs; srs must not be null. The path is put in
// single quotes, so it must not hold one itself.
std::string gdalCreateAux(const std::string& path, int w, int h, int bands, const char* type, double ulx, double uly,
                          double res, const char* srs) {
  std::string cmd = "gdal_create -q -of HFA -co AUX=YES -co FORCETOPESTRING=YES -outsize " + std::to_string(w) + " " +
                    std::to_string(h) + " -bands " + std::to_string(bands) + " -ot " + type + " -a_ullr " +
                    number(ulx) + " " + number(uly) + " " + number(ulx + w * res) + " " + number(uly - h * res) +
                    (*srs ? std::string(" -a_srs ") + srs : "") + " '" + path + "'";
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a string.
  EXPECT_TRUE(cvtest::run(cmd)) << cmd;
  return readWholeFile(path);
}

// Precondition: doc has a CONFIG child, as its result is followed at once. The callers check that
// the document parsed before they come here.
const cvtest::XmlNode* mapOf(const cvtest::XmlNode& doc) { return doc.first("CONFIG")->first("MAP"); }

// The data set names in document order, which the tests compare as it stands. Each LAYER must have
// a DATASET child.
std::vector<std::string> layerNames(const cvtest::XmlNode& doc) {
  std::vector<std::string> out;
  for (const cvtest::XmlNode* l : mapOf(doc)->all("LAYER")) out.push_back(l->first("DATASET")->attr("name"));
  return out;
}

// The built-in site's catalog cat1 (tests/support/httppeer/routes_browse.py):
// l7.ovx (the L7_ETMs.tif sample's size and georeferencing) and a skipped
// strip.pgx at the top, b.ovx (16-bit) in 2008.05, c.jp2 (EPSG:4326) and
// d.ovx (no coordinate system) in 2008.05/north. No other test uses cat1.
TEST(ZelGet, MirrorsACatalogWithNestedFolders) {
  CV_REQUIRE_HTTP_PEER();
  const HttpPeer& peer = HttpPeer::get();
  // Requests for cat1 that were logged earlier are counted here and cut off again at the end, so
  // that the list compared holds this run's requests alone. The trailing & keeps out catalogs
  // whose names merely start with cat1.
  const size_t before = peer.requestLines("cat=cat1&").size();
  IoTempDir dir;
  // -w, -u and -x add the .zlw, .aux and .axl files; the .zel file needs no switch. Because -c
  // names the catalog, the mirror starts directly in the current directory, without folders for
  // the server and the catalog.
  ProgramRun run = runZelGet({"-a", peer.host(), "-c", "cat1", "-r", "-w", "-u", "-x"}, dir.path());
  ASSERT_EQ(0, run.exitCode) << run.err << run.out;
  EXPECT_EQ("", run.out);  // only errors are logged without -vv
  EXPECT_EQ("", run.err);

  // The whole tree, so that an extra file fails the test as well as a missing one. strip.pgx
  // leaves nothing behind. A folder's .axl carries the folder's name up to the dot: 2008.05 gives
  // 2008.axl, while north gives north.axl.
  EXPECT_EQ((std::vector<std::string>{
                "2008.05/", "2008.05/2008.axl", "2008.05/b.ovx.aux", "2008.05/b.ovx.axl", "2008.05/b.ovx.zel",
                "2008.05/b.ovx.zlw", "2008.05/north/", "2008.05/north/c.jp2.aux", "2008.05/north/c.jp2.axl",
                "2008.05/north/c.jp2.zel", "2008.05/north/c.jp2.zlw", "2008.05/north/d.ovx.aux",
                "2008.05/north/d.ovx.axl", "2008.05/north/d.ovx.zel", "2008.05/north/d.ovx.zlw",
                "2008.05/north/north.axl", "cat1.axl", "l7.ovx.aux", "l7.ovx.axl", "l7.ovx.zel", "l7.ovx.zlw",
            }),
            cvtest::treeOf(dir.path()));

  // The reference-list files hold the image URLs, with no line end.
  const std::string url = "http://" + peer.host() + "/corvane/vexil/getimage?cat=cat1&item=";
  EXPECT_EQ(url + "/l7.ovx", dir.read("l7.ovx.zel"));
  EXPECT_EQ(url + "/2008.05/b.ovx", dir.read("2008.05/b.ovx.zel"));
  EXPECT_EQ(url + "/2008.05/north/c.jp2", dir.read("2008.05/north/c.jp2.zel"));

  // gdalinfo reads the world file next to a copy of the image without
  // georeferencing and finds the georeferencing of the original.
  const std::string sample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
  const std::string copy = dir.file("copy.png");
  // With GDAL_PAM_ENABLED=NO, GDAL writes no .aux.xml file beside the PNG. Such a file would carry
  // the sample's georeferencing over, and the world file would then not be what is tested.
  ASSERT_TRUE(cvtest::run("GDAL_PAM_ENABLED=NO gdal_translate -q -of PNG -b 1 '" + sample + "' '" + copy + "'"));
  double none[6];
  // Has to come before the world file is copied: it shows that the PNG brings no georeferencing of
  // its own, so what is read afterwards comes from the .zlw.
  ASSERT_FALSE(cvtest::gdalGeoTransform(copy, none));
  // GDAL looks for a world file by the image's base name and a known extension, so the .zlw is
  // copied to copy.wld beside copy.png.
  ASSERT_TRUE(cvtest::run("cp '" + dir.file("l7.ovx.zlw") + "' '" + dir.file("copy.wld") + "'"));
  double original[6], mirrored[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(sample, original));
  ASSERT_TRUE(cvtest::gdalGeoTransform(copy, mirrored));
  // (The site gives the sample's georeferencing rounded to 28.5 m pixels.)
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(original[i], mirrored[i], 1e-4) << i;

  // The .aux files are what GDAL's tool writes for the same settings.
  IoTempDir ref;
  // Byte for byte against the reference. EXPECT_TRUE with == is used instead of EXPECT_EQ, which
  // would print both binary files on a failure.
  EXPECT_TRUE(dir.read("l7.ovx.aux") == gdalCreateAux(ref.file("l7.aux"), 349, 352, 3, "Byte", 288776.25,
                                                      9120760.75, 28.5, "EPSG:31985"));
  // The 16-bit image: 200 x 100 pixels of 30 reach from 289985.5, 9115015.5 to 295985.5,
  // 9112015.5.
  EXPECT_TRUE(dir.read("2008.05/b.ovx.aux") ==
              gdalCreateAux(ref.file("b.aux"), 200, 100, 1, "UInt16", 289985.5, 9115015.5, 30.0, "EPSG:31985"));
  EXPECT_TRUE(dir.read("2008.05/north/c.jp2.aux") ==
              gdalCreateAux(ref.file("c.aux"), 360, 180, 3, "Byte", -180.0, 90.0, 1.0, "EPSG:4326"));
  // Without a coordinate system the reference is made without -a_srs, but it still has corners: 10
  // x 10 pixels of 1 from 0, 10 down to 10, 0.
  EXPECT_TRUE(dir.read("2008.05/north/d.ovx.aux") ==
              gdalCreateAux(ref.file("d.aux"), 10, 10, 1, "Byte", 0.0, 10.0, 1.0, ""));
  double aux[6];
  // Equal bytes show agreement with the tool for the numbers given above; reading the file back
  // also ties those numbers to the sample itself.
  ASSERT_TRUE(cvtest::gdalGeoTransform(dir.file("l7.ovx.aux"), aux));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(original[i], aux[i], 1e-4) << i;

  // The ArcXML files parse, with the expected layers.
  auto top = cvtest::parseXml(dir.read("cat1.axl"));
  ASSERT_TRUE(top);
  EXPECT_EQ("ARCXML", top->name);
  EXPECT_EQ("1.1", top->attr("version"));
  // One layer: the skipped strip.pgx is not listed, and neither are the images of 2008.05, which
  // has an .axl of its own.
  EXPECT_EQ((std::vector<std::string>{"l7.ovx.zel"}), layerNames(*top));
  EXPECT_EQ("31985", mapOf(*top)->first("LAYER")->first("COORDSYS")->attr("id"));
  EXPECT_EQ("meters", mapOf(*top)->first("PROPERTIES")->first("MAPUNITS")->attr("units"));
  EXPECT_EQ(dir.path(), mapOf(*top)->first("WORKSPACES")->first("ZELWORKSPACE")->attr("directory"));
  auto folder = cvtest::parseXml(dir.read("2008.05/2008.axl"));
  ASSERT_TRUE(folder);
  EXPECT_EQ((std::vector<std::string>{"b.ovx.zel"}), layerNames(*folder));
  auto north = cvtest::parseXml(dir.read("2008.05/north/north.axl"));
  ASSERT_TRUE(north);
  EXPECT_EQ((std::vector<std::string>{"c.jp2.zel", "d.ovx.zel"}), layerNames(*north));
  // The folder mixes an image in EPSG:4326 with one that has no coordinate system, and no common
  // FILTERCOORDSYS is expected for it.
  EXPECT_EQ(nullptr, mapOf(*north)->first("PROPERTIES")->first("FILTERCOORDSYS"));  // 4326 and none
  const cvtest::XmlNode* envelope = mapOf(*north)->first("PROPERTIES")->first("ENVELOPE");
  // The extent of c.jp2, moved half a pixel right and down from the edges used for its .aux: -180
  // becomes -179.5 and 180 becomes 180.5, while 90 becomes 89.5 and -90 becomes -90.5. The square
  // of d.ovx lies inside and does not widen it.
  EXPECT_EQ("-179.500000 -90.500000 180.500000 89.500000", envelope->attr("minx") + " " + envelope->attr("miny") +
                                                                 " " + envelope->attr("maxx") + " " +
                                                                 envelope->attr("maxy"));
  // The files of the single images are checked for well-formedness only; the message from the
  // parser is kept to explain a failure.
  for (const char* each : {"l7.ovx.axl", "2008.05/b.ovx.axl", "2008.05/north/c.jp2.axl", "2008.05/north/d.ovx.axl"}) {
    std::string error;
    EXPECT_TRUE(cvtest::parseXml(dir.read(each), &error)) << each << ": " << error;
  }

  // Exactly the requests of the browse interface, in order.
  std::vector<std::string> lines = peer.requestLines("cat=cat1&");
  lines.erase(lines.begin(), lines.begin() + (long)before);
  const std::string b = "GET /corvane/vexil/browse?style=none&cat=cat1&";
  // The order shows the walk. A folder is listed, its images are asked for one by one, the folder
  // is listed a second time for its subfolders, and then the walk goes down into them. strip.pgx
  // is asked about although it is then skipped, and north is listed twice although it has no
  // subfolders.
  EXPECT_EQ((std::vector<std::string>{
                b + "folder=/ HTTP/1.1", b + "item=/l7.ovx HTTP/1.1", b + "item=/strip.pgx HTTP/1.1",
                b + "folder=/ HTTP/1.1", b + "folder=/2008.05 HTTP/1.1", b + "item=/2008.05/b.ovx HTTP/1.1",
                b + "folder=/2008.05 HTTP/1.1", b + "folder=/2008.05/north HTTP/1.1",
                b + "item=/2008.05/north/c.jp2 HTTP/1.1", b + "item=/2008.05/north/d.ovx HTTP/1.1",
                b + "folder=/2008.05/north HTTP/1.1",
            }),
            lines);
}

TEST(ZelGet, CommandLineTextsAndExitCodes) {
  CV_REQUIRE_HTTP_PEER();
  // The site has one empty catalog. The rows below use the host for requests that must fail, so
  // the log of this site shows how far each of them got.
  const std::string host = cvtest::putSite(R"({"catalogs": [{"name": "C", "root": {"images": [], "folders": []}}]})");
  const std::string hint = "Use -h or -help for list of options.\n\n";
  const std::string usage =
      "Usage: zelget [-h] [-help] [-v] [-credits]  STRING [-c STRING] [-f STRING] [-g] [-r] [-w] [-u] [-x] [-vv] "
      "[-debug] \nImports ZEL files from Tessel Server\n";
  IoTempDir dir;
  ProgramRun version = runZelGet({"-v"}, dir.path());
  ASSERT_EQ(0, version.exitCode);
  // The end of the version number, the build date and the compiler differ between builds, so they
  // are matched by pattern. regex_match has to cover the whole output, which rules out extra
  // lines. The text is then reused in the rows for -help and -version.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("Version 6\\.1\\.2\\.2248\\.[0-9a-z]+\nBuilt [^\n]+ \\(linux, "
                                                       "[^,]+, (release|debug)\\)\n")))
      << version.out;
  // Compared character for character, spelling and blank lines included, so a change to the
  // program's help has to be made here too.
  const std::string help =
      "zelget: " + version.out +
      "Traverses an Tessel Server, producinga local mirror of the catalogs, folders, and images published there\n"
      "\n  -h or -?\n  show short usage message\n"
      "\n  -help\n  show detailed usage message\n"
      "\n  -v or -version\n  show version information\n"
      "\n  -credits\n  show credits and copyrights\n"
      "\n  a or addr STRING\n  [required]\n  IP address (and port) if Image Server\n"
      "\n  -c or -cat STRING\n  catalog name\n"
      "\n  -f or -folder STRING\n  folder within catalog\n"
      "\n  -g or -georefonly\n  process only those images which are georeferenced\n"
      "\n  -r or -recursive\n  generate ZELs for all subfolders\n"
      "\n  -w or -world\n  generate world file\n"
      "\n  -u or -aux\n  generate aux file (useful with ArcGIS)\n"
      "\n  -x or -axl\n  generate axl file (useful on ArcIMS)\n"
      "\n  -vv or -verbose\n  verbose output\n"
      "\n  -debug or -debug\n  debugging info\n\n";
  // One run of the program. Switches act in the order given: -h before -q prints the usage text
  // and ends with 0, while -q by itself before the address is a usage error.
  struct Case {
    std::vector<std::string> args;
    // A process's exit status keeps the low eight bits of the code. 0x80650016 therefore arrives
    // as 0x16, or 22, and 0x80650007 as 7. The log prints the same codes as signed 32-bit numbers:
    // 0x80650016 is 2154102806, and less 4294967296 that is -2140864490.
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 1, "", "zelget usage error: required addr argument(s) not present\n" + hint},
      {{"-c", "C"}, 1, "", "zelget usage error: required addr argument(s) not present\n" + hint},
      {{"-q", "-a", "srv"}, 1, "", "zelget usage error: unrecognized switch -q\n" + hint},
      {{"-a"}, 1, "", "zelget usage error: not enough arguments for option -addr\n" + hint},
      {{"-a", "srv", "-folder"}, 1, "", "zelget usage error: not enough arguments for option -folder\n" + hint},
      {{"-h", "-q"}, 0, usage, ""},
      {{"-?"}, 0, usage, ""},
      {{"-help", "-q"}, 0, help, ""},
      {{"-version"}, 0, version.out, ""},
      {{"-credits"}, 0,
       "zelget, the console catalog mirror tool of the Corvane imagery client.\nCopyright (C) Corvane. All rights "
       "reserved.\nUses libcurl, expat and GDAL under their own licences.\n",
       ""},
      // A folder without a catalog: 3, and nothing is written or asked.
      {{"-a", host, "-f", "/x"}, 3, "", ""},
      // A catalog the server does not know: the listing's error page (0x80650016).
      {{"-a", host, "-c", "nosuch"}, 0x16,
       "the server answered the listing of nosuch with HTTP status 404\n"
       "[-2140864490] getting images from server (m_client.getImages(catName, folderPath, images))\n",
       ""},
      // Nobody at that port: libcurl's "could not connect", 0x80650007.
      {{"127.0.0.1:1"}, 7,
       "[-2140864505] getting catalogs (m_client.getCatalogs(cats))\n", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // All rows share one directory, so the check after the loop sees anything that one of them
    // left behind.
    ProgramRun run = runZelGet(c.args, dir.path());
    EXPECT_EQ(c.exitCode, run.exitCode) << shown;
    EXPECT_EQ(c.out, run.out) << shown;
    EXPECT_EQ(c.err, run.err) << shown;
  }
  // The row with -f but no -c names this host too, yet it adds no request: it is refused before
  // the server is asked.
  EXPECT_TRUE(cvtest::siteRequests(host).size() == 1u);  // only the unknown catalog's listing
  // The folder for a whole server is made before the first request, so it remains although the
  // connection failed. The colon of the address becomes an underscore in its name.
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1_1/"}), cvtest::treeOf(dir.path()));
}

// a.ovx has a coordinate system and b.ovx has none, which is what the -g runs tell apart. Catalog
// D is empty and shows whether a folder is made for it all the same.
const std::string kSmallSite = R"({"catalogs": [
  {"name": "C", "root": {"images": [{"name": "a.ovx", "info": {"width": "2", "height": "2", "colorspace": "RGB",
      "georgn": "0.5,1.5,2.5,-0.5", "srs": "EPSG:4326"}}],
    "folders": [{"name": "sub", "folder": {"images": [{"name": "b.ovx", "info": {"width": "1"}}], "folders": []}}]}},
  {"name": "D", "root": {"images": [], "folders": []}}]})";

TEST(ZelGet, WholeServerFromABareArgument) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kSmallSite);
  IoTempDir dir;
  // A later bare argument replaces an earlier one.
  ProgramRun run = runZelGet({"127.0.0.1:1", host}, dir.path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ("", run.out);
  const std::string root = cvtest::mirrorRootFor(host);
  // The whole server, recursive, reference-list files only.
  EXPECT_EQ((std::vector<std::string>{root + "/", root + "/C/", root + "/C/a.ovx.zel", root + "/C/sub/",
                                      root + "/C/sub/b.ovx.zel", root + "/D/"}),
            cvtest::treeOf(dir.path()));
  // -c without -r: the catalog's top folder alone, in the current directory.
  IoTempDir top;
  // a.ovx passes -g because it has a coordinate system, and without -r the folder sub is not
  // entered.
  run = runZelGet({"-a", host, "-c", "C", "-g"}, top.path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ((std::vector<std::string>{"a.ovx.zel"}), cvtest::treeOf(top.path()));
  // -f with -c: that folder; -g skips the image without a coordinate system.
  IoTempDir sub;
  run = runZelGet({"-a", host, "-c", "C", "-f", "/sub", "-g"}, sub.path());
  ASSERT_EQ(0, run.exitCode);
  EXPECT_TRUE(cvtest::treeOf(sub.path()).empty());
  // The run before left the directory empty, so it can be used again. Without -g b.ovx is taken,
  // and its file lands in the current directory, not in a folder named sub.
  run = runZelGet({"-a", host, "-c", "C", "-f", "/sub"}, sub.path());
  ASSERT_EQ(0, run.exitCode);
  EXPECT_EQ((std::vector<std::string>{"b.ovx.zel"}), cvtest::treeOf(sub.path()));
}

TEST(ZelGet, LogLevels) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kSmallSite);
  IoTempDir dir;
  ProgramRun quiet = runZelGet({"-a", host, "-c", "C"}, dir.path());
  ASSERT_EQ(0, quiet.exitCode);
  EXPECT_EQ("", quiet.out);

  // The line for a folder is expected twice, and without tags. Tags such as [infor] appear with
  // -debug.
  ProgramRun verbose = runZelGet({"-a", host, "-c", "C", "-r", "-vv"}, dir.path());
  ASSERT_EQ(0, verbose.exitCode);
  EXPECT_EQ("processing catalog C, folder /...\nprocessing catalog C, folder /...\n"
            "processing catalog C, folder /sub...\nprocessing catalog C, folder /sub...\n",
            verbose.out);

  // Adding -vv to -debug must change nothing, so both runs are held to the same text.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-a", host, "-c", "C", "-debug"},
                                               std::vector<std::string>{"-a", host, "-c", "C", "-debug", "-vv"}}) {
    ProgramRun debug = runZelGet(args, dir.path());
    ASSERT_EQ(0, debug.exitCode);
    const std::string encoded = "http://" + host + "/corvane/vexil/browse?style=none&cat=C&folder=/";
    // Without -r the folder is listed once, because the second listing serves the search for
    // subfolders. The plain and the encoded address are the same text here, as nothing in this one
    // needs escaping.
    EXPECT_EQ("[debug] checking for illegal reinitialization CVCSClient...\n"
              "[debug] asking connection mgr to create connection...\n"
              "[infor] processing catalog C, folder /...\n"
              "[infor] processing catalog C, folder /...\n"
              "[debug] CVCSClient preparing to download " + encoded + "...\n"
              "[debug] CVCSClient - encoded url is " + encoded + "\n"
              "[debug] CVCSClient preparing to download http://" + host +
                  "/corvane/vexil/browse?style=none&cat=C&item=/a.ovx...\n"
              "[debug] CVCSClient - encoded url is http://" + host +
                  "/corvane/vexil/browse?style=none&cat=C&item=/a.ovx\n",
              debug.out);
  }
}

TEST(ZelGet, MessageBoxesGoToStandardErrorAndNeverWait) {
  CV_REQUIRE_HTTP_PEER();
  // The answer for bad.ovx breaks off inside a tag, and good.ovx after it shows whether the run
  // goes on. The listing of P breaks off in its fourth line, the line number expected in the parse
  // error.
  const std::string host = cvtest::putSite(R"({"catalogs": [
    {"name": "C", "root": {"folders": [], "images": [{"name": "bad.ovx", "answer": {"raw": "<Image"}},
                                                     {"name": "good.ovx", "info": {"width": "1"}}]}},
    {"name": "P", "root": {"answer": {"raw": "<Browse>\n<ContentList type=\"image\">\n<Item name=\"a\"/>\n<Oops"},
                           "images": [], "folders": []}}]})");
  // The title itself ends in a blank, which gives the two blanks before the closing signs.
  const std::string box =
      "=== Error  ===\nThere was an error getting information for image \"/bad.ovx\" in catalog \"C\".\nPerhaps the "
      "image is corrupt.\n\nPress \"OK\" to continue, or \"Cancel\" to cancel.\n";
  // No terminal and no script: the box's default button, at once.
  IoTempDir dir;
  ProgramRun run = runZelGet({"-a", host, "-c", "C"}, dir.path());
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(box + "(OK/Cancel) -> OK (no terminal to ask)\n", run.err);
  // OK means carry on: bad.ovx still gets its .zel file, which needs only the address of the
  // image, and the run ends with 0.
  EXPECT_EQ((std::vector<std::string>{"bad.ovx.zel", "good.ovx.zel"}), cvtest::treeOf(dir.path()));
  // A scripted Cancel ends the run.
  IoTempDir cancelled;
  // The answers file lies in the working directory, so it turns up in the tree compared below. It
  // is the only entry there: after Cancel no image is written, not even good.ovx.
  ASSERT_TRUE(cancelled.write("answers", "Cancel\n"));
  run = runZelGet({"-a", host, "-c", "C"}, cancelled.path(), cancelled.file("answers"));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(box + "(OK/Cancel) -> Cancel\n", run.err);
  // The box goes to standard error and the logged failure to standard output, so the two are
  // checked apart.
  EXPECT_EQ("[1] getting item info for /bad.ovx\n", run.out);
  EXPECT_EQ((std::vector<std::string>{"answers"}), cvtest::treeOf(cancelled.path()));
  // A listing that is not well-formed: the parse error box, then exit 1.
  IoTempDir broken;
  run = runZelGet({"-a", host, "-c", "P"}, broken.path());
  EXPECT_EQ(1, run.exitCode);
  // No line about a chosen button follows this box, unlike the one with OK and Cancel.
  EXPECT_EQ("=== Parse Error ===\nunclosed token line#4\n", run.err);
  EXPECT_TRUE(cvtest::treeOf(broken.path()).empty());
}

}  // namespace
