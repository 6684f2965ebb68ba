/*
 * Checks a group in three passes over its channel list. The first builds a table from channel
 * index to name, type and interface; the second follows each link from parent to child through
 * that table and the installed types; the third looks on disk for the group files that public
 * calls load. Findings are collected as text, so one run can report many problems at once. The
 * later passes depend on the table being complete, because a link may point to a channel further
 * down the list.
 */
#include "LinkCheck.h"

#include "Records.h"
#include "TypeNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

namespace orvtools {

namespace {

// These two are compared with what InterfaceFromJson returns, so they must follow its numbering.
constexpr int kPublicCall = 2;
constexpr int kParameter = 3;
const std::string kAllTypes = "11111111-1111-1111-1111-111111111111";

struct ChannelEntry {
    std::string name;
    std::string type; // GUID text; empty for an entry kept as raw items
    int interfaceType = 0;
};

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as present, while a folder
    // of that name does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "out/a.x" gives "out", "/a.x" gives "/" and a bare "a.x" gives ".", so a caller can append "/"
// and a file name to the result.
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Messages show a name where one is known; text that is no GUID, or a GUID without a name, is
// returned unchanged.
std::string TypeText(const std::string& guidText) {
    if (guidText == kAllTypes) return "any type";
    GUID guid;
    if (GuidFromString(guidText.c_str(), &guid)) {
        const std::string name = NameOfType(guid);
        if (!name.empty()) return name;
    }
    return guidText;
}

std::string ChannelText(int index, const ChannelEntry& entry) {
    std::string text = "channel " + std::to_string(index);
    // A name of a single space is treated like an empty one and left out of the message.
    if (!entry.name.empty() && entry.name != " ") text += " \"" + entry.name + "\"";
    return text;
}

std::string PositionList(const ModuleInfo& module) {
    if (module.links.empty()) return module.name + " has no link positions";
    std::string text = module.name + " has ";
    for (const LinkPositionInfo& link : module.links) {
        if (link.index > 0) text += ", ";
        text += std::to_string(link.index) + " \"" + link.name + "\"";
    }
    return text;
}

} // namespace

LinkFindings CheckGroupLinks(const json& group, const LinkCheckContext& context) {
    LinkFindings findings;
    if (!group.is_object() || !group.contains("channels") || !group["channels"].is_array())
        return findings;

    // Keyed by GUID text, so if two modules report the same type the later one counts. The
    // pointers refer into the caller's vector, which must stay unchanged during the check.
    std::map<std::string, const ModuleInfo*> modules;
    if (context.modules)
        for (const ModuleInfo& module : *context.modules)
            if (module.isChannel) modules[module.typeGuid] = &module;

    // The group's channels by the index links refer to.
    std::map<long long, ChannelEntry> channels;
    for (const json& slot : group["channels"]) {
        // An entry without an integer index stays out of the table, so a link to it is reported as
        // naming no channel.
        if (!slot.is_object() || !slot.contains("index") || !slot["index"].is_number_integer())
            continue;
        ChannelEntry entry;
        // Without a type the text stays empty, and the second pass then accepts the channel at
        // whatever position it is linked.
        if (slot.contains("type")) entry.type = GuidToString(JsonIn(slot["type"], "").AsGuid());
        if (slot.contains("name") && slot["name"].is_string()) entry.name = slot["name"];
        if (slot.contains("interface"))
            entry.interfaceType = InterfaceFromJson(JsonIn(slot["interface"], ""));
        // Links name a channel by its stated index, not by its place in the array. If an index
        // occurs twice, the later entry replaces the earlier one.
        channels[slot["index"].get<long long>()] = entry;
    }

    std::set<std::string> unchecked;
    auto moduleOf = [&](const std::string& type, const std::string& who) -> const ModuleInfo* {
        auto found = modules.find(type);
        if (found != modules.end()) return found->second;
        // The insertion succeeds once per type, so ten channels of one uninstalled type give a
        // single warning, which names the first one met. Without a module list there is no warning
        // at all.
        if (context.modules && unchecked.insert(type).second)
            findings.warnings.push_back(who + ": its type " + TypeText(type) +
                                        " is not installed in " + context.installDir +
                                        ": links of that type are not checked");
        return nullptr;
    };

    for (const json& slot : group["channels"]) {
        if (!slot.is_object() || !slot.contains("type") || !slot.contains("links")) continue;
        const long long index = slot["index"].get<long long>();
        const ChannelEntry& parent = channels[index];
        const std::string who = ChannelText(static_cast<int>(index), parent);
        const json& links = slot["links"];
        for (std::size_t n = 0; n < links.size(); ++n) {
            const json& link = links[n];
            // A link without a child, or with a null one, has nothing to check.
            if (!link.is_object() || !link.contains("child") || link["child"].is_null()) continue;
            const long long child = link["child"].get<long long>();
            // -1 stands for a position that is not given; such a link is checked for the existence
            // of its child and nothing more.
            const int position = link.contains("position") ? link["position"].get<int>() : -1;
            const std::string where = who + ", link " + std::to_string(n) +
                                      (position == -1 ? "" : " (position " +
                                                                 std::to_string(position) + ")");
            // This test comes before the exemption for public calls and parameters, so their
            // children must exist in the group too.
            auto target = channels.find(child);
            if (target == channels.end()) {
                findings.errors.push_back(where + ": there is no channel " + std::to_string(child) +
                                          " in this group");
                continue;
            }
            // A public call passes its children on as arguments, and a parameter stands for
            // what the caller passes: their positions are those of channels elsewhere.
            if (parent.interfaceType == kPublicCall || parent.interfaceType == kParameter ||
                position == -1)
                continue;
            const ModuleInfo* module = moduleOf(parent.type, who);
            if (!module) continue;
            // A position of -1 was let through above, but another negative one such as -2 ends
            // here as an error. The range has to be tested before the position is used as an
            // index.
            if (position < 0 || position >= static_cast<int>(module->links.size())) {
                findings.errors.push_back(where + ": there is no link position " +
                                          std::to_string(position) + " (" +
                                          PositionList(*module) + ")");
                continue;
            }
            const LinkPositionInfo& accepted = module->links[static_cast<std::size_t>(position)];
            const ChannelEntry& childEntry = target->second;
            // The cases that need no module data come first, so a child of exactly the accepted
            // type passes even when its own type is not installed.
            if (accepted.acceptedType == kAllTypes || childEntry.type.empty() ||
                accepted.acceptedType == childEntry.type)
                continue;
            const ModuleInfo* childModule =
                moduleOf(childEntry.type, ChannelText(static_cast<int>(child), childEntry));
            // One level of inheritance is followed: the child's direct base may match, but the
            // base of that base is not looked up.
            if (childModule && childModule->baseGuid == accepted.acceptedType) continue;
            // The base of an uninstalled type is unknown, so the link is not called wrong;
            // moduleOf has already dealt with the warning.
            if (!childModule) continue;
            findings.errors.push_back(
                where + ": " + ChannelText(static_cast<int>(child), childEntry) + " (" +
                TypeText(childEntry.type) + ") is not accepted at \"" + accepted.name +
                "\", which takes " + TypeText(accepted.acceptedType));
        }
    }

    // Public calls load their group from a file named relative to this group's file.
    for (const json& slot : group["channels"]) {
        if (!slot.is_object() || !slot.contains("index")) continue;
        const ChannelEntry& entry = channels[slot["index"].get<long long>()];
        if (entry.interfaceType != kPublicCall) continue;
        // Without a "publicCall" object the defaults below apply: the call counts as loading its
        // group, and the file name is "No File".
        const json call = slot.contains("publicCall") ? slot["publicCall"] : json::object();
        if (call.contains("autoLoad") && call["autoLoad"].is_boolean() && !call["autoLoad"]) continue;
        // A name kept as hex (not UTF-8 text) is left alone.
        if (call.contains("fileName") && !call["fileName"].is_string()) continue;
        std::string file = call.value("fileName", std::string("No File"));
        // Stored names may use backslashes. "sub\a.x" becomes "sub/a.x", which both the file test
        // and the search for the last slash need.
        std::replace(file.begin(), file.end(), '\\', '/');
        const std::string path =
            !file.empty() && file[0] == '/' ? file : DirectoryOf(context.outputFile) + "/" + file;
        if (FileExists(path)) continue;
        // The source of that group beside this one's, when both are built together.
        std::string base = file.substr(file.rfind('/') + 1);
        // "sub/Tree.x" leads to "Tree", so Tree.group.json, Tree.json and Tree.obj are looked for
        // directly beside the input file, without the "sub" folder. A name without a slash or a
        // dot is kept whole by both cuts.
        base = base.substr(0, base.rfind('.'));
        const std::string sources = DirectoryOf(context.inputFile) + "/";
        if (!base.empty() && (FileExists(sources + base + ".group.json") ||
                              FileExists(sources + base + ".json") ||
                              FileExists(sources + base + ".obj")))
            continue;
        findings.warnings.push_back(
            ChannelText(static_cast<int>(slot["index"].get<long long>()), entry) +
            ": the public call's group file \"" + file + "\" is not beside this group (" + path +
            " does not exist)");
    }
    return findings;
}

} // namespace orvtools
