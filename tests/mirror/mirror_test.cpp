// The mirror traversal in process against sites of the loopback peer: the
// files it writes and their exact contents, the order of its requests, the
// extents and coordinate systems of its ArcXML files, names from the server
// that must not become paths, and how failures end a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mirror/MirrorTestUtil.h"
#include "mirror/common/CVCSMirror.h"
#include "support/env_scope.h"

using namespace Corvane;
using cvtest::HttpPeer;

namespace {

// Collects what the traversal logs, as "level text" lines.
struct LogLines : CVIOLogWriterInf {
  // A level of 40 is well above the levels 3, 4 and 6 seen in these tests, so a log made without
  // an argument keeps lines of all three.
  explicit LogLines(uint32_t level = 40) : level(level) {}
  void setLevel(uint32_t l) override { level = l; }
  uint32_t getLevel() override { return level; }
  // Smaller numbers are more severe, so a line is kept when its level is at or below the
  // threshold: with a threshold of 4, levels 3 and 4 are collected and level 6 is dropped. The
  // text must not be null, since it is appended to a std::string.
  void write(uint32_t l, const char* text) override {
    if (l <= level) lines.push_back(std::to_string(l) + " " + text);
  }
  // Compares whole lines, level number included, so a part of a message or the right text at
  // another level does not match.
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  uint32_t level;
  std::vector<std::string> lines;
};

// The name goes into the JSON text as it is, so a caller must pass it already escaped for JSON.
// The info argument is the inside of an object; the braces are added here.
std::string image(const std::string& name, const std::string& info) {
  return "{\"name\": \"" + name + "\", \"info\": {" + info + "}}";
}

// The Image attributes of a north-up image with a 1-unit pixel whose upper
// left pixel centre is (x, y).
std::string info(int w, int h, double x, double y, const std::string& srs, const std::string& more = "") {
  char region[200];
  // The region is left, top, right, bottom, with y falling by the height: info(10, 20, 100.5,
  // 200.5, ...) gives "100.5,200.5,110.5,180.5". One decimal is printed, so coordinates with finer
  // fractions would be rounded here and the expected extents would no longer match.
  std::snprintf(region, sizeof region, "%.1f,%.1f,%.1f,%.1f", x, y, x + w, y - h);
  // Numbers are written as quoted strings. An empty srs leaves the key out altogether instead of
  // writing an empty one, which is how the sites below describe an image without a code. The extra
  // text is appended last and has to bring its own leading comma.
  return "\"width\": \"" + std::to_string(w) + "\", \"height\": \"" + std::to_string(h) +
         "\", \"colorspace\": \"RGB\", \"bitspersample\": \"8\", \"georgn\": \"" + region + "\"" +
         (srs.empty() ? "" : ", \"srs\": \"" + srs + "\"") + more;
}

// Compares the URL as text and needs no server. A raw & would start another parameter, # would
// start a fragment, + can be read as a blank and % would begin an escape, so these are encoded
// along with line ends. An = inside a value stays, because the first one has already ended the
// parameter's name: "/a&item=/b.ovx" becomes "/a%26item=/b.ovx".
TEST(MirrorFiles, ReferenceListUrlTable) {
  struct Case {
    const char* server;
    const char* catalog;
    const char* item;
    const char* expected;
  } cases[] = {
      {"srv", "C", "/a.ovx", "http://srv/corvane/vexil/getimage?cat=C&item=/a.ovx"},
      {"srv:8080", "C", "/x/y/a.ovx", "http://srv:8080/corvane/vexil/getimage?cat=C&item=/x/y/a.ovx"},
      {"srv", "C", "vexil-catalog-index", "http://srv/corvane/vexil/getimage?cat=C&item=vexil-catalog-index"},
      // Ordinary names stay byte for byte, blanks and letters beyond ASCII too.
      {"srv", "My Images", "/d\xC3\xA9j\xC3\xA0 vu.ovx",
       "http://srv/corvane/vexil/getimage?cat=My Images&item=/d\xC3\xA9j\xC3\xA0 vu.ovx"},
      {"srv", "a?b=c", "/x:y;z.ovx", "http://srv/corvane/vexil/getimage?cat=a?b=c&item=/x:y;z.ovx"},
      // What would end or split a value is encoded.
      {"srv", "R&D", "/a&item=/b.ovx", "http://srv/corvane/vexil/getimage?cat=R%26D&item=/a%26item=/b.ovx"},
      {"srv", "100%", "/a#b+c.ovx", "http://srv/corvane/vexil/getimage?cat=100%25&item=/a%23b%2Bc.ovx"},
      {"srv", "C", "/a\nb\r.ovx", "http://srv/corvane/vexil/getimage?cat=C&item=/a%0Ab%0D.ovx"},
  };
  // The item is added to the message because the table has no case names; it tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.expected, zelFileUrl(c.server, c.catalog, c.item)) << c.item;
}

TEST(MirrorFiles, ReferenceListAndWorldFileBytes) {
  IoTempDir dir;
  // The URL is far shorter than 500 bytes, so a write that did not truncate the file would leave a
  // tail of x and break the exact comparison.
  ASSERT_TRUE(dir.write("a.ovx.zel", std::string(500, 'x')));  // a longer file before
  ASSERT_EQ(0u, writeZelFile("srv:8080", "C", CVFileSpec(dir.file("a.ovx.zel").c_str()), "/a.ovx", nullptr));
  EXPECT_EQ("http://srv:8080/corvane/vexil/getimage?cat=C&item=/a.ovx", dir.read("a.ovx.zel"));  // no line end

  CVCSImageInfo info;
  info.x = 500000.5;
  info.y = 4200000.5;
  info.xres = 1.0;
  info.yres = -1.0;
  ASSERT_EQ(0u, writeWorldFile(CVFileSpec(dir.file("a.ovx.zlw").c_str()), info, nullptr));
  EXPECT_EQ("1.000000\n0.000000\n0.000000\n-1.000000\n500000.500000\n4200000.500000\n", dir.read("a.ovx.zlw"));

  // A target that cannot be opened: the C library's error number, logged.
  ASSERT_EQ(0, mkdir(dir.file("b.ovx.zel").c_str(), 0755));
  LogLines log;
  const std::string target = dir.file("b.ovx.zel");
  // A directory under the target's name makes opening for writing fail even when the tests run as
  // root, which a missing write permission would not.
  EXPECT_EQ((CV_STATUS)EISDIR, writeZelFile("srv", "C", CVFileSpec(target.c_str()), "/b.ovx", &log));
  // 21 is EISDIR on Linux, the same number as the returned status. The /dev/full check below
  // covers the other stage of failure: that device opens normally and refuses the data, which with
  // buffered output may show only at the flush or close.
  EXPECT_EQ((std::vector<std::string>{"3 [21] error writing to " + target}), log.lines);
  // A full disk is a failure too, not an empty file reported as written.
  EXPECT_EQ((CV_STATUS)ENOSPC, writeZelFile("srv", "C", CVFileSpec("/dev/full"), "/b.ovx", nullptr));
}

TEST(MirrorFiles, NamesAndRootFolderTable) {
  // Two dots are refused only as the whole name, so "..a" and "a.." pass, as do a leading dot, a
  // colon, a leading dash and bytes beyond ASCII.
  for (const char* ok : {"a.ovx", "My Images", "..a", "a..", ".hidden", "\xC3\xA9", "a:b", "-r"})
    EXPECT_TRUE(isSafeMirrorName(ok)) << ok;
  // Both kinds of slash are refused, although a backslash is an ordinary character in a POSIX file
  // name, and so are control characters including 0x7f.
  for (const char* bad : {"", ".", "..", "../x", "/etc", "a/b", "a\\b", "\\\\srv\\share", "a\nb", "tab\t", "\x7f"})
    EXPECT_FALSE(isSafeMirrorName(bad)) << bad;
  // The result has to be a single path component. The first colon and each slash become
  // underscores, later colons stay: "a:1:2" gives "a_1:2". In "/../etc" the dots survive, but as
  // part of the longer name "_.._etc" they no longer mean the parent folder.
  EXPECT_EQ("srv_8080", mirrorRootName("srv:8080"));
  EXPECT_EQ("srv", mirrorRootName("srv"));
  EXPECT_EQ("a_1:2", mirrorRootName("a:1:2"));
  EXPECT_EQ("127.0.0.1_80_sites_x", mirrorRootName("127.0.0.1:80/sites/x"));
  EXPECT_EQ("_.._etc", mirrorRootName("/../etc"));
}

TEST(MirrorFiles, ArcXmlText) {
  IoTempDir dir;
  // The folder's own name carries the characters that XML needs escaped, because the current
  // directory ends up in the workspace's directory attribute.
  const std::string here = dir.file("R&D <\"maps\">");
  ASSERT_EQ(0, mkdir(here.c_str(), 0755));
  cvtest::CwdScope cwd(here);
  ASSERT_TRUE(cwd.ok());
  // The arguments after the file are the lower left corner, the upper right corner, the layer
  // files and the EPSG code. The corners become minx 0.5, miny -90.25, maxx 180 and maxy 89.5,
  // printed with six decimals.
  ASSERT_EQ(0u, makeAXL(CVFileSpec("f.axl"), {0.5, -90.25}, {180.0, 89.5}, {"a.ovx.zel", "b&c <d>.zel"}, 4326));
  // The whole file is compared, with its indentation and the blank line at its end. The one code
  // appears as filter, as feature and as layer coordinate system, and layer ids count from 0 in
  // the order of the list.
  EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "\n"
                        "<ARCXML version=\"1.1\">\n"
                        "   <CONFIG>\n"
                        "      <ENVIRONMENT>\n"
                        "         <LOCALE country=\"US\" language=\"en\" variant=\"\" />\n"
                        "         <UIFONT color=\"0,0,0\" name=\"dialog\" size=\"12\" style=\"regular\" />\n"
                        "         <SCREEN dpi=\"96\" />\n"
                        "      </ENVIRONMENT>\n"
                        "      <MAP>\n"
                        "         <PROPERTIES>\n"
                        "            <ENVELOPE minx=\"0.500000\" miny=\"-90.250000\" maxx=\"180.000000\" "
                        "maxy=\"89.500000\" name=\"Initial_Extent\" />\n"
                        "            <MAPUNITS units=\"decimal_degrees\" />\n"
                        "            <FILTERCOORDSYS id=\"4326\" />\n"
                        "            <FEATURECOORDSYS id=\"4326\" />\n"
                        "         </PROPERTIES>\n"
                        "         <WORKSPACES>\n"
                        "            <ZELWORKSPACE directory=\"") +
                dir.path() +
                "/R&amp;D &lt;&quot;maps&quot;&gt;\" name=\"jai_ws-0\" />\n"
                "         </WORKSPACES>\n"
                "         <LAYER type=\"image\" name=\"a.ovx.zel\" visible=\"true\" id=\"0\">\n"
                "            <DATASET name=\"a.ovx.zel\" type=\"image\" workspace=\"jai_ws-0\" />\n"
                "            <COORDSYS id=\"4326\" />\n"
                "         </LAYER>\n"
                "         <LAYER type=\"image\" name=\"b&amp;c &lt;d&gt;.zel\" visible=\"true\" id=\"1\">\n"
                "            <DATASET name=\"b&amp;c &lt;d&gt;.zel\" type=\"image\" workspace=\"jai_ws-0\" />\n"
                "            <COORDSYS id=\"4326\" />\n"
                "         </LAYER>\n"
                "      </MAP>\n"
                "   </CONFIG>\n"
                "</ARCXML>\n"
                "\n",
            readWholeFile("f.axl"));
  // A parser reads the escaped values back.
  auto doc = cvtest::parseXml(readWholeFile("f.axl"));
  // The lookups below dereference what they get without a check, so an unparsable file has to stop
  // the test here.
  ASSERT_TRUE(doc);
  const cvtest::XmlNode* map = doc->first("CONFIG")->first("MAP");
  EXPECT_EQ(here, map->first("WORKSPACES")->first("ZELWORKSPACE")->attr("directory"));
  EXPECT_EQ("b&c <d>.zel", map->all("LAYER")[1]->first("DATASET")->attr("name"));

  // Without a code: no coordinate-system lines.
  ASSERT_EQ(0u, makeAXL(CVFileSpec("g.axl"), {1, 2}, {3, 4}, {"a.zel"}, 0));
  // FILTERCOORDSYS, FEATURECOORDSYS and COORDSYS all contain the searched word, so this one search
  // covers the three elements.
  const std::string g = readWholeFile("g.axl");
  EXPECT_EQ(std::string::npos, g.find("COORDSYS"));
  // The units line stays even without a code and falls back to degrees.
  EXPECT_NE(std::string::npos, g.find("<MAPUNITS units=\"decimal_degrees\" />"));
  // An empty list writes nothing.
  EXPECT_EQ(0u, makeAXL(CVFileSpec("h.axl"), {1, 2}, {3, 4}, {}, 4326));
  // An empty list counts as success, status 0, but the file is not created; "<missing>" is what
  // the reader returns in that case.
  EXPECT_EQ("<missing>", readWholeFile("h.axl"));
}

