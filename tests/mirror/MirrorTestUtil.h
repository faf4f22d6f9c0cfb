// Helpers of the catalog mirror tests: a server of the test's own on the
// loopback peer, the zelGet program run as a child process, a working
// directory for a scope, the files of a tree, and a small XML reader for the
// ArcXML files.
#pragma once

#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/httppeer/HttpPeer.h"
#include "support/io_tempdir.h"

namespace cvtest {

// A site of the browse routes (routes_browse.py) described by json; the
// host text that reaches it.
inline std::string putSite(const std::string& json, const std::string& name = uniqueName()) {
  HttpPeer::get().putFile("sites", name + ".json", json);
  return HttpPeer::get().host() + "/sites/" + name;
}

// The request lines the peer logged for that site's host text, with the
// "GET /sites/<name>" part cut to "GET ", in arrival order.
inline std::vector<std::string> siteRequests(const std::string& host) {
  const std::string prefix = host.substr(host.find('/'));
  std::vector<std::string> out;
  for (const std::string& line : HttpPeer::get().requestLines("GET " + prefix + "/")) {
    std::string l = line;
    l.erase(4, prefix.size());
    out.push_back(l);
  }
  return out;
}

// The mirror's root folder for a site's host text "127.0.0.1:PORT/sites/NAME":
// "127.0.0.1_PORT_sites_NAME".
inline std::string mirrorRootFor(const std::string& host) {
  std::string root = host;
  root[root.find(':')] = '_';
  std::replace(root.begin(), root.end(), '/', '_');
  return root;
}

// The current directory changed for a scope.
class CwdScope {
 public:
  explicit CwdScope(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) m_old = buf;
    m_ok = chdir(dir.c_str()) == 0;
  }
  ~CwdScope() {
    if (!m_old.empty()) (void)!chdir(m_old.c_str());
  }
  bool ok() const { return m_ok; }

 private:
  std::string m_old;
  bool m_ok = false;
};

inline std::string currentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// Every file and folder below dir, as paths relative to it ('/' after
// folders), sorted.
inline std::vector<std::string> treeOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir, ec).string();
    if (it->is_directory(ec)) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using ProgramRun = ChildRun;

// Runs the program with args in dir, standard input from /dev/null;
// dialogScript (when not empty) answers its message boxes.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                             const std::string& dialogScript = std::string()) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return runChild(argv, dir, {{"CV_DIALOG_SCRIPT", dialogScript}}, 120);
}

inline ProgramRun runZelGet(const std::vector<std::string>& args, const std::string& dir,
                            const std::string& dialogScript = std::string()) {
  return runProgram(CV_ZELGET, args, dir, dialogScript);
}

// A parsed XML element.
struct XmlNode {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<XmlNode>> children;

  // The children of that name, in document order.
  std::vector<const XmlNode*> all(const std::string& child) const {
    std::vector<const XmlNode*> out;
    for (const auto& c : children)
      if (c->name == child) out.push_back(c.get());
    return out;
  }
  const XmlNode* first(const std::string& child) const {
    for (const auto& c : children)
      if (c->name == child) return c.get();
    return nullptr;
  }
  std::string attr(const std::string& a) const {
    auto it = attributes.find(a);
    return it == attributes.end() ? std::string("<none>") : it->second;
  }
};

// The document element of text; null when it is not well-formed XML (error
// then holds expat's message).
inline std::unique_ptr<XmlNode> parseXml(const std::string& text, std::string* error = nullptr) {
  struct Ctx {
    std::unique_ptr<XmlNode> root;
    std::vector<XmlNode*> open;
  } ctx;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* name, const XML_Char** atts) {
        Ctx& c = *static_cast<Ctx*>(d);
        auto node = std::make_unique<XmlNode>();
        node->name = name;
        for (const XML_Char** a = atts; *a; a += 2) node->attributes[a[0]] = a[1];
        XmlNode* raw = node.get();
        if (c.open.empty())
          c.root = std::move(node);
        else
          c.open.back()->children.push_back(std::move(node));
        c.open.push_back(raw);
      },
      [](void* d, const XML_Char*) { static_cast<Ctx*>(d)->open.pop_back(); });
  bool ok = XML_Parse(p, text.data(), (int)text.size(), 1) != XML_STATUS_ERROR;
  if (!ok && error != nullptr) *error = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return ok ? std::move(ctx.root) : nullptr;
}

}  // namespace cvtest
