// The COM interfaces that the components hand to each other: data sources,
// memory objects, streams, log writers and keychains. Every component that
// offers or consumes one of them includes this header, so the declarations and
// identifiers here are shared by all of them. Interfaces are abstract classes
// without destructors; all components are built by one compiler, so the
// declaration order of the operations is the slot order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/com/CVvRasterProps.h"
#include "foundation/support/CVLogWriterInf.h"
#include "platform/win32/wintypes.h"

namespace Corvane {

class CVIOStreamInf;
struct CVvDecodeBufConfig;
struct CVvPixelLayout;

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
  // The format in force, owned by the object.
  virtual const char* STDMETHODCALLTYPE GetTransportFormat() = 0;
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

// ---------------------------------------------------------------------------
// Contents: the objects that turn a data source into pixels, their logging
// and engine hooks, and the content proxies
// ---------------------------------------------------------------------------

// {FB27A0B4-A08B-4935-A965-6C40D82970E3}
constexpr IID IID_ICVContentImp = {0xFB27A0B4, 0xA08B, 0x4935, {0xA9, 0x65, 0x6C, 0x40, 0xD8, 0x29, 0x70, 0xE3}};
// {0EAC9A32-387E-4430-BF5D-D674023C0F20}
constexpr IID IID_ICVLoggable = {0x0EAC9A32, 0x387E, 0x4430, {0xBF, 0x5D, 0xD6, 0x74, 0x02, 0x3C, 0x0F, 0x20}};
// {AF661A31-2B61-4C19-A657-742E98F87B71}
constexpr IID IID_ICVLoggable2 = {0xAF661A31, 0x2B61, 0x4C19, {0xA6, 0x57, 0x74, 0x2E, 0x98, 0xF8, 0x7B, 0x71}};
// {DFA0275C-A270-42A3-B1DA-CE30809EC416}
constexpr IID IID_ICVRenderingEngineUser = {0xDFA0275C, 0xA270, 0x42A3, {0xB1, 0xDA, 0xCE, 0x30, 0x80, 0x9E, 0xC4, 0x16}};
// {E785A2DD-C54C-4A3F-AC44-8B99BC3F7690}
constexpr IID IID_ICVContentType = {0xE785A2DD, 0xC54C, 0x4A3F, {0xAC, 0x44, 0x8B, 0x99, 0xBC, 0x3F, 0x76, 0x90}};
// {EB14C37E-F129-4246-B332-42374844BA89}
constexpr IID IID_ICVContentProxy = {0xEB14C37E, 0xF129, 0x4246, {0xB3, 0x32, 0x42, 0x37, 0x48, 0x44, 0xBA, 0x89}};
// {C4EC0CB8-A79A-48B7-A6AD-D2A3DC2A9DE3}
constexpr IID IID_ICVRasterProxy = {0xC4EC0CB8, 0xA79A, 0x48B7, {0xA6, 0xAD, 0xD2, 0xA3, 0xDC, 0x2A, 0x9D, 0xE3}};

// The reserved argument of Decode: progress of one decode. No host passes
// one; a decoder calls start before, progress in between and end after.
struct CVvDecodeProgress {
  virtual void STDMETHODCALLTYPE start() = 0;
  virtual void STDMETHODCALLTYPE progress(double fraction) = 0;
  virtual void STDMETHODCALLTYPE end(int32_t done) = 0;
};

// A content implementation. Contents form a chain: what one does not handle
// falls through to the content it contains.
struct ICVContentImp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) = 0;
  virtual HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                           CVvDecodeProgress* reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataSource(ICVDataSourceBase** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE Init() = 0;
  // QueryInterface on this content, then down the chain.
  virtual HRESULT STDMETHODCALLTYPE FindInterface(REFIID iid, void** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE PushContainedImp(ICVContentImp* imp) = 0;
  virtual HRESULT STDMETHODCALLTYPE PopContainedImp(ICVContentImp** imp) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainedImp(ICVContentImp** imp) = 0;
};

// One interface part answers both IIDs.
struct ICVLoggable : IUnknown {
  // Keeps the writer with a reference (null allowed), the old one released.
  virtual HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) = 0;
  // The stored writer, no reference added.
  virtual ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() = 0;
};
struct ICVLoggable2 : ICVLoggable {};

// The engine as handed in by the host (its ICVRenderingEngine interface).
struct ICVRenderingEngineUser : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRenderingEngine(IUnknown* engine) = 0;
  // With a reference.
  virtual HRESULT STDMETHODCALLTYPE GetRenderingEngine(IUnknown** engine) = 0;
};

struct ICVContentType : IUnknown {
  virtual const char* STDMETHODCALLTYPE GetMimeType() = 0;
  virtual const char* STDMETHODCALLTYPE GetExtension() = 0;
};

struct ICVContentProxy : ICVContentType {
  virtual HRESULT STDMETHODCALLTYPE Init() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataSource(ICVDataSourceBase** source) = 0;
  virtual const char* STDMETHODCALLTYPE GetURL() = 0;
  virtual int32_t STDMETHODCALLTYPE GetProxyValue() = 0;
  virtual int32_t STDMETHODCALLTYPE GetContentKind() = 0;
};

