#pragma once
// The command line of orvane-play.
#include <optional>
#include <string>

struct PlayerOptions {
    std::string project;
    std::optional<long> frames;
    bool headless = false;
    bool headlessForced = false;
    int width = 640;
    int height = 480;
    std::optional<unsigned> fixedStep;
    bool allowInstall = false;
    std::string installDir;
    std::string registryKey = "Software\\Orvane\\Player";
    std::string logFile;
    bool appendLog = false;
    std::string traceFile;
    bool profile = false; // print the costliest channels at exit
    std::string inputFile;
    std::string screenshotFile;
    bool quiet = false;
    bool help = false;
    // The graphics device: "opengl", "software" or "null"; empty for the default (the setting
    // ORVANE_DEVICE, else OpenGL where a context can be made).
    std::string device;
    // Whether a window's presentation waits for the display's refresh (default on).
    bool vsync = true;
};

// Parses argv; false with a message in `error` for a malformed command line.
bool ParsePlayerOptions(int argc, char** argv, PlayerOptions* options, std::string* error);

extern const char* const kPlayerUsage;
