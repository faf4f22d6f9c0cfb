// Identifiers of the content test module (libcvtest_content.so): contents
// that form chains across a module boundary, as the engine builds them.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {
namespace testing {

// {3C0D8F1E-5B7A-4C21-9E4D-2A6B1F0C7D31}: a filter that forwards everything
constexpr CLSID CLSID_CVTestFilter = {0x3C0D8F1E, 0x5B7A, 0x4C21, {0x9E, 0x4D, 0x2A, 0x6B, 0x1F, 0x0C, 0x7D, 0x31}};
// {A4E2C6B9-0D13-4F7E-8A25-6C9B3E1D5F42}: a filter that also offers
// ICVDataSourceInfo and counts the decodes that pass it
constexpr CLSID CLSID_CVTestCountingFilter = {0xA4E2C6B9, 0x0D13, 0x4F7E, {0x8A, 0x25, 0x6C, 0x9B, 0x3E, 0x1D, 0x5F, 0x42}};
// {5F81D3A7-2C4B-4E90-B6D8-1A7E9C2F4B53}: a decoder of a 1000 x 800 RGB
// image that offers ICVTransportFormat; its pixel (c, r) is (c, r, c + r)
// modulo 256 in every request it accepts
constexpr CLSID CLSID_CVTestContentDecoder = {0x5F81D3A7, 0x2C4B, 0x4E90, {0xB6, 0xD8, 0x1A, 0x7E, 0x9C, 0x2F, 0x4B, 0x53}};

}  // namespace testing
}  // namespace Corvane
