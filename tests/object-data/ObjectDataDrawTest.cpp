// The object data channel on a device: the vertex format and layout of its
// buffers, failures while building them, what it draws for each primitive type,
// frustum culling, texture matrices per frame, device resets, and the pixels of
// a drawn triangle.
#include "BaseTypes.h"
#include "DebugMessage.h"
#include "Ixo_MatrixChannel.h"
#include "ObjectDataFixture.h"

#include <cstring>
#include <string>

using namespace orvtest;

namespace {

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// One bit per vertex array. The texture sets must stay consecutive bits, since Build finds set n
// as kSet0 << n: 8, 16, 32.
enum Arrays : unsigned {
    kPositions = 1,
    kNormals = 2,
    kColours = 4,
    kSet0 = 8,
    kSet1 = 16,
    kSet2 = 32,
};

} // namespace

// Adds a checked device, a known camera and an empty recording to the object data fixture, plus
// helpers that fill the mesh with predictable values. Tests call NextFrame before CallChannel
// because the first draw of a frame does work that later draws in it skip.
class ObjectDataDrawTest : public ObjectDataTest {
protected:
    void SetUp() override {
        ObjectDataTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // device without checking it again.
        ASSERT_NE(Device(), nullptr) << "no device: is the direct graphics module installed?";
        // Camera at the origin looking along +z, lighting off so that vertex
        // colours show as they are.
        const D3DXMATRIX identity = Identity();
        Device()->SetTransform(D3DTS_VIEW, &identity);
        Device()->SetTransform(D3DTS_WORLD, &identity);
        Graphics()->SetProjectionMatrix(0.4f, 4000.0f, 2.0f, 1.0f);
        // The planes follow from the view and projection, so they are computed after both are set;
        // the culling test depends on them.
        Graphics()->CalcFrustumPlanes();
        Graphics()->SetRenderState(D3DRS_LIGHTING, FALSE);
        // Cleared last, because the calls above leave records of their own and the tests count
        // from zero.
        record->draws.clear();
        record->transforms.clear();
    }

    // A mesh of `count` vertices along a line at depth z, with the arrays named.
    void Build(unsigned arrays, int count, float z = 5) {
        // Setting the count also has to drop the arrays of an earlier Build: the format test goes
        // from a mesh with normals to one without and expects them gone from the flags.
        mesh->SetVertexCount(count);
        for (int v = 0; v < count; ++v) {
            // Each value tells its vertex and array: vertex 2 gets position (2, 2, z), colour
            // 0xFF000002 and, in set 1, the coordinates (2, 10).
            const float f = static_cast<float>(v);
            if (arrays & kPositions) mesh->SetVertexPosition(D3DXVECTOR3(f, f, z), v);
            if (arrays & kNormals) mesh->SetVertexNormal(D3DXVECTOR3(0, 0, -1), v);
            if (arrays & kColours) mesh->SetVertexColor(0xFF000000u + static_cast<DWORD>(v), v);
            for (int set = 0; set < 3; ++set)
                if (arrays & (kSet0 << set))
                    mesh->SetVertexTUCoord(set, D3DXVECTOR2(f, 10.0f * set), v);
        }
    }

    void SetIndices(std::initializer_list<unsigned short> values) {
        // The count comes first, as it makes the room that SetIndex then fills by slot.
        mesh->SetIndexCount(static_cast<int>(values.size()));
        int i = 0;
        for (unsigned short value : values)
            mesh->SetIndex(value, i++);
    }

    // The texts of one message type in the order reported. Tests compare the whole list, so an
    // extra message fails them just as a missing one does.
    std::vector<std::string> Texts(int type) const {
        std::vector<std::string> texts;
        for (const Message& m : sink.messages)
            if (m.type == type) texts.push_back(m.text);
        return texts;
    }
};

TEST_F(ObjectDataDrawTest, VertexFormatCountsTheArraysPresent) {
    struct Case {
        unsigned arrays;
        unsigned long flags;
        unsigned long size;
    };
    // Position is flag 0x002 and 12 bytes, normal 0x010 and 12, colour 0x040 and 4; the number of
    // texture sets sits at bit 8, with 8 bytes per set. The third case is 0x002 + 0x010 + 0x040 +
    // 0x200 = 0x252 and 12 + 12 + 4 + 16 = 44 bytes.
    const Case cases[] = {
        {kPositions, 0x002, 12},
        {kPositions | kSet0, 0x102, 20},
        {kPositions | kNormals | kColours | kSet0 | kSet1, 0x252, 44},
        {kPositions | kNormals | kSet0 | kSet1 | kSet2, 0x312, 48},
        // Sets up to the highest one present take their place in the vertex.
        {kPositions | kSet1, 0x202, 28},
        {kPositions | kSet0 | kSet2, 0x302, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrays);
        Build(c.arrays, 3);
        EXPECT_TRUE(mesh->CreateVertexBuffer());
        EXPECT_EQ(mesh->GetFVFlags(), c.flags);
        EXPECT_EQ(mesh->GetVertexSize(), c.size);
    }
}

