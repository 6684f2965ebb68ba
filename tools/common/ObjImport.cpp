/*
 * Converts the text of a Wavefront OBJ file into a group document in three stages. ObjReader
 * parses the lines into file-wide arrays and one triangle list per object or group; MeshBuilder
 * joins equal corners into indexed vertices, applies scale and mirroring and splits large groups;
 * MeshChannel writes each mesh as a channel made of tagged blocks. ReadObj runs the first two
 * stages and ObjMeshesToGroup the last. Malformed statements throw a ToolError that names file and
 * line, while statements without a use here are skipped with a note.
 */
#include "ObjImport.h"

#include "Convert.h"

#include "Bytes.h"
#include "Fields.h"
#include "ToolError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

namespace orvtools {

namespace {

// This text is part of what StableGuid derives the group GUID from, so a different spelling of the
// same GUID could change the result for files already imported.
constexpr const char* kObjectDataType = "4189B74A-C0C6-40A0-9D5B-8E971AB46D48";
// The format values are bits that MeshChannel combines according to which arrays the mesh has
// filled.
constexpr std::uint32_t kFormatPosition = 0x002;
constexpr std::uint32_t kFormatNormal = 0x010;
constexpr std::uint32_t kFormatDiffuse = 0x040;
constexpr std::uint32_t kFormatOneTextureSet = 0x100;
constexpr int kTriangleList = 4;
constexpr int kNoMapping = 7;

// One corner of a face: 0-based indices into the file's arrays, -1 when not given.
struct Corner {
    // Index 0 is a valid reference, which is why -1 marks an absent one.
    std::int64_t position = -1;
    std::int64_t uv = -1;
    std::int64_t normal = -1;
};

struct Triangle {
    Corner corners[3];
};

// The faces of one object or group of the file, as read.
struct FaceGroup {
    std::string name;
    std::vector<Triangle> triangles;
};

// Holds the state of one pass over one file, so Read is to be called once. The accessors return
// references into the reader, which must therefore outlive the MeshBuilder that uses them.
class ObjReader {
public:
    ObjReader(const std::string& fileName, std::vector<std::string>* notes)
        : fileName_(fileName), notes_(notes) {}

    void Read(const std::string& text) {
        // Faces may come before the first "o" or "g", and groups_.back() needs an entry to work
        // on, so an unnamed start group is made first.
        groups_.push_back({"mesh", {}});
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            // A last line without a line break is read as well; the step past its end then
            // finishes the loop.
            if (end == std::string::npos) end = text.size();
            ++line_;
            ReadLine(std::string_view(text).substr(at, end - at));
            at = end + 1;
        }
    }

    const std::vector<FaceGroup>& Groups() const { return groups_; }
    const std::vector<float>& Positions() const { return positions_; }
    const std::vector<float>& Uvs() const { return uvs_; }
    const std::vector<float>& Normals() const { return normals_; }
    const std::vector<std::uint32_t>& Colors() const { return colors_; }
    // The colour arrays reach only as far as the last coloured vertex, so a position beyond their
    // end has no colour.
    bool IsColoured(std::int64_t position) const {
        return static_cast<std::size_t>(position) < coloured_.size() && coloured_[position];
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw ToolError(fileName_ + ":" + std::to_string(line_) + ": " + what);
    }

    // Reports a keyword the first time it occurs: 500 "usemtl" lines give one note, with the
    // number of the first.
    void Note(const std::string& keyword, const std::string& why) {
        if (noted_.insert(keyword).second)
            notes_->push_back(fileName_ + ":" + std::to_string(line_) + ": \"" + keyword +
                              "\" statements are skipped (" + why + ")");
    }

    // The words are views into the line and not copies, so they are valid only as long as the text
    // passed to Read. Runs of blanks give no empty words.
    static std::vector<std::string_view> Split(std::string_view line) {
        std::vector<std::string_view> words;
        std::size_t at = 0;
        while (at < line.size()) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            std::size_t end = at;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
            if (end > at) words.push_back(line.substr(at, end - at));
            at = end;
        }
        return words;
    }

