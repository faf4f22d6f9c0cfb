// The identifier of the TIFF content module of the JPEG 2000 tests
// (libcvtest_tiffcontent.so): a decoder on the decode-stage base over the
// TIFF reader, the file named by the data source
// (ICVSimpleDataSource::GetContent), so that an export can be driven
// through COM alone.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {
namespace testing {

// {5C0E7A3B-9D14-4F62-B8A1-2E6F30D9C457}
constexpr CLSID CLSID_CVTestTiffDecoder = {0x5C0E7A3B, 0x9D14, 0x4F62, {0xB8, 0xA1, 0x2E, 0x6F, 0x30, 0xD9, 0xC4, 0x57}};

}  // namespace testing
}  // namespace Corvane
