/*
 * Resolves a file URL or plain path to a local file and serves its name, bytes, metadata and
 * placement. Init does the lookup once and keeps the file spec, file info, extension and world
 * file numbers; the size, time, extension and placement getters answer from those members without
 * going back to the disk. GetByteStream builds a new stream over the stored file spec on each call
 * and puts a page cache in front of it if one was configured. The cache settings are read at that
 * moment, so they must be set before the stream is requested.
 */
#include "renderengine/sources/CVvSimpleFileDataSource.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/io/CVIOStream.h"
#include "foundation/io/CVTextHelpers.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"
#include "renderengine/io/CVIOBufferedStream.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

namespace {

// A world file is six short lines; more than this is not one.
constexpr size_t kWorldFileBytes = 600;

}  // namespace

CVvSimpleFileDataSource::~CVvSimpleFileDataSource() {}

HRESULT CVvSimpleFileDataSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The class inherits the plain byte accessor only through the buffered one, so both identifiers
  // are answered with the same pointer. The simple and base data source below are paired the same
  // way.
  if (IsEqualIID(iid, IID_ICVDataAccessorByte) || IsEqualIID(iid, IID_ICVBufferedByteAccessor))
    return answer(static_cast<ICVBufferedByteAccessor*>(this), out);
  if (IsEqualIID(iid, IID_ICVSimpleDataSource) || IsEqualIID(iid, IID_ICVDataSourceBase))
    return answer(static_cast<ICVSimpleDataSource*>(this), out);
  if (IsEqualIID(iid, IID_ICVGeoSpatialInfo)) return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVContentType)) return answer(static_cast<ICVContentType*>(this), out);
  if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVGeoTransformInfo)) return answer(static_cast<ICVGeoTransformInfo*>(this), out);
  return E_NOINTERFACE;
}

HRESULT CVvSimpleFileDataSource::Init(const char* url, ICVMemoryObject** extension) {
  if (extension != nullptr) *extension = nullptr;
  if (url == nullptr) return E_INVALIDARG;
  try {
    // The case of the text is kept: "FILE:" reaches this source through the
    // lower-cased lookup but is not a scheme it takes.
    const CVUrl parsed(url);
    if (parsed.getKind() != CVUrl::KIND_RELATIVE && parsed.getScheme() != "file") return E_INVALIDARG;
    m_url = url;
    // The system code page first, then the text as UTF-8.
    CV_STATUS status = parsed.toFileSpec(m_file, false);
    // The second reading is tried only when the first one converted but names no existing file. If
    // neither names one, the conversion still succeeds and getFileInfo below reports the file as
    // not readable.
    if (status == CV_OK && !fileExists(m_file)) status = parsed.toFileSpec(m_file, true);
    if (status == CV_OUT_OF_MEMORY) return E_OUTOFMEMORY;
    if (status != CV_OK) return E_INVALIDARG;
    // Starts from empty info, so that a repeated Init does not keep the size and times of the
    // earlier file.
    m_info = CVFileInfo();
    if (getFileInfo(m_file, m_info) != CV_OK) return CVV_E_FILE_NOT_READABLE;
    // Needs m_file to be final. It returns nothing because a missing or malformed world file must
    // not make Init fail.
    readWorldFile();
    m_extension = m_file.getExtension();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  if (extension == nullptr) return S_OK;
  return CVvMemoryObject::createTextByClassId(m_extension.c_str(), extension);
}

// Looks for the world file beside the image and turns its six numbers into m_transform. The flag
// is cleared first and set last, so each early return leaves the source without a placement, even
// if an earlier Init had found one.
void CVvSimpleFileDataSource::readWorldFile() {
  m_hasTransform = false;
  const std::string ext = m_file.getExtension();
  // The third character is read below, so a shorter extension such as "gz" has no world file name.
  if (ext.size() < 3) return;
  // Names are matched with their case here: an upper-case image (A.TIF)
  // also finds the upper-case world file (A.TFW) that a system whose file
  // names ignore case would find.
  const bool upper = std::isupper((unsigned char)ext[0]) && std::isupper((unsigned char)ext[2]);
  FILE* f = nullptr;
  for (char w : {'w', 'W'}) {
    // The second round is only for upper-case images. The middle character does not count: "TiF"
    // passes the test as well and tries "TFw", then "TFW".
    if (w == 'W' && !upper) break;
    const char worldExt[4] = {ext[0], ext[2], w, '\0'};
    CVFileSpec world(m_file);
    world.replaceExtension(worldExt);
    if ((f = openFile(world, "r")) != nullptr) break;
  }
  if (f == nullptr) return;  // no world file: no georeferencing, no error
  // One byte more than is ever read, so the terminator fits even when the file fills the whole
  // limit. Text past the limit is cut off, not refused.
  char text[kWorldFileBytes + 1];
  const size_t n = std::fread(text, 1, kWorldFileBytes, f);
  std::fclose(f);
  text[n] = '\0';
  double v[6];
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    v[i] = parseDoubleC(p, &end);
    if (end == p) return;  // fewer than six numbers
    p = end;
  }
  // Lines: x resolution, y rotation, x rotation, y resolution, x, y.
  m_transform = {v[4], v[5], v[0], v[3], v[2], v[1]};
  m_hasTransform = true;
}

