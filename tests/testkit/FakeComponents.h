// Made-up components for tests of whatever finds and drives components
// through the registry (the engine's lookup, the plug-ins): decoders,
// content proxies, data sources of a made-up protocol and a keychain, served
// by libcvtest_fakes.so (tests/renderengine/fakes). They behave as told by
// environment variables, read at each call, and write one line per call to
// a journal file, so a test sees what the engine did to them even in
// another process.
//
//   TempRegistry reg;
//   FakeJournal journal;                        // sets CVFAKE_JOURNAL
//   setenv("CVFAKE_EXT_A", "jp2;jpx", 1);       // before registration
//   reg.regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cvtest_fakes});
//   setenv("CVFAKE_BEHAVIOUR_A", "deny-first-init", 1);
//   ... engine->CreateContentSource("fake://h/x.jp2", ...) ...
//   EXPECT_EQ(journal.count("A1 Init"), 2);
//
// Classes, each known by a letter: decoders A, B, C (content-imp category),
// proxies P, Q (content-proxy category), data sources S, T (data-source
// category) and keychain K (no category).
//
// Registration (DllRegisterServer) writes every class key, then the
// category memberships of the letters in CVFAKE_CLASSES ("A,S", in that
// order; default all of A,B,C,P,Q,S,T), each newest first as categories
// keep them. Values, when the variable is set (even empty) else the default:
//   CVFAKE_EXT_<A|B|C|P|Q>       "ext"       default fka, fkb, fkc, fka, fkb
//   CVFAKE_PROTOCOL_<S|T>        "protocol"  default "fake", "fake2"
//   CVFAKE_DIALECT_<S|T>         "dialect"   default ""
// Decoders and proxies write "mimetype" "image/x-fake-<letter>".
//
// Behaviour: CVFAKE_BEHAVIOUR_<letter>, ','-separated flags:
//   all but K:  fail-create        the class factory's creation fails
//   decoders:   deny-first-init    an object's first Init answers E_ACCESSDENIED
//               password=<p>       Init answers E_ACCESSDENIED until
//                                  SetPassword(<p>) was called
//               fail-init          Init answers E_FAIL
//               fail-set-source    SetDataSource answers E_FAIL
//               fail-set-password  SetPassword answers E_FAIL
//               side-file          answers ICVSideFileConsumer
//               fail-side-file     ... and SetSideFile answers E_FAIL
//               size=<w>x<h>       raster size (default 64x48)
//               transport-format   answers ICVTransportFormat
//               fail-transport-format  ... and SetTransportFormat answers E_FAIL
//               unlock-on-decode=<p>  until its keychain answered <p>, each
//                                  Decode asks the keychain (through the
//                                  wavelet decoder's KeyProviderKeychain,
//                                  as a locked wavelet image does) and fails
//                                  with E_ACCESSDENIED on a wrong answer
//   proxies:    deny-first-init, fail-init, fail-set-source as above;
//               CreateContentImp makes decoder A
//   sources:    ext=<e>            Init reports extension e (else none, and
//                                  the URL's file name gives it)
//               content-ext=<e>    ICVContentType::GetExtension (default:
//                                  the reported extension, else the URL's)
//               url=<text>         GetURL's answer (default: Init's URL)
//               file=<path>        GetByteStream serves that file
//               fail-init          Init answers E_FAIL
//               no-lockable        no ICVLockable
//   keychain:   password=<p>       GetCredentials answers p (default
//                                  "fake-secret")
//               fail               GetCredentials answers E_FAIL
//
// Decoders give an 8-bit RGB image whose pixel (c, r) at full resolution is
// (c, r, c + r) modulo 256, for any scene at magnification 1, and offer
// ICVLockable, ICVLoggable2, ICVRenderingEngineUser and the data source's
// ICVGeoSpatialInfo.
//
// Journal lines, "<letter><n> <event>[ <detail>]", n counting the objects
// of a class from 1 in each journal:
//   created, destroyed, SetDataSource <url|null>, Init <hr>,
//   SetPassword <text>, SetKeychain <set|null>, SetRenderingEngine
//   <set|null>, SetLogWriter <set|null>, SetSideFile <path>, Decode <hr>,
//   SourceInit <url> <hr>, SetPageCache <size> <count>, GetCredentials <hr>,
//   ProxyInit <hr>, CreateContentImp <hr>, SetTransportFormat <format>,
//   AskKeychain <right|wrong|empty|none>
// with <hr> as 0x%08X.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

namespace Corvane {
namespace testing {
namespace fakes {

// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5A1}
constexpr CLSID CLSID_CVFakeDecoderA = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xA1}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5B2}
constexpr CLSID CLSID_CVFakeDecoderB = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xB2}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5C3}
constexpr CLSID CLSID_CVFakeDecoderC = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xC3}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5D4}
constexpr CLSID CLSID_CVFakeProxyP = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xD4}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5E5}
constexpr CLSID CLSID_CVFakeProxyQ = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xE5}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5F6}
constexpr CLSID CLSID_CVFakeSourceS = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E507}
constexpr CLSID CLSID_CVFakeSourceT = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x07}};
// {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E518}
constexpr CLSID CLSID_CVFakeKeychain = {0x6E0C1A52, 0x3B7D, 0x4C8E, {0x9F, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x18}};

// The journal of the fake components: a fresh file named by CVFAKE_JOURNAL
// for the lifetime of the object (the variable is restored afterwards).
class FakeJournal {
 public:
  FakeJournal() {
    char tmpl[] = "/tmp/cvfakejournalXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
    const char* old = std::getenv("CVFAKE_JOURNAL");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("CVFAKE_JOURNAL", path_.c_str(), 1);
  }
  ~FakeJournal() {
    if (hadOld_) setenv("CVFAKE_JOURNAL", old_.c_str(), 1);
    else unsetenv("CVFAKE_JOURNAL");
    unlink(path_.c_str());
  }
  FakeJournal(const FakeJournal&) = delete;
  FakeJournal& operator=(const FakeJournal&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Lines that start with prefix ("A1 Init", "A", "S1 SourceInit").
  std::vector<std::string> linesOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : lines())
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
  int count(const std::string& prefix) const { return (int)linesOf(prefix).size(); }
  // Every object whose creation the journal holds was destroyed again.
  bool allDestroyed() const {
    std::set<std::string> alive;
    for (const std::string& l : lines()) {
      const size_t sp = l.find(' ');
      if (sp == std::string::npos) continue;
      const std::string id = l.substr(0, sp), event = l.substr(sp + 1);
      if (event == "created") alive.insert(id);
      if (event == "destroyed") alive.erase(id);
    }
    return alive.empty();
  }
  // The object name ("A3") of a journal line.
  static std::string idOf(const std::string& line) { return line.substr(0, line.find(' ')); }
  void clear() const { std::ofstream(path_, std::ios::trunc); }
  const std::string& path() const { return path_; }

 private:
  std::string path_, old_;
  bool hadOld_ = false;
};

}  // namespace fakes
}  // namespace testing
}  // namespace Corvane
