#pragma once
// Field layouts of the engine's fixed records, shared by the converters.
#include "Fields.h"

namespace orvtools {

const Record& PublicCallRecord();  // the 696-byte public call record of a group file
const Record& ParameterRecord();   // one 56-byte parameter record
const Record& ChannelTypeRecord(); // the 132-byte channel type of channel.lst

// "normal", "public", ... for the channel interface types 0 to 5; other values stay numbers.
json InterfaceToJson(std::int32_t type);
std::int32_t InterfaceFromJson(const JsonIn& in);

} // namespace orvtools
