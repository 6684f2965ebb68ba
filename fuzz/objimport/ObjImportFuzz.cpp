// libFuzzer harness of the OBJ importer. Malformed text may only be refused with a ToolError;
// whatever is accepted must give meshes whose indices stay below their vertex counts, and a
// group JSON that builds into a file which dumps back to the same JSON.
#include "Convert.h"
#include "ObjImport.h"
#include "ToolError.h"

#include <cstdio>
#include <cstdlib>

using namespace orvtools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> notes;
    std::vector<ObjMesh> meshes;
    try {
        meshes = ReadObj(text, "fuzz.obj", ObjImportOptions{}, &notes);
    } catch (const ToolError&) {
        return 0;
    }
    for (const ObjMesh& mesh : meshes) {
        if (mesh.VertexCount() > kMaxMeshVertices || mesh.indices.size() % 3 != 0) std::abort();
        for (std::uint16_t index : mesh.indices)
            if (index >= mesh.VertexCount()) std::abort();
    }
    const json group = ObjMeshesToGroup(meshes, "fuzz");
    std::vector<std::string> dumpNotes;
    if (DumpFile(BuildFile(group, BuildContext{}), &dumpNotes) != group) {
        std::fprintf(stderr, "the imported group does not survive build and dump\n");
        std::abort();
    }
    return 0;
}
