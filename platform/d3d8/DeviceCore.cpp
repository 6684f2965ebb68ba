/*
 * Validates the calls of a Direct3D 8 device, keeps the device's state, and passes checked work on
 * to the hooks OnSwapChain, OnClear, OnDraw, OnEndScene, OnPresent and OnReadBack. Initialise must
 * succeed first, because it settles the back buffer size and fills in the default states that
 * later calls read. Draws go through CheckDrawState, then their own range checks, then
 * DrawChecked, and they need an open scene and a vertex format that DecodeFvf accepts. Textures,
 * vertices and indices in use are held by a binding that the Bind methods hand over. An optional
 * fault plan counts some calls and can make some of them fail on demand.
 */
#include "DeviceCore.h"

#include "Direct3DObject.h"
#include "Window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Render states are stored as DWORDs, and the float ones carry the bit pattern of the float, not
// its rounded value: 1.0f becomes 0x3F800000.
constexpr DWORD FloatBits(float value) {
    return std::bit_cast<DWORD>(value);
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Row by column product a * b. The result is built in a local, so the caller may assign it over
// one of the operands, as MultiplyTransform does.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

// Render state numbers that exist in Direct3D 8; the others in 0..173 are gaps.
bool IsRenderState(DWORD state) {
    // SetRenderState and GetRenderState index the state array straight after this test, so it is
    // also their bounds check.
    if (state >= D3DRS_COUNT) return false;
    switch (state) {
    case 7:
    case 8:
    case 9:
    case 10:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 40:
    case 47:
    case 48:
    case 139:
    case 140:
    case 141:
    case 142:
    case 143:
    case 145:
    case 146:
    case 147:
    case 148:
    case 170:
    case 171:
    case 172:
    case 173:
        return true;
    default:
        // The three runs of consecutive numbers, both ends included: 60 and 128 pass, while 61 and
        // 138 fall into gaps and are refused.
        return (state >= 52 && state <= 60) || (state >= 128 && state <= 137) ||
               (state >= 151 && state <= 168);
    }
}

// Both ends are included.
bool InRange(DWORD value, DWORD low, DWORD high) {
    return value >= low && value <= high;
}

// Values of the enumerated render states that the rasterizer switches on; anything else would
// leave it without a defined behaviour, so the device refuses it.
bool IsRenderStateValue(DWORD state, DWORD value) {
    // Called after IsRenderState has accepted the number, so this judges just the value.
    switch (state) {
    case D3DRS_ZENABLE:
        return value <= D3DZB_USEW;
    case D3DRS_FILLMODE:
    case D3DRS_SHADEMODE:
    case D3DRS_CULLMODE:
        // These three enumerations each run from 1 to 3, so 0 is not a valid value for them.
        return InRange(value, 1, 3);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
        return InRange(value, D3DCMP_NEVER, D3DCMP_ALWAYS);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        return InRange(value, D3DBLEND_ZERO, D3DBLEND_BOTHINVSRCALPHA);
    case D3DRS_BLENDOP:
        return InRange(value, D3DBLENDOP_ADD, D3DBLENDOP_MAX);
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
        return InRange(value, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
        return value <= D3DMCS_COLOR2;
    default:
        // States with no case above, such as colours, masks and floats stored as bits, take
        // whatever value they are given.
        return true;
    }
}

bool IsStageStateValue(DWORD type, DWORD value) {
    switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        return InRange(value, D3DTOP_DISABLE, D3DTOP_LERP);
    case D3DTSS_ADDRESSU:
    case D3DTSS_ADDRESSV:
    case D3DTSS_ADDRESSW:
        return InRange(value, D3DTADDRESS_WRAP, D3DTADDRESS_MIRRORONCE);
    case D3DTSS_MAGFILTER:
    case D3DTSS_MINFILTER:
    case D3DTSS_MIPFILTER:
        return value <= D3DTEXF_GAUSSIANCUBIC;
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        // The low three bits hold the number of coordinates, 0 to 4, and the projected flag may be
        // added. 0x102 (two coordinates, projected) passes; 5 fails the count, and a further bit
        // such as 0x200 fails the mask.
        return (value & ~(D3DTTFF_PROJECTED | 7u)) == 0 && (value & 7u) <= D3DTTFF_COUNT4;
    case D3DTSS_TEXCOORDINDEX:
        // The low half names a coordinate set, 0 to 7, and the high half says how coordinates are
        // generated, 0 to 3. 0x00020001 passes as set 1 with mode 2; 8 and 0x00040000 are refused.
        return (value & 0xFFFFu) < 8 && (value >> 16) <= 3;
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG:
        // An argument is a source in the low bits plus optional complement and alpha-replicate
        // flags. 0x12 is the texture (2) complemented (0x10) and passes; 6 lies past D3DTA_TEMP,
        // and 0x42 sets a bit outside the flags.
        return (value & D3DTA_SELECTMASK) <= D3DTA_TEMP &&
               (value & ~(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0;
    default:
        return true;
    }
}

bool IsStageState(DWORD type) {
    // Number 12 is a gap between D3DTSS_TEXCOORDINDEX (11) and D3DTSS_ADDRESSU (13). As with
    // render states, callers index the array right after this test.
    return type >= 1 && type < D3DTSS_COUNT && type != 12;
}

// These overloads let SetMaterial and SetLight refuse NaN and infinity before the numbers reach
// the stored state.
bool IsFinite(const D3DCOLORVALUE& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}
bool IsFinite(const D3DVECTOR& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Device memory the backends hand out at most, so that a wrong size fails instead of taking
// the machine's memory.
constexpr UINT kMaxResourceBytes = 512u * 1024u * 1024u;

} // namespace

// Turns a vertex format into byte offsets by walking its fields in their fixed order and adding up
// sizes. Position, normal and one two-float texture set give the normal at 12, the texture set at
// 24 and a size of 32. The valid flag is set as the last step, so callers must test it before they
// use an offset: an early return can leave the layout partly filled.
FvfLayout DecodeFvf(DWORD fvf) {
    FvfLayout layout;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    // Blend weights, point sprites of the fixed pipeline and packed blend indices are not
    // rendered by this device, so a format that asks for them is refused.
    if (position != D3DFVF_XYZ && position != D3DFVF_XYZRHW) return layout;
    if (fvf & D3DFVF_LASTBETA_UBYTE4) return layout;
    // The count field is four bits wide and could say up to 15, but a vertex has at most eight
    // texture sets.
    const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > 8) return layout;
    const DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                        D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
    // Just the low 16 bits are compared with the known flags. The high 16 bits hold two size bits
    // per texture set and are judged separately.
    if ((fvf & 0xFFFFu & ~known) != 0) return layout;
    // Size bits of sets that the count does not include must be clear.
    for (DWORD set = texCount; set < 8; ++set)
        if ((fvf >> (16 + set * 2)) & 3u) return layout;
    layout.pretransformed = position == D3DFVF_XYZRHW;
    // A pretransformed position has four floats (x, y, z and rhw), the other one three.
    UINT offset = layout.pretransformed ? 16 : 12;
    if (fvf & D3DFVF_NORMAL) {
        // A vertex that is already in screen space is not lit, so a normal beside it makes the
        // format invalid.
        if (layout.pretransformed) return layout;
        layout.normal = static_cast<int>(offset);
        offset += 12;
    }
    if (fvf & D3DFVF_PSIZE) {
        layout.pointSize = static_cast<int>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        layout.diffuse = static_cast<int>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        layout.specular = static_cast<int>(offset);
        offset += 4;
    }
    layout.texSets = texCount;
    for (DWORD set = 0; set < texCount; ++set) {
        // The two-bit size codes are not in numeric order: 0 means two floats, 1 three, 2 four and
        // 3 one. A format that leaves the bits clear thus gets ordinary two-float coordinates. Set
        // 1 has its code in bits 18 and 19.
        static constexpr UINT kSizes[4] = {2, 3, 4, 1};
        layout.texSize[set] = kSizes[(fvf >> (16 + set * 2)) & 3u];
        layout.texOffset[set] = offset;
        offset += layout.texSize[set] * 4;
    }
    layout.size = offset;
    layout.valid = true;
    return layout;
}

// Takes a reference on the Direct3D object that the destructor gives back. No buffers or states
// are set up here; Initialise does that and can report failure.
DeviceCore::DeviceCore(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults, UINT adapter,
                       D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags)
    : direct3d_(direct3d), faults_(std::move(faults)) {
    direct3d_->AddRef();
    creation_ = {adapter, type, focusWindow, behaviorFlags};
}

// Gives back the binding on each texture, the vertex buffer and the index buffer, so that those
// resources do not stay bound to a device that is gone. The Direct3D object is released last.
DeviceCore::~DeviceCore() {
    for (DWORD stage = 0; stage < D3D8_MAX_TEXTURE_STAGES; ++stage)
        BindTexture(stage, nullptr);
    BindStream(nullptr, 0);
    BindIndices(nullptr, 0);
    direct3d_->Release();
}

ULONG DeviceCore::AddRef() {
    return ++refCount_;
}

// A call at count zero returns 0 instead of wrapping the unsigned count. The new count is kept in
// a local because the members must not be touched after the delete.
ULONG DeviceCore::Release() {
    if (refCount_ == 0) return 0;
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
}

// Keeps the number of default-pool resources that Reset tests; a negative delta takes one off
// again. Resources of other pools do not stand in the way of a reset and are not counted.
void DeviceCore::ResourceHeld(D3DPOOL pool, int delta) {
    if (pool == D3DPOOL_DEFAULT) heldDefaultResources_ += delta;
}

// Checks the presentation parameters and fills in what they leave open. Both the parameters and
// the setup are written after the last check, so a refused call leaves them untouched.
HRESULT DeviceCore::SettleSwapChain(D3DPRESENT_PARAMETERS* p, SwapChainSetup* setup) const {
    if (!p) return D3DERR_INVALIDCALL;
    if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
        return D3DERR_INVALIDCALL;
    if (p->BackBufferCount > 3 || p->MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    SwapChainSetup s;
    // The device window wins; the focus window given at creation is the fallback, and one of them
    // must exist.
    s.window = p->hDeviceWindow ? p->hDeviceWindow : creation_.hFocusWindow;
    if (!s.window) return D3DERR_INVALIDCALL;
    s.width = p->BackBufferWidth;
    s.height = p->BackBufferHeight;
    if (p->Windowed) {
        // A windowed device takes what the parameters leave open from its window.
        if (s.width == 0) s.width = static_cast<UINT>(std::max(1, s.window->GetWidth()));
        // A window without height still gives a buffer one pixel high, as the width above does,
        // because a size of zero would leave nothing to draw into. With 0 by 0 and a 640 by 480
        // window the buffer becomes 640 by 480.
        if (s.height == 0) s.height = static_cast<UINT>(std::max(1, s.window->GetHeight()));
        s.format = p->BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : p->BackBufferFormat;
    } else {
        // Full screen has no window size to fall back on, so the caller must name both dimensions.
        // The format is not filled in either.
        if (s.width == 0 || s.height == 0) return D3DERR_INVALIDCALL;
        s.format = p->BackBufferFormat;
    }
    if (!Direct3DObject::IsBackBufferFormat(s.format)) return D3DERR_INVALIDCALL;
    // Tested after the gaps are filled, so the limit also holds for a size taken from the window.
    if (s.width > 8192 || s.height > 8192) return D3DERR_INVALIDCALL;
    if (p->EnableAutoDepthStencil) {
        // The format must be a depth format and also one that this Direct3D object offers.
        if (!Direct3DObject::IsDepthFormat(p->AutoDepthStencilFormat) ||
            !direct3d_->DepthFormatOffered(p->AutoDepthStencilFormat))
            return D3DERR_INVALIDCALL;
        s.depth = true;
        s.depthFormat = p->AutoDepthStencilFormat;
    }
    // What the program passed is completed the way Direct3D reports it back.
    p->BackBufferWidth = s.width;
    p->BackBufferHeight = s.height;
    p->BackBufferFormat = s.format;
    // A count of 0 is treated as one back buffer and reported so.
    if (p->BackBufferCount == 0) p->BackBufferCount = 1;
    *setup = s;
    return D3D_OK;
}

// The setup is stored after OnSwapChain succeeds, and ResetStates runs last because the depth
// default and the viewport come from it. When the buffers cannot be allocated, setup_ and
// parameters_ keep their former values.
HRESULT DeviceCore::Initialise(D3DPRESENT_PARAMETERS* parameters) {
    SwapChainSetup setup;
    const HRESULT hr = SettleSwapChain(parameters, &setup);
    if (FAILED(hr)) return hr;
    try {
        OnSwapChain(setup);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    setup_ = setup;
    parameters_ = *parameters;
    ResetStates();
    return D3D_OK;
}

// Puts the device into Direct3D's default state, for Initialise and for a successful Reset. The
// arrays are zeroed first, so a state not named below defaults to 0. setup_ must already describe
// the new buffers.
void DeviceCore::ResetStates() {
    auto& rs = state_.renderStates;
    rs.fill(0);
    // Depth testing starts switched on just when the swap chain came with a depth buffer.
    rs[D3DRS_ZENABLE] = setup_.depth ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    // Follows the flag the device was created with, so it comes out the same after a reset.
    rs[D3DRS_SOFTWAREVERTEXPROCESSING] =
        (creation_.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(0.0f);
    rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_PATCHSEGMENTS] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    // One bit for each of red, green, blue and alpha: writing is on for all four.
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONORDER] = 3; // cubic
    rs[D3DRS_NORMALORDER] = 1;   // linear

    for (DWORD stage = 0; stage < D3D8_MAX_TEXTURE_STAGES; ++stage) {
        auto& ts = state_.stageStates[stage];
        ts.fill(0);
        // Stage 0 multiplies texture and current colour, and the later stages start disabled, so a
        // fresh device uses a single texture stage.
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage reads the coordinate set of its own number until told otherwise.
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        ts[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        ts[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        ts[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        ts[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        ts[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        ts[D3DTSS_MAXANISOTROPY] = 1;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Goes through BindTexture instead of clearing the slot, so the old texture's binding is
        // given back.
        BindTexture(stage, nullptr);
        state_.textureMatrices[stage] = Identity();
    }
    state_.view = Identity();
    state_.projection = Identity();
    state_.worldMatrices.fill(Identity());
    // Covers the whole back buffer with the full depth range from 0 to 1.
    state_.viewport = {0, 0, setup_.width, setup_.height, 0.0f, 1.0f};
    state_.material = {};
    state_.lights.clear();
    // Format 0 has no position and DecodeFvf refuses it, so draws fail until SetVertexShader sets
    // a format.
    state_.fvf = 0;
    BindStream(nullptr, 0);
    BindIndices(nullptr, 0);
    // A reset in the middle of a scene drops the scene without calling OnEndScene; the program
    // must call BeginScene again.
    inScene_ = false;
}

// Reports a lost device just when the fault plan asks for it.
HRESULT DeviceCore::TestCooperativeLevel() {
    if (faults_ && faults_->cooperativeLevel != D3D_OK) return faults_->cooperativeLevel;
    return D3D_OK;
}

// A fixed figure, 512 MiB, which does not shrink as resources are created.
UINT DeviceCore::GetAvailableTextureMem() {
    return kMaxResourceBytes;
}

// The caller gets a reference of its own and has to release it.
HRESULT DeviceCore::GetDirect3D(IDirect3D8** direct3d) {
    if (!direct3d) return D3DERR_INVALIDCALL;
    direct3d_->AddRef();
    *direct3d = direct3d_;
    return D3D_OK;
}

HRESULT DeviceCore::GetDeviceCaps(D3DCAPS8* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = Direct3DObject::Capabilities(creation_.DeviceType);
    return D3D_OK;
}

// A full-screen device answers from its own swap chain; a windowed one shares the desktop, so the
// adapter is asked.
HRESULT DeviceCore::GetDisplayMode(D3DDISPLAYMODE* mode) {
    if (!mode) return D3DERR_INVALIDCALL;
    if (!parameters_.Windowed) {
        *mode = {setup_.width, setup_.height, parameters_.FullScreen_RefreshRateInHz,
                 setup_.format};
        return D3D_OK;
    }
    return direct3d_->GetAdapterDisplayMode(creation_.AdapterOrdinal, mode);
}

HRESULT DeviceCore::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
    if (!parameters) return D3DERR_INVALIDCALL;
    *parameters = creation_;
    return D3D_OK;
}

// Returns the former setting, not the new one.
BOOL DeviceCore::ShowCursor(BOOL show) {
    const BOOL was = cursorShown_ ? TRUE : FALSE;
    cursorShown_ = show != FALSE;
    return was;
}

HRESULT DeviceCore::Reset(D3DPRESENT_PARAMETERS* presentParameters) {
    // Counted before the checks, so refused resets count too.
    if (faults_) ++faults_->counts.reset;
    if (!presentParameters) return D3DERR_INVALIDCALL;
    if (faults_ && faults_->reset != D3D_OK) return faults_->reset;
    // Resources in the default pool belong to the old buffers; Direct3D refuses to reset
    // while the program still holds any, and so do we.
    if (heldDefaultResources_ > 0) return D3DERR_INVALIDCALL;
    // Works on a copy so that the caller's structure stays as it was when OnSwapChain runs out of
    // memory; the completed values are copied back after it succeeds.
    D3DPRESENT_PARAMETERS copy = *presentParameters;
    SwapChainSetup setup;
    const HRESULT hr = SettleSwapChain(&copy, &setup);
    if (FAILED(hr)) return hr;
    try {
        OnSwapChain(setup);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *presentParameters = copy;
    // As in Initialise, the new setup goes in before ResetStates, which reads it for the depth
    // default and the viewport.
    setup_ = setup;
    parameters_ = copy;
    ResetStates();
    return D3D_OK;
}

HRESULT DeviceCore::Present(const RECT*, const RECT*, HWND destWindowOverride, const RGNDATA*) {
    if (faults_) ++faults_->counts.present;
    // A frame can be shown just between scenes, after EndScene.
    if (inScene_) return D3DERR_INVALIDCALL;
    // Whatever failure the plan holds for the cooperative level, Present reports the device as
    // lost.
    if (faults_ && faults_->cooperativeLevel != D3D_OK) return D3DERR_DEVICELOST;
    HWND window = destWindowOverride ? destWindowOverride : setup_.window;
    if (!window) return D3DERR_INVALIDCALL;
    // A true result means the backend has shown the frame itself. Otherwise the pixels take the
    // slower way through the window's own storage below.
    if (OnPresent(window)) return D3D_OK;
    // Read back straight into the window's frame: no copy in between.
    std::uint32_t* frame = nullptr;
    try {
        // The storage is asked for at back buffer size, which is what OnReadBack fills, whatever
        // size the window has now.
        frame = window->FrameStorage(static_cast<int>(setup_.width), static_cast<int>(setup_.height));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    OnReadBack(frame);
    // Comes after the read back, so that the window shows a finished frame.
    window->ShowStoredFrame();
    return D3D_OK;
}

HRESULT DeviceCore::GetBackBufferPixels(std::uint32_t* pixels, UINT width, UINT height) {
    // OnReadBack receives a bare pointer and no size, so the caller must state exactly the back
    // buffer's dimensions. For 640 by 480 the array needs room for 307,200 pixels.
    if (!pixels || width != setup_.width || height != setup_.height) return D3DERR_INVALIDCALL;
    OnReadBack(pixels);
    return D3D_OK;
}

// ------------------------------------------------------------------ resources

HRESULT DeviceCore::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
    // The result is set to null before the remaining checks, so a call that fails later does not
    // leave an old pointer behind.
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const D3DCAPS8 caps = Direct3DObject::Capabilities(creation_.DeviceType);
    if (width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    // Default, managed and system memory (0 to 2) are accepted; a higher pool is refused.
    if (pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    const UINT full = TextureImpl::FullChainLength(width, height);
    // Zero levels asks for the full chain down to 1 by 1, which for 256 by 64 is nine levels. A
    // larger number than that is refused.
    if (levels == 0) levels = full;
    if (levels > full) return D3DERR_INVALIDCALL;
    // The planned failure comes after the argument checks, so a wrong call still reports
    // D3DERR_INVALIDCALL.
    if (faults_ && faults_->createTexture != D3D_OK) return faults_->createTexture;
    try {
        *texture = new TextureImpl(this, width, height, levels, usage, format, pool);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    return D3D_OK;
}

HRESULT DeviceCore::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    // A format of 0 leaves the buffer's contents unspecified and skips the check. A named format
    // must be one DecodeFvf accepts, and the buffer must hold at least one vertex of it.
    if (fvf != 0) {
        const FvfLayout layout = DecodeFvf(fvf);
        if (!layout.valid || length < layout.size) return D3DERR_INVALIDCALL;
    }
    if (faults_ && faults_->createVertexBuffer != D3D_OK) return faults_->createVertexBuffer;
    // Too large a size reports lack of memory, not a wrong call; exactly 512 MiB still passes.
    if (length > kMaxResourceBytes) return D3DERR_OUTOFVIDEOMEMORY;
    try {
        *buffer = new VertexBufferImpl(this, length, usage, fvf, pool);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    return D3D_OK;
}

HRESULT DeviceCore::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    // The format fixes the width of an index, 2 or 4 bytes, which DrawIndexedPrimitive later reads
    // back from the buffer.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    if (faults_ && faults_->createIndexBuffer != D3D_OK) return faults_->createIndexBuffer;
    if (length > kMaxResourceBytes) return D3DERR_OUTOFVIDEOMEMORY;
    try {
        *buffer = new IndexBufferImpl(this, length, usage, format, pool);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    return D3D_OK;
}

// ------------------------------------------------------------------ scene

HRESULT DeviceCore::BeginScene() {
    // Scenes do not nest: a second BeginScene without an EndScene is refused and the open scene
    // stays open.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT DeviceCore::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    // The scene is marked closed before the backend is told.
    inScene_ = false;
    OnEndScene();
    return D3D_OK;
}

HRESULT DeviceCore::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) {
    // At least one of target, depth and stencil must be named, and no other bit.
    if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_ZBUFFER) && !setup_.depth) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && setup_.depthFormat != D3DFMT_D24S8) return D3DERR_INVALIDCALL;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
    // Clears stay inside the viewport, and inside each rectangle when there are any.
    const D3DVIEWPORT8& vp = state_.viewport;
    const RECT viewport{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y),
                        static_cast<LONG>(vp.X + vp.Width), static_cast<LONG>(vp.Y + vp.Height)};
    // A count without rectangles clears the whole viewport; rectangles with a count of 0
    // clear nothing.
    if (!rects) {
        OnClear(viewport, flags, color, z, stencil);
        return D3D_OK;
    }
    for (DWORD i = 0; i < count; ++i) {
        // The overlap of rectangle and viewport. With a viewport of 640 by 480, the rectangle
        // (600, 400)-(700, 500) shrinks to (600, 400)-(640, 480). One that lies outside ends up
        // with left >= right or top >= bottom and is skipped.
        RECT area{std::max(viewport.left, rects[i].x1), std::max(viewport.top, rects[i].y1),
                  std::min(viewport.right, rects[i].x2), std::min(viewport.bottom, rects[i].y2)};
        if (area.left < area.right && area.top < area.bottom)
            OnClear(area, flags, color, z, stencil);
    }
    return D3D_OK;
}

// ------------------------------------------------------------------ fixed-function state

D3DMATRIX* DeviceCore::TransformSlot(D3DTRANSFORMSTATETYPE state) {
    // Maps a transform number to its matrix, or to null for a number that has none, which the
    // three callers turn into an error. Numbers 16 to 23 are the texture stages and 256 to 511 the
    // world matrices, so 18 is texture matrix 2 and 256 is world matrix 0.
    const DWORD s = state;
    if (s == D3DTS_VIEW) return &state_.view;
    if (s == D3DTS_PROJECTION) return &state_.projection;
    if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) return &state_.textureMatrices[s - 16];
    if (s >= 256 && s < 512) return &state_.worldMatrices[s - 256];
    return nullptr;
}

HRESULT DeviceCore::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    D3DMATRIX* slot = TransformSlot(state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *slot = *matrix;
    return D3D_OK;
}

HRESULT DeviceCore::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    D3DMATRIX* slot = TransformSlot(state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *matrix = *slot;
    return D3D_OK;
}

// The new matrix goes on the left. Direct3D multiplies row vectors from the left, so the new
// transform acts before the stored one: a scale multiplied onto a stored translation scales a
// point first and then moves it.
HRESULT DeviceCore::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    D3DMATRIX* slot = TransformSlot(state);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *slot = Multiply(*matrix, *slot);
    return D3D_OK;
}

HRESULT DeviceCore::SetViewport(const D3DVIEWPORT8* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    const D3DVIEWPORT8& v = *viewport;
    // X and Y are tested first so that the unsigned subtractions cannot wrap, and subtracting
    // avoids an overflow that X + Width could have. In a buffer 640 wide with X at 600, a width of
    // 40 passes and 41 does not.
    if (v.Width == 0 || v.Height == 0 || v.X >= setup_.width || v.Y >= setup_.height ||
        v.Width > setup_.width - v.X || v.Height > setup_.height - v.Y)
        return D3DERR_INVALIDCALL;
    // A far depth beyond 1 is accepted; the depth a draw produces is clamped to [0, 1].
    if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && std::isfinite(v.MaxZ)))
        return D3DERR_INVALIDCALL;
    state_.viewport = v;
    return D3D_OK;
}

HRESULT DeviceCore::GetViewport(D3DVIEWPORT8* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = state_.viewport;
    return D3D_OK;
}

// A refused material leaves the former one in place.
HRESULT DeviceCore::SetMaterial(const D3DMATERIAL8* material) {
    if (!material) return D3DERR_INVALIDCALL;
    if (!IsFinite(material->Diffuse) || !IsFinite(material->Ambient) ||
        !IsFinite(material->Specular) || !IsFinite(material->Emissive) ||
        !std::isfinite(material->Power))
        return D3DERR_INVALIDCALL;
    state_.material = *material;
    return D3D_OK;
}

HRESULT DeviceCore::GetMaterial(D3DMATERIAL8* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = state_.material;
    return D3D_OK;
}

HRESULT DeviceCore::SetLight(DWORD index, const D3DLIGHT8* light) {
    if (!light) return D3DERR_INVALIDCALL;
    const D3DLIGHT8& l = *light;
    // Rejects light types outside point, spot and directional, including the 0 of a structure that
    // was merely zeroed.
    if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    if (!IsFinite(l.Diffuse) || !IsFinite(l.Specular) || !IsFinite(l.Ambient) ||
        !IsFinite(l.Position) || !IsFinite(l.Direction))
        return D3DERR_INVALIDCALL;
    const float numbers[] = {l.Range,        l.Falloff, l.Attenuation0, l.Attenuation1,
                             l.Attenuation2, l.Theta,   l.Phi};
    for (float n : numbers)
        if (!std::isfinite(n)) return D3DERR_INVALIDCALL;
    // A directional light has no position to measure from, so its range and attenuation are not
    // held to a sign.
    if (l.Type != D3DLIGHT_DIRECTIONAL &&
        (l.Range < 0.0f || l.Attenuation0 < 0.0f || l.Attenuation1 < 0.0f || l.Attenuation2 < 0.0f))
        return D3DERR_INVALIDCALL;
    // Spot and directional lights need a direction that can be normalised; a zero vector cannot.
    if (l.Type != D3DLIGHT_POINT && l.Direction.x == 0.0f && l.Direction.y == 0.0f &&
        l.Direction.z == 0.0f)
        return D3DERR_INVALIDCALL;
    // The inner cone must fit into the outer one, and the outer one may not exceed pi: 0 <= Theta
    // <= Phi <= pi.
    if (l.Type == D3DLIGHT_SPOT && (l.Theta < 0.0f || l.Phi < l.Theta || l.Phi > 3.14159266f))
        return D3DERR_INVALIDCALL;
    try {
        // An unknown index gets a new slot here. For a known one just the light is replaced, so a
        // light that is on stays on with its new values.
        state_.lights[index].light = l;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

HRESULT DeviceCore::GetLight(DWORD index, D3DLIGHT8* light) {
    if (!light) return D3DERR_INVALIDCALL;
    const auto found = state_.lights.find(index);
    if (found == state_.lights.end()) return D3DERR_INVALIDCALL;
    *light = found->second.light;
    return D3D_OK;
}

HRESULT DeviceCore::LightEnable(DWORD index, BOOL enable) {
    auto found = state_.lights.find(index);
    if (enable) {
        // The light itself is left out of the count, so switching on one that is already on
        // succeeds at the limit. With a limit of 8 and 8 lights on, enabling one of them counts 7
        // others and passes, while a ninth light counts 8 and is refused.
        const D3DCAPS8 caps = Direct3DObject::Capabilities(creation_.DeviceType);
        DWORD active = 0;
        for (const auto& [i, slot] : state_.lights)
            if (slot.enabled && i != index) ++active;
        if (active >= caps.MaxActiveLights) return D3DERR_INVALIDCALL;
    }
    if (found == state_.lights.end()) {
        // Enabling a light that was never set gives it Direct3D's default light: white,
        // directional, shining along +z.
        LightSlot slot;
        // This branch runs for disabling too: the light then exists, switched off, and GetLight
        // and GetLightEnable find it from now on.
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        slot.light.Direction = {0.0f, 0.0f, 1.0f};
        try {
            found = state_.lights.emplace(index, slot).first;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    found->second.enabled = enable != FALSE;
    return D3D_OK;
}

HRESULT DeviceCore::GetLightEnable(DWORD index, BOOL* enable) {
    if (!enable) return D3DERR_INVALIDCALL;
    const auto found = state_.lights.find(index);
    if (found == state_.lights.end()) return D3DERR_INVALIDCALL;
    *enable = found->second.enabled ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT DeviceCore::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // Refused calls are counted as well, since the counter comes before the check.
    if (faults_) ++faults_->counts.setRenderState;
    if (!IsRenderState(state) || !IsRenderStateValue(state, value)) return D3DERR_INVALIDCALL;
    state_.renderStates[state] = value;
    return D3D_OK;
}

HRESULT DeviceCore::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value || !IsRenderState(state)) return D3DERR_INVALIDCALL;
    *value = state_.renderStates[state];
    return D3D_OK;
}

HRESULT DeviceCore::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) {
    if (!texture || stage >= D3D8_MAX_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
    TextureImpl* bound = state_.textures[stage];
    // The caller receives a reference of its own. An empty stage gives null and still succeeds.
    if (bound) bound->AddRef();
    *texture = bound;
    return D3D_OK;
}

HRESULT DeviceCore::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
    if (stage >= D3D8_MAX_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
    TextureImpl* impl = nullptr;
    if (texture) {
        // Only textures of this device can be bound to it.
        impl = dynamic_cast<TextureImpl*>(texture);
        // The cast yields null for an object that is not a TextureImpl, and the second test turns
        // away textures of another device. A null argument skips both and clears the stage.
        if (!impl || impl->Device() != this) return D3DERR_INVALIDCALL;
    }
    BindTexture(stage, impl);
    return D3D_OK;
}

// Moves a stage's binding from the old texture to the new one, taking the new one before letting
// the old one go. Setting the same texture again changes nothing.
void DeviceCore::BindTexture(DWORD stage, TextureImpl* texture) {
    TextureImpl* old = state_.textures[stage];
    if (old == texture) return;
    if (texture) texture->Bind();
    state_.textures[stage] = texture;
    if (old) old->Unbind();
}

// Has no shortcut for the same buffer, because the stride may have changed. Binding before
// unbinding then matters: with the order reversed, a buffer held by this binding alone would lose
// its last hold in between.
void DeviceCore::BindStream(VertexBufferImpl* buffer, UINT stride) {
    VertexBufferImpl* old = stream_;
    if (buffer) buffer->Bind();
    stream_ = buffer;
    streamStride_ = stride;
    if (old) old->Unbind();
}

// Same order as BindStream, for the same reason; here the base vertex may change while the buffer
// stays.
void DeviceCore::BindIndices(IndexBufferImpl* buffer, UINT baseVertex) {
    IndexBufferImpl* old = indices_;
    if (buffer) buffer->Bind();
    indices_ = buffer;
    baseVertex_ = baseVertex;
    if (old) old->Unbind();
}

HRESULT DeviceCore::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= D3D8_MAX_TEXTURE_STAGES || !IsStageState(type))
        return D3DERR_INVALIDCALL;
    *value = state_.stageStates[stage][type];
    return D3D_OK;
}

HRESULT DeviceCore::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (faults_) ++faults_->counts.setTextureStageState;
    // Stage and type are checked before the value, and a refused call leaves the stored state as
    // it was.
    if (stage >= D3D8_MAX_TEXTURE_STAGES || !IsStageState(type) || !IsStageStateValue(type, value))
        return D3DERR_INVALIDCALL;
    state_.stageStates[stage][type] = value;
    return D3D_OK;
}

// Reports one pass for whatever stage setup is current; the states are not examined.
HRESULT DeviceCore::ValidateDevice(DWORD* passes) {
    if (!passes) return D3DERR_INVALIDCALL;
    *passes = 1;
    return D3D_OK;
}

// ------------------------------------------------------------------ streams

HRESULT DeviceCore::SetVertexShader(DWORD fvf) {
    // The argument is taken purely as a vertex format. A format that DecodeFvf refuses leaves the
    // former one in force.
    if (!DecodeFvf(fvf).valid) return D3DERR_INVALIDCALL;
    state_.fvf = fvf;
    return D3D_OK;
}

HRESULT DeviceCore::GetVertexShader(DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = state_.fvf;
    return D3D_OK;
}

HRESULT DeviceCore::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
    // One stream is all that flexible vertex formats use.
    if (stream != 0) return D3DERR_INVALIDCALL;
    VertexBufferImpl* impl = nullptr;
    if (buffer) {
        impl = dynamic_cast<VertexBufferImpl*>(buffer);
        // The stride is not compared with the vertex format here, since the program may set the
        // format afterwards; the draws make that comparison.
        if (!impl || impl->Device() != this || stride == 0 || stride > 2048)
            return D3DERR_INVALIDCALL;
    }
    // Clearing the stream also clears the stride, so GetStreamSource reports null and 0.
    BindStream(impl, impl ? stride : 0);
    return D3D_OK;
}

