#pragma once
// Models of the formats the Open Asset Import Library reads (glTF 2.0, OBJ with MTL, FBX,
// Collada, PLY, STL, ...) turned into a group in its JSON form: each mesh becomes public
// object data channels (split where 16-bit indices run out), each material of a mesh an object
// part with its colours and a texture channel, and each node of the hierarchy a motion channel
// whose parent is its parent node's motion channel. Nodes with meshes become public object
// channels; the root's parent is the group's parameter "Placement", so a caller places the whole
// model by passing a matrix. Pictures, embedded or beside the model, are written out as PNG
// files beside the group, where its texture channels find them.
#include "JsonIn.h"
#include "ObjImport.h"

#include <cstdint>
#include <string>
#include <vector>

struct aiScene;

namespace orvtools {

struct ModelImportOptions {
    float scale = 1.0f;          // applied to every position and translation
    bool keepHandedness = false; // false: mirror z and turn the winding (the formats are right-handed)
    bool flipV = true;           // v = 1 - v (the library's v grows upwards, textures' downwards)
};

// A picture the group refers to: its file name beside the group and its PNG bytes.
struct ModelTexture {
    std::string fileName;
    std::vector<unsigned char> png;
};

struct ImportedModel {
    json group;
    std::vector<ModelTexture> textures;
    std::vector<std::string> objectNames; // the public object channels, in group order
    // The box around every mesh under its node transforms, in the engine's frame.
    float boxMin[3] = {0, 0, 0};
    float boxMax[3] = {0, 0, 0};
};

// Reads a model file. Throws ToolError naming the file and the reason when the file cannot be
// read or holds no triangles; what is skipped (points, lines, missing pictures) is named once
// each in *notes.
ImportedModel ImportModelFile(const std::string& path, const std::string& poolName,
                              const ModelImportOptions& options, std::vector<std::string>* notes);

// The same for a model held in memory; `formatHint` is its file extension ("obj", "gltf", ...).
// Pictures outside the model are not looked for.
ImportedModel ImportModelMemory(const unsigned char* data, std::size_t size,
                                const std::string& formatHint, const std::string& poolName,
                                const ModelImportOptions& options, std::vector<std::string>* notes);

// The conversion both of the above end in, from a scene as the library gives it (triangulated,
// points and lines sorted out). Pictures outside the scene are looked for in `modelDir`, or not
// at all when it is empty.
ImportedModel ImportModelScene(const aiScene& scene, const std::string& modelDir,
                               const std::string& poolName, const ModelImportOptions& options,
                               std::vector<std::string>* notes);

// A group that shows the model: a render channel clearing to a dark sky, a camera looking at
// it, a light, and public calls to each of its objects, passing a placement that fits the
// model's box into view. `modelFile` is the model group's file name relative to this group.
json ViewerGroup(const ImportedModel& model, const std::string& modelPool,
                 const std::string& modelFile);

} // namespace orvtools
