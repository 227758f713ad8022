// Fan-shaped pictures of sonar images: every column drawn at its beam's bearing and every row at
// its range, on a dark background, with a colour map for intensity, range rings and bearing
// ticks with their labels, a colour bar with the sample scale, a title, and the zoom image (when
// the image carries one) as a second fan below the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ovx4/fan_map.h"
#include "ovx4/indexed_picture.h"
#include "ovx4/label_font.h"

namespace ovx4tool {

// The samples of one image; borrowed, they must stay valid for the duration of RenderFan.
struct FanSamples {
    int lines = 0;                     // rows of samples
    int beams = 0;                     // columns of samples
    const uint8_t* samples = nullptr;  // lines x rowBytes bytes
    size_t rowBytes = 0;               // bytes from one row to the next
    int bytesPerSample = 1;            // the most significant byte of a wider sample is drawn
    std::vector<double> bearings;      // radians, clockwise from straight ahead, one per beam
    double firstRange = 0.0;           // metres where row 0 starts
    double metresPerRow = 0.0;         // range step from one row to the next

    FanGeometry Geometry() const;
    // Geometry().Drawable() and the samples are there.
    bool Drawable() const;
};

// What the renderer needs of one image.
struct FanSource {
    FanSamples image;
    std::vector<std::string> title;  // title items, drawn in order; lines break between items
    bool hasZoom = false;
    FanSamples zoom;                     // the zoom image, at its own ranges and bearings
    std::vector<std::string> zoomTitle;  // drawn above the zoom fan
};

struct FanOptions {
    int width = 900;  // picture width in pixels (200 to 8000); the height follows from the shape
};

// Turns the image's bearing table into radians. The comms library delivers the beams in its own
// angular unit, so the unit is recognised from the table's span: whichever reading, degrees or
// radians, matches the head's aperture (in degrees) better. A missing or short table (fewer than
// beams entries) is replaced by beams evenly spread across the aperture.
std::vector<double> BearingsInRadians(const double* table, int entries, int beams,
                                      double apertureDegrees);

// The colour of one intensity on the sonar colour map: near-black blue for silence through blue
// and teal to amber and white for the strongest echoes.
Rgb SonarColour(uint8_t intensity);

// Where the main fan lies in the picture: the sonar's position (the fan's apex) in picture
// pixels and the scale. A point at range r and bearing a is drawn at
// (apexX + r * sin(a) * pixelsPerMetre, apexY - r * cos(a) * pixelsPerMetre).
struct FanLayout {
    double apexX = 0.0;
    double apexY = 0.0;
    double pixelsPerMetre = 0.0;  // 0: the picture shows no fan
    // The same for the zoom fan; zoomPixelsPerMetre 0 when there is none.
    double zoomApexX = 0.0;
    double zoomApexY = 0.0;
    double zoomPixelsPerMetre = 0.0;
    int textScale = 1;                // font pixels are textScale x textScale picture pixels
    std::vector<PlacedLabel> labels;  // every text drawn, the title lines first
};

// Draws the picture; *layout (when not null) receives the main fan's placement. An image without
// samples gives a small picture saying so. The pixel mapping of each geometry is kept for the
// next images of the same geometry. Safe to call on several threads at once.
IndexedPicture RenderFan(const FanSource& source, const FanOptions& options,
                         FanLayout* layout = nullptr);

// A pleasant step for range marks: 1, 2, 2.5 or 5 times a power of ten, giving about five marks
// up to maxRange.
double RangeMarkStep(double maxRange);

// The bearing tick step in degrees for ticks spacingPixels apart per degree at the fan's outer
// arc, with labels labelPixels wide: 10 where they fit, else 15, 30, 45 or 90; a fan narrower
// than 40 degrees also gets 1, 2 or 5.
int BearingTickStep(double pixelsPerDegree, int labelPixels, double spanDegrees);

}  // namespace ovx4tool