HRESULT DeviceCore::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) {
    if (stream != 0 || !buffer || !stride) return D3DERR_INVALIDCALL;
    // The reference is for the caller; an empty stream gives null and still succeeds.
    if (stream_) stream_->AddRef();
    *buffer = stream_;
    *stride = streamStride_;
    return D3D_OK;
}

HRESULT DeviceCore::SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertexIndex) {
    IndexBufferImpl* impl = nullptr;
    if (indices) {
        impl = dynamic_cast<IndexBufferImpl*>(indices);
        if (!impl || impl->Device() != this) return D3DERR_INVALIDCALL;
    }
    // The base vertex is stored as given, even without a buffer, and is checked against the vertex
    // buffer at draw time.
    BindIndices(impl, baseVertexIndex);
    return D3D_OK;
}

HRESULT DeviceCore::GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertexIndex) {
    if (!indices || !baseVertexIndex) return D3DERR_INVALIDCALL;
    if (indices_) indices_->AddRef();
    *indices = indices_;
    *baseVertexIndex = baseVertex_;
    return D3D_OK;
}

// ------------------------------------------------------------------ drawing

UINT DeviceCore::VerticesForPrimitives(D3DPRIMITIVETYPE type, UINT count) {
    // Gives the number of vertices or indices a draw reads: ten triangles take 30 as a list and 12
    // as a strip or fan. A result of 0 for a count above 0 means the draw cannot be done, which
    // CheckDrawState relies on. The largest count let through, times three, is 0xBFFFFFFD and
    // still fits 32 bits.
    if (count == 0) return 0;
    // Counts this large cannot address a 32-bit vertex range.
    if (count > 0x3FFFFFFFu) return 0;
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count * 2;
    case D3DPT_LINESTRIP:
        return count + 1;
    case D3DPT_TRIANGLELIST:
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count + 2;
    default:
        return 0;
    }
}