TEST_F(ObjectDataDrawTest, VerticesAreInterleavedInTheBufferTheDeviceDrawsFrom) {
    Build(kPositions | kColours | kSet1, 3);
    // No CreateVertexBuffer call comes before this: handing the data to the stream has to build
    // the buffer itself.
    ASSERT_TRUE(mesh->SetDataToStream(0));
    IDirect3DVertexBuffer8* buffer = nullptr;
    UINT stride = 0;
    // GetStreamSource adds a reference to the buffer, which the Release at the end gives back.
    ASSERT_EQ(Device()->GetStreamSource(0, &buffer, &stride), D3D_OK);
    ASSERT_NE(buffer, nullptr);
    // 12 for the position, 4 for the colour and 8 for each of sets 0 and 1, so vertex 2 starts at
    // byte 64.
    EXPECT_EQ(stride, 32u);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // Vertex 2: position, colour, set 0 as (0, 0) since it is missing, set 1.
    float expected[8] = {2, 2, 5, 0, 0, 0, 2, 10};
    const DWORD colour = 0xFF000002u;
    // The colour's bytes are copied into the float slot as they are; an assignment would convert
    // the number and change the bits.
    std::memcpy(&expected[3], &colour, 4);
    EXPECT_EQ(std::memcmp(data + 2 * stride, expected, sizeof expected), 0);
    buffer->Unlock();
    buffer->Release();
}

TEST_F(ObjectDataDrawTest, ABufferStillHeldElsewhereIsReportedWhenTheMeshGoes) {
    Build(kPositions, 3);
    SetIndices({0, 1, 2});
    ASSERT_TRUE(mesh->SetDataToStream(0));
    IDirect3DVertexBuffer8* held = nullptr;
    UINT stride = 0;
    ASSERT_EQ(Device()->GetStreamSource(0, &held, &stride), D3D_OK); // a reference of our own
    ASSERT_NE(held, nullptr);
    sink.messages.clear();
    // Removing the mesh from its group ends it, and its own release of the buffer cannot bring the
    // count to zero while the test holds a reference.
    ASSERT_TRUE(group->RemoveChannel(mesh));
    // The fixture's pointer is cleared because the channel it named is gone.
    mesh = nullptr;
    EXPECT_EQ(Texts(DEBUGMESSAGE_ERROR),
              std::vector<std::string>{"Error vertex buffer not released :  DX8 3D ObjectData"});
    // Released only after the check, since the held reference is what brings the message about.
    held->Release();
}

TEST_F(ObjectDataDrawTest, BuildsThatCannotWorkAnswerFalse) {
    EXPECT_FALSE(mesh->CreateVertexBuffer()) << "no vertices";
    Build(kPositions, 3);
    // Three vertices allow the indices 0 to 2, so 3 is the first value out of range. The build is
    // refused before such an index can reach the device.
    SetIndices({0, 1, 3});
    sink.messages.clear();
    EXPECT_FALSE(mesh->CreateVertexBuffer());
    EXPECT_EQ(Texts(DEBUGMESSAGE_MESSAGEBOX),
              std::vector<std::string>{
                  "Ixo_DX8_ObjectDataChannel::CreateVertexBuffer Invalid index data"});
    // Value 2 into slot 2. Correcting the one index is enough, so a refused build leaves the
    // vertices and other indices in place.
    mesh->SetIndex(2, 2);
    EXPECT_TRUE(mesh->CreateVertexBuffer());
}

// The engine's direct graphics channel could not make a device.
class ObjectDataWithoutDeviceTest : public ObjectDataTest {
protected:
    // Set in the constructor because it runs before SetUp, so the fault is in the plan by the time
    // the fixture is set up. The class derives from ObjectDataTest directly, as the drawing
    // fixture insists on a device.
    ObjectDataWithoutDeviceTest() { plan->createDevice = D3DERR_NOTAVAILABLE; }
};

