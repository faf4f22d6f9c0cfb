// The host exports of the module zel: the raster-format operations under
// the prefix "zel" and the second interface's under "FormatCorePlugin_", as
// C functions with the types the host calls them by
// (platform/rasterhost/RasterFormatInterface.h, FormatCoreInterface.h).
#include <type_traits>

#include "platform/win32/winmodule.h"
#include "zelplugin/raster/CVZelRaster.h"
#include "zelplugin/reader/ZELReader.h"

namespace rf = Corvane::rasterformat;
namespace fc = Corvane::formatcore;

// Each export is the library's operation of the same name.
#define ZEL_EXPORT(ret, name, type, params, args)                                              \
  extern "C" CV_DLL_EXPORT ret name params { return Corvane::name args; }                       \
  static_assert(std::is_same<decltype(&name), type>::value, #name " has the type the host calls it by");

// The parentheses around params and args keep their commas inside one macro argument. This line
// becomes a C function zelInstanceTitleListGet(int32_t* c, char*** l) that returns
// Corvane::zelInstanceTitleListGet(c, l); the qualified name is what keeps it from calling itself.
// The names in the last list must be those of the parameter list, in the order the library takes
// them. The assertion stops the build when the return type or a parameter type differs from the
// host's, but it cannot see two arguments of one type exchanged, such as w and h of zelLayerOpen,
// both int32_t*.
ZEL_EXPORT(int32_t, zelInstanceTitleListGet, rf::InstanceTitleListGetFn, (int32_t * c, char*** l), (c, l))
ZEL_EXPORT(int32_t, zelInstanceDescriptionGet, rf::InstanceDescriptionGetFn, (char** d), (d))
ZEL_EXPORT(int32_t, zelInstanceTemplateListGet, rf::InstanceTemplateListGetFn, (char*** l, int32_t* s), (l, s))
ZEL_EXPORT(int32_t, zelInstanceExtListGet, rf::InstanceExtListGetFn, (char*** l), (l))
ZEL_EXPORT(int32_t, zelInstanceShortNameListGet, rf::InstanceShortNameListGetFn, (char*** l), (l))
ZEL_EXPORT(int32_t, zelInstanceCompressionTypesGet, rf::InstanceCompressionTypesGetFn, (int32_t * c, char*** l), (c, l))
ZEL_EXPORT(int32_t, zelInstancePixelTypesGet, rf::InstancePixelTypesGetFn, (int32_t * c, char*** l), (c, l))
ZEL_EXPORT(void*, zelFileTitleIdentifyAndOpen, rf::FileTitleIdentifyAndOpenFn, (const char* f, int32_t* t, void* r),
           (f, t, r))
ZEL_EXPORT(int32_t, zelFileLayerNamesGet, rf::FileLayerNamesGetFn, (void* f, int32_t* c, char*** l), (f, c, l))
ZEL_EXPORT(int32_t, zelFileClose, rf::FileCloseFn, (void* f), (f))
ZEL_EXPORT(int32_t, zelLayerOpen, rf::LayerOpenFn,
           (void* f, const char* n, int32_t* p, int32_t* w, int32_t* h, int32_t* c, int32_t* bw, int32_t* bh,
            void** l),
           (f, n, p, w, h, c, bw, bh, l))
ZEL_EXPORT(int32_t, zelLayerClose, rf::LayerCloseFn, (void* l), (l))
ZEL_EXPORT(int32_t, zelLayerRasterRead, rf::LayerRasterReadFn, (void* l, int32_t r, int32_t c, void** p), (l, r, c, p))
ZEL_EXPORT(int32_t, zelLayerRRDLayerNamesGet, rf::LayerRRDLayerNamesGetFn, (void* l, int32_t* c, char*** n, char** a),
           (l, c, n, a))
ZEL_EXPORT(int32_t, zelLayerMapInfoRead, rf::LayerMapInfoReadFn,
           (void* l, char** p, double* x, double* y, double* w, double* h, char** u), (l, p, x, y, w, h, u))
ZEL_EXPORT(int32_t, zelLayerMapProjectionRead, rf::LayerMapProjectionReadFn,
           (void* l, char** c, void** r, int32_t* s, char** d, char** n, void** r6, void** r7, void** r8, void** r9),
           (l, c, r, s, d, n, r6, r7, r8, r9))

ZEL_EXPORT(int32_t, FormatCorePlugin_InitializePlugin, fc::InitializePluginFn, (fc::PluginDescriptor * d, void* r), (d, r))
ZEL_EXPORT(int32_t, FormatCorePlugin_ShutdownPlugin, fc::ShutdownPluginFn, (), ())
ZEL_EXPORT(int32_t, FormatCorePlugin_GetPluginProperty, fc::GetPluginPropertyFn, (void* a, void* b, void* c), (a, b, c))
ZEL_EXPORT(void*, FormatCorePlugin_CreateReader, fc::CreateReaderFn, (), ())
ZEL_EXPORT(int32_t, FormatCorePlugin_DestroyReader, fc::DestroyReaderFn, (void* r), (r))
ZEL_EXPORT(int32_t, FormatCorePlugin_GetImageCount, fc::GetImageCountFn, (const char* p, int32_t* c), (p, c))
ZEL_EXPORT(int32_t, FormatCorePlugin_OpenImage, fc::OpenImageFn,
           (void* r, const char* p, int32_t i, void* x, const fc::OptionPair* o, int32_t n, void* y),
           (r, p, i, x, o, n, y))
ZEL_EXPORT(int32_t, FormatCorePlugin_CloseImage, fc::CloseImageFn, (void* r), (r))
ZEL_EXPORT(int32_t, FormatCorePlugin_SelectImageROI, fc::SelectImageROIFn,
           (void* r, const fc::Region* g, void* a, void* b, void* c, void* d), (r, g, a, b, c, d))
ZEL_EXPORT(int32_t, FormatCorePlugin_GetImageInformation, fc::GetImageInformationFn,
           (void* r, fc::ImageInformation* i), (r, i))
ZEL_EXPORT(int32_t, FormatCorePlugin_ReadImageScanlines, fc::ReadImageScanlinesFn,
           (void* r, void** rows, int32_t f, int32_t n, void* a, void* b), (r, rows, f, n, a, b))
ZEL_EXPORT(int32_t, FormatCorePlugin_ReadImageGeoTransform, fc::ReadImageGeoTransformFn,
           (void* r, double* t, int32_t* l), (r, t, l))
ZEL_EXPORT(int32_t, FormatCorePlugin_ReadImageColorMap, fc::ReadImageColorMapFn, (void* r, fc::ColorMap* m), (r, m))
ZEL_EXPORT(int32_t, FormatCorePlugin_EnumerateImageMetadata, fc::EnumerateImageMetadataFn,
           (void* r, void* c, fc::MetadataCallback f), (r, c, f))
ZEL_EXPORT(int32_t, FormatCorePlugin_GetErrorMessage, fc::GetErrorMessageFn, (void* r, void* a, void* b), (r, a, b))
