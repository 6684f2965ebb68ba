#pragma once
// A line of text drawn over the picture, such as a score or a clock: when called (as one of
// the render channel's scene channels, after the scene), it draws the text of its "Text"
// child in a built-in 5 by 7 dot font, with each `{n}` replaced by the n-th float of its
// "Values" list (`{n.d}`: with d decimals). Its "Place" vector gives the top left corner in
// pixels (x, y) and the size of one dot in pixels (z; when 0 or less, a 160th of the picture's
// height); its "Colour" vector the colour (white without one). The label keeps no record of
// its own.
#include "Kry_Channel.h"

#include <string>

// {AC567602-1746-4BD6-ADE6-819D70506A01} "DX8 Label".
constexpr GUID kLabelChannelGuid = {
    0xAC567602, 0x1746, 0x4BD6, {0xAD, 0xE6, 0x81, 0x9D, 0x70, 0x50, 0x6A, 0x01}};
inline constexpr const char* kLabelChannelName = "DX8 Label";

class ORV_EXPORT Ixo_DX8_LabelChannel : public Kry_Channel {
public:
    enum LinkPosition : int {
        kTextLink = 0,   // a text channel
        kPlaceLink = 1,  // a vector: x, y, dot size
        kColourLink = 2, // a vector, components 0 to 1
        kValuesLink = 3, // a list of float channels
    };
    // Lines longer than this are cut.
    static constexpr std::size_t kMaxLength = 256;

    Ixo_DX8_LabelChannel();
    ~Ixo_DX8_LabelChannel() override;

    void CallChannel() override;

    // The line drawn last.
    virtual const char* GetShownText();

protected:
    std::string shown;
};