    // from_chars ignores the locale, so the decimal sign is a point on every system. It does not
    // take a leading plus, which is skipped first, and it does accept "inf" and "nan", which the
    // finite test refuses. Text left over, as in "1.5x", is an error.
    float Number(std::string_view word) const {
        float value = 0;
        const char* first = word.data();
        const char* last = first + word.size();
        if (first != last && *first == '+') ++first;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last || !std::isfinite(value))
            Fail("\"" + std::string(word) + "\" is not a finite number");
        return value;
    }

    // A 1-based (or negative, counted back from the last) reference to one of `count` items.
    std::int64_t Reference(std::string_view word, std::size_t count, const char* what) const {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size() || value == 0)
            Fail("\"" + std::string(word) + "\" is not a " + what + " reference");
        // With 8 items, "3" gives index 2, "-1" gives 7, and "9" gives 8, which is out of range.
        // The count is the one reached at this line, so a face can refer only to items defined
        // above it.
        const std::int64_t index = value > 0 ? value - 1 : static_cast<std::int64_t>(count) + value;
        if (index < 0 || index >= static_cast<std::int64_t>(count))
            Fail("the face refers to " + std::string(what) + " " + std::to_string(value) +
                 ", but " + std::to_string(count) + " are defined so far");
        return index;
    }

    // "5" gives a position alone, "5/2" adds a texture coordinate, and "5//3" adds a normal while
    // uv stays -1. A second slash must be followed by a normal, so "5/2/" is refused.
    Corner ReadCorner(std::string_view word) const {
        Corner corner;
        const std::size_t slash1 = word.find('/');
        // Without a slash the whole word is the position. The arrays are flat, three floats per
        // vertex, hence the division.
        corner.position = Reference(word.substr(0, slash1), positions_.size() / 3, "vertex");
        if (slash1 == std::string_view::npos) return corner;
        const std::string_view rest = word.substr(slash1 + 1);
        const std::size_t slash2 = rest.find('/');
        const std::string_view uv = rest.substr(0, slash2);
        if (!uv.empty()) corner.uv = Reference(uv, uvs_.size() / 2, "texture coordinate");
        if (slash2 == std::string_view::npos) return corner;
        const std::string_view normal = rest.substr(slash2 + 1);
        if (normal.empty() || normal.find('/') != std::string_view::npos)
            Fail("\"" + std::string(word) + "\" is not a face corner (v, v/vt, v//vn or v/vt/vn)");
        corner.normal = Reference(normal, normals_.size() / 3, "normal");
        return corner;
    }

    // Values outside 0 to 1 are clamped before rounding: 0.5 gives 128 and 1.2 gives 255.
    static std::uint32_t ColourByte(float value) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }

    void ReadLine(std::string_view line) {
        // The rest of the line after a # is dropped wherever the sign stands, so a name is cut
        // there too.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        // Files with Windows line ends leave a carriage return, which Split would keep as part of
        // the last word and Number would then refuse.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        const std::vector<std::string_view> words = Split(line);
        if (words.empty()) return;
        const std::string_view keyword = words[0];
        const std::size_t values = words.size() - 1;
        if (keyword == "v") {
            if (values != 3 && values != 4 && values != 6)
                Fail("a vertex needs x y z, x y z w or x y z r g b");
            for (std::size_t i = 1; i <= 3; ++i)
                positions_.push_back(Number(words[i]));
            if (values == 4) Number(words[4]); // the weight of rational curves: checked, unused
            if (values == 6) {
                // The vertex has already been added, so the count less one is its own index. If
                // vertices 0 and 1 are plain and 2 is coloured, both arrays are filled up to size
                // 2 with white and false, and the new entries land at index 2.
                colors_.resize(positions_.size() / 3 - 1, 0xFFFFFFFFu);
                coloured_.resize(positions_.size() / 3 - 1, false);
                // Packed as alpha, red, green, blue from the highest byte down, with full alpha:
                // the colour "1 0 0" gives 0xFFFF0000.
                colors_.push_back(0xFF000000u | ColourByte(Number(words[4])) << 16 |
                                  ColourByte(Number(words[5])) << 8 | ColourByte(Number(words[6])));
                coloured_.push_back(true);
            }
        } else if (keyword == "vt") {
            if (values < 1 || values > 3) Fail("a texture coordinate needs u [v [w]]");
            uvs_.push_back(Number(words[1]));
            // A missing v counts as 0, so that each coordinate takes two entries and the index
            // arithmetic holds.
            uvs_.push_back(values >= 2 ? Number(words[2]) : 0.0f);
            // The third value is checked for being a number and then dropped.
            if (values == 3) Number(words[3]);
        } else if (keyword == "vn") {
            if (values != 3) Fail("a normal needs x y z");
            for (std::size_t i = 1; i <= 3; ++i)
                normals_.push_back(Number(words[i]));
        } else if (keyword == "f") {
            // A face of n corners gives n - 2 triangles: five corners become 0 1 2, 0 2 3 and 0 3
            // 4.
            if (values < 3) Fail("a face needs at least three corners");
            std::vector<Corner> corners;
            for (std::size_t i = 1; i < words.size(); ++i)
                corners.push_back(ReadCorner(words[i]));
            // A convex polygon becomes a fan of triangles around its first corner.
            for (std::size_t i = 1; i + 1 < corners.size(); ++i)
                groups_.back().triangles.push_back({{corners[0], corners[i], corners[i + 1]}});
        } else if (keyword == "o" || keyword == "g") {
            // The words are joined by single spaces, so wider gaps in a name shrink to one.
            std::string name;
            for (std::size_t i = 1; i < words.size(); ++i)
                name += (i > 1 ? " " : "") + std::string(words[i]);
            if (name.empty()) name = "mesh";
            // The name ends up in the JSON document, and writing that as text throws on a string
            // that is not valid UTF-8. Checking here gives a message with the line instead.
            if (!IsCleanText(reinterpret_cast<const unsigned char*>(name.data()), name.size()))
                Fail("the name of an object or group is not UTF-8 text");
            // A group still without faces is renamed rather than kept: "o a" followed directly by
            // "g b" leaves one group "b". At most the last group can therefore be empty, and Build
            // skips it.
            if (groups_.back().triangles.empty())
                groups_.back().name = name;
            else
                groups_.push_back({name, {}});
        } else if (keyword == "usemtl" || keyword == "mtllib") {
            Note(std::string(keyword), "materials are set on object parts, not meshes");
        } else if (keyword == "s") {
            Note("s", "normals come from the file or are smoothed over shared vertices");
        } else if (keyword == "l" || keyword == "p") {
            Note(std::string(keyword), "only faces are imported");
        } else {
            // An unknown keyword is noted and does not stop the import.
            Note(std::string(keyword), "not a statement of polygon geometry");
        }
    }

    std::string fileName_;
    std::vector<std::string>* notes_;
    std::size_t line_ = 0;
    std::vector<FaceGroup> groups_;
    std::vector<float> positions_, uvs_, normals_;
    std::vector<std::uint32_t> colors_; // per position up to the last coloured one
    std::vector<bool> coloured_;        // whether the position gave a colour
    std::set<std::string> noted_;
};

