// The catalog client: the requests it sends (seen in the peer's request log),
// the values it reads from list and image answers, and what a broken or
// failed answer gives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "mirror/common/CVCSClient.h"
#include "mirror/MirrorTestUtil.h"
#include "support/env_scope.h"

using namespace Corvane;
using cvtest::HttpPeer;

namespace {

// A stream over text (kept alive by the caller).
struct TextStream {
  // The stream is laid over the object's own copy of the text, so a temporary string may be passed
  // in. bytes is declared before stream and so is destroyed after it, which keeps the memory alive
  // as long as the stream.
  explicit TextStream(const std::string& text) : bytes(text) {
    stream.initialize(reinterpret_cast<uint8_t*>(&bytes[0]), (uint32_t)bytes.size());
    stream.open();
  }
  std::string bytes;
  CVIOMemStream stream;
};

// Answers the message boxes of a scope from lines, and keeps what they showed.
class DialogScript {
 public:
  // The answers file is written before the variable names it, and the capture of stderr starts
  // last. GoogleTest allows one stderr capture at a time, so two of these scopes must not be alive
  // together.
  explicit DialogScript(const std::string& lines) {
    m_dir.write("answers", lines);
    m_env.reset(new EnvScope("CV_DIALOG_SCRIPT", m_dir.file("answers").c_str()));
    ::testing::internal::CaptureStderr();
  }
  // Ends a capture that shown() has not already ended; left running, it would swallow later stderr
  // output and make the next capture abort.
  ~DialogScript() {
    if (!m_taken) ::testing::internal::GetCapturedStderr();
  }
  // Reading the text also ends the capture, so call this at most once for an object, after the
  // last box expected. m_taken tells the destructor that nothing is left to end.
  std::string shown() {
    m_taken = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  IoTempDir m_dir;
  std::unique_ptr<EnvScope> m_env;
  bool m_taken = false;
};

std::vector<std::string> names(const CVCSItemList& items) {
  std::vector<std::string> out;
  for (const CVCSItem& i : items) out.push_back(i.name);
  return out;
}

// A null pointer leaves its parameter out and a page of -1 means none, while page 0 is a real page
// and is sent. Names are encoded before they are joined into the query: '&' and '=' inside a name
// become %26 and %3D, while '/' stays as it is.
TEST(BrowseRequest, UrlTable) {
  struct Case {
    const char* catalog;
    const char* folder;
    const char* item;
    int32_t page;
    const char* props;
    const char* expected;  // after "http://srv:8080/corvane/vexil/browse?style=none"
  } cases[] = {
      {nullptr, nullptr, nullptr, -1, nullptr, ""},
      {"C", "/", nullptr, -1, nullptr, "&cat=C&folder=/"},
      {"My Images", "/a b", nullptr, -1, nullptr, "&cat=My%20Images&folder=/a%20b"},
      {"a+b", "/x/y", nullptr, -1, nullptr, "&cat=a%2Bb&folder=/x/y"},
      {"C", nullptr, "/\xC3\xA9t\xC3\xA9.ovx", -1, nullptr, "&cat=C&item=/%C3%A9t%C3%A9.ovx"},
      // A name can never add or change a parameter.
      {"C", "/x&cat=Other", nullptr, -1, nullptr, "&cat=C&folder=/x%26cat%3DOther"},
      {"C?x=1#f", nullptr, "/50%.ovx", -1, nullptr, "&cat=C%3Fx%3D1%23f&item=/50%25.ovx"},
      {"C", "/a\nb\x7f", nullptr, -1, nullptr, "&cat=C&folder=/a%0Ab%7F"},
      // Item and folder never go together; the item wins.
      {"C", "/f", "/f/i.ovx", -1, nullptr, "&cat=C&item=/f/i.ovx"},
      {"C", nullptr, "/i.ovx", 0, nullptr, "&cat=C&item=/i.ovx&page=0"},
      {"C", nullptr, "/i.ovx", 12, "p q", "&cat=C&item=/i.ovx&page=12&props=p%20q"},
      {"C", "/f", nullptr, 3, nullptr, "&cat=C&folder=/f"},  // a page only with an item
      // Without a catalog neither folder, item nor page is sent; props is.
      {nullptr, "/f", "/i", 2, "all", "&props=all"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string("http://srv:8080/corvane/vexil/browse?style=none") + c.expected,
              browseRequestUrl("srv:8080", c.catalog, c.folder, c.item, c.page, c.props))
        << (c.catalog ? c.catalog : "(none)") << " " << (c.folder ? c.folder : "") << " " << (c.item ? c.item : "");
}

// The input here is a finished URL, so the separators ':', '/', '?', '&' and '=' pass through
// unchanged. A name that holds '&' must therefore go through browseRequestUrl, which gives %26.
TEST(BrowseRequest, WholeUrlEncoding) {
  // Every byte of 0x80 and above and the sixteen characters; '%' again.
  EXPECT_EQ("http://h:1/p?a=1&b=/x.y-z_w:%20%22%23%25%2B%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E%C3%A9%FF",
            encodeRequestUrl("http://h:1/p?a=1&b=/x.y-z_w: \"#%+<>[\\]^`{|}~\xC3\xA9\xFF"));
  // '%' is encoded without looking at what follows, so encoding twice changes the result: %41
  // becomes %2541. Callers pass the raw URL.
  EXPECT_EQ("%2541", encodeRequestUrl("%41"));
  EXPECT_EQ("", encodeRequestUrl(nullptr));
}

// The site of the request tests: names with blanks, plus signs and
// non-ASCII letters.
const char* const kNamesSite = R"({"catalogs": [
  {"name": "My Images", "attrs": {"georgn": "0,1,1,0"}, "root": {
    "images": [{"name": "x+y.ovx", "info": {"width": "4", "height": "2", "srs": "EPSG:4326",
                                             "georgn": "10,20,14,18"},
                "pages": [{"width": "1"}, {"width": "2", "type": "page two"}]}],
    "folders": [{"name": "a b", "folder": {"images": [{"name": "\u00e9.ovx", "info": {"width": "9"}}],
                                           "folders": [{"name": "deep", "folder": {}}]}}]}},
  {"name": "Other", "root": {"images": [{"name": "secret.ovx"}], "folders": []}}
]})";

