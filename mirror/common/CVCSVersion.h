// The version of the catalog mirror tools, which both programs show: zelGet
// in its -version text, zelFetch in its about box ("6.1.2.2248").
#pragma once

#include <cstdint>

namespace Corvane {

constexpr int32_t CVCS_VERSION_MAJOR = 6;
constexpr int32_t CVCS_VERSION_MINOR = 1;
constexpr int32_t CVCS_VERSION_MICRO = 2;
constexpr int32_t CVCS_BUILD_NUMBER = 2248;

}  // namespace Corvane
