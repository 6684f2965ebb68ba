/*
 * Turns a scene read by Assimp into a channel group in JSON form with the PNG pictures it needs,
 * and can build a second group that shows such a model. The import functions differ in where the
 * scene comes from; each checks the options and then runs a SceneConverter once. The converter
 * turns the meshes into data channels and object parts, remembers them by mesh number, and then
 * walks the node tree to link the parts under a chain of motion channels. Links name a channel by
 * its index in the array, so channels are appended and keep their place. Content that has to be
 * skipped ends up as a note, while input that cannot be used at all throws a ToolError.
 */
#include "AssimpImport.h"

#include "Bytes.h"
#include "Convert.h"
#include "Fields.h"
#include "ImageFile.h"
#include "ToolError.h"
#include "TypeNames.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace orvtools {

namespace {

namespace fs = std::filesystem;

// The longest name a public channel may be called by is 79 bytes; room is left for the
// suffixes that keep names unique.
constexpr std::size_t kMaxNameBytes = 64;

// Triangulating and sorting by primitive type leave meshes of one kind each, which lets Configure
// have points and lines removed. Normals are generated just for meshes that bring none, and
// joining equal vertices is what makes the index lists worth having.
const unsigned kReadSteps = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                            aiProcess_SortByPType | aiProcess_GenSmoothNormals |
                            aiProcess_ValidateDataStructure;

// Turns NaN and both infinities into 0, so that one broken number in a model does not spread into
// the box or the JSON text.
float Finite(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// A 4 x 4 matrix as the engine keeps it: row vectors, translation in the fourth row.
struct Matrix {
    float m[4][4];
};

// Gives out names that are UTF-8 text, short enough to be called by, and unique in the group.
class Names {
public:
    // Works in a fixed order: choose the text, trim it, then number it. The number comes after the
    // trimming, so a result may be longer than kMaxNameBytes by its suffix. The fallback is not
    // checked for being clean text, so callers pass plain names.
    std::string Take(std::string wanted, const std::string& fallback) {
        if (wanted.empty() ||
            !IsCleanText(reinterpret_cast<const unsigned char*>(wanted.data()), wanted.size()))
            wanted = fallback;
        if (wanted.size() > kMaxNameBytes) {
            // Steps back while the first byte to be dropped is a continuation byte. If a
            // three-byte character fills bytes 63 to 65, the cut moves from 64 to 63 and the whole
            // character goes.
            std::size_t cut = kMaxNameBytes;
            while (cut > 0 && (static_cast<unsigned char>(wanted[cut]) & 0xC0) == 0x80)
                --cut; // not inside a UTF-8 sequence
            wanted.resize(cut);
        }
        std::string name = wanted;
        // Numbering starts at 2 because the unnumbered name is the first: with "Arm" taken, "arm"
        // becomes "arm (2)" and the next one "arm (3)".
        for (int n = 2; used_.count(Lower(name)); ++n)
            name = wanted + " (" + std::to_string(n) + ")";
        used_.insert(Lower(name)); // channel names are compared without regard to case
        return name;
    }

private:
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of UTF-8 sequences are where char is signed.
    static std::string Lower(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // Holds the lowered form of each name given out, suffix included.
    std::set<std::string> used_;
};

// Types are named by GUID while the group is put together (its GUID is derived from them).
std::string Type(const std::string& name) {
    for (const auto& [shortName, guid] : KnownTypeNames())
        if (shortName == name) return guid;
    throw ToolError("unknown channel type " + name);
}

// The channel's fields in the order the JSON form lists them, so that the text is the one a
// dump of the built file gives; empty block lists are left out as dumps leave them out.
json Ordered(int index, const json& channel) {
    json out = json::object();
    out["index"] = index;
    for (const char* key : {"type", "ignoreTreeCount", "name", "interface", "publicCall",
                            "treeCountMode", "parameterIndex", "links", "blocks"}) {
        if (channel.contains(key)) out[key] = channel[key];
        else if (std::string(key) == "links") out[key] = json::array();
    }
    if (out.contains("blocks") && out["blocks"].empty()) out.erase("blocks");
    return out;
}

// The way back from Type: takes a GUID as text to the form in which dumps write the type.
std::string DumpedType(const std::string& guidText) {
    GUID guid{};
    GuidFromString(guidText.c_str(), &guid);
    return TypeToJson(guid);
}

json Floats(std::initializer_list<float> values) {
    json out = json::array();
    for (float v : values)
        out.push_back(FloatValue(Finite(v)));
    return out;
}

// The child is an index into the channel array, the position says which of the parent's links it
// fills, and the slot orders several children at one position. An object with three parts has them
// at position 1 in slots 0, 1 and 2.
json Link(int child, int position, int slot = 0) {
    return json{{"child", child}, {"position", position}, {"slot", slot}};
}

// Made for a single conversion, since Convert moves the collected channels and textures out. The
// scene and the options are held by reference and the notes by pointer, so all three must outlive
// the object.
class SceneConverter {
public:
    SceneConverter(const aiScene& scene, const std::string& modelDir, const std::string& poolName,
                   const ModelImportOptions& options, std::vector<std::string>* notes)
        : scene_(scene), modelDir_(modelDir), pool_(poolName), options_(options), notes_(notes) {}

    // The order of the steps matters: meshes first, because the nodes look their parts up by mesh
    // number; then the placement, because the root node's motion links to it; then the nodes.
    ImportedModel Convert() {
        ImportedModel model;
        for (unsigned m = 0; m < scene_.mNumMeshes; ++m)
            ConvertMesh(m);
        // Has to come before the placement is added, since after that the array is not empty even
        // for a model without triangles.
        if (channels_.empty()) throw ToolError("the model holds no triangles");
        // Parameter 0 of the group and the parent of the root node's motion, so whoever calls an
        // object can move the whole model with one matrix.
        placement_ = Add(json{{"type", Type("matrix")},
                              {"name", names_.Take("Placement", "Placement")},
                              {"interface", "parameter"},
                              {"parameterIndex", 0}});
        bool anyBox = false;
        if (scene_.mRootNode) {
            // The walk starts from the identity and not from the placement, so the box that
            // results is in the model's own space.
            Matrix identity{};
            for (int i = 0; i < 4; ++i)
                identity.m[i][i] = 1;
            ConvertNode(*scene_.mRootNode, placement_, identity, 0, &model, &anyBox);
        }
        // Meshes may have been converted although no node refers to them; such a group would have
        // no object to call.
        if (model.objectNames.empty()) throw ToolError("no node of the model shows a mesh");
        if (!IsCleanText(reinterpret_cast<const unsigned char*>(pool_.data()), pool_.size()))
            throw ToolError("the pool name is not UTF-8 text");
        json group = json::object();
        group["kind"] = "group";
        group["poolName"] = pool_;
        group["groupGuid"] = ContentGuid(channels_, pool_);
        // The GUID is derived from the channels with their type GUIDs; the group then shows
        // each type as dumps show it (its short name), so that it dumps back to itself.
        for (json& channel : channels_)
            channel["type"] = DumpedType(channel["type"].get<std::string>());
        // Channel 0 is the data channel of the first mesh piece, as the meshes were converted
        // before anything else was added.
        group["startChannel"] = 0;
        group["parameters"] =
            json::array({json{{"name", "Placement"}, {"type", DumpedType(Type("matrix"))}}});
        group["channels"] = std::move(channels_);
        model.group = std::move(group);
        model.textures = std::move(textures_);
        return model;
    }

private:
    // Passes on the first note for a key and drops the rest, so a model with a thousand line
    // meshes gives one message.
    void Note(const std::string& key, const std::string& text) {
        if (noted_.insert(key).second) notes_->push_back(text);
    }

    // The index is the channel's place in the array at the moment it is added. Links already refer
    // to it, so nothing may be removed or moved later.
    int Add(json channel) {
        const int index = static_cast<int>(channels_.size());
        channels_.push_back(Ordered(index, channel));
        return index;
    }

    // The mesh as object data channels, split where 16-bit indices run out, and their parts.
    void ConvertMesh(unsigned m) {
        const aiMesh& mesh = *scene_.mMeshes[m];
        if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || !mesh.mVertices) {
            Note("points", "points and lines are skipped: only triangles are imported");
            return;
        }
        const std::string base =
            mesh.mName.length > 0 ? std::string(mesh.mName.C_Str()) : "mesh" + std::to_string(m);
        const bool hasNormals = mesh.mNormals != nullptr;
        const bool hasUv = mesh.HasTextureCoords(0);
        const bool hasColors = mesh.HasVertexColors(0);
        // Negating z changes the handedness and with it the direction in which a triangle's
        // corners run, so the mirror and the swapping of corners go together.
        const float mirror = options_.keepHandedness ? 1.0f : -1.0f;
        const bool turn = !options_.keepHandedness;

        std::vector<ObjMesh> pieces;
        // Maps a vertex of the source mesh to its number in the current piece, with -1 for not yet
        // copied. It is reset for each piece because the numbering starts again at 0.
        std::vector<int> newIndex(mesh.mNumVertices, -1);
        auto start = [&](const std::string& name) {
            pieces.push_back({});
            pieces.back().name = name;
            std::fill(newIndex.begin(), newIndex.end(), -1);
        };
        start(base);
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;
            bool valid = true;
            // Counts the vertices the triangle would add before any is copied, so a triangle is
            // never divided between two pieces. A vertex used twice by one triangle counts twice,
            // which at most starts the next piece a little early.
            std::size_t fresh = 0;
            for (unsigned k = 0; k < 3; ++k) {
                if (face.mIndices[k] >= mesh.mNumVertices) valid = false;
                else fresh += newIndex[face.mIndices[k]] < 0;
            }
            if (!valid) continue;
            if (pieces.back().VertexCount() + fresh > kMaxMeshVertices) {
                // The first piece keeps the plain name and the next ones are called "#2", "#3" and
                // so on.
                start(base + "#" + std::to_string(pieces.size() + 1));
            }
            // Taken after a possible start, because adding a piece may move the others in memory
            // and leave an older reference dangling.
            ObjMesh& piece = pieces.back();
            std::uint16_t corner[3];
            for (unsigned k = 0; k < 3; ++k) {
                const unsigned v = face.mIndices[k];
                if (newIndex[v] < 0) {
                    newIndex[v] = static_cast<int>(piece.VertexCount());
                    const aiVector3D& p = mesh.mVertices[v];
                    // Positions take both the scale and the mirror, while normals take the mirror
                    // alone, as scaling would change their length.
                    piece.positions.insert(piece.positions.end(),
                                           {Finite(p.x * options_.scale), Finite(p.y * options_.scale),
                                            Finite(p.z * options_.scale * mirror)});
                    if (hasNormals) {
                        const aiVector3D& n = mesh.mNormals[v];
                        piece.normals.insert(piece.normals.end(),
                                             {Finite(n.x), Finite(n.y), Finite(n.z * mirror)});
                    }
                    if (hasUv) {
                        const aiVector3D& t = mesh.mTextureCoords[0][v];
                        // Flipping moves the zero of v from one edge of the picture to the
                        // opposite one: 0.25 becomes 0.75.
                        piece.uvs.insert(piece.uvs.end(),
                                         {Finite(t.x), Finite(options_.flipV ? 1.0f - t.y : t.y)});
                    }
                    if (hasColors) {
                        const aiColor4D& c = mesh.mColors[0][v];
                        // Maps 0 to 1 onto 0 to 255 with rounding, so 0.5 gives 127.5 and then
                        // 128. NaN has to go first, because clamp lets it through and lround has
                        // no defined result for it.
                        auto byte = [](float value) {
                            return static_cast<std::uint32_t>(
                                std::lround(std::clamp(Finite(value), 0.0f, 1.0f) * 255.0f));
                        };
                        piece.colors.push_back(byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 |
                                               byte(c.b));
                    }
                }
                corner[k] = static_cast<std::uint16_t>(newIndex[v]);
            }
            // With the mirror on, corners 0, 1, 2 are written as 0, 2, 1, so the triangle faces
            // the same way as before.
            piece.indices.push_back(corner[0]);
            piece.indices.push_back(corner[turn ? 2 : 1]);
            piece.indices.push_back(corner[turn ? 1 : 2]);
        }
        std::vector<int>& parts = partsOfMesh_[m];
        Box& box = boxOfMesh_[m];
        for (ObjMesh& piece : pieces) {
            // The first piece is started before any triangle is seen, so it stays empty when no
            // triangle is usable.
            if (piece.indices.empty()) continue;
            piece.name = names_.Take(piece.name, "mesh" + std::to_string(m));
            for (std::size_t v = 0; v < piece.VertexCount(); ++v)
                for (std::size_t k = 0; k < 3; ++k) {
                    // The positions are already scaled and mirrored, so the box is in the engine's
                    // frame like the node matrices it meets later.
                    box.min[k] = std::min(box.min[k], piece.positions[3 * v + k]);
                    box.max[k] = std::max(box.max[k], piece.positions[3 * v + k]);
                }
            const int meshIndex = Add(MeshToChannel(piece, 0));
            parts.push_back(Part(mesh.mMaterialIndex, meshIndex, piece.name));
        }
    }

    // An object part drawing the mesh channel with the material's colours and picture.
    int Part(unsigned materialIndex, int meshChannel, const std::string& meshName) {
        json links = json::array({Link(meshChannel, 0)});
        json blocks = json::array();
        if (materialIndex < scene_.mNumMaterials) {
            const aiMaterial& material = *scene_.mMaterials[materialIndex];
            // These starting values stay wherever the material lacks the property: white diffuse,
            // black specular and emissive. The base colour is asked for when there is no diffuse
            // colour, as in physically based materials.
            aiColor4D diffuse(1, 1, 1, 1), ambient, specular(0, 0, 0, 1), emissive(0, 0, 0, 1);
            const bool hasDiffuse = material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS;
            if (!hasDiffuse) material.Get(AI_MATKEY_BASE_COLOR, diffuse);
            if (material.Get(AI_MATKEY_COLOR_AMBIENT, ambient) != AI_SUCCESS ||
                (ambient.r == 0 && ambient.g == 0 && ambient.b == 0))
                ambient = diffuse; // most formats leave ambient unset: lit like the diffuse
            material.Get(AI_MATKEY_COLOR_SPECULAR, specular);
            material.Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
            // The opacity starts from the alpha of the diffuse colour and is replaced when the
            // material states an opacity of its own.
            float power = 0, opacity = diffuse.a;
            material.Get(AI_MATKEY_SHININESS, power);
            material.Get(AI_MATKEY_OPACITY, opacity);
            if (!std::isfinite(power) || power < 0) power = 0;
            if (!std::isfinite(opacity)) opacity = 1;
            blocks.push_back(json{{"tag", "OPDF"}, {"diffuse", Floats({diffuse.r, diffuse.g, diffuse.b})}});
            blocks.push_back(json{{"tag", "OPAM"}, {"ambient", Floats({ambient.r, ambient.g, ambient.b})}});
            blocks.push_back(json{{"tag", "OPSP"}, {"specular", Floats({specular.r, specular.g, specular.b})}});
            blocks.push_back(json{{"tag", "OPEM"}, {"emissive", Floats({emissive.r, emissive.g, emissive.b})}});
            blocks.push_back(json{{"tag", "OPPW"}, {"power", FloatValue(power)}});
            blocks.push_back(json{{"tag", "OPAL"}, {"alpha", FloatValue(std::clamp(opacity, 0.0f, 1.0f))}});
            const int texture = TextureOf(material);
            if (texture >= 0) links.push_back(Link(texture, 2));
        }
        return Add(json{{"type", Type("objectpart")},
                        {"name", names_.Take(meshName + " Part", "part")},
                        {"links", std::move(links)},
                        {"blocks", std::move(blocks)}});
    }

    // The texture channel of the material's first diffuse picture; -1 when it has none that
    // can be read.
    int TextureOf(const aiMaterial& material) {
        aiString path;
        if (material.GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS &&
            material.GetTexture(aiTextureType_BASE_COLOR, 0, &path) != AI_SUCCESS)
            return -1;
        const std::string name = path.C_Str();
        if (name.empty()) return -1;
        if (auto it = textureChannels_.find(name); it != textureChannels_.end()) return it->second;
        int channel = -1;
        orvimage::Image image;
        std::string error;
        if (LoadPicture(name, &image, &error)) {
            ModelTexture file;
            // The number follows the textures stored so far. A picture that fails is not stored,
            // so the file names have no gaps.
            file.fileName = TextureFileName(textures_.size());
            std::string pngError;
            if (orvimage::EncodePng(image, &file.png, &pngError)) {
                // Added after the encoding has succeeded, so no channel refers to a file that will
                // not be written.
                channel = Add(json{{"type", Type("texture")},
                                   {"name", names_.Take(file.fileName, "texture")},
                                   {"blocks", json::array({json{{"tag", "TXFN"}, {"file", file.fileName}}})}});
                textures_.push_back(std::move(file));
            } else {
                Note("png:" + name, "the picture \"" + name + "\" cannot be written: " + pngError);
            }
        } else {
            Note("picture:" + name, "the picture \"" + name + "\" is left out: " + error);
        }
        textureChannels_[name] = channel;
        return channel;
    }

    // Replaces bytes other than letters, digits, "-" and "_" by "_", which keeps separators and
    // spaces out of the file name: the pool "My/Car 1" gives "My_Car_1-texture1.png".
    std::string TextureFileName(std::size_t n) const {
        std::string base;
        for (char c : pool_)
            base += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
        if (base.empty()) base = "model";
        return base + "-texture" + std::to_string(n + 1) + ".png";
    }

    bool LoadPicture(const std::string& name, orvimage::Image* image, std::string* error) {
        // Embedded pictures are looked up first; a name that matches none of them is then taken as
        // a file name.
        if (const aiTexture* embedded = scene_.GetEmbeddedTexture(name.c_str())) {
            // Assimp marks a picture kept in its compressed file form by a height of 0; the width
            // is then the number of bytes, not of pixels.
            if (embedded->mHeight == 0) {
                return orvimage::DecodeImage(reinterpret_cast<const unsigned char*>(embedded->pcData),
                                             embedded->mWidth, embedded->achFormatHint, image, error);
            }
            // Checked before the pixels are allocated, so the sides fit an int and the memory
            // asked for has an upper limit.
            if (embedded->mWidth == 0 || embedded->mWidth > orvimage::kMaxImageSide ||
                embedded->mHeight > orvimage::kMaxImageSide) {
                *error = "an embedded picture of an unusable size";
                return false;
            }
            image->width = static_cast<int>(embedded->mWidth);
            image->height = static_cast<int>(embedded->mHeight);
            image->pixels.resize(static_cast<std::size_t>(embedded->mWidth) * embedded->mHeight);
            for (std::size_t i = 0; i < image->pixels.size(); ++i) {
                const aiTexel& t = embedded->pcData[i];
                // Packs alpha, red, green and blue from the highest byte down, the same order as
                // the vertex colours.
                image->pixels[i] = std::uint32_t(t.a) << 24 | std::uint32_t(t.r) << 16 |
                                   std::uint32_t(t.g) << 8 | t.b;
            }
            return true;
        }
        // A name such as "*0" refers to an embedded picture by number, so it is not worth looking
        // for on disk. The caller has already turned away empty names, which makes reading the
        // first character valid.
        if (name[0] == '*') {
            *error = "the model has no such embedded picture";
            return false;
        }
        // The folder is empty for models read from memory, so their pictures must be embedded.
        if (modelDir_.empty()) {
            *error = "pictures outside the model are not looked for";
            return false;
        }
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // An absolute name is used as it stands, a relative one is taken from the model's folder.
        fs::path file = fs::path(relative).is_absolute() ? fs::path(relative)
                                                         : fs::path(modelDir_) / relative;
        if (!fs::exists(file)) {
            // Files made on Windows name pictures in any letter case; try the file name alone
            // beside the model as well.
            const fs::path beside = fs::path(modelDir_) / fs::path(relative).filename();
            // A name like "C:\art\Wood.png" is thus found as "Wood.png" next to the model. If that
            // is missing too, the first path stays and the loader reports the error for it.
            if (fs::exists(beside)) file = beside;
        }
        return orvimage::LoadImageFile(file.string(), image, error);
    }

    // The node's transform in the engine's frame: transposed for row vectors, z mirrored,
    // translation scaled.
    Matrix EngineMatrix(const aiMatrix4x4& a) const {
        const float source[4][4] = {{a.a1, a.a2, a.a3, a.a4},
                                    {a.b1, a.b2, a.b3, a.b4},
                                    {a.c1, a.c2, a.c3, a.c4},
                                    {a.d1, a.d2, a.d3, a.d4}};
        const float s[4] = {1, 1, options_.keepHandedness ? 1.0f : -1.0f, 1};
        Matrix out{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out.m[r][c] = Finite(source[c][r] * s[r] * s[c]);
        // The vertices were scaled when they were copied, so the rotation and size part of the
        // matrix must not be scaled again.
        for (int c = 0; c < 3; ++c)
            out.m[3][c] *= options_.scale;
        return out;
    }

    // With row vectors the left matrix acts first, so a node's world matrix is its local one times
    // its parent's.
    static Matrix Multiply(const Matrix& a, const Matrix& b) {
        Matrix out{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k)
                    out.m[r][c] += a.m[r][k] * b.m[k][c];
        return out;
    }

    // Position, rotation (heading, pitch, bank, as the motion channel turns) and size whose
    // motion matrix is `m` (shear, which the motion channel cannot express, is lost).
    static void Decompose(const Matrix& m, float position[3], float rotation[3], float size[3]) {
        float rows[3][3];
        for (int r = 0; r < 3; ++r) {
            size[r] = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
            // A row of length 0 has no direction, so the matching row of the identity takes its
            // place and nothing is divided by 0.
            for (int c = 0; c < 3; ++c)
                rows[r][c] = size[r] > 0 ? m.m[r][c] / size[r] : (r == c ? 1.0f : 0.0f);
            position[r] = m.m[3][r];
        }
        // The determinant of the rows without their sizes is positive for a rotation and negative
        // when the matrix mirrors as well.
        const float det = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
                          rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
                          rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
        if (det < 0) { // a mirroring: the motion channel takes it as a negative size
            size[2] = -size[2];
            for (float& v : rows[2])
                v = -v;
        }
        // Rows: (cC cA - sC sB sA, -sC cB, cC sA + sC sB cA) . sx,
        //       (sC cA + cC sB sA,  cC cB, sC sA - cC sB cA) . sy,
        //       (-cB sA, sB, cB cA) . sz, with A heading, B pitch, C bank.
        const float sinB = std::clamp(rows[2][1], -1.0f, 1.0f);
        const float pitch = std::asin(sinB);
        float heading, bank;
        // Cos B is a common factor of both arguments of each atan2 below and is positive here, so
        // it does not affect the angles. Close to a right angle it nears 0 and the quotients would
        // be rounding noise.
        if (std::abs(sinB) < 0.99999f) {
            heading = std::atan2(-rows[2][0], rows[2][2]);
            bank = std::atan2(-rows[0][1], rows[1][1]);
        } else { // straight up or down: only heading and bank together are known
            heading = 0;
            // At a pitch of +90 degrees these two entries are the sine and cosine of bank plus
            // heading, at -90 degrees of bank minus heading. With heading set to 0, the bank
            // carries the whole turn.
            bank = std::atan2(rows[1][0], rows[0][0]);
        }
        rotation[0] = Finite(heading);
        rotation[1] = Finite(pitch);
        rotation[2] = Finite(bank);
    }

    int Vector(const std::string& name, const float v[3]) {
        return Add(json{{"type", Type("vector")},
                        {"name", names_.Take(name, "vector")},
                        {"blocks", json::array({json{{"tag", "VVEC"}, {"vector", Floats({v[0], v[1], v[2]})}}})}});
    }

    // Adds position, rotation and size vectors and a motion for each node, even one without
    // meshes, because its children hang on that motion. An object is added when the node shows at
    // least one part.
    void ConvertNode(const aiNode& node, int parentMotion, const Matrix& parentWorld, int depth,
                     ImportedModel* model, bool* anyBox) {
        // Bounds the recursion. The node and all below it are left out, so their meshes may be
        // missing from the result.
        if (depth > 256) {
            Note("depth", "nodes nested deeper than 256 levels are skipped");
            return;
        }
        const std::string base = node.mName.length > 0 ? std::string(node.mName.C_Str()) : "node";
        const Matrix local = EngineMatrix(node.mTransformation);
        // Serves the box alone. The channels get the local matrix, since the chain of motions does
        // the multiplying when the group runs.
        const Matrix world = Multiply(local, parentWorld);
        float position[3], rotation[3], size[3];
        Decompose(local, position, rotation, size);
        const std::string& name = base;
        const int p = Vector(name + " Position", position);
        const int r = Vector(name + " Rotation", rotation);
        const int s = Vector(name + " Size", size);
        // Position 4 links to the parent node's motion, or to the placement for the root.
        const int motion = Add(json{{"type", Type("motion")},
                                    {"name", names_.Take(name + " Frame", "frame")},
                                    {"links", json::array({Link(p, 0), Link(r, 1), Link(s, 2),
                                                           Link(parentMotion, 4)})}});
        std::vector<int> parts;
        for (unsigned i = 0; i < node.mNumMeshes; ++i) {
            const unsigned m = node.mMeshes[i];
            auto it = partsOfMesh_.find(m);
            // Meshes without triangles were skipped earlier and have no entry here.
            if (it == partsOfMesh_.end()) continue;
            // A mesh shown by several nodes is not copied: their objects link to the same part
            // channels.
            parts.insert(parts.end(), it->second.begin(), it->second.end());
            const Box& box = boxOfMesh_[m];
            // The three bits of the number choose between low and high end per axis: corner 5,
            // binary 101, is high x, low y, high z. All eight are needed, because after a rotation
            // another corner may be the outermost.
            for (int corner = 0; corner < 8; ++corner) {
                const float x = corner & 1 ? box.max[0] : box.min[0];
                const float y = corner & 2 ? box.max[1] : box.min[1];
                const float z = corner & 4 ? box.max[2] : box.min[2];
                float out[3];
                for (int c = 0; c < 3; ++c)
                    out[c] = x * world.m[0][c] + y * world.m[1][c] + z * world.m[2][c] + world.m[3][c];
                for (int c = 0; c < 3; ++c) {
                    // The first corner sets both ends, so the result does not depend on what the
                    // model's box held before.
                    model->boxMin[c] = *anyBox ? std::min(model->boxMin[c], out[c]) : out[c];
                    model->boxMax[c] = *anyBox ? std::max(model->boxMax[c], out[c]) : out[c];
                }
                *anyBox = true;
            }
        }
        if (!parts.empty()) {
            // The node's motion goes to position 0 and the parts to position 1, in slots that
            // count up from 0.
            json links = json::array({Link(motion, 0)});
            for (std::size_t i = 0; i < parts.size(); ++i)
                links.push_back(Link(parts[i], 1, static_cast<int>(i)));
            const std::string objectName = names_.Take(base == "node" ? "object" : base + " Object", "object");
            Add(json{{"type", Type("object")},
                     {"name", objectName},
                     {"interface", "public"},
                     {"links", std::move(links)}});
            // Stores the name as given out, after trimming and numbering, because callers reach
            // the object by exactly this name.
            model->objectNames.push_back(objectName);
        }
        // The depth grows by one per level, and the children get this node's motion and world
        // matrix as their parents.
        for (unsigned c = 0; c < node.mNumChildren; ++c)
            if (node.mChildren[c]) ConvertNode(*node.mChildren[c], motion, world, depth + 1, model, anyBox);
    }

    const aiScene& scene_;
    std::string modelDir_;
    std::string pool_;
    const ModelImportOptions& options_;
    std::vector<std::string>* notes_;
    // Keys of the notes already passed on.
    std::set<std::string> noted_;
    Names names_;
    json channels_ = json::array();
    std::vector<ModelTexture> textures_;
    // Picture name as written in the material, mapped to its texture channel or to -1 for a
    // picture that could not be used.
    std::map<std::string, int> textureChannels_;
    // Filled by ConvertMesh and read by ConvertNode. The key is the mesh number in the scene; the
    // value can hold several parts when the mesh was split.
    std::map<unsigned, std::vector<int>> partsOfMesh_;
    struct Box {
        // Starts inverted, so the first vertex compared sets both ends.
        float min[3] = {INFINITY, INFINITY, INFINITY};
        float max[3] = {-INFINITY, -INFINITY, -INFINITY};
    };
    std::map<unsigned, Box> boxOfMesh_;
    int placement_ = -1;
};

// A scale of 0 would put all vertices on one point, and one that is not finite would be turned
// into zeros by Finite.
void CheckOptions(const ModelImportOptions& options) {
    if (!std::isfinite(options.scale) || options.scale == 0.0f)
        throw ToolError("the scale must be a finite number other than 0");
}


// Tells the sorting step to drop points and lines altogether. It must be set before the read, as
// the steps run during it.
void Configure(Assimp::Importer& importer) {
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                aiPrimitiveType_POINT | aiPrimitiveType_LINE);
}

} // namespace

