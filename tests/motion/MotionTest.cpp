// The motion channel through its real module: default children, the matrix
// it composes (checked against the composition written out as separate
// matrix products), look-at and parent handling, and per-frame caching.
#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "InstalledModules.h"
#include "Ixo_DX8_MotionChannel.h"
#include "Ixo_FloatChannel.h"

#include <cmath>
#include <numbers>

using namespace orvtest;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Absolute tolerance per element, for results that reach the same value by different arithmetic.
// Where a test expects an unchanged, neutral or reloaded value it uses EXPECT_EQ instead, without
// any tolerance.
constexpr float kTolerance = 1e-5f;

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// The matrices of the composition, element by element as the motion channel
// defines them.
D3DXMATRIX Ya(float a) {
    // Points are row vectors multiplied from the left, so (1, 0, 0) times Ya(pi/2) gives (cos, 0,
    // sin) = (0, 0, 1). The sines have the opposite sign to those of D3DXMatrixRotationY, so that
    // function cannot replace this one with the same angle.
    D3DXMATRIX m = Identity();
    m._11 = std::cos(a), m._13 = std::sin(a), m._31 = -std::sin(a), m._33 = std::cos(a);
    return m;
}
D3DXMATRIX Xb(float b) {
    // Again the opposite sense to D3DXMatrixRotationX: (0, 1, 0) at a quarter turn goes to (0,
    // cos, -sin) = (0, 0, -1).
    D3DXMATRIX m = Identity();
    m._22 = std::cos(b), m._23 = -std::sin(b), m._32 = std::sin(b), m._33 = std::cos(b);
    return m;
}
D3DXMATRIX Zc(float c) {
    // At a quarter turn (1, 0, 0) goes to (cos, -sin, 0) = (0, -1, 0), the reverse of
    // D3DXMatrixRotationZ.
    D3DXMATRIX m = Identity();
    m._11 = std::cos(c), m._12 = -std::sin(c), m._21 = std::sin(c), m._22 = std::cos(c);
    return m;
}
D3DXMATRIX Sc(const D3DXVECTOR3& s) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, s.x, s.y, s.z);
    return m;
}

// One set of inputs for both sides of a comparison: Feed puts it into a channel and Reference
// computes the expected matrix from it. The defaults equal the channel's neutral children, so a
// case names only what it changes. A null pointer means no link or no begin matrix; the matrices
// pointed at stay owned by the test.
struct Inputs {
    D3DXVECTOR3 position{0, 0, 0};
    D3DXVECTOR3 rotation{0, 0, 0};
    D3DXVECTOR3 size{1, 1, 1};
    const D3DXMATRIX* lookAt = nullptr;
    const D3DXMATRIX* parent = nullptr;
    const D3DXMATRIX* begin = nullptr;
};

// The composition product by product, with the look-at orientation as the
// inverse of the left-handed view matrix.
D3DXMATRIX Reference(const Inputs& in) {
    // Start from the plain translation; the fourth row holds the position because points are row
    // vectors.
    D3DXMATRIX m = Identity();
    m._41 = in.position.x, m._42 = in.position.y, m._43 = in.position.z;
    if (!in.lookAt) {
        // The leftmost factor acts first: size, bank (rotation.z) about Z, pitch (rotation.y)
        // about X, heading (rotation.x) about Y, then the translation. The parent comes last and
        // so turns, scales and moves the finished object.
        m = Sc(in.size) * Zc(in.rotation.z) * Xb(in.rotation.y) * Ya(in.rotation.x) * m;
        if (in.parent) m = m * *in.parent;
    } else {
        D3DXVECTOR3 eye = in.position;
        // With a look-at the parent acts on the eye point alone. Its turn and scale never reach
        // the orientation, which depends only on where the eye ends up and where the target is.
        if (in.parent) D3DXVec3TransformCoord(&eye, &in.position, in.parent);
        const D3DXVECTOR3 target(in.lookAt->_41, in.lookAt->_42, in.lookAt->_43);
        const D3DXVECTOR3 up(0, 1, 0);
        D3DXMATRIX view, orientation;
        D3DXMatrixLookAtLH(&view, &eye, &target, &up);
        // The view matrix takes world space to camera space, so its inverse holds the object's
        // axes in world space as rows, with row 3 pointing from the eye at the target.
        D3DXMatrixInverse(&orientation, nullptr, &view);
        // Only the bank is kept from the rotation; heading and pitch are replaced by the direction
        // to the target. The size stays leftmost so that it scales along the object's own axes.
        orientation = Sc(in.size) * (Zc(in.rotation.z) * orientation);
        // Copy the upper 3x3 block only. The fourth row is then set from the eye, already moved by
        // the parent.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = orientation.m[r][c];
        m._41 = eye.x, m._42 = eye.y, m._43 = eye.z;
    }
    // The begin matrix is the leftmost factor, so it acts on the points before size, rotation,
    // position and parent, in both branches.
    if (in.begin) m = *in.begin * m;
    return m;
}

