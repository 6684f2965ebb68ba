// orvane-build: writes a group file, a project file or channel.lst from its JSON form.
#include "Convert.h"
#include "LinkCheck.h"
#include "ModuleReference.h"
#include "TypeNames.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

using namespace orvtools;

namespace {
// Hands the status back so that callers can print and leave in one statement: 0 for requested help
// on stdout, 2 for a bad command line on stderr.
int Usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: orvane-build INPUT.json -o OUTPUT [-L DIR]... [--install DIR]\n"
                 "Writes the file that a JSON document describes (see docs/projects.md).\n"
                 "  -o OUTPUT      the file to write (replaced atomically)\n"
                 "  -L DIR         also look in DIR for files the document names (module files\n"
                 "                 whose checksum it asks for, carried copies); names count from\n"
                 "                 the document's own directory first\n"
                 "  --install DIR  the installation whose channel types a group's links are\n"
                 "                 checked against (default: the one this program belongs to)\n"
                 "A group is refused when a link names a channel the group does not have, a link\n"
                 "position its parent's type does not have, or a child that position does not\n"
                 "accept; a public call whose group file is not beside it gets a warning.\n");
    return status;
}

// "a/b.json" gives "a", "b.json" gives "." and "/b.json" gives "/", so the result is never empty.
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined counts as no directory; stat follows symbolic links.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

// Exit status is 0 when the output was written, 1 when reading, building, checking or writing
// failed, and 2 for a bad command line.
int main(int argc, char** argv) {
    std::string input, output, installDir;
    BuildContext context;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "-L" && i + 1 < argc) {
            context.searchDirs.push_back(argv[++i]);
        } else if (arg == "--install" && i + 1 < argc) {
            installDir = argv[++i];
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
    // Taken from the input path, so names in the document count from its own folder and not from
    // the current directory.
    context.baseDir = DirectoryOf(input);
    if (installDir.empty()) installDir = ProgramInstallDir();
    // The installed types: their short names (a module installed after this program was built
    // names its type in its description) and their link positions.
    const bool installed = IsDirectory(installDir + "/channels");
    std::vector<std::string> notes;
    std::vector<ModuleInfo> modules;
    if (installed) modules = InspectModules(installDir, &notes);
    for (const ModuleInfo& module : modules) {
        GUID guid;
        const std::string name = ShortNameOf(module);
        // This must come before BuildFile, so that short names from descriptions are in the shared
        // table when the document is converted. A refused name keeps its earlier meaning, so the
        // result is not tested.
        if (!name.empty() && GuidFromString(module.typeGuid.c_str(), &guid)) AddTypeName(name, guid);
    }

    // The output is written as the last step in this block, so any failure before it leaves an
    // existing output file as it was.
    try {
        Bytes text;
        std::string error;
        if (!ReadWholeFile(input, &text, &error)) throw ToolError(error);
        json document;
        try {
            document = json::parse(text.begin(), text.end());
        } catch (const json::parse_error& parseError) {
            // Rethrown as ToolError so that the message carries the byte offset and goes through
            // the same handler as the other failures.
            throw ToolError("not valid JSON at byte offset " + std::to_string(parseError.byte) +
                            ": " + parseError.what());
        }
        // Built before the links are checked: a document that cannot be converted at all fails
        // here, without link findings. The bytes stay in memory until the check has passed.
        const Bytes bytes = BuildFile(document, context);
        // Other kinds skip the link check. A missing "kind" reads as an empty string and so skips
        // it too.
        if (document.value("kind", "") == "group") {
            LinkCheckContext check;
            // Null stands for "no installation to check against", which differs from an empty list
            // of modules; the warning tells the user which checks are left out.
            check.modules = installed ? &modules : nullptr;
            if (!installed)
                std::fprintf(stderr,
                             "orvane-build: %s: warning: %s has no channels folder: link "
                             "positions and child types are not checked\n",
                             input.c_str(), installDir.c_str());
            check.installDir = installDir;
            check.outputFile = output;
            check.inputFile = input;
            const LinkFindings findings = CheckGroupLinks(document, check);
            for (const std::string& warning : findings.warnings)
                std::fprintf(stderr, "orvane-build: %s: warning: %s\n", input.c_str(),
                             warning.c_str());
            for (const std::string& failure : findings.errors)
                std::fprintf(stderr, "orvane-build: %s: %s\n", input.c_str(), failure.c_str());
            // Warnings alone do not stop the build. Errors do, but only after all of them have
            // been printed, so that a user can correct them in one go. One error reads "1 link
            // refused", two read "2 links refused".
            if (!findings.errors.empty()) {
                std::fprintf(stderr, "orvane-build: %s: not built: %zu link%s refused\n",
                             input.c_str(), findings.errors.size(),
                             findings.errors.size() == 1 ? "" : "s");
                return 1;
            }
        }
        WriteFileAtomically(output, bytes);
    } catch (const ToolError& error) {
        std::fprintf(stderr, "orvane-build: %s: %s\n", input.c_str(), error.what());
        return 1;
    } catch (const std::exception& error) {
        // Catches what is not a ToolError, such as the JSON library's type error when a value has
        // an unexpected type. The ToolError handler has to stand first because that class also
        // derives from std::exception.
        std::fprintf(stderr, "orvane-build: %s: %s\n", input.c_str(), error.what());
        return 1;
    }
    return 0;
}
