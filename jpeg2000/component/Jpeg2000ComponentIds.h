// The class ids of the JPEG 2000 component (cv_lib_dt_jp2). They are written
// into registries and compiled into callers, so they never change.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {

// {E452D1A9-0611-4FBA-A127-A27E9C528821}
constexpr CLSID CLSID_CVJPEG2000Decoder = {0xE452D1A9, 0x0611, 0x4FBA, {0xA1, 0x27, 0xA2, 0x7E, 0x9C, 0x52, 0x88, 0x21}};
// {A7AD2C20-F812-43F4-AC20-A476891E24E4}
constexpr CLSID CLSID_CVJPEG2000ContentProxy = {0xA7AD2C20, 0xF812, 0x43F4, {0xAC, 0x20, 0xA4, 0x76, 0x89, 0x1E, 0x24, 0xE4}};
// {369314C9-EACD-459E-B2AE-C02501E37772}
constexpr CLSID CLSID_CVGMLJP2Exporter = {0x369314C9, 0xEACD, 0x459E, {0xB2, 0xAE, 0xC0, 0x25, 0x01, 0xE3, 0x77, 0x72}};

// What the decoder and the proxy register: the extensions and MIME types
// the engine finds them by.
constexpr const char* kJpeg2000Extensions = "jp2;jpx";
constexpr const char* kJpeg2000MimeTypes = "image/jpeg2000;image/jpx";

}  // namespace Corvane