struct ICVRasterProxy : ICVContentProxy {
  virtual HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetByteStream(int32_t flag, int32_t index, ICVStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateContentImp(int32_t reserved, ICVContentImp** imp) = 0;
};

// ---------------------------------------------------------------------------
// What decoders offer besides ICVContentImp, and the export plug-ins
// ---------------------------------------------------------------------------

// {6B3989EA-F44E-4351-929C-65DB177B5268}
constexpr IID IID_ICVOG2MetaData = {0x6B3989EA, 0xF44E, 0x4351, {0x92, 0x9C, 0x65, 0xDB, 0x17, 0x7B, 0x52, 0x68}};
// {DDAAB679-E055-4856-A1B0-90E6A6CFEBD0}
constexpr IID IID_ICVMultibandDecoder = {0xDDAAB679, 0xE055, 0x4856, {0xA1, 0xB0, 0x90, 0xE6, 0xA6, 0xCF, 0xEB, 0xD0}};
// {D7750ACF-7FD1-4A7E-AE9F-89FC2E8A8FB2}
constexpr IID IID_ICVDimsAtMag = {0xD7750ACF, 0x7FD1, 0x4A7E, {0xAE, 0x9F, 0x89, 0xFC, 0x2E, 0x8A, 0x8F, 0xB2}};
// {9E16C781-AA93-461B-9E1F-7EC6C949BD6A}
constexpr IID IID_ICVBackgroundColor = {0x9E16C781, 0xAA93, 0x461B, {0x9E, 0x1F, 0x7E, 0xC6, 0xC9, 0x49, 0xBD, 0x6A}};
// {ADC5D444-61CC-11D5-B0F7-00E0188E25B4}
constexpr IID IID_ICVExportPlugin = {0xADC5D444, 0x61CC, 0x11D5, {0xB0, 0xF7, 0x00, 0xE0, 0x18, 0x8E, 0x25, 0xB4}};
// {D03B362A-B931-4D81-A0E2-63852DC8BEC0}
constexpr IID IID_ICVExportPlugin2 = {0xD03B362A, 0xB931, 0x4D81, {0xA0, 0xE2, 0x63, 0x85, 0x2D, 0xC8, 0xBE, 0xC0}};

// One element of a metadata record: the classical block's type code (uint8
// 1, sint8 8, uint16 2, sint16 9, uint32 3, sint32 10, float32 6, float64 7,
// ASCII 5, any other 11) and the value at offset 8, in the union member of
// its type (for ASCII the text, owned by the content).
struct CVvMetadataValue {
  int32_t type;
  int32_t reserved;
  union {
    uint8_t u8;
    int8_t s8;
    uint16_t u16;
    int16_t s16;
    uint32_t u32;
    int32_t s32;
    float f32;
    double f64;
    const char* text;
    uint8_t bytes[8];
  } value;
};
static_assert(sizeof(CVvMetadataValue) == 16 && offsetof(CVvMetadataValue, value) == 8,
              "type code at 0, value at 8");

// The image's metadata records, one at a time through a cursor.
struct ICVOG2MetaData : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMetadataCount(uint32_t* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetMetadataCursor() = 0;
  // S_OK while the advanced cursor still names a record, else E_FAIL.
  virtual HRESULT STDMETHODCALLTYPE NextMetadata() = 0;
  // The cursor moves to the record of that name; E_FAIL when there is none.
  virtual HRESULT STDMETHODCALLTYPE FindMetadata(const char* name) = 0;
  // The record at the cursor: its name (owned by the content) and the
  // name's length with its NUL, its first and second dimension (1 for one
  // dimension), its type code.
  virtual HRESULT STDMETHODCALLTYPE GetMetadataInfo(const char** name, uint32_t* nameLength, uint32_t* firstDim,
                                                    uint32_t* secondDim, int32_t* type) = 0;
  // Element (first + second x first dimension) of the record at the cursor.
  virtual HRESULT STDMETHODCALLTYPE GetMetadataElement(CVvMetadataValue* value, uint32_t second,
                                                       uint32_t first) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadataVectorElement(CVvMetadataValue* value, uint32_t index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadataScalar(CVvMetadataValue* value) = 0;
};

// Decode with chosen bands: bandMap[k] is the image band that lands at the
// k-th sample position of the request's buffer (null: the usual choice).
struct ICVMultibandDecoder : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE DecodeBands(CVvDecodeBufConfig* config, int32_t quality,
                                                const uint16_t* bandMap, CVvDecodeProgress* reserved) = 0;
};

// The image's size in pixels at a magnification.
struct ICVDimsAtMag : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDimsAtMag(double mag, uint32_t* width, uint32_t* height) = 0;
};

// The background and no-data pixels of the image, decoded into a one-pixel
// request in the request's layout. present is a 32-bit integer in every
// component (1 present, 0 absent): one ABI for all.
struct ICVBackgroundColor : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBackgroundPixel(int32_t* present, CVvDecodeBufConfig* config) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNoDataPixel(int32_t* present, CVvDecodeBufConfig* config) = 0;
};

// Writes an image, given as a caller's filled request or as a content, in
// the plug-in's format. One interface part answers both IIDs.
struct ICVExportPlugin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Export(int32_t options, const char* fileName, CVvDecodeBufConfig* config,
                                           ICVContentImp* content) = 0;
};
struct ICVExportPlugin2 : ICVExportPlugin {
  // The encoded bytes in a new memory object (one reference, in out).
  virtual HRESULT STDMETHODCALLTYPE ExportToMemoryObject(int32_t options, ICVMemoryObject** out,
                                                         CVvDecodeBufConfig* config, ICVContentImp* content) = 0;
};