// The calls run in order against one site, and the request log compared at the end must match them
// one for one: nine calls, nine lines. A call added here needs its line there.
TEST(CatalogClient, SendsTheExactRequestsAndReadsTheAnswers) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kNamesSite);
  CVCSClient client;
  ASSERT_EQ(0, client.init(host.c_str(), nullptr));
  EXPECT_EQ(host, client.getHost());

  CVCSItemList list;
  ASSERT_EQ(0u, client.getCatalogs(list));
  EXPECT_EQ((std::vector<std::string>{"My Images", "Other"}), names(list));
  EXPECT_EQ("0,1,1,0", list[0].attributes.at("georgn"));
  EXPECT_TRUE(list[0].hasAttribute("georgn"));
  EXPECT_FALSE(list[1].hasAttribute("georgn"));

  ASSERT_EQ(0u, client.getImages("My Images", "/", list));
  EXPECT_EQ((std::vector<std::string>{"x+y.ovx"}), names(list));
  // getImages and getSubfolders send the same folder request and differ in which list of the
  // answer they read, so the log shows that request twice.
  ASSERT_EQ(0u, client.getSubfolders("My Images", "/", list));
  EXPECT_EQ((std::vector<std::string>{"a b"}), names(list));
  ASSERT_EQ(0u, client.getImages("My Images", "/a b", list));
  EXPECT_EQ((std::vector<std::string>{"\xC3\xA9.ovx"}), names(list));
  ASSERT_EQ(0u, client.getSubfolders("My Images", "/a b", list));
  EXPECT_EQ((std::vector<std::string>{"deep"}), names(list));

  CVCSImageInfo info;
  ASSERT_EQ(0u, client.getItemInfo("My Images", "/x+y.ovx", info));
  EXPECT_EQ(4u, info.props.width);
  EXPECT_EQ(4326, info.epsg);
  // The region 10,20,14,18 covers 4 columns and 2 rows: (14 - 10) / 4 = 1 and (18 - 20) / 2 = -1,
  // negative because y falls from the first corner to the second.
  EXPECT_DOUBLE_EQ(1.0, info.xres);
  EXPECT_DOUBLE_EQ(-1.0, info.yres);
  ASSERT_EQ(0u, client.getItemInfo("My Images", "/a b/\xC3\xA9.ovx", info));
  EXPECT_EQ(9u, info.props.width);

  // A paged item request, answered by the peer's page.
  CVIODynamicMemStream answer;
  ASSERT_EQ(0u, answer.initialize(4096, 2.0f));
  ASSERT_EQ(0u, answer.open());
  ASSERT_EQ(0u, client.browse("My Images", nullptr, "/x+y.ovx", 1, nullptr, &answer));
  // browse has left the position behind the bytes it wrote; without going back to the start the
  // parser would not see the answer.
  answer.seek(0, CVIO_SEEK_SET);
  CVCSImageInfo page;
  ASSERT_EQ(0u, parseImageInfo(answer, page));
  EXPECT_EQ(2u, page.props.width);
  EXPECT_EQ("page two", page.type);

  // A folder named to ask for another catalog asks for a folder of that
  // name, which the server does not have.
  EXPECT_EQ(0x80650016u, client.getImages("My Images", "/x&cat=Other", list));
  // The list still held "deep" from the last good listing, so this shows that a failed request
  // empties the caller's list.
  EXPECT_TRUE(list.empty());

  EXPECT_EQ((std::vector<std::string>{
                "GET /corvane/vexil/browse?style=none HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&folder=/ HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&folder=/ HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&folder=/a%20b HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&folder=/a%20b HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&item=/x%2By.ovx HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&item=/a%20b/%C3%A9.ovx HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&item=/x%2By.ovx&page=1 HTTP/1.1",
                "GET /corvane/vexil/browse?style=none&cat=My%20Images&folder=/x%26cat%3DOther HTTP/1.1",
            }),
            cvtest::siteRequests(host));
}

