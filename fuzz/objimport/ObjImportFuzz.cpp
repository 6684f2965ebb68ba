// libFuzzer harness of the model importers. Every input is read twice:
// - as OBJ text by our OBJ importer: malformed text may only be refused with a ToolError;
//   whatever is accepted must give meshes whose indices stay below their vertex counts, and a
//   group JSON that builds into a file which dumps back to the same JSON;
// - as the description of a small scene (meshes, materials, embedded pictures, a node tree) in
//   the asset import library's records, which our conversion into meshes, parts, textures and
//   frames turns into a group with the same checks. Building the scene from the bytes fuzzes
//   that conversion without the library's file parsers, whose set-up costs far more per input
//   than the conversion itself (its OBJ reader clears a large buffer for every file).
// A small share of inputs, chosen by a hash of their bytes so that the share stays the same
// whatever the corpus holds, also goes through the library's own OBJ reader end to end.
#include "AssimpImport.h"
#include "Convert.h"
#include "ObjImport.h"
#include "ToolError.h"

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

using namespace orvtools;

namespace {

constexpr std::uint32_t kWholeFileShare = 1024; // one input in this many reaches the library's reader

void CheckBuildsAndDumps(const json& group) {
    std::vector<std::string> dumpNotes;
    if (DumpFile(BuildFile(group, BuildContext{}), &dumpNotes) != group) {
        std::fprintf(stderr, "the imported group does not survive build and dump\n");
        std::abort();
    }
}

void FuzzObjImporter(const std::string& text) {
    std::vector<std::string> notes;
    std::vector<ObjMesh> meshes;
    try {
        meshes = ReadObj(text, "fuzz.obj", ObjImportOptions{}, &notes);
    } catch (const ToolError&) {
        return;
    }
    for (const ObjMesh& mesh : meshes) {
        if (mesh.VertexCount() > kMaxMeshVertices || mesh.indices.size() % 3 != 0) std::abort();
        for (std::uint16_t index : mesh.indices)
            if (index >= mesh.VertexCount()) std::abort();
    }
    CheckBuildsAndDumps(ObjMeshesToGroup(meshes, "fuzz"));
}

// The meshes of an imported group index only their own vertices; the group builds and dumps
// unchanged, and so does the group that views it.
void CheckModel(const ImportedModel& model) {
    static const std::string objectDataType = [] {
        GUID guid{};
        GuidFromString("4189B74A-C0C6-40A0-9D5B-8E971AB46D48", &guid);
        return TypeToJson(guid); // as the group names it
    }();
    for (const json& channel : model.group["channels"]) {
        if (channel["type"] != objectDataType) continue;
        std::uint64_t vertices = 0;
        for (const json& block : channel["blocks"]) {
            if (block["tag"] == "VRCO") vertices = block["vertexCount"].get<std::uint64_t>();
            if (block["tag"] == "PODA") {
                if (block["indices"].size() % 3 != 0) std::abort();
                for (const json& index : block["indices"])
                    if (index.get<std::uint64_t>() >= vertices) std::abort();
            }
        }
        if (vertices > kMaxMeshVertices) std::abort();
    }
    CheckBuildsAndDumps(model.group);
    BuildFile(ViewerGroup(model, "fuzz", "fuzz.cgr"), BuildContext{}); // throws nothing
}

void FuzzWholeFile(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> notes;
    ImportedModel model;
    try {
        model = ImportModelMemory(data, size, "obj", "fuzz", ModelImportOptions{}, &notes);
    } catch (const ToolError&) {
        return;
    }
    CheckModel(model);
}

// Reads the input front to back; past its end every value is 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned Below(unsigned n) { return Byte() % n; }
    bool Flag() { return Byte() & 1; }

    // Mostly small numbers, with the values that break arithmetic among them.
    float Float() {
        const std::uint8_t kind = Byte();
        switch (kind % 16) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return 3e38f;
        case 4: {
            float value;
            std::uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits = bits << 8 | Byte();
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        default: return static_cast<float>(static_cast<std::int8_t>(Byte())) / 16.0f;
        }
    }

