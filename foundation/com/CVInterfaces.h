// The COM interfaces that the components hand to each other: data sources,
// memory objects, streams, log writers and keychains. Every component that
// offers or consumes one of them includes this header, so the declarations and
// identifiers here are shared by all of them. Interfaces are abstract classes
// without destructors; all components are built by one compiler, so the
// declaration order of the operations is the slot order.
#pragma once

#include <cstdint>

#include "foundation/com/CVvRasterProps.h"
#include "foundation/support/CVLogWriterInf.h"
#include "platform/win32/wintypes.h"

namespace Corvane {

class CVIOStreamInf;

// Identifiers that arrived with the interfaces are kept as they are. Where an
// interface came without one, the identifier was assigned here once; it is
// stored in registries and compiled into other components, so it never
// changes.

// {816AE8AD-9EB2-4B84-B7AA-7C09044EC017}
constexpr IID IID_ICVLogWriter = {0x816AE8AD, 0x9EB2, 0x4B84, {0xB7, 0xAA, 0x7C, 0x09, 0x04, 0x4E, 0xC0, 0x17}};
// {63BB351A-2B8F-4F5F-9E28-4D4ECB3A9F51} (assigned here; never changes)
constexpr IID IID_ICVDataSourceBase = {0x63BB351A, 0x2B8F, 0x4F5F, {0x9E, 0x28, 0x4D, 0x4E, 0xCB, 0x3A, 0x9F, 0x51}};
// {7C0526EB-A59A-4B92-89BD-80DB786424F4}
constexpr IID IID_ICVDataSourceInfo = {0x7C0526EB, 0xA59A, 0x4B92, {0x89, 0xBD, 0x80, 0xDB, 0x78, 0x64, 0x24, 0xF4}};
// {B61D88B3-6228-4F2E-99A0-7CB2C60D4F8F}
constexpr IID IID_ICVDataAccessorByte = {0xB61D88B3, 0x6228, 0x4F2E, {0x99, 0xA0, 0x7C, 0xB2, 0xC6, 0x0D, 0x4F, 0x8F}};
// {179E972D-4E1F-4AFA-9AE5-41CDC457F51B}
constexpr IID IID_ICVStream = {0x179E972D, 0x4E1F, 0x4AFA, {0x9A, 0xE5, 0x41, 0xCD, 0xC4, 0x57, 0xF5, 0x1B}};
// {1B0AFA70-391A-404B-9810-ECB30F733AEA}
constexpr IID IID_ICVSimpleDataSource = {0x1B0AFA70, 0x391A, 0x404B, {0x98, 0x10, 0xEC, 0xB3, 0x0F, 0x73, 0x3A, 0xEA}};
// {D8330DAA-E2AB-48A8-99FE-7CFD50DFF63E}
constexpr IID IID_ICVStreamingDataSource = {0xD8330DAA, 0xE2AB, 0x48A8, {0x99, 0xFE, 0x7C, 0xFD, 0x50, 0xDF, 0xF6, 0x3E}};
// {220314E7-18E7-4588-9E76-2BE7B953CFF4}
constexpr IID IID_ICVTransportFormat = {0x220314E7, 0x18E7, 0x4588, {0x9E, 0x76, 0x2B, 0xE7, 0xB9, 0x53, 0xCF, 0xF4}};
// {786E9979-39EA-4B71-97D7-465D1B50113F}
constexpr IID IID_ICVGeoSpatialInfo = {0x786E9979, 0x39EA, 0x4B71, {0x97, 0xD7, 0x46, 0x5D, 0x1B, 0x50, 0x11, 0x3F}};
// {58003EA5-D7B4-4958-B4D6-69161C406000}
constexpr IID IID_ICVGeoSpatialReference = {0x58003EA5, 0xD7B4, 0x4958, {0xB4, 0xD6, 0x69, 0x16, 0x1C, 0x40, 0x60, 0x00}};
// {6A4C5102-A9D0-4A13-AF3D-C95E71C89690}
constexpr CLSID CLSID_CVMemoryObject = {0x6A4C5102, 0xA9D0, 0x4A13, {0xAF, 0x3D, 0xC9, 0x5E, 0x71, 0xC8, 0x96, 0x90}};
// {B67E432B-6DEE-4B6C-AE7C-79AE95646F2E}
constexpr IID IID_ICVMemoryObject = {0xB67E432B, 0x6DEE, 0x4B6C, {0xAE, 0x7C, 0x79, 0xAE, 0x95, 0x64, 0x6F, 0x2E}};
// {2F49873F-2D2D-446D-A114-26B71198AD3E}
constexpr IID IID_ICVKeychain = {0x2F49873F, 0x2D2D, 0x446D, {0xA1, 0x14, 0x26, 0xB7, 0x11, 0x98, 0xAD, 0x3E}};

// A block of bytes owned by a COM object; texts are stored with their NUL.
struct ICVMemoryObject : IUnknown {
  // Frees the held bytes and keeps a copy of these (null just frees);
  // E_OUTOFMEMORY when the copy cannot be allocated.
  virtual HRESULT STDMETHODCALLTYPE SetData(const void* bytes, uint32_t length) = 0;
  virtual uint32_t STDMETHODCALLTYPE GetDataSize() = 0;
  virtual void* STDMETHODCALLTYPE GetDataPtr() = 0;
  // E_INVALIDARG when either out pointer is null.
  virtual HRESULT STDMETHODCALLTYPE GetData(void** bytes, uint32_t* length) = 0;
};

// A log writer object. Its CVIOLogWriterInf part sits directly behind the
// interface pointer: implementations derive from (CVComUnknown, ICVLogWriter,
// CVIOLogWriterInf) in that order.
struct ICVLogWriter : IUnknown {};

// A stream object; its CVIOStreamInf part sits directly behind the interface
// pointer, as for ICVLogWriter.
struct ICVStream : IUnknown {};

// The part behind the interface pointer: the interface holds nothing but its
// vtable pointer, so the next base starts one pointer further on.
inline CVIOLogWriterInf* logWriterOf(ICVLogWriter* writer) {
  return writer ? reinterpret_cast<CVIOLogWriterInf*>(reinterpret_cast<char*>(writer) + sizeof(void*)) : nullptr;
}
inline CVIOStreamInf* streamOf(ICVStream* stream) {
  return stream ? reinterpret_cast<CVIOStreamInf*>(reinterpret_cast<char*>(stream) + sizeof(void*)) : nullptr;
}
static_assert(sizeof(ICVLogWriter) == sizeof(void*) && sizeof(ICVStream) == sizeof(void*),
              "the implementation part follows the interface's vtable pointer");

// Every data source.
struct ICVDataSourceBase : IUnknown {
  // Sets the source up for a URL; the optional out object receives the
  // content's extension as text.
  virtual HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) = 0;
  // A new memory object holding the source's URL as NUL-terminated text.
  virtual HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) = 0;
};