TEST_F(ObjectDataWithoutDeviceTest, NothingIsBuiltOrDrawnAndNothingIsReported) {
    ASSERT_NE(Graphics(), nullptr);
    ASSERT_EQ(Device(), nullptr);
    sink.messages.clear(); // the direct graphics channel's report of its failure
    // The vertices are valid, so the false answers below can only come from the missing device and
    // not from an empty mesh.
    mesh->SetVertexCount(3);
    for (int v = 0; v < 3; ++v)
        mesh->SetVertexPosition(D3DXVECTOR3(0, static_cast<float>(v), 1), v);
    EXPECT_FALSE(mesh->CreateVertexBuffer());
    EXPECT_FALSE(mesh->SetDataToStream(0));
    mesh->UpdateData();
    mesh->CallChannel();
    mesh->MapTexture(0, 2, false);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    EXPECT_TRUE(record->draws.empty());
}

TEST_F(ObjectDataDrawTest, DeviceFailuresAreReportedAndTheNextDrawTriesAgain) {
    struct Case {
        HRESULT D3DFaultPlan::*fault;
        std::vector<std::string> messages;
    };
    // Each case names a field of the fault plan through a member pointer and the messages that
    // fault produces. The vertex buffer case reports in five pieces; its mesh has three vertices
    // holding only a position of 12 bytes.
    const Case cases[] = {
        {&D3DFaultPlan::createVertexBuffer,
         {"Failed to create vertex buffer", mesh->GetChannelName(),
          group->GetChannelGroupFileName() ? group->GetChannelGroupFileName() : "", "3.", "12."}},
        {&D3DFaultPlan::createIndexBuffer, {"Couldn't CreateIndexBuffer"}},
        {&D3DFaultPlan::lock, {"Couldn't lock buffer"}},
    };
    Build(kPositions, 3);
    SetIndices({0, 1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages.front());
        (*plan).*c.fault = D3DERR_OUTOFVIDEOMEMORY;
        sink.messages.clear();
        NextFrame();
        // The draw call itself builds the buffers, so a fault shows up here as messages and a
        // missing draw. Once the fault is lifted the same call has to succeed, which shows that a
        // failure is not remembered.
        mesh->CallChannel();
        EXPECT_EQ(Texts(DEBUGMESSAGE_ERROR), c.messages);
        EXPECT_TRUE(record->draws.empty());

        (*plan).*c.fault = D3D_OK;
        NextFrame();
        mesh->CallChannel();
        EXPECT_EQ(record->draws.size(), 1u);
        record->draws.clear();
        // Lets go of the buffers just built. Otherwise the next case would draw from them and
        // never reach the call that is meant to fail.
        mesh->InvalidateDeviceObjects();
    }

    mesh->SetIndexCount(3); // a count without indices: zeros go to the device
    sink.messages.clear();
    EXPECT_TRUE(mesh->CreateVertexBuffer());
    EXPECT_EQ(Texts(DEBUGMESSAGE_ERROR), std::vector<std::string>{"Index buffer == NULL!!!"});
}

TEST_F(ObjectDataDrawTest, EachPrimitiveTypeDrawsWhatItsIndicesMake) {
    struct Case {
        const char* name;
        int type;
        int indices;
        bool draws;
        bool indexed;
        UINT primitives;
    };
    // Points use one vertex each. A line list takes pairs, 7 / 2 = 3 with one index left over; a
    // strip of n indices makes n - 1 lines; a triangle list takes threes, 10 / 3 = 3. A case that
    // yields no whole primitive, or a type the channel does not draw, must not reach the device at
    // all.
    const Case cases[] = {
        {"points, without indices", 1, 0, true, false, 6},
        {"line list of 7 indices", 2, 7, true, true, 3},
        {"line strip of 4 indices", 3, 4, true, true, 3},
        {"line strip of 1 index", 3, 1, false, false, 0},
        {"triangle list of 10 indices", 4, 10, true, true, 3},
        {"triangle list without indices", 4, 0, false, false, 0},
        {"triangle strip", 5, 4, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(kPositions, 6);
        mesh->SetIndexCount(c.indices);
        for (int i = 0; i < c.indices; ++i)
            mesh->SetIndex(static_cast<unsigned short>(i % 6), i);
        mesh->SetPolygonType(c.type);
        record->draws.clear();
        NextFrame();
        mesh->CallChannel();
        if (!c.draws) {
            EXPECT_TRUE(record->draws.empty());
            continue;
        }
        ASSERT_EQ(record->draws.size(), 1u);
        const RecordedDraw& draw = record->draws[0];
        EXPECT_EQ(draw.type, c.type);
        EXPECT_EQ(draw.indexed, c.indexed);
        EXPECT_EQ(draw.primitiveCount, c.primitives);
        if (c.indexed) {
            // An indexed draw names the whole vertex range of the mesh, not the number of indices
            // used.
            EXPECT_EQ(draw.vertexCount, 6u);
        }
    }
}

TEST_F(ObjectDataDrawTest, BoxesOutsideTheFrustumAreNotDrawnUnlessTooSmallToTest) {
    struct Case {
        int vertices;
        float z;
        bool drawn;
    };
    // Depth -5 lies behind the camera. Four vertices there are culled, but three are drawn all the
    // same, because a mesh that small skips the box test.
    const Case cases[] = {{4, 5, true}, {4, -5, false}, {3, -5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vertices) + " vertices at z " + std::to_string(c.z));
        Build(kPositions, c.vertices, c.z);
        // The same three indices in every case, so only the vertex count and the depth decide. The
        // vertices lie on one line, which does not matter here since draw calls are counted, not
        // pixels.
        SetIndices({0, 1, 2});
        record->draws.clear();
        NextFrame();
        mesh->CallChannel();
        EXPECT_EQ(record->draws.size(), c.drawn ? 1u : 0u);
        // A second draw in the frame takes the other path to the same answer.
        mesh->CallChannel();
        EXPECT_EQ(record->draws.size(), c.drawn ? 2u : 0u);
    }
}