// ---------------------------------------------------------------------------
// Locks, user properties, side files and the engine's stream objects
// ---------------------------------------------------------------------------

// {56792E13-BB54-4C82-87AA-3ED77DFDF216}
constexpr IID IID_ICVLockable = {0x56792E13, 0xBB54, 0x4C82, {0x87, 0xAA, 0x3E, 0xD7, 0x7D, 0xFD, 0xF2, 0x16}};
// {51803018-CACE-4AE8-8B78-3C8B8706959E}
constexpr IID IID_ICVUserProps = {0x51803018, 0xCACE, 0x4AE8, {0x8B, 0x78, 0x3C, 0x8B, 0x87, 0x06, 0x95, 0x9E}};
// {BF4EB2C5-827D-4B0C-8559-E8F70CD70ACD}
constexpr IID IID_ICVSideFileConsumer = {0xBF4EB2C5, 0x827D, 0x4B0C, {0x85, 0x59, 0xE8, 0xF7, 0x0C, 0xD7, 0x0A, 0xCD}};
// {CEEB7CE2-FAD6-40D4-943C-DD695399FEC1} (assigned here; never changes)
constexpr IID IID_ICVFileStreamInitializer = {0xCEEB7CE2, 0xFAD6, 0x40D4, {0x94, 0x3C, 0xDD, 0x69, 0x53, 0x99, 0xFE, 0xC1}};
// {7632D774-3526-49FA-9402-F500E197F235} (assigned here; never changes)
constexpr IID IID_ICVMemStreamInitializer = {0x7632D774, 0x3526, 0x49FA, {0x94, 0x02, 0xF5, 0x00, 0xE1, 0x97, 0xF2, 0x35}};
// {E3A16CEB-11CC-4AD1-BB70-D38E42FD0FAA}
constexpr CLSID CLSID_CVFileStream = {0xE3A16CEB, 0x11CC, 0x4AD1, {0xBB, 0x70, 0xD3, 0x8E, 0x42, 0xFD, 0x0F, 0xAA}};
// {BF9F7F6F-7639-42EE-A4E0-BE719684607D}
constexpr CLSID CLSID_CVMemStream = {0xBF9F7F6F, 0x7639, 0x42EE, {0xA4, 0xE0, 0xBE, 0x71, 0x96, 0x84, 0x60, 0x7D}};

// A content that can be locked: a password, or a keychain to ask for one.
struct ICVLockable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPassword(const char* password) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) = 0;
};

// Named properties of a content proxy: the text, or null when there is none.
struct ICVUserProps : IUnknown {
  virtual const char* STDMETHODCALLTYPE GetUserProperty(const char* name) = 0;
  virtual const char* STDMETHODCALLTYPE GetUserProperty(const char* name, const char* group) = 0;
};

// A decoder that reads a file kept next to its image.
struct ICVSideFileConsumer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSideFile(const char* path) = 0;
};

// Gives a stream object its file stream (not opened: the caller opens it
// through the stream). Path and mode in the system code page, in UTF-8, or
// in UTF-16. E_FAIL when the object holds a stream already or the file
// stream refuses the arguments; E_OUTOFMEMORY when it cannot be made.
struct ICVFileStreamInitializer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InitializeA(const char* path, const char* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeUtf8(const char* path, const char* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeW(const WCHAR* path, const WCHAR* mode) = 0;
};

// Gives a stream object a growing memory stream of that initial size.
struct ICVMemStreamInitializer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(uint32_t initialSize) = 0;
};

// ---------------------------------------------------------------------------
// The rendering engine: its classes, the categories through which it finds
// data sources, decoders and content proxies, and the interfaces it serves
// ---------------------------------------------------------------------------

// {0D179423-472C-446C-B9F8-B3B9DB868239}
constexpr IID IID_ICVRenderingEngine = {0x0D179423, 0x472C, 0x446C, {0xB9, 0xF8, 0xB3, 0xB9, 0xDB, 0x86, 0x82, 0x39}};
// {F1011E03-F241-4FA4-8D7B-561AB1C93439} (assigned here; never changes)
constexpr IID IID_ICVContentEngine = {0xF1011E03, 0xF241, 0x4FA4, {0x8D, 0x7B, 0x56, 0x1A, 0xB1, 0xC9, 0x34, 0x39}};
// {4DE8AC99-67A7-4379-9E9A-6ACE9CB5F2B4} (assigned here; never changes)
constexpr IID IID_ICVContentSource = {0x4DE8AC99, 0x67A7, 0x4379, {0x9E, 0x9A, 0x6A, 0xCE, 0x9C, 0xB5, 0xF2, 0xB4}};
// {E610F958-BDF5-4CFE-AA6A-270F2447E9EA} (assigned here; never changes)
constexpr IID IID_ICVBufferedByteAccessor = {0xE610F958, 0xBDF5, 0x4CFE, {0xAA, 0x6A, 0x27, 0x0F, 0x24, 0x47, 0xE9, 0xEA}};
// {887AFD5B-2CB4-477B-B1EE-988BF0CA99F5} (assigned here; never changes)
constexpr IID IID_ICVGeoTransformInfo = {0x887AFD5B, 0x2CB4, 0x477B, {0xB1, 0xEE, 0x98, 0x8B, 0xF0, 0xCA, 0x99, 0xF5}};

