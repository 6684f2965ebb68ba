#pragma once
// The graphics channels' test fixture: an engine running from a temporary
// installation (every staged module), with a headless window as the engine
// window and a null device whose fault plan lets a test make creation and
// resets fail. The clock is fixed, so that restore throttling is exact.
#include "InstalledModules.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Time.h"
#include "UniqueDirectGraphics.h"
#include "Window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvtest {

// What the channels talk to: the window and the device factory. A base of the
// fixture, so that both outlive the engine and the channels it releases.
struct DeviceSetup {
    explicit DeviceSetup(D3DBackend backend = D3DBackend::Null) {
        UseFixedTickCount(100000);
        SetDirect3DFactory([faults = plan, backend](UINT sdkVersion) -> IDirect3D8* {
            return sdkVersion == 220 ? CreateDirect3D8(backend, faults) : nullptr;
        });
    }
    ~DeviceSetup() {
        SetDirect3DFactory({});
        UseSystemTickCount();
    }
    DeviceSetup(const DeviceSetup&) = delete;
    DeviceSetup& operator=(const DeviceSetup&) = delete;

    std::shared_ptr<D3DFaultPlan> plan = std::make_shared<D3DFaultPlan>();
    PlatformWindow window{320, 200};
};

class GraphicsChannelTest : public DeviceSetup, public InstalledModulesTest {
protected:
    explicit GraphicsChannelTest(D3DBackend backend = D3DBackend::Null) : DeviceSetup(backend) {
        ext->SetWindowHandle(&window);
    }

    // The engine's direct graphics channel, created on first use.
    Ixo_DX8_DirectGraphicsChannel* DirectGraphics() { return GetUniqueDirectGraphics(&engine); }

    // The pixel at (x, y) of the window's last presented frame, without its unused byte.
    std::uint32_t Pixel(int x, int y) const {
        return window.GetLastFrame()[static_cast<std::size_t>(y * window.GetLastFrameWidth() + x)] &
               0xFFFFFFu;
    }

    // The texts of the messages of one kind since the last call, in order.
    std::vector<std::string> TakeMessages(int type) {
        std::vector<std::string> texts;
        for (std::size_t i = seen_; i < sink.messages.size(); ++i)
            if (sink.messages[i].type == type) texts.push_back(sink.messages[i].text);
        seen_ = sink.messages.size();
        return texts;
    }

private:
    std::size_t seen_ = 0;
};

} // namespace orvtest