// Geographic codes give degrees, projected ones their linear unit. Both 0 and a code that is not
// known, such as 999999, fall back to degrees instead of failing, so makeAXL has a unit to write
// in either case.
TEST(MirrorFiles, MapUnitsFollowTheCoordinateSystem) {
  EXPECT_STREQ("decimal_degrees", axlMapUnits(4326));
  EXPECT_STREQ("meters", axlMapUnits(31985));
  EXPECT_STREQ("meters", axlMapUnits(32633));
  EXPECT_STREQ("feet", axlMapUnits(2227));  // NAD83 / California zone 3 (ftUS)
  EXPECT_STREQ("feet", axlMapUnits(2231));  // NAD83 / Colorado North (ftUS)
  EXPECT_STREQ("decimal_degrees", axlMapUnits(0));
  EXPECT_STREQ("decimal_degrees", axlMapUnits(999999));
  EXPECT_STREQ("meters", axlMapUnits(31985));  // the second answer comes from the cache
}

// A catalog C with images at its top, a folder "2008.05" holding an image
// and a folder "north" holding two, an empty folder holding a folder with an
// image, and images the traversal skips.
const std::string kTreeSite = std::string(R"({"catalogs": [{"name": "C", "attrs": {}, "root": {
  "images": [)") + image("a.ovx", info(10, 20, 100.5, 200.5, "EPSG:4326")) + ", " +
                              image("b.pgx", info(1, 1, 0, 0, "")) + ", " + image("b.PGX2", info(1, 1, 0, 0, "")) + ", " +
                              image("b.pg", info(4, 4, 0.5, 3.5, "EPSG:4326")) + R"(],
  "folders": [
    {"name": "2008.05", "folder": {"images": [)" +
                              image("c.ovx", info(100, 50, 1000.5, 5000.5, "EPSG:32633", ", \"bitspersample\": \"16\"")) +
                              R"(], "folders": [
      {"name": "north", "folder": {"images": [)" +
                              image("d.ovx", info(10, 10, 1400.5, 5100.5, "EPSG:32633")) + ", " +
                              image("e.ovx", info(20, 10, 1380.5, 5095.5, "EPSG:32633")) + R"(], "folders": []}}]}},
    {"name": "empty", "folder": {"images": [], "folders": [
      {"name": "inner", "folder": {"images": [)" +
                              image("f.ovx", info(2, 2, 0.5, 1.5, "")) + R"(], "folders": []}}]}}]}}]})";

// Each mirrored image gets four files, one per flag, while b.pgx and b.PGX2 get none and b.pg,
// whose name is only a prefix of theirs, is mirrored. The tree is compared in byte order, capitals
// before small letters, so the order of the work is visible in the list of requests and not in the
// list of files.
TEST(Traversal, WritesTheTreeInServerOrder) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kTreeSite);
  IoTempDir dir;
  cvtest::CwdScope cwd(dir.path());
  // The mirror gets the log's address in init and writes to it during the later run, so the log
  // must live at least as long. Declared first, it is destroyed after the mirror.
  LogLines log(CV_LOG_INFO);
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), &log));
  mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_WORLD | CVCS_MIRROR_AUX | CVCS_MIRROR_AXL);
  // With a catalog named, its content goes straight into the current directory, without folders
  // for server and catalog. A null folder starts at the catalog's root, and true makes the run go
  // down into subfolders.
  ASSERT_EQ(0u, mirror.mirror("C", nullptr, true));
  // The files land in nested folders, yet the process must be back in its starting directory
  // afterwards; otherwise relative paths of the caller would point elsewhere.
  EXPECT_EQ(dir.path(), cvtest::currentDirectory());

  // In "2008.axl" the ".05" of the folder's name was treated as an extension and replaced, whereas
  // "north" simply gains ".axl".
  EXPECT_EQ((std::vector<std::string>{
                "2008.05/",
                "2008.05/2008.axl",  // the folder's map, named after its last component
                "2008.05/c.ovx.aux", "2008.05/c.ovx.axl", "2008.05/c.ovx.zel", "2008.05/c.ovx.zlw",
                "2008.05/north/", "2008.05/north/d.ovx.aux", "2008.05/north/d.ovx.axl", "2008.05/north/d.ovx.zel",
                "2008.05/north/d.ovx.zlw", "2008.05/north/e.ovx.aux", "2008.05/north/e.ovx.axl",
                "2008.05/north/e.ovx.zel", "2008.05/north/e.ovx.zlw", "2008.05/north/north.axl",
                "C.axl",  // the top folder's map is named after the catalog
                "a.ovx.aux", "a.ovx.axl", "a.ovx.zel", "a.ovx.zlw", "b.pg.aux", "b.pg.axl", "b.pg.zel", "b.pg.zlw",
                "empty/",  // no images: no map, but its folders are mirrored
                "empty/inner/", "empty/inner/f.ovx.aux", "empty/inner/f.ovx.axl", "empty/inner/f.ovx.zel",
                "empty/inner/f.ovx.zlw", "empty/inner/inner.axl",
            }),
            cvtest::treeOf(dir.path()));
  // A reference list names the image by its full path on the server, not by its place in the local
  // tree.
  const std::string url = "http://" + host + "/corvane/vexil/getimage?cat=C&item=";
  EXPECT_EQ(url + "/a.ovx", dir.read("a.ovx.zel"));
  EXPECT_EQ(url + "/2008.05/c.ovx", dir.read("2008.05/c.ovx.zel"));
  EXPECT_EQ(url + "/2008.05/north/e.ovx", dir.read("2008.05/north/e.ovx.zel"));
  // The pixel sizes agree with the region of a.ovx: from 100.5 to 110.5 over 10 columns is 1, and
  // from 200.5 to 180.5 over 20 rows is -1.
  EXPECT_EQ("1.000000\n0.000000\n0.000000\n-1.000000\n100.500000\n200.500000\n", dir.read("a.ovx.zlw"));

  // The requests: per folder the images (one listing, one information each,
  // skipped images included), then the same listing for the subfolders,
  // depth first.
  const std::string b = "GET /corvane/vexil/browse?style=none&cat=C&";
  // A folder is listed twice even when one half has nothing to find: /empty has no images and
  // /2008.05/north no subfolders. Both listings of a folder come before the first request for any
  // of its subfolders.
  EXPECT_EQ((std::vector<std::string>{
                b + "folder=/ HTTP/1.1", b + "item=/a.ovx HTTP/1.1", b + "item=/b.pgx HTTP/1.1",
                b + "item=/b.PGX2 HTTP/1.1", b + "item=/b.pg HTTP/1.1", b + "folder=/ HTTP/1.1",
                b + "folder=/2008.05 HTTP/1.1", b + "item=/2008.05/c.ovx HTTP/1.1", b + "folder=/2008.05 HTTP/1.1",
                b + "folder=/2008.05/north HTTP/1.1", b + "item=/2008.05/north/d.ovx HTTP/1.1",
                b + "item=/2008.05/north/e.ovx HTTP/1.1", b + "folder=/2008.05/north HTTP/1.1",
                b + "folder=/empty HTTP/1.1", b + "folder=/empty HTTP/1.1", b + "folder=/empty/inner HTTP/1.1",
                b + "item=/empty/inner/f.ovx HTTP/1.1", b + "folder=/empty/inner HTTP/1.1",
            }),
            cvtest::siteRequests(host));
  // Each folder visit is logged twice at level 6, as the tool's users see it.
  EXPECT_EQ(2, std::count(log.lines.begin(), log.lines.end(), "6 processing catalog C, folder /2008.05/north..."));
}

TEST(Traversal, ArcXmlExtentsAndCoordinateSystems) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kTreeSite);
  IoTempDir dir;
  cvtest::CwdScope cwd(dir.path());
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), nullptr));
  mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_AXL);
  ASSERT_EQ(0u, mirror.mirror("C", "/2008.05", true));
  // Joins the four bounds into one string, so that a single comparison checks them and a failure
  // shows them together.
  auto envelope = [](const cvtest::XmlNode& doc) {
    const cvtest::XmlNode* e = doc.first("CONFIG")->first("MAP")->first("PROPERTIES")->first("ENVELOPE");
    return e->attr("minx") + " " + e->attr("miny") + " " + e->attr("maxx") + " " + e->attr("maxy");
  };
  // Describes each layer as "id:layer name:dataset name:code", with "-" for a layer that has no
  // COORDSYS element.
  auto layers = [](const cvtest::XmlNode& doc) {
    std::vector<std::string> out;
    for (const cvtest::XmlNode* l : doc.first("CONFIG")->first("MAP")->all("LAYER"))
      out.push_back(l->attr("id") + ":" + l->attr("name") + ":" + l->first("DATASET")->attr("name") + ":" +
                    (l->first("COORDSYS") ? l->first("COORDSYS")->attr("id") : "-"));
    return out;
  };
  // The mirror ran in the current directory: the folder's own map is 2008.axl.
  auto folder = cvtest::parseXml(dir.read("2008.axl"));
  ASSERT_TRUE(folder);
  // From the image's region: 1000.5 + 100 gives maxx 1100.5 and 5000.5 - 50 gives miny 4950.5. The
  // values are used as the server sends them, without a shift by half a pixel.
  EXPECT_EQ("1000.500000 4950.500000 1100.500000 5000.500000", envelope(*folder));
  EXPECT_EQ((std::vector<std::string>{"0:c.ovx.zel:c.ovx.zel:32633"}), layers(*folder));
  EXPECT_EQ("meters", folder->first("CONFIG")->first("MAP")->first("PROPERTIES")->first("MAPUNITS")->attr("units"));

  // Two images: the folder's map covers both, each image's map its own.
  auto north = cvtest::parseXml(dir.read("north/north.axl"));
  ASSERT_TRUE(north);
  // d.ovx spans x 1400.5 to 1410.5 and y 5090.5 to 5100.5; e.ovx spans x 1380.5 to 1400.5 and y
  // 5085.5 to 5095.5. The union takes both minima from e and both maxima from d, so neither image
  // alone could give this envelope.
  EXPECT_EQ("1380.500000 5085.500000 1410.500000 5100.500000", envelope(*north));
  EXPECT_EQ((std::vector<std::string>{"0:d.ovx.zel:d.ovx.zel:32633", "1:e.ovx.zel:e.ovx.zel:32633"}), layers(*north));
  auto d = cvtest::parseXml(dir.read("north/d.ovx.axl"));
  ASSERT_TRUE(d);
  EXPECT_EQ("1400.500000 5090.500000 1410.500000 5100.500000", envelope(*d));
  // The workspace is the absolute path of the folder that holds the files, not the directory in
  // which the run was started.
  EXPECT_EQ(dir.path() + "/north",
            d->first("CONFIG")->first("MAP")->first("WORKSPACES")->first("ZELWORKSPACE")->attr("directory"));
}

