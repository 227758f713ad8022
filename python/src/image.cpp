/*
 * Presents one sonar image to Python as read-only properties and a rendered fan picture. Both
 * sample properties go through SampleArray, which lays a NumPy array over the image's own memory,
 * while Keeper holds the image alive for as long as such an array exists. Bearings, ranges,
 * targets and the fan are instead written into new Python objects, so changing those leaves the
 * image as it was.
 */
#include "image.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ovx4/fan.h"
#include "ovx4/fan_image.h"
#include "ovx4/indexed_picture.h"

namespace py = pybind11;

namespace ovx4py {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A capsule holding a reference to the image, the base of every array over its samples.
py::capsule Keeper(const std::shared_ptr<const CTgtImg>& image) {
    // The shared_ptr copy on the heap is what counts as the array's reference. The capsule's
    // destructor deletes it, which may free the image if no other owner is left.
    auto* held = new std::shared_ptr<const CTgtImg>(image);
    return py::capsule(held,
                       [](void* p) { delete static_cast<std::shared_ptr<const CTgtImg>*>(p); });
}

}  // namespace

py::array Image::SampleArray(const unsigned char* data, unsigned int lines,
                             unsigned int width) const {
    const bool wide = image->bytesPerSample == 2;
    const py::ssize_t itemSize = wide ? 2 : 1;
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(lines),
                                         static_cast<py::ssize_t>(width)};
    // Rows lie back to back, and the width counts samples, not bytes: 512 samples of 2 bytes give
    // strides of 1024 and 2.
    const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(width) * itemSize, itemSize};
    py::array result;
    // If either dimension is zero or there is no data, the shape becomes (0, 0). The element type
    // still follows bytesPerSample, and no reference to the image is taken.
    if (data == nullptr || lines == 0 || width == 0) {
        result = wide ? py::array(py::dtype::of<std::uint16_t>(), std::vector<py::ssize_t>{0, 0})
                      : py::array(py::dtype::of<std::uint8_t>(), std::vector<py::ssize_t>{0, 0});
        return result;
    }
    const py::dtype type = wide ? py::dtype::of<std::uint16_t>() : py::dtype::of<std::uint8_t>();
    // Passing a base object makes pybind11 refer to `data` where it lies; without one it would
    // copy the samples.
    result = py::array(type, shape, strides, data, Keeper(image));
    // The image is shared by every array over it: nobody writes through one.
    py::detail::array_proxy(result.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return result;
}

py::array Image::Samples() const {
    return SampleArray(image->data, image->numRangeLines, image->lineWidth);
}

py::object Image::ZoomSamples() const {
    // A missing zoom image gives None, whereas Samples returns an empty array when there is no
    // data.
    if (image->zoomData == nullptr || image->numZoomLines == 0 || image->zoomLineWidth == 0) {
        return py::none();
    }
    return SampleArray(image->zoomData, image->numZoomLines, image->zoomLineWidth);
}

py::object Image::ZoomWindow() const {
    if (image->zoomData == nullptr || image->numZoomLines == 0) {
        return py::none();
    }
    py::dict window;
    window["start_beam"] = image->zoomStartBeam;
    window["end_beam"] = image->zoomEndBeam;
    window["start_line"] = image->zoomStartLine;
    window["end_line"] = image->zoomEndLine;
    return window;
}

py::array_t<double> Image::Bearings() const {
    const int beams = static_cast<int>(image->lineWidth);
    // Without a table the count is forced to 0, so a null pointer is never passed along with a
    // positive number of entries.
    const int entries = image->beamInfo.bearingTable != nullptr ? image->beamInfo.numBearings : 0;
    // The same reading of the table's unit as the fan pictures use.
    const std::vector<double> radians = ovx4tool::BearingsInRadians(
        image->beamInfo.bearingTable, entries, beams, static_cast<double>(image->aperture));
    py::array_t<double> result(static_cast<py::ssize_t>(radians.size()));
    auto out = result.mutable_unchecked<1>();
    for (std::size_t i = 0; i < radians.size(); ++i) {
        out(static_cast<py::ssize_t>(i)) = radians[i] * 180.0 / kPi;
    }
    return result;
}