// The importer owns the scene and frees it on return. That works because the converted model holds
// its own copies and keeps no pointer into the scene.
ImportedModel ImportModelFile(const std::string& path, const std::string& poolName,
                              const ModelImportOptions& options, std::vector<std::string>* notes) {
    CheckOptions(options);
    std::error_code code;
    if (!fs::is_regular_file(path, code))
        throw ToolError(path + ": " + (fs::exists(path, code) ? "not a file" : "no such file"));
    Assimp::Importer importer;
    Configure(importer);
    const aiScene* scene = importer.ReadFile(path, kReadSteps);
    // Assimp can return a scene that it has marked as incomplete; that counts as a failure, with a
    // message of our own when the library gives none.
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE))
        throw ToolError(path + ": " + (importer.GetErrorString()[0] ? importer.GetErrorString()
                                                                     : "the model is incomplete"));
    try {
        // Made absolute because a bare "car.obj" has an empty parent path, and an empty folder
        // would turn off the search for picture files.
        const std::string dir = fs::absolute(fs::path(path)).parent_path().string();
        return SceneConverter(*scene, dir, poolName, options, notes).Convert();
    } catch (const ToolError& error) {
        // Puts the path in front of errors from the conversion, so they read like the errors
        // thrown above.
        throw ToolError(path + ": " + error.what());
    }
}

