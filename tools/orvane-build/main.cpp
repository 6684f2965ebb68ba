// orvane-build: writes a group file, a project file or channel.lst from its JSON form.
#include "Convert.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace orvtools;

namespace {
int Usage(std::FILE* to, int status) {
    std::fprintf(to, "usage: orvane-build INPUT.json -o OUTPUT [-L DIR]...\n"
                     "Writes the file that a JSON document describes (see docs/projects.md).\n"
                     "  -o OUTPUT  the file to write (replaced atomically)\n"
                     "  -L DIR     also look in DIR for files the document names (module files\n"
                     "             whose checksum it asks for, carried copies); names count from\n"
                     "             the document's own directory first\n");
    return status;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

int main(int argc, char** argv) {
    std::string input, output;
    BuildContext context;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "-L" && i + 1 < argc) {
            context.searchDirs.push_back(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "orvane-build: unknown option %s\n", arg.c_str());
            return Usage(stderr, 2);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage(stderr, 2);
        }
    }
    if (input.empty() || output.empty()) return Usage(stderr, 2);
    context.baseDir = DirectoryOf(input);

    try {
        Bytes text;
        std::string error;
        if (!ReadWholeFile(input, &text, &error)) throw ToolError(error);
        json document;
        try {
            document = json::parse(text.begin(), text.end());
        } catch (const json::parse_error& parseError) {
            throw ToolError("not valid JSON at byte offset " + std::to_string(parseError.byte) +
                            ": " + parseError.what());
        }
        WriteFileAtomically(output, BuildFile(document, context));
    } catch (const ToolError& error) {
        std::fprintf(stderr, "orvane-build: %s: %s\n", input.c_str(), error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane-build: %s: %s\n", input.c_str(), error.what());
        return 1;
    }
    return 0;
}
