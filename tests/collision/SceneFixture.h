#pragma once
// The graphics fixture (installed modules, a headless window, a null device)
// plus what a collision scene is made of: meshes, objects with parts and a
// collision response channel with its default children. Meshes come from the
// real object data module when the build has it, else from a stand-in that
// keeps positions and indices.
#include "BaseTypes.h"
#include "GraphicsChannelTest.h"
#include "Ixo_DX8_CollisionResponce.h"
#include "Ixo_DX8_ObjectChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_VectorChannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvtest {

constexpr float kTolerance = 1e-4f;

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected,
                float tolerance = kTolerance);

class SceneTest : public GraphicsChannelTest {
protected:
    SceneTest();

    // A triangle list mesh; polygonType other than 4 makes another kind.
    Ixo_DX8_ObjectDataChannel* NewMesh(const std::vector<D3DXVECTOR3>& positions,
                                       const std::vector<unsigned short>& indices,
                                       int polygonType = 4);
    // A square of two triangles facing +y, centred on `centre`, `half` wide to each side.
    Ixo_DX8_ObjectDataChannel* NewFloorMesh(const D3DXVECTOR3& centre, float half);
    // A square of two triangles in the plane x = `x`, facing +x.
    Ixo_DX8_ObjectDataChannel* NewWallMesh(float x, float half);
    // An object whose parts each draw one of the meshes.
    Ixo_DX8_ObjectChannel* NewObject(const std::vector<Ixo_DX8_ObjectDataChannel*>& meshes);
    Kry_Channel* NewPart(Ixo_DX8_ObjectDataChannel* mesh);
    Ixo_DX8_CollisionResponce* NewResponder();

    // The responder's default children.
    static Ixo_VectorChannel* VectorChild(Kry_Channel* channel, int position) {
        return static_cast<Ixo_VectorChannel*>(channel->GetChild(position));
    }
    static Ixo_FloatChannel* FloatChild(Kry_Channel* channel, int position) {
        return static_cast<Ixo_FloatChannel*>(channel->GetChild(position));
    }

    // Installs the stand-in of a module that the build does not have; true
    // when the real module is installed.
    bool InstallStandIn(const std::string& moduleFile);

};

} // namespace orvtest