// Builds the meshes of one face group, splitting it where 16-bit indices run out.
class MeshBuilder {
public:
    // Both are kept as references, so they must live as long as the builder.
    MeshBuilder(const ObjReader& reader, const ObjImportOptions& options)
        : reader_(reader), options_(options) {}

    void Build(const FaceGroup& group, std::vector<ObjMesh>* out) {
        if (group.triangles.empty()) return;
        // An attribute is kept when every corner of the mesh has it.
        useUv_ = useNormals_ = useColors_ = true;
        // Decided over the whole group before the first vertex is made, because KeyOf depends on
        // the result and all parts of a split group should have the same attributes. One corner
        // without a texture coordinate drops them for the entire group.
        for (const Triangle& triangle : group.triangles)
            for (const Corner& corner : triangle.corners) {
                useUv_ = useUv_ && corner.uv >= 0;
                useNormals_ = useNormals_ && corner.normal >= 0;
                useColors_ = useColors_ && reader_.IsColoured(corner.position);
            }
        std::size_t part = 1;
        Start(group.name, out);
        for (const Triangle& triangle : group.triangles) {
            // Counts the corners this mesh does not hold yet. A new corner used twice in one
            // triangle counts twice, so the number can be too high but not too low, and a split
            // comes at worst a little early.
            std::size_t fresh = 0;
            for (const Corner& corner : triangle.corners)
                fresh += vertexOf_.count(KeyOf(corner)) == 0;
            // Tested before any corner of the triangle is added, since its three indices must all
            // refer to the same mesh.
            if (out->back().VertexCount() + fresh > kMaxMeshVertices) {
                Finish(&out->back());
                // The parts of "rock" are named "rock", "rock#2", "rock#3" and so on. Vertices
                // shared across the split are stored again in the new part.
                Start(group.name + "#" + std::to_string(++part), out);
            }
            std::uint16_t index[3];
            for (int i = 0; i < 3; ++i)
                index[i] = VertexOf(triangle.corners[i], &out->back());
            ObjMesh& mesh = out->back();
            // Mirroring z turns the winding around; swapping two corners turns it back.
            const bool turn = !options_.keepHandedness;
            // With mirroring, corners 0 1 2 are stored as 0 2 1; with handedness kept they stay 0
            // 1 2.
            mesh.indices.push_back(index[0]);
            mesh.indices.push_back(index[turn ? 2 : 1]);
            mesh.indices.push_back(index[turn ? 1 : 2]);
        }
        Finish(&out->back());
    }

private:
    // Identifies a vertex by the file entries it is made of. Two entries with equal values but
    // different indices remain two vertices.
    struct Key {
        std::int64_t position, uv, normal;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        // The mixing affects only how well keys spread over the table; whether two corners are the
        // same is decided by the comparison above.
        std::size_t operator()(const Key& key) const {
            std::uint64_t h = static_cast<std::uint64_t>(key.position) * 0x9E3779B97F4A7C15ull;
            h ^= static_cast<std::uint64_t>(key.uv) + 0x7F4A7C15ull + (h << 6) + (h >> 2);
            h ^= static_cast<std::uint64_t>(key.normal) + 0x9E3779B9ull + (h << 6) + (h >> 2);
            return static_cast<std::size_t>(h);
        }
    };

