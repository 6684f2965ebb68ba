// The four value-channel base modules as other modules and the engine see
// them: their type records, the order of their virtual operations (which
// derived modules compile against), and the values they hold.
#include "BaseTypes.h"
#include "InstalledModules.h"
#include "Ixo_DX8_D3DDeviceUse.h"
#include "Ixo_DX8_MotionChannel.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_MatrixChannel.h"
#include "Ixo_VectorChannel.h"
#include "KryFileSaver.h"

#include <cstdint>
#include <cstring>

using namespace orvtest;

namespace {

// Creates channels from the installed modules through the fixture's Create and CreateAs, then
// drives them through their virtual functions and compares exact values. GoogleTest builds a new
// fixture for each test, so the engine, the install directory, the test group and the message sink
// start fresh every time. The slot test needs no channel: it works only on the class declarations
// compiled in here. The two file tests go further and load a second group from disk, one from a
// file the group saved itself and one from a file assembled tag by tag. Both then search the sink
// for messages about block sizes.
class BasesTest : public InstalledModulesTest {};

TEST_F(BasesTest, ModulesReportTheirTypes) {
    struct Case {
        GUID type;
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {kFloatChannelGuid, "Value", "EB46D8CC-28E9-4492-A60F-4753064D0166.dll"},
        {kVectorChannelGuid, "Value Vector", "DAF2E386-9717-42DA-B579-CD48A0DEEEA1.dll"},
        {kMatrixChannelGuid, "Matrix", "8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628.dll"},
        {kDeviceUseChannelGuid, "DX8 Device Use", "510C813D-F6FA-456E-B18E-4919C9484BCE.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT returns from the whole test, so one missing module also leaves the later cases
        // unchecked.
        ASSERT_TRUE(IsInstalled(c.file));
        EXPECT_EQ(GuidToString(c.type) + ".dll", c.file); // modules are named after their type
        Kry_Channel* channel = Create(c.type);
        ASSERT_NE(channel, nullptr);
        ChannelType type = channel->GetChannelType();
        EXPECT_STREQ(type.name, c.name);
        EXPECT_EQ(type.typeGuid, c.type);
        EXPECT_EQ(type.baseTypeGuid, c.type); // a base offers its own type to its parents
        EXPECT_EQ(type.versionInfo[0], 1);
        EXPECT_EQ(type.versionInfo[1], kChannelInterfaceVersion);
        EXPECT_EQ(type.versionInfo[2], 1);
        EXPECT_STREQ(channel->GetChannelName(), c.name);
        // Create asks for default children unless told otherwise, so a count of zero shows that
        // the type has none, not that they were left out.
        EXPECT_EQ(channel->GetChildCount(), 0);
    }
}

// The vtable slot of a virtual member function, from its Itanium C++ ABI
// representation (1 + byte offset into the vtable).
template <typename MemberFunction> std::ptrdiff_t Slot(MemberFunction function) {
    // For a virtual function the first word holds 1 plus the byte offset of its vtable entry. With
    // 8-byte pointers a stored 25 means offset 24, and (25 - 1) / 8 gives slot 3. A non-virtual
    // function stores its address here instead, so the result has meaning only for virtual ones.
    // The adjustment is read but plays no part in the slot.
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof function == sizeof representation);
    // Copying the bytes is the defined way to view a member pointer as integers; the size check
    // above it stops the build where the two layouts differ in size.
    std::memcpy(&representation, &function, sizeof representation);
    return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

// Modules built separately call each other's channels through these slots, so
// each class must append its operations, in order, right behind its base's.
TEST_F(BasesTest, VirtualOperationsFollowTheirBaseInOrder) {
    // Every expected slot below counts from this one, which is taken as the last of Kry_Channel. A
    // virtual added to Kry_Channel behind it moves the derived operations along and fails these
    // checks.
    const std::ptrdiff_t channelLast = Slot(&Kry_Channel::DoDependencyInit);
    const std::ptrdiff_t floats[] = {Slot(&Ixo_FloatChannel::GetFloat),
                                     Slot(&Ixo_FloatChannel::GetOldFloat),
                                     Slot(&Ixo_FloatChannel::SetFloat),
                                     Slot(&Ixo_FloatChannel::GetDefaultFloat),
                                     Slot(&Ixo_FloatChannel::SetDefaultFloat),
                                     Slot(&Ixo_FloatChannel::GetDefaultFloatSetting),
                                     Slot(&Ixo_FloatChannel::SetDefaultFloatSetting)};
    // GetFloat at i = 0 must sit at channelLast + 1 and SetDefaultFloatSetting at i = 6 at
    // channelLast + 7, so swapping, inserting or removing an operation shows up as a shifted slot.
    for (std::ptrdiff_t i = 0; i < std::ssize(floats); ++i)
        EXPECT_EQ(floats[i], channelLast + 1 + i);

    // The vector, matrix and device classes each extend Kry_Channel directly, so their slots start
    // again at channelLast + 1.
    EXPECT_EQ(Slot(&Ixo_VectorChannel::GetVector), channelLast + 1);
    EXPECT_EQ(Slot(&Ixo_VectorChannel::SetVector), channelLast + 2);
    EXPECT_EQ(Slot(&Ixo_VectorChannel::SetFloat), channelLast + 3);

    EXPECT_EQ(Slot(&Ixo_MatrixChannel::GetMatrix), channelLast + 1);
    EXPECT_EQ(Slot(&Ixo_MatrixChannel::SetMatrix), channelLast + 2);

    EXPECT_EQ(Slot(&Ixo_DX8_D3DDeviceUse::InvalidateDeviceObjects), channelLast + 1);
    EXPECT_EQ(Slot(&Ixo_DX8_D3DDeviceUse::InvalidateDirectGraphics), channelLast + 2);

    // The motion channel extends the matrix channel, so its count starts behind SetMatrix. As that
    // is channelLast + 2, GetPosition lands on channelLast + 3 and SetBeginMatrix on channelLast +
    // 8.
    const std::ptrdiff_t matrixLast = Slot(&Ixo_MatrixChannel::SetMatrix);
    const std::ptrdiff_t motion[] = {
        Slot(&Ixo_DX8_MotionChannel::GetPosition), Slot(&Ixo_DX8_MotionChannel::GetRotation),
        Slot(&Ixo_DX8_MotionChannel::GetScale),    Slot(&Ixo_DX8_MotionChannel::GetParent),
        Slot(&Ixo_DX8_MotionChannel::GetLookAt),   Slot(&Ixo_DX8_MotionChannel::SetBeginMatrix)};
    for (std::ptrdiff_t i = 0; i < std::ssize(motion); ++i)
        EXPECT_EQ(motion[i], matrixLast + 1 + i);
}

TEST_F(BasesTest, FloatKeepsItsValueThePreviousOneAndItsDefault) {
    auto* value = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetFloat(), 0.0f);
    // Two sets in a row make the previous value 2.5, which can be told apart from the initial 0.
    value->SetFloat(2.5f);
    value->SetFloat(-4.0f);
    EXPECT_EQ(value->GetFloat(), -4.0f);
    EXPECT_EQ(value->GetOldFloat(), 2.5f);
    value->SetDefaultFloat(7.0f);
    value->SetDefaultFloatSetting(true);
    EXPECT_EQ(value->GetDefaultFloat(), 7.0f);
    EXPECT_TRUE(value->GetDefaultFloatSetting());
    EXPECT_EQ(value->GetFloat(), -4.0f); // the default applies when the channel is loaded
    // Evaluating the channel must not bring in the default of 7 either, even with the setting on.
    value->CallChannel();
    EXPECT_EQ(value->GetFloat(), -4.0f);
}

TEST_F(BasesTest, VectorSetsOneComponentOrRefusesTheIndex) {
    auto* vector = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid);
    ASSERT_NE(vector, nullptr);
    vector->SetVector(D3DXVECTOR3(1, 2, 3));
    struct Case {
        int component;
        bool accepted;
        D3DXVECTOR3 after;
    };
    // The refused indices lie just outside 0 to 2 on both sides, plus a huge one: 1 << 30 times 4
    // bytes is 2^32, which wraps to 0 in 32-bit arithmetic and would then pass for component 0.
    const Case cases[] = {{0, true, {9, 2, 3}},  {1, true, {1, 9, 3}},
                          {2, true, {1, 2, 9}},  {-1, false, {1, 2, 3}},
                          {3, false, {1, 2, 3}}, {1 << 30, false, {1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        // Resets the vector for each case; otherwise the 9 written to x by the first case would
        // still be there when the second expects {1, 9, 3}.
        vector->SetVector(D3DXVECTOR3(1, 2, 3));
        EXPECT_EQ(vector->SetFloat(c.component, 9.0f), c.accepted);
        EXPECT_EQ(vector->GetVector(), c.after);
    }
}

TEST_F(BasesTest, MatrixStartsAsIdentityAndHoldsWhatIsSet) {
    auto* matrix = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid);
    ASSERT_NE(matrix, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(matrix->GetMatrix(), identity);
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 1, 2, 3);
    matrix->SetMatrix(moved);
    matrix->CallChannel();
    EXPECT_EQ(matrix->GetMatrix(), moved);
}

// Saved in a group file and loaded into a new group, each base keeps its value;
// a float channel with its default setting on starts from its default instead.
TEST_F(BasesTest, ValuesSurviveAGroupFile) {
    // value and fallback get the same value and default and differ only in the default setting, so
    // that setting alone explains why one loads as 3.25 and the other as -1.
    auto* value = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
    auto* fallback = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
    auto* vector = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid);
    auto* matrix = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid);
    ASSERT_TRUE(value && fallback && vector && matrix);
    value->SetFloat(3.25f);
    value->SetDefaultFloat(-1.0f);
    fallback->SetFloat(3.25f);
    fallback->SetDefaultFloat(-1.0f);
    fallback->SetDefaultFloatSetting(true);
    // Very small and very large numbers, here and in _41 below, must come back bit for bit;
    // written with six decimals, 1e-7 would turn into 0.
    vector->SetVector(D3DXVECTOR3(1.5f, -2.0f, 1e-7f));
    D3DXMATRIX turned;
    D3DXMatrixRotationYawPitchRoll(&turned, 0.1f, 0.2f, 0.3f);
    turned._41 = 1e30f;
    matrix->SetMatrix(turned);

    const std::string file = install.Path() + "/values.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));

    // Channels keep their index through saving and loading into an empty group, so the index of
    // the original finds its counterpart. The casts check no type, but a null result stays null
    // and is caught by the assertion below.
    auto* value2 = static_cast<Ixo_FloatChannel*>(loaded->GetChannel(value->GetChannelIDIndexNr()));
    auto* fallback2 =
        static_cast<Ixo_FloatChannel*>(loaded->GetChannel(fallback->GetChannelIDIndexNr()));
    auto* vector2 =
        static_cast<Ixo_VectorChannel*>(loaded->GetChannel(vector->GetChannelIDIndexNr()));
    auto* matrix2 =
        static_cast<Ixo_MatrixChannel*>(loaded->GetChannel(matrix->GetChannelIDIndexNr()));
    ASSERT_TRUE(value2 && fallback2 && vector2 && matrix2);
    EXPECT_EQ(value2->GetFloat(), 3.25f);
    EXPECT_EQ(value2->GetDefaultFloat(), -1.0f);
    EXPECT_FALSE(value2->GetDefaultFloatSetting());
    EXPECT_EQ(fallback2->GetFloat(), -1.0f);
    EXPECT_TRUE(fallback2->GetDefaultFloatSetting());
    EXPECT_EQ(vector2->GetVector(), vector->GetVector());
    EXPECT_EQ(matrix2->GetMatrix(), turned);
    for (const std::string& text : sink.Texts())
        EXPECT_EQ(text.find("wrong size"), std::string::npos);
}

