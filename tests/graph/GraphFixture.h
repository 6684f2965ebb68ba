#pragma once
// An engine with a settings store of its own and a message recorder, for
// tests that build graphs from test channels.
#include "ChannelInternal.h"
#include "Engine.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_ChannelGroup.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

class GraphTest : public ::testing::Test {
protected:
    GraphTest() { globalEngine = &engine; }
    ~GraphTest() override {
        engine.interfaceExt->Release();
        globalEngine = nullptr;
    }

    // A channel of `type` added to `group`.
    orvtest::TestChannel* Add(Kry_ChannelGroup* group, GUID type = orvtest::TestChannel::TypeA(),
                              GUID base = GUID_NULL) {
        auto* channel = new orvtest::TestChannel(type, base);
        group->AddChannel(channel);
        return channel;
    }

    orvtest::ScopedRegistry registry;
    orvtest::RecordingSink sink;
    EngineInterface engine;
    EngineInterfaceExt* ext = engine.interfaceExt;
};
