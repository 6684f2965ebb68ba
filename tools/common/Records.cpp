/*
 * Describes three fixed-size records as ordered lists of fields and translates channel interface
 * types between numbers and names. Each record is a function-local static, built on the first call
 * and handed out by reference, so the converters share one table. The order of the fields is the
 * byte layout, so adding, removing or resizing one shifts everything behind it.
 */
#include "Records.h"

namespace orvtools {

// The third value is a byte length for FixedText and Reserved and an element count for Int32s.
// Reserved fields also fill gaps: autoLoad sits at offset 424 (80 + 80 + 260 + 4), and the 3 bytes
// after it bring dynamicAutoLoad to 428.
const Record& PublicCallRecord() {
    static const Record record = {
        {"channelName", FieldKind::FixedText, 80, "No Name"},
        {"poolName", FieldKind::FixedText, 80, "No Pool"},
        {"fileName", FieldKind::FixedText, 260, "No File"},
        {"poolNr", FieldKind::Int32, 0, 0},
        {"autoLoad", FieldKind::Flag, 0, true},
        {"reserved1", FieldKind::Reserved, 3},
        {"dynamicAutoLoad", FieldKind::Int32, 0, 0},
        // The link position the call offers while its target is missing.
        {"acceptedTypeName", FieldKind::FixedText, 80, ""},
        {"acceptedType", FieldKind::Guid, 0, "11111111-1111-1111-1111-111111111111"},
        {"acceptedBaseType", FieldKind::Guid, 0, "11111111-1111-1111-1111-111111111111"},
        {"acceptedVersion", FieldKind::Int32s, 4, json::array({1, 43, 1, 0})},
        {"typeFlag", FieldKind::Byte, 0, 0},
        {"reserved2", FieldKind::Reserved, 3},
        {"requestLink", FieldKind::Int32, 0, -1},
        {"reserved3", FieldKind::Reserved, 1},
        {"createDefaultChild", FieldKind::Flag, 0, false},
        {"linkName", FieldKind::FixedText, 102, ""},
        {"defaultChildType", FieldKind::Guid, 0, "00000000-0000-0000-0000-000000000000"},
        // A memory reference of the process that wrote the file: meaningless here.
        {"childInfo", FieldKind::Reserved, 4},
        {"count", FieldKind::Int32, 0, 1},
    };
    return record;
}

// 40 bytes of name and 16 of GUID make up the 56.
const Record& ParameterRecord() {
    static const Record record = {
        {"name", FieldKind::FixedText, 40},
        {"type", FieldKind::Guid, 0},
    };
    return record;
}

// Adds up as 80 + 16 + 16 + 3 * 4 + 8 = 132.
const Record& ChannelTypeRecord() {
    static const Record record = {
        {"name", FieldKind::FixedText, 80, ""},
        {"type", FieldKind::Guid, 0},
        {"baseType", FieldKind::Guid, 0, "00000000-0000-0000-0000-000000000000"},
        {"version", FieldKind::Int32s, 3, json::array({1, 43, 1})},
        {"reserved", FieldKind::Reserved, 8},
    };
    return record;
}

namespace {
// The index is the interface type's number, so the order must stay; the bound 6 in both functions
// below goes with the length.
const char* const kInterfaceNames[] = {"normal",    "public",    "publiccall",
                                       "parameter", "customget", "publiccustomget"};
}

// 2 becomes "publiccall", while 7 or -1 stays a number that InterfaceFromJson takes back
// unchanged.
json InterfaceToJson(std::int32_t type) {
    if (type >= 0 && type < 6) return kInterfaceNames[type];
    return type;
}

// Names must match exactly, including case. Numbers are not range-checked, so 1 and "public" mean
// the same.
std::int32_t InterfaceFromJson(const JsonIn& in) {
    if (in.IsString()) {
        const std::string text = in.AsString();
        for (int i = 0; i < 6; ++i)
            if (text == kInterfaceNames[i]) return i;
        in.Fail("unknown interface type \"" + text +
                "\" (normal, public, publiccall, parameter, customget, publiccustomget)");
    }
    return in.AsInt32();
}

} // namespace orvtools
