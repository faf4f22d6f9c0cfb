// The decode request and the navigator seen from the imaging library: the
// request's scene and pixel properties as imaging types, geo coordinates of
// a navigator's scene, and pixel moves between a scene buffer and the
// caller's buffer in the request's layout. The records themselves live in
// the foundation, which knows nothing of the imaging library.
#pragma once

#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvNavigator.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

CVIScene sceneOf(const CVvDecodeBufConfig& config);
CVvSceneRecord sceneRecordOf(const CVIScene& scene);

// Pixel properties of the request's layout (colour space, samples and data
// type through the code maps), as a new pixel that the caller deletes
// (CVUtilException(8) when out of memory). 50001 for a data type and 50017 for a colour
// space without an imaging code, 50018 for a sample count the colour space
// cannot carry; out is untouched then.
CV_STATUS pixelPropsOf(const CVvDecodeBufConfig& config, CVIPixel*& out);

// The navigator's domain from geo coordinates (upper-left, resolutions).
void setSpatialDomain(CVvGeoNavigator& navigator, const CVIGeoCoord& geo);
// Geo coordinates of the navigator's scene: its geographic upper-left corner
// and the resolution at its magnification (y made negative when positive),
// no rotation, with the WKT given (null: none).
CVIGeoCoord sceneGeoCoord(const CVvGeoNavigator& navigator, const char* wkt);

// The buffer's window into the request's pixels at the request's layout:
// sample (c, r, b) goes to the request's computeSamplePtr(b, c, r) for every
// order. Bands, sample sizes and the window must fit the request: 50018 for
// a band count other than the request's samples, 50016 for another sample
// size, 50027 when the window is larger than the request's whole-pixel
// scene or a sample would land outside its buffer, 3001 without a buffer.
// With col and row the window goes to the request's pixels from (col, row)
// on: sample (c, r, b) to computeSamplePtr(b, col + c, row + r).
CV_STATUS exportToDecodeBuf(const CVISceneBuffer& source, const CVvDecodeBufConfig& config, uint32_t col = 0,
                            uint32_t row = 0);
// The mirror: the request's pixels into the buffer's window.
CV_STATUS importFromDecodeBuf(CVISceneBuffer& target, const CVvDecodeBufConfig& config, uint32_t col = 0,
                              uint32_t row = 0);

}  // namespace Corvane
