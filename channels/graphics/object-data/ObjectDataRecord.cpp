// The object data channel's record in a channel group file: the geometry,
// written block by block, every number little-endian (see "Object data record"
// in docs/file-formats.md).
#include "EngineInterface.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "ObjectDataArrays.h"

#include <memory>
#include <string>

namespace od = orv::object_data;

namespace {

// LoadGeometry looks for an array's blocks only when its flag is set in VRFL, so these bits decide
// what is read back.
constexpr DWORD kPositionFlag = D3DFVF_XYZ;
constexpr DWORD kNormalFlag = D3DFVF_NORMAL;
constexpr DWORD kColourFlag = D3DFVF_DIFFUSE;

// A size of 0 still allocates one byte, so null means a failed allocation and not an empty block.
std::unique_ptr<unsigned char[]> NewBytes(std::size_t size) {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size ? size : 1]);
}

// Writes `count` elements as one block; false when the block would not fit a
// 32-bit size or the memory to encode it is not there.
template <typename T>
bool SaveArray(KryFileSaver& saver, const char* tag, const T* array, DWORD count) {
    // The product is formed in 64 bits so that it cannot wrap before the test. At 12 bytes each,
    // 357913941 positions are the most that fit.
    const std::uint64_t size = std::uint64_t{count} * od::EncodedSize(array);
    if (size > 0xFFFFFFFFu) return false;
    auto bytes = NewBytes(static_cast<std::size_t>(size));
    if (!bytes) return false;
    const std::size_t step = od::EncodedSize(array);
    // A missing array is written as zeros, which keeps the block at the length its count promises.
    for (DWORD i = 0; i < count; ++i)
        od::Encode(bytes.get() + i * step, array ? array[i] : T{});
    saver.SaveBlock(tag, bytes.get(), static_cast<DWORD>(size));
    return true;
}

// ReadOffset takes the six floats back by position, so their order here is part of the file
// layout.
void SaveOffset(KryFileSaver& saver, const char* tag, const VertTUVOffset& offset) {
    const float values[6] = {offset.appliedOffsetU, offset.appliedOffsetV, offset.offsetU,
                             offset.offsetV,        offset.scaleU,         offset.scaleV};
    unsigned char bytes[24];
    for (int i = 0; i < 6; ++i)
        od::PutFloat(bytes + 4 * i, values[i]);
    saver.SaveBlock(tag, bytes, sizeof bytes);
}

void SaveInts(KryFileSaver& saver, const char* tag, const int* values) {
    unsigned char bytes[12];
    for (int i = 0; i < 3; ++i)
        od::PutU32(bytes + 4 * i, static_cast<std::uint32_t>(values[i]));
    saver.SaveBlock(tag, bytes, sizeof bytes);
}

} // namespace

// Reads the data of the block whose tag was just found into `bytes`, when the
// block holds exactly `size` bytes; the caller allocates only after that check,
// so a count in the record never allocates more than the record carries.
class ObjectDataBlockReader {
public:
    ObjectDataBlockReader(KryFileLoader& loader, EngineInterface* engine)
        : loader_(loader), engine_(engine) {}

    // Refuses the block and names it in the message.
    bool Refuse(const char* tag) {
        if (engine_)
            engine_->showErrorMessage(
                "Ixo_DX8_ObjectDataChannel::LoadChannel: block of the wrong size", tag);
        return false;
    }

    bool Read(const char* tag, std::uint64_t size, std::unique_ptr<unsigned char[]>* bytes) {
        // The stored length must match exactly. A count of 100 positions asks for 1200 bytes, and
        // a block of any other length is refused before memory is taken.
        if (loader_.GetSizeDataBlock(false) != size) return Refuse(tag);
        *bytes = NewBytes(static_cast<std::size_t>(size));
        if (!*bytes) return Refuse(tag);
        // An empty block has nothing to copy, so the loader is not asked and the read succeeds.
        if (size > 0 && !loader_.CopyTagDataToField(bytes->get(), static_cast<DWORD>(size)))
            return Refuse(tag);
        return true;
    }

    // An optional array block: true when it is absent or read into `array`
    // (replacing what was there; `found` tells which), false when it is there
    // but damaged.
    template <typename T>
    bool ReadArray(const char* tag, T*& array, DWORD count, bool* found = nullptr) {
        if (found) *found = false;
        if (!loader_.GetInfoIfTag(tag)) return true;
        if (found) *found = true;
        const std::size_t step = od::EncodedSize(array);
        std::unique_ptr<unsigned char[]> bytes;
        if (!Read(tag, std::uint64_t{count} * step, &bytes)) return false;
        T* values = od::NewArray<T>(count);
        if (!values) return Refuse(tag);
        for (DWORD i = 0; i < count; ++i)
            od::Decode(bytes.get() + i * step, &values[i]);
        // The old array goes only after the new one is fully decoded, so a refused block leaves
        // the caller's array and pointer intact.
        delete[] array;
        array = values;
        return true;
    }

