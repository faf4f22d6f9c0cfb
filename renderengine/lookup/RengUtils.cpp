/*
 * Finds plug-in classes in the registry's categories and creates data sources, decoders and
 * content proxies from them. A URL's scheme and dialect select the data source; once initialised,
 * the source yields an extension, and the extension selects the decoder. The GetInitialized
 * functions join lookup and initialisation and release what they made when a step fails. Decoders
 * and proxies that answer Init with E_ACCESSDENIED can get a password from the keychain and one
 * more try. The functions share no state: results go out through pointer parameters with a
 * reference for the caller, and the log writer travels along as an argument.
 */
#include "renderengine/lookup/RengUtils.h"

#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/io/CVTextHelpers.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVUrlRedact.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_rengUtils";

// These are macros because #call turns the call into its own log text and __LINE__ gives the line
// of the use.
#define RENG_CHECK(logger, call) logCheckedResult((logger), (call), #call, kSource, __LINE__)
// For results that are already in a variable or need a text other than the call itself.
#define RENG_LOG_RESULT(logger, hr, text) logCheckedResult((logger), (hr), (text), kSource, __LINE__)
#define RENG_NULL_POINTER(logger, what) \
  (logger).log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, (what), kSource, __LINE__)

// Registry values can be long (a decoder may list many extensions); they
// are read whole, up to this size.
constexpr DWORD kFirstValueRead = 128;
// A value that needs more than 1 MiB reads as "", just like an absent one.
constexpr DWORD kMaxValueRead = 1u << 20;

// A text value of a class key, read whole; "" when absent or unreadable.
std::string readText(CVComRegEntryWin& entry, const char* name) {
  std::vector<char> buffer(kFirstValueRead, 0);
  // A value of 300 bytes fails with the first 128-byte buffer, reports 300 and fits in the second
  // round. The limit of four rounds ends the loop even if the value keeps growing between calls.
  for (int round = 0; round < 4; ++round) {
    DWORD size = (DWORD)buffer.size();
    // The text ends at the first NUL or at the reported size, whichever comes first, so a value
    // stored without a NUL is read correctly too.
    if (SUCCEEDED(entry.getValue(name, buffer.data(), &size)))
      return std::string(buffer.data(), strnlen(buffer.data(), std::min<size_t>(size, buffer.size())));
    // The store says how much the value needs when the buffer is short.
    if (size <= buffer.size() || size > kMaxValueRead) return std::string();
    buffer.assign(size, 0);
  }
  return std::string();
}

std::string guidText(REFGUID guid) {
  char text[CV_GUID_TEXT_SIZE];
  comGuidToText(guid, text);
  return text;
}

void copyExtension(const std::string& text, char* ext, uint32_t extSize) {
  // extSize must be at least 1, or the subtraction wraps; InitializeDataSource rejects 0. Longer
  // text is cut: "tiff" in a 4-byte buffer becomes "tif" and the NUL.
  const size_t n = std::min<size_t>(text.size(), extSize - 1);
  std::memcpy(ext, text.data(), n);
  ext[n] = '\0';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Gives the object the log writer through its ICVLoggable2, when it has one.
void handOnLogWriter(IUnknown* object, ICVLogWriter* log) {
  if (object == nullptr || log == nullptr) return;
  CVComRef<ICVLoggable2> loggable;
  if (SUCCEEDED(object->QueryInterface(IID_ICVLoggable2, loggable.outVoid())) && loggable)
    loggable->SetLogWriter(log);
}

}  // namespace

// ---------------------------------------------------------------------------
// Data sources
// ---------------------------------------------------------------------------

const char* RengUtils::GetDialect(const CVUrl& url) {
  // The comparisons below are case-sensitive, so the URL must arrive in lower case, as
  // GetDataSource passes it. The result is a string literal and needs no freeing.
  const std::string& scheme = url.getScheme();
  const std::string& file = url.getFileName();
  const size_t dot = file.rfind('.');
  const std::string suffix = dot == std::string::npos ? std::string() : file.substr(dot);
  if (scheme == "cvcs" || scheme == "cvcss") return "CVCS 3.0";
  if (scheme == "http" || scheme == "https") {
    // Without the cat parameter it is an ordinary web address, which has the empty dialect.
    if (url.getParameter("cat") == nullptr) return "";
    // Requests for the server's other functions keep no dialect; no name the
    // server uses holds all four, so every URL with cat gets one.
    if (file != "getimage" && file.find("getitem") != std::string::npos &&
        file.find("calcrgn") != std::string::npos && file.find("browse") != std::string::npos &&
        file.find("getthumb") != std::string::npos)
      return "";
    return "CVCS 3.0";
  }
  // Scheme and suffix must both fit: an .sdb file reached through http is not handled here.
  if (scheme == "file" && suffix == ".sdb") return "CVSDX BDB";
  if (scheme == "oracle" && suffix == ".grc") return "CVSDX ORA";
  return "";
}