// The importer lives as long as the thread and keeps the scene of its latest read until the next
// one replaces it. The conversion is finished before this function returns, so nothing refers to
// that scene later.
ImportedModel ImportModelMemory(const unsigned char* data, std::size_t size,
                                const std::string& formatHint, const std::string& poolName,
                                const ModelImportOptions& options, std::vector<std::string>* notes) {
    CheckOptions(options);
    // OBJ is text. Read from memory, a NUL byte in a material library's name sends the
    // library's memory reader out of bounds, so such input is refused before it gets there.
    if (formatHint == "obj" && std::memchr(data, 0, size) != nullptr)
        throw ToolError("not an OBJ file: it holds a NUL byte");
    // Setting up an importer registers every format and step; callers that import many small
    // models from memory (the fuzz harness) keep one.
    thread_local Assimp::Importer importer;
    Configure(importer);
    const aiScene* scene = importer.ReadFileFromMemory(data, size, kReadSteps, formatHint.c_str());
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE))
        throw ToolError(importer.GetErrorString()[0] ? importer.GetErrorString()
                                                     : "the model is incomplete");
    return SceneConverter(*scene, "", poolName, options, notes).Convert();
}

// Runs no Assimp steps on the caller's scene: faces that are not triangles are passed over and
// missing normals stay missing. The scene remains the caller's and must live until the call
// returns.
ImportedModel ImportModelScene(const aiScene& scene, const std::string& modelDir,
                               const std::string& poolName, const ModelImportOptions& options,
                               std::vector<std::string>* notes) {
    CheckOptions(options);
    return SceneConverter(scene, modelDir, poolName, options, notes).Convert();
}