// The folder's map names a coordinate system only when the images agree on one. A single image
// without a code, or with a different one, removes it from the whole map, its layers included,
// while the layers themselves stay listed.
TEST(Traversal, CommonCoordinateSystemTable) {
  CV_REQUIRE_HTTP_PEER();
  struct Case {
    const char* name;
    std::vector<const char*> codes;  // per image; "" for none
    uint8_t extraFlags;
    std::vector<std::string> layers;  // of the folder map
    const char* coordsys;             // of the folder map; nullptr for none
  } cases[] = {
      {"all the same", {"EPSG:4326", "EPSG:4326", "EPSG:4326"}, 0, {"i0.ovx.zel", "i1.ovx.zel", "i2.ovx.zel"}, "4326"},
      {"one without", {"EPSG:4326", "EPSG:4326", ""}, 0, {"i0.ovx.zel", "i1.ovx.zel", "i2.ovx.zel"}, nullptr},
      {"two codes", {"EPSG:4326", "EPSG:32633"}, 0, {"i0.ovx.zel", "i1.ovx.zel"}, nullptr},
      // A skipped image still clears the common code.
      {"georeferenced only", {"EPSG:4326", "", "EPSG:4326"}, CVCS_MIRROR_GEOREF_ONLY, {"i0.ovx.zel", "i2.ovx.zel"},
       nullptr},
      {"georeferenced only, all coded", {"EPSG:4326", "EPSG:4326"}, CVCS_MIRROR_GEOREF_ONLY,
       {"i0.ovx.zel", "i1.ovx.zel"}, "4326"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string images;
    // The images of every row have a region, also those without a code. The row that leaves out
    // i1.ovx therefore shows that CVCS_MIRROR_GEOREF_ONLY goes by the code and not by the presence
    // of a region.
    for (size_t i = 0; i < c.codes.size(); ++i)
      images += (i ? ", " : "") + image("i" + std::to_string(i) + ".ovx", info(10, 10, i * 10.5, 50.5, c.codes[i]));
    // The running number gives each row a site of its own, so one row's images cannot answer
    // another row's requests.
    const std::string host = cvtest::putSite(
        R"({"catalogs": [{"name": "C", "root": {"folders": [], "images": [)" + images + "]}}]}",
        cvtest::uniqueName() + "-" + std::to_string(n++));
    IoTempDir dir;
    cvtest::CwdScope cwd(dir.path());
    CVCSMirror mirror;
    ASSERT_EQ(0, mirror.init(host.c_str(), nullptr));
    mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_AXL | c.extraFlags);
    ASSERT_EQ(0u, mirror.mirror("C", "/", false));
    auto doc = cvtest::parseXml(dir.read("C.axl"));
    ASSERT_TRUE(doc);
    const cvtest::XmlNode* map = doc->first("CONFIG")->first("MAP");
    std::vector<std::string> layers;
    for (const cvtest::XmlNode* l : map->all("LAYER")) {
      layers.push_back(l->attr("name"));
      // The layers must agree with the map's properties: either each layer has a COORDSYS element
      // or none has.
      EXPECT_EQ(c.coordsys == nullptr, l->first("COORDSYS") == nullptr);
    }
    EXPECT_EQ(c.layers, layers);
    const cvtest::XmlNode* filter = map->first("PROPERTIES")->first("FILTERCOORDSYS");
    if (c.coordsys == nullptr) {
      EXPECT_EQ(nullptr, filter);
    } else {
      ASSERT_NE(nullptr, filter);
      EXPECT_EQ(c.coordsys, filter->attr("id"));
      EXPECT_EQ(c.coordsys, map->first("PROPERTIES")->first("FEATURECOORDSYS")->attr("id"));
    }
  }
}