    bool ReadOffset(const char* tag, VertTUVOffset* offset) {
        if (!loader_.GetInfoIfTag(tag)) return true;
        std::unique_ptr<unsigned char[]> bytes;
        if (!Read(tag, 24, &bytes)) return false;
        const unsigned char* in = bytes.get();
        *offset =
            VertTUVOffset{od::GetFloat(in),      od::GetFloat(in + 4),  od::GetFloat(in + 8),
                          od::GetFloat(in + 12), od::GetFloat(in + 16), od::GetFloat(in + 20)};
        return true;
    }

    // An absent block counts as success and leaves the three values as they were.
    bool ReadInts(const char* tag, int* values) {
        if (!loader_.GetInfoIfTag(tag)) return true;
        std::unique_ptr<unsigned char[]> bytes;
        if (!Read(tag, 12, &bytes)) return false;
        for (int i = 0; i < 3; ++i)
            values[i] = static_cast<int>(od::GetU32(bytes.get() + 4 * i));
        return true;
    }

    // A required 32-bit number whose tag was just found.
    bool ReadNumber(const char* tag, DWORD* value) {
        // SaveChannel stores its counts and flags as signed numbers. Casting back restores the
        // same 32 bits, also for values above 2147483647.
        std::int32_t number = 0;
        if (!loader_.ReadInt(&number)) return Refuse(tag);
        *value = static_cast<DWORD>(number);
        return true;
    }

private:
    KryFileLoader& loader_;
    EngineInterface* engine_;
};

// Writes the counts and flags before the arrays they describe. An array that cannot be encoded is
// left out while the remaining blocks are still written, and the method then reports the failure
// and returns false.
bool Ixo_DX8_ObjectDataChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    saver.SaveInt("VRCO", static_cast<std::int32_t>(vertexCount));
    // The flags are worked out again from the arrays that exist now; a stale value would make
    // LoadGeometry skip a block or look for the wrong ones.
    fvFlags = VertexFormatOfArrays();
    saver.SaveInt("VRFL", static_cast<std::int32_t>(fvFlags));
    bool saved = true;
    // The &= does not short-circuit and keeps an earlier failure, so one false result survives all
    // later successes.
    if (positions) saved &= SaveArray(saver, "VPPI", positions, vertexCount);
    if (normals) saved &= SaveArray(saver, "VNNI", normals, vertexCount);
    static const char* const kDataTags[] = {"VTD0", "VTD1", "VTD2"};
    static const char* const kOffsetTags[] = {"VTO0", "VTO1", "VTO2"};
    for (int set = 0; set < kTextureSetCount; ++set) {
        if (!textureCoords[set]) continue;
        saved &= SaveArray(saver, kDataTags[set], textureCoords[set], vertexCount);
        SaveOffset(saver, kOffsetTags[set], tuvOffsets[set]);
    }
    if (colors) saved &= SaveArray(saver, "VCNC", colors, vertexCount);
    saver.SaveInt("POCO", static_cast<std::int32_t>(indexCount));
    // Unlike the vertex arrays, this block is written even when there are no indices, because
    // LoadGeometry treats a record without PODA as damaged.
    saved &= SaveArray(saver, "PODA", indices, indexCount);
    saver.SaveInt("POTY", polygonType);
    SaveInts(saver, "PONM", textureMapping);
    SaveInts(saver, "POTT", textureTransform);
    if (!saved && engine)
        engine->showErrorMessage("Ixo_DX8_ObjectDataChannel::SaveChannel: the mesh is too large",
                                 GetChannelName() ? GetChannelName() : "");
    return saved;
}

bool Ixo_DX8_ObjectDataChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    // The present mesh goes first, since absent optional blocks leave their arrays untouched and
    // would otherwise mix old data with new. It is gone even if the base class then fails to load.
    Release();
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    if (!LoadGeometry(loader)) {
        // A damaged record leaves an empty mesh rather than part of one.
        Release();
        return false;
    }
    // The buffer is built only after the whole record has been accepted, and not for an empty
    // mesh.
    if (vertexCount > 0) CreateVertexBuffer();
    return true;
}

