// orvane-catalog: lists the channel catalogue of an installation without starting an engine.
//
// An engine started on the installation would rewrite channel.lst when it shuts down; a
// listing must not change what it lists. So the catalogue is rebuilt here the way the engine
// builds it, read-only: the cached channel.lst first (dropped, as the engine drops it, when it
// was written for another directory), then every module file in the channels tree that the
// cache does not name, asked for its type through its GetType export.
#include "Convert.h"
#include "InputScript.h"
#include "ModuleReference.h"
#include "Records.h"
#include "StateFolder.h"
#include "ReferenceText.h"
#include "TypeNames.h"

#include <dlfcn.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace orvtools;

namespace {

// One catalogue row from either source. `file` keeps the path as its source gave it, so a cached
// one may be relative or use backslashes; `onDisk` is worked out separately. A slot of -1 means
// not yet assigned.
struct Entry {
    int slot = -1;
    std::string typeGuid, baseGuid, name;
    int version[3] = {0, 0, 0};
    std::string file;
    bool onDisk = false;
    std::string source; // "cache" or "scan"
};

// Notes are gathered beside the entries instead of being printed at once, so that both the table
// and the JSON output can carry them.
struct Catalogue {
    std::vector<Entry> entries;
    std::vector<std::string> notes;
};

bool Exists(const std::string& path) {
    struct stat st {};
    // Only regular files count; a directory with the right name gives false.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works on its own copy, so the caller's path keeps its backslashes: "channels\a.so" comes back as
// "channels/a.so".
std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Resolves symbolic links and relative parts. If that fails the path is returned unchanged, so
// callers get a usable string either way.
std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    return path;
}

// The slots and entries of channel.lst, when it exists and belongs to this installation.
void ReadCache(const std::string& installDir, Catalogue* catalogue) {
    // The engine keeps it in the user's cache folder when the installation is not writable.
    const std::string path = EngineStateFolder(installDir.c_str()) + "/channel.lst";
    // A missing cache is a normal state: it leaves a note and no entries, and Scan then fills the
    // catalogue from slot 0.
    if (!Exists(path)) {
        catalogue->notes.push_back("no channel.lst: the engine builds the catalogue by scanning");
        return;
    }
    Bytes bytes;
    std::string error;
    json list;
    std::vector<std::string> notes;
    try {
        if (!ReadWholeFile(path, &bytes, &error)) throw ToolError(error);
        list = DumpFile(bytes, &notes);
    } catch (const ToolError& failure) {
        // An unreadable cache is reported as a note and not as a failure, so the listing goes on
        // with the scan.
        catalogue->notes.push_back("channel.lst is unreadable (" + std::string(failure.what()) +
                                   "): the engine ignores it");
        return;
    }
    if (list.value("kind", "") != "channel-list" || !list.contains("entries")) {
        catalogue->notes.push_back("channel.lst is not a catalogue the engine can read");
        return;
    }
    // `list` is not const, so a missing "installDir" is inserted as null instead of throwing. The
    // string test then treats it like a cache written for another directory.
    const json& dir = list["installDir"];
    // This is a text comparison that ignores only letter case, so installDir must already be
    // absolute; main resolves it before calling.
    if (!dir.is_string() || strcasecmp(dir.get<std::string>().c_str(), installDir.c_str()) != 0) {
        catalogue->notes.push_back("channel.lst was written for " + dir.dump() +
                                   ": the engine drops it and scans again");
        return;
    }
    for (const json& item : list["entries"]) {
        Entry entry;
        // The slot comes from the record itself, not from its position in the list, so gaps are
        // kept.
        entry.slot = item["index"].get<int>();
        const json& type = item["type"];
        entry.typeGuid = type["type"].get<std::string>();
        entry.baseGuid = type["baseType"].get<std::string>();
        // A name that was not decoded as text shows as "?", which keeps the entry in the listing.
        entry.name = type["name"].is_string() ? type["name"].get<std::string>() : "?";
        for (int k = 0; k < 3; ++k)
            entry.version[k] = type["version"][k].get<int>();
        entry.file = item["file"].is_string() ? item["file"].get<std::string>() : "";
        std::string file = Native(entry.file);
        // Relative paths count from the installation: with installDir "/opt/x", "channels\a.so" is
        // looked up as "/opt/x/channels/a.so". This local copy serves the disk test alone;
        // entry.file stays as stored.
        if (!file.empty() && file[0] != '/') file = installDir + "/" + file;
        entry.onDisk = !entry.file.empty() && Exists(file);
        entry.source = "cache";
        // A record with a slot already used replaces that slot's entry.
        auto same = std::find_if(catalogue->entries.begin(), catalogue->entries.end(),
                                 [&](const Entry& e) { return e.slot == entry.slot; });
        // Replacing in place keeps slots unique, which the free-slot search and the final sort in
        // Scan build on.
        if (same != catalogue->entries.end())
            *same = entry;
        else
            catalogue->entries.push_back(entry);
    }
}

// The interface version (the middle version value) the engine accepts.
constexpr int kInterfaceVersion = 43;

// GetType answers a pointer to the module's 132-byte type record, laid out in memory as in
// channel.lst; it is copied and decoded as bytes, so the tool needs no engine code.
using GetTypeFunction = const void* (*)();

// Loads the module into this process, so its initialisers run. On success `type` has the keys that
// Scan reads: type, baseType, name and version. On failure `error` holds the reason, without the
// file name, which the caller adds.
bool ReadModuleType(const std::string& file, json* type, std::string* error) {
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not later
    // inside the call. RTLD_LOCAL keeps one module's symbols from being used to resolve those of
    // modules loaded after it.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror may return null, and a std::string must not be assigned from a null pointer.
        const char* why = dlerror();
        *error = why ? why : "cannot be loaded";
        return false;
    }
    auto getType = reinterpret_cast<GetTypeFunction>(dlsym(module, "GetType"));
    const void* reported = getType ? getType() : nullptr;
    Bytes record(132);
    // The copy has to be made before dlclose, because the record lies in the module's own memory,
    // which may be unmapped then.
    if (reported) std::memcpy(record.data(), reported, record.size());
    dlclose(module);
    // Covers both a missing export and one that answered null; the module has been closed by this
    // point on either path.
    if (!reported) {
        *error = "has no GetType";
        return false;
    }
    record[79] = 0; // the engine cuts the name to its field
    if (!DecodeRecord(ChannelTypeRecord(), record, type)) {
        *error = "its type record cannot be read";
        return false;
    }
    return true;
}