    // Corners that differ only in what this mesh does not use become one vertex.
    Key KeyOf(const Corner& corner) const {
        return {corner.position, useUv_ ? corner.uv : -1, useNormals_ ? corner.normal : -1};
    }

    // The map holds indices into the current mesh, so it is emptied whenever a new one begins.
    void Start(const std::string& name, std::vector<ObjMesh>* out) {
        vertexOf_.clear();
        out->push_back({});
        out->back().name = name;
    }

    std::uint16_t VertexOf(const Corner& corner, ObjMesh* mesh) {
        const Key key = KeyOf(corner);
        if (auto it = vertexOf_.find(key); it != vertexOf_.end()) return it->second;
        // The number of vertices before this one is added is its index, so it is taken before the
        // arrays grow. Build has already made sure that the mesh stays within kMaxMeshVertices.
        const auto index = static_cast<std::uint16_t>(mesh->VertexCount());
        vertexOf_.emplace(key, index);
        const float mirror = options_.keepHandedness ? 1.0f : -1.0f;
        const float* p = &reader_.Positions()[3 * corner.position];
        mesh->positions.insert(mesh->positions.end(), {p[0] * options_.scale,
                                                       p[1] * options_.scale,
                                                       p[2] * options_.scale * mirror});
        // Normals are directions: they are mirrored along with the positions but not scaled, and
        // keep the length the file gave them.
        if (useNormals_) {
            const float* n = &reader_.Normals()[3 * corner.normal];
            mesh->normals.insert(mesh->normals.end(), {n[0], n[1], n[2] * mirror});
        }
        if (useUv_) {
            const float* t = &reader_.Uvs()[2 * corner.uv];
            // With flipV, a v of 0.25 becomes 0.75, which moves the origin to the opposite edge of
            // the texture.
            mesh->uvs.insert(mesh->uvs.end(), {t[0], options_.flipV ? 1.0f - t[1] : t[1]});
        }
        // Colours are in use only when each corner's position has one, so this index lies within
        // the colour array.
        if (useColors_) mesh->colors.push_back(reader_.Colors()[corner.position]);
        return index;
    }