// Categories: each lists its member classes, newest registration first.
// Data sources write "protocol" and "dialect"; decoders and proxies "ext"
// (a ';'-separated list) and "mimetype".
// {74F4C91C-2D78-494E-8152-D99DA54A8102} (assigned here; never changes)
constexpr CATID CATID_CVDataSourcePlugins = {0x74F4C91C, 0x2D78, 0x494E, {0x81, 0x52, 0xD9, 0x9D, 0xA5, 0x4A, 0x81, 0x02}};
// {06C4B31C-0A0D-4C31-A9C4-50918152F4B8}
constexpr CATID CATID_CVContentImpPlugins = {0x06C4B31C, 0x0A0D, 0x4C31, {0xA9, 0xC4, 0x50, 0x91, 0x81, 0x52, 0xF4, 0xB8}};
// {7E42B87C-73D1-47D1-ADA0-726FCD19F8A0}
constexpr CATID CATID_CVContentProxyPlugins = {0x7E42B87C, 0x73D1, 0x47D1, {0xAD, 0xA0, 0x72, 0x6F, 0xCD, 0x19, 0xF8, 0xA0}};
// {ADC5D443-61CC-11D5-B0F7-00E0188E25B4}: export plug-ins, with "ext", "desc"
// and "mime".
constexpr CATID CATID_CVExportPlugins = {0xADC5D443, 0x61CC, 0x11D5, {0xB0, 0xF7, 0x00, 0xE0, 0x18, 0x8E, 0x25, 0xB4}};

// The classes of the engine component (cv_lib_sp_reng).
// {C08EC2C9-2633-4B5D-9B24-60157F275832}
constexpr CLSID CLSID_CVRenderingEngine = {0xC08EC2C9, 0x2633, 0x4B5D, {0x9B, 0x24, 0x60, 0x15, 0x7F, 0x27, 0x58, 0x32}};
// {D2622683-2411-4830-A5A0-31A84B0B5560}
constexpr CLSID CLSID_CVFileDataSource = {0xD2622683, 0x2411, 0x4830, {0xA5, 0xA0, 0x31, 0xA8, 0x4B, 0x0B, 0x55, 0x60}};
// {CB8C5119-1444-4A96-8729-51F20C415816}
constexpr CLSID CLSID_CVFtpDataSource = {0xCB8C5119, 0x1444, 0x4A96, {0x87, 0x29, 0x51, 0xF2, 0x0C, 0x41, 0x58, 0x16}};
// {727D7A71-2159-434A-8FB7-B25D1D23AEDC}
constexpr CLSID CLSID_CVHttpDataSource = {0x727D7A71, 0x2159, 0x434A, {0x8F, 0xB7, 0xB2, 0x5D, 0x1D, 0x23, 0xAE, 0xDC}};
// {F26C9E2A-BBE2-4CE4-ACE9-67AAC51AE379}
constexpr CLSID CLSID_CVHttpsDataSource = {0xF26C9E2A, 0xBBE2, 0x4CE4, {0xAC, 0xE9, 0x67, 0xAA, 0xC5, 0x1A, 0xE3, 0x79}};
// {8DDC1CF2-701B-4928-AF8C-DD0897DA9E15}
constexpr CLSID CLSID_CVBrentaHttpDataSource = {0x8DDC1CF2, 0x701B, 0x4928, {0xAF, 0x8C, 0xDD, 0x08, 0x97, 0xDA, 0x9E, 0x15}};
// {A443E011-4994-4E28-902F-853D6C8571F4}
constexpr CLSID CLSID_CVBrentaCvcsDataSource = {0xA443E011, 0x4994, 0x4E28, {0x90, 0x2F, 0x85, 0x3D, 0x6C, 0x85, 0x71, 0xF4}};
// {5C2F7361-24BE-4327-87A0-9AF8D743AAF7}
constexpr CLSID CLSID_CVBrentaCvcssDataSource = {0x5C2F7361, 0x24BE, 0x4327, {0x87, 0xA0, 0x9A, 0xF8, 0xD7, 0x43, 0xAA, 0xF7}};
// {244772A9-AF8C-423D-A3A1-5C1E590F435C}
constexpr CLSID CLSID_CVBrentaHttpsDataSource = {0x244772A9, 0xAF8C, 0x423D, {0xA3, 0xA1, 0x5C, 0x1E, 0x59, 0x0F, 0x43, 0x5C}};
// {11666E40-4680-4EA4-AA54-28A45926A6A4}
constexpr CLSID CLSID_CVDatabaseDataSource = {0x11666E40, 0x4680, 0x4EA4, {0xAA, 0x54, 0x28, 0xA4, 0x59, 0x26, 0xA6, 0xA4}};
// {7A988675-C8EB-4A32-8F31-788938DE1584}
constexpr CLSID CLSID_CVZelContentImp = {0x7A988675, 0xC8EB, 0x4A32, {0x8F, 0x31, 0x78, 0x89, 0x38, 0xDE, 0x15, 0x84}};
// {37BF0F40-3B5C-4B42-A17A-6BA5D6D70382}
constexpr CLSID CLSID_CVZelContentProxy = {0x37BF0F40, 0x3B5C, 0x4B42, {0xA1, 0x7A, 0x6B, 0xA5, 0xD6, 0xD7, 0x03, 0x82}};

