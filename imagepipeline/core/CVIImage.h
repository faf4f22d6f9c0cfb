// The reference-counted base of pipeline objects and the abstract image that
// every stage presents. Scenes bound to an image (CVIImageScene) and the
// magnification clamp ask an image for its extent and magnification range
// through this interface.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

class CVIGeoCoord;
class CVIMetadataDatabase;

// Created with a count of 1 (the creator's reference); the last release
// deletes the object through its virtual destructor.
class CVIReferenceCountedObject {
 public:
  CVIReferenceCountedObject() {}
  CVIReferenceCountedObject(const CVIReferenceCountedObject&) = delete;
  CVIReferenceCountedObject& operator=(const CVIReferenceCountedObject&) = delete;
  virtual ~CVIReferenceCountedObject() {}
  virtual int32_t retain() { return atomicIncrement(&m_refCount); }
  virtual void release() {
    if (atomicDecrement(&m_refCount) <= 0) delete this;
  }

 private:
  int32_t m_refCount = 1;
};

class CVIImage : public CVIReferenceCountedObject {
 public:
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  virtual CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const = 0;
  virtual const CVIPixel& getPixelProps() const = 0;
  virtual const CVIPixel* getBackgroundPixel() const = 0;
  virtual const CVIPixel* getNoDataPixel() const = 0;
  virtual const CVIPixelLookupTable* getPixelLookupTable() const = 0;
  virtual const CVIPixel& getMinDynamicRange() const = 0;
  virtual const CVIPixel& getMaxDynamicRange() const = 0;
  virtual const CVIGeoCoord& getGeoCoord() const = 0;
  virtual bool isGeoCoordImplicit() const = 0;
  virtual const CVIMetadataDatabase& getMetadata() const = 0;
  virtual double getMinMagnification() const = 0;
  virtual double getMaxMagnification() const = 0;

  // Shortcuts through getPixelProps.
  uint16_t getNumBands() const { return getPixelProps().getNumBands(); }
  CVIColorSpace getColorSpace() const { return getPixelProps().getColorSpace(); }
  CVIDataType getDataType() const { return getPixelProps().getDataType(); }
  // True when every band's dynamic range is its data type's whole range
  // (uint8, sint8, uint16, sint16 and float32 only; other types: false).
  bool isFullDynamicRange() const;
  // A new pixel owned by the caller, null when out of memory: a copy of the
  // background pixel, else the pixel props set to black (maxima for the
  // subtractive spaces, minima otherwise; an alpha sample opaque).
  CVIPixel* makeBackgroundPixel() const;
};

// Holds one reference to a pipeline object: assigning retains the new one
// and releases the old one; destruction releases it.
template <class T = CVIReferenceCountedObject>
class CVIRefHolder {
 public:
  CVIRefHolder() {}
  explicit CVIRefHolder(T* object) { *this = object; }
  CVIRefHolder(const CVIRefHolder& other) { *this = other.m_object; }
  ~CVIRefHolder() { reset(); }
  CVIRefHolder& operator=(const CVIRefHolder& other) { return *this = other.m_object; }
  CVIRefHolder& operator=(T* object) {
    // Retain first: the new object may be the one held.
    if (object != nullptr) object->retain();
    if (m_object != nullptr) m_object->release();
    m_object = object;
    return *this;
  }
  void reset() {
    T* old = m_object;
    m_object = nullptr;
    if (old != nullptr) old->release();
  }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

}  // namespace Corvane
