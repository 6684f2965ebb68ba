/*
 * Walks a project file tag by tag from front to back, so the order of the steps is the order of
 * the blocks in the file. LoadProjectFile checks the header, keeps the editor version and start
 * group, then goes through the channel modules and after them the libraries. Each entry's
 * installed file is compared with what the project recorded. Only when that comparison fails does
 * the carried copy, gathered by ReadCarried, go to the install lambda, which tests damage, name,
 * checksum and consent before it writes. The consent answer is shared by both lists, so one load
 * asks at most one question.
 */
#include "ProjectLoader.h"

#include "ChannelList.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Files.h"
#include "KryFileLoader.h"
#include "Kry_Channel.h"
#include "LittleEndian.h"
#include "MessageBox.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>
#include <zlib.h>

namespace {

// A carried copy larger than this is refused: no module or library is that big.
constexpr DWORD kMaxCarriedSize = 256u << 20;

// zlib takes the length as a uInt, which can be narrower than size_t, so the bytes are fed in
// steps of at most 1 GiB and the running value is carried along. An empty vector gives 0.
std::uint32_t Crc32(const std::vector<unsigned char>& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        uInt step = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        crc = crc32(crc, bytes.data() + done, step);
        done += step;
    }
    return static_cast<std::uint32_t>(crc);
}

