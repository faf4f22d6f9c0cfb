// The class ids of the GeoRaster component (cv_lib_dt_dborvix) and what it
// registers them with. They are written into registries and compiled into
// callers, so they never change.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {

// {AAA1EC1B-F0D0-42FA-BA64-54A007A50383}
constexpr CLSID CLSID_CVDbOrvixDecoder = {0xAAA1EC1B, 0xF0D0, 0x42FA, {0xBA, 0x64, 0x54, 0xA0, 0x07, 0xA5, 0x03, 0x83}};
// {55A5BEA5-5BD3-4668-9837-0EEF7C70CF47}
constexpr CLSID CLSID_CVDbOrvixContentProxy = {0x55A5BEA5, 0x5BD3, 0x4668, {0x98, 0x37, 0x0E, 0xEF, 0x7C, 0x70, 0xCF, 0x47}};

// The engine finds both classes by the extension of oracle URLs.
constexpr const char* kDbOrvixExtension = "georaster";
constexpr const char* kDbOrvixMimeType = "image/x-georaster";

}  // namespace Corvane
