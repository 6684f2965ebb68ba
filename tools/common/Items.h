#pragma once
// A tagged block file as a list of items, each a tag and its chunks, read with TagBlockReader
// and written with TagBlockWriter. This is the level below the decoded JSON forms: every item
// a converter does not understand is kept in this form, so that nothing is lost on the way
// through JSON.
#include "Bytes.h"
#include "JsonIn.h"

#include "TagFormat.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvtools {

struct RawItem {
    tagformat::Tag tag{};
    std::vector<Bytes> chunks; // none: a bare tag
    std::size_t offset = 0;    // where the item starts in the file it was read from

    std::string TagText() const { return tagformat::TagToText(tag); }
    bool Is(const char* text) const;
};

// Splits a whole file into items. Throws ToolError naming the byte offset of the first damaged
// item (a length or size past its container, bytes that are no item).
std::vector<RawItem> ReadItems(const Bytes& bytes);

// The file the items make.
Bytes WriteItems(const std::vector<RawItem>& items);

// Writes bytes to path through a temporary file renamed into place. Throws ToolError.
void WriteFileAtomically(const std::string& path, const Bytes& bytes);

// JSON form of an item: {"tag": "ABCD", "chunks": ["hex", ...]}, without "chunks" for a bare tag.
// A tag that is not printable text is written "#" followed by its four bytes in hex.
json ItemToJson(const RawItem& item);
RawItem ItemFromJson(const JsonIn& in);
std::string TagToJson(const tagformat::Tag& tag);
tagformat::Tag TagFromJson(const JsonIn& in);

json ItemsToJson(const std::vector<RawItem>& items, std::size_t from, std::size_t to);
void ItemsFromJson(const JsonIn& in, std::vector<RawItem>* out);

RawItem MakeItem(const char* tag);
RawItem MakeItem(const char* tag, Bytes chunk);
RawItem MakeIntItem(const char* tag, std::int32_t value);

} // namespace orvtools
