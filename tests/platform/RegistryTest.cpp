/*
 * Checks the registry functions, which keep keys and their values in files below a root folder.
 * Fixture tests write and read through those functions, then look at the files themselves for
 * their number, permissions and bytes. That works because each test constructs its own
 * ScopedRegistry and expects to find in it just what it stored. The last test leaves the fixture
 * aside and checks how environment variables choose the root.
 */
#include "Registry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orvtest;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // The regular files below the store's root.
    std::vector<fs::path> StoreFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(registry.Root()))
            if (entry.is_regular_file()) files.push_back(entry.path());
        return files;
    }

    // The one file that holds the values of a key.
    fs::path KeyFile(const char* keyPath) {
        DWORD one = 1;
        // Storing a value makes the key's file exist. Call this while the store is otherwise
        // empty, since the file is found by being the sole one.
        EXPECT_EQ(RegistrySetValue(keyPath, "Seed", REG_DWORD, &one, 4), RegistryStatus::Ok);
        std::vector<fs::path> files = StoreFiles();
        EXPECT_EQ(files.size(), 1u);
        // The count above is an EXPECT, which does not stop the function, so an empty list must
        // not reach front().
        return files.empty() ? fs::path() : files.front();
    }

    ScopedRegistry registry;
};

// Returns the stored bytes including a string's terminating NUL, so callers compare with an
// explicit length: "C:\x" is 5 bytes. A value above 256 bytes also ends as "<failed>".
std::string ReadString(const char* key, const char* name, DWORD* type = nullptr) {
    char buffer[256];
    DWORD size = sizeof buffer;
    if (RegistryQueryValue(key, name, type, buffer, &size) != RegistryStatus::Ok) return "<failed>";
    return std::string(buffer, size);
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndNamesIgnoreLetterCase) {
    // Four different bytes, so a swapped or cut number would show.
    DWORD number = 0x01020304;
    ASSERT_EQ(RegistrySetValue("Software\\Orvane\\Test", "Folder", REG_SZ, "C:\\x", 5),
              RegistryStatus::Ok);
    ASSERT_EQ(RegistrySetValue("Software\\Orvane\\Test", "Count", REG_DWORD, &number, 4),
              RegistryStatus::Ok);

    DWORD type = REG_NONE;
    EXPECT_EQ(ReadString("SOFTWARE/orvane/TEST", "folder", &type), std::string("C:\\x", 5));
    EXPECT_EQ(type, REG_SZ);
    DWORD read = 0;
    DWORD size = sizeof read;
    ASSERT_EQ(RegistryQueryValue("software\\ORVANE\\test\\", "COUNT", &type, &read, &size),
              RegistryStatus::Ok);
    EXPECT_EQ(type, REG_DWORD) << "a number is not a string";
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(read, number);

    // Setting a name in another case replaces the value, it does not add one.
    ASSERT_EQ(RegistrySetValue("Software\\Orvane\\Test", "FOLDER", REG_SZ, "D", 2),
              RegistryStatus::Ok);
    EXPECT_EQ(ReadString("Software\\Orvane\\Test", "Folder"), std::string("D", 2));
    // No value was set on this key itself; it exists as the parent of Test.
    EXPECT_TRUE(RegistryKeyExists("software\\orvane"));

    // Folder remains, so the key outlives Count. That is why the next query reports a missing
    // value, while the one on Other reports a missing key.
    EXPECT_EQ(RegistryDeleteValue("Software\\Orvane\\Test", "cOUNT"), RegistryStatus::Ok);
    EXPECT_EQ(RegistryQueryValue("Software\\Orvane\\Test", "Count", nullptr, &read, &size),
              RegistryStatus::ValueMissing);
    EXPECT_EQ(RegistryQueryValue("Software\\Orvane\\Other", "Count", nullptr, &read, &size),
              RegistryStatus::KeyMissing);
    EXPECT_EQ(RegistryDeleteValue("Software\\Orvane\\Test", "Count"), RegistryStatus::ValueMissing);
}