// Without a catalog the run covers the whole server and creates a folder for the server with one
// folder per catalog inside. The catalog index is asked for only when the catalog's attributes
// contain georgn: G and Lost have it, while Plain has just an srs, so the index given for Plain
// must stay unread.
TEST(Traversal, WholeServerWithCatalogIndex) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(R"({"catalogs": [
    {"name": "G", "attrs": {"georgn": "0,10,10,0"}, "index": {)" + info(10, 10, 0.5, 9.5, "EPSG:4326") + R"(},
     "root": {"images": [)" + image("g.ovx", info(10, 10, 0.5, 9.5, "EPSG:4326")) + R"(], "folders": [
       {"name": "sub", "folder": {"images": [)" + image("s.ovx", info(4, 4, 0.5, 3.5, "")) + R"(], "folders": []}}]}},
    {"name": "Plain", "attrs": {"srs": "EPSG:4326"}, "index": {"width": "1"}, "root": {"images": [], "folders": []}},
    {"name": "Lost", "attrs": {"georgn": "0,1,1,0"}, "root": {"images": [], "folders": []}}]})");
  IoTempDir dir;
  cvtest::CwdScope cwd(dir.path());
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), nullptr));
  mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_AXL);
  ASSERT_EQ(0u, mirror.mirror(nullptr, nullptr, true));
  EXPECT_EQ(dir.path(), cvtest::currentDirectory());
  const std::string root = cvtest::mirrorRootFor(host);
  EXPECT_EQ((std::vector<std::string>{
                root + "/", root + "/G/", root + "/G/G.axl", root + "/G/g.ovx.axl", root + "/G/g.ovx.zel",
                root + "/G/sub/", root + "/G/sub/s.ovx.axl", root + "/G/sub/s.ovx.zel", root + "/G/sub/sub.axl",
                root + "/G/vexil-catalog-index.axl", root + "/G/vexil-catalog-index.zel",
                root + "/Lost/",   // its index is missing: no index files, no failure
                root + "/Plain/",  // no georgn: its index is not asked for
            }),
            cvtest::treeOf(dir.path()));
  // The index is addressed by its bare name, without the leading slash that ordinary image paths
  // have.
  EXPECT_EQ("http://" + host + "/corvane/vexil/getimage?cat=G&item=vexil-catalog-index",
            dir.read(root + "/G/vexil-catalog-index.zel"));
  auto index = cvtest::parseXml(dir.read(root + "/G/vexil-catalog-index.axl"));
  ASSERT_TRUE(index);
  EXPECT_EQ("vexil-catalog-index.zel",
            index->first("CONFIG")->first("MAP")->first("LAYER")->first("DATASET")->attr("name"));
  const std::string b = "GET /corvane/vexil/browse?style=none";
  // The first request has no catalog and lists them. For each catalog the index comes before the
  // folders, and the unanswered index of Lost does not keep its root folder from being listed.
  EXPECT_EQ((std::vector<std::string>{
                b + " HTTP/1.1", b + "&cat=G&item=vexil-catalog-index HTTP/1.1", b + "&cat=G&folder=/ HTTP/1.1",
                b + "&cat=G&item=/g.ovx HTTP/1.1", b + "&cat=G&folder=/ HTTP/1.1", b + "&cat=G&folder=/sub HTTP/1.1",
                b + "&cat=G&item=/sub/s.ovx HTTP/1.1", b + "&cat=G&folder=/sub HTTP/1.1",
                b + "&cat=Plain&folder=/ HTTP/1.1", b + "&cat=Plain&folder=/ HTTP/1.1",
                b + "&cat=Lost&item=vexil-catalog-index HTTP/1.1", b + "&cat=Lost&folder=/ HTTP/1.1",
                b + "&cat=Lost&folder=/ HTTP/1.1",
            }),
            cvtest::siteRequests(host));
}

