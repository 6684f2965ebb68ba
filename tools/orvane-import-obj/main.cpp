// orvane-import-obj: turns the meshes of a Wavefront OBJ file into the JSON form of a group of
// object data channels, which orvane-build makes into a group file.
#include "Items.h"
#include "JsonText.h"
#include "ObjImport.h"
#include "ToolError.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orvtools;

namespace {
// Hands the status back for main to return. Only --help passes stdout and 0; the calls for a bad
// command line pass stderr and 2, which keeps the text out of piped JSON.
int Usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: orvane-import-obj FILE.obj [-o OUTPUT] [--name POOL] [--scale S]\n"
                 "                         [--keep-handedness] [--keep-v] [--quiet]\n"
                 "Writes a group (JSON, for orvane-build) with one public object data channel per\n"
                 "object or group of the OBJ file; a mesh of more than 65536 vertices is split.\n"
                 "  -o OUTPUT          write the JSON to OUTPUT (replaced atomically)\n"
                 "  --name POOL        the group's pool name (default: the file's base name)\n"
                 "  --scale S          multiply every position by S\n"
                 "  --keep-handedness  keep z and the winding (default: mirror z, as OBJ files\n"
                 "                     are right-handed and the engine is left-handed)\n"
                 "  --keep-v           keep texture v (default: v = 1 - v)\n"
                 "  --quiet            do not report skipped statements\n");
    return status;
}

std::string BaseName(const std::string& path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    // Cuts only the last extension: "models/ship.v2.obj" gives "ship.v2". A dot at position 0 is
    // no extension, so ".obj" stays as it is.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    // The name is empty when the path is empty or ends in a separator, as in "models/".
    return name.empty() ? "mesh" : name;
}
} // namespace

int main(int argc, char** argv) {
    std::string input, output, poolName;
    ObjImportOptions options;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help ends the run at once, so arguments after it are not looked at, while an error in an
        // earlier argument is reported first.
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--keep-handedness") {
            options.keepHandedness = true;
        } else if (arg == "--keep-v") {
            options.flipV = false;
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--name" && i + 1 < argc) {
            poolName = argv[++i];
        } else if (arg == "--scale" && i + 1 < argc) {
            const char* text = argv[++i];
            // The value was taken before the test for a leading dash, so "--scale -1" reaches the
            // parser as a number and not as an option. A rejected value ends with status 2 and
            // this message alone, without the usage text.
            if (!ParseImportScale(text, &options.scale)) {
                std::fprintf(stderr, "orvane-import-obj: --scale needs a finite number other "
                                     "than 0, not \"%s\"\n", text);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "orvane-import-obj: unknown option %s\n", arg.c_str());
            return Usage(stderr, 2);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage(stderr, 2);
        }
    }
    if (input.empty()) return Usage(stderr, 2);
    // This has to follow the check for a missing input, as the default comes from its path. An
    // empty --name value also gets the default.
    if (poolName.empty()) poolName = BaseName(input);

    try {
        Bytes bytes;
        std::string error;
        // The path is added here because the handler below prints only the exception's text.
        if (!ReadWholeFile(input, &bytes, &error)) throw ToolError(input + ": " + error);
        std::vector<std::string> notes;
        const std::vector<ObjMesh> meshes =
            ReadObj(std::string(bytes.begin(), bytes.end()), input, options, &notes);
        if (!quiet)
            for (const std::string& note : notes)
                std::fprintf(stderr, "orvane-import-obj: note: %s\n", note.c_str());
        // The whole group is converted to text before any output starts, so an exception up to
        // this point leaves an existing OUTPUT as it was.
        const std::string text = CanonicalText(ObjMeshesToGroup(meshes, poolName));
        if (output.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        WriteFileAtomically(output, Bytes(text.begin(), text.end()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane-import-obj: %s\n", error.what());
        return 1;
    }
    return 0;
}
