// Project files (.orv) and their JSON form: the header values, the module entries and the
// library entries, with carried copies as base64 (dump) or as file references (authoring).
#include "Convert.h"
#include "Fields.h"

namespace orvtools {

namespace {

using ItemList = std::vector<RawItem>;

// Walks the item list forwards only. Next() peeks and is false at the end of the list, while
// Take() does no bounds check, so call it only after Next() has matched. Both the cursor and the
// references it returns point into the caller's list.
struct Cursor {
    const ItemList& items;
    std::size_t pos = 0;
    bool Next(const char* tag) const { return pos < items.size() && items[pos].Is(tag); }
    const RawItem& Take() { return items[pos++]; }
};

// A bare tag says all it has to say by being there. A chunk on it would have no place in the JSON,
// so it is reported instead of being dropped.
const RawItem& TakeBare(Cursor& at) {
    const RawItem& item = at.Take();
    if (!item.chunks.empty()) Mismatch(item, "expected a bare tag");
    return item;
}

// The optional carried copy: name, size and data items.
json DecodeCopy(Cursor& at, const char* nameTag, const char* sizeTag, const char* dataTag) {
    // Stays an empty object when none of the three items follows; the callers then leave out the
    // "copy" key.
    json copy = json::object();
    if (at.Next(nameTag)) copy["name"] = TextToJson(OneChunk(at.Take(), 0));
    std::optional<std::int32_t> size;
    if (at.Next(sizeTag)) size = IntOf(at.Take());
    if (at.Next(dataTag)) {
        const RawItem& item = at.Take();
        const Bytes& data = OneChunk(item, 0);
        // BuildCopy writes a size item before any data, so data without one could not be rebuilt
        // as it was.
        if (!size) Mismatch(item, "carried data without a size item");
        // The size is written only when it disagrees with the data: 5000 bytes with a size item of
        // 5000 give just "base64", with a size item of 4096 also "size": 4096.
        if (*size != static_cast<std::int64_t>(data.size())) copy["size"] = *size;
        copy["base64"] = ToBase64(data);
    } else if (size) {
        // A size without data is kept too, so that BuildCopy can write the lone size item again.
        copy["size"] = *size;
    }
    return copy;
}

// The inverse of DecodeCopy. It must append name, size and data in exactly this order, because the
// cursor never looks back.
void BuildCopy(const JsonIn& in, const BuildContext& context, const char* nameTag,
               const char* sizeTag, const char* dataTag, ItemList* out) {
    in.AllowKeys({"name", "size", "base64", "file"});
    if (in.Has("name")) out->push_back(MakeItem(nameTag, TextFromJson(in.At("name"))));
    std::optional<Bytes> data;
    if (in.Has("base64") && in.Has("file")) in.Fail("give either \"base64\" or \"file\", not both");
    if (in.Has("base64")) {
        data = FromBase64(in.At("base64").AsString());
        if (!data) in.At("base64").Fail("not valid base64");
    } else if (in.Has("file")) {
        const std::string path = context.FindFile(in.At("file"), in.At("file").AsString());
        Bytes bytes;
        std::string error;
        if (!ReadWholeFile(path, &bytes, &error)) in.At("file").Fail(error);
        data = std::move(bytes);
    }
    // The size item is a signed 32-bit integer, so 0x7FFFFFFF bytes is the most the cast below can
    // hold.
    if (data && data->size() > 0x7FFFFFFF) in.Fail("the carried copy is too large");
    // An explicit "size" wins over the data's real length, which carries a disagreeing size
    // through a dump and a build.
    if (in.Has("size"))
        out->push_back(MakeIntItem(sizeTag, in.At("size").AsInt32()));
    else if (data)
        out->push_back(MakeIntItem(sizeTag, static_cast<std::int32_t>(data->size())));
    // Comes last also because it moves the bytes away, and their length is needed above.
    if (data) out->push_back(MakeItem(dataTag, std::move(*data)));
}

// A checksum: a number, or the name of a file whose CRC-32 the engine's loader would compute.
std::uint32_t ChecksumFromJson(const JsonIn& in, const BuildContext& context) {
    if (in.IsString()) {
        const std::string path = context.FindFile(in, in.AsString());
        std::uint32_t crc = 0;
        std::string error;
        if (!FileChecksum(path, &crc, &error)) in.Fail(error);
        return crc;
    }
    // The range takes both the signed and the unsigned spelling of the same 32 bits: -1 and
    // 4294967295 both give 0xFFFFFFFF.
    return static_cast<std::uint32_t>(in.AsInteger(INT32_MIN, UINT32_MAX));
}

// Reads the items in one fixed order, taking an optional item only if it is next. One that comes
// later than its turn is not searched for: it ends up in "trailingItems" with all that follows it.
// Throws NotCanonical where the structured form cannot hold the file.
json DecodeProject(const ItemList& items) {
    Cursor at{items};
    json project = json::object();
    project["kind"] = "project";
    if (!at.Next("ZSPT")) throw NotCanonical{"the file does not start with ZSPT"};
    project["editorVersion"] = IntOf(at.Take());
    if (at.Next("ZSGR")) project["startGroup"] = TextToJson(OneChunk(at.Take(), 0));
    if (at.Next("ZHPV")) project["engineVersion"] = IntOf(at.Take());
    if (at.Next("ZFKR")) {
        TakeBare(at);
        project["keepRunning"] = true;
    }
    if (at.Next("ZDDC")) {
        const RawItem& countItem = at.Take();
        const std::int32_t count = IntOf(countItem);
        // A count of 0 is fine and gives an empty array, which differs from a missing key:
        // BuildProject writes the count item for the one and nothing for the other.
        if (count < 0) Mismatch(countItem, "a negative count");
        json modules = json::array();
        for (std::int32_t i = 0; i < count; ++i) {
            if (at.Next("ZFDB")) {
                TakeBare(at);
                // The null keeps the slot, so that the entries after it keep their index and the
                // count still matches.
                modules.push_back(nullptr);
                continue;
            }
            if (!at.Next("ZNDB"))
                throw NotCanonical{"module entry " + std::to_string(i) + " has no ZNDB"};
            const RawItem& entry = at.Take();
            // The lengths are checked before the raw pointers below are read: a GUID, three 32-bit
            // version numbers and a 32-bit checksum.
            if (entry.chunks.size() != 3 || entry.chunks[0].size() != 16 ||
                entry.chunks[1].size() != 12 || entry.chunks[2].size() != 4)
                Mismatch(entry, "expected chunks of 16, 12 and 4 bytes");
            json module = json::object();
            module["type"] = TypeToJson(GuidFromBytes(entry.chunks[0].data()));
            const unsigned char* v = entry.chunks[1].data();
            module["version"] = json::array({GetI32(v), GetI32(v + 4), GetI32(v + 8)});
            module["checksum"] = GetU32(entry.chunks[2].data());
            json copy = DecodeCopy(at, "ZCAN", "ZCAS", "ZCAF");
            if (!copy.empty()) module["copy"] = std::move(copy);
            modules.push_back(std::move(module));
        }
        project["modules"] = std::move(modules);
    }
    if (at.Next("ZDGC")) {
        const RawItem& countItem = at.Take();
        const std::int32_t count = IntOf(countItem);
        if (count < 0) Mismatch(countItem, "a negative count");
        json libraries = json::array();
        for (std::int32_t i = 0; i < count; ++i) {
            if (at.Next("ZDFF")) {
                TakeBare(at);
                libraries.push_back(nullptr);
                continue;
            }
            json library = json::object();
            if (at.Next("ZDDF")) library["file"] = TextToJson(OneChunk(at.Take(), 0));
            if (at.Next("ZCRC")) library["checksum"] = GetU32(OneChunk(at.Take(), 4).data());
            json copy = DecodeCopy(at, "ZDLN", "ZDLS", "ZDLF");
            if (!copy.empty()) library["copy"] = std::move(copy);
            // Each item of a library entry is optional, so an entry that matches nothing consumes
            // nothing. Without this check a count above the real number of entries would yield
            // empty objects up to the count.
            if (library.empty())
                throw NotCanonical{"library entry " + std::to_string(i) + " holds nothing"};
            libraries.push_back(std::move(library));
        }
        project["libraries"] = std::move(libraries);
    }
    if (at.pos < items.size()) project["trailingItems"] = ItemsToJson(items, at.pos, items.size());
    return project;
}

} // namespace

// Falls back to a plain list of all items when DecodeProject gives up, so an unusual file can
// still be dumped; the reason goes to *notes. Other exceptions pass through.
json DumpProject(const ItemList& items, std::vector<std::string>* notes) {
    try {
        return DecodeProject(items);
    } catch (const NotCanonical& reason) {
        notes->push_back("the whole file kept as items: " + reason.why);
        json project = json::object();
        project["kind"] = "project";
        project["items"] = ItemsToJson(items, 0, items.size());
        return project;
    }
}

// Writes the items in the order in which DecodeProject looks for them; moving a step here would
// push items into "trailingItems" on the next dump.
ItemList BuildProject(const JsonIn& in, const BuildContext& context) {
    ItemList out;
    if (in.Has("items")) {
        // The raw form stands alone: structured keys beside "items" are refused, as they would
        // have no effect.
        in.AllowKeys({"kind", "layers", "items"});
        ItemsFromJson(in.At("items"), &out);
        return out;
    }
    in.AllowKeys({"kind", "layers", "editorVersion", "startGroup", "engineVersion", "keepRunning",
                  "modules", "libraries", "trailingItems"});
    // Written even without the key, with 1 as its value, because DecodeProject demands this item
    // at the start.
    out.push_back(
        MakeIntItem("ZSPT", in.Has("editorVersion") ? in.At("editorVersion").AsInt32() : 1));
    if (in.Has("startGroup")) {
        Bytes name = TextFromJson(in.At("startGroup"));
        // The loader ignores a start group name of 400 bytes or more.
        if (name.size() >= 400) in.At("startGroup").Fail("the name is longer than 399 bytes");
        out.push_back(MakeItem("ZSGR", std::move(name)));
    }
    if (in.Has("engineVersion"))
        out.push_back(MakeIntItem("ZHPV", in.At("engineVersion").AsInt32()));
    // False and a missing key both write nothing, since only the presence of the tag counts.
    if (in.Has("keepRunning") && in.At("keepRunning").AsBool()) out.push_back(MakeItem("ZFKR"));
    if (in.Has("modules")) {
        JsonIn modules = in.At("modules");
        // The count includes null entries, each of which becomes a bare tag below.
        out.push_back(MakeIntItem("ZDDC", static_cast<std::int32_t>(modules.Size())));
        for (std::size_t i = 0; i < modules.Size(); ++i) {
            JsonIn module = modules.At(i);
            if (module.IsNull()) {
                out.push_back(MakeItem("ZFDB"));
                continue;
            }
            module.AllowKeys({"type", "version", "checksum", "copy"});
            RawItem entry = MakeItem("ZNDB");
            Bytes guid;
            PutGuid(&guid, module.At("type").AsGuid());
            // The chunks go in as GUID, version, checksum, giving the 16, 12 and 4 bytes that
            // DecodeProject checks for.
            entry.chunks.push_back(std::move(guid));
            JsonIn version = module.At("version");
            if (version.Size() != 3) version.Fail("expected three version values");
            Bytes versionBytes;
            for (std::size_t k = 0; k < 3; ++k)
                PutI32(&versionBytes, version.At(k).AsInt32());
            entry.chunks.push_back(std::move(versionBytes));
            Bytes crc;
            PutU32(&crc, ChecksumFromJson(module.At("checksum"), context));
            entry.chunks.push_back(std::move(crc));
            // The entry has to be in the list before its copy items, which belong to the entry
            // they follow.
            out.push_back(std::move(entry));
            if (module.Has("copy"))
                BuildCopy(module.At("copy"), context, "ZCAN", "ZCAS", "ZCAF", &out);
        }
    }
    if (in.Has("libraries")) {
        JsonIn libraries = in.At("libraries");
        out.push_back(MakeIntItem("ZDGC", static_cast<std::int32_t>(libraries.Size())));
        for (std::size_t i = 0; i < libraries.Size(); ++i) {
            JsonIn library = libraries.At(i);
            if (library.IsNull()) {
                out.push_back(MakeItem("ZDFF"));
                continue;
            }
            library.AllowKeys({"file", "checksum", "copy"});
            // An empty object would add to the count without writing any item, leaving the reader
            // one entry short.
            if (library.Raw().empty())
                library.Fail("a library entry needs a file, checksum or copy");
            if (library.Has("file"))
                out.push_back(MakeItem("ZDDF", TextFromJson(library.At("file"))));
            if (library.Has("checksum")) {
                Bytes crc;
                PutU32(&crc, ChecksumFromJson(library.At("checksum"), context));
                out.push_back(MakeItem("ZCRC", std::move(crc)));
            }
            if (library.Has("copy"))
                BuildCopy(library.At("copy"), context, "ZDLN", "ZDLS", "ZDLF", &out);
        }
    }
    // Appended last, the place they were dumped from.
    if (in.Has("trailingItems")) ItemsFromJson(in.At("trailingItems"), &out);
    return out;
}

} // namespace orvtools