// One option of CreateContentSource: a NUL-terminated key and its value.
// The list is an array of pointers ended by a null pointer. The child imp
// is a pointer, so the value is pointer-sized: a number option sets number,
// the child-imp option sets imp.
struct CVvContentSourceOption {
  char key[128];
  union {
    uint32_t number;
    ICVContentImp* imp;
  } value;
};
static_assert(offsetof(CVvContentSourceOption, value) == 128 && sizeof(CVvContentSourceOption) == 136,
              "key of 128 bytes, then a pointer-sized value");

// The engine. One interface part answers IID_ICVRenderingEngine and
// IID_ICVContentEngine.
struct ICVContentEngine : IUnknown {
  // An initialised content for the URL: data source and decoder found,
  // connected and initialised; the caller holds the only reference.
  virtual HRESULT STDMETHODCALLTYPE CreateContentSource(const char* url, CVvContentSourceOption** options,
                                                        ICVContentImp** content) = 0;
  // The data source for the URL, created but not initialised.
  virtual HRESULT STDMETHODCALLTYPE GetDataSource(const char* url, ICVDataSourceBase** source) = 0;
  // The data source initialised and given the keychain (the engine's own
  // when null).
  virtual HRESULT STDMETHODCALLTYPE CreateDataSource(const char* url, ICVKeychain* keychain,
                                                     ICVDataSourceBase** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateContentProxy(ICVDataSourceBase* source, ICVKeychain* keychain,
                                                       ICVContentProxy** proxy) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateContentProxyFromURL(const char* url, ICVKeychain* keychain,
                                                              ICVContentProxy** proxy) = 0;
  // The MIME type of an extension; a constant text.
  virtual const char* STDMETHODCALLTYPE GetMimeType(const char* extension) = 0;
};
struct ICVRenderingEngine : ICVContentEngine {};

// What the engine's CreateContentSource returns besides ICVContentImp.
struct ICVContentSource : IUnknown {
  // The data source's URL, valid as long as the content source lives.
  virtual const char* STDMETHODCALLTYPE GetURL() = 0;
};

// A byte accessor that can put a page cache in front of its streams.
struct ICVBufferedByteAccessor : ICVDataAccessorByte {
  // Where page files are kept (null changes nothing).
  virtual HRESULT STDMETHODCALLTYPE SetPageDirectory(const char* directory) = 0;
  // Streams handed out later are cached when both numbers are non-zero.
  virtual HRESULT STDMETHODCALLTYPE SetPageCache(uint32_t pageSize, uint32_t pageCount) = 0;
};

// The whole affine placement of a source, as a world file gives it: the
// spatial domain's four terms and the two rotation terms. Ground position of
// pixel (c, r): x = upperLeftX + resolutionX * c + rotationX * r and
// y = upperLeftY + rotationY * c + resolutionY * r.
struct CVvGeoTransform {
  double upperLeftX;
  double upperLeftY;
  double resolutionX;
  double resolutionY;
  double rotationX;  // world-file line 3: the row term of x
  double rotationY;  // world-file line 2: the column term of y
};
static_assert(sizeof(CVvGeoTransform) == 48, "six doubles, passed by pointer between components");

// The placement of a source, rotation included; a failure when it has none.
struct ICVGeoTransformInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGeoTransform(CVvGeoTransform* transform) = 0;
};

// ---------------------------------------------------------------------------
// The raster transformer's content filters (cv_lib_sp_xform): a client
// creates one by class id and pushes it in front of a content
// (PushContainedImp). The classes are registered in no category.
// ---------------------------------------------------------------------------

// {4623B5AA-3AD9-455E-8928-84B9B4B582E2}
constexpr CLSID CLSID_CVWatermarkerContentImp = {0x4623B5AA, 0x3AD9, 0x455E, {0x89, 0x28, 0x84, 0xB9, 0xB4, 0xB5, 0x82, 0xE2}};
// {DCA00775-E43B-4428-96DD-D4768E316BDE}
constexpr CLSID CLSID_CVMultibandSelectorContentImp = {
    0xDCA00775, 0xE43B, 0x4428, {0x96, 0xDD, 0xD4, 0x76, 0x8E, 0x31, 0x6B, 0xDE}};
// {D8B2567A-28A8-45B3-A46C-61C7A8F63CDB}
constexpr CLSID CLSID_CVResamplerContentImp = {0xD8B2567A, 0x28A8, 0x45B3, {0xA4, 0x6C, 0x61, 0xC7, 0xA8, 0xF6, 0x3C, 0xDB}};
// {8758FC15-78FE-4DF3-8813-8F57E61B9049}
constexpr CLSID CLSID_CVPixelReplacerContentImp = {
    0x8758FC15, 0x78FE, 0x4DF3, {0x88, 0x13, 0x8F, 0x57, 0xE6, 0x1B, 0x90, 0x49}};
// {04466950-3DCF-412F-88B8-12214F0B5510}
constexpr CLSID CLSID_CVPersistantPixelCache = {0x04466950, 0x3DCF, 0x412F, {0x88, 0xB8, 0x12, 0x21, 0x4F, 0x0B, 0x55, 0x10}};
// {B160D702-33A6-4779-9A56-0CC5EF03E67E}
constexpr CLSID CLSID_CVTransposerContentImp = {0xB160D702, 0x33A6, 0x4779, {0x9A, 0x56, 0x0C, 0xC5, 0xEF, 0x03, 0xE6, 0x7E}};

