// Channels live in the core's channel store rather than on the heap. Whatever
// their size and alignment, and however they are made and destroyed, every
// channel must keep room of its own: no two live channels may share a byte,
// and a freed block must not be handed out to a larger class.
#include "ChannelStore.h"
#include "GraphFixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace orvtest;

namespace {

// A channel whose own data fills `Bytes` bytes, marked with a pattern that
// tells whether another object wrote over it.
template <std::size_t Bytes> class Padded : public Kry_Channel {
public:
    explicit Padded(unsigned char mark) : mark_(mark) {
        for (std::size_t i = 0; i < Bytes; ++i)
            payload_[i] = static_cast<unsigned char>(mark + i);
    }
    bool Intact() const {
        for (std::size_t i = 0; i < Bytes; ++i)
            if (payload_[i] != static_cast<unsigned char>(mark_ + i)) return false;
        return true;
    }

private:
    unsigned char mark_;
    unsigned char payload_[Bytes];
};

class alignas(256) OverAligned : public Kry_Channel {
public:
    unsigned char payload[40] = {};
};

struct Made {
    Kry_Channel* channel;
    std::function<bool()> intact;
};

template <std::size_t Bytes> Made Make(unsigned char mark) {
    auto* channel = new Padded<Bytes>(mark);
    return {channel, [channel] { return channel->Intact(); }};
}

TEST(ChannelStoreTest, ChannelsOfEverySizeKeepRoomsOfTheirOwn) {
    // Sizes on both sides of a cache line, one line apart and beyond what the store
    // keeps in chunks; made, freed and made again in a mixed order.
    using Maker = Made (*)(unsigned char);
    const Maker makers[] = {Make<1>,   Make<20>,  Make<60>,   Make<64>,   Make<100>,
                            Make<200>, Make<700>, Make<1900>, Make<2100>, Make<5000>};
    std::mt19937 random(7);
    std::vector<Made> alive;
    for (int round = 0; round < 2000; ++round) {
        const bool free = !alive.empty() && random() % 3 == 0;
        if (free) {
            std::size_t at = random() % alive.size();
            ASSERT_TRUE(alive[at].intact()) << "round " << round;
            delete alive[at].channel;
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            Made made = makers[random() % std::size(makers)](static_cast<unsigned char>(round));
            // Every channel starts on a cache line.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.channel) % 64, 0u);
            alive.push_back(std::move(made));
        }
    }
    for (Made& made : alive) {
        EXPECT_TRUE(made.intact());
        delete made.channel;
    }
}

TEST(ChannelStoreTest, AClassAlignedBeyondACacheLineGetsItsAlignment) {
    std::vector<std::unique_ptr<OverAligned>> made;
    for (int i = 0; i < 8; ++i) {
        made.push_back(std::make_unique<OverAligned>());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.back().get()) % 256, 0u);
    }
    auto* nothrow = new (std::nothrow) OverAligned();
    ASSERT_NE(nothrow, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(nothrow) % 256, 0u);
    delete nothrow;
}

TEST(ChannelStoreTest, ChannelsDestroyedThroughTheirBaseGiveBackTheirWholeRoom) {
    // The module factory's form (new without exceptions) and destruction through
    // DllInterface, as the engine does it: the size given back is the whole object's, so
    // a later channel of that size never overlaps one alive.
    std::vector<Made> alive;
    for (int i = 0; i < 64; ++i) {
        auto* channel = new (std::nothrow) Padded<300>(static_cast<unsigned char>(i));
        ASSERT_NE(channel, nullptr);
        alive.push_back({channel, [channel] { return channel->Intact(); }});
    }
    for (std::size_t i = 0; i < alive.size(); i += 2)
        delete static_cast<DllInterface*>(alive[i].channel);
    std::vector<Made> again;
    for (int i = 0; i < 32; ++i)
        again.push_back(Make<300>(static_cast<unsigned char>(100 + i)));
    for (std::size_t i = 1; i < alive.size(); i += 2) {
        EXPECT_TRUE(alive[i].intact()) << i;
        delete alive[i].channel;
    }
    for (Made& made : again) {
        EXPECT_TRUE(made.intact());
        delete made.channel;
    }
}

// A channel with a list position and room of `Bytes` bytes after its base.
template <std::size_t Bytes> class Parent : public Kry_Channel {
public:
    Parent() {
        SetChildCreationCount(1);
        SetChildCreateType(ListPosition(), 0);
    }
    unsigned char payload[Bytes] = {};
};

// A channel that holds another as a member, and one that is a channel's second base.
struct Holder : public Parent<8> {
    Parent<8> inner;
};
struct Other {
    virtual ~Other() = default;
    char bytes[24] = {};
};
struct SecondBase : public Other, public Parent<8> {};

