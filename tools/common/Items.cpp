/*
 * Splits a block file into items of a tag and its chunks, joins items into a file again, and
 * converts them to and from JSON with the chunks in hex. ReadItems and WriteItems handle the
 * bytes, ItemToJson and ItemFromJson a single item, and the Make functions build items for
 * converters such as the group builder. The item list is the common form between these steps. Tags
 * are checked both when read from bytes and when given in hex, so that the writer, which takes
 * them as text, can reproduce them.
 */
#include "Items.h"

#include "TagBlockReader.h"
#include "TagBlockWriter.h"

#include <cstring>

namespace orvtools {

bool RawItem::Is(const char* text) const {
    tagformat::Tag wanted;
    // Text that makes no tag matches nothing, and wanted is compared only after MakeTag has filled
    // it.
    return tagformat::MakeTag(text, &wanted) && wanted == tag;
}

namespace {
std::string At(std::size_t offset) {
    return "at byte offset " + std::to_string(offset);
}

// The writer takes tags as zero-terminated text: a zero byte followed by a non-zero one
// cannot be written back, so such a tag is refused when it is read.
bool Writable(const tagformat::Tag& tag) {
    // "AB" followed by two zeros passes, while "A", zero, "B", zero fails at the "B". A tag that
    // starts with zero is refused by the last line.
    bool ended = false;
    for (char c : tag) {
        if (c == 0)
            ended = true;
        else if (ended)
            return false;
    }
    return tag[0] != 0;
}
} // namespace

std::vector<RawItem> ReadItems(const Bytes& bytes) {
    TagBlockReader reader;
    reader.SetBuffer(bytes.data(), bytes.size(), false);
    std::vector<RawItem> items;
    while (!reader.GetIfEndOfFile()) {
        const std::size_t start = reader.GetPosition();
        // Has to come before the tag is copied and the length is read, since both take bytes from
        // the header without a check of their own.
        if (bytes.size() - start < tagformat::kItemHeaderSize)
            throw ToolError(At(start) + ": " + std::to_string(bytes.size() - start) +
                            " bytes left over, too few for an item");
        RawItem item;
        item.offset = start;
        std::memcpy(item.tag.data(), bytes.data() + start, tagformat::kTagSize);
        if (!Writable(item.tag))
            throw ToolError(At(start) + ": the tag " + ToHex(bytes.data() + start, 4) +
                            " is not a tag (a zero byte inside it)");
        // The fifth byte stays zero and terminates a tag that uses all four characters.
        char tagText[5] = {};
        std::memcpy(tagText, item.tag.data(), 4);
        if (!reader.GetInfoIfTag(tagText))
            throw ToolError(At(start) + ": item " + TagToJson(item.tag) +
                            " is damaged: " + reader.GetLastError());
        // The length stored behind the tag counts the bytes after the header. A length of 0 makes
        // end the current position, so the loop does not run and the item is a bare tag.
        const std::size_t end =
            start + tagformat::kItemHeaderSize + GetU32(bytes.data() + start + 4);
        while (reader.GetPosition() < end) {
            const std::size_t chunkAt = reader.GetPosition();
            const std::uint32_t size = reader.GetSizeDataBlock(false);
            Bytes chunk(size);
            if (!reader.CopyTagDataToPointer(chunk.data(), size))
                throw ToolError(At(chunkAt) + ": a chunk of item " + TagToJson(item.tag) +
                                " is damaged: " + reader.GetLastError());
            // A chunk of size 0 is added as well: an item with one empty chunk is not the same as
            // a bare tag.
            item.chunks.push_back(std::move(chunk));
        }
        items.push_back(std::move(item));
        reader.SkipCurrentTag();
    }
    return items;
}

namespace {
void Save(TagBlockWriter& writer, const std::vector<RawItem>& items) {
    for (const RawItem& item : items) {
        char tagText[5] = {};
        std::memcpy(tagText, item.tag.data(), 4);
        writer.SaveTag(tagText);
        for (const Bytes& chunk : item.chunks) {
            // The size goes first and is written for an empty chunk too, so that ReadItems finds
            // the same number of chunks.
            writer.SaveBlockSize(static_cast<std::uint32_t>(chunk.size()));
            if (!chunk.empty()) writer.SaveDataToFile(chunk.data(), chunk.size());
        }
    }
}
} // namespace

Bytes WriteItems(const std::vector<RawItem>& items) {
    TagBlockWriter writer;
    writer.OpenMemory();
    Save(writer, items);
    // Save looks at no results, so a failure is noticed here, and the buffer is read only after
    // Close has succeeded.
    if (!writer.Close())
        throw ToolError("the items could not be assembled: " + writer.GetLastError());
    const auto* data = reinterpret_cast<const unsigned char*>(writer.GetBuffer());
    // Copies the buffer, because the writer that holds it ends with this function.
    return Bytes(data, data + writer.GetBufferSize());
}

void WriteFileAtomically(const std::string& path, const Bytes& bytes) {
    TagBlockWriter writer;
    if (!writer.Open(path.c_str()))
        throw ToolError("cannot write " + path + ": " + writer.GetLastError());
    // Bytes before the first tag are copied as they are: the writer then only supplies the
    // temporary file and the rename.
    if (!bytes.empty()) writer.SaveDataToFile(bytes.data(), bytes.size());
    // The result of the write above is not looked at; the file counts as written only once Close
    // has succeeded.
    if (!writer.Close()) throw ToolError("cannot write " + path + ": " + writer.GetLastError());
}

// Stops at the first zero byte. Nothing is lost by that for tags ReadItems let through, as they
// have only zeros after it. A blank is not printable here: "A BC" becomes "#41204243".
std::string TagToJson(const tagformat::Tag& tag) {
    std::string text;
    bool printable = true;
    for (char c : tag) {
        if (c == 0) break;
        if (c < 0x21 || c > 0x7e) printable = false;
        text.push_back(c);
    }
    // A tag that itself begins with '#' is shown in hex, so a leading '#' in the output has one
    // meaning: "#ABC" becomes "#23414243".
    if (printable && !text.empty() && text[0] != '#') return text;
    return "#" + ToHex(reinterpret_cast<const unsigned char*>(tag.data()), 4);
}

tagformat::Tag TagFromJson(const JsonIn& in) {
    const std::string text = in.AsString();
    tagformat::Tag tag{};
    // Nine characters are too many for a plain tag, so this form cannot be confused with one.
    if (text.size() == 9 && text[0] == '#') {
        auto bytes = FromHex(text.substr(1));
        if (bytes) {
            std::memcpy(tag.data(), bytes->data(), 4);
            if (Writable(tag)) return tag;
        }
        in.Fail("\"" + text + "\" is not a tag: '#' must be followed by 8 hex digits of a tag");
    }
    if (text.empty() || text.size() > 4)
        in.Fail("a tag has 1 to 4 characters, not \"" + text + "\"");
    for (char c : text)
        if (c < 0x21 || c > 0x7e) in.Fail("a tag has printable characters only");
    // The tag starts out zeroed, so a shorter text is padded with zeros: "AB" gives 41 42 00 00.
    std::memcpy(tag.data(), text.data(), text.size());
    return tag;
}

json ItemToJson(const RawItem& item) {
    json out = json::object();
    out["tag"] = TagToJson(item.tag);
    if (!item.chunks.empty()) {
        json chunks = json::array();
        for (const Bytes& chunk : item.chunks)
            chunks.push_back(ToHex(chunk));
        out["chunks"] = std::move(chunks);
    }
    return out;
}

// A tag without "chunks" and one with an empty array both give a bare tag, whereas [""] gives one
// empty chunk. The offset stays 0, as the item comes from no file.
RawItem ItemFromJson(const JsonIn& in) {
    in.AllowKeys({"tag", "chunks"});
    RawItem item;
    item.tag = TagFromJson(in.At("tag"));
    if (in.Has("chunks")) {
        JsonIn chunks = in.At("chunks");
        for (std::size_t i = 0; i < chunks.Size(); ++i) {
            JsonIn chunk = chunks.At(i);
            auto bytes = FromHex(chunk.AsString());
            if (!bytes) chunk.Fail("expected an even number of hexadecimal digits");
            item.chunks.push_back(std::move(*bytes));
        }
    }
    return item;
}

// Covers from up to but not including to; equal bounds give an empty array.
json ItemsToJson(const std::vector<RawItem>& items, std::size_t from, std::size_t to) {
    json out = json::array();
    for (std::size_t i = from; i < to; ++i)
        out.push_back(ItemToJson(items[i]));
    return out;
}

// Appends to what out already holds, so callers can mix these items with ones they make
// themselves.
void ItemsFromJson(const JsonIn& in, std::vector<RawItem>* out) {
    for (std::size_t i = 0; i < in.Size(); ++i)
        out->push_back(ItemFromJson(in.At(i)));
}

// The result of MakeTag is not looked at, so the argument must be valid tag text, such as the
// literals used by the group builder.
RawItem MakeItem(const char* tag) {
    RawItem item;
    tagformat::MakeTag(tag, &item.tag);
    return item;
}

// The item has one chunk even if the given bytes are empty.
RawItem MakeItem(const char* tag, Bytes chunk) {
    RawItem item = MakeItem(tag);
    item.chunks.push_back(std::move(chunk));
    return item;
}

RawItem MakeIntItem(const char* tag, std::int32_t value) {
    Bytes bytes;
    PutI32(&bytes, value);
    return MakeItem(tag, std::move(bytes));
}

} // namespace orvtools
