// orvane-catalog lists what the engine would catalogue, from the cache and the module files,
// and leaves the installation unchanged.
#include "ToolsFixture.h"

#include "Ixo_FileLoaderChannel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

using namespace orvtools;
using namespace toolstest;

namespace {

// Runs orvane-catalog through the shell and parses what it prints on standard output; json::parse
// throws if that is not JSON, which fails the test.
json Catalog(const std::string& installDir) {
    const std::string command = StageDir() + "/orvane-catalog --json " + installDir;
    // The deleter calls pclose even when parsing throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        text.append(buffer, n);
    return json::parse(text);
}

// Gives the first entry of this type, or nullptr. The pointer leads into catalog, which must
// outlive it; the test therefore keeps each listing in a local variable.
const json* EntryOf(const json& catalog, const GUID& type) {
    for (const json& entry : catalog["entries"])
        if (entry["type"] == GuidToString(type)) return &entry;
    return nullptr;
}

class CatalogTest : public EngineFixture {};

TEST_F(CatalogTest, ListsScannedAndCachedModules) {
    namespace fs = std::filesystem;
    fs::create_directories(install.File("channels/nested"));
    fs::rename(install.File("channels/Directory.dll"),
               install.File("channels/nested/Directory.dll"));
    const json scanned = Catalog(install.Path());
    const json* loader = EntryOf(scanned, kFileLoaderChannelGuid);
    ASSERT_NE(loader, nullptr) << scanned.dump(2);
    EXPECT_EQ((*loader)["source"], "scan");
    EXPECT_EQ((*loader)["onDisk"], true);
    EXPECT_EQ((*loader)["version"], json::array({1, 43, 1}));
    EXPECT_FALSE(fs::exists(install.File("channel.lst"))); // a listing changes nothing

    // The engine's own cache, with one module gone since it was written.
    ext->Release();
    released = true;
    // The file was absent before the engine was released and must be there now, or the second
    // listing would be another scan.
    ASSERT_TRUE(fs::exists(install.File("channel.lst")));
    fs::remove(install.File("channels/fileloader.dll"));
    const json cached = Catalog(install.Path());
    loader = EntryOf(cached, kFileLoaderChannelGuid);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ((*loader)["source"], "cache");
    EXPECT_EQ((*loader)["onDisk"], false);
    // The deleted module keeps its cached entry, marked as not on disk, so the count does not
    // drop.
    EXPECT_EQ(cached["entries"].size(), scanned["entries"].size());
}

} // namespace