TEST(Traversal, NamesFromTheServerNeverLeaveTheMirror) {
  CV_REQUIRE_HTTP_PEER();
  // These strings pass through C++ and then JSON, hence the doubled escapes: the entry for "a\b"
  // reaches the mirror with one backslash, and "new\\nline" arrives with a real line feed.
  const std::string bad[] = {"..", ".", "", "../../escaped", "/tmp/abs", "a/b", "a\\\\b", "new\\nline", "..\\\\up"};
  std::string images, folders, catalogs;
  for (const std::string& n : bad) {
    // The empty name and the dot names get no extension: "..ovx" or "...ovx" would be ordinary
    // file names, which the mirror accepts, and the case would test nothing.
    images += image(n + (n.empty() || n == "." || n == ".." ? "" : ".ovx"), info(1, 1, 0.5, 0.5, "")) + ", ";
    // Every refused folder and catalog holds an image, so entering one by mistake would leave
    // files that the comparison below finds.
    folders += "{\"name\": \"" + n + "\", \"folder\": {\"images\": [" + image("in.ovx", info(1, 1, 0.5, 0.5, "")) +
               "], \"folders\": []}}, ";
    // The georgn attribute and the index make the catalog eligible for index files as well, so
    // those too would appear if the name were used.
    catalogs += "{\"name\": \"" + n + "\", \"attrs\": {\"georgn\": \"0,1,1,0\"}, \"index\": {\"width\": \"1\"}, " +
                "\"root\": {\"images\": [" + image("in.ovx", info(1, 1, 0.5, 0.5, "")) + "], \"folders\": []}}, ";
  }
  // The collected lists end in a comma, so a valid entry must follow each of them. For the folders
  // that is one with a null name, which must not produce a directory either.
  const std::string host = cvtest::putSite(
      "{\"catalogs\": [" + catalogs + "{\"name\": \"ok\", \"root\": {\"images\": [" + images +
      image("good.ovx", info(1, 1, 0.5, 0.5, "")) + "], \"folders\": [" + folders +
      "{\"name\": null, \"folder\": {}}]}}]}");
  // The mirror works one level below the listed directory, so escapes upwards stay in view.
  // "../../escaped" as a catalog name, used inside the server's folder, would land in this outer
  // directory; as an image or folder name of "ok" it would land in "work".
  IoTempDir outer;
  const std::string work = outer.file("work");
  ASSERT_EQ(0, mkdir(work.c_str(), 0755));
  cvtest::CwdScope cwd(work);
  LogLines log(CV_LOG_WARNING);
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), &log));
  mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_WORLD | CVCS_MIRROR_AXL);
  // Refused names are logged and passed over; the run still ends with status 0.
  ASSERT_EQ(0u, mirror.mirror(nullptr, nullptr, true));
  const std::string root = cvtest::mirrorRootFor(host);
  // Only the good names became files, all inside the mirror; nothing beside
  // it, above it or under /tmp.
  EXPECT_EQ((std::vector<std::string>{"work/", "work/" + root + "/", "work/" + root + "/ok/",
                                      "work/" + root + "/ok/good.ovx.axl", "work/" + root + "/ok/good.ovx.zel",
                                      "work/" + root + "/ok/good.ovx.zlw", "work/" + root + "/ok/ok.axl"}),
            cvtest::treeOf(outer.path()));
  struct stat st;
  // An absolute name would land outside the listed directory, so it needs its own check. A
  // /tmp/abs left there by something else would fail the test too.
  EXPECT_NE(0, stat("/tmp/abs", &st));
  EXPECT_NE(0, stat("/tmp/abs.ovx.zel", &st));
  EXPECT_TRUE(log.has("4 skipping the catalog \"../../escaped\": its name cannot be a file name here"));
  EXPECT_TRUE(log.has("4 skipping the image \"/tmp/abs.ovx\": its name cannot be a file name here"));
  EXPECT_TRUE(log.has("4 skipping the folder \"..\": its name cannot be a file name here"));
  EXPECT_TRUE(log.has("4 skipping the folder \"\": its name cannot be a file name here"));
  // Skipped names are never asked for.
  for (const std::string& line : cvtest::siteRequests(host)) EXPECT_EQ(std::string::npos, line.find("escaped")) << line;
}