// Adds the modules that the cache did not supply. It must run after ReadCache, since cached
// entries decide which files are skipped, which types are taken and which slots are free.
void Scan(const std::string& installDir, Catalogue* catalogue) {
    for (const std::string& file : ListModuleFiles(installDir)) {
        const bool known =
            std::any_of(catalogue->entries.begin(), catalogue->entries.end(), [&](const Entry& e) {
                // An entry whose file is gone does not hide a module here. Slashes are made
                // uniform and letter case is ignored, as the cache may spell the path differently.
                return e.onDisk && strcasecmp(Native(e.file).c_str(), file.c_str()) == 0;
            });
        if (known) continue;
        json type;
        std::string error;
        if (!ReadModuleType(file, &type, &error)) {
            // One module that cannot be read costs a note; the scan goes on with the next file.
            catalogue->notes.push_back(file + ": " + error);
            continue;
        }
        // Only the middle value decides: 1.43.7 passes, while 1.42.0 gets a note and no entry.
        const int interfaceVersion = type["version"][1].get<int>();
        if (interfaceVersion != kInterfaceVersion) {
            catalogue->notes.push_back(file + ": interface version " +
                                       std::to_string(interfaceVersion) + ", not " +
                                       std::to_string(kInterfaceVersion) + ": not catalogued");
            continue;
        }
        Entry entry;
        entry.typeGuid = type["type"].get<std::string>();
        // A module that reports the null GUID is left out without a note. Testing this before the
        // search for an owner keeps such modules from being reported as duplicates of each other.
        if (entry.typeGuid == GuidToString(GUID_NULL)) continue;
        const auto owner =
            std::find_if(catalogue->entries.begin(), catalogue->entries.end(),
                         [&](const Entry& e) { return e.typeGuid == entry.typeGuid; });
        // The first entry with a type keeps it, so a cached one wins over a scanned file even when
        // the cached file is no longer on disk. The note names the file that holds the type.
        if (owner != catalogue->entries.end()) {
            catalogue->notes.push_back(file + ": its type is already catalogued from " +
                                       owner->file);
            continue;
        }
        entry.baseGuid = type["baseType"].get<std::string>();
        entry.name = type["name"].is_string() ? type["name"].get<std::string>() : "?";
        for (int k = 0; k < 3; ++k)
            entry.version[k] = type["version"][k].get<int>();
        entry.file = file;
        entry.onDisk = true;
        entry.source = "scan";
        // The first free slot, as the engine's AddItem gives it.
        int slot = 0;
        // With slots 0, 1 and 3 taken, the next module gets 2 and the one after it gets 4. Each
        // new entry is added before the next search, so its slot counts as used.
        while (std::any_of(catalogue->entries.begin(), catalogue->entries.end(),
                           [&](const Entry& e) { return e.slot == slot; }))
            ++slot;
        entry.slot = slot;
        catalogue->entries.push_back(entry);
    }
    // Cached entries arrive in record order and scanned ones fill gaps, so the list is in slot
    // order only after this sort. Slots are unique, so no ties arise.
    std::sort(catalogue->entries.begin(), catalogue->entries.end(),
              [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
}

int Usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: orvane-catalog [INSTALL_DIR] [--json]\n"
                 "       orvane-catalog [--install DIR] TYPE\n"
                 "       orvane-catalog [--install DIR] --reference [-o FILE]\n"
                 "Lists the channel types of an installation (by default the one this program\n"
                 "belongs to): slot, type GUID, name, version, module file and whether the file\n"
                 "is on disk, from channel.lst and a scan of the channels folder.\n"
                 "With TYPE (a short name such as motion, a type GUID, a display name or a module\n"
                 "file name) it prints that type's reference: its value, link positions, record\n"
                 "blocks. --reference writes the reference of every type (docs/channels.md) to\n"
                 "standard output or FILE. Nothing in the installation is changed.\n");
    return status;
}

