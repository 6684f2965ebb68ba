#pragma once
// Where the engine keeps the files it writes about an installation (the catalogue cache
// channel.lst and error.log): the installation folder itself when this process may write
// there, else the user's cache folder, so that a shared or read-only installation is never
// changed and playing from it still works.
#include "WinTypes.h"

#include <string>

// The folder for the engine's own files of the installation `installDir`, without a trailing
// separator: installDir when it is writable; else $XDG_CACHE_HOME/orvane (an absolute
// XDG_CACHE_HOME), else $HOME/.cache/orvane, made when missing (readable by its owner only);
// installDir again when neither can be had.
ORV_EXPORT std::string EngineStateFolder(const char* installDir);
