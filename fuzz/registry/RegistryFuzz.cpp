// Feeds arbitrary bytes to the settings store as the file of one key and reads
// it through the store's calls. Besides the sanitizers' checks, it holds the
// store to its word: a value it reports is returned whole once the buffer is
// large enough, and a file it refuses to read is never rewritten.
#include "FuzzScratch.h"
#include "Registry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const kKey = "Fuzz\\Key";

// A store below a fresh temporary folder holding the one key; the key's file
// is found by letting the store write it once.
struct Store {
    Store() {
        std::string pattern = FuzzScratchRoot() + "/orvane-registry-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        setenv("ORVANE_REGISTRY_ROOT", root.c_str(), 1);
        DWORD one = 1;
        if (RegistrySetValue(kKey, "Seed", REG_DWORD, &one, 4) != RegistryStatus::Ok) std::abort();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file()) keyFile = entry.path().string();
        if (keyFile.empty()) std::abort();
    }
    ~Store() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    std::string keyFile;
};

Store& TheStore() {
    static Store store;
    return store;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Store& store = TheStore();
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(store.keyFile, std::ios::binary | std::ios::trunc);
        out << input;
    }

    bool refused = false;
    for (const char* name : {"Seed", "", "name", "Name"}) {
        char small[8];
        DWORD capacity = sizeof small;
        DWORD type = REG_NONE;
        RegistryStatus status = RegistryQueryValue(kKey, name, &type, small, &capacity);
        if (status == RegistryStatus::Failed) refused = true;
        if (status != RegistryStatus::MoreData) continue;
        std::vector<char> large(capacity);
        DWORD needed = capacity;
        if (RegistryQueryValue(kKey, name, &type, large.data(), &needed) != RegistryStatus::Ok ||
            needed != capacity)
            std::abort();
    }
    if (refused) {
        DWORD value = 2;
        if (RegistrySetValue(kKey, "Added", REG_DWORD, &value, 4) != RegistryStatus::Failed ||
            Contents(store.keyFile) != input)
            std::abort();
    }
    return 0;
}