// Reads every module's declarations, and adds the short names their descriptions give.
ReferenceInput LoadReference(const std::string& installDir) {
    // Fills the input for both the full document and a single section. Names are added here,
    // before any text is made, so that the reference can show them.
    ReferenceInput input;
    std::vector<std::string> notes;
    input.modules = InspectModules(installDir, &notes);
    for (const ModuleInfo& module : input.modules) {
        GUID guid;
        const std::string name = ShortNameOf(module);
        // Without a name or a readable GUID there is nothing to add, but the module stays in
        // input.modules and so in the reference.
        if (name.empty() || !GuidFromString(module.typeGuid.c_str(), &guid)) continue;
        AddTypeName(name, guid);
        const json& d = module.description;
        // The tests run from the outside in: `at` throws on a missing key and `get` on a wrong
        // type, so each is reached only after its check. The names are compared exactly, so a
        // difference in letter case is also noted.
        if (d.is_object() && d.contains("shortName") && d.at("shortName").is_string() &&
            d.at("shortName").get<std::string>() != name)
            notes.push_back(module.descriptionFile + ": the short name \"" +
                            d.at("shortName").get<std::string>() + "\" differs from the built-in \"" +
                            name + "\", which is used");
    }
    input.keyNames = KeyNames();
    // Notes go to stderr because the reference text may be going to stdout, where they would end
    // up inside the Markdown.
    for (const std::string& note : notes)
        std::fprintf(stderr, "orvane-catalog: %s\n", note.c_str());
    return input;
}

} // namespace

