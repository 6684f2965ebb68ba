#pragma once
// The player's keyboard, mouse and joystick: SDL events turned into the process's input state,
// which the DirectInput manager channel reads once per frame.
#include <SDL.h>

// Opens SDL's joystick support; without it the player runs with keyboard and mouse only.
void StartSdlJoysticks();
void StopSdlJoysticks();

// Feeds one event into InputState::Get(); events that are not input are ignored.
void FeedSdlInput(const SDL_Event& event);

// The DirectInput key code of an SDL scan code, or -1 for a key DirectInput has no code for.
int DirectInputKeyFromScancode(SDL_Scancode scancode);