// Reads the record in steps: vertex count, flags, the arrays the flags name, then indices, polygon
// type and mapping settings. A false result may leave some members filled, and LoadChannel clears
// them.
bool Ixo_DX8_ObjectDataChannel::LoadGeometry(KryFileLoader& loader) {
    ObjectDataBlockReader reader(loader, engine);
    auto missing = [this](const char* text) {
        if (engine) engine->showErrorMessage(text);
        return false;
    };

    if (!loader.GetInfoIfTag("VRCO")) {
        // A record without a vertex count is reported but accepted as an empty mesh, so the false
        // from the helper is dropped. The other required headers fail the load.
        missing("Couldn't find VRCO header");
        return true;
    }
    DWORD count = 0;
    if (!reader.ReadNumber("VRCO", &count)) return false;
    // The limit is tested before the count reaches vertexCount or sizes an array.
    if (count > kMaxLoadedVertexCount) {
        if (engine)
            engine->showErrorMessage("Ixo_DX8_ObjectDataChannel::LoadChannel: vertex count too "
                                     "large",
                                     std::to_string(count).c_str());
        return false;
    }
    vertexCount = count;
    if (!loader.GetInfoIfTag("VRFL")) return missing("Couldn't find VRFL header");
    if (!reader.ReadNumber("VRFL", &fvFlags)) return false;
    const DWORD flags = fvFlags;

    if (flags & kPositionFlag) {
        // SaveChannel writes the second tag of this pair, and the first is accepted as well. If a
        // record has both, the later read replaces the earlier array. Normals and colours follow
        // the same pattern.
        if (!reader.ReadArray("VPDA", positions, count)) return false;
        if (!reader.ReadArray("VPPI", positions, count)) return false;
    }
    if (flags & kNormalFlag) {
        if (!reader.ReadArray("VNDA", normals, count)) return false;
        if (!reader.ReadArray("VNNI", normals, count)) return false;
    }
    // Older records kept their sets in anonymous pairs, one pair per set the
    // flags name, and the flags of three sets ran both rules.
    if (flags & D3DFVF_TEX1) {
        if (!reader.ReadArray("VTDA", textureCoords[0], count)) return false;
        if (!reader.ReadOffset("VTOP", &tuvOffsets[0])) return false;
    }
    // These tests look at single bits: one set is 0x100, two are 0x200 and three are 0x300, which
    // passes both.
    if (flags & D3DFVF_TEX2) {
        for (int set = 0; set < 2; ++set) {
            if (!reader.ReadArray("VTDA", textureCoords[set], count)) return false;
            if (!reader.ReadOffset("VTOP", &tuvOffsets[set])) return false;
        }
    }
    static const char* const kDataTags[] = {"VTD0", "VTD1", "VTD2"};
    static const char* const kOffsetTags[] = {"VTO0", "VTO1", "VTO2"};
    for (int set = 0; set < kTextureSetCount; ++set) {
        bool found = false;
        if (!reader.ReadArray(kDataTags[set], textureCoords[set], count, &found)) return false;
        // An offset is looked for only beside coordinates found under the numbered tag, matching
        // how SaveChannel writes the two together.
        if (found && !reader.ReadOffset(kOffsetTags[set], &tuvOffsets[set])) return false;
    }
    if (flags & kColourFlag) {
        if (!reader.ReadArray("VCDA", colors, count)) return false;
        if (!reader.ReadArray("VCNC", colors, count)) return false;
    }

    if (!loader.GetInfoIfTag("POCO")) return missing("Couldn't find POCO header");
    DWORD indices16 = 0;
    if (!reader.ReadNumber("POCO", &indices16)) return false;
    indexCount = indices16;
    if (!loader.GetInfoIfTag("PODA")) return missing("Couldn't find PODA header");
    std::unique_ptr<unsigned char[]> bytes;
    // Indices take two bytes each, so a count of 6 requires a block of exactly 12 bytes. This
    // check also bounds the allocation that follows.
    if (!reader.Read("PODA", std::uint64_t{indexCount} * 2, &bytes)) return false;
    if (indexCount > 0) {
        indices = od::NewArray<unsigned short>(indexCount);
        if (!indices) return reader.Refuse("PODA");
        for (DWORD i = 0; i < indexCount; ++i)
            od::Decode(bytes.get() + 2 * i, &indices[i]);
    }
    if (!loader.GetInfoIfTag("POTY")) return missing("Couldn't find POTY header");
    DWORD type = 0;
    if (!reader.ReadNumber("POTY", &type)) return false;
    polygonType = static_cast<int>(type);

    if (!reader.ReadInts("POTM", textureMapping)) return false;
    // When both tags are present this one wins, being read last; it is the one SaveChannel writes.
    if (!reader.ReadInts("PONM", textureMapping)) return false;
    return reader.ReadInts("POTT", textureTransform);
}