    // Without normals in the file, each vertex gets the area-weighted mean of the normals of
    // the triangles that share it, so that lit meshes look smooth where the file shares
    // vertices and faceted where it does not.
    void Finish(ObjMesh* mesh) const {
        if (useNormals_) return;
        mesh->normals.assign(mesh->positions.size(), 0.0f);
        const float* p = mesh->positions.data();
        // Works on the finished mesh, after mirroring and the swap of corners, so the normals fit
        // the winding that is written out.
        for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
            const std::size_t a = mesh->indices[t], b = mesh->indices[t + 1],
                              c = mesh->indices[t + 2];
            const float e1[3] = {p[3 * b] - p[3 * a], p[3 * b + 1] - p[3 * a + 1],
                                 p[3 * b + 2] - p[3 * a + 2]};
            const float e2[3] = {p[3 * c] - p[3 * a], p[3 * c + 1] - p[3 * a + 1],
                                 p[3 * c + 2] - p[3 * a + 2]};
            // Clockwise front faces in a left-handed frame: e1 x e2 points out of the front.
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            // The cross product is as long as twice the triangle's area. Adding it without
            // normalising gives the weighting: a triangle of area 4 counts four times as much as
            // one of area 1.
            for (std::size_t v : {a, b, c})
                for (int k = 0; k < 3; ++k)
                    mesh->normals[3 * v + k] += n[k];
        }
        for (std::size_t v = 0; v < mesh->VertexCount(); ++v) {
            float* n = &mesh->normals[3 * v];
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // The sum is zero when a vertex has only triangles without area, or when their normals
            // cancel out. It is then left at 0 0 0, as dividing would give NaN.
            if (length > 0)
                for (int k = 0; k < 3; ++k)
                    n[k] /= length;
        }
    }

    const ObjReader& reader_;
    const ObjImportOptions& options_;
    // Set by Build for the group in hand and read by the helpers, so KeyOf and VertexOf must not
    // be called before it.
    bool useUv_ = false, useNormals_ = false, useColors_ = false;
    std::unordered_map<Key, std::uint16_t, KeyHash> vertexOf_;
};

