// A project played from an installation that the user cannot write: the installation is left
// as it was, and the catalogue cache and error.log go to the user's cache folder.
//
// Write permission only means something to a user who lacks it: root writes anywhere. So as
// root the player runs as the unprivileged user nobody (through setpriv), and the test first
// checks that this user really cannot write into the installation.
#include "Files.h"
#include "Registry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

namespace fs = std::filesystem;

constexpr const char* kNobody = "65534";

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files.insert(entry.path().string());
    return files;
}

// Makes a tree readable by everyone and writable by no one (directories and programs stay
// searchable and runnable).
void MakeReadOnly(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const bool runnable =
            entry.is_directory() || (entry.status().permissions() & fs::perms::owner_exec) !=
                                        fs::perms::none;
        fs::permissions(entry.path(), runnable ? fs::perms(0555) : fs::perms(0444));
    }
    fs::permissions(root, fs::perms(0555));
}

TEST(ReadOnlyInstallTest, PlayingWritesToTheUsersCacheFolderNotTheInstallation) {
    std::vector<std::string> asUser; // the command prefix that drops root's privileges
    if (geteuid() == 0) {
        std::string setpriv;
        for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"})
            if (access(candidate, X_OK) == 0) setpriv = candidate;
        if (setpriv.empty()) GTEST_SKIP() << "root writes anywhere, and setpriv is missing";
        asUser = {setpriv, std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
                  "--clear-groups", "--"};
    }
    auto run = [&](std::vector<std::string> command, const std::string& registry,
                   const std::string& errors) {
        command.insert(command.begin(), asUser.begin(), asUser.end());
        const std::string program = command.front();
        command.erase(command.begin());
        return RunProgram(program, command, registry, errors);
    };

    TempDir top;    // holds the installation; searchable by the unprivileged user
    TempDir home;   // the user's own folders
    fs::permissions(top.Path(), fs::perms(0755));
    fs::permissions(home.Path(), fs::perms(0755));
    const fs::path install = fs::path(top.Path()) / "orvane";
    CopyInstallation(install.string(), "orbit");
    // A spoilt group, so that the run has errors for error.log.
    const std::string world = (install / "examples" / "orbit" / "world.cgr").string();
    ASSERT_TRUE(WriteFileAtomically(world.c_str(), "junk", 4));
    MakeReadOnly(install);
    // Writable again at the end, so that the temporary folder can be removed by a non-root user.
    struct Restore {
        fs::path root;
        ~Restore() {
            fs::permissions(root, fs::perms(0755));
            for (const auto& entry : fs::recursive_directory_iterator(root))
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        }
    } restore{install};

    // The user's settings ask for error.log; its cache folder does not exist yet.
    const std::string registry = home.File("registry");
    const std::string cache = home.File("cache");
    {
        EnvGuard root("ORVANE_REGISTRY_ROOT", registry.c_str());
        ASSERT_EQ(RegistrySetValue("Software\\Orvane\\Player", "WriteErrorLog", REG_SZ, "Yes", 4),
                  RegistryStatus::Ok);
    }
    if (!asUser.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(home.Path())) {
            ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
    }
    EnvGuard xdg("XDG_CACHE_HOME", cache.c_str());
    EnvGuard homeVariable("HOME", home.Path().c_str());

    // The test means something only when the player's user cannot write there.
    ASSERT_NE(run({"/usr/bin/touch", (install / "probe").string()}, registry, "/dev/null"), 0)
        << "the installation is writable for the player's user";

    const std::set<std::string> before = Listing(install.string());
    const std::string errors = home.File("errors.txt");
    EXPECT_EQ(run({(install / "orvane-play").string(), "--headless", "--frames", "5",
                   (install / "examples" / "orbit" / "orbit.orv").string()},
                  registry, errors),
              0)
        << ReadFile(errors);
    EXPECT_EQ(Listing(install.string()), before) << "the installation was changed";
    EXPECT_TRUE(fs::exists(cache + "/orvane/channel.lst"));
    EXPECT_NE(ReadFile(cache + "/orvane/error.log").find("Error loading channel group"),
              std::string::npos);
}

} // namespace
