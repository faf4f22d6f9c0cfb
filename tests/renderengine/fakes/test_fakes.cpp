// libcvtest_fakes.so: the made-up components of tests/testkit/FakeComponents.h
// (what they do, the variables that steer them and the journal they write).
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/com/CVComModule.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/com/CVvContentBase.h"
#include "foundation/com/CVvRasterProxyBase.h"
#include "foundation/io/CVIOStream.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"
#include "renderengine/lookup/RengUtils.h"
#include "testkit/FakeComponents.h"
#include "testkit/PatternImage.h"
#include "waveletcodec/keys/CVKeyProvider.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace Corvane::testing::fakes;

namespace {

// ---------------------------------------------------------------- settings

const char* envOf(const std::string& name) { return std::getenv(name.c_str()); }

// The behaviour flags of a letter: "name" or "name=value" entries.
bool behaviour(char letter, const char* name, std::string* value = nullptr) {
  // The variable is named after the letter, so 'A' reads CVFAKE_BEHAVIOUR_A. It is read again at
  // each call, so a changed variable also steers objects that already exist.
  const char* text = envOf(std::string("CVFAKE_BEHAVIOUR_") + letter);
  if (text == nullptr) return false;
  const std::string all = text;
  const std::string want = name;
  size_t start = 0;
  // The bound is <= so that an empty text still gives one (empty) item. For "fail-init,size=8x4"
  // the items span 0 to 9 and 10 to 18; then start becomes 19, past the size of 18, and the loop
  // ends.
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(start, end - start);
    const size_t eq = item.find('=');
    // Without '=' eq is npos, and substr(0, npos) is the whole item. Names must match in full, and
    // blanks are not trimmed: a space after a comma becomes part of the next name.
    if (item.substr(0, eq) == want) {
      // A flag without '=' gives the empty text. When the flag is absent, value keeps what the
      // caller put there, which GetCredentials uses for its default.
      if (value) *value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Falls back only when the variable is unset. One that is set but empty gives the empty text, so a
// test can choose "nothing" as a value.
std::string setting(const std::string& name, const char* fallback) {
  const char* v = envOf(name);
  return v ? v : fallback;
}

// ----------------------------------------------------------------- journal

void journal(const std::string& id, const std::string& event) {
  const char* path = envOf("CVFAKE_JOURNAL");
  // Without a journal path the fakes still work and just leave no trace.
  if (path == nullptr || *path == '\0') return;
  const std::string line = id + " " + event + "\n";
  // The file is opened anew for each line, so a test can switch journals while objects live.
  // O_APPEND puts each line at the current end, so writers sharing the file don't overwrite one
  // another.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A line that can't be written is dropped; the outcome of the fake's call doesn't depend on the
  // journal.
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// Fixed-width hex, so S_OK reads 0x00000000 in the journal. The ten characters and the terminator
// take 11 of the 16 bytes.
std::string hrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", (unsigned)hr);
  return text;
}

// The journal tells only whether a pointer was given: an address would differ from run to run and
// couldn't be compared with an expected text.
std::string setOrNull(const void* p) { return p ? "set" : "null"; }

// Keeps three cases apart in the journal: "null" for no source, "?" for a source whose GetURL
// fails, and otherwise the URL text.
std::string urlOf(ICVDataSourceBase* source) {
  if (source == nullptr) return "null";
  CVComRef<ICVMemoryObject> url;
  if (FAILED(source->GetURL(url.out()))) return "?";
  return memoryObjectText(url.get());
}

// "<letter><n>", n counting the objects of the letter's class in the
// current journal: a new journal starts the counts again.
std::string newId(char letter) {
  // These statics are shared by the fakes of all letters, and objects may be made on several
  // threads, so the path check and the count happen under one lock.
  static std::mutex guard;
  static std::string journalPath;
  static int counters[26];
  std::lock_guard<std::mutex> lock(guard);
  const char* path = envOf("CVFAKE_JOURNAL");
  // An unset variable and an empty one count as the same journal here, so going from one to the
  // other doesn't restart the numbers.
  if (journalPath != (path ? path : "")) {
    journalPath = path ? path : "";
    for (int& c : counters) c = 0;
  }
  // 'A' uses slot 0, 'K' slot 10 and 'T' slot 19. The count is raised before use, so the first
  // decoder A of a journal is "A1" and the next "A2".
  const int n = ++counters[(letter - 'A') % 26];
  return std::string(1, letter) + std::to_string(n);
}

// A fake's identity and its created/destroyed lines.
class Journaled {
 public:
  explicit Journaled(char letter) : m_letter(letter), m_id(newId(letter)) { journal(m_id, "created"); }
  // The id is fixed at creation, but the line goes to the journal that is current at destruction.
  // After a switch of journals, a "destroyed" line can therefore appear without its "created"
  // line.
  ~Journaled() { journal(m_id, "destroyed"); }
  // A copy would carry the same id and write a second "destroyed" line for it, which would spoil
  // any count of live objects.
  Journaled(const Journaled&) = delete;
  Journaled& operator=(const Journaled&) = delete;
  char letter() const { return m_letter; }
  const std::string& id() const { return m_id; }
  void note(const std::string& event) const { journal(m_id, event); }
  bool has(const char* flag, std::string* value = nullptr) const { return behaviour(m_letter, flag, value); }

 private:
  char m_letter;
  std::string m_id;
};

// ---------------------------------------------------------------- decoders

template <char L>
class FakeDecoder : public CVvDatatypeBase,
                    public ICVLockable,
                    public ICVSideFileConsumer,
                    public ICVGeoSpatialInfo,
                    public ICVTransportFormat {
 public:
  // The picture is 64 x 48 unless the size flag replaces it. The flag is read here only, so a
  // later change of it doesn't affect this decoder.
  FakeDecoder() : m_self(L), m_props(patternRasterProps(64, 48)) {
    std::string size;
    if (m_self.has("size", &size)) {
      unsigned w = 0, h = 0;
      // Both numbers must be read and be above zero: "8x4" gives an 8 x 4 picture, while "8",
      // "0x4" or "big" leave the default in place.
      if (std::sscanf(size.c_str(), "%ux%u", &w, &h) == 2 && w > 0 && h > 0) m_props = patternRasterProps(w, h);
    }
    // The layout of a whole-image buffer for these properties is kept as the native one; Decode
    // passes it to validate. It must be worked out after the size flag has been applied.
    CVvDecodeBufConfig native;
    native.initWholeImage(m_props, false);
    m_native = native.layout;
  }
  // The provider was built on the keychain, so it goes first, while this object's reference still
  // holds the keychain.
  ~FakeDecoder() override {
    delete m_provider;
    if (m_keychain) m_keychain->Release();
  }
  // With fail-create, initHook fails on an object that is already constructed, so its "created"
  // line is in the journal even though creation is refused.
  CV_COM_DELEGATING_UNKNOWN
  HRESULT initHook() override { return m_self.has("fail-create") ? E_FAIL : S_OK; }
  // The out pointer is cleared before any comparison, so a refused interface leaves null behind.
  // Ids not answered here are passed to the base class.
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
    // Offered only under its flag, so a test can have a decoder with or without side file support.
    // Without the flag the question goes on to the base class, as for SetTransportFormat's
    // interface below.
    if (IsEqualIID(iid, IID_ICVSideFileConsumer) && m_self.has("side-file"))
      return answer(static_cast<ICVSideFileConsumer*>(this), out);
    if (IsEqualIID(iid, IID_ICVGeoSpatialInfo)) return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
    if (IsEqualIID(iid, IID_ICVTransportFormat) && m_self.has("transport-format"))
      return answer(static_cast<ICVTransportFormat*>(this), out);
    return CVvDatatypeBase::queryOwnInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) override {
    // Noted before the failure flag is looked at, so the journal shows the attempt even when the
    // call is refused.
    m_self.note("SetDataSource " + urlOf(source));
    if (m_self.has("fail-set-source")) return E_FAIL;
    return CVvDatatypeBase::SetDataSource(source);
  }
  // ICVTransportFormat
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) override {
    m_self.note(std::string("SetTransportFormat ") + (format ? format : "(null)"));
    if (m_self.has("fail-transport-format")) return E_FAIL;
    // Stored only when the call succeeds, so after a refused format GetTransportFormat still
    // returns the earlier one. Null is stored as the empty text.
    m_transportFormat = format ? format : "";
    return S_OK;
  }
  // The pointer leads into m_transportFormat and holds until the next accepted SetTransportFormat
  // or the end of the decoder.
  const char* STDMETHODCALLTYPE GetTransportFormat() override { return m_transportFormat.c_str(); }
  // The checks run in a fixed order: a missing source or fail-init wins over deny-first-init,
  // which wins over the password. The result decides whether GetRasterProps and Decode will work.
  HRESULT STDMETHODCALLTYPE Init() override {
    HRESULT hr = S_OK;
    std::string password;
    if (dataSource() == nullptr || m_self.has("fail-init")) {
      hr = E_FAIL;
    } else if (m_self.has("deny-first-init") && !m_deniedOnce) {
      m_deniedOnce = true;
      hr = E_ACCESSDENIED;
    } else if (m_self.has("password", &password) && m_password != password) {
      hr = E_ACCESSDENIED;
    }
    // Set anew by each call: an Init that fails after a good one closes the decoder again.
    m_initialized = SUCCEEDED(hr);
    m_self.note("Init " + hrText(hr));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override {
    if (props == nullptr) return E_INVALIDARG;
    if (!m_initialized) return E_FAIL;
    *props = m_props;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress*) override {
    // The buffer is checked before the keychain is asked, so an invalid config leaves no
    // AskKeychain line and can't unlock the decoder.
    HRESULT hr = m_initialized ? validate(config, m_native, m_props) : E_FAIL;
    if (SUCCEEDED(hr)) hr = unlockOnDecode();
    // A quality below 1 succeeds but leaves the buffer as it was; from 1 up the whole pattern is
    // written, with no steps between.
    if (SUCCEEDED(hr) && quality >= 1) fillPattern(*config);
    m_self.note("Decode " + hrText(hr));
    return hr;
  }

  // ICVLockable
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override {
    m_self.note(std::string("SetPassword ") + (password ? password : "(null)"));
    // The password is stored even when fail-set-password makes the call answer E_FAIL, and null is
    // stored as the empty text.
    m_password = password ? password : "";
    return m_self.has("fail-set-password") ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override {
    m_self.note("SetKeychain " + setOrNull(keychain));
    replaceHeld(m_keychain, keychain);
    delete m_provider;
    // The provider belongs to one keychain, so it is remade at each call. A null keychain leaves
    // none, which unlockOnDecode reports as "none". m_unlocked isn't reset by a new keychain.
    m_provider = keychain ? new KeyProviderKeychain(keychain) : nullptr;
    return S_OK;
  }
  // ICVSideFileConsumer
  HRESULT STDMETHODCALLTYPE SetSideFile(const char* path) override {
    // The path is noted and not opened: the test checks only that it arrived.
    m_self.note(std::string("SetSideFile ") + (path ? path : "(null)"));
    return m_self.has("fail-side-file") ? E_FAIL : S_OK;
  }
  // ICVRenderingEngineUser, ICVLoggable
  HRESULT STDMETHODCALLTYPE SetRenderingEngine(IUnknown* engine) override {
    m_self.note("SetRenderingEngine " + setOrNull(engine));
    return CVvDatatypeBase::SetRenderingEngine(engine);
  }
  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override {
    m_self.note("SetLogWriter " + setOrNull(writer));
    return CVvDatatypeBase::SetLogWriter(writer);
  }
  // ICVGeoSpatialInfo: the data source's
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override {
    CVComRef<ICVGeoSpatialInfo> info;
    // The decoder has no placement of its own. It asks its source, and fails if there is none or
    // if the source doesn't offer the interface.
    if (dataSource() == nullptr || FAILED(dataSource()->QueryInterface(IID_ICVGeoSpatialInfo, info.outVoid())))
      return E_FAIL;
    return info->GetSpatialDomain(domain);
  }
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override {
    if (reference) *reference = nullptr;
    CVComRef<ICVGeoSpatialInfo> info;
    if (dataSource() == nullptr || FAILED(dataSource()->QueryInterface(IID_ICVGeoSpatialInfo, info.outVoid())))
      return E_FAIL;
    return info->GetSpatialReference(reference);
  }

 private:
  // unlock-on-decode=<p>: until a keychain answer was <p>, every decode asks
  // the keychain through the wavelet decoder's own key provider, and a
  // missing or wrong answer fails the decode (E_ACCESSDENIED).
  HRESULT unlockOnDecode() {
    std::string wanted;
    // Once m_unlocked is set, later decodes don't ask the keychain again. Without the flag it is
    // not asked at all.
    if (m_unlocked || !m_self.has("unlock-on-decode", &wanted)) return S_OK;
    if (m_provider == nullptr) {
      m_self.note("AskKeychain none");
      return E_ACCESSDENIED;
    }
    std::string answer = m_provider->getPassword(CV_KEY_PROVIDER_PASSWORD);
    // An empty answer doesn't unlock even when the wanted text is empty too, as with a bare
    // "unlock-on-decode".
    m_unlocked = !answer.empty() && answer == wanted;
    // The journal gets the verdict and not the text of the answer, which is then wiped before its
    // memory is given back.
    m_self.note(std::string("AskKeychain ") + (m_unlocked ? "right" : answer.empty() ? "empty" : "wrong"));
    wipeText(answer);
    return m_unlocked ? S_OK : E_ACCESSDENIED;
  }

  // Declared first, so it is ready when the constructor asks for the size flag, and it is the last
  // of these members to go: "destroyed" is written after the rest has been torn down.
  Journaled m_self;
  CVvRasterProps m_props;
  CVvPixelLayout m_native;
  bool m_initialized = false;
  // Held per object: each new decoder denies its own first Init again.
  bool m_deniedOnce = false;
  bool m_unlocked = false;
  std::string m_password;
  std::string m_transportFormat;
  ICVKeychain* m_keychain = nullptr;
  KeyProviderKeychain* m_provider = nullptr;
};

// ----------------------------------------------------------------- proxies

template <char L>
class FakeProxy : public CVvRasterProxyBase, public ICVLockable {
 public:
  // The letter in lower case ends the MIME type: 'P' gives "image/x-fake-p". joinCategory builds
  // the registered type by the same rule, so the two must change together.
  FakeProxy() : m_self(L), m_mime(std::string("image/x-fake-") + (char)(L - 'A' + 'a')) {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT initHook() override { return m_self.has("fail-create") ? E_FAIL : S_OK; }
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
    return CVvRasterProxyBase::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) override {
    m_self.note("SetDataSource " + urlOf(source));
    if (m_self.has("fail-set-source")) return E_FAIL;
    return CVvRasterProxyBase::SetDataSource(source);
  }
  HRESULT STDMETHODCALLTYPE Init() override {
    HRESULT hr = CVvRasterProxyBase::Init();
    // Noted as ProxyInit rather than Init, so that a reader of the journal can tell the opening of
    // a proxy from that of a decoder.
    m_self.note("ProxyInit " + hrText(hr));
    return hr;
  }
  HRESULT initProxy() override {
    // On each failing path m_ready keeps its value, so a proxy that has not yet succeeded goes on
    // without a type or extension. A denied first call can be followed by one that succeeds.
    if (m_self.has("fail-init")) return E_FAIL;
    if (m_self.has("deny-first-init") && !m_deniedOnce) {
      m_deniedOnce = true;
      return E_ACCESSDENIED;
    }
    m_ready = true;
    return S_OK;
  }
  // Null until initProxy has succeeded once; m_ready isn't cleared afterwards.
  const char* mimeType() override { return m_ready ? m_mime.c_str() : nullptr; }
  const char* extension() override { return m_ready ? "fake" : nullptr; }
  HRESULT createContentImp(int32_t, ICVContentImp** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // Both P and Q make a decoder A, so the journal shows an id such as "A1" and
    // CVFAKE_BEHAVIOUR_A steers it. Setting fail-init for A makes a proxy fail here after its own
    // Init went well.
    CVComRef<ICVContentImp> imp(static_cast<ICVContentImp*>(new FakeDecoder<'A'>()));
    CVComRef<ICVDataSourceBase> source;
    GetDataSource(source.out());
    HRESULT hr = imp->SetDataSource(source.get());
    if (SUCCEEDED(hr)) hr = imp->Init();
    // The caller gets the decoder only once it is initialised. On failure the pointer stays null
    // and imp lets the decoder go on return.
    if (SUCCEEDED(hr)) *out = imp.detach();
    m_self.note("CreateContentImp " + hrText(hr));
    return hr;
  }
  // ICVLockable
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override {
    // Noted only. createContentImp doesn't pass the password on to the decoder it makes, and the
    // same holds for the keychain below.
    m_self.note(std::string("SetPassword ") + (password ? password : "(null)"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override {
    m_self.note("SetKeychain " + setOrNull(keychain));
    return S_OK;
  }

 private:
  Journaled m_self;
  std::string m_mime;
  bool m_ready = false;
  bool m_deniedOnce = false;
};

// ------------------------------------------------------------ data sources

template <char L>
class FakeSource : public CVComUnknown,
                   public ICVBufferedByteAccessor,
                   public ICVDataSourceBase,
                   public ICVContentType,
                   public ICVLockable,
                   public ICVLoggable2,
                   public ICVDataSourceInfo {
 public:
  FakeSource() : m_self(L) {}
  // Gives back the writer that SetLogWriter took through replaceHeld.
  ~FakeSource() override {
    if (m_log) m_log->Release();
  }
  CV_COM_DELEGATING_UNKNOWN
  HRESULT initHook() override { return m_self.has("fail-create") ? E_FAIL : S_OK; }
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVDataSourceBase)) return answer(static_cast<ICVDataSourceBase*>(this), out);
    // One pointer answers both ids, since the buffered accessor also serves callers that ask for
    // the plain byte accessor.
    if (IsEqualIID(iid, IID_ICVDataAccessorByte) || IsEqualIID(iid, IID_ICVBufferedByteAccessor))
      return answer(static_cast<ICVBufferedByteAccessor*>(this), out);
    if (IsEqualIID(iid, IID_ICVContentType)) return answer(static_cast<ICVContentType*>(this), out);
    // This flag works the other way round from side-file: the interface is there by default and
    // no-lockable takes it away.
    if (IsEqualIID(iid, IID_ICVLockable) && !m_self.has("no-lockable"))
      return answer(static_cast<ICVLockable*>(this), out);
    if (IsEqualIID(iid, IID_ICVLoggable) || IsEqualIID(iid, IID_ICVLoggable2))
      return answer(static_cast<ICVLoggable2*>(this), out);
    if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
    return E_NOINTERFACE;
  }

  // ICVDataSourceBase
  HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) override {
    if (extension) *extension = nullptr;
    m_url = url ? url : "";
    // A null URL is refused before fail-init is looked at, so it gives E_INVALIDARG even when that
    // flag is set.
    HRESULT hr = url == nullptr ? E_INVALIDARG : m_self.has("fail-init") ? E_FAIL : S_OK;
    std::string ext;
    // Without the ext flag Init succeeds and leaves *extension null. With it, the text is also
    // kept for GetExtension, even if the caller passed no pointer to receive it.
    if (SUCCEEDED(hr) && m_self.has("ext", &ext)) {
      m_reportedExt = ext;
      if (extension) hr = CVvMemoryObject::createTextByClassId(ext.c_str(), extension);
    }
    m_self.note("SourceInit " + m_url + " " + hrText(hr));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override {
    if (url == nullptr) return E_INVALIDARG;
    std::string given;
    // The url flag replaces the URL given to Init. urlOf reads through this method, so the
    // SetDataSource lines of decoders and proxies show the replacement.
    return CVvMemoryObject::createTextByClassId(m_self.has("url", &given) ? given.c_str() : m_url.c_str(), url);
  }
  // ICVBufferedByteAccessor
  HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) override {
    if (stream == nullptr) return E_INVALIDARG;
    *stream = nullptr;
    std::string path;
    // Bytes exist only when the file flag names a real file; otherwise the source says it has no
    // streams. Each call makes a new file stream, so callers don't share a position.
    if (!m_self.has("file", &path)) return E_NOTIMPL;
    CVIOFileStream* file = new CVIOFileStream();
    if (file->initialize(path.c_str(), "rb") != CV_OK) {
      delete file;
      return E_FAIL;
    }
    // From here the file stream is in the wrapper's hands, so this method deletes it only on the
    // path above.
    return CVvStreamWrapper::create(file, stream);
  }
  HRESULT STDMETHODCALLTYPE SetPageDirectory(const char* directory) override {
    m_self.note(std::string("SetPageDirectory ") + (directory ? directory : "(null)"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPageCache(uint32_t pageSize, uint32_t pageCount) override {
    m_self.note("SetPageCache " + std::to_string(pageSize) + " " + std::to_string(pageCount));
    return S_OK;
  }
  // ICVContentType
  const char* STDMETHODCALLTYPE GetMimeType() override { return "application/x-fake"; }
  const char* STDMETHODCALLTYPE GetExtension() override {
    std::string ext;
    // The content-ext flag wins, then the extension reported by Init, then the one in the URL. A
    // test can so make Init and GetExtension disagree.
    if (m_self.has("content-ext", &ext)) m_contentExt = ext;
    else if (!m_reportedExt.empty()) m_contentExt = m_reportedExt;
    else m_contentExt = RengUtils::urlExtension(m_url.c_str());
    // The text lives in a member because the caller gets a bare pointer. The next call assigns the
    // member again, so the pointer shouldn't be kept across calls.
    return m_contentExt.c_str();
  }
  // ICVLockable
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override {
    m_self.note(std::string("SetPassword ") + (password ? password : "(null)"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override {
    m_self.note("SetKeychain " + setOrNull(keychain));
    return S_OK;
  }
  // ICVLoggable2
  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override {
    m_self.note("SetLogWriter " + setOrNull(writer));
    replaceHeld(m_log, writer);
    return S_OK;
  }
  // Returned without an added reference: the caller must not release it, and it may go when
  // another writer is set.
  ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() override { return m_log; }
  // ICVDataSourceInfo
  const char* STDMETHODCALLTYPE GetName() override { return m_url.c_str(); }
  // Zero is reported with S_OK, here and for the two times below, so a caller sees a value and not
  // an error.
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override {
    if (!low || !high) return E_INVALIDARG;
    *low = *high = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* t) override {
    if (!t) return E_INVALIDARG;
    *t = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* t) override {
    if (!t) return E_INVALIDARG;
    *t = 0;
    return S_OK;
  }

 private:
  Journaled m_self;
  std::string m_url;
  std::string m_reportedExt;
  std::string m_contentExt;
  ICVLogWriter* m_log = nullptr;
};

// ---------------------------------------------------------------- keychain

class FakeKeychain : public CVComUnknown, public ICVKeychain {
 public:
  // Steered by CVFAKE_BEHAVIOUR_K and numbered "K1", "K2" and so on. It isn't in kMembers, so it
  // joins no category and is reached by its class id.
  FakeKeychain() : m_self('K') {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVKeychain)) return answer(static_cast<ICVKeychain*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** password) override {
    HRESULT hr;
    std::string text = "fake-secret";
    if (password == nullptr) {
      hr = E_INVALIDARG;
    } else if (m_self.has("fail")) {
      *password = nullptr;
      hr = E_FAIL;
    } else {
      // The result can be ignored because text keeps "fake-secret" when the flag is absent. With
      // "password=abc" the keychain hands out abc, which a decoder under "unlock-on-decode=abc"
      // notes as right.
      m_self.has("password", &text);
      hr = CVvMemoryObject::createTextByClassId(text.c_str(), password);
    }
    m_self.note("GetCredentials " + hrText(hr));
    return hr;
  }

 private:
  Journaled m_self;
};

// ------------------------------------------------------------ registration

const CVComClassEntry kClasses[] = {
    {&CLSID_CVFakeDecoderA, &comCreateInstance<FakeDecoder<'A'>>, "Corvane fake decoder A", 0, 0},
    {&CLSID_CVFakeDecoderB, &comCreateInstance<FakeDecoder<'B'>>, "Corvane fake decoder B", 0, 0},
    {&CLSID_CVFakeDecoderC, &comCreateInstance<FakeDecoder<'C'>>, "Corvane fake decoder C", 0, 0},
    {&CLSID_CVFakeProxyP, &comCreateInstance<FakeProxy<'P'>>, "Corvane fake proxy P", 0, 0},
    {&CLSID_CVFakeProxyQ, &comCreateInstance<FakeProxy<'Q'>>, "Corvane fake proxy Q", 0, 0},
    {&CLSID_CVFakeSourceS, &comCreateInstance<FakeSource<'S'>>, "Corvane fake data source S", 0, 0},
    {&CLSID_CVFakeSourceT, &comCreateInstance<FakeSource<'T'>>, "Corvane fake data source T", 0, 0},
    {&CLSID_CVFakeKeychain, &comCreateInstance<FakeKeychain>, "Corvane fake keychain", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Links a letter used in the variables to its class and to the value registered when no variable
// overrides it.
struct Member {
  char letter;
  const CLSID* clsid;
  const char* fallback;  // ext, or protocol for data sources
};
// A and P share "fka", and B and Q share "fkb", so by default a decoder and a proxy compete for
// one extension. C, S and T each have a value of their own.
const Member kMembers[] = {
    {'A', &CLSID_CVFakeDecoderA, "fka"}, {'B', &CLSID_CVFakeDecoderB, "fkb"}, {'C', &CLSID_CVFakeDecoderC, "fkc"},
    {'P', &CLSID_CVFakeProxyP, "fka"},   {'Q', &CLSID_CVFakeProxyQ, "fkb"},   {'S', &CLSID_CVFakeSourceS, "fake"},
    {'T', &CLSID_CVFakeSourceT, "fake2"},
};

// Enters one class in the category of its kind. The variables are read at registration, so
// changing them later has no effect until registerServer runs again.
HRESULT joinCategory(const Member& m) {
  const std::string l(1, m.letter);
  const std::string mime = std::string("image/x-fake-") + (char)(m.letter - 'A' + 'a');
  switch (m.letter) {
    case 'A':
    case 'B':
    case 'C':
      return comRegisterClassInCategory(*m.clsid, CATID_CVContentImpPlugins,
                                        setting("CVFAKE_EXT_" + l, m.fallback).c_str(), mime.c_str());
    case 'P':
    case 'Q':
      return comRegisterClassInCategory(*m.clsid, CATID_CVContentProxyPlugins,
                                        setting("CVFAKE_EXT_" + l, m.fallback).c_str(), mime.c_str());
    // S and T end here. They are registered by protocol and dialect rather than by extension and
    // MIME type; the dialect is empty unless its variable is set.
    default:
      return comRegisterDataSourceInCategory(*m.clsid, CATID_CVDataSourcePlugins,
                                             setting("CVFAKE_PROTOCOL_" + l, m.fallback).c_str(),
                                             setting("CVFAKE_DIALECT_" + l, "").c_str());
  }
}

// Goes by the order of the letters: up to 'C' decoders, up to 'Q' proxies, above that sources. It
// must agree with the switch in joinCategory; a decoder 'D' would be taken for a proxy here.
const CATID& categoryOf(char letter) {
  return letter <= 'C' ? CATID_CVContentImpPlugins : letter <= 'Q' ? CATID_CVContentProxyPlugins
                                                                     : CATID_CVDataSourcePlugins;
}

class FakeDllInfo : public CVComDllInfo {
 public:
  FakeDllInfo() : CVComDllInfo(kClasses) {}
  HRESULT registerServer() override {
    // The classes are registered first, all of them. If this fails, no category is touched.
    HRESULT hr = comRegisterClasses(kClasses, modulePath());
    if (FAILED(hr)) return hr;
    // The variable sets both which members join and in what order: "Q,A" enters Q before A and
    // leaves out the rest, whose classes stay creatable by id. Commas match no letter and are
    // passed over; an empty text joins nobody.
    const std::string order = setting("CVFAKE_CLASSES", "A,B,C,P,Q,S,T");
    for (char c : order) {
      for (const Member& m : kMembers) {
        if (m.letter != c) continue;
        HRESULT joined = joinCategory(m);
        // The first failure is the one returned, but the remaining members are still entered.
        if (FAILED(joined) && SUCCEEDED(hr)) hr = joined;
      }
    }
    return hr;
  }
  HRESULT unregisterServer() override {
    // Goes through all members and not through CVFAKE_CLASSES, which may have changed since
    // registration. The results are ignored, since a member that was left out has no entry to
    // remove.
    for (const Member& m : kMembers) comUnregisterClassFromCategory(*m.clsid, categoryOf(m.letter));
    return comUnregisterClasses(kClasses);
  }
};

FakeDllInfo g_dllInfo;

}  // namespace

CV_COM_MODULE(g_dllInfo)
