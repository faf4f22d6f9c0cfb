// Identifiers of the test component modules, shared by the modules and the
// tests that load them.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {
namespace testing {

// {C60067B8-E31C-42EC-B096-7CA3BAA4ECAF}
constexpr CATID CATID_CVTestComponents = {0xC60067B8, 0xE31C, 0x42EC, {0xB0, 0x96, 0x7C, 0xA3, 0xBA, 0xA4, 0xEC, 0xAF}};
// {78816167-BA60-47AA-B102-B78E26FA3489}: a decoder-like class
constexpr CLSID CLSID_CVTestDecoder = {0x78816167, 0xBA60, 0x47AA, {0xB1, 0x02, 0xB7, 0x8E, 0x26, 0xFA, 0x34, 0x89}};
// {9DACEEDE-8DAA-4620-A7F3-33A4500FCB41}: an exporter-like class
constexpr CLSID CLSID_CVTestExporter = {0x9DACEEDE, 0x8DAA, 0x4620, {0xA7, 0xF3, 0x33, 0xA4, 0x50, 0x0F, 0xCB, 0x41}};

constexpr const char* kTestCategoryName = "Corvane test components";
constexpr const char* kTestDecoderName = "Corvane test decoder";
constexpr const char* kTestExporterName = "Corvane test exporter";

}  // namespace testing
}  // namespace Corvane