TEST(CatalogClient, DownloadEncodesTheWholeUrlAndLogsBoth) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(kNamesSite);
  struct Lines : CVIOLogWriterInf {
    void setLevel(uint32_t) override {}
    uint32_t getLevel() override { return 7; }
    void write(uint32_t level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
    std::vector<std::string> lines;
  } log;
  // log is declared first and so outlives the client, which is given its address.
  CVCSClient client;
  ASSERT_EQ(0, client.init(host.c_str(), &log));
  CVIODynamicMemStream answer;
  ASSERT_EQ(0u, answer.initialize(4096, 2.0f));
  ASSERT_EQ(0u, answer.open());
  const std::string url = "http://" + host + "/corvane/vexil/browse?style=none&cat=My Images&folder=/a b";
  ASSERT_EQ(0u, client.download(url.c_str(), &answer));
  const std::string encoded = "http://" + host + "/corvane/vexil/browse?style=none&cat=My%20Images&folder=/a%20b";
  // Order and count are checked along with the text. The last two lines pair the URL as given with
  // the URL after encoding.
  EXPECT_EQ((std::vector<std::string>{
                "7 checking for illegal reinitialization CVCSClient...",
                "7 asking connection mgr to create connection...",
                "7 CVCSClient preparing to download " + url + "...",
                "7 CVCSClient - encoded url is " + encoded,
            }),
            log.lines);
  answer.seek(0, CVIO_SEEK_SET);
  CVCSItemList list;
  ASSERT_EQ(0u, parseContentList(answer, CVCS_TYPE_FOLDER, list));
  EXPECT_EQ((std::vector<std::string>{"deep"}), names(list));
}