// Builds a group with a camera, a light and one public call per object of the model. The geometry
// is not copied; the calls find it by object name, pool and file.
json ViewerGroup(const ImportedModel& model, const std::string& modelPool,
                 const std::string& modelFile) {
    json channels = json::array();
    auto add = [&](json channel) {
        const int index = static_cast<int>(channels.size());
        channels.push_back(Ordered(index, channel));
        return index;
    };
    auto vector = [&](const char* name, float x, float y, float z) {
        return add(json{{"type", Type("vector")},
                        {"name", name},
                        {"blocks", json::array({json{{"tag", "VVEC"}, {"vector", Floats({x, y, z})}}})}});
    };
    auto motion = [&](const char* name, int p, int r, int s) {
        return add(json{{"type", Type("motion")},
                        {"name", name},
                        {"links", json::array({Link(p, 0), Link(r, 1), Link(s, 2)})}});
    };
    // The model's box is fitted into a sphere of radius 1 around the origin.
    float centre[3], radius = 0;
    // Half the box's diagonal is the radius. For a box from (0, 0, 0) to (2, 4, 4) the halves are
    // 1, 2 and 2, the radius is 3 and the model is shrunk to a third.
    for (int c = 0; c < 3; ++c) {
        centre[c] = 0.5f * (model.boxMin[c] + model.boxMax[c]);
        const float half = 0.5f * (model.boxMax[c] - model.boxMin[c]);
        radius += half * half;
    }
    radius = std::sqrt(radius);
    // A box without extent, or one whose size is not finite, keeps its size instead of being
    // divided by an unusable radius.
    const float fit = radius > 0 && std::isfinite(radius) ? 1.0f / radius : 1.0f;

    // Added first and without links, since the channels it shows do not exist yet; the links are
    // filled in further down.
    const int render = add(json{{"type", Type("render")}, {"name", "Frame"}});
    const int sky = vector("Sky", 0.08f, 0.1f, 0.16f);
    const int camera = add(json{{"type", Type("camera")}, {"name", "Camera"}});
    const int cameraFrame = motion("Camera Frame", vector("Camera Position", 0, 0.6f, -3.2f),
                                   vector("Camera Turn", 0, -0.18f, 0),
                                   vector("Camera Size", 1, 1, 1));
    const int light = add(json{{"type", Type("light")}, {"name", "Sun"}});
    const int direction = vector("Sun Direction", 0.4f, -1, 0.6f);
    const int colour = vector("Sun Colour", 1, 1, 1);
    // The size acts before the position, so the centre has to be moved back by its scaled
    // distance: p * fit - centre * fit puts the centre at the origin.
    const int placement = motion("Placement",
                                 vector("Placement Position", -centre[0] * fit, -centre[1] * fit,
                                        -centre[2] * fit),
                                 vector("Placement Turn", 0, 0, 0),
                                 vector("Placement Size", fit, fit, fit));
    json sceneLinks = json::array({Link(sky, 0), Link(camera, 1, 0), Link(light, 1, 1)});
    // Slots 0 and 1 at position 1 belong to the camera and the light, so the model's objects
    // follow from 2.
    int slot = 2;
    for (const std::string& name : model.objectNames) {
        // The link at position 0 hands over the placement as the model group's parameter 0, the
        // matrix at the top of its node chain.
        const int call = add(json{{"type", Type("object")},
                                  {"name", name},
                                  {"interface", "publiccall"},
                                  {"publicCall", {{"channelName", name},
                                                  {"poolName", modelPool},
                                                  {"fileName", modelFile}}},
                                  {"links", json::array({Link(placement, 0)})}});
        sceneLinks.push_back(Link(call, 1, slot++));
    }
    // Ordered has already put an empty list in place, so assigning here fills the existing field
    // and keeps the order of the keys.
    channels[static_cast<std::size_t>(render)]["links"] = std::move(sceneLinks);
    channels[static_cast<std::size_t>(camera)]["links"] = json::array({Link(cameraFrame, 0)});
    channels[static_cast<std::size_t>(light)]["links"] =
        json::array({Link(direction, 0), Link(colour, 1)});

    const std::string pool = "Viewer";
    json group = json::object();
    group["kind"] = "group";
    group["poolName"] = pool;
    // The model's pool goes into the text the GUID is made from, next to the viewer's own pool
    // name, which is the same for every model.
    group["groupGuid"] = ContentGuid(channels, pool + "/" + modelPool);
    group["startChannel"] = render;
    group["parameters"] = json::array();
    group["channels"] = std::move(channels);
    return group;
}

} // namespace orvtools