// A value block of the wrong size is refused with a message, the value stays
// as constructed, and the rest of the file still loads.
TEST_F(BasesTest, ValueBlocksOfTheWrongSizeAreRefused) {
    // The sizes miss the right one from both sides. A vector takes 3 floats or 12 bytes, so 4 and
    // 2 floats give 16 and 8; a matrix takes 16 floats or 64 bytes, so 17 gives 68.
    const struct {
        GUID type;
        const char* tag;
        int floats;
        const char* message;
    } cases[] = {
        {kFloatChannelGuid, "FVAL", 2,
         "Ixo_FloatChannel::LoadChannel: a value block has the wrong size"},
        {kFloatChannelGuid, "FDEF", 0,
         "Ixo_FloatChannel::LoadChannel: a value block has the wrong size"},
        {kVectorChannelGuid, "VVEC", 4,
         "Ixo_VectorChannel::LoadChannel: the vector block has the wrong size"},
        {kVectorChannelGuid, "VVEC", 2,
         "Ixo_VectorChannel::LoadChannel: the vector block has the wrong size"},
        {kMatrixChannelGuid, "MMAT", 17,
         "Ixo_MatrixChannel::LoadChannel: the matrix block has the wrong size"},
        {kMatrixChannelGuid, "MMAT", 1000,
         "Ixo_MatrixChannel::LoadChannel: the matrix block has the wrong size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag + std::to_string(c.floats));
        // Cases share message texts, so a message left from the previous case could satisfy the
        // search below.
        sink.messages.clear();
        Kry_ChannelGroup* source = engine.CreateNewGroup("Source", false, 0);
        // Created without children, so that the group holds just these two channels, at indices 0
        // and 1, matching the count of 2 written to the file.
        Kry_Channel* damaged = Create(c.type, false, source);
        auto* after = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid, false, source);
        ASSERT_TRUE(damaged && after);
        after->SetVector(D3DXVECTOR3(4, 5, 6));

        // The group file written by hand, so that the first channel's record
        // carries the damaged block in place of its own.
        const std::string file = install.Path() + "/damaged.cgr";
        {
            KryFileSaver saver(&engine);
            ASSERT_TRUE(saver.OpenSaveFile(file.c_str(), false));
            saver.SaveTag("KRYG");
            saver.SaveInt("CHCO", 2);
            for (Kry_Channel* channel : {damaged, static_cast<Kry_Channel*>(after)}) {
                unsigned char guid[16];
                GuidToBytes(channel->GetChannelType().typeGuid, guid);
                saver.SaveInt("CHIX", channel->GetChannelIDIndexNr());
                saver.SaveBlock("CHID", guid, 16);
                if (channel == damaged) {
                    // The qualified call bypasses virtual dispatch and writes only the Kry_Channel
                    // part of the record, leaving out the type's own value blocks.
                    channel->Kry_Channel::SaveChannel(saver);
                    // The filler 9 differs from every constructed value, so even a partly copied
                    // block would be noticed. For FDEF the vector is empty and the block has
                    // length 0.
                    std::vector<float> floats(c.floats, 9.0f);
                    saver.SaveBlock(c.tag, floats.data(), static_cast<DWORD>(floats.size() * 4));
                } else {
                    channel->SaveChannel(saver);
                }
            }
            saver.SaveTag("CBTD");
            // The file must be closed before the load below opens it.
            ASSERT_TRUE(saver.CloseSaveFile());
        }
        engine.DeleteChannelGroup(source->GetGroupIndex());

        Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
        // Loading still reports success, as a refused block does not fail the group.
        ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
        Kry_Channel* first = loaded->GetChannel(0);
        ASSERT_NE(first, nullptr);
        // The message names the channel, which kept its type's name.
        EXPECT_TRUE(sink.Contains(std::string(c.message) + " " + first->GetChannelName()))
            << ::testing::PrintToString(sink.Texts());
        if (c.type == kFloatChannelGuid) {
            EXPECT_EQ(static_cast<Ixo_FloatChannel*>(first)->GetFloat(), 0.0f);
            EXPECT_EQ(static_cast<Ixo_FloatChannel*>(first)->GetDefaultFloat(), 0.0f);
        } else if (c.type == kVectorChannelGuid) {
            EXPECT_EQ(static_cast<Ixo_VectorChannel*>(first)->GetVector(), D3DXVECTOR3(0, 0, 0));
        } else {
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            EXPECT_EQ(static_cast<Ixo_MatrixChannel*>(first)->GetMatrix(), identity);
        }
        // The second channel loads correctly only if the reader steps over the damaged block by
        // its stored length, up to 4000 bytes in the last case.
        auto* second = static_cast<Ixo_VectorChannel*>(loaded->GetChannel(1));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->GetVector(), D3DXVECTOR3(4, 5, 6));
        engine.DeleteChannelGroup(loaded->GetGroupIndex());
    }
}

} // namespace
