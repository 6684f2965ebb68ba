// Writes the seed corpus of objectdata_fuzz with the engine's own saver: a mesh with every
// attribute and two of them linked, a triangle whose only texture set is set 1, a mesh with a
// vertex count but no arrays, and an empty mesh.
//   objectdata_make_seeds <directory>
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Kry_ChannelGroup.h"
#include "ObjectDataInstallation.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void FullMesh(Ixo_DX8_ObjectDataChannel& mesh) {
    mesh.SetVertexCount(4);
    for (int v = 0; v < 4; ++v) {
        // Each vertex gets its own values: vertex 2 has position (2, 4, -2), colour 0xFF808082 and
        // texture coordinates (0.5, 0.5), the same in all three sets.
        const float f = static_cast<float>(v);
        mesh.SetVertexPosition(D3DXVECTOR3(f, f * f, -f), v);
        mesh.SetVertexNormal(D3DXVECTOR3(0, 1, 0), v);
        mesh.SetVertexColor(0xFF808080u + static_cast<unsigned>(v), v);
        for (int set = 0; set < 3; ++set)
            mesh.SetVertexTUCoord(set, D3DXVECTOR2(f / 4, 1 - f / 4), v);
    }
    mesh.SetIndexCount(6);
    // Two triangles, 0-1-2 and 2-3-0, share the edge between vertices 0 and 2 and use all four
    // vertices.
    const unsigned short indices[] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i)
        mesh.SetIndex(indices[i], i);
    mesh.MapTexture(1, 2, false);
    mesh.SetTextureTransform(0, 1);
    VertTUVOffset offset;
    offset.offsetU = 0.25f;
    offset.scaleV = 2.0f;
    mesh.SetTUVOffSet(2, offset);
}

void SetOneTriangle(Ixo_DX8_ObjectDataChannel& mesh) {
    mesh.SetVertexCount(3);
    for (int v = 0; v < 3; ++v) {
        // The corners are (0, 0), (1, 0) and (0, 1) in the plane z = 0.
        mesh.SetVertexPosition(D3DXVECTOR3(v == 1 ? 1.0f : 0.0f, v == 2 ? 1.0f : 0.0f, 0), v);
        // Set 0 is never written, so a reader cannot count on the sets being filled from the first
        // one up.
        mesh.SetVertexTUCoord(1, D3DXVECTOR2(0.5f, 0.5f), v);
    }
    mesh.SetIndexCount(3);
    for (int i = 0; i < 3; ++i)
        mesh.SetIndex(static_cast<unsigned short>(i), i);
    mesh.SetPolygonType(3);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The engine is used without a call to Start, so the helper has to return an installation that
    // is already started. The unique_ptr owns it and outlives the groups made below.
    std::unique_ptr<FuzzInstallation> installation(
        MakeObjectDataInstallation("/tmp/orvane-objectdata-seeds-" + std::to_string(getpid())));
    EngineInterface* engine = installation->Engine();

    // The first member becomes the file name in the corpus folder, so the names must differ; the
    // second fills a newly made mesh.
    const std::pair<const char*, std::function<void(Ixo_DX8_ObjectDataChannel&)>> seeds[] = {
        {"full", FullMesh},
        {"set-one-only", SetOneTriangle},
        {"count-without-arrays", [](Ixo_DX8_ObjectDataChannel& mesh) { mesh.SetVertexCount(5); }},
        {"empty", [](Ixo_DX8_ObjectDataChannel&) {}},
    };
    for (const auto& [name, fill] : seeds) {
        // A new group for each seed keeps every file down to one mesh; it is destroyed before the
        // next seed begins.
        Kry_ChannelGroup group(engine);
        // The cast is unchecked and relies on the GUID naming the object data type. A null result
        // stays null through it, so the test below still works.
        auto* mesh = static_cast<Ixo_DX8_ObjectDataChannel*>(
            engine->InitChannelFromType(kObjectDataChannelGuid, &group, false));
        if (!mesh) {
            std::fprintf(stderr, "the object data module did not load\n");
            return 1;
        }
        fill(*mesh);
        // The first failed write ends the run with 1, and seeds already written stay in the
        // folder.
        if (!Write(dir + "/" + name, SaveGroup(engine, group))) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
