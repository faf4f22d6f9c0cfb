// The URL value: how texts split into parts and compose back, the local-file
// forms of Windows and of this platform, the query and the text functions,
// cross-checked against Python's urllib.parse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "renderengine/url/CVUrl.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

std::string paramsOf(const CVUrl& u) {
  std::string s;
  for (const CVUrlParam& p : u.getParameters()) s += "[" + p.name + "|" + p.value + "]";
  return s;
}

std::string specOf(const CVUrl& u, bool utf8 = false) {
  CVFileSpec out("untouched");
  CV_STATUS s = u.toFileSpec(out, utf8);
  if (s != CV_OK) return "status " + std::to_string(s) + " " + (out.getPath() ? out.getPath() : "<null>");
  return out.getPath() ? out.getPath() : "<null>";
}

// The text in a block of exactly its size, so that a read past its
// terminator is an error under AddressSanitizer.
struct ExactText {
  explicit ExactText(const std::string& s) : bytes(s.begin(), s.end()) { bytes.push_back('\0'); }
  const char* c_str() const { return bytes.data(); }
  std::vector<char> bytes;
};

std::string hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

}  // namespace

TEST(Url, ParseTable) {
  struct Row {
    const char* text;
    const char* scheme;
    const char* separator;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* path;
    const char* file;
    const char* params;
    int32_t kind;
    const char* composed;
  };
  const Row rows[] = {
      {"http://u:secret@Host:8080/a/b/c.ovx?cat=x&item=y", "http", "://", "u", "secret", "Host", 8080, "a/b", "c.ovx",
       "[cat|x][item|y]", 2, "http://u:secret@Host:8080/a/b/c.ovx?cat=x&item=y"},
      {"oracle://user@dbhost:1521/RDT/42.georaster?v=1&i=ORCL", "oracle", "://", "user", "", "dbhost", 1521, "RDT",
       "42.georaster", "[v|1][i|ORCL]", 2, "oracle://user@dbhost:1521/RDT/42.georaster?v=1&i=ORCL"},
      {"c.ovx", "", "", "", "", "", -1, "", "c.ovx", "", 1, "c.ovx"},
      {"a/b/c.ovx", "", "", "", "", "", -1, "a/b", "c.ovx", "", 1, "a/b/c.ovx"},
      {"/c.ovx", "", "", "", "", "", -1, "", "/c.ovx", "", 1, "/c.ovx"},
      {"http://host", "http", "://", "", "", "host", -1, "", "", "", 2, "http://host/"},
      {"http://host/", "http", "://", "", "", "host", -1, "", "", "", 2, "http://host/"},
      {"http://host:8080", "http", "://", "", "", "host", 8080, "", "", "", 2, "http://host:8080/"},
      {"http://host:/x", "http", "://", "", "", "host:", -1, "", "x", "", 2, "http://host:/x"},
      {"http://host/a:b", "http", "://", "", "", "host", -1, "", "a:b", "", 2, "http://host/a:b"},
      {"mailto:user@host", "mailto", ":", "user", "", "host", -1, "", "", "", 2, "mailto:user@host/"},
      {"a/b?t=12:00", "a/b?t=12", ":", "", "", "00", -1, "", "", "", 2, "a/b?t=12:00/"},
      {"C:\\data\\x.ovx", "C", ":", "", "", "\\data\\x.ovx", -1, "", "", "", 2, "C:\\data\\x.ovx/"},
      {"http://host/img?id=5&page=2", "http", "://", "", "", "host", -1, "", "img", "[id|5][page|2]", 2,
       "http://host/img?id=5&page=2"},
      {"http://h/p?a=1&a=2&b=", "http", "://", "", "", "h", -1, "", "p", "[a|1][a|2][b|]", 2, "http://h/p?a=1&a=2&b="},
      // An item without '=' names no parameter; a trailing one ends the query.
      {"http://h/p?a&b=c&d", "http", "://", "", "", "h", -1, "", "p", "[b|c]", 2, "http://h/p?b=c"},
      {"http://h/p?", "http", "://", "", "", "h", -1, "", "p", "", 2, "http://h/p"},
      {"", "", "", "", "", "", -1, "", "", "", 1, ""},
      {"cvcs://srv:80/x.ptl?cat=c&img=i", "cvcs", "://", "", "", "srv", 80, "", "x.ptl", "[cat|c][img|i]", 2,
       "cvcs://srv:80/x.ptl?cat=c&img=i"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CVUrl u(r.text);
    EXPECT_EQ(u.getScheme(), r.scheme);
    EXPECT_EQ(u.getSeparator(), r.separator);
    EXPECT_EQ(u.getUser(), r.user);
    EXPECT_EQ(u.getPassword(), r.password);
    EXPECT_EQ(u.getHost(), r.host);
    EXPECT_EQ(u.getPort(), r.port);
    EXPECT_EQ(u.getPath(), r.path);
    EXPECT_EQ(u.getFileName(), r.file);
    EXPECT_EQ(paramsOf(u), r.params);
    EXPECT_EQ(u.getKind(), r.kind);
    EXPECT_EQ(u.toString(), r.composed);
  }
}

// Malformed text yields some URL without reading past the text or
// overflowing: the texts sit in blocks of exactly their size.
TEST(Url, MalformedTextStaysInsideTheText) {
  const struct {
    const char* text;
    int32_t port;
    const char* host;
  } ports[] = {
      {"http://h:99999999999999999999/x", -1, "h"},
      {"http://h:2147483647/x", 2147483647, "h"},
      {"http://h:2147483648/x", -1, "h"},
      {"http://h:-80/x", -1, "h"},
      {"http://h:12ab/x", 12, "h"},
      {"http://h:/", -1, "h:"},
      {"http://h:", 0, "h"},
      {"http://h: 81/x", 81, "h"},
  };
  for (auto& p : ports) {
    SCOPED_TRACE(p.text);
    ExactText t(p.text);
    CVUrl u(t.c_str());
    EXPECT_EQ(u.getPort(), p.port);
    EXPECT_EQ(u.getHost(), p.host);
  }
  const char* odd[] = {":",        "::::",  "://",     "a:",         "@",        "http://@",   "http://u:@h",
                       "http://:", "?",     "=",       "?=&=&",      "/?a=b=c",  "file:",      "file://",
                       "file:///", "file:|", "file:///c|", "x://a?b/c=d", "http://h/%", "%", "%4", "a&b=c"};
  for (const char* o : odd) {
    SCOPED_TRACE(o);
    ExactText t(o);
    CVUrl u(t.c_str());
    std::string composed = u.toString() + u.toEncodedString();
    ExactText back(u.toString());
    CVUrl again(back.c_str());
    EXPECT_GE(composed.size(), 0u);
    ExactText d(o);
    urlDecode(d.c_str());
    urlEncode(d.c_str());
  }
  CVUrl none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.getKind(), CVUrl::KIND_RELATIVE);
  EXPECT_EQ(none.toString(), "");
}

