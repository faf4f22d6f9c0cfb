// The class ids of the wavelet decoder component (cv_lib_dt_orvixReader) and
// the values its classes register with. Ids and values are written into
// registries and compiled into callers, so they never change.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {

// {DBFC7A71-B233-4573-A5C3-F820A8F3B5C2}
constexpr CLSID CLSID_CVDtOrvixReader = {0xDBFC7A71, 0xB233, 0x4573, {0xA5, 0xC3, 0xF8, 0x20, 0xA8, 0xF3, 0xB5, 0xC2}};
// {D9CB892D-EF9B-4978-A03B-494BEDC0A6FB}
constexpr CLSID CLSID_CVDtPintleReader = {0xD9CB892D, 0xEF9B, 0x4978, {0xA0, 0x3B, 0x49, 0x4B, 0xED, 0xC0, 0xA6, 0xFB}};
// {BF6F9BAA-83C7-4AF1-BC35-6BA64C66F75B}
constexpr CLSID CLSID_OVXContentProxy = {0xBF6F9BAA, 0x83C7, 0x4AF1, {0xBC, 0x35, 0x6B, 0xA6, 0x4C, 0x66, 0xF7, 0x5B}};
// {0EE50301-1B15-4F81-A7FB-20A41C24AECC}
constexpr CLSID CLSID_OG3Exporter = {0x0EE50301, 0x1B15, 0x4F81, {0xA7, 0xFB, 0x20, 0xA4, 0x1C, 0x24, 0xAE, 0xCC}};

// Display names (the class keys' default values).
constexpr const char* kOrvixDecoderName = "Corvane Orvix Decoder";
constexpr const char* kPintleDecoderName = "Corvane Pintle Decoder";
constexpr const char* kOrvixProxyName = "Orvix Content Proxy";
constexpr const char* kOG3ExporterName = "OG3 Exporter";

// What the classes register in their categories.
constexpr const char* kOrvixExtension = "ovx";
constexpr const char* kOrvixMimeType = "image/x-orvix-image";
constexpr const char* kPintleExtension = "ptl";
constexpr const char* kPintleMimeType = "image/x.pintle";
constexpr const char* kOG3ExporterDescription = "Orvix Exporter (OG3)";

}  // namespace Corvane
