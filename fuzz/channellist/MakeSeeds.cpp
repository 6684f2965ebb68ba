// Writes the seed corpus of channellist_fuzz with the engine's own catalogue: the channel.lst a
// first start writes, for the folder the harness installs to.
//   channellist_make_seeds <directory>
#include "FuzzInstallation.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    {
        FuzzInstallation installation(ORVANE_FUZZ_CATALOGUE_DIR);
        installation.Start();
        installation.Stop(); // the catalogue writes channel.lst
        std::filesystem::copy_file(installation.Folder() + "/channel.lst", dir + "/first-start",
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    if (error) std::fprintf(stderr, "could not write the seeds: %s\n", error.message().c_str());
    return error ? 1 : 0;
}