// Compares all sixteen elements and names a failing one in the one-based way of the D3DX members:
// r = 3, c = 0 prints "element 41", which is _41.
void ExpectNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], kTolerance)
                << "element " << r + 1 << c + 1;
}

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance);
    EXPECT_NEAR(actual.y, expected.y, kTolerance);
    EXPECT_NEAR(actual.z, expected.z, kTolerance);
}

// The row index is zero-based: rows 0 to 2 are the object's axes including their scale, row 3 is
// its position. The fourth column is dropped.
D3DXVECTOR3 Row(const D3DXMATRIX& m, int row) {
    return D3DXVECTOR3(m.m[row][0], m.m[row][1], m.m[row][2]);
}

// Transforms as a point, so the translation counts. D3DXVec3TransformCoord also divides by w,
// which stays 1 for the affine matrices used here.
D3DXVECTOR3 Apply(const D3DXMATRIX& m, const D3DXVECTOR3& point) {
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &point, &m);
    return out;
}

// Builds motion channels from the installed module and feeds them their inputs. Because a channel
// composes its matrix once per frame, a test must finish its changes before the first GetMatrix of
// a frame, or call NextFrame before it expects to see them.
class MotionTest : public InstalledModulesTest {
protected:
    // Returns a value, so it can only use EXPECT; a fatal ASSERT needs a void function. Callers
    // therefore check the pointer themselves before using it.
    Ixo_DX8_MotionChannel* NewMotion(bool withChildren = true) {
        auto* motion = CreateAs<Ixo_DX8_MotionChannel>(kMotionChannelGuid, withChildren);
        EXPECT_NE(motion, nullptr);
        return motion;
    }
    // Gives the matrix channel its value before it is linked, so the motion channel finds it on
    // its first evaluation.
    Ixo_MatrixChannel* NewMatrix(const D3DXMATRIX& value) {
        auto* channel = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid);
        EXPECT_NE(channel, nullptr);
        if (channel) channel->SetMatrix(value);
        return channel;
    }
    // Sets the vectors, links a look-at and a parent channel and sets the begin
    // matrix as the inputs ask.
    void Feed(Ixo_DX8_MotionChannel* motion, const Inputs& in) {
        using M = Ixo_DX8_MotionChannel;
        // These three calls need the default children, so Feed must not be given a motion made by
        // NewMotion(false), whose vector links are empty.
        motion->GetPosition()->SetVector(in.position);
        motion->GetRotation()->SetVector(in.rotation);
        motion->GetScale()->SetVector(in.size);
        if (in.lookAt) {
            // SetChild answers the position it linked at, or -1 when it refuses, so equality with
            // the requested link proves the child went where it was asked to go. A failed ASSERT
            // leaves only Feed; the calling test goes on.
            ASSERT_EQ(motion->SetChild(NewMatrix(*in.lookAt), -1, M::kLookAtLink), M::kLookAtLink);
        }
        if (in.parent) {
            ASSERT_EQ(motion->SetChild(NewMatrix(*in.parent), -1, M::kParentLink), M::kParentLink);
        }
        if (in.begin) motion->SetBeginMatrix(*in.begin);
    }
};

