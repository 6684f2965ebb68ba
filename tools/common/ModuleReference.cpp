/*
 * Loads the modules below an installation's channels folder one by one into a temporary engine,
 * creates an object from each, reads its type record and link positions, and deletes it again. The
 * answers are copied into plain strings and numbers, so the results do not depend on the engine
 * afterwards. The message sink, the message box presenter and the engine pointer are shared by the
 * whole process; they are replaced during the inspection and put back at its end, so no other
 * engine work may run alongside.
 */
#include "ModuleReference.h"

#include "TypeNames.h"

#include "ChannelInternal.h"
#include "DebugOutPut.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_Channel.h"
#include "MessageBox.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvtools {

namespace {

// Collects what the engine says while modules are inspected, instead of showing it.
class CollectingSink : public DebugOutPut {
public:
    // The text is copied into a string here, because the message belongs to the caller.
    void ShowDebugMessage(DebugMessage* message) override {
        if (message && message->GetDebugMessage()) texts.push_back(message->GetDebugMessage());
    }
    std::vector<std::string> texts;
};

// Answers a message box with OK at once, so that a module that opens one cannot hold up a
// command-line run.
class SilentPresenter : public MessageBoxPresenter {
public:
    int Present(HWND, const char*, const char*, UINT) override { return IDOK; }
};

// Takes the files of a folder before those of its subfolders, each in byte order: b.dll, C.dll and
// a folder "a" give C.dll, b.dll and then the contents of "a".
void ListModules(const std::string& dir, int depth, std::vector<std::string>* files) {
    if (depth > 64) return; // a link cycle
    DIR* handle = opendir(dir.c_str());
    // A folder that is missing or cannot be opened adds no files and is not reported.
    if (!handle) return;
    std::vector<std::string> names;
    while (dirent* item = readdir(handle))
        names.push_back(item->d_name);
    // Closing before the recursion keeps a single folder handle open, however deep the tree is.
    closedir(handle);
    std::sort(names.begin(), names.end());
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        // stat follows symbolic links, so a linked folder is walked like a real one; that is how a
        // cycle can arise.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(path);
        else if (S_ISREG(st.st_mode) && name.size() > 4 &&
                 strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
            files->push_back(path);
    }
    for (const std::string& path : subfolders)
        ListModules(path, depth + 1, files);
}

// The name is a fixed array that may be filled to its last byte without a closing zero, so the
// search for the end stops at its size.
std::string TypeName(const ChannelType& type) {
    return std::string(type.name, strnlen(type.name, sizeof type.name));
}

// The description installed beside a module: the module file's name with .json for .dll.
void ReadDescription(const std::string& installDir, ModuleInfo* info,
                     std::vector<std::string>* notes) {
    // "channels/a/B.DLL" becomes "channels/a/B.json". Cutting four characters relies on
    // ListModules accepting names that end in .dll, in whatever letter case.
    const std::string relative = info->file.substr(0, info->file.size() - 4) + ".json";
    std::ifstream in(installDir + "/" + relative);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // If parsing throws, neither field has been set, so the description stays null and the module
    // is still listed.
    try {
        info->description = json::parse(text.str());
        info->descriptionFile = relative;
    } catch (const json::exception& error) {
        notes->push_back(relative + ": not valid JSON (" + error.what() + "): ignored");
    }
}

} // namespace

std::vector<std::string> ListModuleFiles(const std::string& installDir) {
    std::vector<std::string> files;
    ListModules(installDir + "/channels", 0, &files);
    return files;
}

