/*
 * Builds one line of text from the children, keeps it in shown, and draws it as small squares, one
 * for each lit dot of a built-in font. The text is made before the device is looked up, so
 * GetShownText is up to date even when nothing can be drawn. Position, dot size and colour are
 * then read and bounded, the dots are gathered as triangles in screen coordinates, and the whole
 * line goes to the device in a single draw call, with depth test and culling switched off around
 * it.
 */
#include "Ixo_DX8_LabelChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_TextChannel.h"
#include "Ixo_VectorChannel.h"
#include "LabelFormat.h"
#include "UniqueDirectGraphics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Five columns by seven rows; bit 4 of a row is its left column.
struct Glyph {
    char character;
    unsigned char rows[7];
};

// Letters are held as capitals only, because FindGlyph converts to upper case before it searches;
// a lower-case entry would never be found. A row of 0x11 is binary 10001, so it lights the first
// and the last column.
constexpr Glyph kFont[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};

// A linear search that ignores case. A character without an entry is shown as '?', so the null
// return is reached only if '?' itself is taken out of the table.
const Glyph* FindGlyph(char c) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 become where char is signed.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& glyph : kFont)
        if (glyph.character == upper) return &glyph;
    for (const Glyph& glyph : kFont)
        if (glyph.character == '?') return &glyph;
    return nullptr;
}

// Also accepts a channel whose base type is the wanted one. The static_casts in CallChannel rest
// on this check, and the channel must not be null.
bool IsOfType(Kry_Channel* channel, const GUID& type) {
    const ChannelType channelType = channel->GetChannelType();
    return channelType.typeGuid == type || channelType.baseTypeGuid == type;
}

DWORD ColourByte(float value) {
    // Written as a negated comparison so that a value that is not a number also gives 0. Above 1
    // the result stays at 255, and 0.5 gives 127.5, rounded to 128.
    if (!(value > 0.0f)) return 0;
    return static_cast<DWORD>(std::lround(std::min(value, 1.0f) * 255.0f));
}

// The member order and the 20-byte size must match the vertex format set before the draw: four
// floats of transformed position, then the packed diffuse colour.
struct Vertex {
    float x, y, z, rhw;
    DWORD colour;
};

} // namespace

Ixo_DX8_LabelChannel::Ixo_DX8_LabelChannel() {
    SetChannelName(kLabelChannelName);
    SetChildCreationCount(4);
    SetChildCreateType(ChildCreation("Text", kTextChannelGuid, kTextChannelName, kTextLink),
                       kTextLink);
    SetChildCreateType(ChildCreation("Place", kVectorChannelGuid, kVectorChannelName, kPlaceLink),
                       kPlaceLink);
    SetChildCreateType(
        ChildCreation("Colour", kVectorChannelGuid, kVectorChannelName, kColourLink), kColourLink);
    SetChildCreateType(ChildCreation("Values", kFloatChannelGuid, kFloatChannelName, -1),
                       kValuesLink);
}

Ixo_DX8_LabelChannel::~Ixo_DX8_LabelChannel() = default;

const char* Ixo_DX8_LabelChannel::GetShownText() {
    return shown.c_str();
}

