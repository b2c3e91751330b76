#pragma once

#include <QString>
#include <cstddef>

// The few words the window and its dialogs say in many places, said once.

// "1 row", "3 rows".
QString rows_text(std::size_t rows);
// A clock reading as local HH:mm:ss; "?" for one that no calendar holds.
QString clock_text(double seconds);