TEST_F(MotionTest, ModuleCreatesTheChannelWithNeutralDefaultChildren) {
    Ixo_DX8_MotionChannel* motion = NewMotion();
    ASSERT_NE(motion, nullptr);
    // The type's base is the matrix channel, which is what lets a motion channel be linked where a
    // matrix is wanted, for example as another motion's parent.
    ChannelType type = motion->GetChannelType();
    EXPECT_STREQ(type.name, "DX8 Motion");
    EXPECT_EQ(type.typeGuid, kMotionChannelGuid);
    EXPECT_EQ(type.baseTypeGuid, kMatrixChannelGuid);
    EXPECT_EQ(type.versionInfo[0], 1);
    EXPECT_EQ(type.versionInfo[1], 43);
    EXPECT_EQ(type.versionInfo[2], 1);
    EXPECT_STREQ(motion->GetChannelName(), "DX8 Motion");

    // The count covers declared link positions, filled or not: three vectors plus the look-at and
    // parent positions, which start empty.
    ASSERT_EQ(motion->GetChildCount(), 5);
    const struct {
        Ixo_VectorChannel* child;
        const char* name;
        D3DXVECTOR3 value;
    } defaults[] = {{motion->GetPosition(), "Position Vector", {0, 0, 0}},
                    {motion->GetRotation(), "Rotation Vector", {0, 0, 0}},
                    {motion->GetScale(), "Size Vector", {1, 1, 1}}};
    // The size must start at (1, 1, 1), since zeros would collapse every point onto the position.
    // Each child must also belong to the fixture's group, not just be reachable through its link.
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.name);
        ASSERT_NE(d.child, nullptr);
        EXPECT_EQ(d.child->GetChannelType().typeGuid, kVectorChannelGuid);
        EXPECT_STREQ(d.child->GetChannelName(), d.name);
        EXPECT_EQ(d.child->GetChannelGroup(), group);
        EXPECT_EQ(d.child->GetVector(), d.value);
    }
    EXPECT_EQ(motion->GetLookAt(), nullptr);
    EXPECT_EQ(motion->GetParent(), nullptr);
    EXPECT_EQ(motion->GetMatrix(), Identity());
}

TEST_F(MotionTest, WithoutChildrenTheMatrixIsTheIdentity) {
    Ixo_DX8_MotionChannel* motion = NewMotion(false);
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->GetChildCount(), 5); // the positions are declared, all empty
    D3DXMATRIX junk;
    D3DXMatrixTranslation(&junk, 4, 5, 6);
    motion->SetMatrix(junk); // whatever was stored is replaced
    EXPECT_EQ(motion->GetMatrix(), Identity());
    // Must cope with all five positions empty; a vector pointer used unchecked here would be null.
    // The next frame then forces a new composition, which again has to fall back to the identity.
    motion->OneTimeInitialize(); // nothing linked: nothing to set
    NextFrame();
    EXPECT_EQ(motion->GetMatrix(), Identity());
}