TEST(Traversal, FolderDepthFromTheServerIsBounded) {
  CV_REQUIRE_HTTP_PEER();
  // A server whose every folder holds one more: 140 levels below the root.
  std::string folder = "{\"images\": [], \"folders\": []}";
  // Builds the tree from the inside out: the innermost folder is empty and each pass wraps the
  // result in a folder "d", which puts 140 of them below the root.
  for (int i = 0; i < 140; ++i) folder = "{\"images\": [], \"folders\": [{\"name\": \"d\", \"folder\": " + folder + "}]}";
  const std::string host = cvtest::putSite("{\"catalogs\": [{\"name\": \"ok\", \"root\": " + folder + "}]}");
  IoTempDir outer;
  const std::string work = outer.file("work");
  ASSERT_EQ(0, mkdir(work.c_str(), 0755));
  cvtest::CwdScope cwd(work);
  LogLines log(CV_LOG_WARNING);
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), &log));
  mirror.setFlags(CVCS_MIRROR_ZEL);
  ASSERT_EQ(0u, mirror.mirror(nullptr, nullptr, true));
  std::string deepest = work + "/" + cvtest::mirrorRootFor(host) + "/ok", deepestFolder;
  // 128 components make the last folder that may exist, both as a local path and as the server
  // path used in the log message.
  for (int i = 0; i < 128; ++i) deepest += "/d", deepestFolder += "/d";
  struct stat st;
  EXPECT_EQ(0, stat(deepest.c_str(), &st));
  // The 129th level must be missing although the server offers 140. Reaching the limit is a
  // warning and not a failure: the status above is 0 and the folders down to the limit remain.
  EXPECT_NE(0, stat((deepest + "/d").c_str(), &st));
  EXPECT_TRUE(log.has("4 skipping the subfolders of " + deepestFolder + ": folders are mirrored 128 levels deep at most"));
}