// The checks common to the four draw methods. A primitive count of 0 passes, so such a draw still
// has its other arguments checked before DrawChecked lets it succeed.
HRESULT DeviceCore::CheckDrawState(D3DPRIMITIVETYPE type, UINT primitiveCount) const {
    if (!inScene_) return D3DERR_INVALIDCALL;
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
    // The capability record promises no more than MaxPrimitiveCount per draw; a larger count
    // from user memory could only be a mistake, and the device would read far past it.
    if (primitiveCount > Direct3DObject::Capabilities(creation_.DeviceType).MaxPrimitiveCount)
        return D3DERR_INVALIDCALL;
    if (primitiveCount > 0 && VerticesForPrimitives(type, primitiveCount) == 0)
        return D3DERR_INVALIDCALL;
    if (!DecodeFvf(state_.fvf).valid) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT DeviceCore::DrawChecked(const DrawCall& draw) {
    // Counts draws that passed their checks, including empty ones, which return before the backend
    // sees them.
    if (faults_) ++faults_->counts.draw;
    if (draw.primitiveCount == 0) return D3D_OK;
    // The rasterizer's buffers grow with the draw; running out of memory fails the draw, not
    // the program.
    try {
        OnDraw(draw);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

HRESULT DeviceCore::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    HRESULT hr = CheckDrawState(type, primitiveCount);
    if (FAILED(hr)) return hr;
    if (!stream_) return D3DERR_INVALIDCALL;
    const FvfLayout layout = DecodeFvf(state_.fvf);
    // The stride may exceed the vertex size, leaving a gap between vertices, but a smaller one
    // would make them overlap.
    if (streamStride_ < layout.size) return D3DERR_INVALIDCALL;
    const std::uint64_t count = VerticesForPrimitives(type, primitiveCount);
    // The last vertex needs just its own bytes, not a full stride. A buffer of 100 bytes with
    // vertices of 24 and a stride of 32 holds (100 - 24) / 32 + 1 = 3, the third at bytes 64 to
    // 87. A buffer smaller than one vertex holds none, and the test keeps the subtraction from
    // wrapping.
    const std::uint64_t available =
        stream_->Size() >= layout.size ? (stream_->Size() - layout.size) / streamStride_ + 1 : 0;
    // Added in 64 bits, so a huge start vertex cannot wrap round to a small sum.
    if (std::uint64_t{startVertex} + count > available) return D3DERR_INVALIDCALL;
    return DrawChecked({type, primitiveCount, stream_->Data(), streamStride_, startVertex,
                        static_cast<UINT>(count), nullptr, false, 0});
}

namespace {

// Checks that every index of the draw stays in [low, low + count); the draw must not reach
// vertices outside the range it announced.
bool IndicesInRange(const void* indices, bool wide, UINT first, UINT count, UINT low,
                    UINT rangeCount) {
    // The end is computed in 64 bits because low plus the count may pass 32 bits. With low 10 and
    // a count of 5, indices 10 to 14 pass.
    const std::uint64_t high = std::uint64_t{low} + rangeCount;
    for (UINT i = 0; i < count; ++i) {
        const std::uint64_t index = wide ? static_cast<const std::uint32_t*>(indices)[first + i]
                                         : static_cast<const std::uint16_t*>(indices)[first + i];
        if (index < low || index >= high) return false;
    }
    return true;
}

} // namespace

HRESULT DeviceCore::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) {
    HRESULT hr = CheckDrawState(type, primitiveCount);
    if (FAILED(hr)) return hr;
    if (!stream_ || !indices_ || numVertices == 0) return D3DERR_INVALIDCALL;
    const FvfLayout layout = DecodeFvf(state_.fvf);
    if (streamStride_ < layout.size) return D3DERR_INVALIDCALL;
    const bool wide = indices_->Format() == D3DFMT_INDEX32;
    const std::uint64_t indexSize = wide ? 4 : 2;
    const std::uint64_t count = VerticesForPrimitives(type, primitiveCount);
    // Runs before any index is read, since IndicesInRange trusts its caller for the length.
    // Starting at 6 with 12 indices of 2 bytes needs (6 + 12) * 2 = 36 bytes.
    if ((std::uint64_t{startIndex} + count) * indexSize > indices_->Size())
        return D3DERR_INVALIDCALL;
    const std::uint64_t available =
        stream_->Size() >= layout.size ? (stream_->Size() - layout.size) / streamStride_ + 1 : 0;
    // The announced range, shifted by the base vertex, must lie inside the buffer. With base 100,
    // minimum 4 and 8 vertices that is 104 to 111. Together with the index check below, this keeps
    // each vertex the draw can reach inside the buffer.
    const std::uint64_t first = std::uint64_t{baseVertex_} + minIndex;
    if (first + numVertices > available) return D3DERR_INVALIDCALL;
    if (!IndicesInRange(indices_->Data(), wide, startIndex, static_cast<UINT>(count), minIndex,
                        numVertices))
        return D3DERR_INVALIDCALL;
    // Already points at the first index used, so the start index is not passed on. The values stay
    // as stored, without the base vertex, which travels as the last field of the draw.
    const BYTE* indexData = indices_->Data() + startIndex * indexSize;
    return DrawChecked({type, primitiveCount, stream_->Data(), streamStride_,
                        static_cast<UINT>(first), numVertices, indexData, wide,
                        static_cast<std::int64_t>(baseVertex_)});
}

HRESULT DeviceCore::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount,
                                    const void* vertexData, UINT stride) {
    HRESULT hr = CheckDrawState(type, primitiveCount);
    if (FAILED(hr)) return hr;
    if (!vertexData) return D3DERR_INVALIDCALL;
    const FvfLayout layout = DecodeFvf(state_.fvf);
    // User memory comes without a length, so just the stride can be checked; the caller vouches
    // for the number of vertices the primitive count implies.
    if (stride < layout.size || stride > 2048) return D3DERR_INVALIDCALL;
    // Direct3D 8 unbinds stream 0 and the indices after a draw from user memory.
    BindStream(nullptr, 0);
    // Happens after the checks, so a refused draw keeps the bindings, whereas an accepted one with
    // no primitives still loses them. The draw reads from the caller's pointer and does not need
    // them.
    BindIndices(nullptr, 0);
    const UINT count = VerticesForPrimitives(type, primitiveCount);
    return DrawChecked({type, primitiveCount, static_cast<const BYTE*>(vertexData), stride, 0,
                        count, nullptr, false, 0});
}

