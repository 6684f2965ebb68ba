// Writes the seed corpus of valueoperator_fuzz with the engine's own saver: value operators of
// every operation type with float, vector, matrix and text children, some keeping their state.
//   valueoperator_make_seeds <directory>
#include "ValueOperatorInstallation.h"

#include "BaseTypes.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_MatrixChannel.h"
#include "Ixo_TextChannel.h"
#include "Ixo_ValueOperator.h"
#include "Ixo_VectorChannel.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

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
    FuzzInstallation installation("/tmp/orvane-valueoperator-seeds-" + std::to_string(getpid()),
                                  ValueOperatorModules());
    EngineInterface* engine = installation.Start();
    auto create = [&](const GUID& type, Kry_ChannelGroup& group) {
        Kry_Channel* channel = engine->InitChannelFromType(type, &group, true);
        if (!channel) {
            std::fprintf(stderr, "a module did not load\n");
            std::exit(1);
        }
        return channel;
    };

    // Three groups, each with every operation once: the operations of one group share a list
    // of children, so each finds what it reads.
    const struct {
        const char* name;
        const char* pattern;
        const char* text;
        bool keepState;
    } groups[] = {
        {"texts", "an", "banana", false},
        {"numbers", "42", " 42.5e1", true},
        {"empty", "", "", true},
    };
    for (const auto& g : groups) {
        Kry_ChannelGroup group(engine);
        auto* lower = static_cast<Ixo_FloatChannel*>(create(kFloatChannelGuid, group));
        auto* upper = static_cast<Ixo_FloatChannel*>(create(kFloatChannelGuid, group));
        auto* step = static_cast<Ixo_FloatChannel*>(create(kFloatChannelGuid, group));
        lower->SetFloat(0), upper->SetFloat(10), step->SetFloat(3.5f);
        auto* first = static_cast<Ixo_VectorChannel*>(create(kVectorChannelGuid, group));
        auto* second = static_cast<Ixo_VectorChannel*>(create(kVectorChannelGuid, group));
        first->SetVector(D3DXVECTOR3(1, 2, 3)), second->SetVector(D3DXVECTOR3(4, 6, 3));
        auto* from = static_cast<Ixo_MatrixChannel*>(create(kMatrixChannelGuid, group));
        auto* pattern = static_cast<Ixo_TextChannel*>(create(kTextChannelGuid, group));
        auto* text = static_cast<Ixo_TextChannel*>(create(kTextChannelGuid, group));
        pattern->SetText(g.pattern), text->SetText(g.text);
        Kry_Channel* children[] = {lower, upper, step, first, second, from, pattern, text};
        for (int operation = 0; operation < Ixo_ValueOperator::kOperationCount; ++operation) {
            auto* op = static_cast<Ixo_ValueOperator*>(create(kValueOperatorGuid, group));
            op->SetOperationType(operation);
            op->SetStoreCurrentValue(g.keepState);
            op->SetFloat(static_cast<float>(operation));
            for (Kry_Channel* child : children)
                op->SetChild(child, -1, Ixo_ValueOperator::kDifferentTypesLink);
        }
        if (!Write(dir + "/" + g.name, Save(engine, group))) {
            std::fprintf(stderr, "could not write %s\n", g.name);
            return 1;
        }
    }
    return 0;
}