py::array_t<double> Image::Ranges() const {
    py::array_t<double> result(static_cast<py::ssize_t>(image->numRangeLines));
    auto out = result.mutable_unchecked<1>();
    for (unsigned int i = 0; i < image->numRangeLines; ++i) {
        out(i) = image->GetRangeLineInMetres(image->startRangeLine + i);
    }
    return result;
}

double Image::RangeMetres() const {
    return ovx4tool::ImageRange(*image);
}

py::list Image::Targets() const {
    py::list result;
    for (const CTgt& t : *image->targets) {
        py::dict d;
        d["dword0"] = t.tgtDword0;
        d["dword1"] = t.tgtDword1;
        d["double0"] = t.tgtDouble0;
        d["word0"] = t.tgtWord0;
        d["byte0"] = t.tgtByte0;
        d["byte1"] = t.tgtByte1;
        result.append(d);
    }
    return result;
}

py::array_t<std::uint8_t> Image::Fan(int width) const {
    if (width < 16 || width > 20000) {
        throw py::value_error("fan width must be 16 to 20000 pixels");
    }
    // Declared outside the block so that the picture outlives it. Rendering runs without the GIL,
    // so other Python threads can go on; no Python object may be touched until the block ends.
    std::unique_ptr<ovx4tool::IndexedPicture> picture;
    {
        py::gil_scoped_release unlocked;
        ovx4tool::FanOptions options;
        options.width = width;
        picture = std::make_unique<ovx4tool::IndexedPicture>(
            ovx4tool::RenderFan(ovx4tool::FanSourceOf(*image), options));
    }
    const int w = picture->Width();
    const int h = picture->Height();
    py::array_t<std::uint8_t> result(
        {static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(w), static_cast<py::ssize_t>(3)});
    // The new array is contiguous in row order, so one pointer moving 3 bytes per pixel fills it.
    // At width 900, pixel x = 5 of row 2 starts at byte (2 * 900 + 5) * 3 = 5415.
    std::uint8_t* out = result.mutable_data();
    const ovx4tool::Palette& palette = picture->Colours();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < w; ++x, out += 3) {
            // The picture's rows hold one palette index per pixel, which is turned into three
            // colour bytes here.
            const ovx4tool::Rgb c = palette[row[x]];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
        }
    }
    return result;
}

void BindImage(py::module_& m) {
    // The shared_ptr holder lets C++ and Python own the same Image. Properties are not cached:
    // each read calls its getter again, so a loop over bearings or ranges should keep the array it
    // got.
    py::class_<Image, std::shared_ptr<Image>>(m, "Image")
        .def_property_readonly("samples", &Image::Samples)
        .def_property_readonly("zoom_samples", &Image::ZoomSamples)
        .def_property_readonly("zoom_window", &Image::ZoomWindow)
        .def_property_readonly("bearings", &Image::Bearings)
        .def_property_readonly("ranges", &Image::Ranges)
        .def_property_readonly("range_m", &Image::RangeMetres)
        .def_property_readonly("targets", &Image::Targets)
        .def_property_readonly("ping_time_s1980", [](const Image& i) { return i.Get().pingTime; })
        .def_property_readonly("sonar_id", [](const Image& i) { return i.Get().sonarId; })
        .def_property_readonly("gain_percent",
                               [](const Image& i) { return i.Get().gainPercent.load(); })
        .def_property_readonly("bytes_per_sample",
                               [](const Image& i) { return i.Get().bytesPerSample; })
        .def_property_readonly("speed_of_sound",
                               [](const Image& i) { return i.Get().speedOfSound; })
        .def_property_readonly("aperture", [](const Image& i) { return i.Get().aperture; })
        .def("fan", &Image::Fan, py::arg("width") = 900);
}

}  // namespace ovx4py
