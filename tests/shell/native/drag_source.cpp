/*
 * Performs a real drag and drop by feeding pointer events to the X server while pumping the GTK
 * loop, since source and target live in this same process. A small window offers the URI, the
 * pointer carries it to the target, and the source's data callback records that the target
 * requested it.
 */
#include "shell/native/drag_source.hpp"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "shell/native/gtk_pump.hpp"

namespace lorewell::testing {

bool drag_file_onto(GtkWidget* target, const std::string& uri) {
  struct Source {
    std::string uri;
    bool asked = false;
  } source{uri};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* handle = gtk_button_new_with_label("file");
  gtk_widget_set_size_request(handle, 120, 120);
  GtkTargetEntry entry = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &entry, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  auto give = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
    auto* s = static_cast<Source*>(p);
    const gchar* uris[] = {s->uri.c_str(), nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
    s->asked = true;
  };
  g_signal_connect(handle, "drag-data-get", G_CALLBACK(give), &source);
  gtk_container_add(GTK_CONTAINER(window), handle);
  gtk_widget_show_all(window);
  // The window has to be on screen before its origin is read below.
  pump_for(std::chrono::milliseconds(300));

  Display* display = gdk_x11_get_default_xdisplay();
  int sx = 0, sy = 0, tx = 0, ty = 0;
  gdk_window_get_origin(gtk_widget_get_window(handle), &sx, &sy);
  gdk_window_get_origin(gtk_widget_get_window(target), &tx, &ty);
  // The press lands in the middle of the 120 by 120 handle; the target must reach beyond 200
  // pixels both ways.
  sx += 60, sy += 60, tx += 200, ty += 200;
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
    pump_for(std::chrono::milliseconds(30));
  };
  move(sx, sy);
  XTestFakeButtonEvent(display, 1, True, 0);
  // GTK starts a drag only once the pointer has moved some way with the button down, so the path
  // is walked in 30 steps: from x 60 to 360, each is 10 pixels.
  for (int i = 1; i <= 30; ++i) move(sx + (tx - sx) * i / 30, sy + (ty - sy) * i / 30);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  pump_until([&] { return source.asked; }, std::chrono::seconds(5));
  pump_for(std::chrono::milliseconds(300));
  // Destroyed before returning, because the callback points at the local source.
  gtk_widget_destroy(window);
  return source.asked;
}

}  // namespace lorewell::testing
