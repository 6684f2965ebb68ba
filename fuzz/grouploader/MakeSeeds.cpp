// Writes the seed corpus of grouploader_fuzz with the engine's own saver: groups of the test
// value modules with links ahead and behind, an empty slot, a public call, a parameter channel,
// parameters, and the same group packed in the zlib layer.
//   grouploader_make_seeds <directory>
#include "FuzzInstallation.h"

#include "ChannelLinks.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"
#include "ZlibLayer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Type GUIDs of the test modules (tests/modules/testmodules/TestModuleTypes.h).
constexpr GUID kValueType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kOtherType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

// The string is built from pointer and length, so zero bytes inside the saved group do not cut it
// short.
std::string Save(EngineInterface* engine, Kry_ChannelGroup& group) {
    KryFileSaver saver(engine);
    saver.OpenMemory();
    group.SaveChannelGroup(saver);
    return std::string(saver.GetBuffer(), saver.GetBufferSize());
}

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The process id in the folder name keeps two runs apart. Declared before the groups, the
    // installation outlives them, and its destructor stops the engine and removes the folder.
    FuzzInstallation installation("/tmp/orvane-grouploader-seeds-" + std::to_string(getpid()));
    EngineInterface* engine = installation.Start();

    std::string small, linked;
    {
        Kry_ChannelGroup group(engine);
        Kry_Channel* only = engine->InitChannelFromType(kValueType, &group, false);
        if (!only) {
            std::fprintf(stderr, "the test value module did not load\n");
            return 1;
        }
        only->SetChannelName("only");
        small = Save(engine, group);
    }
    {
        Kry_ChannelGroup group(engine);
        Kry_Channel* c[6];
        // Even places get kValueType and odd ones kOtherType, so 0, 2 and 4 differ in type from 1,
        // 3 and 5.
        for (int i = 0; i < 6; ++i)
            c[i] = engine->InitChannelFromType(i % 2 ? kOtherType : kValueType, &group, false);
        c[0]->SetChannelName("root");
        // Channel 0 links to 2 and 3 and channel 2 links to 3, all created later; channel 4 links
        // back to 0. Channel 3 thus has two parents.
        c[0]->SetChild(c[2], -1, 0);
        c[0]->SetChild(c[3], -1, 0);
        c[2]->SetChild(c[3], -1, 1);
        c[4]->SetChild(c[0], -1, 0);
        c[3]->SetChannelInterfaceType(IXO_PUBLIC);
        c[3]->SetChannelName("shared");
        c[4]->SetChannelInterfaceType(IXO_PUBLICCALL);
        c[5]->SetChannelInterfaceType(IXO_PARAMETER);
        // Removed only after all six exist, so the gap lies between used slots. Channel 1 has no
        // links, and the ones made above stay as they are.
        group.RemoveChannel(c[1]);
        ParameterInterfaceInfo parameter;
        parameter.SetName("speed");
        parameter.type = kValueType;
        group.SetParameterInfo(parameter, 0);
        // Index 1 is skipped: parameters are set at 0 and 2 only, the second one with nothing
        // filled in.
        group.SetParameterInfo(ParameterInterfaceInfo(), 2);
        group.SetPoolName("Seeds");
        linked = Save(engine, group);
    }
    std::vector<unsigned char> packed;
    std::string error;
    // Wraps the very bytes of the linked seed, so both files describe the same group and differ
    // only in the layer around it.
    if (!zliblayer::Wrap(linked.data(), linked.size(), &packed, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The writes run in order and stop at the first failure, so a seed written before it stays in
    // the folder.
    const bool ok = Write(dir + "/small", small) && Write(dir + "/linked", linked) &&
                    Write(dir + "/packed", std::string(packed.begin(), packed.end()));
    if (!ok) std::fprintf(stderr, "could not write the seeds to %s\n", dir.c_str());
    return ok ? 0 : 1;
}
