// Where each pixel of a fan picture takes its value from, worked out once for a geometry and
// reused for every image of that geometry: drawing an image then reads each sample once and does
// a few integer operations per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovx4/indexed_picture.h"

namespace ovx4tool {

// The shape of an image: what stays the same from ping to ping while the head's settings do.
struct FanGeometry {
    int lines = 0;                 // rows of samples
    int beams = 0;                 // columns of samples
    std::vector<double> bearings;  // radians, clockwise from straight ahead, one per beam
    double firstRange = 0.0;       // metres at the centre of row 0
    double metresPerRow = 0.0;     // range step from one row to the next

    bool operator==(const FanGeometry& o) const {
        return lines == o.lines && beams == o.beams && bearings == o.bearings &&
               firstRange == o.firstRange && metresPerRow == o.metresPerRow;
    }
    // Something that can be drawn: rows, beams with a bearing each, finite ranges.
    bool Drawable() const;
};

// The room a fan panel leaves around the fan for its labels, in pixels.
struct FanMargins {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// A fan laid out in a panel: the apex (the sonar) at (apexX, apexY) in panel pixels, pixelsPerMetre
// the scale. A point at range r and bearing a lies at
// (apexX + r * sin(a) * pixelsPerMetre, apexY - r * cos(a) * pixelsPerMetre).
class FanMap {
  public:
    // Lays out a fan of this (drawable) geometry in a panel `width` pixels wide, as large as the
    // margins allow, but no taller than maxHeight, and maps its pixels.
    FanMap(const FanGeometry& geometry, int width, int maxHeight, const FanMargins& margins);

    bool Fits(const FanGeometry& geometry, int width, int maxHeight,
              const FanMargins& margins) const {
        return width == width_ && maxHeight == maxHeight_ && margins.left == margins_.left &&
               margins.right == margins_.right && margins.top == margins_.top &&
               margins.bottom == margins_.bottom && geometry == geometry_;
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    double ApexX() const { return apexX_; }
    double ApexY() const { return apexY_; }
    double PixelsPerMetre() const { return scale_; }
    double MinBearing() const { return aLo_; }  // the fan's edges, radians
    double MaxBearing() const { return aHi_; }
    double MinRange() const { return rMin_; }  // its inner and outer arcs, metres
    double MaxRange() const { return rMax_; }

    // Draws samples (geometry's lines x beams, rowBytes apart; of a wider sample the most
    // significant byte) into the panel whose top row is picture row `top`, each value through
    // `colourIndex`. `scratch` is reused between calls to save allocations.
    void Draw(const uint8_t* samples, size_t rowBytes, int bytesPerSample,
              const uint8_t colourIndex[256], IndexedPicture& picture, int top,
              std::vector<uint8_t>& scratch) const;

  private:
    // The rows whose values make up one radial step of one pixel: the strongest of rows lo..hi
    // when there are any (so that small echoes survive the reduction), else row lo blended with
    // row lo + 1 by weight / 256.
    struct RadialStep {
        int lo = 0, hi = -1;
        int weight = 0;
    };
    // One fan pixel: four neighbouring values of the reduced image (step k and k + 1, column c
    // and c + columnStep) blended by the two fractions (in 256ths).
    struct Tap {
        uint32_t base;
        int16_t columnStep;
        uint8_t columnFraction;
        uint8_t stepFraction;
    };
    struct Run {
        int y, x0, count;
    };

    void Layout();
    void MapRadialSteps();
    void MapPixels();
    void Reduce(const uint8_t* samples, size_t rowBytes, int bytesPerSample,
                std::vector<uint8_t>& reduced) const;

    FanGeometry geometry_;
    int width_;
    int maxHeight_;
    FanMargins margins_;
    int height_ = 0;
    double apexX_ = 0.0, apexY_ = 0.0, scale_ = 0.0;
    double aLo_ = 0.0, aHi_ = 0.0, rMin_ = 0.0, rMax_ = 0.0;
    std::vector<RadialStep> steps_;  // one per pixel of radius from rMin, plus one
    std::vector<Run> runs_;
    std::vector<Tap> taps_;  // in run order
};

}  // namespace ovx4tool