TEST(CatalogClient, InitialisesOnce) {
  CV_REQUIRE_HTTP_PEER();
  CVCSClient client;
  CVIODynamicMemStream sink;
  EXPECT_EQ(1u, client.download("http://127.0.0.1/x", &sink));  // no connection yet
  EXPECT_EQ(0, client.init(HttpPeer::get().host().c_str(), nullptr));
  // A second init is refused with 1 and leaves the first host in place, as the next check shows;
  // another server needs another client.
  EXPECT_EQ(1, client.init("other:1", nullptr));
  EXPECT_EQ(HttpPeer::get().host(), client.getHost());
  CVCSClient empty;
  EXPECT_EQ(1, empty.init("", nullptr));
  EXPECT_EQ(1, empty.init(nullptr, nullptr));
  EXPECT_EQ("", empty.getHost());
}

// The return values tell the failures apart: 1 for an answer that cannot be parsed, 0x80650016 for
// an error status such as 404 or 500, 0x80650017 for an answer that is too large and 0x80650007
// when nothing listens at the address.
TEST(CatalogClient, FailedListingsAreFailures) {
  CV_REQUIRE_HTTP_PEER();
  // The catalog list is an error page; a folder listing is not well-formed;
  // a listing of a catalog the server does not know is a 404 page.
  const std::string errorHost = cvtest::putSite(R"({"answer": {"status": 500}, "catalogs": []})", cvtest::uniqueName() + "-e");
  // In the raw answer the fourth line opens the item x and then closes Browse, so the parser stops
  // there with a mismatched tag. The suffixes keep this test's sites apart.
  const std::string brokenHost = cvtest::putSite(R"({"catalogs": [{"name": "C", "root": {
      "answer": {"raw": "<Browse>\n<ContentList type=\"image\">\n<Item name=\"kept.ovx\"/>\n<Item name=\"x\"></Browse>"},
      "images": [], "folders": []}}]})", cvtest::uniqueName() + "-b");
  CVCSItemList list;
  {
    CVCSClient client;
    ASSERT_EQ(0, client.init(errorHost.c_str(), nullptr));
    EXPECT_EQ(0x80650016u, client.getCatalogs(list));
    EXPECT_EQ(0x80650016u, client.getSubfolders("nosuch", "/", list));
  }
  {
    DialogScript boxes("OK\nOK\n");
    CVCSClient client;
    ASSERT_EQ(0, client.init(brokenHost.c_str(), nullptr));
    EXPECT_EQ(1u, client.getImages("C", "/", list));
    // x counts as read because its start tag was complete; the error comes at the closing tag
    // after it. Callers must look at the return value, since a failed parse can leave items in the
    // list.
    EXPECT_EQ((std::vector<std::string>{"kept.ovx", "x"}), names(list));  // what was read before the error
    EXPECT_EQ(1u, client.getSubfolders("C", "/", list));
    EXPECT_EQ("=== Parse Error ===\nmismatched tag line#4\n(OK) -> OK\n"
              "=== Parse Error ===\nmismatched tag line#4\n(OK) -> OK\n",
              boxes.shown());
  }
  {
    // An answer beyond 64 MiB is refused; one just below is read.
    const std::string huge = cvtest::putSite(R"({"catalogs": [
        {"name": "Big", "root": {"answer": {"raw": "<Browse/>", "pad": 67108000}, "images": [], "folders": []}},
        {"name": "Huge", "root": {"answer": {"raw": "<Browse/>", "pad": 67108900}, "images": [], "folders": []}}]})",
                                             cvtest::uniqueName() + "-h");
    CVCSClient client;
    ASSERT_EQ(0, client.init(huge.c_str(), nullptr));
    // 64 MiB is 67108864 bytes. A pad of 67108000 leaves 864 bytes for the rest of the answer,
    // while 67108900 is over the limit by itself. Big's answer has no list in it, which counts as
    // success.
    EXPECT_EQ(0u, client.getImages("Big", "/", list));
    EXPECT_EQ(0x80650017u, client.getImages("Huge", "/", list));
  }
  {
    // Nobody listens on the port any more.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind lets the system choose a free one, and getsockname reads it
    // back before the socket is closed.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(fd, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, getsockname(fd, (sockaddr*)&a, &len));
    close(fd);
    CVCSClient client;
    // init succeeds though nothing answers at the address; the failure comes with the first
    // request.
    ASSERT_EQ(0, client.init(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), nullptr));
    EXPECT_EQ(0x80650007u, client.getCatalogs(list));
    CVCSImageInfo info;
    EXPECT_EQ(0x80650007u, client.getItemInfo("C", "/x", info));
  }
}

