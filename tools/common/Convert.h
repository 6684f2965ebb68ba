#pragma once
// The converters between the engine's files and their JSON forms: group files (.cgr), project
// files (.orv) and the channel catalogue (channel.lst). A dump is canonical (one file gives one
// JSON text) and a build of a dump gives the file back byte for byte; where a part of a file
// does not fit the decoded form, that part is kept as tagged items instead.
#include "Bytes.h"
#include "Items.h"
#include "JsonIn.h"

#include <string>
#include <vector>

namespace orvtools {

// Where a build looks for the files a JSON document names (module files whose checksum it
// computes, carried copies): relative names count from baseDir, then from each search dir.
struct BuildContext {
    std::string baseDir = ".";
    std::vector<std::string> searchDirs;

    // The path of an existing file, or a ToolError at the place in the document.
    std::string FindFile(const JsonIn& where, const std::string& name) const;
};

// Kind of a file from its first item: "group", "project", "channel-list"; throws otherwise.
std::string DetectKind(const std::vector<RawItem>& items);

// File bytes to JSON. Throws ToolError with the byte offset when the bytes are not a sound
// tagged block file of a known kind. Notes on parts kept as items go to *notes.
json DumpFile(const Bytes& bytes, std::vector<std::string>* notes);

// JSON to file bytes. Throws ToolError naming the JSON path of what is wrong.
Bytes BuildFile(const json& document, const BuildContext& context);

// The forms of each kind, used by DumpFile and BuildFile.
json DumpGroup(const std::vector<RawItem>& items, std::vector<std::string>* notes);
std::vector<RawItem> BuildGroup(const JsonIn& in, const BuildContext& context);
json DumpProject(const std::vector<RawItem>& items, std::vector<std::string>* notes);
std::vector<RawItem> BuildProject(const JsonIn& in, const BuildContext& context);
json DumpChannelList(const std::vector<RawItem>& items, std::vector<std::string>* notes);
std::vector<RawItem> BuildChannelList(const JsonIn& in, const BuildContext& context);

// Thrown inside the decoders when a part does not fit its decoded form; the caller keeps
// that part as items.
struct NotCanonical {
    std::string why;
};

// A type GUID as dumps show it: its short name when it has one (TypeNames.h), else the GUID.
std::string TypeToJson(const GUID& type);

// A version-4-shaped GUID in text form that depends only on `text`: a group built without a
// GUID, and an imported mesh group, get the same GUID each time they are built.
std::string ContentGuid(const std::string& text);

// Throws NotCanonical naming the item, its byte offset and why it does not fit.
[[noreturn]] void Mismatch(const RawItem& item, const std::string& why);
// The single chunk of an item, of the given size (0: any size).
const Bytes& OneChunk(const RawItem& item, std::size_t size);
// The item's single 4-byte chunk as a little-endian integer.
std::int32_t IntOf(const RawItem& item);

} // namespace orvtools