// A failed run keeps what it has written so far, and the expected trees show how far it came. For
// one image the .zel comes first, then the .aux, then the .axl: a blocked b.ovx.zel leaves nothing
// else of b, while a blocked a.ovx.aux leaves the .zel but no .axl. The folder's map follows after
// all its images, so C.axl exists only where the image pass was completed, as in the last row,
// whose subfolder then fails.
TEST(Traversal, FailuresEndTheRunWithTheirStatus) {
  CV_REQUIRE_HTTP_PEER();
  struct Case {
    const char* name;
    std::string root;          // the catalog's root folder
    const char* prepare;       // a folder made in the mirror's directory first, or ""
    const char* dialogAnswers; // for the boxes of the run
    CV_STATUS expected;
    // Entries ending in a slash are directories; in the two rows with a prepared folder it is
    // listed here because the run must leave it in place.
    std::vector<std::string> tree;  // below the mirror's directory afterwards
  } cases[] = {
      {"image listing answered with an error page", R"({"answer": {"status": 500}})", "", "", 0x80650016u, {}},
      {"image listing that is not well-formed", R"({"answer": {"raw": "<Browse><ContentList"}})", "", "", 1u, {}},
      {"information cancelled by the user",
       "{\"images\": [" + image("a.ovx", info(1, 1, 0.5, 0.5, "")) +
           ", {\"name\": \"bad.ovx\", \"answer\": {\"raw\": \"<Image\"}}, " + image("c.ovx", info(1, 1, 0.5, 0.5, "")) +
           "], \"folders\": []}",
       "", "Cancel\n", 1u, {"a.ovx.aux", "a.ovx.axl", "a.ovx.zel"}},
      {"information answered with an error page",
       "{\"images\": [" + image("a.ovx", info(1, 1, 0.5, 0.5, "")) +
           ", {\"name\": \"gone.ovx\", \"answer\": {\"status\": 404}}], \"folders\": []}",
       "", "", 0x80650016u, {"a.ovx.aux", "a.ovx.axl", "a.ovx.zel"}},
      {"information unreadable, the user goes on",
       "{\"images\": [{\"name\": \"bad.ovx\", \"answer\": {\"raw\": \"<Image\"}}], \"folders\": []}", "", "OK\n", 0u,
       {"C.axl", "bad.ovx.axl", "bad.ovx.zel"}},
      {"a reference-list file that cannot be written",
       "{\"images\": [" + image("a.ovx", info(1, 1, 0.5, 0.5, "")) + ", " + image("b.ovx", info(1, 1, 0.5, 0.5, "")) +
           "], \"folders\": []}",
       "b.ovx.zel", "", (CV_STATUS)EISDIR, {"a.ovx.aux", "a.ovx.axl", "a.ovx.zel", "b.ovx.zel/"}},
      {"an .aux file that cannot be opened",
       "{\"images\": [" + image("a.ovx", info(1, 1, 0.5, 0.5, "")) + "], \"folders\": []}", "a.ovx.aux", "",
       (CV_STATUS)EISDIR, {"a.ovx.aux/", "a.ovx.zel"}},
      {"a subfolder whose name a file already has",
       "{\"images\": [" + image("x", info(1, 1, 0.5, 0.5, "")) +
           "], \"folders\": [{\"name\": \"x.zel\", \"folder\": {}}]}",
       "", "", 3032u, {"C.axl", "x.aux", "x.axl", "x.zel"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = cvtest::putSite(R"({"catalogs": [{"name": "C", "root": )" + c.root + "}]}",
                                             cvtest::uniqueName() + "-" + std::to_string(n++));
    IoTempDir dir;
    // The prepared directory takes the name of a file the run wants to write, which makes the
    // opening fail with EISDIR.
    if (*c.prepare) {
      ASSERT_EQ(0, mkdir(dir.file(c.prepare).c_str(), 0755));
    }
    // The answers lie in a directory of their own, so the script file does not show up in the
    // compared tree.
    IoTempDir answers;
    answers.write("a", c.dialogAnswers);
    // Must be set before the run, which takes the answers for its boxes from this file. Rows that
    // expect no box leave it empty.
    EnvScope script("CV_DIALOG_SCRIPT", answers.file("a").c_str());
    ::testing::internal::CaptureStderr();
    cvtest::CwdScope cwd(dir.path());
    LogLines log(CV_LOG_ERROR);
    CVCSMirror mirror;
    ASSERT_EQ(0, mirror.init(host.c_str(), &log));
    mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_AUX | CVCS_MIRROR_AXL);
    EXPECT_EQ(c.expected, mirror.mirror("C", "/", true));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.tree, cvtest::treeOf(dir.path()));
    if (c.expected != 0) {
      ASSERT_FALSE(log.lines.empty());
      // The last logged line must carry the returned status, printed as a signed number:
      // 0x80650016 appears as "3 [-2140864490]". Only the part up to the closing bracket is
      // compared, since the text after it differs between the rows.
      EXPECT_EQ("3 [" + std::to_string((int32_t)c.expected) + "]", log.lines.back().substr(0, log.lines.back().find(']') + 1));
    }
  }
}

