// Randomly made groups: canonical JSON built and dumped gives the same JSON and the same
// bytes; and group files with random damage inside their items still dump and rebuild to the
// same bytes (the damaged parts are kept as items).
#include "Convert.h"
#include "Records.h"
#include "ToolsFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace orvtools;

namespace {

// Every draw advances the one engine_, so the order of calls is part of what a seed means: adding
// or moving a draw changes all that follows it. A seed repeats its group with the same standard
// library, since the standard leaves the distribution's algorithm open.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    // Both ends are included, and low must not exceed high, so a caller picking an index from
    // size() - 1 needs a container that is not empty.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    bool Chance(int percent) { return Int(0, 99) < percent; }
    // Drawing the whole unsigned range and converting gives negative values too: 0xFFFFFFFF
    // becomes -1.
    std::int32_t Any32() {
        return static_cast<std::int32_t>(std::uniform_int_distribution<std::uint32_t>()(engine_));
    }

    // maxLength counts bytes, not characters, and must be at least 1. The pieces take one to three
    // bytes, so with a drawn length of 4, "a" and the euro sign fill it exactly.
    std::string Text(int maxLength) {
        static const char* pieces[] = {"a",  "Z", "7", " ", "_", "(", "\xc3\xa9", "\xe2\x82\xac",
                                       "\\", "\""};
        std::string text;
        const int length = Int(1, maxLength);
        while (static_cast<int>(text.size()) < length) {
            const std::string piece = pieces[Int(0, 9)];
            // Stopping here instead of cutting the piece keeps the text valid UTF-8, at the price
            // of a text shorter than the drawn length.
            if (static_cast<int>(text.size() + piece.size()) > length) break;
            text += piece;
        }
        // Reached empty when the first piece is already too long, such as the three-byte euro sign
        // for a length of 2.
        return text.empty() ? "x" : text;
    }

    std::string Guid() {
        unsigned char bytes[16];
        for (auto& b : bytes)
            b = static_cast<unsigned char>(Int(0, 255));
        return GuidToString(GuidFromBytes(bytes));
    }

    // Zero bytes is a possible draw, so empty chunks are covered too.
    std::string Hex(int maxBytes) {
        Bytes bytes(static_cast<std::size_t>(Int(0, maxBytes)));
        for (auto& b : bytes)
            b = static_cast<unsigned char>(Int(0, 255));
        return ToHex(bytes);
    }

private:
    std::mt19937 engine_;
};

// The public call record as a dump shows it: every field, reserved ones only when not zero.
json RandomPublicCall(Random& r) {
    json info = json::object();
    // Walking the converter's own field table means a field added there is tested without a change
    // here; a new kind ends in the default branch and fails the test.
    for (const Field& field : PublicCallRecord()) {
        switch (field.kind) {
        case FieldKind::FixedText:
            // One byte of the field is left free for the terminator. Text needs a limit of at
            // least 1, so the field must have at least two bytes.
            info[field.name] = r.Chance(10) ? "" : r.Text(static_cast<int>(field.size) - 1);
            break;
        case FieldKind::Int32:
            info[field.name] = r.Any32();
            break;
        case FieldKind::Flag:
            // 0 and 1 appear only as false and true; other byte values appear as numbers. The
            // numeric draw starts at 2 because JSON 1 and true do not compare equal, and a flag
            // can have only one canonical form.
            info[field.name] = r.Chance(10) ? json(r.Int(2, 255)) : json(r.Chance(50));
            break;
        case FieldKind::Byte:
            info[field.name] = r.Int(0, 255);
            break;
        case FieldKind::Guid:
            info[field.name] = r.Guid();
            break;
        case FieldKind::Int32s:
            info[field.name] = json::array();
            for (std::size_t i = 0; i < field.size; ++i)
                info[field.name].push_back(r.Any32());
            break;
        case FieldKind::Reserved:
            if (r.Chance(20)) {
                Bytes bytes(field.size, 0);
                // A first byte of at least 1 keeps the field from being all zero, a value the dump
                // would leave out.
                bytes[0] = static_cast<unsigned char>(r.Int(1, 255));
                info[field.name] = ToHex(bytes);
            }
            break;
        default:
            ADD_FAILURE() << "unexpected field kind";
        }
    }
    return info;
}

