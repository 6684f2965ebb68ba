#pragma once
// Wavefront OBJ meshes turned into object data channels: the reader collects the triangles of
// each object or group of the file, and the writer gives a group (in its JSON form) holding
// one public object data channel per mesh, which orvane-build turns into a group file and
// other groups call by name.
#include "JsonIn.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvtools {

struct ObjImportOptions {
    float scale = 1.0f;           // applied to every position
    bool keepHandedness = false;  // false: mirror z and turn the winding (OBJ is right-handed)
    bool flipV = true;            // v = 1 - v (OBJ's v grows upwards, textures' downwards)
};

// Reads the value of an importer's --scale option: a finite number other than 0. False, and
// scale untouched, for anything else.
bool ParseImportScale(const char* text, float* scale);

// One mesh as the object data channel keeps it: a triangle list of 16-bit indices.
struct ObjMesh {
    std::string name;
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals;   // 3 per vertex, or empty
    std::vector<float> uvs;       // 2 per vertex, or empty
    std::vector<std::uint32_t> colors; // one AARRGGBB per vertex, or empty
    std::vector<std::uint16_t> indices;

    std::size_t VertexCount() const { return positions.size() / 3; }
};

// The most vertices a mesh may have: its indices are 16 bits wide. Larger objects are split.
inline constexpr std::size_t kMaxMeshVertices = 65536;

// Reads OBJ text. Throws ToolError naming file and line for malformed input; statements that
// do not describe triangle geometry (materials, smoothing groups, lines) are skipped and named
// once each in *notes.
std::vector<ObjMesh> ReadObj(const std::string& text, const std::string& fileName,
                             const ObjImportOptions& options, std::vector<std::string>* notes);

// The JSON form of a group holding the meshes, ready for orvane-build.
json ObjMeshesToGroup(const std::vector<ObjMesh>& meshes, const std::string& poolName);

// The JSON form of one public object data channel holding the mesh, at `index` in its group;
// other importers build their groups from it.
json MeshToChannel(const ObjMesh& mesh, int index);
// A group GUID that depends only on the group's channels and pool name, so that importing
// the same file again gives the same group file.
std::string ContentGuid(const json& channels, const std::string& poolName);

} // namespace orvtools
