#include "BlockTable.h"

namespace orvtools {

namespace {
std::vector<BlockSpec>& Table() {
    // One row per block: tag, the type GUID of the channel class that writes it (empty for
    // any), then the fields of each chunk in the order they lie in the file.
    static std::vector<BlockSpec> table = {};
    return table;
}
} // namespace

const std::vector<BlockSpec>& KnownBlocks() { return Table(); }

void AddKnownBlock(BlockSpec spec) { Table().push_back(std::move(spec)); }

const BlockSpec* FindBlock(const tagformat::Tag& tag, const GUID& channelType) {
    const BlockSpec* anyType = nullptr;
    for (const BlockSpec& spec : Table()) {
        tagformat::Tag specTag;
        if (!tagformat::MakeTag(spec.tag.c_str(), &specTag) || specTag != tag) continue;
        if (spec.channelType.empty()) {
            if (!anyType) anyType = &spec;
            continue;
        }
        GUID type;
        if (GuidFromString(spec.channelType.c_str(), &type) && type == channelType) return &spec;
    }
    return anyType;
}

} // namespace orvtools
