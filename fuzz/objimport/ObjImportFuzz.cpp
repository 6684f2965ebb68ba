// libFuzzer harness of the model importers, fed OBJ text. Malformed text may only be refused
// with a ToolError; whatever is accepted must give meshes whose indices stay below their vertex
// counts, and a group JSON that builds into a file which dumps back to the same JSON. The text
// goes through the OBJ importer and through the general model importer (whose OBJ reading is
// the asset import library's; the conversion into meshes, parts and frames is ours).
#include "AssimpImport.h"
#include "Convert.h"
#include "ObjImport.h"
#include "ToolError.h"

#include <cstdio>
#include <cstdlib>

using namespace orvtools;

namespace {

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

void FuzzModelImporter(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> notes;
    ImportedModel model;
    try {
        model = ImportModelMemory(data, size, "obj", "fuzz", ModelImportOptions{}, &notes);
    } catch (const ToolError&) {
        return;
    }
    for (const json& channel : model.group["channels"]) {
        if (channel["type"] != "4189B74A-C0C6-40A0-9D5B-8E971AB46D48") continue;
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

} // namespace

// The asset import library's OBJ reader leaks some of what it allocated when it gives up on a
// damaged file (Debian's 5.2.5); that is the library's, not a fault of the importer's code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libassimp.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzObjImporter(std::string(reinterpret_cast<const char*>(data), size));
    FuzzModelImporter(data, size);
    return 0;
}
