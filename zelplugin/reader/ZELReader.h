// The plug-in's second host interface: readers that open a reference-list
// file as one of its images (image n is resolution level n, 2^-n of the
// full size), read scanlines of a region and give the geo transform. The
// module zel exports the operations below under the same names as C
// functions (platform/rasterhost/FormatCoreInterface.h has the host's view).
// A reader opens its file through the raster-format open
// (zelFileTitleIdentifyAndOpen), so it decodes through the same content and
// decode-buffer cache; calls into the content are traced, the operations
// themselves are not.
//
// Every failure of the content reaches the host as a failure (0 from the
// operation, the reader's error code set); a read never answers success
// with rows it did not decode.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rasterhost/FormatCoreInterface.h"
#include "zelplugin/raster/CVZelRaster.h"

namespace Corvane {

// The reader's error codes (0 after every success); a failed GetRasterProps
// sets its HRESULT instead.
enum : int32_t {
  ZEL_READER_DECODE_FAILED = -1,
  ZEL_READER_EMPTY_PATH = 1,
  ZEL_READER_ZERO_WIDTH = 2,
  ZEL_READER_ZERO_HEIGHT = 3,
  ZEL_READER_NOT_OPEN = 4,      // the file did not open (or no image is open)
  ZEL_READER_BAD_REGION = 5,    // region or rows outside the image, or no row memory
  ZEL_READER_BAD_IMAGE = 6,     // a negative image number
};

class ZELReader {
 public:
  ZELReader();
  // Closes the image the reader still holds.
  virtual ~ZELReader();
  // The image of path at level image: the file is opened when the reader
  // holds none, or holds another file (that one is closed); a reader that
  // holds this file only takes the new level.
  virtual bool open(const char* path, int32_t image, const formatcore::OptionPair* options, int32_t optionCount);
  // Closes the image (and ends the plug-in's hold on the engine); the reader
  // stays and can be opened again.
  virtual bool close();
  virtual bool selectRegion(const formatcore::Region* region);
  // count rows from first (at the reader's level) of the selected region,
  // band after band in each row.
  virtual bool readScanlines(void** rows, int32_t first, int32_t count);
  // (0, 1, 0, 0, 0, 1) without georeferencing; otherwise the upper-left
  // (centre of the full-resolution pixel) and the pixel size at the level.
  void readGeoTransform(double t[6]);

  formatcore::ImageInformation information() const;
  int32_t error() const { return m_error; }
  int32_t level() const { return m_level; }
  ZelImage* image() const { return m_image; }

 private:
  formatcore::ImageInformation m_info;
  int32_t m_error = 0;
  std::string m_path;
  uint32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
  ZelImage* m_image = nullptr;
  int32_t m_level = 0;
};

int32_t FormatCorePlugin_InitializePlugin(formatcore::PluginDescriptor* descriptor, void* reserved);
int32_t FormatCorePlugin_ShutdownPlugin();
int32_t FormatCorePlugin_GetPluginProperty(void* a, void* b, void* c);
void* FormatCorePlugin_CreateReader();
int32_t FormatCorePlugin_DestroyReader(void* reader);
int32_t FormatCorePlugin_GetImageCount(const char* path, int32_t* count);
int32_t FormatCorePlugin_OpenImage(void* reader, const char* path, int32_t image, void* reserved,
                                   const formatcore::OptionPair* options, int32_t optionCount, void* reserved2);
int32_t FormatCorePlugin_CloseImage(void* reader);
int32_t FormatCorePlugin_SelectImageROI(void* reader, const formatcore::Region* region, void* a, void* b, void* c,
                                        void* d);
int32_t FormatCorePlugin_GetImageInformation(void* reader, formatcore::ImageInformation* information);
int32_t FormatCorePlugin_ReadImageScanlines(void* reader, void** rows, int32_t first, int32_t count, void* a,
                                            void* b);
int32_t FormatCorePlugin_ReadImageGeoTransform(void* reader, double* t, int32_t* level);
int32_t FormatCorePlugin_ReadImageColorMap(void* reserved, formatcore::ColorMap* map);
int32_t FormatCorePlugin_EnumerateImageMetadata(void* reader, void* context, formatcore::MetadataCallback callback);
int32_t FormatCorePlugin_GetErrorMessage(void* reader, void* a, void* b);

}  // namespace Corvane