// Cuts a flat array into rows: six values with width 3 give two rows of three. An incomplete last
// row would be left out.
json Rows(const std::vector<float>& values, std::size_t width) {
    json rows = json::array();
    for (std::size_t i = 0; i + width <= values.size(); i += width) {
        json row = json::array();
        for (std::size_t k = 0; k < width; ++k)
            row.push_back(FloatValue(values[i + k]));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The object keeps the order of its keys, so the tag comes first in the output.
json Block(const char* tag, const char* field, json value) {
    return json{{"tag", tag}, {field, std::move(value)}};
}

json MeshChannel(const ObjMesh& mesh, int index) {
    // The format bits are set from the same arrays that decide which blocks follow, so the two
    // agree. A new attribute needs both.
    std::uint32_t format = kFormatPosition;
    if (!mesh.normals.empty()) format |= kFormatNormal;
    if (!mesh.colors.empty()) format |= kFormatDiffuse;
    if (!mesh.uvs.empty()) format |= kFormatOneTextureSet;

    json blocks = json::array();
    blocks.push_back(Block("VRCO", "vertexCount", mesh.VertexCount()));
    blocks.push_back(Block("VRFL", "vertexFormat", format));
    blocks.push_back(Block("VPPI", "positions", Rows(mesh.positions, 3)));
    if (!mesh.normals.empty()) blocks.push_back(Block("VNNI", "normals", Rows(mesh.normals, 3)));
    if (!mesh.uvs.empty()) {
        blocks.push_back(Block("VTD0", "uv", Rows(mesh.uvs, 2)));
        // Texture coordinates come with a transform that changes nothing: offsets 0 and scales 1.
        const json zero = FloatValue(0.0f), one = FloatValue(1.0f);
        blocks.push_back(json{{"tag", "VTO0"}, {"appliedOffsetU", zero}, {"appliedOffsetV", zero},
                              {"offsetU", zero}, {"offsetV", zero}, {"scaleU", one},
                              {"scaleV", one}});
    }
    if (!mesh.colors.empty()) {
        json colors = json::array();
        for (std::uint32_t colour : mesh.colors) {
            // The bytes are taken from the highest down by shifting, so the text does not depend
            // on the machine's byte order: 0xFFFF0000 gives the bytes FF FF 00 00.
            const unsigned char big[4] = {static_cast<unsigned char>(colour >> 24),
                                          static_cast<unsigned char>(colour >> 16),
                                          static_cast<unsigned char>(colour >> 8),
                                          static_cast<unsigned char>(colour)};
            colors.push_back(ToHex(big, 4));
        }
        blocks.push_back(Block("VCNC", "colors", std::move(colors)));
    }
    blocks.push_back(Block("POCO", "indexCount", mesh.indices.size()));
    blocks.push_back(Block("PODA", "indices", mesh.indices));
    blocks.push_back(Block("POTY", "polygonType", kTriangleList));
    // The braces become JSON arrays of three numbers, here and in the next block.
    blocks.push_back(Block("PONM", "textureMapping", {kNoMapping, kNoMapping, kNoMapping}));
    blocks.push_back(Block("POTT", "textureTransform", {0, 0, 0}));

    json channel = json::object();
    channel["index"] = index;
    channel["type"] = kObjectDataType;
    channel["name"] = mesh.name;
    channel["interface"] = "public";
    channel["links"] = json::array();
    channel["blocks"] = std::move(blocks);
    return channel;
}

// A GUID that depends only on the meshes, so that importing the same file twice gives the
// same group file.
std::string StableGuid(const json& channels, const std::string& poolName) {
    // A compact dump contains no raw line break, so the first one marks where the channels end and
    // the pool name begins. The same meshes under another pool name are thus different input.
    return ContentGuid(channels.dump() + '\n' + poolName);
}

} // namespace

std::vector<ObjMesh> ReadObj(const std::string& text, const std::string& fileName,
                             const ObjImportOptions& options, std::vector<std::string>* notes) {
    // A scale of 0 would collapse the mesh into one point. Negative values are accepted.
    if (!std::isfinite(options.scale) || options.scale == 0.0f)
        throw ToolError("the scale must be a finite number other than 0");
    ObjReader reader(fileName, notes);
    reader.Read(text);
    std::vector<ObjMesh> meshes;
    MeshBuilder builder(reader, options);
    for (const FaceGroup& group : reader.Groups())
        builder.Build(group, &meshes);
    // Build adds nothing for a group without triangles, so an empty list means that no face was
    // read, for example in a file of vertices alone.
    if (meshes.empty()) throw ToolError(fileName + ": the file holds no faces");
    return meshes;
}

json MeshToChannel(const ObjMesh& mesh, int index) {
    return MeshChannel(mesh, index);
}

std::string ContentGuid(const json& channels, const std::string& poolName) {
    // StableGuid in turn calls the overload that takes a single text, so this does not call
    // itself.
    return StableGuid(channels, poolName);
}

json ObjMeshesToGroup(const std::vector<ObjMesh>& meshes, const std::string& poolName) {
    // Refused before anything is built, because the name goes into both the document and the text
    // behind the GUID.
    if (!IsCleanText(reinterpret_cast<const unsigned char*>(poolName.data()), poolName.size()))
        throw ToolError("the pool name is not UTF-8 text");
    json channels = json::array();
    for (std::size_t i = 0; i < meshes.size(); ++i)
        channels.push_back(MeshChannel(meshes[i], static_cast<int>(i)));
    json group = json::object();
    group["kind"] = "group";
    group["poolName"] = poolName;
    group["groupGuid"] = StableGuid(channels, poolName);
    // The GUID was always derived from the channels with their type GUID; the group shows the
    // type's short name, as dumps do.
    GUID objectData{};
    GuidFromString(kObjectDataType, &objectData);
    for (json& channel : channels)
        channel["type"] = TypeToJson(objectData);
    // Channels are numbered by their place in the list, so this is the first mesh.
    group["startChannel"] = 0;
    group["parameters"] = json::array();
    group["channels"] = std::move(channels);
    return group;
}

bool ParseImportScale(const char* text, float* scale) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // The whole text has to be a number: "2.5" is accepted, while "", "2.5x", "inf" and "0" are
    // refused and leave the caller's value as it was.
    if (end == text || *end != '\0' || !std::isfinite(value) || value == 0.0f) return false;
    *scale = value;
    return true;
}

} // namespace orvtools