HRESULT DeviceCore::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex,
                                           UINT numVertexIndices, UINT primitiveCount,
                                           const void* indexData, D3DFORMAT indexFormat,
                                           const void* vertexData, UINT stride) {
    HRESULT hr = CheckDrawState(type, primitiveCount);
    if (FAILED(hr)) return hr;
    if (!vertexData || !indexData || numVertexIndices == 0) return D3DERR_INVALIDCALL;
    if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    const FvfLayout layout = DecodeFvf(state_.fvf);
    if (stride < layout.size || stride > 2048) return D3DERR_INVALIDCALL;
    const bool wide = indexFormat == D3DFMT_INDEX32;
    const UINT count = VerticesForPrimitives(type, primitiveCount);
    // The indices are read from user memory here, as many as the primitive count implies, so the
    // caller's array must be at least that long.
    if (!IndicesInRange(indexData, wide, 0, count, minVertexIndex, numVertexIndices))
        return D3DERR_INVALIDCALL;
    BindStream(nullptr, 0);
    BindIndices(nullptr, 0);
    // The vertex pointer stands for index 0, not for the minimum index. With a minimum of 4 and 8
    // vertices, the draw uses vertices 4 to 11 counted from the start of the caller's memory.
    return DrawChecked({type, primitiveCount, static_cast<const BYTE*>(vertexData), stride,
                        minVertexIndex, numVertexIndices, indexData, wide, 0});
}
