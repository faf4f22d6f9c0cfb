// Operations on decode records that several filters of the transformer share:
// resample one record's pixels into another's, fill a record with one pixel,
// copy a record into another of the same size, and describe a record's
// buffer to the transform library.
//
// Positions are pixels of the records' scenes; a sample lies where the
// record's computeSamplePtr puts it (buffer + the band's sample-map offset +
// column x stride x bytes per sample + row x row bytes), so every order,
// stride and sample map of the component layer is served.
//
// These functions throw nothing. They answer small status numbers, not
// HRESULTs: 0 done, 1 a data type or mode they do not handle (or, for
// copyBuffer, records that differ), 3 records that do not fit each other or
// are not walkable (recordIsWalkable), 8 a table that could not be
// allocated.
#pragma once

#include <cstdint>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "platform/win32/wintypes.h"
#include "transformer/transforms/ImageBufferInfo.h"

namespace Corvane {

// Status numbers of the buffer functions.
constexpr int CVV_BUFFER_OK = 0;
constexpr int CVV_BUFFER_UNHANDLED = 1;  // data type or mode; copyBuffer: any mismatch
constexpr int CVV_BUFFER_MISMATCH = 3;
constexpr int CVV_BUFFER_NO_MEMORY = 8;

// How a filter hands a non-zero buffer status to its COM caller: the status
// with the bits 0x80040000 set (1 gives 0x80040001), so that it reads as a
// failure; 0 gives S_OK.
constexpr HRESULT bufferStatusToHResult(int status) {
  return status == 0 ? S_OK : (HRESULT)(0x80040000u | (uint32_t)(status & 0xFFFF));
}

// Resampling modes.
constexpr int32_t CVV_RESAMPLE_NEAREST = 0;
constexpr int32_t CVV_RESAMPLE_BILINEAR = 1;
// Known to the resampler filter, which refuses it (E_NOTIMPL); the buffer
// functions take it for an unknown mode.
constexpr int32_t CVV_RESAMPLE_REFUSED = 2;

// Resamples src's whole scene into dst's (W x H from Ws x Hs, truncated
// sizes). Both must have the same data type and samples per pixel (else 3).
// Data types 0 and 1 (8-bit) and 2 and 3 (16-bit); another type gives 1.
// Mode 0 nearest neighbour, mode 1 bilinear; another mode writes nothing and
// gives 1 too, so that a caller never takes an untouched buffer for a
// resampled one.
//
// The scale is (Ws - 1) / W in single precision, so a dst pixel centre maps
// into [0, Ws - 1). 8-bit nearest takes column truncate((i + 0.5) x sx) (a
// 4-wide row into 2 takes columns 0 and 2); 16-bit nearest rounds the
// position sx x 0.5 + i x sx instead. Bilinear falls back to nearest for a
// source narrower or lower than 2 pixels. Signed samples (types 1 and 3) are
// interpolated as signed values. Every read is held inside the source: a
// neighbour beyond the last column or row is the last one itself.
int resampleBuffer(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src, int mode);
int resampleBufferNearest(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src);
int resampleBufferBilinear(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src);

// Fills floor(width) x floor(height) pixels of dst with the pixel that the
// 1 x 1 record pixel holds (one sample per band, at its own sample map).
// Samples per pixel and data type must match (else 3). Every data type of
// the component layer is filled (8-, 16-bit, signed or not, and float); an
// unknown data type gives 1.
int fillWithPixel(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& pixel);

// Copies every sample of src to its place in dst; each record keeps its own
// order, stride, sample map and row bytes. Samples per pixel, data type,
// width and height must be equal, and the type one of 0 to 3; else 1.
int copyBuffer(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src);

// Describes the record's buffer for the transform library, on a
// default-constructed info: colour space (component code to the library's:
// 0 769, 2 1026, 3 257, 4 1025, 10 771, 11 1027, 3000 65281, others 0), the
// pixel step (the record's stride), sample type (0 and 1 give 8-bit, 2 and 3
// 16-bit, 10 float; others keep the default), order and row alignment
// (copied when valid), the sample map and the bits per sample.
//
// The record's sample map holds byte offsets; the library's holds sample
// offsets. Each entry is divided by the record's bytes per sample, so a
// 16-bit BGR record with offsets (4, 2, 0) is described with (2, 1, 0).
// Returns 0, or 3 (info then holds everything but the map, which stays the
// identity) when an entry is negative or not a whole number of samples.
int bufferInfoFromConfig(const CVvDecodeBufConfig& config, ImageBufferInfo& info);

// One band of the record described as a one-sample grayscale buffer: the
// record's pixel step, sample type, order and bits, and the band's offset
// as its only map entry. A record whose colour space the library describes
// without samples of its own (multispectral, or an unknown space) is walked
// band by band through these. 3 for a band outside the record or an offset
// that is not a whole sample.
int bandInfoFromConfig(const CVvDecodeBufConfig& config, int band, ImageBufferInfo& info);

// True when the description that bufferInfoFromConfig gives the record
// names each of its samples (its colour space carries the record's sample
// count).
bool infoNamesEverySample(const CVvDecodeBufConfig& config, const ImageBufferInfo& info);

// True when the record can be walked over W columns: it has a buffer, a
// known data type, 1 to 256 samples, a positive stride, row bytes and
// sample-map entries that are whole samples, and rows that hold W pixels
// with every sample of its order inside the row (pixel order: each offset
// inside the pixel, W x stride samples in a row; line order: each band's
// run of W samples in the row; band order: W samples in a row). Where the
// rows lie is the caller's contract: a record can name a window of a
// larger buffer.
bool recordIsWalkable(const CVvDecodeBufConfig& record, int64_t W);

// Whole pixels of a record's width or height: truncated, 0 for negative or
// non-finite values, held to 2^31 - 1.
int64_t truncatedPixels(double v);

}  // namespace Corvane
