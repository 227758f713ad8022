// Fan-shaped pictures of sonar images: every column drawn at its beam's bearing and every row at
// its range, on a dark background, with a colour map for intensity and range marks in metres.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ovx4/raster.h"

namespace ovx4tool {

// What the renderer needs of one image; it borrows the samples, which must stay valid for the
// duration of RenderFan.
struct FanSource {
    int lines = 0;                     // rows of samples
    int beams = 0;                     // columns of samples
    const uint8_t* samples = nullptr;  // lines x rowBytes bytes
    size_t rowBytes = 0;               // bytes from one row to the next
    int bytesPerSample = 1;            // the most significant byte of a wider sample is drawn
    std::vector<double> bearings;      // radians, clockwise from straight ahead, one per beam
    double firstRange = 0.0;           // metres at row 0
    double metresPerRow = 0.0;         // range step from one row to the next
    std::string title;                 // drawn at the top left; may be empty
};

struct FanOptions {
    int width = 900;  // picture width in pixels; the height follows from the fan's shape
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

// Where the fan lies in a picture: the sonar's position (the fan's apex) in pixel coordinates
// and the scale. A point at range r and bearing a is drawn at
// (apexX + r * sin(a) * pixelsPerMetre, apexY - r * cos(a) * pixelsPerMetre).
struct FanLayout {
    double apexX = 0.0;
    double apexY = 0.0;
    double pixelsPerMetre = 0.0;  // 0: the picture shows no fan
};

// Draws the picture; *layout (when not null) receives the fan's placement. An image without
// samples gives a small picture saying so.
Raster RenderFan(const FanSource& source, const FanOptions& options, FanLayout* layout = nullptr);

// A pleasant step for range marks: 1, 2, 2.5 or 5 times a power of ten, giving about five marks
// up to maxRange.
double RangeMarkStep(double maxRange);

}  // namespace ovx4tool