TEST_F(RegistryTest, TooSmallBufferReportsTheSizeAndStaysUntouched) {
    std::string value(40, 'v');
    ASSERT_EQ(RegistrySetValue("Key", "Long", REG_BINARY, value.data(), 40), RegistryStatus::Ok);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // One byte short of the 40 stored. The call must still report the type and the needed size,
    // yet copy nothing, not even the 39 bytes that would fit.
    DWORD size = 39;
    DWORD type = REG_NONE;
    EXPECT_EQ(RegistryQueryValue("Key", "Long", &type, buffer, &size), RegistryStatus::MoreData);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(64, '#'));

    // 64 would be enough room, but without a buffer the call is a size query: it answers MoreData
    // and lowers size to 40.
    size = 64;
    EXPECT_EQ(RegistryQueryValue("Key", "Long", nullptr, nullptr, &size), RegistryStatus::MoreData);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(RegistryQueryValue("Key", "Long", nullptr, buffer, nullptr),
              RegistryStatus::MoreData);

    // An exact fit succeeds, and byte 40 keeps its '#', so no terminator is added behind the data.
    size = 40;
    EXPECT_EQ(RegistryQueryValue("Key", "Long", nullptr, buffer, &size), RegistryStatus::Ok);
    EXPECT_EQ(std::string(buffer, 40), value);
    EXPECT_EQ(buffer[40], '#');
}

TEST_F(RegistryTest, KeyPathsThatClimbOrVanishAreRefused) {
    // Covers parent and current folder parts in first, middle and last place, paths with no part
    // left once separators are removed, and null.
    const char* refused[] = {"..", "a\\..\\b", "a/../../escape", ".", "a/./b", "", "\\\\", nullptr};
    DWORD number = 1;
    for (const char* key : refused) {
        const char* shown = key ? key : "(null)";
        EXPECT_EQ(RegistrySetValue(key, "V", REG_DWORD, &number, 4), RegistryStatus::Failed)
            << shown;
        EXPECT_EQ(RegistryCreateKey(key), RegistryStatus::Failed) << shown;
        EXPECT_FALSE(RegistryKeyExists(key)) << shown;
        DWORD size = 4;
        EXPECT_EQ(RegistryQueryValue(key, "V", nullptr, &number, &size), RegistryStatus::KeyMissing)
            << shown;
    }
    // Not even the harmless first part of "a\..\b" may leave a folder behind, so a path has to be
    // refused before anything is created.
    EXPECT_TRUE(fs::is_empty(registry.Root()));
    // From the root, "a/../../escape" would resolve to a sibling of the root.
    EXPECT_FALSE(fs::exists(fs::path(registry.Root()).parent_path() / "escape"));
}

TEST_F(RegistryTest, OddKeyNamesStayApartFromEachOtherAndFromValues) {
    // Names that could collide with the store's own file or with each other
    // once mapped to file names.
    const char* keys[] = {"K\\%values", "K\\a:b", "K\\a%3Ab", "K\\a/b", "K\\A%2fb", "K\\x y"};
    // The keys get the numbers 0 to 5, and reading starts after the last write, so a shared file
    // shows as a wrong number. If "a:b" were stored as "a%3Ab" and the percent sign were left
    // alone, the third key would overwrite 1 with 2.
    DWORD index = 0;
    for (const char* key : keys) {
        ASSERT_EQ(RegistrySetValue(key, "I", REG_DWORD, &index, 4), RegistryStatus::Ok) << key;
        ++index;
    }
    // The parent key gets 6, which must not land on the 0 stored under "K\%values".
    ASSERT_EQ(RegistrySetValue("K", "I", REG_DWORD, &index, 4), RegistryStatus::Ok);
    index = 0;
    for (const char* key : keys) {
        DWORD read = 99;
        DWORD size = 4;
        ASSERT_EQ(RegistryQueryValue(key, "I", nullptr, &read, &size), RegistryStatus::Ok) << key;
        EXPECT_EQ(read, index++) << key;
    }
}