// Has two modes: reference text when a type or --reference is given, otherwise the catalogue
// listing. Exit status is 0 on success, 1 when the directory, type or output fails, and 2 for a
// bad command line.
int main(int argc, char** argv) {
    std::string installDir, typeName, output;
    bool asJson = false, reference = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        struct stat st {};
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "--json") {
            asJson = true;
        } else if (arg == "--reference") {
            reference = true;
        } else if ((arg == "--install" || arg == "-o") && i + 1 < argc) {
            (arg == "-o" ? output : installDir) = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            // Also reached by --install or -o as the last argument, since the branch above
            // requires a value to follow.
            return Usage(stderr, 2);
        } else if (installDir.empty() && typeName.empty() && stat(arg.c_str(), &st) == 0 &&
                   S_ISDIR(st.st_mode)) {
            // A bare argument counts as the installation only while neither a directory nor a type
            // has been given and it names an existing directory. So "motion" is read as a type
            // unless the current directory has a folder of that name.
            installDir = arg;
        } else if (typeName.empty()) {
            typeName = arg;
        } else {
            return Usage(stderr, 2);
        }
    }
    if (installDir.empty()) installDir = ProgramInstallDir();
    struct stat st {};
    if (stat(installDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "orvane-catalog: %s: not a directory\n", installDir.c_str());
        return 1;
    }
    // Done after the directory test, so that the error message shows the path as the user typed
    // it. The resolved form is what ReadCache compares with the directory stored in channel.lst.
    installDir = Absolute(installDir);

    // --reference takes precedence over a type given with it, and --json has no effect in this
    // mode.
    if (reference || !typeName.empty()) {
        const ReferenceInput input = LoadReference(installDir);
        std::string text;
        if (reference) {
            text = ReferenceDocument(input);
        } else {
            // The pointer refers to an element of input.modules, so `input` must stay alive and
            // unchanged until the section has been made.
            const ModuleInfo* module = FindModule(input.modules, typeName);
            if (!module) {
                std::fprintf(stderr,
                             "orvane-catalog: no installed channel type is called \"%s\" "
                             "(orvane-catalog lists them)\n",
                             typeName.c_str());
                return 1;
            }
            text = ReferenceSection(*module, input);
        }
        if (output.empty()) {
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        try {
            WriteFileAtomically(output, Bytes(text.begin(), text.end()));
        } catch (const ToolError& error) {
            std::fprintf(stderr, "orvane-catalog: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    Catalogue catalogue;
    // The cache goes first so that its slots stand; the scan then fills the gaps around them.
    ReadCache(installDir, &catalogue);
    Scan(installDir, &catalogue);

    if (asJson) {
        json out = json::object();
        out["installDir"] = installDir;
        // Starts as an explicit array so that an empty catalogue prints as [] and not as null.
        json entries = json::array();
        for (const Entry& e : catalogue.entries) {
            json item = json::object();
            item["slot"] = e.slot;
            item["type"] = e.typeGuid;
            item["name"] = e.name;
            item["baseType"] = e.baseGuid;
            item["version"] = json::array({e.version[0], e.version[1], e.version[2]});
            item["file"] = e.file;
            item["onDisk"] = e.onDisk;
            item["source"] = e.source;
            entries.push_back(std::move(item));
        }
        out["entries"] = std::move(entries);
        out["notes"] = catalogue.notes;
        // Names come from module files and may not be valid UTF-8. With `replace`, bad bytes
        // become the replacement character; the default handler would throw and the listing would
        // be lost.
        std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
        return 0;
    }
    std::printf("catalogue of %s: %zu types\n", installDir.c_str(), catalogue.entries.size());
    // The widths match those of the rows below, and 36 is the length of a GUID as text, so change
    // both formats together.
    std::printf("%-4s %-36s %-10s %-7s %-6s %s\n", "slot", "type", "version", "on disk", "from",
                "name / module file");
    for (const Entry& e : catalogue.entries) {
        const std::string version = std::to_string(e.version[0]) + "." +
                                    std::to_string(e.version[1]) + "." +
                                    std::to_string(e.version[2]);
        // Each entry takes two lines, with the module file indented on the second because paths
        // can be long. The capitals in "NO" make a missing file stand out.
        std::printf("%-4d %-36s %-10s %-7s %-6s %s\n     %s\n", e.slot, e.typeGuid.c_str(),
                    version.c_str(), e.onDisk ? "yes" : "NO", e.source.c_str(), e.name.c_str(),
                    e.file.c_str());
    }
    // Notes follow the table on stdout and do not change the exit status, so a listing with
    // problems still ends with 0.
    for (const std::string& note : catalogue.notes)
        std::printf("note: %s\n", note.c_str());
    return 0;
}
