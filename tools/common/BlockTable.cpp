#include "BlockTable.h"

namespace orvtools {

namespace {
constexpr const char* kFloat = "EB46D8CC-28E9-4492-A60F-4753064D0166";
constexpr const char* kVector = "DAF2E386-9717-42DA-B579-CD48A0DEEEA1";
constexpr const char* kMatrix = "8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628";
constexpr const char* kMotion = "3CF24E5B-2C2B-452F-A378-1EEED3A7D733";
constexpr const char* kObjectData = "4189B74A-C0C6-40A0-9D5B-8E971AB46D48";
constexpr const char* kValueOperator = "00C0376A-81D5-4654-9C75-4B1C5938AFA2";
constexpr const char* kTiming = "5FE055B0-4269-4B25-9F31-157C835EC678";
constexpr const char* kText = "6E6FB247-4627-4FBE-8973-48344F23881E";
constexpr const char* kUserInput = "C9B8785C-C2E3-4878-9086-D5E07A18E12F";
constexpr const char* kObject = "10C20C0A-7A55-4084-8676-95E5699BCEC2";
constexpr const char* kComposedVector = "564319B4-F9BC-49B2-8C75-916E10259F98";
constexpr const char* kLight = "E009F372-9A54-4AE1-A544-B4E46FF2D17A";
constexpr const char* kExpression = "F7901F0F-D9B6-4C57-8BB3-C7D803049432";
constexpr const char* kObjectPart = "3237CF29-DB73-47D8-B4B9-A6CE2E1E60F1";
constexpr const char* kTexture = "2F451660-0A36-49F4-839F-C740601FB1BC";

// The offset and scale record of one texture coordinate set.
Record TextureOffsetRecord() {
    return {{"appliedOffsetU", FieldKind::Float32}, {"appliedOffsetV", FieldKind::Float32},
            {"offsetU", FieldKind::Float32},        {"offsetV", FieldKind::Float32},
            {"scaleU", FieldKind::Float32},         {"scaleV", FieldKind::Float32}};
}

std::vector<BlockLayout>& Table() {
    // One row per block: tag, the type GUID of the channel class that writes it (empty for
    // any), then the fields of each chunk in the order they lie in the file.
    static std::vector<BlockLayout> table = {
        // Value channels (channels/bases): the float, vector and matrix records.
        {"FVAL", kFloat, {{{"value", FieldKind::Float32}}}},
        {"FDEF", kFloat, {{{"default", FieldKind::Float32}}}},
        {"FDFS", kFloat, {{{"startFromDefault", FieldKind::Flag}}}},
        {"VVEC", kVector, {{{"vector", FieldKind::Float32s, 3}}}},
        {"VVEC", kComposedVector, {{{"vector", FieldKind::Float32s, 3}}}},
        {"MMAT", kMatrix, {{{"matrix", FieldKind::Float32s, 16}}}},
        // The motion channel (channels/behaviour/motion) keeps its last matrix.
        {"MMAT", kMotion, {{{"matrix", FieldKind::Float32s, 16}}}},
        // The object data channel (channels/graphics/object-data): one mesh. Vertex arrays
        // have one row per vertex; the older tags are read by the engine and kept here too.
        {"VRCO", kObjectData, {{{"vertexCount", FieldKind::UInt32}}}},
        {"VRFL", kObjectData, {{{"vertexFormat", FieldKind::UInt32}}}},
        {"VPPI", kObjectData, {{{"positions", FieldKind::Float32Rows, 3}}}},
        {"VPDA", kObjectData, {{{"positions", FieldKind::Float32Rows, 3}}}},
        {"VNNI", kObjectData, {{{"normals", FieldKind::Float32Rows, 3}}}},
        {"VNDA", kObjectData, {{{"normals", FieldKind::Float32Rows, 3}}}},
        {"VTD0", kObjectData, {{{"uv", FieldKind::Float32Rows, 2}}}},
        {"VTD1", kObjectData, {{{"uv", FieldKind::Float32Rows, 2}}}},
        {"VTD2", kObjectData, {{{"uv", FieldKind::Float32Rows, 2}}}},
        {"VTDA", kObjectData, {{{"uv", FieldKind::Float32Rows, 2}}}},
        {"VTO0", kObjectData, {TextureOffsetRecord()}},
        {"VTO1", kObjectData, {TextureOffsetRecord()}},
        {"VTO2", kObjectData, {TextureOffsetRecord()}},
        {"VTOP", kObjectData, {TextureOffsetRecord()}},
        {"VCNC", kObjectData, {{{"colors", FieldKind::Colors}}}},
        {"VCDA", kObjectData, {{{"colors", FieldKind::Colors}}}},
        {"POCO", kObjectData, {{{"indexCount", FieldKind::UInt32}}}},
        {"PODA", kObjectData, {{{"indices", FieldKind::UInt16s}}}},
        {"POTY", kObjectData, {{{"polygonType", FieldKind::Int32}}}},
        {"PONM", kObjectData, {{{"textureMapping", FieldKind::Int32s, 3}}}},
        {"POTM", kObjectData, {{{"textureMapping", FieldKind::Int32s, 3}}}},
        {"POTT", kObjectData, {{{"textureTransform", FieldKind::Int32s, 3}}}},
        // The value operator (channels/behaviour/value-operator): its operation, and its
        // state when it keeps it.
        {"VEOT", kValueOperator, {{{"operation", FieldKind::Int32}}}},
        {"VEFF", kValueOperator, {{{"toggleState", FieldKind::Float32}}}},
        {"VECF", kValueOperator, {{{"currentValue", FieldKind::Float32}}}},
        {"VECV", kValueOperator, {{{"storedVector", FieldKind::Float32s, 3}}}},
        // The timing channel keeps the float record; the text channel its text.
        {"FVAL", kTiming, {{{"value", FieldKind::Float32}}}},
        {"FDEF", kTiming, {{{"default", FieldKind::Float32}}}},
        {"FDFS", kTiming, {{{"startFromDefault", FieldKind::Flag}}}},
        {"TEXT", kText, {{{"text", FieldKind::BareText}}}},
        // The user input channel (channels/behaviour/user-input): what it reads and the two
        // values a yes/no answer becomes.
        {"DIIT", kUserInput, {{{"infoType", FieldKind::Int32}}}},
        {"DIIV", kUserInput, {{{"infoValue", FieldKind::Int32}}}},
        {"DITV", kUserInput, {{{"trueValue", FieldKind::Float32}}}},
        {"DIFV", kUserInput, {{{"falseValue", FieldKind::Float32}}}},
        {"DIAC", kUserInput, {{{"alwaysCapture", FieldKind::Flag}}}},
        // The scene object (channels/support/object): its two switches.
        {"OBVI", kObject, {{{"visible", FieldKind::Flag}}}},
        {"OBFC", kObject, {{{"frustumCulling", FieldKind::Flag}}}},
        // The light (channels/support/light): its ambient colour, when it sets one.
        {"LAMB", kLight, {{{"ambient", FieldKind::Float32s, 3}}}},
        // The expression channel (channels/support/expression): its formula and the names
        // of its children, in link order.
        {"EXPR", kExpression, {{{"formula", FieldKind::BareText}}}},
        {"EXVN", kExpression, {{{"names", FieldKind::BareText}}}},
        // The object part (channels/support/object-part): its material.
        {"OPDF", kObjectPart, {{{"diffuse", FieldKind::Float32s, 3}}}},
        {"OPAM", kObjectPart, {{{"ambient", FieldKind::Float32s, 3}}}},
        {"OPSP", kObjectPart, {{{"specular", FieldKind::Float32s, 3}}}},
        {"OPEM", kObjectPart, {{{"emissive", FieldKind::Float32s, 3}}}},
        {"OPPW", kObjectPart, {{{"power", FieldKind::Float32}}}},
        {"OPAL", kObjectPart, {{{"alpha", FieldKind::Float32}}}},
        // The texture (channels/support/texture): its picture's file name.
        {"TXFN", kTexture, {{{"file", FieldKind::BareText}}}},
    };
    return table;
}
} // namespace

const std::vector<BlockLayout>& KnownBlocks() {
    return Table();
}

void AddKnownBlock(BlockLayout row) {
    Table().push_back(std::move(row));
}

const BlockLayout* FindBlock(const tagformat::Tag& tag, const GUID& channelType) {
    const BlockLayout* anyType = nullptr;
    for (const BlockLayout& row : Table()) {
        tagformat::Tag rowTag;
        if (!tagformat::MakeTag(row.tag.c_str(), &rowTag) || rowTag != tag) continue;
        if (row.channelType.empty()) {
            if (!anyType) anyType = &row;
            continue;
        }
        GUID type;
        if (GuidFromString(row.channelType.c_str(), &type) && type == channelType) return &row;
    }
    return anyType;
}

} // namespace orvtools
