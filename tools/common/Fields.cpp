/*
 * Converts records, byte blocks laid out by a list of fields, to JSON objects and back.
 * DecodeRecord walks the fields with one running offset and succeeds only if it ends exactly at
 * the end of the data; EncodeRecord walks the same list and appends each field's bytes, so the
 * order of the fields is the layout in the file. Text and floats that plain JSON cannot carry
 * become an object with a "hex" key, which the encoder accepts in the same places. DecodesExactly
 * runs both ways and compares. A change to one field kind therefore has to be made in RecordSize,
 * DecodeRecord and EncodeRecord alike.
 */
#include "Fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvtools {

namespace {

// GetU32 puts the bits together from little-endian bytes, and memcpy then reinterprets them
// without the aliasing and alignment trouble of a pointer cast.
float GetF32(const unsigned char* p) {
    const std::uint32_t bits = GetU32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void PutF32(Bytes* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

bool AllZero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

json HexObject(const unsigned char* p, std::size_t n) {
    return json{{"hex", ToHex(p, n)}};
}

// {"hex": "..."} of exactly n bytes (n 0: any length).
Bytes HexFromObject(const JsonIn& in, std::size_t n) {
    in.AllowKeys({"hex"});
    JsonIn hex = in.At("hex");
    auto bytes = FromHex(hex.AsString());
    if (!bytes) hex.Fail("expected an even number of hexadecimal digits");
    if (n && bytes->size() != n)
        hex.Fail("expected " + std::to_string(n) + " bytes, not " + std::to_string(bytes->size()));
    return *bytes;
}

// Gives plain text only if the padding can be rebuilt from it. In a field of 4 bytes, 61 62 00 00
// becomes "ab"; 61 62 00 07 stays hex because the 07 would be lost, and 61 62 63 64 stays hex
// because the encoder insists on room for a zero byte.
json FixedTextToJson(const unsigned char* p, std::size_t n) {
    const void* zero = std::memchr(p, 0, n);
    if (!zero) return HexObject(p, n);
    const std::size_t length = static_cast<const unsigned char*>(zero) - p;
    if (!AllZero(p + length, n - length) || !IsCleanText(p, length)) return HexObject(p, n);
    return std::string(reinterpret_cast<const char*>(p), length);
}

float FloatFromJson(const JsonIn& in) {
    // The hex form carries the values JSON has no number for, infinities and NaN, as their four
    // stored bytes.
    if (in.IsObject()) {
        Bytes bytes = HexFromObject(in, 4);
        return GetF32(bytes.data());
    }
    const double value = in.AsNumber();
    // The limit is the largest finite float, so the cast below stays within the range of the type.
    if (std::fabs(value) > 3.4028234663852886e38) in.Fail("the number does not fit a float");
    return static_cast<float>(value);
}

json FloatToJson(const unsigned char* p) {
    const float value = GetF32(p);
    // JSON has no infinity or NaN, and hex also keeps the exact bits of a NaN.
    if (!std::isfinite(value)) return HexObject(p, 4);
    // The shortest decimal that reads back as this float ("0.1", not 0.10000000149011612),
    // unless rounding through double would change it.
    char text[32];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // float. It adds no terminating zero, which strtod needs, hence the next line.
    const auto result = std::to_chars(text, text + sizeof text, value);
    *result.ptr = '\0';
    const double shortest = std::strtod(text, nullptr);
    // The sign is compared separately because -0.0 equals 0.0, and a lost minus would change the
    // stored bytes.
    if (static_cast<float>(shortest) == value && std::signbit(shortest) == std::signbit(value))
        return shortest;
    // Widening a float to double is exact, so this longer number still casts back to the same
    // float.
    return static_cast<double>(value);
}

} // namespace

// Goes through little-endian bytes because FloatToJson reads those, so a computed float is written
// in the same form as one decoded from a file.
json FloatValue(float value) {
    unsigned char bytes[4];
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    return FloatToJson(bytes);
}

// Returns 0 when the record has no fixed length, and one open-ended field is enough for that. For
// the array kinds, size counts elements: an Int32 followed by Float32s of size 3 gives 4 + 4 * 3 =
// 16. Reserved bytes count too, though they may not appear in the JSON.
std::size_t RecordSize(const Record& record) {
    std::size_t total = 0;
    for (const Field& field : record) {
        switch (field.kind) {
        case FieldKind::Int32:
        case FieldKind::UInt32:
        case FieldKind::Float32:
            total += 4;
            break;
        case FieldKind::Flag:
        case FieldKind::Byte:
            total += 1;
            break;
        case FieldKind::Guid:
            total += 16;
            break;
        case FieldKind::Text:
        case FieldKind::BareText:
            return 0;
        case FieldKind::Int32s:
        case FieldKind::Float32s:
            total += 4 * field.size;
            break;
        case FieldKind::FixedText:
        case FieldKind::Reserved:
            total += field.size;
            break;
        case FieldKind::Hex:
            if (field.size == 0) return 0;
            total += field.size;
            break;
        case FieldKind::Float32Rows:
        case FieldKind::UInt16s:
        case FieldKind::Colors:
            return 0;
        }
    }
    return total;
}

// The last byte must be the terminator, which TextFromJson adds again: 61 62 00 becomes "ab". A
// lone zero byte gives an empty string, while empty data gives an empty hex value, so the two stay
// distinct.
json TextToJson(const Bytes& data) {
    if (data.empty() || data.back() != 0 || !IsCleanText(data.data(), data.size() - 1))
        return HexObject(data.data(), data.size());
    return std::string(data.begin(), data.end() - 1);
}

Bytes TextFromJson(const JsonIn& in) {
    if (in.IsObject()) return HexFromObject(in, 0);
    const std::string text = in.AsString();
    // A zero inside the text would be written out, and the result could not be decoded as text
    // again.
    if (text.find('\0') != std::string::npos) in.Fail("text cannot hold a zero character");
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Returns false when the bytes do not fit the fields. By then *out may hold some of the fields, so
// it is of use only after true.
bool DecodeRecord(const Record& record, const Bytes& data, json* out) {
    const std::size_t fixed = RecordSize(record);
    // Settles a wrong length for fixed records at once. Records with an open-ended field rely on
    // the checks per field and on the final comparison.
    if (fixed != 0 && data.size() != fixed) return false;
    *out = json::object();
    std::size_t at = 0;
    static const unsigned char kNothing = 0;
    const unsigned char* p = data.empty() ? &kNothing : data.data(); // never offset a null pointer
    // The offset stays at or below data.size() in each case below, so this unsigned subtraction
    // cannot wrap.
    auto need = [&](std::size_t n) { return data.size() - at >= n; };
    for (const Field& field : record) {
        json& value = (*out)[field.name];
        switch (field.kind) {
        case FieldKind::Int32:
            if (!need(4)) return false;
            value = GetI32(p + at);
            at += 4;
            break;
        case FieldKind::UInt32:
            if (!need(4)) return false;
            value = GetU32(p + at);
            at += 4;
            break;
        case FieldKind::Float32:
            if (!need(4)) return false;
            value = FloatToJson(p + at);
            at += 4;
            break;
        case FieldKind::Flag:
            if (!need(1)) return false;
            // Only 0 and 1 become booleans. A byte such as 2 is kept as a number, since true would
            // be encoded as 1.
            if (p[at] <= 1)
                value = p[at] == 1;
            else
                value = static_cast<int>(p[at]);
            at += 1;
            break;
        case FieldKind::Byte:
            if (!need(1)) return false;
            value = static_cast<int>(p[at]);
            at += 1;
            break;
        case FieldKind::Guid:
            if (!need(16)) return false;
            value = GuidToString(GuidFromBytes(p + at));
            at += 16;
            break;
        // Takes all the bytes that remain, so a field after it finds none. Open-ended fields
        // belong at the end of a record.
        case FieldKind::Text:
            value = TextToJson(Bytes(p + at, p + data.size()));
            at = data.size();
            break;
        // Like Text but with no terminator: the bytes run to the end of the data, and nothing is
        // added when they are encoded.
        case FieldKind::BareText:
            if (IsCleanText(p + at, data.size() - at))
                value = std::string(p + at, p + data.size());
            else
                value = HexObject(p + at, data.size() - at);
            at = data.size();
            break;
        case FieldKind::FixedText:
            if (!need(field.size)) return false;
            value = FixedTextToJson(p + at, field.size);
            at += field.size;
            break;
        case FieldKind::Int32s:
        case FieldKind::Float32s:
            if (!need(4 * field.size)) return false;
            value = json::array();
            for (std::size_t i = 0; i < field.size; ++i, at += 4)
                value.push_back(field.kind == FieldKind::Int32s ? json(GetI32(p + at))
                                                                : FloatToJson(p + at));
            break;
        case FieldKind::Hex: {
            // Size 0 means the rest of the data, in which case the check that follows holds by
            // itself.
            const std::size_t n = field.size ? field.size : data.size() - at;
            if (!need(n)) return false;
            value = ToHex(p + at, n);
            at += n;
            break;
        }
        case FieldKind::Reserved:
            if (!need(field.size)) return false;
            // Zero bytes are the normal case and are left out; EncodeRecord writes zeros for the
            // missing key. The erase also ends the life of what value refers to, so value must not
            // be touched after it.
            if (AllZero(p + at, field.size))
                out->erase(field.name);
            else
                value = ToHex(p + at, field.size);
            at += field.size;
            break;
        case FieldKind::Float32Rows: {
            // Size 3 makes rows of 12 bytes, so 24 bytes give two arrays of three numbers. Sizes 0
            // and 1 give a flat list of numbers, and a partial row at the end fails the decode.
            const std::size_t row = 4 * std::max<std::size_t>(field.size, 1);
            if ((data.size() - at) % row != 0) return false;
            value = json::array();
            for (; at < data.size(); at += row) {
                if (field.size <= 1) {
                    value.push_back(FloatToJson(p + at));
                    continue;
                }
                json values = json::array();
                for (std::size_t i = 0; i < field.size; ++i)
                    values.push_back(FloatToJson(p + at + 4 * i));
                value.push_back(std::move(values));
            }
            break;
        }
        case FieldKind::UInt16s:
            if ((data.size() - at) % 2 != 0) return false;
            value = json::array();
            // The low byte comes first: 34 12 gives 0x1234, which is 4660.
            for (; at < data.size(); at += 2)
                value.push_back(p[at] | p[at + 1] << 8);
            break;
        case FieldKind::Colors:
            if ((data.size() - at) % 4 != 0) return false;
            value = json::array();
            for (; at < data.size(); at += 4) {
                // The four bytes are stored in the reverse of the order shown, so 10 20 30 40 in
                // the file reads "40302010".
                const unsigned char big[4] = {p[at + 3], p[at + 2], p[at + 1], p[at]};
                value.push_back(ToHex(big, 4));
            }
            break;
        }
    }
    // Bytes left over after the last field mean the record does not describe this data.
    return at == data.size();
}

// Appends the fields in record order. A missing key takes the field's fallback; without one it is
// an error, except for Reserved, which is filled with zeros.
Bytes EncodeRecord(const Record& record, const JsonIn& in) {
    in.ExpectObject();
    Bytes out;
    for (const Field& field : record) {
        const bool present = in.Has(field.name.c_str());
        if (!present && field.fallback.is_null() && field.kind != FieldKind::Reserved)
            in.At(field.name.c_str()); // reports the missing key
        // The fallback gets a path made by hand, so that an error in it still names the field.
        JsonIn value = present ? in.At(field.name.c_str())
                               : JsonIn(field.fallback, in.Path() + "/" + field.name);
        switch (field.kind) {
        case FieldKind::Int32:
            PutI32(&out, value.AsInt32());
            break;
        case FieldKind::UInt32:
            PutU32(&out, value.AsUInt32());
            break;
        case FieldKind::Float32:
            PutF32(&out, FloatFromJson(value));
            break;
        case FieldKind::Flag:
            // Numbers are accepted beside booleans because the decoder gives a flag byte above 1
            // as a number.
            if (value.Raw().is_boolean())
                out.push_back(value.AsBool() ? 1 : 0);
            else
                out.push_back(static_cast<unsigned char>(value.AsInteger(0, 255)));
            break;
        case FieldKind::Byte:
            out.push_back(static_cast<unsigned char>(value.AsInteger(0, 255)));
            break;
        case FieldKind::Guid:
            PutGuid(&out, value.AsGuid());
            break;
        case FieldKind::Text: {
            Bytes text = TextFromJson(value);
            out.insert(out.end(), text.begin(), text.end());
            break;
        }
        case FieldKind::BareText: {
            if (value.IsObject()) {
                Bytes bytes = HexFromObject(value, 0);
                out.insert(out.end(), bytes.begin(), bytes.end());
                break;
            }
            const std::string text = value.AsString();
            out.insert(out.end(), text.begin(), text.end());
            break;
        }
        case FieldKind::FixedText: {
            Bytes text;
            // The hex form must supply the whole field, padding included, so nothing is added to
            // it.
            if (value.IsObject()) {
                text = HexFromObject(value, field.size);
            } else {
                const std::string s = value.AsString();
                if (s.find('\0') != std::string::npos)
                    value.Fail("text cannot hold a zero character");
                // One byte is held back for the zero that FixedTextToJson looks for: a field of
                // 260 takes at most 259 bytes of text, and the resize below fills the rest with
                // zeros.
                if (s.size() >= field.size)
                    value.Fail("the text has " + std::to_string(s.size()) +
                               " bytes; this field holds at most " +
                               std::to_string(field.size - 1));
                text.assign(s.begin(), s.end());
                text.resize(field.size, 0);
            }
            out.insert(out.end(), text.begin(), text.end());
            break;
        }
        case FieldKind::Int32s:
        case FieldKind::Float32s:
            if (value.Size() != field.size)
                value.Fail("expected " + std::to_string(field.size) + " values");
            for (std::size_t i = 0; i < field.size; ++i) {
                if (field.kind == FieldKind::Int32s)
                    PutI32(&out, value.At(i).AsInt32());
                else
                    PutF32(&out, FloatFromJson(value.At(i)));
            }
            break;
        case FieldKind::Hex: {
            auto bytes = FromHex(value.AsString());
            if (!bytes) value.Fail("expected an even number of hexadecimal digits");
            if (field.size && bytes->size() != field.size)
                value.Fail("expected " + std::to_string(field.size) + " bytes");
            out.insert(out.end(), bytes->begin(), bytes->end());
            break;
        }
        case FieldKind::Reserved:
            // The fallback plays no part here; the missing key itself stands for zeros.
            if (!present) {
                out.insert(out.end(), field.size, 0);
            } else {
                auto bytes = FromHex(value.AsString());
                if (!bytes || bytes->size() != field.size)
                    value.Fail("expected " + std::to_string(field.size) + " bytes in hex");
                out.insert(out.end(), bytes->begin(), bytes->end());
            }
            break;
        case FieldKind::Float32Rows:
            for (std::size_t i = 0; i < value.Size(); ++i) {
                JsonIn row = value.At(i);
                if (field.size <= 1) {
                    PutF32(&out, FloatFromJson(row));
                    continue;
                }
                if (row.Size() != field.size)
                    row.Fail("expected " + std::to_string(field.size) + " values");
                for (std::size_t k = 0; k < field.size; ++k)
                    PutF32(&out, FloatFromJson(row.At(k)));
            }
            break;
        case FieldKind::UInt16s:
            for (std::size_t i = 0; i < value.Size(); ++i) {
                // The range check comes before the cast, so no value is cut down to 16 bits. 4660
                // is then written as 34 12, the order the decoder reads.
                const auto index = static_cast<std::uint16_t>(value.At(i).AsInteger(0, 65535));
                out.push_back(static_cast<unsigned char>(index & 0xFF));
                out.push_back(static_cast<unsigned char>(index >> 8));
            }
            break;
        case FieldKind::Colors:
            for (std::size_t i = 0; i < value.Size(); ++i) {
                JsonIn colour = value.At(i);
                auto bytes = FromHex(colour.AsString());
                if (!bytes || bytes->size() != 4)
                    colour.Fail("expected a colour of 8 hexadecimal digits (AARRGGBB)");
                // Inserting from the back undoes the reversal done in decoding: "40302010" goes
                // out as 10 20 30 40.
                out.insert(out.end(), bytes->rbegin(), bytes->rend());
            }
            break;
        }
    }
    return out;
}

// True means the JSON in *out gives back exactly these bytes. A ToolError while encoding counts as
// false, and *out may already be filled then, so callers should read it only after true.
bool DecodesExactly(const Record& record, const Bytes& data, json* out) {
    if (!DecodeRecord(record, data, out)) return false;
    try {
        return EncodeRecord(record, JsonIn(*out, "")) == data;
    } catch (const ToolError&) {
        return false;
    }
}

} // namespace orvtools
