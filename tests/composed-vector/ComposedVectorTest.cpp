// The composed vector through its real module: linked float components are read once per
// frame, unlinked ones keep the stored value, and the stored value survives a group file.
#include "BaseTypes.h"
#include "InstalledModules.h"
#include "Ixo_ComposedVectorChannel.h"
#include "Ixo_FloatChannel.h"

using namespace orvtest;

namespace {

class ComposedVectorTest : public InstalledModulesTest {};

TEST_F(ComposedVectorTest, LinkedComponentsFollowTheirFloatsOncePerFrame) {
    auto* vector = CreateAs<Ixo_ComposedVectorChannel>(kComposedVectorChannelGuid);
    auto* turn = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
    ASSERT_NE(vector, nullptr);
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(vector->GetChannelType().baseTypeGuid, kVectorChannelGuid);
    vector->SetVector(D3DXVECTOR3(1, 2, 3));
    turn->SetFloat(0.5f);
    ASSERT_GE(vector->SetChild(turn, -1, 1), 0); // "Y"
    NextFrame();
    EXPECT_EQ(vector->GetVector(), D3DXVECTOR3(1, 0.5f, 3));
    turn->SetFloat(0.75f);
    EXPECT_EQ(vector->GetVector().y, 0.5f) << "read once per frame";
    NextFrame();
    EXPECT_EQ(vector->GetVector(), D3DXVECTOR3(1, 0.75f, 3));
    // A value channel of another family is refused at a component.
    EXPECT_EQ(vector->SetChild(CreateAs<Ixo_VectorChannel>(kVectorChannelGuid), -1, 0), -1);
}

TEST_F(ComposedVectorTest, StoredComponentsSurviveAGroupFile) {
    auto* vector = CreateAs<Ixo_ComposedVectorChannel>(kComposedVectorChannelGuid);
    ASSERT_NE(vector, nullptr);
    vector->SetVector(D3DXVECTOR3(4, 5, 6));
    const std::string file = install.Path() + "/composed.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    auto* copy = static_cast<Ixo_ComposedVectorChannel*>(
        loaded->GetChannel(vector->GetChannelIDIndexNr()));
    ASSERT_NE(copy, nullptr);
    NextFrame();
    EXPECT_EQ(copy->GetVector(), D3DXVECTOR3(4, 5, 6));
}

} // namespace
