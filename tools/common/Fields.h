#pragma once
// Fixed binary records described as lists of fields, turned into JSON objects and back. One
// description serves both directions, so a record decodes to exactly what it encodes from.
// The engine's records (the public call record, the channel type, parameter records) and the
// blocks of channel classes (BlockTable.h) are described this way.
#include "Bytes.h"
#include "JsonIn.h"

#include <string>
#include <vector>

namespace orvtools {

enum class FieldKind {
    Int32,     // 4 bytes, signed
    UInt32,    // 4 bytes, unsigned
    Float32,   // 4 bytes, IEEE single; a value JSON cannot hold (NaN, infinity) is kept as hex
    Flag,      // 1 byte: true/false, or the number when it is neither 0 nor 1
    Byte,      // 1 byte, 0..255
    Guid,      // 16 bytes; a well-known type name is accepted when building
    Text,      // the rest of the chunk: text and its terminating zero
    BareText,  // the rest of the chunk: text without a terminating zero
    FixedText, // `size` bytes: text, zero-terminated, zero-padded
    Int32s,    // `size` signed 32-bit values, a JSON array
    Float32s,  // `size` single floats, a JSON array
    Hex,       // `size` bytes shown as hex (0: the rest of the chunk)
    Reserved,  // `size` bytes without meaning: shown as hex only when not all zero
    // Open-length arrays filling the rest of the chunk (vertex and index data):
    Float32Rows, // rows of `size` floats, a JSON array of arrays (of numbers when `size` is 1)
    UInt16s,     // 16-bit unsigned values, a JSON array
    Colors,      // 32-bit colours, a JSON array of "AARRGGBB" texts
};

struct Field {
    std::string name;
    FieldKind kind;
    std::size_t size = 0;    // bytes (FixedText, Hex, Reserved) or values (Int32s, Float32s)
    json fallback = nullptr; // used when building and the key is missing; null: required
};

using Record = std::vector<Field>;

// The number of bytes of a record, or 0 when it ends in a field of open length.
std::size_t RecordSize(const Record& record);

// Decodes data into the fields of out. False when the data has another size or a field
// cannot be shown (the caller then keeps the bytes as they are).
bool DecodeRecord(const Record& record, const Bytes& data, json* out);

// Encodes the fields of in; a missing field takes its fallback. Throws ToolError naming the
// JSON path of a missing or bad field.
Bytes EncodeRecord(const Record& record, const JsonIn& in);

// Whether DecodeRecord then EncodeRecord gives data back unchanged.
bool DecodesExactly(const Record& record, const Bytes& data, json* out);

// A float as the dumps show it: the shortest decimal that reads back as the same float.
json FloatValue(float value);

// Text of a whole chunk (text and one terminating zero) as a JSON string, or {"hex": ...}
// when the bytes are not exactly that.
json TextToJson(const Bytes& data);
Bytes TextFromJson(const JsonIn& in);

} // namespace orvtools