HRESULT CVvSimpleFileDataSource::GetURL(ICVMemoryObject** url) {
  if (url == nullptr) return E_INVALIDARG;
  HRESULT hr = CVvMemoryObject::createTextByClassId(m_url.c_str(), url);
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

HRESULT CVvSimpleFileDataSource::GetContent(ICVMemoryObject** fileName) {
  if (fileName == nullptr) return E_INVALIDARG;
  *fileName = nullptr;
  const char* path = m_file.getAnsiPath();
  // A null path becomes E_FAIL here instead of reaching the memory object.
  if (path == nullptr) return E_FAIL;
  return CVvMemoryObject::createTextByClassId(path, fileName);
}

HRESULT CVvSimpleFileDataSource::GetByteStream(ICVStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  CVIOFileStream* file = new (std::nothrow) CVIOFileStream();
  if (file == nullptr) return E_OUTOFMEMORY;
  if (file->initialize(m_file, "rb") != CV_OK) {
    delete file;
    return E_FAIL;
  }
  CVIOStreamInf* result = file;
  // Both numbers must be non-zero for a cache; either one at zero hands out the bare file stream.
  if (m_pageSize != 0 && m_pageCount != 0) {
    CVIOBufferedStream* buffered = new (std::nothrow) CVIOBufferedStream();
    if (buffered == nullptr) {
      delete file;
      return E_OUTOFMEMORY;
    }
    if (buffered->initialize(file, m_pageSize, m_pageCount,
                             m_hasPageDirectory ? m_pageDirectory.c_str() : nullptr) != CV_OK) {
      // The buffered stream goes first, while the file stream it was given still exists.
      delete buffered;
      delete file;  // stays the caller's when initialising fails
      return E_FAIL;
    }
    result = buffered;
  }
  return CVvStreamWrapper::create(result, stream);
}

HRESULT CVvSimpleFileDataSource::SetPageDirectory(const char* directory) {
  // Null is no error and does not clear anything: a directory set earlier stays in force.
  if (directory == nullptr) return S_OK;
  try {
    m_pageDirectory = directory;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The flag tells an empty directory from none: GetByteStream passes the text once it is set and
  // a null pointer otherwise.
  m_hasPageDirectory = true;
  return S_OK;
}

HRESULT CVvSimpleFileDataSource::SetPageCache(uint32_t pageSize, uint32_t pageCount) {
  m_pageSize = pageSize;
  m_pageCount = pageCount;
  return S_OK;
}

HRESULT CVvSimpleFileDataSource::GetSpatialDomain(CVvSpatialDomain* domain) {
  if (domain == nullptr) return E_INVALIDARG;
  // A rotated placement has no north-up domain; saying one would misplace it.
  if (!m_hasTransform || m_transform.rotationX != 0.0 || m_transform.rotationY != 0.0) return E_FAIL;
  *domain = {m_transform.upperLeftX, m_transform.upperLeftY, m_transform.resolutionX, m_transform.resolutionY};
  return S_OK;
}

HRESULT CVvSimpleFileDataSource::GetSpatialReference(ICVGeoSpatialReference** reference) {
  // The caller's pointer is cleared even though no reference is ever supplied, so it cannot be
  // mistaken for an object.
  if (reference != nullptr) *reference = nullptr;
  return E_NOTIMPL;
}

HRESULT CVvSimpleFileDataSource::GetGeoTransform(CVvGeoTransform* transform) {
  if (transform == nullptr) return E_INVALIDARG;
  // Rotation is no obstacle here, unlike in GetSpatialDomain, because the transform carries the
  // rotation terms along.
  if (!m_hasTransform) return E_FAIL;
  *transform = m_transform;
  return S_OK;
}

const char* CVvSimpleFileDataSource::GetMimeType() { return RengUtils::ExtToMimeType(m_extension.c_str()); }

HRESULT CVvSimpleFileDataSource::GetSize(uint32_t* low, uint32_t* high) {
  // The 64-bit size is split into two halves, and both pointers are required. A file of 5368709120
  // bytes gives low 1073741824 and high 1.
  if (low == nullptr || high == nullptr) return E_INVALIDARG;
  *low = (uint32_t)(m_info.size & 0xFFFFFFFFu);
  *high = (uint32_t)(m_info.size >> 32);
  return S_OK;
}

HRESULT CVvSimpleFileDataSource::GetCreationTime(uint32_t* time) {
  if (time == nullptr) return E_INVALIDARG;
  *time = (uint32_t)(m_info.creationTime & 0xFFFFFFFFu);
  return S_OK;
}

HRESULT CVvSimpleFileDataSource::GetModificationTime(uint32_t* time) {
  if (time == nullptr) return E_INVALIDARG;
  *time = (uint32_t)(m_info.lastWriteTime & 0xFFFFFFFFu);
  return S_OK;
}

}  // namespace Corvane