// Walks the data source category for the first class whose protocol and dialect both match the
// URL, and creates it without initialising it.
HRESULT RengUtils::GetDataSource(const char* url, ICVDataSourceBase** source, ICVLogWriter* log) {
  const CVLogger logger(log);
  if (url == nullptr || source == nullptr) {
    RENG_NULL_POINTER(logger, url == nullptr ? "urlStr" : "ppIDataSource");
    return E_INVALIDARG;
  }
  *source = nullptr;
  std::unique_ptr<CVComCatEnumeratorXP> members(comOpenCategoryEnumerator(CATID_CVDataSourcePlugins));
  if (!members) {
    logger.log(CV_LOG_ERROR, "no DataSourcePlugins in registry");
    return E_FAIL;
  }
  // The log messages use this text instead of url, so that passwords in the URL stay out of the
  // log.
  const std::string shown = redactUrlPassword(url);
  std::string protocol, dialect;
  try {
    // Only this lookup sees the lower-case copy; Init later gets the URL with its case intact,
    // which matters for file names.
    const CVUrl parsed(toLowerString(url).c_str());
    protocol = parsed.getScheme();
    dialect = GetDialect(parsed);
  } catch (const std::exception&) {
    logger.log(CV_LOG_INFO, "RengUtils::GetDataSource(): exception caught parsing URL %s", shown.c_str());
    protocol.clear();
    dialect.clear();
  } catch (const CVUtilException&) {
    logger.log(CV_LOG_INFO, "RengUtils::GetDataSource(): exception caught parsing URL %s", shown.c_str());
    protocol.clear();
    dialect.clear();
  }
  // A URL that could not be parsed, or whose scheme is empty, is treated as a file. Its dialect is
  // empty as well, since GetDialect gives none without a scheme.
  if (protocol.empty()) protocol = "file";
  logger.log(CV_LOG_DEBUG, "RengUtils::GetDataSource(): url %s, dialect=%s, protocol=%s", shown.c_str(),
             dialect.c_str(), protocol.c_str());

  for (const CLSID* clsid = members->first(); clsid != nullptr; clsid = members->next()) {
    std::unique_ptr<CVComRegEntryWin> entry(comOpenClassRegEntry(*clsid, false));
    // A category member without a class key is a registration fault of that one class, so the
    // search goes on.
    if (!entry) {
      logger.log(CV_LOG_WARNING, "datasource class ID %s not found in registry", guidText(*clsid).c_str());
      continue;
    }
    // An absent value reads as "", so a class that registers no dialect matches URLs with the
    // empty dialect.
    if (compareNoCase(readText(*entry, "protocol"), protocol) != 0 ||
        compareNoCase(readText(*entry, "dialect"), dialect) != 0)
      continue;
    logger.log(CV_LOG_DEBUG, "RengUtils::GetDataSource(): got it, classID=%s", guidText(*clsid).c_str());
    // The first match ends the search, whether it can be created or not.
    HRESULT hr = CVComAdaptor::CreateInstance(*clsid, nullptr, IID_ICVDataSourceBase,
                                              reinterpret_cast<void**>(source));
    // The writer is handed over before the caller runs Init, so the source can already log its
    // initialisation.
    if (SUCCEEDED(hr) && *source != nullptr) handOnLogWriter(*source, log);
    return hr;
  }
  logger.log(CV_LOG_ERROR, "no data source found for url %s", shown.c_str());
  return E_FAIL;
}

