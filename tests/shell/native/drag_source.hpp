// Drags a file from a window of its own onto a widget with the pointer of the X server (XTest),
// as a file manager would. For tests on a virtual display.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace lorewell::testing {

// True when the drop target asked the source for the file, that is when the drop happened.
bool drag_file_onto(GtkWidget* target, const std::string& uri);

}  // namespace lorewell::testing