// The upper bound for a child is slots itself, one past the last channel, so links to a channel
// that does not exist are covered: with 3 slots, child 3 points at nothing.
json RandomLink(Random& r, int slots) {
    json link = json::object();
    switch (r.Int(0, 3)) {
    case 0:
        link["child"] = nullptr;
        break; // missing entry
    case 1:
        link["child"] = nullptr;
        link["position"] = r.Int(-1, 3);
        break; // empty entry
    case 2:    // an entry with a child
        link["child"] = r.Int(0, slots);
        link["position"] = r.Int(-1, 3);
        link["slot"] = r.Int(0, 5);
        break;
    default: // forms the engine does not write but reads
        link["child"] = r.Int(-5, slots);
        // No child has null as its canonical form, so a drawn -1 must be replaced or the
        // comparison with the dump would fail. The other negative numbers, -5 to -2, stay as they
        // are.
        if (link["child"] == -1) link["child"] = nullptr;
        if (r.Chance(50)) link["slot"] = r.Int(-2, 5);
        break;
    }
    return link;
}

// Keys under a Chance are left out entirely when it fails, and the dump must then leave them out
// as well. The caller passes the channel's place in the array as index.
json RandomChannel(Random& r, int index, int slots) {
    static const char* interfaces[] = {"normal",    "public",    "publiccall",
                                       "parameter", "customget", "publiccustomget"};
    json channel = json::object();
    channel["index"] = index;
    channel["type"] = r.Guid();
    if (r.Chance(80)) channel["ignoreTreeCount"] = r.Chance(50);
    channel["name"] = r.Chance(10) ? " " : r.Text(30);
    if (r.Chance(90))
        channel["interface"] = r.Chance(5) ? json(r.Int(6, 100)) : json(interfaces[r.Int(0, 5)]);
    if (r.Chance(30)) channel["publicCall"] = RandomPublicCall(r);
    if (r.Chance(30)) channel["treeCountMode"] = r.Int(0, 255);
    if (r.Chance(30)) channel["parameterIndex"] = r.Int(-1, 10);
    // Unlike the optional keys, links is set even when no link follows, because an empty list is
    // dumped as [].
    channel["links"] = json::array();
    for (int i = r.Int(0, 5); i > 0; --i)
        channel["links"].push_back(RandomLink(r, slots));
    // Blocks are either absent or one to three in number, and chunks is likewise left out when
    // empty, so no empty array is generated for either key.
    if (r.Chance(50)) {
        json blocks = json::array();
        for (int i = r.Int(1, 3); i > 0; --i) {
            json block = json::object();
            // Class tags never use the engine's own tags; "Q" keeps them apart.
            block["tag"] = std::string("Q") + static_cast<char>('A' + r.Int(0, 25)) +
                           static_cast<char>('0' + r.Int(0, 9)) +
                           static_cast<char>('a' + r.Int(0, 25));
            json chunks = json::array();
            for (int c = r.Int(0, 3); c > 0; --c)
                chunks.push_back(r.Hex(12));
            if (!chunks.empty()) block["chunks"] = chunks;
            blocks.push_back(block);
        }
        channel["blocks"] = blocks;
    }
    return channel;
}

json RandomGroup(Random& r) {
    json group = json::object();
    group["kind"] = "group";
    group["poolName"] = r.Chance(20) ? "No Name Instance" : r.Text(40);
    group["groupGuid"] = r.Guid();
    group["startChannel"] = r.Int(-1, 10);
    group["parameters"] = json::array();
    for (int i = r.Int(0, 3); i > 0; --i) {
        json parameter = json::object();
        // "NoInterface" is the name an unset parameter slot has in a dump, so it is mixed in on
        // purpose.
        parameter["name"] = r.Chance(20) ? "NoInterface" : r.Text(39);
        parameter["type"] = r.Guid();
        group["parameters"].push_back(parameter);
    }
    // The count is fixed before any channel is made, because links may point forward to channels
    // that come later.
    const int slots = r.Int(0, 10);
    group["channels"] = json::array();
    // An empty slot still uses up its number: after a null at 0, the next channel has index 1.
    for (int slot = 0; slot < slots; ++slot)
        group["channels"].push_back(r.Chance(20) ? json(nullptr) : RandomChannel(r, slot, slots));
    return group;
}

