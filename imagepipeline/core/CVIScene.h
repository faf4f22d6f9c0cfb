// Scenes (a rectangle of an image at one magnification), the fixed rules by
// which their floating-point extent becomes whole rows and columns, the
// strip partition of a read, the magnification helpers, and scenes bound to
// an image. Every stage, filter and reader rounds with these, so the rules
// must not change.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVIImage;

class CVIScene {
 public:
  // Position 0, size 0, magnification -1 (unset).
  CVIScene() {}
  CVIScene(double x, double y, double width, double height, double magnification)
      : m_x(x), m_y(y), m_width(width), m_height(height), m_magnification(magnification) {}

  double getUpperLeftX() const { return m_x; }
  double getUpperLeftY() const { return m_y; }
  double getWidth() const { return m_width; }
  double getHeight() const { return m_height; }
  double getMagnification() const { return m_magnification; }
  double getLowerRightX() const { return m_x + m_width; }
  double getLowerRightY() const { return m_y + m_height; }

  // Whole pixels: the rounded near edge, and the rounded far edge minus the
  // rounded near edge (a scene from 0.4 to 10.6 has 11 columns). Values
  // beyond the int32 range saturate; isInt32Representable tells a caller
  // whether they did.
  int32_t getCol() const;
  int32_t getRow() const;
  int32_t getNumCols() const;
  int32_t getNumRows() const;
  int32_t getLastCol() const { return (int32_t)((int64_t)getCol() + getNumCols() - 1); }
  int32_t getLastRow() const { return (int32_t)((int64_t)getRow() + getNumRows() - 1); }
  void getPixelBounds(int32_t& firstCol, int32_t& firstRow, int32_t& lastCol, int32_t& lastRow) const;

  // True when the rounded edges, the counts and the last column and row all
  // lie within int32 (NaN never does).
  bool isInt32Representable() const;

  // Exact comparison of the five numbers.
  bool operator==(const CVIScene& o) const {
    return m_x == o.m_x && m_y == o.m_y && m_width == o.m_width && m_height == o.m_height &&
           m_magnification == o.m_magnification;
  }
  bool operator!=(const CVIScene& o) const { return !(*this == o); }

 protected:
  double m_x = 0.0;
  double m_y = 0.0;
  double m_width = 0.0;
  double m_height = 0.0;
  double m_magnification = -1.0;
};

// The strips of one read: strip i covers rows y + i x H to the end of the
// scene, at most H of them.
class CVIStripedScene {
 public:
  // A strip height below 1 gives no strips (a read cannot proceed).
  CVIStripedScene(const CVIScene& scene, int32_t stripHeight);

  const CVIScene& getScene() const { return m_scene; }
  int32_t getStripHeight() const { return m_stripHeight; }
  int32_t getNumStrips() const { return m_numStrips; }
  CVIScene getStripScene(int32_t i) const;

 private:
  CVIScene m_scene;
  int32_t m_stripHeight;
  int32_t m_numStrips;
};

// Resolution level of a magnification, -log2(mag) (not rounded).
double magnificationLevel(double mag);
// The nearest level: floor(-log2(mag) + 0.5).
int32_t magnificationToLevel(double mag);
// 2^-level.
double levelToMagnification(double level);
// The power of two at or above mag, unless mag lies within a quarter octave
// above the next lower power of two (0.55 -> 0.5, 0.6 -> 1.0).
double snapMagnification(double mag);
// The snapped magnification held within the image's magnification range.
double clampMagnification(double mag, const CVIImage& image);
// Within 1% of a power of two.
bool isPowerOfTwoMagnification(double mag);
// ceil(mag x size) for each size; always 0. Results saturate at the uint32
// range (a negative or NaN product gives 0).
CV_STATUS dimsAtMag(uint32_t width, uint32_t height, double mag, uint32_t& widthOut, uint32_t& heightOut);

// How setScene fits a scene to its image.
enum class CVIFitMode : int32_t {
  Keep = 1,    // store as given
  Inside = 2,  // 50013 unless the scene lies inside the image
  Clip = 3,    // clip to the image; 50013 when nothing is left
};

// A scene of one image. The image is not retained; the caller keeps it
// alive.
class CVIImageScene : public CVIScene {
 public:
  // The whole image at magnification 1.
  explicit CVIImageScene(const CVIImage* image);
  CVIImageScene(const CVIImage* image, const CVIScene& scene) : CVIScene(scene), m_image(image) {}

  const CVIImage* getImage() const { return m_image; }
  bool isInsideImage() const;
  // Each of x, y, width and height becomes floor(value + 0.5).
  void roundToIntegers();
  // Intersection with other (this scene's magnification kept); false and
  // unchanged when nothing (or only an edge) is left.
  bool clipTo(const CVIScene& other);
  bool clipToImage();
  // Stores the scene first, then fits it: 0, 50013 when it does not fit, 2
  // for an unknown mode (the scene stays stored in every case).
  CV_STATUS setScene(const CVIScene& scene, CVIFitMode mode);
  CV_STATUS offsetScene(double dx, double dy, CVIFitMode mode);

 private:
  const CVIImage* m_image;
};

}  // namespace Corvane