// {2F212A08-FC7F-4548-9A8A-CE4480652E27}
constexpr IID IID_ICVMultibandSelector = {0x2F212A08, 0xFC7F, 0x4548, {0x9A, 0x8A, 0xCE, 0x44, 0x80, 0x65, 0x2E, 0x27}};
// {25B34528-C425-4AE6-9022-22015B01089A}
constexpr IID IID_ICVPixelReplacer = {0x25B34528, 0xC425, 0x4AE6, {0x90, 0x22, 0x22, 0x01, 0x5B, 0x01, 0x08, 0x9A}};
// {80D12F85-AE9A-477A-BDB0-91C998F83F18}
constexpr IID IID_ICVPixelReplacer2 = {0x80D12F85, 0xAE9A, 0x477A, {0xBD, 0xB0, 0x91, 0xC9, 0x98, 0xF8, 0x3F, 0x18}};
// {4A85FC5F-2EFC-4B97-9BE6-930D05D52C5B}
constexpr IID IID_ICVPixelReplacerImp = {0x4A85FC5F, 0x2EFC, 0x4B97, {0x9B, 0xE6, 0x93, 0x0D, 0x05, 0xD5, 0x2C, 0x5B}};
// {6ACEC28F-C469-4EB3-8B34-3FDED0DD072E}
constexpr IID IID_ICVResampler = {0x6ACEC28F, 0xC469, 0x4EB3, {0x8B, 0x34, 0x3F, 0xDE, 0xD0, 0xDD, 0x07, 0x2E}};
// {70A4B026-9D42-470A-A243-9BFCBDBEDF5D}
constexpr IID IID_ICVResamplerImp = {0x70A4B026, 0x9D42, 0x470A, {0xA2, 0x43, 0x9B, 0xFC, 0xBD, 0xBE, 0xDF, 0x5D}};
// {72FF6165-DA87-4FC0-A6CA-E8A3FADED7FB}
constexpr IID IID_ICVResamplerConfig = {0x72FF6165, 0xDA87, 0x4FC0, {0xA6, 0xCA, 0xE8, 0xA3, 0xFA, 0xDE, 0xD7, 0xFB}};
// {EC1179DD-E91F-4FAD-8227-7702DCFC9BDC}
constexpr IID IID_ICVTransposer = {0xEC1179DD, 0xE91F, 0x4FAD, {0x82, 0x27, 0x77, 0x02, 0xDC, 0xFC, 0x9B, 0xDC}};
// {5AB25631-76CC-4A6F-904B-3D2AE9B920B5}
constexpr IID IID_ICVTransposerImp = {0x5AB25631, 0x76CC, 0x4A6F, {0x90, 0x4B, 0x3D, 0x2A, 0xE9, 0xB9, 0x20, 0xB5}};
// {F2DAABC5-7EE5-4DDC-BC07-99887F934883}
constexpr IID IID_ICVWatermarkerImp = {0xF2DAABC5, 0x7EE5, 0x4DDC, {0xBC, 0x07, 0x99, 0x88, 0x7F, 0x93, 0x48, 0x83}};
// {8AB84869-FE9E-4E0B-BDAE-28C5483016E3}
constexpr IID IID_ICVWatermarker = {0x8AB84869, 0xFE9E, 0x4E0B, {0xBD, 0xAE, 0x28, 0xC5, 0x48, 0x30, 0x16, 0xE3}};
// {1B6C8626-E764-40A5-9476-200C3A60DA29}
constexpr IID IID_ICVGeoRaster = {0x1B6C8626, 0xE764, 0x40A5, {0x94, 0x76, 0x20, 0x0C, 0x3A, 0x60, 0xDA, 0x29}};
// {6EBD8EB1-E8E0-464E-93DD-23CF77F4EC54}
constexpr IID IID_ICVPersistantPixelCache = {0x6EBD8EB1, 0xE8E0, 0x464E, {0x93, 0xDD, 0x23, 0xCF, 0x77, 0xF4, 0xEC, 0x54}};
// {EE323288-56B6-484B-B310-30F9E2F53B6D}
constexpr IID IID_ICVPersistantPixelCache2 = {0xEE323288, 0x56B6, 0x484B, {0xB3, 0x10, 0x30, 0xF9, 0xE2, 0xF5, 0x3B, 0x6D}};

// A chosen list of the contained content's bands, presented as the content's
// bands (0 is the contained content's first band).
struct ICVMultibandSelector : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetBands(const uint16_t* bands, uint16_t count) = 0;
  // Room for as many entries as the filter reports samples per pixel.
  virtual HRESULT STDMETHODCALLTYPE GetBands(uint16_t* bands) = 0;
  // The contained content's properties, unchanged by the selection.
  virtual HRESULT STDMETHODCALLTYPE GetSourceRasterProps(CVvRasterProps* props) = 0;
};

