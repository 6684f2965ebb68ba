#pragma once
// A Direct3D object and device that pass every call on to the software backend and note the
// draws, transforms and texture stage states they were asked for, so that tests can count what a
// channel drew without reading pixels.
#include "d3d8.h"

#include <memory>
#include <vector>

namespace orvtest {

struct RecordedDraw {
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    bool indexed;
    UINT vertexCount; // the vertex range of an indexed draw
};

struct RecordedTransform {
    D3DTRANSFORMSTATETYPE state;
    D3DMATRIX matrix;
};

struct RecordedStageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};

// What every recording device of a test writes to; the test keeps it.
struct DeviceRecord {
    std::vector<RecordedDraw> draws;
    std::vector<RecordedTransform> transforms;
    std::vector<RecordedStageState> stageStates;
    IDirect3DDevice8* lastDevice = nullptr; // the newest recording device, not owned
};

// Installs a Direct3D factory whose objects wrap the software backend with `faults` and
// record into `record`; the default factory comes back when the guard goes.
class RecordingFactoryGuard {
public:
    RecordingFactoryGuard(std::shared_ptr<DeviceRecord> record,
                          std::shared_ptr<D3DFaultPlan> faults);
    ~RecordingFactoryGuard();
    RecordingFactoryGuard(const RecordingFactoryGuard&) = delete;
    RecordingFactoryGuard& operator=(const RecordingFactoryGuard&) = delete;
};

} // namespace orvtest