// A folder has no meaning without its catalog. The call returns 3 before any request is sent or
// any file is made, instead of falling back to the whole server.
TEST(Traversal, FolderWithoutCatalogDoesNothing) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kTreeSite);
  IoTempDir dir;
  cvtest::CwdScope cwd(dir.path());
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), nullptr));
  EXPECT_EQ(3u, mirror.mirror(nullptr, "/2008.05", true));
  EXPECT_TRUE(cvtest::treeOf(dir.path()).empty());
  EXPECT_TRUE(cvtest::siteRequests(host).empty());
}

// An .aux that cannot be made for lack of image information is logged and the run goes on with
// status 0, unlike one whose file cannot be opened, which ends the run. The .zel files of all
// three images are written either way.
TEST(Traversal, AnEarlierAuxStaysWhenTheNewOneFails) {
  CV_REQUIRE_HTTP_PEER();
  // No colour space: no band count, so no .aux can be written.
  const std::string host = cvtest::putSite(R"({"catalogs": [{"name": "C", "root": {"folders": [], "images": [
      {"name": "old.ovx", "info": {"width": "5", "height": "5"}},
      {"name": "new.ovx", "info": {"width": "5", "height": "5"}},
      )" + image("good.ovx", info(2, 2, 0.5, 1.5, "EPSG:4326")) + "]}}]}");
  IoTempDir dir;
  ASSERT_TRUE(dir.write("old.ovx.aux", "an earlier aux file"));
  // This older file belongs to an image with full information, so here the opposite holds: it must
  // be replaced.
  ASSERT_TRUE(dir.write("good.ovx.aux", "to be replaced"));
  cvtest::CwdScope cwd(dir.path());
  LogLines log(CV_LOG_ERROR);
  CVCSMirror mirror;
  ASSERT_EQ(0, mirror.init(host.c_str(), &log));
  mirror.setFlags(CVCS_MIRROR_ZEL | CVCS_MIRROR_AUX);
  ASSERT_EQ(0u, mirror.mirror("C", "/", false));
  EXPECT_EQ("an earlier aux file", dir.read("old.ovx.aux"));
  EXPECT_EQ((std::vector<std::string>{"good.ovx.aux", "good.ovx.zel", "new.ovx.zel", "old.ovx.aux", "old.ovx.zel"}),
            cvtest::treeOf(dir.path()));  // no empty new.ovx.aux, no temporary file
  // The old content was 14 bytes, so a size above 1000 shows that a real .aux took its place.
  EXPECT_GT(dir.read("good.ovx.aux").size(), 1000u);
  // One line for each image without a colour space, in the server's order, and none for good.ovx.
  EXPECT_EQ((std::vector<std::string>{"3 [1] writing aux file old.ovx.aux", "3 [1] writing aux file new.ovx.aux"}),
            log.lines);
}

}  // namespace