TEST_F(MotionTest, MapsPointsAsRotationSizeAndPositionSay) {
    // The combined cases tell the orders apart. Size 2 and then position 5 takes x = 1 to 2 + 5 =
    // 7; the other order would give 12. In the last case (1, 0, 0) becomes (2, 0, 0), turns to (0,
    // 0, 2) and moves to (0, 0, 5).
    const struct {
        const char* what;
        Inputs in;
        D3DXVECTOR3 point, expected;
    } cases[] = {
        {"pitch a quarter turn", {.rotation = {0, kPi / 2, 0}}, {0, 1, 0}, {0, 0, -1}},
        {"heading a quarter turn", {.rotation = {kPi / 2, 0, 0}}, {1, 0, 0}, {0, 0, 1}},
        {"bank a quarter turn", {.rotation = {0, 0, kPi / 2}}, {1, 0, 0}, {0, -1, 0}},
        {"scale before translation",
         {.position = {5, 0, 0}, .size = {2, 1, 1}},
         {1, 0, 0},
         {7, 0, 0}},
        {"scale, then rotation, then translation",
         {.position = {0, 0, 3}, .rotation = {kPi / 2, 0, 0}, .size = {2, 1, 1}},
         {1, 0, 0},
         {0, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new channel for each case, because all cases run in one frame and a channel already
        // asked would keep its earlier matrix.
        Ixo_DX8_MotionChannel* motion = NewMotion();
        ASSERT_NE(motion, nullptr);
        Feed(motion, c.in);
        ExpectNear(Apply(motion->GetMatrix(), c.point), c.expected);
    }
}

TEST_F(MotionTest, MatrixEqualsTheCompositionOfItsParts) {
    // Uneven scales, a general rotation and a shear are used because they do not commute, so
    // factors multiplied in the wrong order change the result instead of cancelling out.
    D3DXMATRIX parent, turn, lookAt, begin, shear = Identity();
    D3DXMatrixRotationYawPitchRoll(&turn, 0.3f, -1.1f, 0.6f);
    D3DXMatrixTranslation(&parent, -2, 10, 4);
    // The right-hand side still reads the translation set above; the result scales, then turns,
    // then moves.
    parent = Sc({1.5f, 0.5f, 2}) * turn * parent;
    D3DXMatrixTranslation(&lookAt, 7, -3, 12);
    // With _21 = 0.4 a point gains 0.4 times its y in x. The begin matrix then takes (0, 1, 0) to
    // (0.4, 1, 0) and on to (0.4, 2, 0).
    shear._21 = 0.4f;
    D3DXMatrixTranslation(&begin, 0, 1, 0);
    begin = shear * begin;

    const Inputs base{.position = {1, 2, 3}, .rotation = {0.4f, -0.9f, 2.2f}, .size = {2, 3, 0.5f}};
    using Optional = const D3DXMATRIX*;
    // Optional() is a null pointer, so the three loops run through all eight combinations of
    // look-at, parent and begin matrix.
    for (Optional withLookAt : {Optional(), Optional(&lookAt)})
        for (Optional withParent : {Optional(), Optional(&parent)})
            for (Optional withBegin : {Optional(), Optional(&begin)}) {
                SCOPED_TRACE(::testing::Message() << "look-at " << !!withLookAt << ", parent "
                                                  << !!withParent << ", begin " << !!withBegin);
                Inputs in = base;
                in.lookAt = withLookAt, in.parent = withParent, in.begin = withBegin;
                // A new channel starts without links or a begin matrix, so nothing from the
                // previous combination carries over.
                Ixo_DX8_MotionChannel* motion = NewMotion();
                ASSERT_NE(motion, nullptr);
                Feed(motion, in);
                ExpectNear(motion->GetMatrix(), Reference(in));
            }
}

TEST_F(MotionTest, ParentMovesTheObjectButDoesNotTurnALookingObject) {
    D3DXMATRIX lift, turnAndLift;
    D3DXMatrixTranslation(&lift, 0, 10, 0);
    D3DXMatrixRotationY(&turnAndLift, 0.7f);
    // Turn first, lift second. A point on the Y axis is not moved by the turn, so (0, 2, 0) lands
    // at (0, 12, 0) under both parents.
    turnAndLift = turnAndLift * lift;
    D3DXMATRIX target;
    D3DXMatrixTranslation(&target, 6, -1, 9);
    const D3DXVECTOR3 position(0, 2, 0); // on the parent's turning axis

    Ixo_DX8_MotionChannel* plain = NewMotion();
    ASSERT_NE(plain, nullptr);
    Feed(plain, {.position = {3, 2, 1}, .parent = &lift});
    ExpectNear(Row(plain->GetMatrix(), 3), D3DXVECTOR3(3, 12, 1));

    Ixo_DX8_MotionChannel* lifted = NewMotion();
    Ixo_DX8_MotionChannel* turned = NewMotion();
    ASSERT_TRUE(lifted && turned);
    Feed(lifted, {.position = position, .lookAt = &target, .parent = &lift});
    Feed(turned, {.position = position, .lookAt = &target, .parent = &turnAndLift});
    const D3DXMATRIX a = lifted->GetMatrix(), b = turned->GetMatrix();
    ExpectNear(Row(a, 3), D3DXVECTOR3(0, 12, 0));
    // Both eyes are at the same place, so the matrices can only agree if the parent's 0.7 turn is
    // left out of the orientation.
    ExpectNear(b, a);
    // +Z points from the eye at the target.
    D3DXVECTOR3 toTarget(6, -13, 9);
    // Target (6, -1, 9) minus eye (0, 12, 0) gives (6, -13, 9). The size is 1, so the third row
    // must have unit length.
    D3DXVec3Normalize(&toTarget, &toTarget);
    ExpectNear(Row(a, 2), toTarget);
}

TEST_F(MotionTest, DegenerateLookAtGivesAProperRotation) {
    // Here the usual cross products fail: a zero direction, a direction parallel to the up vector,
    // or a length whose square (1e60) overflows a float. The expected axes still form a
    // right-angled, unmirrored set; for the target above, x cross y = (1, 0, 0) x (0, 0, -1) = (0,
    // 1, 0) = z.
    const struct {
        const char* what;
        D3DXVECTOR3 target;
        D3DXVECTOR3 x, y, z;
    } cases[] = {
        {"target on the eye", {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"target straight above", {1, 9, 3}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {"target straight below", {1, -9, 3}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {"target too far for a float", {1e30f, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        D3DXMATRIX target;
        D3DXMatrixTranslation(&target, c.target.x, c.target.y, c.target.z);
        Ixo_DX8_MotionChannel* motion = NewMotion();
        ASSERT_NE(motion, nullptr);
        Feed(motion, {.position = {1, 2, 3}, .size = {2, 2, 2}, .lookAt = &target});
        const D3DXMATRIX m = motion->GetMatrix();
        // Size 2 doubles each axis row, which shows the scale survives the fallback, while the
        // position row stays unscaled.
        ExpectNear(Row(m, 0), c.x * 2);
        ExpectNear(Row(m, 1), c.y * 2);
        ExpectNear(Row(m, 2), c.z * 2);
        ExpectNear(Row(m, 3), D3DXVECTOR3(1, 2, 3));
    }
}

TEST_F(MotionTest, ComputesOncePerFrame) {
    Ixo_DX8_MotionChannel* motion = NewMotion();
    ASSERT_NE(motion, nullptr);
    motion->GetPosition()->SetVector(D3DXVECTOR3(1, 0, 0));
    // Kept as a copy, so the comparison below is against the value as it was before the position
    // changed.
    const D3DXMATRIX first = motion->GetMatrix();
    motion->GetPosition()->SetVector(D3DXVECTOR3(2, 0, 0));
    EXPECT_EQ(motion->GetMatrix(), first);
    NextFrame();
    EXPECT_EQ(motion->GetMatrix()._41, 2.0f);
}

TEST_F(MotionTest, SecondBeginMatrixReplacesTheFirst) {
    Ixo_DX8_MotionChannel* motion = NewMotion();
    ASSERT_NE(motion, nullptr);
    motion->GetPosition()->SetVector(D3DXVECTOR3(0, 0, 5));
    D3DXMATRIX first, second;
    D3DXMatrixTranslation(&first, 100, 0, 0);
    D3DXMatrixScaling(&second, 3, 3, 3);
    // Were the two combined, the 100 would show in x. With the second alone (1, 1, 1) scales to
    // (3, 3, 3) and the position adds 5 to z, giving (3, 3, 8); scaling after the position would
    // give z = 18.
    motion->SetBeginMatrix(first);
    motion->SetBeginMatrix(second);
    ExpectNear(Apply(motion->GetMatrix(), D3DXVECTOR3(1, 1, 1)), D3DXVECTOR3(3, 3, 8));
}

TEST_F(MotionTest, ParentsThatFormACycleStillAnswer) {
    Ixo_DX8_MotionChannel* a = NewMotion();
    Ixo_DX8_MotionChannel* b = NewMotion();
    ASSERT_TRUE(a && b);
    a->GetPosition()->SetVector(D3DXVECTOR3(1, 0, 0));
    b->GetPosition()->SetVector(D3DXVECTOR3(0, 1, 0));
    // Asking a leads to b, and b asks a again while a is still composing, so a has to answer with
    // what it already holds or the calls would never end. The order of the questions below
    // matters: the channel asked first gets both offsets.
    ASSERT_EQ(a->SetChild(b, -1, Ixo_DX8_MotionChannel::kParentLink),
              Ixo_DX8_MotionChannel::kParentLink);
    ASSERT_EQ(b->SetChild(a, -1, Ixo_DX8_MotionChannel::kParentLink),
              Ixo_DX8_MotionChannel::kParentLink);
    // b sees a's matrix from before this frame (the identity), a sees b's new one.
    ExpectNear(Row(a->GetMatrix(), 3), D3DXVECTOR3(1, 1, 0));
    ExpectNear(Row(b->GetMatrix(), 3), D3DXVECTOR3(0, 1, 0));
}

TEST_F(MotionTest, LinkPositionsAcceptOnlyTheirValueFamily) {
    Ixo_DX8_MotionChannel* motion = NewMotion(false);
    ASSERT_NE(motion, nullptr);
    Kry_Channel* value = Create(kFloatChannelGuid);
    Kry_Channel* vector = Create(kVectorChannelGuid);
    Kry_Channel* matrix = Create(kMatrixChannelGuid);
    Kry_Channel* otherMotion = Create(kMotionChannelGuid, false);
    ASSERT_TRUE(value && vector && matrix && otherMotion);
    using M = Ixo_DX8_MotionChannel;
    // The motion was made without children, so no default is in the way. The vector is refused as
    // a parent although it was just accepted as the size, and another motion passes as a parent
    // because its base type is the matrix channel.
    const struct {
        Kry_Channel* child;
        int position;
        int result;
    } cases[] = {
        {value, M::kPositionLink, -1},
        {matrix, M::kRotationLink, -1},
        {vector, M::kSizeLink, M::kSizeLink},
        {vector, M::kParentLink, -1},
        {matrix, M::kLookAtLink, M::kLookAtLink},
        {otherMotion, M::kParentLink, M::kParentLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(motion->SetChild(c.child, -1, c.position), c.result);
    }
}

TEST_F(MotionTest, DeclaresTheMatrixTypeAsADependency) {
    Ixo_DX8_MotionChannel* motion = NewMotion(false);
    ASSERT_NE(motion, nullptr);
    Kry_List dependencies;
    channelInternal.GetChannelDepenency(motion, &dependencies);
    bool motionListed = false, matrixListed = false;
    // Only presence is tested, so the order of the records, duplicates and further types do not
    // matter. Each record is deleted here once both comparisons have read it.
    for (int i = 0; i < dependencies.GetItemCount(); ++i) {
        auto* record = ListItem<ChannelDependency>(dependencies, i);
        motionListed |= record && record->type == kMotionChannelGuid;
        matrixListed |= record && record->type == kMatrixChannelGuid;
        delete record;
    }
    EXPECT_TRUE(motionListed);
    EXPECT_TRUE(matrixListed);
}

// The channel's record is the matrix channel's; its children come back
// through the base record's links, with their own vector records.
TEST_F(MotionTest, SavedAndLoadedBackItGivesTheSameMatrix) {
    D3DXMATRIX parent;
    D3DXMatrixRotationYawPitchRoll(&parent, 0.5f, 0.25f, -0.75f);
    parent._41 = 3, parent._42 = -4, parent._43 = 5;
    Ixo_DX8_MotionChannel* motion = NewMotion();
    ASSERT_NE(motion, nullptr);
    Feed(motion, {.position = {1, 2, 3},
                  .rotation = {0.3f, 1.2f, -0.4f},
                  .size = {2, 1, 0.5f},
                  .parent = &parent});
    // Taken before saving, as the value the reloaded channel has to reproduce.
    const D3DXMATRIX saved = motion->GetMatrix();

    const std::string file = install.Path() + "/motion.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    // The index is the channel's identity across the file: the loaded group answers to the same
    // number. The cast itself checks nothing; the type GUID is compared below.
    auto* again =
        static_cast<Ixo_DX8_MotionChannel*>(loaded->GetChannel(motion->GetChannelIDIndexNr()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetChannelType().typeGuid, kMotionChannelGuid);
    ASSERT_TRUE(again->GetPosition() && again->GetRotation() && again->GetScale());
    EXPECT_STREQ(again->GetRotation()->GetChannelName(), "Rotation Vector");
    ASSERT_NE(again->GetParent(), nullptr);
    EXPECT_EQ(again->GetLookAt(), nullptr);
    // A new frame makes the loaded channel compose from its loaded children instead of answering
    // with a stored matrix. The comparison is exact, so the vectors and the parent must come back
    // without rounding.
    NextFrame();
    EXPECT_EQ(again->GetMatrix(), saved);
}

// A scene as a player runs it: a group file whose start channel is a motion
// channel carried by another motion channel and looking at a matrix channel,
// loaded through the engine and evaluated frame by frame.
TEST_F(MotionTest, GroupFileOfMotionsEvaluatesPerFrame) {
    Kry_ChannelGroup* scene = engine.CreateNewGroup("Scene", false, 0);
    auto* carrier = CreateAs<Ixo_DX8_MotionChannel>(kMotionChannelGuid, true, scene);
    auto* rider = CreateAs<Ixo_DX8_MotionChannel>(kMotionChannelGuid, true, scene);
    D3DXMATRIX world, target;
    D3DXMatrixTranslation(&world, 0, 0, 100);
    D3DXMatrixTranslation(&target, 0, 1, 110);
    auto* worldChannel = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid, true, scene);
    auto* targetChannel = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid, true, scene);
    ASSERT_TRUE(carrier && rider && worldChannel && targetChannel);
    worldChannel->SetMatrix(world);
    targetChannel->SetMatrix(target);
    carrier->GetPosition()->SetVector(D3DXVECTOR3(10, 0, 0));
    carrier->GetRotation()->SetVector(D3DXVECTOR3(kPi / 2, 0, 0));
    rider->GetPosition()->SetVector(D3DXVECTOR3(0, 1, 0));
    using M = Ixo_DX8_MotionChannel;
    // The chain is rider, carrier, world: asking the rider for its matrix pulls the others in
    // through the parent links.
    ASSERT_EQ(carrier->SetChild(worldChannel, -1, M::kParentLink), M::kParentLink);
    ASSERT_EQ(rider->SetChild(carrier, -1, M::kParentLink), M::kParentLink);
    ASSERT_EQ(rider->SetChild(targetChannel, -1, M::kLookAtLink), M::kLookAtLink);
    scene->SetStartChannel(rider->GetChannelIDIndexNr());
    const std::string file = install.Path() + "/scene.cgr";
    ASSERT_TRUE(scene->SaveChannelGroup(file.c_str()));
    // The indices are read while the channels still exist; after the group is deleted carrier and
    // rider must not be used.
    const int carrierIndex = carrier->GetChannelIDIndexNr();
    const int riderIndex = rider->GetChannelIDIndexNr();
    engine.DeleteChannelGroup(scene->GetGroupIndex());

    Kry_ChannelGroup* loaded = engine.LoadChannelGroup(file.c_str(), nullptr);
    ASSERT_NE(loaded, nullptr);
    auto* carrier2 = static_cast<M*>(loaded->GetChannel(carrierIndex));
    auto* rider2 = static_cast<M*>(loaded->GetChannel(riderIndex));
    ASSERT_TRUE(carrier2 && rider2);

    // One frame: the engine raises its count, the group calls its start channel.
    auto frame = [&] {
        // The count has to rise first, or the start channel would still count as computed and keep
        // the old matrix.
        NextFrame();
        loaded->CallStartChannel();
    };
    frame();
    // The carrier sits at (10, 0, 100), turned; the rider's eye is one above it
    // and it looks at the target 10 ahead along +Z, a little up.
    const D3DXMATRIX first = rider2->GetMatrix();
    // The carrier's position (10, 0, 0) moved by the world gives (10, 0, 100). The rider's offset
    // (0, 1, 0) lies on the turning axis, so the quarter turn leaves it alone and the eye is (10,
    // 1, 100).
    ExpectNear(Row(first, 3), D3DXVECTOR3(10, 1, 100));
    // Target (0, 1, 110) minus eye (10, 1, 100). After the carrier moves to x = -10 the same
    // subtraction gives (10, 0, 10).
    D3DXVECTOR3 ahead(-10, 0, 10);
    D3DXVec3Normalize(&ahead, &ahead);
    ExpectNear(Row(first, 2), ahead);

    carrier2->GetPosition()->SetVector(D3DXVECTOR3(-10, 0, 0));
    EXPECT_EQ(rider2->GetMatrix(), first); // the frame's value stays
    frame();
    ExpectNear(Row(rider2->GetMatrix(), 3), D3DXVECTOR3(-10, 1, 100));
    ahead = D3DXVECTOR3(10, 0, 10);
    D3DXVec3Normalize(&ahead, &ahead);
    ExpectNear(Row(rider2->GetMatrix(), 2), ahead);
}

} // namespace