std::vector<ModuleInfo> InspectModules(const std::string& installDir,
                                       std::vector<std::string>* notes) {
    std::vector<ModuleInfo> modules;
    // An engine that is never started: it creates channels from module files and answers
    // their questions (no catalogue, no groups, no unique channels), and writes nothing.
    CollectingSink sink;
    SilentPresenter presenter;
    DebugOutPut* previousSink = debugOutPut;
    MessageBoxPresenter* previousPresenter = GetMessageBoxPresenter();
    debugOutPut = &sink;
    SetMessageBoxPresenter(&presenter);
    {
        // The inner block ends the engine's life while the sink and the presenter above are still
        // in place, so what it says during destruction goes to them as well.
        EngineInterface engine;
        EngineInterface* previousEngine = globalEngine;
        globalEngine = &engine;
        for (const std::string& path : ListModuleFiles(installDir)) {
            ModuleInfo info;
            // Cuts off the folder and its slash: with "inst", "inst/channels/A.dll" becomes
            // "channels/A.dll".
            info.file = path.substr(installDir.size() + 1);
            // Cleared before loading, so that messages from loading the module are counted as its
            // own and those of the previous one are not.
            sink.texts.clear();
            DllInterface* object = engine.interfaceExt->GetDLLInstance(path.c_str());
            if (!object) {
                notes->push_back(info.file + ": cannot be loaded or makes no object");
                continue;
            }
            // Asked for through the object's own module handle, so this has to come before the
            // delete.
            ChannelType type = engine.interfaceExt->GetDLLType(object->dllInstance);
            // An object that is not a channel keeps isChannel false and has no links, but its type
            // record is still reported.
            if (auto* channel = dynamic_cast<Kry_Channel*>(object)) {
                info.isChannel = true;
                if (channel->GetChannelName()) info.createdName = channel->GetChannelName();
                const int count = channelInternal.GetChildCreationCount(channel);
                for (int position = 0; position < count; ++position) {
                    ChildCreation* creation = channelInternal.GetChildCreateType(channel, position);
                    if (!creation) continue;
                    LinkPositionInfo link;
                    link.index = position;
                    link.name.assign(creation->linkName,
                                     strnlen(creation->linkName, sizeof creation->linkName));
                    link.requestLink = creation->requestLink;
                    // -1 is the engine's mark for a position that takes a list of children rather
                    // than one fixed entry.
                    link.list = creation->requestLink == -1;
                    link.acceptedType = GuidToString(creation->type.typeGuid);
                    link.acceptedTypeName = TypeName(creation->type);
                    link.defaultChild = creation->createDefaultChild;
                    // When the position names no type of its own for the default child, the
                    // accepted type is reported instead.
                    link.defaultChildType = GuidToString(IsNullGuid(creation->defaultChildType)
                                                             ? creation->type.typeGuid
                                                             : creation->defaultChildType);
                    info.links.push_back(std::move(link));
                }
            }
            delete object;
            info.name = TypeName(type);
            info.typeGuid = GuidToString(type.typeGuid);
            info.baseGuid = GuidToString(type.baseTypeGuid);
            for (int k = 0; k < 3; ++k)
                info.version[k] = type.versionInfo[k];
            // Copied after the delete, so messages from the object's destruction are included.
            info.messages = sink.texts;
            // Tested after the object is gone, so that skipping the module leaves nothing behind.
            if (IsNullGuid(type.typeGuid)) {
                notes->push_back(info.file + ": reports no type");
                continue;
            }
            ReadDescription(installDir, &info, notes);
            modules.push_back(std::move(info));
        }
        // Put back before the block ends, so that the global pointer does not outlast the engine
        // it points to.
        globalEngine = previousEngine;
    }
    SetMessageBoxPresenter(previousPresenter);
    debugOutPut = previousSink;
    return modules;
}

std::string ShortNameOf(const ModuleInfo& module) {
    GUID guid;
    if (GuidFromString(module.typeGuid.c_str(), &guid)) {
        std::string name = BuiltInNameOf(guid);
        if (!name.empty()) return name;
    }
    // The description is a separate file with free content, so a "shortName" that is not a string
    // is treated as absent.
    if (module.description.is_object() && module.description.contains("shortName") &&
        module.description["shortName"].is_string())
        return module.description["shortName"].get<std::string>();
    return "";
}

std::string ProgramInstallDir() {
    char self[4096];
    // readlink adds no closing zero and returns the length, from which the string is built.
    // "/opt/x/tool" gives "/opt/x"; on failure the current folder stands in.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace orvtools
