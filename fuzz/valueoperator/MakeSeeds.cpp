// Writes the seed corpus of valueoperator_fuzz with the engine's own saver: one small group per
// family of operations, with the float, vector, matrix or text children it reads, some keeping
// their state.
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
#include <vector>

namespace {

// Serialises the group into a memory-backed saver. The result is built from pointer and length, so
// zero bytes inside the saved data survive. It is copied out before the saver, a local, goes away
// on return.
std::string Save(EngineInterface* engine, Kry_ChannelGroup& group) {
    KryFileSaver saver(engine);
    saver.OpenMemory();
    group.SaveChannelGroup(saver);
    return std::string(saver.GetBuffer(), saver.GetBufferSize());
}

// Replaces a file of the same name. Writing to a stream that did not open fails as well, so the
// one test of the stream at the end also covers a failed open, such as a directory that does not
// exist.
bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for a wrong command line, 1 when a module does not load or a seed cannot be
    // written, 0 when the whole corpus is there.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The process id in the folder name keeps two seed makers that run at once out of each other's
    // installation.
    FuzzInstallation installation("/tmp/orvane-valueoperator-seeds-" + std::to_string(getpid()),
                                  ValueOperatorModules());
    EngineInterface* engine = installation.Start();
    // Ends the program when a channel cannot be made, so the callers below cast and use the result
    // without testing it for null.
    auto create = [&](const GUID& type, Kry_ChannelGroup& group) {
        Kry_Channel* channel = engine->InitChannelFromType(type, &group, true);
        if (!channel) {
            std::fprintf(stderr, "a module did not load\n");
            std::exit(1);
        }
        return channel;
    };

    // One seed per family of operations, each with the children that family reads: small
    // seeds that each show the fuzzer one kind of work.
    enum Child { Lower, Upper, Step, First, Second, From, Pattern, Text };
    using Op = Ixo_ValueOperator::Operation;
    // One row is one seed file. The order of the children is the order in which they are linked to
    // each operator. The pattern and text strings are read just for rows that list Pattern or Text
    // as a child; the other rows leave them empty.
    const struct {
        const char* name;
        std::vector<int> operations;
        std::vector<Child> children;
        const char* pattern;
        const char* text;
        bool keepState;
    } seeds[] = {
        {"vector-components",
         {Op::kDotProduct, Op::kVectorX, Op::kVectorY, Op::kVectorZ, Op::kVectorLength},
         {First, Second},
         "",
         "",
         false},
        {"vector-distances",
         {Op::kVectorDistance, Op::kSquaredVectorDistance, Op::kDistanceSpeed},
         {First, Second, Step},
         "",
         "",
         true},
        {"matrix-distance", {Op::kMatrixDistance}, {From, First}, "", "", false},
        {"accumulators",
         {Op::kWrapAroundAdd, Op::kClampedAdd, Op::kClamp, Op::kSeedRandom},
         {Lower, Upper, Step},
         "",
         "",
         true},
        {"toggles",
         {Op::kToggleWhileTriggered, Op::kToggleOnRisingEdge},
         {Step, Upper},
         "",
         "",
         true},
        {"text-search",
         {Op::kTextLength, Op::kFirstTextPosition, Op::kLastTextPosition, Op::kTextOccurrenceCount},
         {Pattern, Text},
         "an",
         "banana",
         true},
        {"text-numbers",
         {Op::kTextToInteger, Op::kTextToFloat, Op::kTextsEqual},
         {Pattern, Text},
         "42",
         " 42.5e1",
         false},
        {"files",
         {Op::kFileSize, Op::kPublicFileValue},
         {Text, Pattern},
         "value",
         "no-such-file",
         false},
        {"scene", {Op::kObjectVisible, Op::kCameraDistance}, {Lower, First}, "", "", false},
    };
    // A group holds one set of children shared by its operators, not a set per operator. The
    // vector-components row gives 2 vectors and 5 operators, linked by 5 * 2 = 10 calls of
    // SetChild.
    for (const auto& seed : seeds) {
        Kry_ChannelGroup group(engine);
        std::vector<Kry_Channel*> children;
        for (Child kind : seed.children) {
            switch (kind) {
            case Lower:
            case Upper:
            case Step: {
                auto* value = static_cast<Ixo_FloatChannel*>(create(kFloatChannelGuid, group));
                // Lower is 0, Upper is 10 and Step is 3.5, so Step lies strictly between the other
                // two.
                value->SetFloat(kind == Lower ? 0.0f : kind == Upper ? 10.0f : 3.5f);
                children.push_back(value);
                break;
            }
            case First:
            case Second: {
                auto* vector = static_cast<Ixo_VectorChannel*>(create(kVectorChannelGuid, group));
                // The vectors differ by (3, 4, 0), so their distance is exactly 5 and its square
                // 25. The dot product is 4 + 12 + 9 = 25.
                vector->SetVector(kind == First ? D3DXVECTOR3(1, 2, 3) : D3DXVECTOR3(4, 6, 3));
                children.push_back(vector);
                break;
            }
            case From:
                // The matrix gets no value here and is saved with the contents it was created
                // with.
                children.push_back(create(kMatrixChannelGuid, group));
                break;
            case Pattern:
            case Text: {
                auto* text = static_cast<Ixo_TextChannel*>(create(kTextChannelGuid, group));
                // In the text-search row "an" occurs in "banana" at offsets 1 and 3, so a search
                // for the first place and one for the last give different answers.
                text->SetText(kind == Pattern ? seed.pattern : seed.text);
                children.push_back(text);
                break;
            }
            }
        }
        // The operators come after the children because each is linked to the complete list. The
        // operation number also goes in as the operator's float, so operators of one seed get
        // different values.
        for (int operation : seed.operations) {
            auto* op = static_cast<Ixo_ValueOperator*>(create(kValueOperatorGuid, group));
            op->SetOperationType(operation);
            op->SetStoreCurrentValue(seed.keepState);
            op->SetFloat(static_cast<float>(operation));
            for (Kry_Channel* child : children)
                op->SetChild(child, -1, Ixo_ValueOperator::kDifferentTypesLink);
        }
        // The first file that cannot be written ends the run; seeds written before it stay in the
        // directory.
        if (!Write(dir + "/" + seed.name, Save(engine, group))) {
            std::fprintf(stderr, "could not write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