void Ixo_DX8_LabelChannel::CallChannel() {
    TraceCall();
    std::string text;
    if (Kry_Channel* child = GetChild(kTextLink); child && IsOfType(child, kTextChannelGuid))
        if (const char* value = static_cast<Ixo_TextChannel*>(child)->GetText()) text = value;
    // A missing child or one of another type still adds a 0, so that later values keep their
    // index: if the second of three is unusable, {2} still shows the third.
    std::vector<float> values;
    const int count = GetChildLinkPositionCount(kValuesLink);
    for (int i = 0; i < count; ++i) {
        Kry_Channel* child = GetChildFromLinkPosition(kValuesLink, i);
        values.push_back(child && IsOfType(child, kFloatChannelGuid)
                             ? static_cast<Ixo_FloatChannel*>(child)->GetFloat()
                             : 0.0f);
    }
    // Stored before any of the early returns below, which skip only the drawing.
    shown = FormatLabel(text, values, kMaxLength);

    Ixo_DX8_DirectGraphicsChannel* directGraphics = GetUniqueDirectGraphics(engine);
    IDirect3DDevice8* device = directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
    if (!device) return;

    D3DXVECTOR3 place(8, 8, 0);
    if (Kry_Channel* child = GetChild(kPlaceLink); child && IsOfType(child, kVectorChannelGuid))
        place = static_cast<Ixo_VectorChannel*>(child)->GetVector();
    // The clamp below would let a position that is not a number through, so such a label is
    // dropped here.
    if (!std::isfinite(place.x) || !std::isfinite(place.y)) return;
    // Far outside any picture the text is not seen, and screen positions that large would
    // overflow the rasterizer's pixel arithmetic.
    constexpr float kFar = 16384.0f;
    place.x = std::clamp(place.x, -kFar, kFar);
    place.y = std::clamp(place.y, -kFar, kFar);
    // Without a size of its own (or with one that is not a number), a dot is a 160th of the
    // picture's height, so that the text keeps its share of any window.
    float dot = place.z;
    if (!(dot > 0.0f)) dot = std::max(1.0f, std::round(directGraphics->GetViewPort().Height / 160.0f));
    // The upper bound limits how much of the screen one dot can fill, whatever the child asks for;
    // at 64 a character is 320 pixels wide.
    dot = std::min(dot, 64.0f);
    D3DXVECTOR3 colour(1, 1, 1);
    if (Kry_Channel* child = GetChild(kColourLink); child && IsOfType(child, kVectorChannelGuid))
        colour = static_cast<Ixo_VectorChannel*>(child)->GetVector();
    // Packed as alpha, red, green, blue from the top byte down, with alpha full. The colour (1,
    // 0.5, 0) becomes 0xFFFF8000.
    const DWORD packed = 0xFF000000u | ColourByte(colour.x) << 16 | ColourByte(colour.y) << 8 |
                         ColourByte(colour.z);

    std::vector<Vertex> vertices;
    // The horizontal position follows from the index c, so a space or a skipped character still
    // takes up its cell.
    for (std::size_t c = 0; c < shown.size(); ++c) {
        const Glyph* glyph = FindGlyph(shown[c]);
        if (!glyph) continue;
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column) {
                // Column 0 tests bit 4 and column 4 tests bit 0, so the bits are read from left to
                // right.
                if (!(glyph->rows[row] & (0x10 >> column))) continue;
                // A cell is six dots wide: five columns and a blank one between characters. With
                // place.x 8, dot 2, character 2 and column 3, x0 is 8 + (12 + 3) * 2 = 38.
                const float x0 = place.x + (static_cast<float>(c) * 6 + column) * dot;
                const float y0 = place.y + static_cast<float>(row) * dot;
                const float x1 = x0 + dot, y1 = y0 + dot;
                // Two triangles that share the diagonal from top left to bottom right. The z of 0
                // and rhw of 1 suit points that are already in screen space.
                const Vertex quad[6] = {{x0, y0, 0, 1, packed}, {x1, y0, 0, 1, packed},
                                        {x1, y1, 0, 1, packed}, {x0, y0, 0, 1, packed},
                                        {x1, y1, 0, 1, packed}, {x0, y1, 0, 1, packed}};
                vertices.insert(vertices.end(), quad, quad + 6);
            }
    }
    // An empty line, or one of spaces only, ends here before any device state is touched.
    if (vertices.empty()) return;
    // Over everything, from both sides, untextured; the states are put back afterwards.
    DWORD depth = 0, cull = 0;
    // The current values must be read before the two calls that change them, since they are what
    // is set again after the draw.
    device->GetRenderState(D3DRS_ZENABLE, &depth);
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    directGraphics->SetRenderState(D3DRS_ZENABLE, 0);
    directGraphics->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, nullptr);
    // With XYZRHW the device takes the positions as pixels and skips transformation and lighting,
    // so neither the camera nor the scene's lights affect the text.
    device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    // The count is in triangles, three vertices each: one lit dot gives six vertices and so two
    // triangles.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices.size() / 3),
                            vertices.data(), sizeof(Vertex));
    directGraphics->SetRenderState(D3DRS_ZENABLE, depth);
    directGraphics->SetRenderState(D3DRS_CULLMODE, cull);
}

ORV_CHANNEL_MODULE(Ixo_DX8_LabelChannel, kLabelChannelName, kLabelChannelGuid,
                   kLabelChannelGuid, 0)