// An unreadable answer makes getItemInfo ask the user: OK gives 0 and Cancel gives 1, so a caller
// that gets 0 may hold a record with nothing in it. A failed request gives its own code without
// asking.
TEST(CatalogClient, UnreadableImageInformationAsksTheUser) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = cvtest::putSite(R"({"catalogs": [{"name": "C", "root": {"folders": [], "images": [
      {"name": "bad.ovx", "answer": {"raw": "<Image width=\"5\" <"}},
      {"name": "gone.ovx", "answer": {"status": 503}, "info": {"width": "5"}}]}}]})");
  const std::string text =
      "There was an error getting information for image \"/bad.ovx\" in catalog \"C\".\nPerhaps the image is "
      "corrupt.\n\nPress \"OK\" to continue, or \"Cancel\" to cancel.\n";
  CVCSClient client;
  ASSERT_EQ(0, client.init(host.c_str(), nullptr));
  CVCSImageInfo info;
  // A mark as if left by earlier use: finding 0 afterwards shows that the record is reset even
  // when the answer cannot be read.
  info.epsg = 99;
  {
    DialogScript boxes("OK\nCancel\n");
    EXPECT_EQ(0u, client.getItemInfo("C", "/bad.ovx", info));  // OK: go on with what the record holds
    EXPECT_EQ(0, info.epsg);
    EXPECT_EQ(0u, info.props.width);
    EXPECT_EQ(1u, client.getItemInfo("C", "/bad.ovx", info));  // Cancel
    EXPECT_EQ(0x80650016u, client.getItemInfo("C", "/gone.ovx", info));  // an error page: no box
    std::string shown = boxes.shown();
    const std::string first = "=== Error  ===\n" + text + "(OK/Cancel) -> OK\n";
    const std::string second = "=== Error  ===\n" + text + "(OK/Cancel) -> Cancel\n";
    // The exact text shows that the request for gone.ovx added no box, and that a broken image
    // answer does not bring up the "Parse Error" box of a broken listing.
    EXPECT_EQ(first + second, shown);
  }
  EXPECT_EQ(1u, client.getItemInfo(nullptr, "/bad.ovx", info));
  EXPECT_EQ(1u, client.getItemInfo("C", nullptr, info));
}

