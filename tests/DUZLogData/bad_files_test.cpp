// The corpus of damaged DUZ files in tests/data/bad: each file gives the outcome its row of
// expected.txt names, through one reader and through a playback list alike. Damage in the middle
// of a file is crossed: the images after it stay readable and the stretch is reported.
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace {

const std::string kDir = std::string(OVX4_TEST_DATA_DIR) + "/bad/";

struct Expected {
    std::string file;
    bool opens = false;
    unsigned int images = 0;             // when it opens
    std::vector<unsigned int> recorded;  // which images of the recording they are
    unsigned int damaged = 0;            // damaged stretches crossed in the middle
    std::string error;                   // the start of the opening error otherwise
};

// "images N [recorded I,J,...] [damaged S]"
void ParseOpening(std::istringstream& fields, Expected& e) {
    fields >> e.images;
    for (unsigned int i = 0; i < e.images; ++i) {
        e.recorded.push_back(i);
    }
    std::string word;
    while (fields >> word) {
        if (word == "damaged") {
            fields >> e.damaged;
        } else if (word == "recorded") {
            std::string list;
            fields >> list;
            e.recorded.clear();
            std::istringstream numbers(list);
            for (std::string n; std::getline(numbers, n, ',');) {
                e.recorded.push_back(static_cast<unsigned int>(std::stoul(n)));
            }
        }
    }
}

std::vector<Expected> LoadTable() {
    std::vector<Expected> rows;
    std::ifstream in(kDir + "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        Expected e;
        std::string kind;
        fields >> e.file >> kind;
        if (kind == "images") {
            e.opens = true;
            ParseOpening(fields, e);
        } else {
            std::getline(fields >> std::ws, e.error);
        }
        rows.push_back(e);
    }
    return rows;
}

// The recording the corpus was made from holds images whose pings are 0.25 s apart from 1000 s.
void ExpectRecordedImage(const CTgtImg& image, unsigned int i) {
    EXPECT_DOUBLE_EQ(image.pingTime, 1000.0 + 0.25 * i) << "image " << i;
    EXPECT_EQ(image.numRangeLines, 10u) << "image " << i;
    EXPECT_EQ(image.lineWidth, 8u) << "image " << i;
    EXPECT_EQ(image.Size(), 2u) << "targets of image " << i;
}

TEST(BadFiles, EveryFileGivesItsExpectedOutcome) {
    const std::vector<Expected> table = LoadTable();
    ASSERT_GE(table.size(), 25u) << "expected.txt not found or cut short in " << kDir;
    for (const Expected& row : table) {
        SCOPED_TRACE(row.file);
        const std::string path = kDir + row.file;
        std::unique_ptr<CECD_InputFile> reader;
        std::string error;
        try {
            reader = std::make_unique<CECD_InputFile>(path.c_str());
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!row.opens) {
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(error.rfind(row.error, 0), 0u) << "error was: " << error;
            continue;
        }
        ASSERT_NE(reader, nullptr) << "error was: " << error;
        reader->WaitForFileInfo();
        ASSERT_EQ(reader->GetNumImages(), row.images);
        ASSERT_EQ(row.recorded.size(), row.images);
        const CECD_InputFile::SDamageInfo damage = reader->GetDamageInfo();
        EXPECT_EQ(damage.damagedStretches, row.damaged);
        EXPECT_EQ(damage.damageOffsets.size(), row.damaged);
        EXPECT_EQ(damage.bytesSkipped > 0, row.damaged > 0);
        CTgtImg image;
        for (unsigned int i = 0; i < row.images; ++i) {
            unsigned int interval = 0;
            ASSERT_NO_THROW(ASSERT_TRUE(reader->GetTargetImage(i, image, interval)));
            ExpectRecordedImage(image, row.recorded[i]);
        }
        unsigned int interval = 1;
        EXPECT_FALSE(reader->GetTargetImage(row.images, image, interval));
        EXPECT_EQ(interval, 0u);
    }
}

TEST(BadFiles, PlaybackListReportsUnopenableFilesAndPlaysTheRest) {
    const std::vector<Expected> table = LoadTable();
    ASSERT_FALSE(table.empty());
    std::vector<std::string> paths;
    unsigned int totalImages = 0;
    std::vector<std::string> expectedTexts;
    for (const Expected& row : table) {
        paths.push_back(kDir + row.file);
        if (row.opens) {
            totalImages += row.images;
            for (unsigned int i = 0; i < row.damaged; ++i) {
                expectedTexts.push_back("Damaged data skipped in " + kDir + row.file + " at byte ");
            }
        } else {
            expectedTexts.push_back("Error opening file " + kDir + row.file + "\n" + row.error);
        }
    }
    CECD_InputFileList::SigStatus status;
    std::vector<std::string> texts;  // emitted on the loader thread; read after it has ended
    status.connect([&](std::string text) { texts.push_back(text); });
    CECD_InputFileList list(paths, nullptr, nullptr, &status);
    list.WaitForFileListInfo();

    ASSERT_EQ(texts.size(), expectedTexts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].rfind(expectedTexts[i], 0), 0u) << texts[i];
    }
    CTgtImg image;
    unsigned int played = 0;
    for (unsigned int frame = 0; frame < totalImages + 1; ++frame) {
        unsigned int interval = 0;
        bool read = false;
        ASSERT_NO_THROW(read = list.GetTargetImage(frame, image, interval)) << "frame " << frame;
        played += read ? 1 : 0;
    }
    EXPECT_EQ(played, totalImages);
}

}  // namespace
