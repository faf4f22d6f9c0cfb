// The URL value of the GML input sources: parses and resolves the URIs that
// GMLJP2 documents use, with the protocols file, http, ftp and the file-
// internal "gmljp2" ("gmljp2://xml/<label>" names a document stored in the
// file, "gmljp2://codestream/<n>" a codestream). The XML library's own URL
// class cannot take that protocol, so this one follows its rules with the
// one extra protocol.
//
// Parsing: a drive path ("c:/data/x.xsd") is malformed, as is an http URL
// without "//" after the colon and a protocol outside the table; an
// authority splits into user:password@host:port. A relative URL (no
// protocol, no path, or a path that does not start with '/') is made
// absolute against a base: a fragment alone takes the base's protocol,
// host, port and path; otherwise the base's directory is joined with the
// path and "." and ".." segments are removed. So "crsdictionary.gml#crs1"
// against "gmljp2://xml/gml.root-instance" is
// "gmljp2://xml/crsdictionary.gml#crs1".
//
// Texts are the XML library's UTF-16; failures throw MalformedURLException,
// which needs the XML library started (CVXMLPlatform.h) for its message.
#pragma once

#include <cstdint>
#include <string>

#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XercesDefs.hpp>

namespace Corvane {

class MalformedURLException : public xercesc::XMLException {
 public:
  // code is the XML library's URL error kind; text (may be null) is put
  // into the message where the kind takes one.
  MalformedURLException(const char* srcFile, XMLFileLoc srcLine, xercesc::XMLExcepts::Codes code,
                        const XMLCh* text = nullptr);
  MalformedURLException(const MalformedURLException& other);
  ~MalformedURLException() override;
  const XMLCh* getType() const override;
  virtual MalformedURLException* duplicate() const;
  xercesc::XMLExcepts::Codes getURLError() const { return m_urlError; }

 private:
  xercesc::XMLExcepts::Codes m_urlError;
};

class GMLJP2URL {
 public:
  enum Protocol : int32_t {
    PROTOCOL_NONE = -1,
    PROTOCOL_FILE = 0,
    PROTOCOL_HTTP = 1,
    PROTOCOL_FTP = 2,
    PROTOCOL_GMLJP2 = 3,
  };

  GMLJP2URL() {}
  explicit GMLJP2URL(const XMLCh* text);
  // UTF-8.
  explicit GMLJP2URL(const char* text);
  // relative made absolute against base.
  GMLJP2URL(const XMLCh* base, const XMLCh* relative);
  GMLJP2URL(const char* base, const char* relative);

  // Replaces the value by the parsed text.
  void parse(const XMLCh* text);
  bool isRelative() const;
  // Resolves this URL against base (parsed here). A relative base throws.
  void makeAbsolute(const XMLCh* base);
  // The same against a parsed base; a relative base throws when
  // throwOnError is set, else answers false.
  bool makeAbsolute(const GMLJP2URL& base, bool throwOnError);

  // The URL as text, composed on first use and kept.
  const XMLCh* getFullText() const;
  // The text after the last '/' of the path (the whole path without one,
  // "" without a path).
  std::u16string lastPathSegment() const;

  Protocol getProtocol() const { return m_protocol; }
  // Null when absent.
  const XMLCh* getUser() const { return m_user.get(); }
  const XMLCh* getPassword() const { return m_password.get(); }
  const XMLCh* getHost() const { return m_host.get(); }
  const XMLCh* getPath() const { return m_path.get(); }
  const XMLCh* getQuery() const { return m_query.get(); }
  const XMLCh* getFragment() const { return m_fragment.get(); }
  // 0 when the URL gives none.
  uint32_t getPort() const { return m_port; }
  // Set when the text fails the XML library's URI character check.
  bool hasInvalidChar() const { return m_invalidChar; }

  // "file", "http", "ftp", "gmljp2"; null for none.
  static const char* protocolName(Protocol protocol);
  // 0, 80, 21, 0.
  static uint32_t defaultPort(Protocol protocol);

 private:
  // An owned text or none.
  class Part {
   public:
    void set(const std::u16string& text) {
      m_has = true;
      m_text = text;
    }
    void clear() {
      m_has = false;
      m_text.clear();
    }
    const XMLCh* get() const { return m_has ? m_text.c_str() : nullptr; }
    explicit operator bool() const { return m_has; }
    const std::u16string& text() const { return m_text; }

   private:
    bool m_has = false;
    std::u16string m_text;
  };

  void reset();
  void parseAuthority(const std::u16string& authority);

  Protocol m_protocol = PROTOCOL_NONE;
  Part m_user, m_password, m_host, m_path, m_query, m_fragment;
  uint32_t m_port = 0;
  bool m_invalidChar = false;
  mutable Part m_fullText;
};

}  // namespace Corvane
