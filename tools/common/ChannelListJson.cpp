// The channel catalogue cache (channel.lst) and its JSON form: one entry per catalogued type
// with its slot, type record and module file, and the install directory it was written for.
#include "Convert.h"
#include "Records.h"

namespace orvtools {

namespace {

using ItemList = std::vector<RawItem>;

// Checks position and tag together, so a list that ends early or has its items in another order
// throws NotCanonical, which DumpChannelList turns into the item form.
const RawItem& Expect(const ItemList& items, std::size_t at, const char* tag) {
    if (at >= items.size() || !items[at].Is(tag))
        throw NotCanonical{std::string("expected ") + tag + " as item " + std::to_string(at)};
    return items[at];
}

const Record& InstallDirRecord() {
    static const Record record = {{"installDir", FieldKind::FixedText, 260, ""}};
    return record;
}

// Reads the items in one fixed order: CLCC with the count, then CHIX, CHTY and CHFN for each
// entry, then CHDI. With two entries that is 1 + 2 * 3 + 1 = 8 items, so trailing items would
// start at position 8.
json DecodeChannelList(const ItemList& items) {
    std::size_t at = 0;
    const std::int32_t count = GetI32(OneChunk(Expect(items, at++, "CLCC"), 4).data());
    if (count < 0) throw NotCanonical{"a negative entry count"};
    json entries = json::array();
    // Nothing is reserved from the count. One larger than the entries present ends at the first
    // item Expect cannot match.
    for (std::int32_t i = 0; i < count; ++i) {
        json entry = json::object();
        entry["index"] = GetI32(OneChunk(Expect(items, at++, "CHIX"), 4).data());
        json type;
        if (!DecodesExactly(ChannelTypeRecord(), OneChunk(Expect(items, at++, "CHTY"), 132), &type))
            throw NotCanonical{"the type record of entry " + std::to_string(i) +
                               " does not decode exactly"};
        entry["file"] = TextToJson(OneChunk(Expect(items, at++, "CHFN"), 0));
        entry["type"] = std::move(type);
        entries.push_back(std::move(entry));
    }
    json dir;
    if (!DecodesExactly(InstallDirRecord(), OneChunk(Expect(items, at++, "CHDI"), 260), &dir))
        throw NotCanonical{"the install directory does not decode exactly"};
    json list = json::object();
    list["kind"] = "channel-list";
    list["installDir"] = dir["installDir"];
    list["entries"] = std::move(entries);
    // The key is written just when items are left over, and BuildChannelList appends them after
    // CHDI, where they stood.
    if (at < items.size()) list["trailingItems"] = ItemsToJson(items, at, items.size());
    return list;
}

} // namespace

json DumpChannelList(const ItemList& items, std::vector<std::string>* notes) {
    try {
        return DecodeChannelList(items);
    } catch (const NotCanonical& reason) {
        // One misfit gives up the decoded form for the whole list, not for the single entry.
        notes->push_back("the whole file kept as items: " + reason.why);
        json list = json::object();
        list["kind"] = "channel-list";
        list["items"] = ItemsToJson(items, 0, items.size());
        return list;
    }
}

ItemList BuildChannelList(const JsonIn& in, const BuildContext&) {
    ItemList out;
    if (in.Has("items")) {
        // "layers" is allowed but not used here, since BuildFile passes the whole document and
        // applies the layers itself. The decoded keys are refused beside "items", so a document
        // cannot hold both forms.
        in.AllowKeys({"kind", "layers", "items"});
        ItemsFromJson(in.At("items"), &out);
        return out;
    }
    in.AllowKeys({"kind", "layers", "installDir", "entries", "trailingItems"});
    JsonIn entries = in.At("entries");
    // The count comes from the array's length, so adding or removing an entry keeps CLCC right.
    // The "index" values are written as given and are not renumbered.
    out.push_back(MakeIntItem("CLCC", static_cast<std::int32_t>(entries.Size())));
    for (std::size_t i = 0; i < entries.Size(); ++i) {
        JsonIn entry = entries.At(i);
        entry.AllowKeys({"index", "file", "type"});
        out.push_back(MakeIntItem("CHIX", entry.At("index").AsInt32()));
        out.push_back(MakeItem("CHTY", EncodeRecord(ChannelTypeRecord(), entry.At("type"))));
        out.push_back(MakeItem("CHFN", TextFromJson(entry.At("file"))));
    }
    // EncodeRecord reads fields by name from an object, so the value is put in an object of its
    // own. The outer path goes with it so that errors name the place in the document.
    json dir = json::object();
    dir["installDir"] = in.At("installDir").Raw();
    out.push_back(MakeItem("CHDI", EncodeRecord(InstallDirRecord(), JsonIn(dir, in.Path()))));
    if (in.Has("trailingItems")) ItemsFromJson(in.At("trailingItems"), &out);
    return out;
}

} // namespace orvtools
