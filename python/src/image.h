// Target images as Python sees them: numpy arrays over the samples of an image that the Python
// object owns, and the image's fields by name.
#pragma once

#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace ovx4py {

// One image, never changed once made; its arrays refer into it and keep it alive.
class Image {
  public:
    explicit Image(std::shared_ptr<const CTgtImg> image) : image(std::move(image)) {}

    const CTgtImg& Get() const { return *image; }

    // lines x beams, uint8 or uint16 (two bytes per sample), read-only, no copy.
    pybind11::array Samples() const;
    // The zoom image, or None when the image has none.
    pybind11::object ZoomSamples() const;
    // The zoom window (beams and compressed lines), or None.
    pybind11::object ZoomWindow() const;
    // Degrees, one per beam, positive to the right of straight ahead.
    pybind11::array_t<double> Bearings() const;
    // Metres of every line.
    pybind11::array_t<double> Ranges() const;
    // Range at the far end of the window, metres.
    double RangeMetres() const;
    // The targets, one dict each.
    pybind11::list Targets() const;
    // The fan picture, height x width x 3 uint8 (RGB), as the command-line host draws it.
    pybind11::array_t<std::uint8_t> Fan(int width) const;

  private:
    pybind11::array SampleArray(const unsigned char* data, unsigned int lines,
                                unsigned int width) const;

    std::shared_ptr<const CTgtImg> image;  // never null
};

void BindImage(pybind11::module_& m);

}  // namespace ovx4py
