// orvane-dump: shows a group file, a project file or channel.lst as canonical JSON.
#include "Convert.h"
#include "JsonText.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace orvtools;

namespace {
// Returns the given status so that main can print the text and leave in one statement: help goes
// to stdout with 0, a bad command line to stderr with 2.
int Usage(std::FILE* to, int status) {
    std::fprintf(to, "usage: orvane-dump FILE [-o OUTPUT] [--quiet]\n"
                     "Writes the JSON form of a group file (.cgr), a project file (.orv) or a\n"
                     "channel catalogue (channel.lst) to standard output or to OUTPUT.\n"
                     "  -o OUTPUT  write the JSON to OUTPUT (replaced atomically)\n"
                     "  --quiet    do not report parts of the file that were kept as items\n");
    return status;
}
} // namespace

// Exits with 0 on success, 1 when reading, converting or writing fails, and 2 for a bad command
// line.
int main(int argc, char** argv) {
    std::string input, output;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "-o" && i + 1 < argc) {
            // Takes the next argument whatever it looks like, so "-o --quiet" names a file
            // "--quiet". A trailing -o has no value and ends up as an unknown option below.
            output = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "orvane-dump: unknown option %s\n", arg.c_str());
            return Usage(stderr, 2);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage(stderr, 2);
        }
    }
    if (input.empty()) return Usage(stderr, 2);

    try {
        Bytes bytes;
        std::string error;
        // The message is thrown without the path, because the handlers below put the input name in
        // front.
        if (!ReadWholeFile(input, &bytes, &error)) throw ToolError(error);
        std::vector<std::string> notes;
        const json document = DumpFile(bytes, &notes);
        // Notes go to stderr, so JSON sent to stdout can still be piped.
        if (!quiet)
            for (const std::string& note : notes)
                std::fprintf(stderr, "orvane-dump: %s: note: %s\n", input.c_str(), note.c_str());
        const std::string text = CanonicalText(document);
        if (output.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            // stdout is buffered, so a write error may show only at this flush.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        WriteFileAtomically(output, Bytes(text.begin(), text.end()));
    } catch (const ToolError& error) {
        std::fprintf(stderr, "orvane-dump: %s: %s\n", input.c_str(), error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane-dump: %s: %s\n", input.c_str(), error.what());
        return 1;
    }
    return 0;
}