// Pixel values and keys are the samples of one pixel in band order, each
// (bits per sample + 7) / 8 bytes wide. One interface part answers both IIDs.
struct ICVPixelReplacer : IUnknown {
  // dst keeps its pixel where src shows the key and takes src's elsewhere.
  virtual HRESULT STDMETHODCALLTYPE OverlayPixels(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* src,
                                                  const void* key) = 0;
  // Every pixel equal to from (every pixel when from is null) becomes to.
  virtual HRESULT STDMETHODCALLTYPE ReplacePixels(CVvDecodeBufConfig* config, const void* from, const void* to) = 0;
};
struct ICVPixelReplacer2 : ICVPixelReplacer {
  virtual HRESULT STDMETHODCALLTYPE MergeBuffers(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* primary,
                                                 const CVvDecodeBufConfig* secondary, const void* key,
                                                 int32_t mode) = 0;
};
// The replacement that the filter applies to every decode.
struct ICVPixelReplacerImp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetReplacement(const CVvPixelLayout* layout, const void* from,
                                                   const void* to) = 0;
  virtual HRESULT STDMETHODCALLTYPE DecodeAndReplace(CVvDecodeBufConfig* config, const void* from, const void* to,
                                                     int32_t quality, CVvDecodeProgress* reserved) = 0;
};

// Resampling modes: 0 nearest neighbour, 1 bilinear.
struct ICVResampler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Resample(const CVvDecodeBufConfig* src, CVvDecodeBufConfig* dst, int32_t option,
                                             int32_t mode) = 0;
};
struct ICVResamplerImp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetResamplingMode(int32_t mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOption(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DecodeResampled(CVvDecodeBufConfig* config, int32_t option, int32_t mode,
                                                    int32_t quality, CVvDecodeProgress* reserved) = 0;
};
struct ICVResamplerConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetResamplingMode(int32_t mode) = 0;
  // The stored mode itself, not an HRESULT.
  virtual int32_t STDMETHODCALLTYPE GetResamplingMode() = 0;
};

// Turns by 90, 180 or 270 degrees clockwise.
struct ICVTransposer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Transpose(const CVvDecodeBufConfig* src, CVvDecodeBufConfig* dst,
                                              int32_t angle) = 0;
};
struct ICVTransposerImp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAngle(int32_t angle) = 0;
};

// A watermark stamped into the bottom-right corner of every decoded scene.
struct ICVWatermarkerImp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetWatermark(const CVvDecodeBufConfig* watermark) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStampMode(int32_t mode) = 0;
};
struct ICVWatermarker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ApplyWatermark(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* watermark,
                                                   int32_t mode) = 0;
};

// A decode of a rectangle in the content's geographic coordinates (origin x,
// origin y, width, height) into finalBuf's size and layout; srs may be null.
struct ICVGeoRaster : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE DecodeGeoRect(const double geoRect[4], ICVGeoSpatialReference* srs,
                                                  CVvDecodeBufConfig* finalBuf, void* reserved) = 0;
};

// Settings of the persistent pixel cache. The getters return their value
// itself. One interface part answers both IIDs.
struct ICVPersistantPixelCache : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCacheRoot(const char* path) = 0;
  virtual const char* STDMETHODCALLTYPE GetCacheRoot() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTileSize(int32_t width, int32_t height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTileSize(int32_t* width, int32_t* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMinTileRatio(double ratio) = 0;
  virtual double STDMETHODCALLTYPE GetMinTileRatio() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMinUtility(double utility) = 0;
  virtual double STDMETHODCALLTYPE GetMinUtility() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaxCuts(int32_t cuts) = 0;
  virtual int32_t STDMETHODCALLTYPE GetMaxCuts() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaxMagnification(double mag) = 0;
  virtual double STDMETHODCALLTYPE GetMaxMagnification() = 0;
};
struct ICVPersistantPixelCache2 : ICVPersistantPixelCache {};

// ---------------------------------------------------------------------------
// Database images: what the engine's database data source hands to the
// GeoRaster decoder
// ---------------------------------------------------------------------------

}  // namespace Corvane

// The Oracle-call layer's handle types (platform/oci/cvoci.h), declared here
// so that interfaces can carry them without that header.
struct OCIEnv;
struct OCIError;
struct OCICPool;