TEST(Url, WindowsFileForms) {
  struct Row {
    const char* text;
    const char* host;
    const char* path;
    const char* file;
    const char* spec;
  } rows[] = {
      {"file:///c:/data/x.ovx", "", "c:/data", "x.ovx", "c:\\data\\x.ovx"},
      {"file:///c|/data/x.ovx", "", "c:/data", "x.ovx", "c:\\data\\x.ovx"},
      {"file:///C:\\data\\x.ovx", "", "C:/data", "x.ovx", "C:\\data\\x.ovx"},
      {"file://c:/x.ovx", "", "c:", "x.ovx", "c:\\x.ovx"},
      {"file://server/share/x.ovx", "server", "share", "x.ovx", "\\\\server\\share\\x.ovx"},
      {"file://server/x.ovx", "server", "", "x.ovx", "\\\\server\\x.ovx"},
      {"file:////server/share/x.ovx", "//server", "share", "x.ovx", "\\\\server\\share\\x.ovx"},
      {"File://Server/Share/X.ovx", "Server", "Share", "X.ovx", "status 3050 untouched"},
      {"file:x.ovx", "", "", "x.ovx", "x.ovx"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CVUrl u(r.text);
    EXPECT_EQ(u.getKind(), CVUrl::KIND_ABSOLUTE);
    EXPECT_EQ(u.getHost(), r.host);
    EXPECT_EQ(u.getPath(), r.path);
    EXPECT_EQ(u.getFileName(), r.file);
    EXPECT_EQ(specOf(u), r.spec);
    EXPECT_EQ(u.getPort(), -1);
    EXPECT_TRUE(u.getParameters().empty());
  }
  // The file form reads no query, user or port.
  CVUrl q("file:///c:/a/x.ovx?v=1");
  EXPECT_EQ(q.getFileName(), "x.ovx?v=1");
  EXPECT_TRUE(q.getParameters().empty());
  // Only the exact scheme "file" names a local file.
  EXPECT_EQ(specOf(CVUrl("FILE:///c:/x.ovx")), "status 3050 untouched");
  EXPECT_EQ(specOf(CVUrl("http://host/x.ovx")), "status 3050 untouched");
  EXPECT_EQ(specOf(CVUrl("x.ovx")), "x.ovx");
}

// On this platform file:///data/x.ovx names /data/x.ovx.
TEST(Url, LinuxFileTable) {
  struct Row {
    const char* text;
    const char* path;
    const char* file;
    const char* spec;
    const char* composed;
  } rows[] = {
      {"file:///data/x.ovx", "/data", "x.ovx", "/data/x.ovx", "file:///data/x.ovx"},
      {"file:///data/sub dir/x y.ovx", "/data/sub dir", "x y.ovx", "/data/sub dir/x y.ovx",
       "file:///data/sub dir/x y.ovx"},
      {"file:///x.ovx", "/", "x.ovx", "/x.ovx", "file:///x.ovx"},
      {"file:/data/x.ovx", "/data", "x.ovx", "/data/x.ovx", "file:///data/x.ovx"},
      {"file:///", "/", "", "/", "file:///"},
      {"file:///home/u/.cache/img.d/a.tif", "/home/u/.cache/img.d", "a.tif", "/home/u/.cache/img.d/a.tif",
       "file:///home/u/.cache/img.d/a.tif"},
      {"file:///data/x\\y.ovx", "/data", "x\\y.ovx", "/data/x\\y.ovx", "file:///data/x\\y.ovx"},
      {"/data/x.ovx", "/data", "x.ovx", "/data/x.ovx", "/data/x.ovx"},
      {"data/x.ovx", "data", "x.ovx", "data/x.ovx", "data/x.ovx"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CVUrl u(r.text);
    EXPECT_EQ(u.getHost(), "");
    EXPECT_EQ(u.getPath(), r.path);
    EXPECT_EQ(u.getFileName(), r.file);
    EXPECT_EQ(specOf(u), r.spec);
    EXPECT_EQ(specOf(u, true), r.spec);
    EXPECT_EQ(u.toString(), r.composed);
  }
  EXPECT_EQ(CVUrl("file:///data/x y.ovx").toEncodedString(), "file:///data/x%20y.ovx");
}

TEST(Url, FromFileSpec) {
  struct Row {
    const char* path;
    int32_t kind;
    const char* urlPath;
    const char* file;
    const char* composed;
  } rows[] = {
      {"c:\\data\\x.ovx", 2, "c:/data", "x.ovx", "file:///c:/data/x.ovx"},
      {"c:\\x.ovx", 2, "c:", "x.ovx", "file:///c:/x.ovx"},
      {"/data/x.ovx", 2, "/data", "x.ovx", "file:///data/x.ovx"},
      {"/x.ovx", 2, "/", "x.ovx", "file:///x.ovx"},
      {"rel/x.ovx", 1, "rel", "x.ovx", "rel/x.ovx"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    CVUrl u{CVFileSpec(r.path)};
    EXPECT_EQ(u.getKind(), r.kind);
    EXPECT_EQ(u.getScheme(), "file");
    EXPECT_EQ(u.getPath(), r.urlPath);
    EXPECT_EQ(u.getFileName(), r.file);
    EXPECT_EQ(u.toString(), r.composed);
    // Back through the text to the same file.
    if (r.path[0] == '/') {
      EXPECT_EQ(specOf(CVUrl(u.toString().c_str())), r.path);
    }
  }
  EXPECT_EQ(specOf(CVUrl(CVUrl{CVFileSpec("c:\\data\\x.ovx")}.toString().c_str())), "c:\\data\\x.ovx");
}

TEST(Url, SettersAndKinds) {
  CVUrl u;
  EXPECT_EQ(u.getKind(), CVUrl::KIND_INCOMPLETE);
  EXPECT_EQ(u.getPort(), -1);
  EXPECT_EQ(u.toString(), "");
  u.setScheme("HTTPS");
  EXPECT_EQ(u.getScheme(), "https");
  EXPECT_EQ(u.getSeparator(), "");  // kept
  u.setScheme("Http");
  EXPECT_EQ(u.getSeparator(), "://");
  u.setScheme("FILE");
  EXPECT_EQ(u.getSeparator(), ":/");
  u.setScheme("mailto");
  EXPECT_EQ(u.getSeparator(), ":");
  u.setScheme("oracle");
  EXPECT_EQ(u.getSeparator(), ":");
  u.setScheme(nullptr);
  EXPECT_EQ(u.getScheme(), "");
  EXPECT_EQ(u.getSeparator(), ":");

  CVUrl k;
  k.setFileName("x.ovx");
  EXPECT_EQ(k.getKind(), CVUrl::KIND_RELATIVE);
  k.setUser("u");
  EXPECT_EQ(k.getKind(), CVUrl::KIND_INCOMPLETE);
  k.setScheme("http");
  k.setHost("WWW.Example.ORG");
  EXPECT_EQ(k.getHost(), "www.example.org");
  EXPECT_EQ(k.getKind(), CVUrl::KIND_ABSOLUTE);
  k.setPassword("pw");
  k.setPort(-5);
  EXPECT_EQ(k.getPort(), -1);
  k.setPort(8443);
  k.setPath("/abs/dir");
  EXPECT_EQ(k.toString(), "http://u:pw@www.example.org:8443/abs/dir/x.ovx");
  k.setSeparator("://");
  k.setScheme("oracle");
  EXPECT_EQ(k.getAuthority(), "u:pw@www.example.org:8443");
  EXPECT_EQ(k.toString(), "oracle://u:pw@www.example.org:8443/abs/dir/x.ovx");

  char* c = k.toCString();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "oracle://u:pw@www.example.org:8443/abs/dir/x.ovx");
  delete[] c;
  EXPECT_TRUE(CVUrl("http://h/x") == CVUrl("http://h/x"));
  EXPECT_TRUE(CVUrl("http://h/x") != CVUrl("http://H/x"));
}

TEST(Url, Parameters) {
  CVUrl u("http://h/img");
  u.addParameter("q", "a b:c");
  EXPECT_EQ(u.getQuery(), "q=a b:c");
  EXPECT_EQ(u.getEncodedQuery(), "q=a+b%3Ac");
  u.addParameter("cat", std::string("x"));
  u.addParameter("none", static_cast<const char*>(nullptr));
  EXPECT_EQ(u.toString(), "http://h/img?q=a b:c&cat=x&none=");
  EXPECT_EQ(u.toEncodedString(), "http://h/img?q=a+b%3Ac&cat=x&none=");
  EXPECT_STREQ(u.getParameter("cat"), "x");
  EXPECT_EQ(u.getParameter("CAT"), nullptr);
  EXPECT_EQ(u.getParameter(nullptr), nullptr);
  u.normalizeParameterNames(false);
  EXPECT_STREQ(u.getParameter("CAT"), "x");
  u.normalizeParameterNames(true);
  EXPECT_STREQ(u.getParameter("cat"), "x");

  CVUrl dup("http://h/p?a=1&b=2&a=3");
  EXPECT_STREQ(dup.getParameter("a"), "1");
  dup.removeParameter("a");
  EXPECT_EQ(dup.getQuery(), "b=2");
  dup.removeParameter(nullptr);
  dup.addParameters(CVUrl("x?c=3&d=4").getParameters());
  EXPECT_EQ(dup.getQuery(), "b=2&c=3&d=4");
  dup.clearParameters();
  EXPECT_EQ(dup.toString(), "http://h/p");

  // A value that went through urlEncode cannot add parameters.
  CVUrl safe("http://h/getimage");
  safe.addParameter("img", urlEncode("a&oif=tif;b=c?#d"));
  EXPECT_EQ(safe.toEncodedString(), "http://h/getimage?img=a%26oif%3Dtif%3Bb%3Dc%3F%23d");
  CVUrl reparsed(safe.toEncodedString().c_str());
  ASSERT_EQ(reparsed.getParameters().size(), 1u);
  EXPECT_EQ(urlDecode(reparsed.getParameter("img")), "a&oif=tif;b=c?#d");
}

TEST(Url, EncodeDecodeVectors) {
  EXPECT_EQ(urlEncode("a b/%"), "a%20b/%25");
  EXPECT_EQ(urlDecode("a+b%2fc"), "a b/c");
  EXPECT_EQ(urlEncode("~\"<>[]\\^`{|}#+"), "%7E%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D%23%2B");
  EXPECT_EQ(urlEncode("&=?;"), "%26%3D%3F%3B");
  EXPECT_EQ(urlEncode("caf\xc3\xa9"), "caf%C3%A9");
  EXPECT_EQ(urlEncode("a:b/c,d@e!\t"), "a:b/c,d@e!\t");  // kept, control characters too
  EXPECT_EQ(urlEncode(nullptr), "");
  EXPECT_EQ(urlDecode(nullptr), "");
  EXPECT_EQ(urlDecode("%41%4a%4A"), "AJJ");
  EXPECT_EQ(urlDecode("100%"), "100%");
  EXPECT_EQ(urlDecode("%4"), "%4");
  EXPECT_EQ(urlDecode("%zz%2"), "%zz%2");
  EXPECT_EQ(urlDecode("%%41"), "%A");
  EXPECT_EQ(urlDecode("%00x"), std::string("\0x", 2));
}

// urllib.parse with the same safe set (every byte below 0x80 that urlEncode
// keeps) must give the same texts. Python never quotes '~', so '~' is left to
// the vectors above.
TEST(Url, EncodeAndDecodeMatchPythonUrllib) {
  if (std::system("python3 -c 'import urllib.parse' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  std::string safe;
  for (int c = 1; c < 0x80; ++c) {
    std::string one(1, (char)c);
    if (urlEncode(one.c_str()) == one) safe += (char)c;
  }
  std::vector<std::string> inputs;
  uint32_t seed = 12345;
  const std::string alphabet = std::string("aZ09 \"#%&+;<=>?[\\]^`{|}/:@!$'()*,.-_\t\x01\x7f") + "\x80\xc3\xa9\xff";
  for (int i = 0; i < 400; ++i) {
    std::string s;
    int len = i % 24;
    for (int k = 0; k < len; ++k) {
      seed = seed * 1103515245u + 12345u;
      uint32_t r = (seed >> 8) % 100;
      if (r < 12) s += '%';
      else if (r < 30) s += "0123456789abcdefABCDEFxz"[(seed >> 16) % 24];
      else if (r < 36) s += '+';
      else s += alphabet[(seed >> 16) % alphabet.size()];
    }
    inputs.push_back(s);
  }
  for (int c = 1; c < 256; ++c)
    if (c != '~') inputs.push_back(std::string(1, (char)c));

  IoTempDir tmp;
  std::string lines;
  for (const std::string& s : inputs) lines += hex(s) + "\n";
  ASSERT_TRUE(tmp.write("in.txt", lines));
  ASSERT_TRUE(tmp.write("safe.txt", hex(safe)));
  ASSERT_TRUE(tmp.write("check.py",
                        "import sys, urllib.parse as u\n"
                        "safe = bytes.fromhex(open(sys.argv[2]).read()).decode('ascii')\n"
                        "for line in open(sys.argv[1]):\n"
                        "    b = bytes.fromhex(line.strip())\n"
                        "    e = u.quote_from_bytes(b, safe=safe)\n"
                        "    d = u.unquote_to_bytes(b.replace(b'+', b' '))\n"
                        "    print(e.encode('latin-1').hex(), d.hex())\n"));
  std::string cmd = "python3 " + tmp.file("check.py") + " " + tmp.file("in.txt") + " " + tmp.file("safe.txt");
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0);

  size_t pos = 0, compared = 0;
  for (const std::string& s : inputs) {
    size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(hex(urlEncode(s.c_str())), line.substr(0, space)) << "encode of " << hex(s);
    EXPECT_EQ(hex(urlDecode(s.c_str())), line.substr(space + 1)) << "decode of " << hex(s);
    ++compared;
  }
  EXPECT_EQ(compared, inputs.size());
}
