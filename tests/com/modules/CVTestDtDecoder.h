// Identifiers of the decoder test module (libcvtest_dtdecoder.so): decoders
// on the decode-stage base over a raw reader of an ENVI file, the file named
// by the data source (ICVSimpleDataSource::GetContent). The ENVI header may
// carry "cv background = v", every band's background value.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {
namespace testing {

// {8B2F4C61-3D7E-4A19-9C05-E17A6D2B8F44}: the decoder with every capability
// of the base
constexpr CLSID CLSID_CVTestRawDecoder = {0x8B2F4C61, 0x3D7E, 0x4A19, {0x9C, 0x05, 0xE1, 0x7A, 0x6D, 0x2B, 0x8F, 0x44}};
// {D54A9E03-71B2-4C6F-A8E9-3F0C52B7D1A6}: the same without the colour-space
// capability, so that a request in another colour space is adapted
constexpr CLSID CLSID_CVTestRawDecoderNativeColor = {
    0xD54A9E03, 0x71B2, 0x4C6F, {0xA8, 0xE9, 0x3F, 0x0C, 0x52, 0xB7, 0xD1, 0xA6}};

}  // namespace testing
}  // namespace Corvane