TEST_F(RegistryTest, FilesAreOwnerOnlyAndNoTemporaryFileRemains) {
    std::string big(100000, 'b');
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(RegistrySetValue("One", "Big", REG_BINARY, big.data(), 100000),
                  RegistryStatus::Ok);
        ASSERT_EQ(RegistrySetValue("One\\Two", "S", REG_SZ, "x", 2), RegistryStatus::Ok);
    }
    ASSERT_EQ(RegistryDeleteValue("One", "Big"), RegistryStatus::Ok);
    std::vector<fs::path> files = StoreFiles();
    // One keeps its file although its last value is gone, and One\Two has the other; a leftover
    // temporary file would make three.
    EXPECT_EQ(files.size(), 2u);
    for (const fs::path& file : files) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

TEST_F(RegistryTest, CorruptKeyFileIsNeitherTrustedNorOverwritten) {
    fs::path file = KeyFile("Broken");
    // Taken from a file the store wrote itself, so the damaged records below are reached behind a
    // valid header.
    std::string header = ReadFile(file.string()).substr(0, 8);
    // Builds a record's 12-byte head: three 32-bit numbers, lowest byte first, so a name length of
    // 4 becomes 04 00 00 00.
    auto record = [](std::uint32_t type, std::uint32_t nameLength, std::uint32_t dataSize) {
        std::string r;
        for (std::uint32_t v : {type, nameLength, dataSize})
            for (int i = 0; i < 4; ++i)
                r.push_back(static_cast<char>(v >> (8 * i)));
        return r;
    };
    // The huge data size tests the bounds check for wrapping: the data would start at offset 8 +
    // 12 + 1 = 21, and 21 + 0xFFFFFFF0 is 5 in 32 bits, which looks as if it fits. The last entry
    // holds a complete Seed record, so one stray byte must spoil even a value that could be read.
    const std::string corrupt[] = {
        "",
        "garbage that is not a key file",
        header.substr(0, 5),
        header + record(REG_SZ, 4, 2).substr(0, 7),    // cut inside a record header
        header + record(REG_SZ, 4, 2) + "Nam",         // name runs past the end
        header + record(REG_SZ, 1, 0xFFFFFFF0u) + "N", // data size far past the end
        header + record(REG_SZ, 0x7FFFFFFFu, 0) + "N", // absurd name length
        header + record(REG_DWORD, 4, 4) + "Seed" + std::string(4, '\0') + "x", // trailing byte
    };
    for (const std::string& bytes : corrupt) {
        {
            // The inner block closes the stream, so the bytes are written out before the store
            // reads them.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        DWORD value = 5;
        DWORD size = 4;
        EXPECT_EQ(RegistryQueryValue("Broken", "Seed", nullptr, &value, &size),
                  RegistryStatus::Failed)
            << testing::PrintToString(bytes);
        EXPECT_EQ(value, 5u);
        // Taking the unreadable file for an empty one would replace its contents with the new
        // value, so both writing calls have to fail.
        EXPECT_EQ(RegistrySetValue("Broken", "New", REG_DWORD, &value, 4), RegistryStatus::Failed);
        EXPECT_EQ(RegistryDeleteValue("Broken", "Seed"), RegistryStatus::Failed);
        EXPECT_EQ(ReadFile(file.string()), bytes) << "left as found";
    }
}

TEST(RegistryRoot, FollowsTheEnvironmentInOrder) {
    struct Case {
        const char* root;
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // The first variable is used as it stands, while the other two get a subfolder appended. An
    // empty variable counts as unset, so the search moves on to the next.
    const Case cases[] = {
        {"/r", "/x", "/h", "/r"},
        {"", "/x", "/h", "/x/orvane/registry"},
        {nullptr, nullptr, "/h", "/h/.config/orvane/registry"},
        {nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        EnvGuard root("ORVANE_REGISTRY_ROOT", c.root);
        EnvGuard xdg("XDG_CONFIG_HOME", c.xdg);
        EnvGuard home("HOME", c.home);
        EXPECT_EQ(GetRegistryRoot(), c.expected);
    }
    EnvGuard noRoot("ORVANE_REGISTRY_ROOT", nullptr);
    EnvGuard noXdg("XDG_CONFIG_HOME", nullptr);
    EnvGuard noHome("HOME", nullptr);
    DWORD number = 1;
    EXPECT_EQ(RegistrySetValue("Key", "V", REG_DWORD, &number, 4), RegistryStatus::Failed)
        << "no root, no store";
}

} // namespace
