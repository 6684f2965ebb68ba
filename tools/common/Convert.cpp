/*
 * Turns a file's bytes into JSON and back for each kind the converters know. A dump splits the
 * bytes into items, peels zlib layers from the outside in, picks the kind by the first tag and
 * decodes; it then builds the result again and keeps plain items if the bytes differ. A build goes
 * the other way: items from the document's "kind", then bytes, then the layers put back from the
 * inside out. The two directions must change together, because a decoder whose builder no longer
 * matches it makes dumps fall back to items.
 */
#include "Convert.h"

#include "ZlibLayer.h"

#include <sys/stat.h>

namespace orvtools {

namespace {

constexpr int kMaxLayers = 16; // as many as the engine unwraps

bool IsRegularFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bytes a zlib layer packs, when the file is exactly one such layer that packing again
// reproduces; otherwise nothing (the layer is then kept as it is).
std::optional<Bytes> UnwrapZlib(const std::vector<RawItem>& items, const Bytes& file) {
    // The shape expected is one item of three chunks: a 16-byte translator GUID, the unpacked size
    // in 4 bytes, and the packed data. The tag is not tested here; DumpFile has done so before the
    // call.
    if (items.size() != 1 || items[0].chunks.size() != 3) return std::nullopt;
    const RawItem& layer = items[0];
    if (layer.chunks[0].size() != 16 || layer.chunks[1].size() != 4) return std::nullopt;
    if (GuidFromBytes(layer.chunks[0].data()) != zliblayer::kTranslatorGuid) return std::nullopt;
    const std::uint32_t size = GetU32(layer.chunks[1].data());
    // zlib packs at most about 1032 to 1: a layer that claims more is not allocated for.
    if (size > zliblayer::kMaxUnpackedSize ||
        size > 1032u * static_cast<std::uint64_t>(layer.chunks[2].size()) + 64)
        return std::nullopt;
    // The size is bounded by now. For 100 packed bytes the limit is 1032 * 100 + 64 = 103264, and
    // the 64-bit product cannot wrap for a large chunk.
    Bytes inner(size);
    std::string error;
    if (!zliblayer::Unpack(layer.chunks[2].data(), layer.chunks[2].size(), size, inner.data(),
                           &error))
        return std::nullopt;
    // The same content can be packed into different bytes. BuildFile only has Wrap to restore a
    // layer, so a layer Wrap does not reproduce in full must not be unpacked.
    std::vector<unsigned char> again;
    if (!zliblayer::Wrap(inner.data(), inner.size(), &again, &error) || again != file)
        return std::nullopt;
    return inner;
}

// Whatever is not a group or a project is decoded as a channel list, so the kind must come from
// DetectKind, which returns just these three. A new kind needs a branch here and in BuildKind.
json DumpKind(const std::string& kind, const std::vector<RawItem>& items,
              std::vector<std::string>* notes) {
    if (kind == "group") return DumpGroup(items, notes);
    if (kind == "project") return DumpProject(items, notes);
    return DumpChannelList(items, notes);
}

std::vector<RawItem> BuildKind(const JsonIn& in, const BuildContext& context) {
    JsonIn kindValue = in.At("kind");
    const std::string kind = kindValue.AsString();
    if (kind == "group") return BuildGroup(in, context);
    if (kind == "project") return BuildProject(in, context);
    if (kind == "channel-list") return BuildChannelList(in, context);
    // DetectKind does not return this kind. DumpFile gives it to a file whose outer layer stays
    // packed, and its items are written back as they are.
    if (kind == "translated") {
        in.AllowKeys({"kind", "layers", "items"});
        std::vector<RawItem> items;
        ItemsFromJson(in.At("items"), &items);
        return items;
    }
    kindValue.Fail("unknown kind \"" + kind + "\" (group, project, channel-list, translated)");
}

} // namespace

std::string BuildContext::FindFile(const JsonIn& where, const std::string& name) const {
    if (name.empty()) where.Fail("an empty file name");
    // An absolute name is tried as it stands and the search directories are not consulted.
    if (name[0] == '/') {
        if (IsRegularFile(name)) return name;
        where.Fail("the file " + name + " does not exist");
    }
    std::string looked;
    // The base directory comes first, so its file wins over one of the same name in a search
    // directory.
    std::vector<std::string> dirs{baseDir};
    dirs.insert(dirs.end(), searchDirs.begin(), searchDirs.end());
    for (const std::string& dir : dirs) {
        const std::string path = (dir.empty() ? "." : dir) + "/" + name;
        if (IsRegularFile(path)) return path;
        looked += (looked.empty() ? "" : ", ") + dir;
    }
    where.Fail("the file " + name + " was not found (looked in " + looked + ")");
}

std::string DetectKind(const std::vector<RawItem>& items) {
    if (items.empty()) throw ToolError("the file is empty");
    if (items[0].Is("KRYG")) return "group";
    if (items[0].Is("ZSPT")) return "project";
    if (items[0].Is("CLCC")) return "channel-list";
    throw ToolError("at byte offset 0: the first tag " + TagToJson(items[0].tag) +
                    " is not that of a group (KRYG), a project (ZSPT) or a channel list (CLCC)");
}

json DumpFile(const Bytes& bytes, std::vector<std::string>* notes) {
    Bytes content = bytes;
    std::vector<RawItem> items = ReadItems(content);
    json layers = json::array();
    // Each turn replaces both content and items with what was inside. After 16 layers the loop
    // stops, and a layer still left is kept as items below.
    while (!items.empty() && items[0].Is("MRKF") && layers.size() < kMaxLayers) {
        std::optional<Bytes> inner = UnwrapZlib(items, content);
        if (!inner) break;
        std::vector<RawItem> innerItems;
        try {
            // Inner bytes that do not parse are no error for the dump. Content and items still
            // describe the packed layer at this point, so it falls into the "translated" branch.
            innerItems = ReadItems(*inner);
        } catch (const ToolError& error) {
            notes->push_back(std::string("a translation layer holds no readable items: ") +
                             error.what());
            break;
        }
        layers.push_back("zlib");
        // Content has to move along with items, because the rebuild check compares against the
        // innermost bytes, without the layers.
        content = std::move(*inner);
        items = std::move(innerItems);
    }

    json body;
    if (!items.empty() && items[0].Is("MRKF")) {
        notes->push_back("a translation layer the tools cannot unpack is kept as items");
        body = json::object();
        body["kind"] = "translated";
        body["items"] = ItemsToJson(items, 0, items.size());
    } else {
        const std::string kind = DetectKind(items);
        body = DumpKind(kind, items, notes);
        // The decoded form must give the same bytes again; should it not, the items are what
        // is kept, so that a dump never loses anything.
        bool same = false;
        try {
            // A ToolError during this trial build leaves same false, so it counts as a mismatch
            // and does not end the dump.
            same = WriteItems(BuildKind(JsonIn(body, ""), BuildContext{})) == content;
        } catch (const ToolError&) {
        }
        if (!same) {
            notes->push_back("the decoded form would not rebuild the same bytes; kept as items");
            body = json::object();
            // The detected kind is kept with the items, so BuildKind still chooses the same
            // builder.
            body["kind"] = kind;
            body["items"] = ItemsToJson(items, 0, items.size());
        }
    }
    if (layers.empty()) return body;
    json out = json::object();
    out["kind"] = body["kind"];
    out["layers"] = std::move(layers);
    for (auto& [key, value] : body.items())
        if (key != "kind") out[key] = std::move(value);
    return out;
}

Bytes BuildFile(const json& document, const BuildContext& context) {
    JsonIn in(document, "");
    in.ExpectObject();
    Bytes bytes = WriteItems(BuildKind(in, context));
    if (!in.Has("layers")) return bytes;
    JsonIn layers = in.At("layers");
    // The dump lists the outermost layer first, so the list is applied from its end. With two
    // entries, i takes the values 1 and 0; with an empty list the body is skipped and the unsigned
    // index does not wrap.
    for (std::size_t i = layers.Size(); i-- > 0;) {
        JsonIn layer = layers.At(i);
        if (layer.AsString() != "zlib") layer.Fail("the only translation layer known is \"zlib\"");
        std::vector<unsigned char> wrapped;
        std::string error;
        if (!zliblayer::Wrap(bytes.data(), bytes.size(), &wrapped, &error)) layer.Fail(error);
        bytes = std::move(wrapped);
    }
    return bytes;
}

void Mismatch(const RawItem& item, const std::string& why) {
    throw NotCanonical{"item " + TagToJson(item.tag) + " at byte offset " +
                       std::to_string(item.offset) + ": " + why};
}

// The result refers to bytes inside the item, so it must not be used after the item is gone.
const Bytes& OneChunk(const RawItem& item, std::size_t size) {
    if (item.chunks.size() != 1) Mismatch(item, "expected one chunk");
    if (size && item.chunks[0].size() != size)
        Mismatch(item, "expected " + std::to_string(size) + " bytes");
    return item.chunks[0];
}

std::int32_t IntOf(const RawItem& item) {
    return GetI32(OneChunk(item, 4).data());
}

} // namespace orvtools