TEST_F(ObjectDataDrawTest, TextureMatricesAreStreamedOnTheFirstDrawOfAFrame) {
    auto* matrix = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid);
    ASSERT_NE(matrix, nullptr);
    D3DXMATRIX scroll = Identity();
    // Two-dimensional texture coordinates are extended with a 1 in third place, so the third row
    // acts as an offset: u becomes u + 0.25.
    scroll._31 = 0.25f;
    matrix->SetMatrix(scroll);
    ASSERT_GE(mesh->SetChild(matrix, -1, 0), 0);
    // Without a matrix child mode 1 makes its own camera rotation; with one linked, the child's
    // matrix is what has to arrive at the stage.
    mesh->SetTextureTransform(0, 1);
    Build(kPositions | kSet0, 3);
    SetIndices({0, 1, 2});

    // Counts the exact scroll matrix on stage 0 over everything recorded so far, so the identity
    // written after a draw is not counted and the total grows from frame to frame.
    auto streamed = [&] {
        int count = 0;
        for (const RecordedTransform& t : record->transforms)
            if (t.state == D3DTS_TEXTURE0 && std::memcmp(&t.matrix, &scroll, sizeof scroll) == 0)
                ++count;
        return count;
    };
    auto flagsOfStage0 = [&] {
        DWORD flags = 0;
        Device()->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
        return flags;
    };
    NextFrame();
    mesh->CallChannel();
    mesh->CallChannel();
    // Two draws in the frame but one upload; the next frame uploads once more, which makes two in
    // total.
    EXPECT_EQ(streamed(), 1);
    EXPECT_EQ(record->draws.size(), 2u);
    // After the draw the stages are back to the identity and two coordinates.
    ASSERT_FALSE(record->transforms.empty());
    const D3DXMATRIX identity = Identity();
    EXPECT_EQ(std::memcmp(&record->transforms.back().matrix, &identity, sizeof(D3DMATRIX)), 0);
    EXPECT_EQ(flagsOfStage0(), static_cast<DWORD>(D3DTTFF_COUNT2));
    NextFrame();
    mesh->CallChannel();
    EXPECT_EQ(streamed(), 2);
}

TEST_F(ObjectDataDrawTest, BuffersComeBackAfterADeviceReset) {
    Build(kPositions, 3);
    SetIndices({0, 1, 2});
    NextFrame();
    mesh->CallChannel();
    ASSERT_EQ(record->draws.size(), 1u);
    // The reset fails while a default-pool buffer is held, so this also shows
    // that the channel let go of its buffers when asked.
    ASSERT_TRUE(Graphics()->ResetDevice());
    // A reset puts render states back to their defaults, so lighting has to be turned off again.
    Graphics()->SetRenderState(D3DRS_LIGHTING, FALSE);
    NextFrame();
    mesh->CallChannel();
    EXPECT_EQ(record->draws.size(), 2u);
}