TEST(ChannelStoreTest, EveryWayOfMakingAChannelGivesItsChildrenARecordOfTheirOwn) {
    // What the core keeps beside a channel (its resolved children, here) comes with the
    // channel's room when the store made the channel, and from elsewhere when the channel
    // lives on the stack, inside another object, behind another base or is too large for the
    // store. Each channel links children of its own, in creation order mixed with deletions;
    // two records shared, or one taken from freed room, would show another's children.
    Holder held;
    Parent<8> onStack;
    std::vector<std::unique_ptr<Kry_Channel>> owned;
    std::vector<Kry_Channel*> parents = {&held, &held.inner, &onStack};
    auto make = [&](auto* channel) {
        owned.emplace_back(channel);
        parents.push_back(channel);
    };
    for (int round = 0; round < 3; ++round) {
        make(new Parent<8>());
        make(new Parent<600>());
        make(new Parent<3000>());
        make(new (std::nothrow) Parent<100>());
        make(new SecondBase());
    }
    // Children made after their parents, each parent's own.
    std::vector<std::vector<std::unique_ptr<Parent<8>>>> children(parents.size());
    auto link = [&](std::size_t p) {
        children[p].clear();
        for (int k = 0; k < 3; ++k) {
            children[p].push_back(std::make_unique<Parent<8>>());
            ASSERT_GE(parents[p]->SetChild(children[p].back().get(), -1, 0), 0);
        }
    };
    auto check = [&](const char* when) {
        for (std::size_t p = 0; p < parents.size(); ++p) {
            if (!parents[p]) continue;
            ASSERT_EQ(parents[p]->GetChildCount(), 4) << when << ", parent " << p;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(parents[p]->GetChild(k), children[p][k].get())
                    << when << ", parent " << p << ", child " << k;
        }
    };
    for (std::size_t p = 0; p < parents.size(); ++p)
        link(p);
    check("linked");
    // Every other parent made by new goes, and new ones take the freed rooms.
    for (std::size_t p = 3; p < parents.size(); p += 2) {
        auto found = std::find_if(owned.begin(), owned.end(),
                                  [&](auto& o) { return o.get() == parents[p]; });
        owned.erase(found);
        parents[p] = nullptr;
        children[p].clear();
    }
    check("half deleted");
    const std::size_t before = parents.size();
    for (int round = 0; round < 3; ++round) {
        auto* holder = new Holder();
        make(holder);
        parents.push_back(&holder->inner);
        make(new Parent<8>());
        make(new Parent<600>());
        make(new SecondBase());
    }
    children.resize(parents.size());
    for (std::size_t p = before; p < parents.size(); ++p)
        link(p);
    check("made again");
}

TEST(ChannelStoreTest, AGraphLargerThanTheFirstChunksKeepsEveryChannelsChildren) {
    // The first chunks of every size are slices of regions shared by all sizes; past the
    // first megabyte of a size, the store takes chunks of huge pages of its own. The records
    // beside the channels must come with them in both, for channels of three sizes made in
    // turn (192, 256 and 384-byte rooms, 5 MB in all).
    constexpr int kChannels = 7000;
    std::vector<std::unique_ptr<Kry_Channel>> parents, children;
    auto make = [](int kind) -> Kry_Channel* {
        switch (kind % 3) {
        case 0:
            return new Parent<8>();
        case 1:
            return new Parent<72>();
        default:
            return new Parent<200>();
        }
    };
    for (int i = 0; i < kChannels; ++i) {
        parents.emplace_back(make(i));
        children.emplace_back(make(i + 1));
        ASSERT_GE(parents.back()->SetChild(children.back().get(), -1, 0), 0);
    }
    for (int i = 0; i < kChannels; ++i)
        ASSERT_EQ(parents[i]->GetChild(0), children[i].get()) << i;
}

} // namespace

TEST(ChannelStoreTest, ChannelTypesAreSharedOnlyWhenEveryFieldIsEqual) {
    // Module types differ in any field: a name, a version, a GUID, the reserved values
    // (stored in files too). Each must come back as it was given.
    ChannelType first = ChannelType::Zeroed();
    first.SetName("Float");
    first.typeGuid = TestChannel::TypeA();
    first.versionInfo[1] = kChannelInterfaceVersion;
    auto changed = [&](auto change) {
        ChannelType type = first;
        change(type);
        return type;
    };
    const std::vector<ChannelType> types = {
        first,
        changed([](ChannelType& t) { t.SetName("Floats"); }),
        changed([](ChannelType& t) { t.typeGuid = TestChannel::TypeB(); }),
        changed([](ChannelType& t) { t.baseTypeGuid = TestChannel::ValueType(); }),
        changed([](ChannelType& t) { t.versionInfo[2] = 1; }),
        changed([](ChannelType& t) { t.reserved = 3; }),
        changed([](ChannelType& t) { t.reservedByte = 1; }),
    };
    std::vector<const ChannelType*> shared;
    for (const ChannelType& type : types) {
        const ChannelType* record = channel_store::SharedType(type);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::memcmp(record, &type, sizeof type), 0);
        for (const ChannelType* other : shared)
            EXPECT_NE(record, other);
        shared.push_back(record);
    }
    // An equal record, made apart from the first, is the same shared one.
    ChannelType again = changed([](ChannelType&) {});
    EXPECT_EQ(channel_store::SharedType(again), shared[0]);
}
