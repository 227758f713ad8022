// Writes what the C++ DUZ reader gives for every image of a file, for the Python tests to compare
// with: OUT/images.txt with one line per image (number, sonar id, ping time, lines, beams, bytes
// per sample, range of the last line, bearing table entries) and OUT/<number>.samples with the
// raw samples, row after row.
// Usage: dump_images FILE OUT
#include <cstdio>
#include <exception>
#include <string>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dump_images FILE OUT\n");
        return 2;
    }
    try {
        CECD_InputFile reader(argv[1]);
        reader.WaitForFileInfo();
        const std::string out = argv[2];
        std::FILE* list = std::fopen((out + "/images.txt").c_str(), "w");
        if (list == nullptr) {
            std::perror("images.txt");
            return 1;
        }
        CTgtImg image;
        for (unsigned int i = 0; i < reader.GetNumImages(); ++i) {
            unsigned int interval = 0;
            if (!reader.GetTargetImage(i, image, interval)) {
                std::fprintf(stderr, "image %u not readable\n", i);
                return 1;
            }
            const unsigned int bps = image.bytesPerSample == 0 ? 1 : image.bytesPerSample;
            std::fprintf(
                list, "%u %u %.17g %u %u %u %.17g", i, image.sonarId, image.pingTime,
                image.numRangeLines, image.lineWidth, bps,
                image.GetRangeLineInMetres(image.startRangeLine + image.numRangeLines - 1));
            const int entries = image.beamInfo.bearingTable ? image.beamInfo.numBearings : 0;
            for (int b = 0; b < entries; ++b) {
                std::fprintf(list, " %.17g", image.beamInfo.bearingTable[b]);
            }
            std::fprintf(list, "\n");
            std::FILE* samples =
                std::fopen((out + "/" + std::to_string(i) + ".samples").c_str(), "wb");
            const std::size_t bytes =
                static_cast<std::size_t>(image.numRangeLines) * image.lineWidth * bps;
            if (samples == nullptr ||
                (bytes > 0 && std::fwrite(image.data, 1, bytes, samples) != bytes)) {
                std::perror("samples");
                return 1;
            }
            std::fclose(samples);
        }
        std::fclose(list);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dump_images: %s\n", e.what());
        return 1;
    }
    return 0;
}