TEST_F(ObjectDataDrawTest, ATriangleIsDrawnInItsVertexColour) {
    // Clockwise as the camera sees it, so that the default culling keeps it.
    const D3DXVECTOR3 corners[] = {{-1, -1, 3}, {0, 1, 3}, {1, -1, 3}};
    mesh->SetVertexCount(3);
    for (int v = 0; v < 3; ++v) {
        mesh->SetVertexPosition(corners[v], v);
        mesh->SetVertexColor(0xFFFF0000u, v);
    }
    SetIndices({0, 1, 2});
    IDirect3DDevice8* device = Device();
    // Depth 1 is the farthest value, so the triangle passes the depth test, and colour 0 is what
    // the corner pixel is checked against.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // The test opens and closes the scene itself; CallChannel only issues the draw.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    NextFrame();
    mesh->CallChannel();
    device->EndScene();
    std::vector<std::uint32_t> pixels(64 * 48);
    ASSERT_EQ(device->GetBackBufferPixels(pixels.data(), 64, 48), D3D_OK);
    // Row 24, column 32 of the 64 by 48 frame. The camera's axis runs through the point (0, 0),
    // which lies inside the three corners. The mask leaves the alpha byte out.
    EXPECT_EQ(pixels[24 * 64 + 32] & 0xFFFFFFu, 0xFF0000u) << "the middle of the triangle";
    EXPECT_EQ(pixels[2 * 64 + 2] & 0xFFFFFFu, 0u) << "a corner of the cleared frame";
}

TEST_F(ObjectDataDrawTest, TextureTransformModesWithoutAMatrixChild) {
    D3DXMATRIX turn, scale, camera;
    D3DXMatrixRotationY(&turn, 0.5f);
    D3DXMatrixScaling(&scale, 2, 2, 2);
    // The view carries a scale of 2 on purpose: its inverse has rows of length 0.5, and only when
    // they are brought to unit length do they equal the plain rotation by -0.5.
    camera = turn * scale;
    D3DXMATRIX cameraRotation; // the inverse's rows, shorn of the scale
    D3DXMatrixRotationY(&cameraRotation, -0.5f);
    // Takes a vector's x and y from -1..1 to texture range with y flipped: (0, 0) gives (0.5,
    // -0.5) and (1, 1) gives (1, -1).
    const D3DXMATRIX sphereMap(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, -0.5f, 0, 1);
    // Maps clip space to texture space: x becomes 0.5x + 0.5w and y becomes -0.5y + 0.5w. The
    // third column passes w on, because a projected transform with three coordinates divides by
    // the third. A point with x = y = w ends at (1, 0).
    const D3DXMATRIX bias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 1, 1);
    struct Case {
        const char* name;
        int mode;
        DWORD coordinateIndex;
        bool transformed;
        D3DXMATRIX expected;
        DWORD flags; // set for the draw, 0: left alone
    };
    const Case cases[] = {
        {"sphere map of camera-space normals", 0, D3DTSS_TCI_CAMERASPACENORMAL | 1, true, sphereMap,
         0},
        {"sphere map of reflection vectors", 0, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR | 1, true,
         sphereMap, 0},
        {"plain coordinates keep their transform", 0, 0, false, Identity(), 0},
        {"camera rotation", 1, 0, true, cameraRotation, D3DTTFF_COUNT3},
        {"projection with its bias", 2, 0, true, Graphics()->GetProjectionMatrix() * bias,
         D3DTTFF_COUNT3 | D3DTTFF_PROJECTED},
    };
    Build(kPositions | kSet0, 3);
    SetIndices({0, 1, 2});
    // Changed after SetUp computed the frustum planes, which does no harm because a mesh of three
    // vertices is not tested against them.
    Device()->SetTransform(D3DTS_VIEW, &camera);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh->SetTextureTransform(0, c.mode);
        Graphics()->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.coordinateIndex);
        record->transforms.clear();
        record->stageStates.clear();
        NextFrame();
        mesh->CallChannel();
        // The first matrix set for the stage is the one the draw used; a later one is the identity
        // that restores the stage. Plain coordinates in mode 0 must cause no texture transform at
        // all.
        const RecordedTransform* first = nullptr;
        for (const RecordedTransform& t : record->transforms)
            if (t.state == D3DTS_TEXTURE0 && !first) first = &t;
        if (!c.transformed) {
            EXPECT_EQ(first, nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(first->matrix.m[r][k], c.expected.m[r][k], 1e-5f) << r << k;
        // COUNT2 is left out because the restore after the draw writes it in any case. Where the
        // case has flags 0, a recorded write of 0 would count as set and fail the check, so the
        // flags must really be left alone.
        bool flagsSet = false; // to the mode's flags, before the draw
        for (const RecordedStageState& state : record->stageStates)
            flagsSet |= state.stage == 0 && state.type == D3DTSS_TEXTURETRANSFORMFLAGS &&
                        state.value != D3DTTFF_COUNT2 && state.value == c.flags;
        EXPECT_EQ(flagsSet, c.flags != 0);
        // After the draw the stage is back to two coordinates.
        DWORD after = 0;
        Device()->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &after);
        EXPECT_EQ(after, static_cast<DWORD>(D3DTTFF_COUNT2));
    }
}