std::string RengUtils::urlExtension(const char* url) {
  if (url == nullptr) return std::string();
  const CVUrl parsed(url);
  const std::string& file = parsed.getFileName();
  const size_t dot = file.rfind('.');
  // Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz", while a name without
  // a dot or ending in one gives "".
  return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

// Opens the URL through the source and settles the extension by which the decoder is chosen later.
HRESULT RengUtils::InitializeDataSource(const char* url, ICVDataSourceBase* source, char* ext, uint32_t extSize,
                                        ICVLogWriter* log) {
  const CVLogger logger(log);
  // Picks the name of the first missing argument for the log; a buffer of size 0 counts as missing
  // because it cannot hold even the NUL.
  const char* missing = source == nullptr                      ? "pIDataSource"
                        : (ext == nullptr || extSize == 0)     ? "ext"
                        : url == nullptr                       ? "url"
                                                               : nullptr;
  if (missing != nullptr) {
    RENG_NULL_POINTER(logger, missing);
    return E_INVALIDARG;
  }
  // The caller gets an empty string rather than old contents when Init fails.
  ext[0] = '\0';
  CVComRef<ICVMemoryObject> reported;
  HRESULT hr = source->Init(url, reported.out());
  logger.logResult(hr, "initializing %s data source", redactUrlPassword(url).c_str());
  if (FAILED(hr)) return hr;
  std::string text = memoryObjectText(reported.get());
  // What the source reports wins, since it may know the content better than the name does; the
  // URL's extension is only the fallback.
  if (text.empty()) text = urlExtension(url);
  copyExtension(text, ext, extSize);
  return hr;
}

HRESULT RengUtils::GetInitializedDataSource(const char* url, ICVKeychain* keychain, ICVDataSourceBase** source,
                                            char* ext, uint32_t extSize, ICVLogWriter* log) {
  const CVLogger logger(log);
  HRESULT hr = RENG_CHECK(logger, GetDataSource(url, source, log));
  if (FAILED(hr)) return hr;
  hr = RENG_CHECK(logger, InitializeDataSource(url, *source, ext, extSize, log));
  // The created source is released and the pointer cleared, so a failed call leaves the caller
  // nothing to release.
  if (FAILED(hr)) {
    (*source)->Release();
    *source = nullptr;
    return hr;
  }
  CVComRef<ICVLockable> lockable;
  // The keychain follows after Init and only for sources that support it. The result of
  // SetKeychain is logged but does not change what is returned.
  if (SUCCEEDED((*source)->QueryInterface(IID_ICVLockable, lockable.outVoid())) && lockable)
    RENG_CHECK(logger, lockable->SetKeychain(keychain));
  return hr;
}

// ---------------------------------------------------------------------------
// Decoders
// ---------------------------------------------------------------------------

bool RengUtils::extensionListContains(const char* list, const char* wanted) {
  // Looks for a whole item in a semicolon-separated list, ignoring case and blanks around items.
  // In "tif; tiff", "TIFF " is found as the second item, while "ti" is not found.
  if (list == nullptr || wanted == nullptr) return false;
  std::string want = wanted;
  while (!want.empty() && isBlank(want.back())) want.pop_back();
  size_t lead = 0;
  while (lead < want.size() && isBlank(want[lead])) ++lead;
  want.erase(0, lead);
  // Without this a blank request would match an empty item, such as the one after a trailing
  // semicolon.
  if (want.empty()) return false;
  const char* p = list;
  for (;;) {
    const char* end = std::strchr(p, ';');
    const char* stop = end ? end : p + std::strlen(p);
    const char* a = p;
    const char* b = stop;
    while (a < b && isBlank(*a)) ++a;
    while (b > a && isBlank(b[-1])) --b;
    // Comparing the lengths first avoids building a string for items that cannot match.
    if ((size_t)(b - a) == want.size() && compareNoCase(std::string(a, b), want) == 0) return true;
    if (end == nullptr) return false;
    p = end + 1;
  }
}

// Tries the decoder classes in turn until one accepts the data source. Unlike GetDataSource, it
// does not stop at a class that matches but cannot be created. The decoder is returned without
// Init having been called.
HRESULT RengUtils::GetContentImp(ICVDataSourceBase* source, const char* ext, ICVContentImp** imp, IUnknown* engine,
                                 ICVLogWriter* log) {
  const CVLogger logger(log);
  const char* missing = source == nullptr ? "pIDataSource" : imp == nullptr ? "ppIContentImp" : ext == nullptr ? "ext" : nullptr;
  if (missing != nullptr) {
    RENG_NULL_POINTER(logger, missing);
    return E_INVALIDARG;
  }
  *imp = nullptr;
  CVComRef<ICVMemoryObject> urlObject;
  // The URL serves only the log messages here, yet a source that cannot supply one is turned away.
  HRESULT hr = RENG_CHECK(logger, source->GetURL(urlObject.out()));
  if (FAILED(hr)) return hr;
  if (!urlObject || urlObject->GetDataPtr() == nullptr) {
    RENG_NULL_POINTER(logger, "pURL->GetDataPtr()");
    return E_INVALIDARG;
  }
  const std::string shown = redactUrlPassword(memoryObjectText(urlObject.get()).c_str());
  const std::string wanted = toLowerString(ext);
  logger.log(CV_LOG_DEBUG, "RengUtils::GetInitializedContentImp(%s), ext=%s", shown.c_str(), wanted.c_str());

  std::unique_ptr<CVComCatEnumeratorXP> members(comOpenCategoryEnumerator(CATID_CVContentImpPlugins));
  if (!members) {
    logger.log(CV_LOG_ERROR, "no ContentImpPlugins in registry");
    return E_FAIL;
  }
  for (const CLSID* clsid = members->first(); clsid != nullptr; clsid = members->next()) {
    const std::string id = guidText(*clsid);
    // Without an extension no class is filtered out: each is created in turn, and SetDataSource
    // decides which one fits.
    if (!wanted.empty()) {
      std::unique_ptr<CVComRegEntryWin> entry(comOpenClassRegEntry(*clsid, false));
      if (!entry) {
        logger.log(CV_LOG_WARNING, "content imp class ID %s not found in registry", id.c_str());
        continue;
      }
      const std::string list = toLowerString(readText(*entry, "ext").c_str());
      logger.log(CV_LOG_DEBUG, "RengUtils::GetInitializedContentImp(): checking ext %s against content imp ext=%s",
                 wanted.c_str(), list.c_str());
      // An empty list does not exclude the class; after the warning it is created and tried like a
      // match.
      if (list.empty()) {
        logger.log(CV_LOG_WARNING, "content imp %s supports no extensions, possible registry corruption", id.c_str());
      } else if (!extensionListContains(list.c_str(), wanted.c_str())) {
        continue;
      } else {
        logger.log(CV_LOG_DEBUG, "RengUtils::GetInitializedContentImp(): got it, classID=%s", id.c_str());
      }
    }
    // Declared inside the loop so that each rejected candidate is released before the next one is
    // made.
    CVComRef<ICVContentImp> candidate;
    hr = RENG_CHECK(logger, CVComAdaptor::CreateInstance(*clsid, nullptr, IID_ICVContentImp, candidate.outVoid()));
    if (FAILED(hr) || !candidate) continue;
    handOnLogWriter(candidate.get(), log);
    // The engine is set before the data source, so the decoder has it by the time SetDataSource
    // runs.
    if (engine != nullptr) {
      CVComRef<ICVRenderingEngineUser> user;
      if (SUCCEEDED(candidate->FindInterface(IID_ICVRenderingEngineUser, user.outVoid())) && user)
        user->SetRenderingEngine(engine);
    }
    hr = RENG_CHECK(logger, candidate->SetDataSource(source));
    if (FAILED(hr)) continue;  // released; the next member is tried
    logger.log(CV_LOG_DEBUG, "RengUtils::GetContentImp(): successfully created content imp %s", shown.c_str());
    *imp = candidate.detach();
    return S_OK;
  }
  logger.log(CV_LOG_ERROR, "RengUtils::GetContentImp(): failed to create content imp %s", shown.c_str());
  return E_NOINTERFACE;
}

// Fetches the password from the keychain and sets it on the object through ICVLockable. It does
// not call Init; callers do that again themselves.
HRESULT RengUtils::supplyPassword(IUnknown* object, ICVKeychain* keychain, ICVLogWriter* log) {
  const CVLogger logger(log);
  // The same status that led the callers here, so a missing keychain still shows up as a refused
  // access.
  if (keychain == nullptr) return E_ACCESSDENIED;
  if (object == nullptr) return E_INVALIDARG;
  CVComRef<ICVLockable> lockable;
  HRESULT hr = RENG_CHECK(logger, object->QueryInterface(IID_ICVLockable, lockable.outVoid()));
  if (FAILED(hr)) return hr;
  if (!lockable) return E_NOINTERFACE;
  CVComRef<ICVMemoryObject> password;
  hr = RENG_CHECK(logger, keychain->GetCredentials(password.out()));
  if (FAILED(hr)) return hr;
  const char* bytes = password ? static_cast<const char*>(password->GetDataPtr()) : nullptr;
  if (bytes == nullptr) return E_ACCESSDENIED;  // the keychain gave no password
  const uint32_t size = password->GetDataSize();
  // A NUL within the reported size means the bytes can be passed on directly as a C string.
  if (memchr(bytes, '\0', size) != nullptr) return RENG_CHECK(logger, lockable->SetPassword(bytes));
  // Not terminated inside the object: a bounded copy, wiped after use.
  std::vector<char> copy(bytes, bytes + size);
  // Bytes "abc" with size 3 become the four characters SetPassword needs to find the end.
  copy.push_back('\0');
  hr = RENG_CHECK(logger, lockable->SetPassword(copy.data()));
  // volatile keeps the compiler from dropping these writes as useless for a buffer that is about
  // to be freed.
  volatile char* wipe = copy.data();
  for (size_t i = 0; i < copy.size(); ++i) wipe[i] = 0;
  return hr;
}

HRESULT RengUtils::InitializeContentImp(ICVContentImp* imp, ICVKeychain* keychain, ICVLogWriter* log) {
  const CVLogger logger(log);
  if (imp == nullptr) {
    RENG_NULL_POINTER(logger, "pIContentImp");
    return E_INVALIDARG;
  }
  // The keychain goes in before Init so that a decoder able to use it can do so during the first
  // attempt.
  if (keychain != nullptr) {
    CVComRef<ICVLockable> lockable;
    if (SUCCEEDED(imp->FindInterface(IID_ICVLockable, lockable.outVoid())) && lockable)
      RENG_CHECK(logger, lockable->SetKeychain(keychain));
  }
  HRESULT hr = RENG_CHECK(logger, imp->Init());
  // Only a refused access leads to a second attempt, and only with a keychain. There is no loop:
  // if the new Init fails too, its status is returned.
  if (hr == E_ACCESSDENIED && keychain != nullptr) {
    HRESULT supplied = RENG_CHECK(logger, supplyPassword(imp, keychain, log));
    if (FAILED(supplied)) return supplied;
    hr = RENG_CHECK(logger, imp->Init());
  }
  return hr;
}

// Joins GetContentImp and InitializeContentImp. Only the first decoder that accepted the source is
// initialised; if its Init fails, the search is not resumed with other classes.
HRESULT RengUtils::GetInitializedContentImp(ICVDataSourceBase* source, const char* ext, ICVKeychain* keychain,
                                            ICVContentImp** imp, IUnknown* engine, ICVLogWriter* log) {
  const CVLogger logger(log);
  if (imp == nullptr) {
    RENG_NULL_POINTER(logger, "ppIContentImp");
    return E_INVALIDARG;
  }
  *imp = nullptr;
  // Holds the decoder until both steps succeed; on an early return it is released and the caller's
  // pointer stays null.
  CVComRef<ICVContentImp> made;
  HRESULT hr = GetContentImp(source, ext, made.out(), engine, log);
  RENG_LOG_RESULT(logger, hr, "GetContentImp(pIDataSource, ext, &pIImageSource, pReng, logWriter)");
  if (FAILED(hr)) return hr;
  hr = InitializeContentImp(made.get(), keychain, log);
  RENG_LOG_RESULT(logger, hr, "InitializeContentImp(pIImageSource, keychain, logWriter)");
  if (FAILED(hr)) return hr;
  *imp = made.detach();
  return hr;
}

// Takes the extension from the source's own content type instead of from the URL. The decoder
// comes back uninitialised, and a null extension or imp is rejected by GetContentImp.
HRESULT RengUtils::GetContentImpForContentType(ICVDataSourceBase* source, ICVContentImp** imp, IUnknown* engine,
                                               ICVLogWriter* log) {
  const CVLogger logger(log);
  if (source == nullptr) {
    RENG_NULL_POINTER(logger, "pIDataSource");
    return E_INVALIDARG;
  }
  CVComRef<ICVContentType> type;
  HRESULT hr = RENG_CHECK(logger, source->QueryInterface(IID_ICVContentType, type.outVoid()));
  if (FAILED(hr)) return hr;
  if (!type) return E_NOINTERFACE;
  return GetContentImp(source, type->GetExtension(), imp, engine, log);
}

// ---------------------------------------------------------------------------
// Content proxies
// ---------------------------------------------------------------------------

HRESULT RengUtils::GetInitializedContentProxy(ICVDataSourceBase* source, ICVKeychain* keychain,
                                              ICVContentProxy** proxy, IUnknown* /*engine*/, ICVLogWriter* log) {
  // Does lookup and initialisation in one loop, so a proxy whose Init fails makes way for the next
  // matching class, unlike the decoder path.
  const CVLogger logger(log);
  if (source == nullptr || proxy == nullptr) {
    RENG_NULL_POINTER(logger, source == nullptr ? "pIDataSource" : "ppIContentProxy");
    return E_INVALIDARG;
  }
  *proxy = nullptr;
  CVComRef<ICVContentType> type;
  HRESULT hr = RENG_CHECK(logger, source->QueryInterface(IID_ICVContentType, type.outVoid()));
  if (FAILED(hr)) return hr;
  if (!type) return E_NOINTERFACE;
  const std::string wanted = toLowerString(type->GetExtension());
  std::unique_ptr<CVComCatEnumeratorXP> members(comOpenCategoryEnumerator(CATID_CVContentProxyPlugins));
  if (!members) return E_FAIL;
  // Keeps the status of the latest failed candidate for the caller; E_FAIL remains when no class
  // matched at all.
  HRESULT last = E_FAIL;
  // An empty extension skips the loop altogether, because it could not match an item of a list
  // anyway.
  for (const CLSID* clsid = members->first(); clsid != nullptr && !wanted.empty(); clsid = members->next()) {
    std::unique_ptr<CVComRegEntryWin> entry(comOpenClassRegEntry(*clsid, false));
    if (!entry) continue;
    const std::string list = readText(*entry, "ext");
    // A class without an extension list is passed over here, whereas GetContentImp would try it.
    if (list.empty() || !extensionListContains(list.c_str(), wanted.c_str())) continue;
    CVComRef<ICVContentProxy> candidate;
    hr = RENG_CHECK(logger, CVComAdaptor::CreateInstance(*clsid, nullptr, IID_ICVContentProxy, candidate.outVoid()));
    if (FAILED(hr) || !candidate) {
      // A creation that reports success but yields no object must not be returned as success, so
      // it counts as E_FAIL.
      last = FAILED(hr) ? hr : E_FAIL;
      continue;
    }
    hr = RENG_CHECK(logger, candidate->SetDataSource(source));
    if (SUCCEEDED(hr)) hr = RENG_CHECK(logger, candidate->Init());
    // One more Init follows if a password could be supplied. With a null keychain supplyPassword
    // answers E_ACCESSDENIED, which then becomes this candidate's result.
    if (hr == E_ACCESSDENIED) {
      HRESULT supplied = RENG_CHECK(logger, supplyPassword(candidate.get(), keychain, log));
      hr = FAILED(supplied) ? supplied : RENG_CHECK(logger, candidate->Init());
    }
    if (SUCCEEDED(hr)) {
      *proxy = candidate.detach();
      return hr;
    }
    last = hr;
  }
  return last;
}

// ---------------------------------------------------------------------------
// MIME types
// ---------------------------------------------------------------------------

const char* RengUtils::ExtToMimeType(const char* ext) {
  static const struct {
    const char* key;
    const char* type;
  } kTypes[] = {
      {"ovx", "image/orvix"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jp2", "image/jp2"},
      {"jpx", "image/jpx"},
      {"pgx", "image/vnd.pagix"},
      {"tif", "image/tiff"},
      {"bmp", "image/bmp"},
      {"gml", "text/gml"},
      {"png", "image/png"},
      {"georaster", "image/x-georaster"},
      {"zel", "image/x-zel-image"},
      {"ntf", "image/x-nitf"},
      {"vexil-catalog-index", "image/x-spatial-indexed"},
  };
  const char* fallback = "application/octet-stream";
  if (ext == nullptr) return fallback;
  const std::string lower = toLowerString(ext);
  for (const auto& t : kTypes)
    if (lower.compare(0, std::strlen(t.key), t.key) == 0) return t.type;
  return fallback;
}

}  // namespace Corvane