// A carried file is written only under its plain name: no folder part, no
// climbing, nothing empty.
bool IsPlainFileName(const std::string& name) {
    // Both separators count as a folder part on every platform, so "sub/x" and "sub\x" are refused
    // alike.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// The limit counts the terminator: with 400, a block of 399 bytes is read and one of 400 is
// refused. The text ends at the first zero byte, and the spare byte in the buffer guarantees there
// is one. On failure *text keeps its old value.
bool ReadText(KryFileLoader& loader, std::string* text, DWORD limit) {
    DWORD size = loader.GetSizeDataBlock(false);
    if (size >= limit) return false;
    std::vector<char> buffer(size + 1, '\0');
    if (!loader.CopyTagDataToField(buffer.data(), size)) return false;
    text->assign(buffer.data());
    return true;
}

// The loader reads signed values; the cast keeps the bits, so -1 becomes 0xFFFFFFFF. *value is
// untouched on failure.
bool ReadU32(KryFileLoader& loader, std::uint32_t* value) {
    std::int32_t v = 0;
    if (!loader.ReadInt(&v)) return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// The carried copy of an entry: its name, announced size and bytes.
struct Carried {
    std::string name;
    std::int32_t size = 0;
    std::vector<unsigned char> data;
    // Once set it stays set, and install refuses the copy whatever the other fields hold.
    bool damaged = false;
};

// The three blocks are looked for in the order name, size, data, and each may be absent. An entry
// without any copy therefore comes back with size 0 and damaged false, which callers read as
// "nothing carried", as opposed to "carried but unusable".
Carried ReadCarried(KryFileLoader& loader, const char* nameTag, const char* sizeTag,
                    const char* dataTag) {
    Carried copy;
    if (loader.GetInfoIfTag(nameTag) && !ReadText(loader, &copy.name, 4096)) copy.damaged = true;
    if (loader.GetInfoIfTag(sizeTag) && !loader.ReadInt(&copy.size)) copy.damaged = true;
    // The size is judged before the buffer is resized, so a false size in the file cannot cause a
    // huge allocation.
    if (copy.size < 0 || static_cast<DWORD>(copy.size) > kMaxCarriedSize) copy.damaged = true;
    if (loader.GetInfoIfTag(dataTag)) {
        DWORD size = loader.GetSizeDataBlock(false);
        // The block's real length must equal the announced one: a size of 100 with a block of 96
        // bytes is damage, and nothing is copied.
        if (copy.damaged || size != static_cast<DWORD>(copy.size)) {
            copy.damaged = true;
        } else {
            copy.data.resize(size);
            if (size && !loader.CopyTagDataToField(copy.data.data(), size)) copy.damaged = true;
        }
    } else if (copy.size > 0) {
        copy.damaged = true; // a size without the data it announces
    }
    return copy;
}

} // namespace

ProjectLoader::ProjectLoader(EngineInterface* engine) : engineInterface(engine) {}
ProjectLoader::~ProjectLoader() = default;

// The editor version and start group are stored before modules and libraries are checked, so they
// are filled in even when the result is 2. Files installed before a later entry fails stay
// installed.
int ProjectLoader::LoadProjectFile(const char* projectFile) {
    EngineInterface* engine = engineInterface;
    EngineInterfaceExt* ext = engine ? engine->interfaceExt : nullptr;
    if (!ext) return 1;

    char value[261] = {};
    // Messages need an explicit "Yes", while the module CRC check below is on unless the setting
    // says "No". Letter case does not matter for either.
    bool showMessages =
        ext->GetRegData("WriteErrorLog", value, 260) && strcasecmp(value, "Yes") == 0;
    bool checkModuleCrc =
        !(ext->GetRegData("OrvCrCCheck", value, 260) && strcasecmp(value, "No") == 0);
    std::string consent = "Ask";
    if (ext->GetRegData("InstallFromProject", value, 260)) consent = value;
    int consentAnswer = 0; // asked at most once per load: 0 not yet, 1 yes, -1 no

    auto message = [&](const char* text, const char* second = nullptr) {
        if (!showMessages) return;
        if (second)
            engine->showMessageBox(text, second);
        else
            engine->showMessageBox(text);
    };
    auto messageGuid = [&](const char* text, const GUID& guid) {
        if (!showMessages) return;
        engine->showMessageBox(text);
        engine->showMessageBox(guid);
    };
    // Refusals to install are always reported: they end the load.
    auto refuse = [&](const std::string& text) { engine->showMessageBox(text.c_str()); };

    KryFileLoader loader(engine);
    if (!projectFile) {
        message("There was no filename given");
        return 1;
    }
    std::string directory;
    // Cuts after whichever separator comes last, since a path may mix both: "a/b\c.prj" gives
    // "a/b\". A bare file name leaves the directory empty.
    if (const char* slash = std::strrchr(projectFile, '/');
        slash || std::strrchr(projectFile, '\\')) {
        const char* back = std::strrchr(projectFile, '\\');
        const char* last = slash && (!back || slash > back) ? slash : back;
        directory.assign(projectFile, static_cast<std::size_t>(last - projectFile + 1));
        if (directory.size() > 399) directory.resize(399);
    }
    if (!loader.LoadFile(projectFile)) {
        message("The loader was unable to load the given file: ", projectFile);
        return 1;
    }
    // This has to come before the ZSPT test, which is made on the loader after TranslateFile has
    // worked on it.
    if (loader.CheckHeader("MRKF", false)) ext->TranslateFile(&loader);
    std::int32_t version = 0;
    if (!loader.CheckHeader("ZSPT", true) || !loader.ReadInt(&version)) {
        message("There is no ORV header found.");
        return 1;
    }
    editorVersion = version;

    std::string startName;
    // With no readable name, startGroupFile ends up holding just the project's directory.
    if (loader.GetInfoIfTag("ZSGR") && !ReadText(loader, &startName, 400)) startName.clear();
    std::string start = directory + startName;
    // Cut to 399 characters so that the terminator still fits the 400 byte field.
    std::size_t length = std::min<std::size_t>(start.size(), sizeof startGroupFile - 1);
    std::memcpy(startGroupFile, start.data(), length);
    startGroupFile[length] = '\0';

    if (loader.GetInfoIfTag("ZHPV")) {
        std::int32_t needed = 0;
        // Equal is enough: with interface ID 5, a project needing 5 goes on and one needing 6 ends
        // with 2.
        if (loader.ReadInt(&needed) && ext->GetInterfaceID() < needed) {
            message("The version of enginecore is not correct.");
            return 2;
        }
    }
    if (loader.GetInfoIfTag("ZFKR")) ext->SetIfKeepRunningApplication(true);

    std::string installDir = engine->GetInstallDir();
    if (installDir.size() > 259) installDir.resize(259);
    // A second loader reads the installed files, because the first must keep its place in the
    // project.
    KryFileLoader checker(engine);

    // Writes a carried copy into `folder` of the installation, in its safe form.
    auto install = [&](const Carried& copy, std::uint32_t expectedCrc, const char* folder) {
        // The question to the user comes after the damage, name and checksum tests, so nobody is
        // asked about a copy that would be refused anyway.
        if (copy.damaged) {
            refuse("The project carries a damaged copy of a file; nothing was installed.");
            return false;
        }
        if (!IsPlainFileName(copy.name)) {
            refuse("The project names a file to install with a folder part or no name: \"" +
                   copy.name + "\"; nothing was installed.");
            return false;
        }
        if (Crc32(copy.data) != expectedCrc) {
            refuse("The copy of " + copy.name +
                   " carried by the project does not match its checksum; it was not installed.");
            return false;
        }
        // The answer holds for the rest of the load, libraries included. Any setting other than
        // "Yes" or "No" leads to the question.
        if (consentAnswer == 0) {
            if (strcasecmp(consent.c_str(), "Yes") == 0) {
                consentAnswer = 1;
            } else if (strcasecmp(consent.c_str(), "No") == 0) {
                consentAnswer = -1;
            } else {
                std::string question = "This project wants to install program files into " +
                                       installDir + " (first: " + copy.name + "). Install them?";
                int answer = MessageBoxA(engine->GetWindowHandle(), question.c_str(), "Orvane",
                                         MB_YESNO | MB_ICONQUESTION);
                // Any result but IDYES counts as a refusal.
                consentAnswer = answer == IDYES ? 1 : -1;
            }
        }
        if (consentAnswer < 0) {
            refuse("Installing " + copy.name +
                   " from the project was not allowed (setting \"InstallFromProject\").");
            return false;
        }
        std::string dir = installDir + kPathSeparator + folder;
        std::string path = dir + kPathSeparator + copy.name;
        if (!CreateDirectories(dir.c_str()) ||
            !WriteFileAtomically(path.c_str(), copy.data.data(), copy.data.size(), 0755)) {
            refuse("Could not write " + path + ".");
            return false;
        }
        return true;
    };

    // Without a module list the load ends here, and the library list is not looked for either.
    if (!loader.GetInfoIfTag("ZDDC")) return 0;
    std::int32_t modules = 0;
    loader.ReadInt(&modules);
    ChannelList* catalogue = ext->GetChannelList();
    for (std::int32_t entry = 0; entry < modules && !loader.GetIfEndOfFile(); ++entry) {
        // A ZFDB entry has nothing to check here but still uses up one of the announced count.
        if (loader.GetInfoIfTag("ZFDB")) continue;
        // An entry that is not a module entry ends the list: skipping it would
        // read nothing and leave a damaged count to spin through.
        if (!loader.GetInfoIfTag("ZNDB")) break;
        unsigned char guidBytes[16] = {};
        std::int32_t saved[3] = {0, 0, 0};
        unsigned char savedBytes[12] = {};
        std::uint32_t checksum = 0;
        // Each length is compared before copying because the targets are fixed arrays of 16 and 12
        // bytes. The order GUID, version, checksum is part of the format.
        if (loader.GetSizeDataBlock(false) != 16 || !loader.CopyTagDataToField(guidBytes, 16) ||
            loader.GetSizeDataBlock(false) != 12 || !loader.CopyTagDataToField(savedBytes, 12) ||
            loader.GetSizeDataBlock(false) != 4 || !ReadU32(loader, &checksum)) {
            refuse("The project's list of channel modules is damaged.");
            return 2;
        }
        for (int i = 0; i < 3; ++i) saved[i] = GetInt32LE(savedBytes + 4 * i);
        GUID type = GuidFromBytes(guidBytes);
        bool reinstall = false;
        ChannelListItem* item = catalogue ? catalogue->GetItem(type) : nullptr;
        if (!item) {
            messageGuid("Channel not found :", type);
            reinstall = true;
        } else if (!item->onDisk) {
            messageGuid("Channel not found on disk", type);
            reinstall = true;
        }
        // The created channel is deleted at once; the catalogue's type and item are fetched only
        // after this call, instead of relying on the item found above.
        delete engine->InitChannelFromType(type, nullptr, false);
        ChannelType local = catalogue ? catalogue->GetChannelType(type) : ChannelType();
        if (IsNullGuid(local.typeGuid)) local = ChannelType();
        if (local.versionInfo[0] < saved[0] || local.versionInfo[1] < saved[1] ||
            local.versionInfo[2] < saved[2]) {
            messageGuid("Local channel version error", type);
            reinstall = true;
        }
        // The CRC is compared only for equal versions, as a different version naturally has
        // different bytes.
        bool sameVersion = std::memcmp(local.versionInfo, saved, sizeof saved) == 0;
        item = catalogue ? catalogue->GetItem(type) : nullptr;
        if (checkModuleCrc && sameVersion && item && item->fileName.GetString() &&
            checker.LoadFile(item->fileName.GetString()) &&
            static_cast<std::uint32_t>(checker.GetCRC()) != checksum) {
            messageGuid("Crc error in local version", type);
            reinstall = true;
        }
        // Read even when nothing needs installing, so that the loader gets past the copy and
        // stands at the next entry.
        Carried copy = ReadCarried(loader, "ZCAN", "ZCAS", "ZCAF");
        if (reinstall) {
            // Nothing carried ends the load here; a damaged copy goes on to install, which reports
            // it.
            if (copy.size == 0 && !copy.damaged) return 2;
            if (!install(copy, checksum, "channels")) return 2;
            if (catalogue) catalogue->SetVersionInfo(type, saved);
        }
    }

    if (!loader.GetInfoIfTag("ZDGC")) return 0;
    std::int32_t libraries = 0;
    loader.ReadInt(&libraries);
    for (std::int32_t entry = 0; entry < libraries && !loader.GetIfEndOfFile(); ++entry) {
        if (loader.GetInfoIfTag("ZDFF")) continue;
        bool isEntry = false;
        // The fields of a library entry are optional, so any of the five tags marks one. The tags
        // are only peeked at, as the reads below still have to find them.
        for (const char* tag : {"ZDDF", "ZCRC", "ZDLN", "ZDLS", "ZDLF"})
            isEntry = isEntry || loader.CheckHeader(tag, false);
        if (!isEntry) break; // as for modules: no entry here, the list ends
        std::string name;
        std::uint32_t checksum = 0;
        if (loader.GetInfoIfTag("ZDDF") && !ReadText(loader, &name, 4096)) name.clear();
        if (loader.GetInfoIfTag("ZCRC")) ReadU32(loader, &checksum);
        std::string path = installDir + kPathSeparator + "3rd" + kPathSeparator + name;
        bool reinstall = false;
        if (!checker.LoadFile(path.c_str())) {
            message("Can't locate thirth party dll : ", path.c_str());
            // Libraries carry no version, so the CRC alone decides, and the "OrvCrCCheck" setting
            // does not switch it off.
            reinstall = true;
        } else if (static_cast<std::uint32_t>(checker.GetCRC()) != checksum) {
            message("Crc error in local dll : ", path.c_str());
            reinstall = true;
        }
        Carried copy = ReadCarried(loader, "ZDLN", "ZDLS", "ZDLF");
        if (reinstall) {
            if (copy.size == 0 && !copy.damaged) return 2;
            if (!install(copy, checksum, "3rd")) return 2;
        }
    }
    return 0;
}
