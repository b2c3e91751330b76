#pragma once

#include <QIcon>
#include <QStringList>

// The window's icon: the file "03-LOGO-Pelorin-FULL-green.ico" in the working folder if it
// loads; else the desktop theme's icon of the program; else the SVG or the PNG that the
// package installs under `data_folders` (icons/hicolor/...); else none (a null icon).
QIcon window_icon(const QStringList& data_folders);
// The same, looking in the system's data folders ($XDG_DATA_HOME, $XDG_DATA_DIRS on Linux).
QIcon window_icon();
