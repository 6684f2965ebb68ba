// Group files (.cgr) and their JSON form: the group's fields, its channel slots with the base
// record of each channel decoded, and the blocks of the channel classes.
#include "BlockTable.h"
#include "Convert.h"
#include "Records.h"
#include "TypeNames.h"

#include <cstdio>
#include <cstring>

namespace orvtools {

namespace {

using ItemList = std::vector<RawItem>;

// These tags close the channel section: nextStop halts at the first of them, and DecodeGroup then
// takes them in this same order, with CBTD alone optional.
constexpr const char* kTrailerTags[] = {"CHSC", "CGIC", "CGII", "CINA", "CGGG", "CBTD"};

bool IsTrailerTag(const RawItem& item) {
    for (const char* tag : kTrailerTags)
        if (item.Is(tag)) return true;
    return false;
}

// A cursor over a span of items.
struct Span {
    // The span borrows the list, so the list must outlive it. Copying a span gives an independent
    // cursor, which lets DecodeChannel advance its own copy while the caller's stays at the start
    // of the entry.
    const ItemList& items;
    std::size_t pos;
    std::size_t end;

    // False at the end of the span, so callers can peek for optional items without a bounds check
    // of their own.
    bool Next(const char* tag) const { return pos < end && items[pos].Is(tag); }
    // Does not check the end itself: a call must follow a successful Next or a comparison of pos
    // with end.
    const RawItem& Take() { return items[pos++]; }
};

// Expects the span to stand on a CHLI, which DecodeChannel has checked. CHUL and CHRP are both
// optional but are recognised in this order only; a CHUL after a CHRP stays in the span and is not
// part of the link.
json DecodeLink(Span& span) {
    const RawItem& li = span.Take();
    // A child of -1 means no child and is shown as null; BuildChannel turns null back into -1.
    const std::int32_t child = IntOf(li);
    json link = json::object();
    link["child"] = child == -1 ? json(nullptr) : json(child);
    if (span.Next("CHUL")) link["position"] = IntOf(span.Take());
    if (span.Next("CHRP")) link["slot"] = IntOf(span.Take());
    return link;
}

// Gives the named fields of a block if its layout has the same number of chunks and each chunk
// survives decoding and encoding unchanged; otherwise the item stays in its hex form. BuildChannel
// tells the two forms apart by the "chunks" key.
json DecodeBlock(const RawItem& item, const GUID& type) {
    if (const BlockLayout* row = FindBlock(item.tag, type);
        row && row->chunks.size() == item.chunks.size()) {
        json block = json::object();
        block["tag"] = TagToJson(item.tag);
        bool exact = true;
        // The first chunk that does not come back exactly ends the loop, and the partly filled
        // block is dropped in favour of the hex form.
        for (std::size_t i = 0; exact && i < item.chunks.size(); ++i) {
            json fields;
            exact = DecodesExactly(row->chunks[i], item.chunks[i], &fields);
            // The fields of all chunks land in one flat object, so field names have to differ
            // across the whole layout: a repeated name would overwrite the earlier value.
            for (auto& [key, value] : fields.items())
                block[key] = value;
        }
        if (exact) return block;
    }
    return ItemToJson(item);
}

// The canonical form of one channel entry (after its "CHIX"); throws NotCanonical.
json DecodeChannel(std::int32_t index, Span span) {
    // Items are consumed strictly in file order, and BuildChannel writes them in the same order,
    // so a new item must be added at the same place in both. A throw costs only this slot its
    // decoded form, because DecodeGroup then keeps the entry as raw items.
    json channel = json::object();
    channel["index"] = index;
    if (!span.Next("CHID")) throw NotCanonical{"a channel entry without CHID"};
    const Bytes& guidBytes = OneChunk(span.Take(), 16);
    const GUID type = GuidFromBytes(guidBytes.data());
    channel["type"] = TypeToJson(type);
    const std::size_t typeItemsStart = span.pos;
    // Takes at most one item of each tag, in this order, and keeps them undecoded under
    // "typeItems". The key is left out if the cursor did not move.
    for (const char* tag : {"CHNM", "CHVE", "CHBG"})
        if (span.Next(tag)) span.Take();
    if (span.pos > typeItemsStart)
        channel["typeItems"] = ItemsToJson(span.items, typeItemsStart, span.pos);

    if (span.Next("CHIC")) {
        const Bytes& flag = OneChunk(span.Take(), 1);
        // 0 and 1 become false and true, while a byte such as 7 stays the number 7, so that
        // BuildChannel can write the same byte again.
        channel["ignoreTreeCount"] = flag[0] <= 1 ? json(flag[0] == 1) : json(int(flag[0]));
    }
    if (!span.Next("CHNA")) throw NotCanonical{"a channel record without CHNA"};
    const RawItem& nameItem = span.Take();
    const Bytes& name = OneChunk(nameItem, 0);
    if (name.empty()) Mismatch(nameItem, "an empty name block");
    channel["name"] = TextToJson(name);
    if (span.Next("CHIT")) channel["interface"] = InterfaceToJson(IntOf(span.Take()));
    if (span.Next("CHES")) {
        const RawItem& item = span.Take();
        json info;
        if (!DecodesExactly(PublicCallRecord(), OneChunk(item, 696), &info))
            Mismatch(item, "the public call record does not decode exactly");
        channel["publicCall"] = std::move(info);
    }
    if (span.Next("CHTM")) channel["treeCountMode"] = int(OneChunk(span.Take(), 1)[0]);
    if (span.Next("CEXI")) channel["parameterIndex"] = IntOf(span.Take());
    if (!span.Next("CHLC")) throw NotCanonical{"a channel record without CHLC"};
    const RawItem& countItem = span.Take();
    const std::int32_t count = IntOf(countItem);
    // A negative count would run no loop below and be written back as 0, which would change the
    // file.
    if (count < 0) Mismatch(countItem, "a negative link count");
    json links = json::array();
    for (std::int32_t i = 0; i < count; ++i) {
        // The count decides how many links are read. With a count of 2 and three CHLI items, the
        // third is left for the block loop below.
        if (!span.Next("CHLI")) throw NotCanonical{"fewer link items than CHLC counts"};
        links.push_back(DecodeLink(span));
    }
    channel["links"] = std::move(links);
    json blocks = json::array();
    // Whatever follows the links is taken as blocks of the channel class, in file order; the
    // channel's type takes part in choosing the layout.
    while (span.pos < span.end)
        blocks.push_back(DecodeBlock(span.Take(), type));
    if (!blocks.empty()) channel["blocks"] = std::move(blocks);
    return channel;
}

// Starts at span.pos, so it must be given a span that still stands on the first item after CHIX.
json RawEntry(std::int32_t index, const Span& span) {
    json entry = json::object();
    entry["index"] = index;
    entry["items"] = ItemsToJson(span.items, span.pos, span.end);
    return entry;
}

json DecodeGroup(const ItemList& items, std::vector<std::string>* notes) {
    Span span{items, 0, items.size()};
    // On an empty list Next is false, and the short circuit keeps items[0] from being read.
    if (!span.Next("KRYG") || !items[0].chunks.empty())
        throw NotCanonical{"the file does not start with a bare KRYG"};
    span.Take();
    json group = json::object();
    group["kind"] = "group";
    json environment;
    if (span.Next("ENVR")) environment = ItemToJson(span.Take());
    if (!span.Next("CHCO")) throw NotCanonical{"no CHCO after KRYG"};
    const RawItem& countItem = span.Take();
    const std::int32_t count = IntOf(countItem);
    if (count < 0) Mismatch(countItem, "a negative slot count");

    // Finds where an entry ends: at a trailer tag, at the next CHIX or at the end of the list. For
    // the last counted slot a CHIX is no stop: if CHCO says 2 and three CHIX follow, the third
    // belongs to the body of the second entry, so its items are kept.
    auto nextStop = [&](std::size_t from, bool last) {
        std::size_t at = from;
        while (at < items.size() && !IsTrailerTag(items[at]) && (last || !items[at].Is("CHIX")))
            ++at;
        return at;
    };
    const std::size_t leadingStart = span.pos;
    // Items between CHCO and the first CHIX become "leadingItems". With no slots counted there is
    // no first CHIX to wait for, so the scan runs on to the trailer.
    span.pos = nextStop(span.pos, count == 0);
    json leading = ItemsToJson(items, leadingStart, span.pos);

    json channels = json::array();
    for (std::int32_t entry = 0; entry < count; ++entry) {
        if (!span.Next("CHIX")) throw NotCanonical{"fewer CHIX entries than CHCO counts"};
        const std::int32_t index = IntOf(span.Take());
        Span body{items, span.pos, nextStop(span.pos, entry + 1 == count)};
        // Index -1 marks an empty slot, shown as null. If items follow it all the same, null would
        // lose them, so the slot is kept as a raw entry with index -1.
        if (index == -1) {
            channels.push_back(body.pos == body.end ? json(nullptr) : RawEntry(index, body));
        } else {
            try {
                // The body is passed by value, so the handler below still has it at its first item
                // and can list the entry in full.
                channels.push_back(DecodeChannel(index, body));
            } catch (const NotCanonical& reason) {
                notes->push_back("channel slot " + std::to_string(entry) +
                                 " kept as items: " + reason.why);
                channels.push_back(RawEntry(index, body));
            }
        }
        // Moves past the entry whether it was decoded or kept raw, so one odd channel does not
        // disturb the slots after it.
        span.pos = body.end;
    }

    if (!span.Next("CHSC")) throw NotCanonical{"no CHSC after the channel entries"};
    const std::int32_t start = IntOf(span.Take());
    if (!span.Next("CGIC")) throw NotCanonical{"no CGIC"};
    const std::int32_t parameterCount = IntOf(span.Take());
    if (!span.Next("CGII")) throw NotCanonical{"no CGII"};
    const RawItem& parameterItem = span.Take();
    const Bytes& parameterBytes = OneChunk(parameterItem, 0);
    // The sign is tested before the cast, since a negative count would wrap to a huge size.
    // Equality keeps the slices below inside the chunk: 3 parameters need exactly 168 bytes, and
    // the last slice covers bytes 112 to 167.
    if (parameterCount < 0 || parameterBytes.size() != std::size_t(parameterCount) * 56)
        Mismatch(parameterItem, "the parameter records do not match CGIC");
    json parameters = json::array();
    for (std::int32_t i = 0; i < parameterCount; ++i) {
        Bytes record(parameterBytes.begin() + i * 56, parameterBytes.begin() + (i + 1) * 56);
        json parameter;
        if (!DecodesExactly(ParameterRecord(), record, &parameter))
            Mismatch(parameterItem, "parameter " + std::to_string(i) + " does not decode exactly");
        GUID parameterType;
        // The type name is put in after the exactness check, which compares bytes and works on the
        // GUID text. A type without a known name keeps its GUID.
        if (GuidFromString(parameter["type"].get<std::string>().c_str(), &parameterType))
            parameter["type"] = TypeToJson(parameterType);
        parameters.push_back(std::move(parameter));
    }
    if (!span.Next("CINA")) throw NotCanonical{"no CINA"};
    json poolName = TextToJson(OneChunk(span.Take(), 0));
    if (!span.Next("CGGG")) throw NotCanonical{"no CGGG"};
    const std::string groupGuid = GuidToString(GuidFromBytes(OneChunk(span.Take(), 16).data()));
    // A CBTD that carries chunks is not the plain end marker. It goes to "trailingItems" with
    // "endMarker" false, so BuildGroup does not add a second one.
    const bool endMarker = span.Next("CBTD") && span.items[span.pos].chunks.empty();
    if (endMarker) span.Take();

    group["poolName"] = std::move(poolName);
    group["groupGuid"] = groupGuid;
    group["startChannel"] = start;
    group["parameters"] = std::move(parameters);
    if (!environment.is_null()) group["environment"] = std::move(environment);
    if (!leading.empty()) group["leadingItems"] = std::move(leading);
    group["channels"] = std::move(channels);
    // Recorded only when the marker is absent, because BuildGroup writes one by default.
    if (!endMarker) group["endMarker"] = false;
    if (span.pos < items.size())
        group["trailingItems"] = ItemsToJson(items, span.pos, items.size());
    return group;
}

// ---------------------------------------------------------------------------------------------

void BuildChannel(const JsonIn& in, ItemList* out) {
    // Appends the items of one channel in the order DecodeChannel expects them. Refusing unknown
    // keys turns a misspelt optional key into an error instead of a silently dropped value.
    in.AllowKeys({"index", "type", "typeItems", "ignoreTreeCount", "name", "interface",
                  "publicCall", "treeCountMode", "parameterIndex", "links", "blocks"});
    const std::int32_t index = in.At("index").AsInt32();
    // DecodeGroup reads -1 as an empty slot, so a channel written with it would come back as raw
    // items, not as a channel.
    if (index == -1) in.At("index").Fail("a channel needs an index other than -1");
    out->push_back(MakeIntItem("CHIX", index));
    const GUID type = in.At("type").AsGuid();
    Bytes guid;
    PutGuid(&guid, type);
    out->push_back(MakeItem("CHID", guid));
    if (in.Has("typeItems")) ItemsFromJson(in.At("typeItems"), out);
    if (in.Has("ignoreTreeCount")) {
        JsonIn flag = in.At("ignoreTreeCount");
        const auto byte =
            flag.Raw().is_boolean() ? (flag.AsBool() ? 1 : 0) : flag.AsInteger(0, 255);
        out->push_back(MakeItem("CHIC", Bytes{static_cast<unsigned char>(byte)}));
    }
    // An unnamed channel is written as one blank, as the engine does.
    out->push_back(MakeItem("CHNA", in.Has("name") ? TextFromJson(in.At("name")) : Bytes{' ', 0}));
    if (in.Has("interface"))
        out->push_back(MakeIntItem("CHIT", InterfaceFromJson(in.At("interface"))));
    if (in.Has("publicCall")) {
        JsonIn info = in.At("publicCall");
        std::vector<const char*> keys;
        for (const Field& field : PublicCallRecord())
            keys.push_back(field.name.c_str());
        // Does the work of AllowKeys, whose initializer list cannot be filled from keys gathered
        // at run time. The IsObject test keeps it.key() from being called on a value that has no
        // keys.
        for (auto it = info.Raw().begin(); info.IsObject() && it != info.Raw().end(); ++it) {
            bool known = false;
            for (const char* key : keys)
                known = known || it.key() == key;
            if (!known) info.Fail("unknown key \"" + it.key() + "\"");
        }
        out->push_back(MakeItem("CHES", EncodeRecord(PublicCallRecord(), info)));
    }
    if (in.Has("treeCountMode"))
        out->push_back(MakeItem(
            "CHTM", Bytes{static_cast<unsigned char>(in.At("treeCountMode").AsInteger(0, 255))}));
    if (in.Has("parameterIndex"))
        out->push_back(MakeIntItem("CEXI", in.At("parameterIndex").AsInt32()));

    // CHLC is written even when there are no links, since DecodeChannel requires it, and its value
    // must equal the number of CHLI items that follow.
    std::size_t linkCount = 0;
    if (in.Has("links")) linkCount = in.At("links").Size();
    out->push_back(MakeIntItem("CHLC", static_cast<std::int32_t>(linkCount)));
    for (std::size_t i = 0; i < linkCount; ++i) {
        JsonIn link = in.At("links").At(i);
        link.AllowKeys({"child", "position", "slot"});
        JsonIn child = link.At("child");
        out->push_back(MakeIntItem("CHLI", child.IsNull() ? -1 : child.AsInt32()));
        // Position and slot are written only if given, so a link read without CHUL or CHRP is
        // written without them too.
        if (link.Has("position"))
            out->push_back(MakeIntItem("CHUL", link.At("position").AsInt32()));
        if (link.Has("slot")) out->push_back(MakeIntItem("CHRP", link.At("slot").AsInt32()));
    }
    if (!in.Has("blocks")) return;
    JsonIn blocks = in.At("blocks");
    for (std::size_t i = 0; i < blocks.Size(); ++i) {
        JsonIn block = blocks.At(i);
        // Three cases go to ItemFromJson: hex chunks, an object with a single key such as {"tag":
        // "ABCD"}, which is a bare tag, and a value that is no object, which is refused there with
        // its path.
        if (block.Has("chunks") || !block.IsObject() || block.Raw().size() == 1) {
            out->push_back(ItemFromJson(block));
            continue;
        }
        RawItem item;
        item.tag = TagFromJson(block.At("tag"));
        const BlockLayout* row = FindBlock(item.tag, type);
        if (!row)
            block.Fail("no layout is known for the block " + TagToJson(item.tag) +
                       " of this channel type: give its \"chunks\" in hex");
        // Each record of the layout picks its own fields from the same flat object and makes one
        // chunk, so the chunk order comes from the layout and not from the order of the JSON keys.
        for (const Record& record : row->chunks)
            item.chunks.push_back(EncodeRecord(record, block));
        out->push_back(std::move(item));
    }
}

} // namespace

// Gives the known name of a type, or its GUID text if it has none. JsonIn::AsGuid accepts both
// forms.
std::string TypeToJson(const GUID& type) {
    const std::string name = NameOfType(type);
    return name.empty() ? GuidToString(type) : name;
}

// Runs two 64-bit hashes over the text and lays them out as a GUID. The result depends on nothing
// but the text. Overflow in the multiplications wraps, which is defined for unsigned values and
// part of the hash.
std::string ContentGuid(const std::string& text) {
    std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    for (unsigned char c : text) {
        h1 = (h1 ^ c) * 0x100000001b3ull;
        // The different start value and the added constant keep the second half from repeating the
        // first.
        h2 = (h2 ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: i = 1 takes bits 8 to 15 of h1 into bytes[1] and those of h2 into
        // bytes[9].
        bytes[i] = static_cast<unsigned char>(h1 >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(h2 >> (8 * i));
    }
    // Overwrites six hash bits with the version and variant marks: 0xD7 in byte 6 becomes 0x47,
    // and 0xE5 in byte 8 becomes 0xA5.
    bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4 layout
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    // The text form reads the first three fields as numbers; the bytes are taken in order.
    char text16[40];
    // 32 digits, 4 hyphens and the terminating zero take 37 of the 40 bytes.
    std::snprintf(text16, sizeof text16,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text16;
}

// Falls back to a plain item list if the group as a whole is not canonical; other exceptions pass
// through. Notes about single channels added before the failure stay in the list.
json DumpGroup(const ItemList& items, std::vector<std::string>* notes) {
    try {
        return DecodeGroup(items, notes);
    } catch (const NotCanonical& reason) {
        notes->push_back("the whole file kept as items: " + reason.why);
        json group = json::object();
        group["kind"] = "group";
        group["items"] = ItemsToJson(items, 0, items.size());
        return group;
    }
}

// The reverse of DumpGroup: it accepts the plain item list as well as the decoded form, and writes
// the decoded form in the order DecodeGroup reads it.
ItemList BuildGroup(const JsonIn& in, const BuildContext&) {
    ItemList out;
    if (in.Has("items")) {
        in.AllowKeys({"kind", "layers", "items"});
        ItemsFromJson(in.At("items"), &out);
        return out;
    }
    in.AllowKeys({"kind", "layers", "poolName", "groupGuid", "startChannel", "parameters",
                  "environment", "leadingItems", "channels", "endMarker", "trailingItems"});
    out.push_back(MakeItem("KRYG"));
    if (in.Has("environment")) out.push_back(ItemFromJson(in.At("environment")));
    JsonIn channels = in.At("channels");
    // Empty slots count too, because a null entry below still writes its own CHIX.
    out.push_back(MakeIntItem("CHCO", static_cast<std::int32_t>(channels.Size())));
    if (in.Has("leadingItems")) ItemsFromJson(in.At("leadingItems"), &out);
    for (std::size_t slot = 0; slot < channels.Size(); ++slot) {
        JsonIn entry = channels.At(slot);
        if (entry.IsNull()) {
            out.push_back(MakeIntItem("CHIX", -1));
        } else if (entry.Has("items")) {
            // A raw entry may have index -1, unlike a decoded channel: that is how an empty slot
            // with items after it is written back.
            entry.AllowKeys({"index", "items"});
            out.push_back(MakeIntItem("CHIX", entry.At("index").AsInt32()));
            ItemsFromJson(entry.At("items"), &out);
        } else {
            BuildChannel(entry, &out);
        }
    }
    out.push_back(
        MakeIntItem("CHSC", in.Has("startChannel") ? in.At("startChannel").AsInt32() : 0));
    Bytes parameterBytes;
    std::int32_t parameterCount = 0;
    if (in.Has("parameters")) {
        JsonIn parameters = in.At("parameters");
        parameterCount = static_cast<std::int32_t>(parameters.Size());
        for (std::size_t i = 0; i < parameters.Size(); ++i) {
            JsonIn parameter = parameters.At(i);
            parameter.AllowKeys({"name", "type"});
            Bytes record = EncodeRecord(ParameterRecord(), parameter);
            parameterBytes.insert(parameterBytes.end(), record.begin(), record.end());
        }
    }
    out.push_back(MakeIntItem("CGIC", parameterCount));
    // Without parameters this is still one chunk, of zero bytes, and not a bare tag; its size then
    // agrees with a CGIC of 0.
    out.push_back(MakeItem("CGII", std::move(parameterBytes)));
    out.push_back(MakeItem("CINA", in.Has("poolName")
                                       ? TextFromJson(in.At("poolName"))
                                       : TextFromJson(JsonIn("No Name Instance", ""))));
    // Without a GUID the group gets one derived from its content, so that building the same
    // document again gives the same file.
    GUID groupGuid{};
    if (in.Has("groupGuid"))
        groupGuid = in.At("groupGuid").AsGuid();
    else
        GuidFromString(ContentGuid(in.Raw().dump()).c_str(), &groupGuid);
    Bytes guid;
    PutGuid(&guid, groupGuid);
    out.push_back(MakeItem("CGGG", std::move(guid)));
    if (!in.Has("endMarker") || in.At("endMarker").AsBool()) out.push_back(MakeItem("CBTD"));
    if (in.Has("trailingItems")) ItemsFromJson(in.At("trailingItems"), &out);
    return out;
}

} // namespace orvtools
