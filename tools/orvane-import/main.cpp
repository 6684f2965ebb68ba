// orvane-import: turns a model file (glTF 2.0, OBJ with MTL, FBX, Collada, PLY, STL and the other
// formats the Open Asset Import Library reads) into the JSON form of a group, which orvane-build
// makes into a group file, and writes the model's pictures beside it as PNG files.
#include "AssimpImport.h"
#include "Items.h"
#include "JsonText.h"
#include "ToolError.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace orvtools;
namespace fs = std::filesystem;

namespace {
// Prints the help to the given stream and passes the status through, so main can use it directly
// in a return statement.
int Usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: orvane-import MODEL -o OUTPUT.group.json [--name POOL] [--scale S]\n"
                 "                     [--keep-handedness] [--keep-v] [--textures DIR]\n"
                 "                     [--viewer VIEWER.group.json --model-file FILE.cgr] [--quiet]\n"
                 "Writes a group (JSON, for orvane-build): one public object data channel per mesh\n"
                 "(split above 65536 vertices), an object part per mesh with its material and\n"
                 "texture, a motion channel per node and a public object channel per node with\n"
                 "meshes. The model's pictures are written as PNG files beside OUTPUT.\n"
                 "  --name POOL        the group's pool name (default: the model's base name)\n"
                 "  --scale S          multiply every position by S\n"
                 "  --keep-handedness  keep z and the winding (default: mirror z, as the model\n"
                 "                     formats are right-handed and the engine is left-handed)\n"
                 "  --keep-v           keep texture v (default: v = 1 - v)\n"
                 "  --textures DIR     write the pictures to DIR instead (where the group file goes)\n"
                 "  --viewer FILE      also write a group that shows the model, calling the model's\n"
                 "                     group file FILE.cgr named with --model-file (relative to it)\n"
                 "  --quiet            do not report what is skipped\n"
                 "Nothing is written when the model cannot be read.\n");
    return status;
}

// Gives the default pool name: the last path component without its final extension, so
// "scenes/tower.old.fbx" becomes "tower.old". Both slash kinds count as separators on every
// platform. A leading dot is kept, and a path ending in a separator gives "model".
std::string BaseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "model" : name;
}
} // namespace

// Works in three steps: parse and check the arguments, import the model into memory, then write
// the pictures, the optional viewer group and the main group. The status is 2 for a bad command
// line and 1 for an exception in the later steps.
int main(int argc, char** argv) {
    std::string input, output, poolName, textureDir, viewer, modelFile;
    ModelImportOptions options;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option that takes a value tests this first. As the last argument such an option
        // matches none of those branches and is reported as unknown, so argv[++i] never goes past
        // the arguments.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--keep-handedness") {
            options.keepHandedness = true;
        } else if (arg == "--keep-v") {
            options.flipV = false;
        } else if (arg == "-o" && hasValue) {
            output = argv[++i];
        } else if (arg == "--name" && hasValue) {
            poolName = argv[++i];
        } else if (arg == "--textures" && hasValue) {
            textureDir = argv[++i];
        } else if (arg == "--viewer" && hasValue) {
            viewer = argv[++i];
        } else if (arg == "--model-file" && hasValue) {
            modelFile = argv[++i];
        } else if (arg == "--scale" && hasValue) {
            const char* text = argv[++i];
            // The parser stores the number straight into the options that are later passed to the
            // import.
            if (!ParseImportScale(text, &options.scale)) {
                std::fprintf(stderr, "orvane-import: --scale needs a finite number other than 0, "
                                     "not \"%s\"\n", text);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "orvane-import: unknown option %s\n", arg.c_str());
            return Usage(stderr, 2);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage(stderr, 2);
        }
    }
    // OUTPUT is required here and there is no fallback to stdout; its directory is also the
    // default place for the pictures.
    if (input.empty() || output.empty()) return Usage(stderr, 2);
    // The viewer group calls the model's group file by name, and that name can't be derived from
    // OUTPUT, which is the JSON and not the built file. The reverse is accepted: --model-file
    // without --viewer has no effect.
    if (!viewer.empty() && modelFile.empty()) {
        std::fprintf(stderr, "orvane-import: --viewer needs --model-file\n");
        return 2;
    }
    if (poolName.empty()) poolName = BaseName(input);
    if (textureDir.empty()) {
        // "out/ship.group.json" gives "out", while a bare "ship.group.json" has an empty parent
        // path and so needs the "." below to mean the current directory.
        textureDir = fs::path(output).parent_path().string();
        if (textureDir.empty()) textureDir = ".";
    }

    try {
        std::vector<std::string> notes;
        // The result holds both the group and the encoded pictures, so an exception thrown here
        // ends the run with no file written.
        const ImportedModel model = ImportModelFile(input, poolName, options, &notes);
        if (!quiet)
            for (const std::string& note : notes)
                std::fprintf(stderr, "orvane-import: note: %s: %s\n", input.c_str(), note.c_str());
        // Everything is read and converted before the first file is written.
        for (const ModelTexture& texture : model.textures)
            WriteFileAtomically((fs::path(textureDir) / texture.fileName).string(),
                                Bytes(texture.png.begin(), texture.png.end()));
        // The viewer is built from the same model and pool name as the main group, so the two must
        // stay in step. Its text has its own scope, apart from the main group's text below.
        if (!viewer.empty()) {
            const std::string text = CanonicalText(ViewerGroup(model, poolName, modelFile));
            WriteFileAtomically(viewer, Bytes(text.begin(), text.end()));
        }
        const std::string text = CanonicalText(model.group);
        // The main group comes last, so when writing a picture or the viewer throws, an existing
        // OUTPUT is left as it was. Files written before the exception stay in place.
        WriteFileAtomically(output, Bytes(text.begin(), text.end()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane-import: %s\n", error.what());
        return 1;
    }
    return 0;
}