TEST(ContentList, ItemsOfTheWantedTypeTable) {
  const std::string twoLists =
      "<Browse><ContentList type=\"folder\"><Item name=\"f1\"/><Item name=\"f2\"/></ContentList>"
      "<ContentList type=\"image\"><Item name=\"i1\" georgn=\"1,2,3,4\"/></ContentList></Browse>";
  // In the case-sensitivity row, contentlist and item are passed over as unknown elements, but the
  // Item with the attribute Name is still an item; it has no name attribute, so its name is empty
  // and the result is "" and "d". Nested items come out in the order of their start tags.
  struct Case {
    const char* name;
    std::string xml;
    const char* type;
    std::vector<std::string> expected;
  } cases[] = {
      {"folders of a folder answer", twoLists, "folder", {"f1", "f2"}},
      {"images of the same answer", twoLists, "image", {"i1"}},
      {"no list of that type", twoLists, "catalog", {}},
      {"second list of the type ignored",
       "<B><ContentList type=\"image\"><Item name=\"a\"/></ContentList>"
       "<ContentList type=\"image\"><Item name=\"b\"/></ContentList></B>",
       "image",
       {"a"}},
      {"list without type, then one of another case",
       "<B><ContentList><Item name=\"a\"/></ContentList><ContentList type=\"Image\"><Item name=\"b\"/>"
       "</ContentList><ContentList type=\"image\"><Item name=\"c\"/></ContentList></B>",
       "image",
       {"c"}},
      {"names are case-sensitive",
       "<B><contentlist type=\"image\"><Item name=\"a\"/></contentlist><ContentList type=\"image\">"
       "<item name=\"b\"/><Item Name=\"c\"/><Item name=\"d\"/></ContentList></B>",
       "image",
       {"", "d"}},
      {"items at any depth",
       "<B><ContentList type=\"folder\"><Group><Item name=\"deep\"><Item name=\"deeper\"/></Item></Group>"
       "</ContentList></B>",
       "folder",
       {"deep", "deeper"}},
      {"no list at all", "<Browse/>", "image", {}},
  };
  for (const Case& c : cases) {
    TextStream in(c.xml);
    CVCSItemList items;
    EXPECT_EQ(0u, parseContentList(in.stream, c.type, items)) << c.name;
    EXPECT_EQ(c.expected, names(items)) << c.name;
  }
  // Every attribute is kept, the name included.
  TextStream in(twoLists);
  CVCSItemList items;
  ASSERT_EQ(0u, parseContentList(in.stream, "image", items));
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ((std::map<std::string, std::string>{{"name", "i1"}, {"georgn", "1,2,3,4"}}), items[0].attributes);
}

TEST(ContentList, LongAnswersAcrossPieces) {
  // Answers that end inside a piece, and exactly at a piece's end (the
  // final piece is then empty).
  for (size_t count : {1u, 40u, 500u}) {
    std::string xml = "<B><ContentList type=\"image\">";
    for (size_t i = 0; i < count; ++i) xml += "<Item name=\"image-" + std::to_string(i) + ".ovx\"/>";
    xml += "</ContentList>";
    // The second variant adds blanks, which XML allows after the root element, up to a multiple of
    // 1024. The 4 is the length of the closing tag of B: for one item xml has 69 characters, so
    // 1024 - 73 = 951 blanks make 1024. A length that is already a multiple gets 1024 more.
    for (std::string exact : {xml + "</B>", xml + "</B>" + std::string(1024 - (xml.size() + 4) % 1024, ' ')}) {
      TextStream in(exact);
      CVCSItemList items;
      ASSERT_EQ(0u, parseContentList(in.stream, "image", items)) << exact.size();
      ASSERT_EQ(count, items.size());
      EXPECT_EQ("image-" + std::to_string(count - 1) + ".ovx", items.back().name);
    }
  }
}

TEST(ContentList, ParseErrorShowsWhereAndKeepsTheItemsBefore) {
  std::string xml = "<B>\n<ContentList type=\"image\">\n<Item name=\"a\"/>\n";
  for (int line = 4; line < 25; ++line) xml += "<Item name=\"n" + std::to_string(line) + "\"/>\n";
  xml += "<Item name=\"bad\" & />\n</ContentList></B>";  // line 25
  DialogScript boxes("");
  TextStream in(xml);
  CVCSItemList items;
  EXPECT_EQ(1u, parseContentList(in.stream, "image", items));
  EXPECT_EQ(22u, items.size());
  EXPECT_EQ("=== Parse Error ===\nnot well-formed (invalid token) line#25\n(OK) -> OK (no scripted answer left)\n",
            boxes.shown());
}