// A source that names a local file.
struct ICVSimpleDataSource : ICVDataSourceBase {
  // A new memory object holding the local file name as NUL-terminated text;
  // E_INVALIDARG for a null out pointer.
  virtual HRESULT STDMETHODCALLTYPE GetContent(ICVMemoryObject** fileName) = 0;
};

// A source fed by an image server.
struct ICVStreamingDataSource : ICVDataSourceBase {
  virtual HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props, int32_t page) = 0;
  // The properties of page 0; E_INVALIDARG for a null record.
  virtual HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props) = 0;
  virtual HRESULT STDMETHODCALLTYPE DownloadContent(ICVMemoryObject** path) = 0;
  // The scene of a normalised rectangle at magnification 2^-level, stored in a
  // temporary file whose name the memory object holds; the caller deletes it.
  virtual HRESULT STDMETHODCALLTYPE DownloadScene(double x, double y, double width, double height, int32_t level,
                                                  ICVMemoryObject** path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendTransaction(const void* bytes, int32_t length, ICVMemoryObject** path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocument(int32_t page, ICVMemoryObject** path) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReservedOperation(void* first, void* second) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageCount(int32_t* count) = 0;
};

// The content's bytes as a stream object, with a reference, not yet opened.
struct ICVDataAccessorByte : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) = 0;
};

// Optional description of a data source; the name goes into log texts.
struct ICVDataSourceInfo : IUnknown {
  virtual const char* STDMETHODCALLTYPE GetName() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* time) = 0;
};

// The image format in which a server sends scenes; null means "jpeg".
struct ICVTransportFormat : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) = 0;
};

// A spatial reference as WKT and as a system identifier (either may be null).
struct ICVGeoSpatialReference : IUnknown {
  virtual const char* STDMETHODCALLTYPE GetWKT() = 0;
  virtual const char* STDMETHODCALLTYPE GetSRS() = 0;
};

// The georeferencing of a source: its upper-left corner and pixel size.
struct CVvSpatialDomain {
  double upperLeftX;
  double upperLeftY;
  double resolutionX;
  double resolutionY;
};
static_assert(sizeof(CVvSpatialDomain) == 32, "four doubles, passed by pointer between components");

// Georeferencing of a source or a content; a failure when it has none.
struct ICVGeoSpatialInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) = 0;
};

// The host's keychain: a non-negative result and the password as text in a
// new memory object, or a negative result.
struct ICVKeychain : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** password) = 0;
};

}  // namespace Corvane