TEST(RandomGroupTest, CanonicalJsonBuildsAndDumpsToItself) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random r(seed);
        const json group = RandomGroup(r);
        const Bytes built = BuildFile(group, BuildContext{});
        std::vector<std::string> notes;
        const json dump = DumpFile(built, &notes);
        ASSERT_EQ(dump, group) << "notes: " << (notes.empty() ? "" : notes[0]);
        // Comparing inside ASSERT_TRUE keeps a failure from printing two whole files. The JSON
        // check comes first because its difference can be read.
        ASSERT_TRUE(BuildFile(dump, BuildContext{}) == built);
    }
}

// Random damage inside items (the framing stays sound): every file still dumps, and the dump
// builds the same bytes.
TEST(RandomGroupTest, DamagedItemsAreKeptAndRebuildTheSameBytes) {
    int keptAsItems = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random r(seed);
        // The file is taken apart into items and framed again by WriteItems, which is why damage
        // to an item cannot break the framing.
        std::vector<RawItem> items = ReadItems(BuildFile(RandomGroup(r), BuildContext{}));
        for (int n = r.Int(1, 3); n > 0; --n) {
            // The reference is used only by the two chunk cases. Erasing or inserting invalidates
            // it, so it is taken anew in each round.
            RawItem& item =
                items[static_cast<std::size_t>(r.Int(0, static_cast<int>(items.size()) - 1))];
            switch (r.Int(0, 3)) {
            // XOR with a nonzero mask changes the byte whatever it was. One byte is changed in
            // each chunk of the item that has any.
            case 0: // flip a byte of a chunk
                for (Bytes& chunk : item.chunks)
                    if (!chunk.empty())
                        chunk[static_cast<std::size_t>(
                            r.Int(0, static_cast<int>(chunk.size()) - 1))] ^= 0x5A;
                break;
            case 1: // a chunk more or less
                if (item.chunks.empty() || r.Chance(50))
                    item.chunks.push_back(Bytes{1, 2});
                else
                    item.chunks.pop_back();
                break;
            case 2: // an item removed
                // One item must remain, for the next round's index draw and for items[0] below.
                if (items.size() > 1)
                    items.erase(items.begin() + r.Int(0, static_cast<int>(items.size()) - 1));
                break;
            default: // an item of the engine's own tags where it does not belong
                // Position 1 is the lowest, so the first item, which tells the file's kind, stays
                // in front; position size() appends.
                items.insert(items.begin() + r.Int(1, static_cast<int>(items.size())),
                             MakeIntItem(r.Chance(50) ? "CHLI" : "CHIX", r.Int(-1, 3)));
                break;
            }
        }
        const Bytes file = WriteItems(items);
        std::vector<std::string> notes;
        json dump;
        try {
            dump = DumpFile(file, &notes);
        } catch (const ToolError& error) {
            // Only a file whose first item is gone may be refused, and only by its kind.
            ASSERT_FALSE(items[0].Is("KRYG")) << error.what();
            // A refused file has no dump to rebuild, and it does not add to keptAsItems.
            continue;
        }
        keptAsItems += notes.empty() ? 0 : 1;
        ASSERT_TRUE(BuildFile(dump, BuildContext{}) == file);
        std::vector<std::string> notesAgain;
        // Dumping the same bytes again must give the same JSON, so the result cannot depend on
        // anything left over from the first dump.
        ASSERT_EQ(DumpFile(file, &notesAgain), dump);
    }
    EXPECT_GT(keptAsItems, 100); // the damage really reached the fallbacks
}

} // namespace
