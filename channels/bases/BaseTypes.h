#pragma once
// The type GUIDs of the four value-channel base modules. A module that derives
// from a base reports the base's GUID as its base type, and link positions
// name these GUIDs to accept the base's family of channels.
#include "Guid.h"

// {EB46D8CC-28E9-4492-A60F-4753064D0166} "Value": a channel yielding one float.
constexpr GUID kFloatChannelGuid = {
    0xEB46D8CC, 0x28E9, 0x4492, {0xA6, 0x0F, 0x47, 0x53, 0x06, 0x4D, 0x01, 0x66}};

// {DAF2E386-9717-42DA-B579-CD48A0DEEEA1} "Value Vector": a channel yielding a 3-vector.
constexpr GUID kVectorChannelGuid = {
    0xDAF2E386, 0x9717, 0x42DA, {0xB5, 0x79, 0xCD, 0x48, 0xA0, 0xDE, 0xEE, 0xA1}};

// {8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628} "Matrix": a channel yielding a 4x4 matrix.
constexpr GUID kMatrixChannelGuid = {
    0x8DCD4A5E, 0x55AF, 0x40F4, {0x93, 0xB3, 0xF3, 0xE8, 0x5F, 0xD2, 0xD6, 0x28}};

// {510C813D-F6FA-456E-B18E-4919C9484BCE} "DX8 Device Use": a channel owning device resources.
constexpr GUID kDeviceUseChannelGuid = {
    0x510C813D, 0xF6FA, 0x456E, {0xB1, 0x8E, 0x49, 0x19, 0xC9, 0x48, 0x4B, 0xCE}};

// The display names of the value types, as link positions name what they accept.
inline constexpr const char* kFloatChannelName = "Value";
inline constexpr const char* kVectorChannelName = "Value Vector";
inline constexpr const char* kMatrixChannelName = "Matrix";
inline constexpr const char* kDeviceUseChannelName = "DX8 Device Use";