TEST(ImageInfo, AttributesTable) {
  struct Case {
    const char* attrs;
    void (*check)(const CVCSImageInfo&);
  } cases[] = {
      {"width=\"349\" height=\"352\" bitspersample=\"8\" colorspace=\"RGB\" numlevels=\"5\" type=\"ovx\" "
       "size=\"123\" georgn=\"288790.5,9120746.5,298737.0,9110714.5\" srs=\"EPSG:31985\"",
       [](const CVCSImageInfo& i) {
         EXPECT_EQ(48u, i.props.size);
         EXPECT_EQ(3u, i.props.caps);
         EXPECT_EQ(349u, i.props.width);
         EXPECT_EQ(352u, i.props.height);
         EXPECT_EQ(8, i.props.bitsPerSample);
         // RGB and rgb both give 3 samples and cmyk gives 4, but the mixed-case Rgb falls back to
         // 1 sample and color space 3. Without a colorspace attribute the samples stay 0.
         EXPECT_EQ(3, i.props.samples);
         EXPECT_EQ(0, i.props.colorSpace);
         EXPECT_EQ(16.0, i.props.maxMag);
         // minMag halves for each level after the first: 5 levels give 1/16 = 0.0625, 6 give 1/32
         // and 1 gives 1. maxMag is 16 with 5 or 6 levels and 0 with one.
         EXPECT_EQ(0.0625, i.props.minMag);
         EXPECT_EQ("ovx", i.type);
         EXPECT_EQ(123, i.size);
         EXPECT_EQ(288790.5, i.x);
         EXPECT_EQ(9120746.5, i.y);
         // For x, (298737.0 - 288790.5) / 349 = 9946.5 / 349 = 28.5; for y, (9110714.5 -
         // 9120746.5) / 352 = -10032 / 352 = -28.5.
         EXPECT_DOUBLE_EQ(28.5, i.xres);
         EXPECT_DOUBLE_EQ(-28.5, i.yres);
         // The code is the number at the end of srs, whether it stands alone, after "EPSG:" or at
         // the end of a URN; the text "unknown" gives 0.
         EXPECT_EQ(31985, i.epsg);
       }},
      {"numlevels=\"1\"", [](const CVCSImageInfo& i) { EXPECT_EQ(1.0, i.props.minMag); EXPECT_EQ(0.0, i.props.maxMag); }},
      {"numlevels=\"6\"", [](const CVCSImageInfo& i) { EXPECT_EQ(0.03125, i.props.minMag); EXPECT_EQ(16.0, i.props.maxMag); }},
      {"width=\"3\"", [](const CVCSImageInfo& i) { EXPECT_EQ(0.0, i.props.minMag); EXPECT_EQ(0.0, i.props.maxMag); }},
      {"colorspace=\"Rgb\"", [](const CVCSImageInfo& i) { EXPECT_EQ(1, i.props.samples); EXPECT_EQ(3, i.props.colorSpace); }},
      {"colorspace=\"cmyk\"", [](const CVCSImageInfo& i) { EXPECT_EQ(4, i.props.samples); EXPECT_EQ(2, i.props.colorSpace); }},
      {"colorspace=\"rgb\"", [](const CVCSImageInfo& i) { EXPECT_EQ(3, i.props.samples); }},
      {"size=\"1\"", [](const CVCSImageInfo& i) { EXPECT_EQ(0, i.props.samples); EXPECT_EQ("unknown", i.type); }},
      {"srs=\"EPSG:26910\"", [](const CVCSImageInfo& i) { EXPECT_EQ(26910, i.epsg); }},
      {"srs=\"unknown\"", [](const CVCSImageInfo& i) { EXPECT_EQ(0, i.epsg); }},
      {"srs=\"4326\"", [](const CVCSImageInfo& i) { EXPECT_EQ(4326, i.epsg); }},
      {"srs=\"urn:ogc:def:crs:EPSG::32633\"", [](const CVCSImageInfo& i) { EXPECT_EQ(32633, i.epsg); }},
      {"width=\"12abc\" height=\"abc\" bitspersample=\"-16\"",
       [](const CVCSImageInfo& i) { EXPECT_EQ(12u, i.props.width); EXPECT_EQ(0u, i.props.height); EXPECT_EQ(-16, i.props.bitsPerSample); }},
      {"width=\"-5\" height=\"99999999999\"",
       [](const CVCSImageInfo& i) { EXPECT_EQ(0u, i.props.width); EXPECT_EQ(2147483647u, i.props.height); }},
      // The type is held whole, however long.
      {"type=\"a-very-long-type-name-of-forty-chars!!\"",
       [](const CVCSImageInfo& i) { EXPECT_EQ("a-very-long-type-name-of-forty-chars!!", i.type); }},
      // A region that is not four numbers, or without a size, gives no resolution.
      {"width=\"10\" height=\"10\" georgn=\"1,2,3\"", [](const CVCSImageInfo& i) { EXPECT_EQ(0.0, i.x); EXPECT_EQ(0.0, i.xres); }},
      {"width=\"10\" height=\"10\" georgn=\"1, 2,nan,4\"", [](const CVCSImageInfo& i) { EXPECT_EQ(0.0, i.x); }},
      {"width=\"1\" height=\"10\" georgn=\"-1e308,2,1e308,4\"",  // a resolution beyond the double range
       [](const CVCSImageInfo& i) { EXPECT_EQ(0.0, i.x); EXPECT_EQ(0.0, i.xres); }},
      {"width=\"10\" height=\"10\" georgn=\"1, 2,3,4\"",
       [](const CVCSImageInfo& i) { EXPECT_EQ(1.0, i.x); EXPECT_EQ(2.0, i.y); EXPECT_DOUBLE_EQ(0.2, i.xres); EXPECT_DOUBLE_EQ(0.2, i.yres); }},
      {"georgn=\"1,2,3,4\"", [](const CVCSImageInfo& i) { EXPECT_EQ(1.0, i.x); EXPECT_EQ(0.0, i.xres); EXPECT_EQ(0.0, i.yres); }},
  };
  // Numbers are read as far as their digits go and then limited: 12abc gives 12, abc gives 0, a
  // width of -5 gives 0 and a height of 99999999999 gives 2147483647. A region is taken whole or
  // dropped whole: three numbers, a nan, or a span of 2e308, which overflows a double, leave x at
  // 0 too. A blank before a number is accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    // Other comes first with a width of 77 that must not reach the record; the last row, which has
    // a region but no size, expects no resolution.
    TextStream in(std::string("<Browse><Other width=\"77\"/><Image ") + c.attrs + "/></Browse>");
    CVCSImageInfo info;
    ASSERT_EQ(0u, parseImageInfo(in.stream, info));
    c.check(info);
  }
}