    aiString String() {
        aiString out;
        const unsigned length = Below(24);
        char text[24];
        for (unsigned i = 0; i < length; ++i)
            text[i] = static_cast<char>(Byte());
        out.Set(std::string(text, length));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

aiColor4D Colour(Reader& in) {
    return aiColor4D{in.Float(), in.Float(), in.Float(), in.Float()}; // read in order
}

aiMaterial* MakeMaterial(Reader& in, unsigned textureCount) {
    auto* material = new aiMaterial();
    const std::uint8_t keys = in.Byte();
    aiColor4D colour;
    if (keys & 1) material->AddProperty(&(colour = Colour(in)), 1, AI_MATKEY_COLOR_DIFFUSE);
    if (keys & 2) material->AddProperty(&(colour = Colour(in)), 1, AI_MATKEY_BASE_COLOR);
    if (keys & 4) material->AddProperty(&(colour = Colour(in)), 1, AI_MATKEY_COLOR_AMBIENT);
    if (keys & 8) material->AddProperty(&(colour = Colour(in)), 1, AI_MATKEY_COLOR_SPECULAR);
    if (keys & 16) material->AddProperty(&(colour = Colour(in)), 1, AI_MATKEY_COLOR_EMISSIVE);
    float value = 0;
    if (keys & 32) material->AddProperty(&(value = in.Float()), 1, AI_MATKEY_SHININESS);
    if (keys & 64) material->AddProperty(&(value = in.Float()), 1, AI_MATKEY_OPACITY);
    if (keys & 128) {
        // A picture named by index ("*1"), by an embedded picture's file name, or by a file.
        aiString path;
        switch (in.Below(3)) {
        case 0: path.Set("*" + std::to_string(in.Below(textureCount + 2))); break;
        case 1: path.Set("picture" + std::to_string(in.Below(textureCount + 1)) + ".png"); break;
        default: path = in.String();
        }
        const aiTextureType type = in.Flag() ? aiTextureType_DIFFUSE : aiTextureType_BASE_COLOR;
        material->AddProperty(&path, AI_MATKEY_TEXTURE(type, 0));
    }
    return material;
}

aiTexture* MakeTexture(Reader& in, unsigned n) {
    auto* texture = new aiTexture();
    texture->mFilename.Set("picture" + std::to_string(n) + ".png");
    switch (in.Below(3)) {
    case 0: { // a compressed picture: bytes in a format the decoder recognises or not
        texture->mWidth = in.Below(96);
        texture->mHeight = 0;
        // The bytes are held in texels, as the library's readers hold them.
        texture->pcData = new aiTexel[texture->mWidth / 4 + 1];
        auto* bytes = reinterpret_cast<std::uint8_t*>(texture->pcData);
        static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const bool png = in.Flag();
        for (unsigned i = 0; i < texture->mWidth; ++i)
            bytes[i] = png && i < 8 ? kPng[i] : in.Byte();
        std::strcpy(texture->achFormatHint, png ? "png" : "tga");
        break;
    }
    case 1: { // texels, of any size including none
        texture->mWidth = in.Below(5);
        texture->mHeight = 1 + in.Below(4);
        texture->pcData = new aiTexel[texture->mWidth * texture->mHeight];
        for (unsigned i = 0; i < texture->mWidth * texture->mHeight; ++i)
            texture->pcData[i] = aiTexel{in.Byte(), in.Byte(), in.Byte(), in.Byte()};
        break;
    }
    default: // a size no picture may have: refused before its texels are read
        texture->mWidth = in.Flag() ? 16385 : 1;
        texture->mHeight = texture->mWidth == 1 ? 16385 : 1;
        break;
    }
    return texture;
}

aiMesh* MakeMesh(Reader& in, unsigned materialCount) {
    auto* mesh = new aiMesh();
    mesh->mName = in.String();
    const std::uint8_t kind = in.Byte();
    mesh->mPrimitiveTypes = kind & 15;
    mesh->mMaterialIndex = in.Below(materialCount + 2);
    mesh->mNumVertices = in.Below(64);
    if (!(kind & 16)) {
        mesh->mVertices = new aiVector3D[mesh->mNumVertices];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            mesh->mVertices[v] = aiVector3D{in.Float(), in.Float(), in.Float()};
    }
    if (kind & 32) {
        mesh->mNormals = new aiVector3D[mesh->mNumVertices];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            mesh->mNormals[v] = aiVector3D{in.Float(), in.Float(), in.Float()};
    }
    if (kind & 64) {
        mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
        mesh->mNumUVComponents[0] = 2;
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            mesh->mTextureCoords[0][v] = aiVector3D{in.Float(), in.Float(), 0};
    }
    if (kind & 128) {
        mesh->mColors[0] = new aiColor4D[mesh->mNumVertices];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            mesh->mColors[0][v] = Colour(in);
    }
    mesh->mNumFaces = in.Below(96);
    if (mesh->mNumFaces) mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        aiFace& face = mesh->mFaces[f];
        const std::uint8_t corners = in.Byte();
        face.mNumIndices = corners < 224 ? 3 : corners % 5; // mostly triangles
        face.mIndices = new unsigned[face.mNumIndices];
        for (unsigned k = 0; k < face.mNumIndices; ++k)
            face.mIndices[k] = in.Below(mesh->mNumVertices + 2); // now and then out of range
    }
    return mesh;
}

// Up to 16 nodes, each the child of an earlier one, showing meshes that may or may not exist.
aiNode* MakeNodes(Reader& in, unsigned meshCount) {
    const unsigned count = 1 + in.Below(16);
    std::vector<aiNode*> nodes;
    std::vector<std::vector<aiNode*>> children(count);
    for (unsigned n = 0; n < count; ++n) {
        auto* node = new aiNode();
        node->mName = in.String();
        if (in.Flag()) {
            float* m = &node->mTransformation.a1;
            for (int i = 0; i < 16; ++i)
                m[i] = in.Float();
        }
        node->mNumMeshes = in.Below(4);
        if (node->mNumMeshes) node->mMeshes = new unsigned[node->mNumMeshes];
        for (unsigned i = 0; i < node->mNumMeshes; ++i)
            node->mMeshes[i] = in.Below(meshCount + 1);
        if (n > 0) children[in.Below(n)].push_back(node);
        nodes.push_back(node);
    }
    for (unsigned n = 0; n < count; ++n) {
        if (children[n].empty()) continue;
        nodes[n]->mNumChildren = static_cast<unsigned>(children[n].size());
        nodes[n]->mChildren = new aiNode*[children[n].size()];
        for (std::size_t c = 0; c < children[n].size(); ++c) {
            nodes[n]->mChildren[c] = children[n][c];
            children[n][c]->mParent = nodes[n];
        }
    }
    return nodes[0];
}

void FuzzSceneConversion(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    ModelImportOptions options;
    const std::uint8_t flags = in.Byte();
    options.keepHandedness = flags & 1;
    options.flipV = flags & 2;
    if (flags & 4) options.scale = in.Float(); // 0 and NaN are refused
    const std::string pool = flags & 8 ? std::string(in.String().C_Str()) : "fuzz";

    auto scene = std::make_unique<aiScene>(); // frees all it points to
    // Arrays are made only for counts above 0, as the library's readers make them.
    scene->mNumTextures = in.Below(4);
    if (scene->mNumTextures) scene->mTextures = new aiTexture*[scene->mNumTextures];
    for (unsigned t = 0; t < scene->mNumTextures; ++t)
        scene->mTextures[t] = MakeTexture(in, t);
    scene->mNumMaterials = in.Below(4);
    if (scene->mNumMaterials) scene->mMaterials = new aiMaterial*[scene->mNumMaterials];
    for (unsigned m = 0; m < scene->mNumMaterials; ++m)
        scene->mMaterials[m] = MakeMaterial(in, scene->mNumTextures);
    scene->mNumMeshes = in.Below(5);
    if (scene->mNumMeshes) scene->mMeshes = new aiMesh*[scene->mNumMeshes];
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        scene->mMeshes[m] = MakeMesh(in, scene->mNumMaterials);
    if (!(flags & 16)) scene->mRootNode = MakeNodes(in, scene->mNumMeshes);

    std::vector<std::string> notes;
    ImportedModel model;
    try {
        model = ImportModelScene(*scene, "", pool, options, &notes);
    } catch (const ToolError&) {
        return;
    }
    CheckModel(model);
}

std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

} // namespace

// The asset import library's OBJ reader leaks some of what it allocated when it gives up on a
// damaged file (Debian's 5.2.5); that is the library's, not a fault of the importer's code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libassimp.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzObjImporter(std::string(reinterpret_cast<const char*>(data), size));
    FuzzSceneConversion(data, size);
    if (Hash(data, size) % kWholeFileShare == 0) FuzzWholeFile(data, size);
    return 0;
}
