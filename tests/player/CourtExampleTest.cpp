// The court example (the first project of the docs): the arrow keys steer the ball, and the walls stop it.
#include "PngImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace orvtest;

namespace {

// The mean column of the ball's orange pixels in a picture of the court.
double BallColumn(const PngPicture& picture) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
            // Orange means red well above green and green above blue: (230, 140, 40) passes, while
            // white fails because 255 is not above 255 + 40.
            if (r > 120 && r > g + 40 && g > b + 20) {
                sum += x;
                ++count;
            }
        }
    // -1 cannot be a column, so a picture without the ball fails the check on the start position.
    return count ? sum / count : -1;
}

TEST(CourtExampleTest, ArrowKeysSteerTheBallUntilAWallStopsIt) {
    TempDir dir, registry;
    // No release follows, so the key stays down for the whole run.
    std::ofstream(dir.File("right.txt")) << "frame 0 key down RIGHT\n";
    std::ofstream(dir.File("none.txt")) << "# no keys\n";
    auto shoot = [&](const std::string& input, const char* frames) {
        // The frame count is part of the name, so the 50 and 60 frame runs keep separate pictures.
        const std::string file = dir.File(input + frames + ".png");
        EXPECT_EQ(RunProgram(StageDir() + "/orvane-play",
                             {"--quiet", "--headless", "--window", "160x120", "--fixed-step", "16",
                              "--frames", frames, "--input", dir.File(input + ".txt"),
                              "--screenshot", file, StageDir() + "/examples/court/court.orv"},
                             registry.Path()),
                  0);
        PngPicture picture;
        std::string error;
        EXPECT_TRUE(LoadPng(file, &picture, &error)) << error;
        return picture;
    };
    const PngPicture still = shoot("none", "20");
    // With the fixed step of 16, these runs differ just in length. A ball still moving at frame 50
    // would be elsewhere ten frames later, so equal pictures mean it has stopped.
    const PngPicture moved = shoot("right", "50");
    const PngPicture later = shoot("right", "60");
    const double start = BallColumn(still);
    ASSERT_GT(start, 0) << "the ball is drawn";
    // Equal pictures alone would also fit a ball that never moved, hence the demand for more than
    // 20 of the 160 columns.
    EXPECT_GT(BallColumn(moved), start + 20) << "the ball went right";
    EXPECT_EQ(moved.pixels, later.pixels) << "the wall stopped it";
}

} // namespace