// Image elements are applied one after another to one record: the width and srs that the second
// one lacks keep their values, while the type is set anew each time.
TEST(ImageInfo, LastImageWinsAndNoImageLeavesZeros) {
  TextStream two("<B><Image width=\"5\" type=\"first\" srs=\"EPSG:4326\"/><Image height=\"7\"/></B>");
  CVCSImageInfo info;
  ASSERT_EQ(0u, parseImageInfo(two.stream, info));
  EXPECT_EQ(5u, info.props.width);  // set by the first, kept by the second
  EXPECT_EQ(7u, info.props.height);
  EXPECT_EQ("unknown", info.type);  // the second names no type
  EXPECT_EQ(4326, info.epsg);

  // image in lower case is not the element looked for, so parsing succeeds and finds nothing. The
  // type then stays empty, unlike the "unknown" of an Image without a type, which lets a caller
  // tell the two apart.
  TextStream none("<B><image width=\"5\"/></B>");
  CVCSImageInfo zero;
  ASSERT_EQ(0u, parseImageInfo(none.stream, zero));
  EXPECT_EQ(0u, zero.props.size);
  EXPECT_EQ(0u, zero.props.width);
  EXPECT_EQ("", zero.type);

  TextStream broken("<B><Image width=\"5\"></B>");
  EXPECT_EQ(1u, parseImageInfo(broken.stream, zero));
}

}  // namespace