namespace Corvane {

class CVMutex;

// {C5396FF2-47C1-4169-AC6B-01D8AADB488B} (assigned here; never changes)
constexpr IID IID_ICVDatabaseSpecifier = {0xC5396FF2, 0x47C1, 0x4169, {0xAC, 0x6B, 0x01, 0xD8, 0xAA, 0xDB, 0x48, 0x8B}};
// {A4C24D54-D43F-4CB9-8EB9-875418EF167F} (assigned here; never changes)
constexpr IID IID_ICVOracleContext = {0xA4C24D54, 0xD43F, 0x4CB9, {0x8E, 0xB9, 0x87, 0x54, 0x18, 0xEF, 0x16, 0x7F}};

// The logon of a database image, as an oracle URL gives it. Texts are owned
// by the source and stay valid until its next Init or its destruction; each
// is null when the URL gives none.
struct ICVDatabaseSpecifier : IUnknown {
  virtual const char* STDMETHODCALLTYPE GetUsername() = 0;
  // The password that came with the URL (deciphered from p, or the URL's
  // own), or null.
  virtual const char* STDMETHODCALLTYPE GetPassword() = 0;
  virtual const char* STDMETHODCALLTYPE GetHost() = 0;
  // 0 when the URL has no port.
  virtual uint32_t STDMETHODCALLTYPE GetPort() = 0;
  virtual const char* STDMETHODCALLTYPE GetInstance() = 0;
  // What a logon names the database by: the connect string after its last
  // '@' (host:port/instance, or the instance alone). It is also the name of
  // the connection pool of a shared environment.
  virtual const char* STDMETHODCALLTYPE GetDatabase() = 0;
  // user[/password]@[host[:port]/]instance
  virtual const char* STDMETHODCALLTYPE GetConnectString() = 0;
};

// An Oracle environment that a caller of this process made and shares with
// the decoder: its handles and the mutex that guards their use. Answered only
// by a source that holds one. The handles and the mutex stay their maker's;
// GetExtraHandle is always null; GetMutex and GetPoolHandle may be null.
struct ICVOracleContext : IUnknown {
  virtual OCIEnv* STDMETHODCALLTYPE GetEnvH() = 0;
  virtual OCIError* STDMETHODCALLTYPE GetErrorH() = 0;
  virtual void* STDMETHODCALLTYPE GetExtraHandle() = 0;
  virtual CVMutex* STDMETHODCALLTYPE GetMutex() = 0;
  virtual OCICPool* STDMETHODCALLTYPE GetPoolHandle() = 0;
};

// ---------------------------------------------------------------------------
// The reference-list plug-in's keychain and decode-buffer cache
// ---------------------------------------------------------------------------

// {BCAC5B7B-C524-4715-AC4B-C5AE71756583}
constexpr IID IID_ICVKeychain2 = {0xBCAC5B7B, 0xC524, 0x4715, {0xAC, 0x4B, 0xC5, 0xAE, 0x71, 0x75, 0x65, 0x83}};
// {5B6278C8-5296-4A44-8FDB-BA1B7C843CE0}
constexpr IID IID_ICVDecodeCache = {0x5B6278C8, 0x5296, 0x4A44, {0x8F, 0xDB, 0xBA, 0x1B, 0x7C, 0x84, 0x3C, 0xE0}};

// Flags of ICVKeychain2::GetCredentials: a database login (the only query
// a keychain answers), and asking again because the password it gave failed.
constexpr uint32_t KCQM_DATABASE = 0x2;
constexpr uint32_t KCQM_REPROMPT = 0x20000;

// A keychain that keeps passwords by key (user name, at sign, database) and
// asks the user for the others. Credentials travel in memory objects, texts
// with their NUL: the caller's object holds the key on the way in and the
// password on the way out. It takes no lock itself: callers that share it
// between threads bracket their use with Lock and Unlock.
struct ICVKeychain2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** credentials, uint32_t flags) = 0;
  // Stores the token's text for the key (a token without data stores "no
  // password"); a null token removes the key.
  virtual HRESULT STDMETHODCALLTYPE SetCredentials(ICVMemoryObject* key, ICVMemoryObject* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE Lock() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
};

// A content that keeps decoded buffers for repeated requests.
struct ICVDecodeCache : IUnknown {
  // Empties the cache and keeps at most count buffers from now on.
  virtual HRESULT STDMETHODCALLTYPE SetCapacity(uint32_t count) = 0;
  // Bytes held (pixels and the cache's own tables), at most 2^32 - 1.
  virtual uint32_t STDMETHODCALLTYPE GetHeapUsage() = 0;
  virtual uint32_t STDMETHODCALLTYPE GetNumEntries() = 0;
};

// ---------------------------------------------------------------------------
// The wavelet decoder component (cv_lib_dt_orvixReader): its decoders'
// options, the compressed data they serve to remote clients and the state of
// a streamed content
// ---------------------------------------------------------------------------

// {C4EFBAD5-A6EB-4562-994F-0D6F1EF8AD22}
constexpr IID IID_ICVWaveletSource = {0xC4EFBAD5, 0xA6EB, 0x4562, {0x99, 0x4F, 0x0D, 0x6F, 0x1E, 0xF8, 0xAD, 0x22}};
// {F36CC077-5D83-4BF4-8AA0-8FE7496FCCAF}
constexpr IID IID_ICVOrvixOptions = {0xF36CC077, 0x5D83, 0x4BF4, {0x8A, 0xA0, 0x8F, 0xE7, 0x49, 0x6F, 0xCC, 0xAF}};
// {FDB9DFDC-7A19-4725-AB09-C95FDB14E5F7}
constexpr IID IID_ICVContentState = {0xFDB9DFDC, 0x7A19, 0x4725, {0xAB, 0x09, 0xC9, 0x5F, 0xDB, 0x14, 0xE5, 0xF7}};

// A file's compressed data for a remote client: a null request (or one
// holding exactly the 6 bytes "schema") asks for the image description;
// any other request is text of hexadecimal digit pairs, the bytes of request
// messages. The answer is a new memory object.
struct ICVWaveletSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWaveletData(ICVMemoryObject* request, ICVMemoryObject** reply) = 0;
};

// How a wavelet decoder opens its file; the values take effect at the next
// Init. Memory model 0 to 3 (default 3), stream flag 0 (default) or not.
struct ICVOrvixOptions : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetMemoryModel(int32_t model) = 0;
  virtual int32_t STDMETHODCALLTYPE GetMemoryModel() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamFlag(uint8_t flag) = 0;
  virtual uint8_t STDMETHODCALLTYPE GetStreamFlag() = 0;
};

// A counter that changes whenever what a content delivers may have changed.
struct ICVContentState : IUnknown {
  virtual int32_t STDMETHODCALLTYPE GetState() = 0;
};

}  // namespace Corvane
