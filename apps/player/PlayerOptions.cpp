/*
 * Turns the player's command line into a PlayerOptions and holds the help text that describes it.
 * The arguments are read once from left to right; an option with a value takes the next argument,
 * and the one argument that is no option becomes the project. Values are checked before they are
 * stored, and the first mistake ends the parse with a message in the caller's error string.
 * Options read before the mistake stay stored, so the result is to be used only after a true
 * return. A repeated option overwrites its earlier value.
 */
#include "PlayerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The extern declaration in PlayerOptions.h gives this constant external linkage; a const pointer
// at namespace scope would otherwise be private to this file. The window size and settings key
// named in the text repeat the initial values in PlayerOptions, so a change to one has to be made
// in both.
const char* const kPlayerUsage =
    "usage: orvane-play [options] PROJECT.orv\n"
    "\n"
    "Runs an Orvane project: loads it, then runs the engine frame by frame.\n"
    "\n"
    "  --frames N          stop after N frames (headless default: 300)\n"
    "  --headless          run without a window (the default when there is no display)\n"
    "  --window WxH        size of the window (default 640x480)\n"
    "  --fixed-step MS     the engine clock advances MS milliseconds per frame, so that\n"
    "                      runs are reproducible\n"
    "  --allow-install     agree to install channel modules and libraries that the\n"
    "                      project carries (otherwise headless runs refuse)\n"
    "  --install-dir DIR   installation to run (default: the one this program is in)\n"
    "  --registry-key KEY  settings key (default Software\\Orvane\\Player)\n"
    "  --log FILE          write every engine message to FILE (- for standard error),\n"
    "                      starting the file anew\n"
    "  --log-append        with --log: add to the file instead\n"
    "  --trace FILE        write a Chrome trace (JSON) of the graph evaluation\n"
    "  --profile           at exit, print the channels that cost the most time per frame\n"
    "  --input FILE        play the keyboard, mouse and joystick input scripted in FILE\n"
    "  --screenshot FILE   save the last presented frame as a PNG picture\n"
    "  --device NAME       graphics device: opengl, software or null (default: the\n"
    "                      setting ORVANE_DEVICE, else opengl where an OpenGL context\n"
    "                      can be made, headless through EGL, otherwise software)\n"
    "  --vsync on|off      whether a window waits for the display's refresh (default on)\n"
    "  --quiet             print no summary, and no errors, warnings or notices on\n"
    "                      standard error (the log still gets them)\n"
    "  --help              show this text\n"
    "\n"
    "Exit status: 0 success; 1 the project could not be read; 2 the project needs a\n"
    "newer engine or missing modules; 3 no project chosen; 4 the start group could not\n"
    "be loaded; 5 the engine could not start; 64 bad command line.\n";

namespace {
// Accepts a whole decimal number of at least minimum and writes *value only on success. Empty text
// is refused first, since strtol would turn it into 0 with nothing left over.
bool ParseNumber(const char* text, long minimum, long* value) {
    if (!text || !*text) return false;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // *end is the first character not read: "12x" stops at the x and is refused.
    if (errno || *end || v < minimum) return false;
    *value = v;
    return true;
}
} // namespace

bool ParsePlayerOptions(int argc, char** argv, PlayerOptions* o, std::string* error) {
    // Takes i by reference and moves it onto the value, so the loop's own step goes on to the next
    // option. The value may look like anything: "--log -" works, and "--log --quiet" names a file
    // "--quiet".
    auto need = [&](int& i, const char* option) -> const char* {
        if (i + 1 >= argc) {
            *error = std::string(option) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a later mistake still returns false, with help
            // already set.
            o->help = true;
        } else if (arg == "--frames") {
            const char* v = need(i, "--frames");
            if (!v) return false;
            // 0 is a valid count; frames is optional, so it stays distinct from the option not
            // being given.
            if (!ParseNumber(v, 0, &number)) {
                *error = "--frames wants a number of frames, not '" + std::string(v) + "'";
                return false;
            }
            o->frames = number;
        } else if (arg == "--headless") {
            o->headless = true;
            o->headlessForced = true;
        } else if (arg == "--window") {
            const char* v = need(i, "--window");
            if (!v) return false;
            int w = 0, h = 0;
            char extra = 0;
            // The trailing %c catches leftovers: "640x480" fills two fields and passes, "640x480p"
            // fills three and "640" only one, and both are refused.
            if (std::sscanf(v, "%dx%d%c", &w, &h, &extra) != 2 || w < 16 || h < 16 || w > 8192 ||
                h > 8192) {
                *error = "--window wants WIDTHxHEIGHT (16 to 8192), not '" + std::string(v) + "'";
                return false;
            }
            o->width = w;
            o->height = h;
        } else if (arg == "--fixed-step") {
            const char* v = need(i, "--fixed-step");
            if (!v) return false;
            // The range is checked while the number is still a long, so the cast to unsigned below
            // cannot change it.
            if (!ParseNumber(v, 1, &number) || number > 60000) {
                *error =
                    "--fixed-step wants milliseconds (1 to 60000), not '" + std::string(v) + "'";
                return false;
            }
            o->fixedStep = static_cast<unsigned>(number);
        } else if (arg == "--allow-install") {
            o->allowInstall = true;
        } else if (arg == "--install-dir") {
            const char* v = need(i, "--install-dir");
            if (!v) return false;
            o->installDir = v;
        } else if (arg == "--registry-key") {
            const char* v = need(i, "--registry-key");
            if (!v) return false;
            o->registryKey = v;
        } else if (arg == "--log") {
            const char* v = need(i, "--log");
            if (!v) return false;
            o->logFile = v;
        } else if (arg == "--log-append") {
            o->appendLog = true;
        } else if (arg == "--trace") {
            const char* v = need(i, "--trace");
            if (!v) return false;
            o->traceFile = v;
        } else if (arg == "--profile") {
            o->profile = true;
        } else if (arg == "--input") {
            const char* v = need(i, "--input");
            if (!v) return false;
            o->inputFile = v;
        } else if (arg == "--screenshot") {
            const char* v = need(i, "--screenshot");
            if (!v) return false;
            o->screenshotFile = v;
        } else if (arg == "--device") {
            const char* v = need(i, "--device");
            if (!v) return false;
            // The names are matched exactly, case included; without this option the device string
            // is left as the caller set it.
            if (std::strcmp(v, "opengl") != 0 && std::strcmp(v, "software") != 0 &&
                std::strcmp(v, "null") != 0) {
                *error = "--device wants opengl, software or null, not '" + std::string(v) + "'";
                return false;
            }
            o->device = v;
        } else if (arg == "--vsync") {
            const char* v = need(i, "--vsync");
            if (!v) return false;
            if (std::strcmp(v, "on") != 0 && std::strcmp(v, "off") != 0) {
                *error = "--vsync wants on or off, not '" + std::string(v) + "'";
                return false;
            }
            // Only "on" and "off" get this far, so anything but "on" means off.
            o->vsync = std::strcmp(v, "on") == 0;
        } else if (arg == "--quiet") {
            o->quiet = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            *error = "unknown option " + arg;
            return false;
        } else if (o->project.empty()) {
            // A lone "-" also lands here, because the test for unknown options lets it through.
            o->project = arg;
        } else {
            *error = "more than one project given ('" + o->project + "' and '" + arg + "')";
            return false;
        }
    }
    // The limit counts bytes: 259 pass, 260 do not.
    if (o->project.size() > 259) {
        *error = "the project path is longer than 259 characters";
        return false;
    }
    // A missing project is no error here; the caller finds project empty and decides what to do.
    return true;
}
