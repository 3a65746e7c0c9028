/*
 * Wraps one GTK toplevel around the web view, applies the configured settings and turns GTK
 * signals into handler calls. Signals on the window report size, state and close requests; those
 * on the view serve resizing from the edges and keep the primary press for moving. create() comes
 * first: before it and after destroy(), commands return an error and state queries answer false. A
 * window created to wait is shown by reveal(), unless show(), hide() or set_focus() came earlier.
 */
#include "shell/native/native_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib's macro would shadow WindowController::Status.
#undef Status

namespace lorewell::shell::native {

namespace {

// Width of the band along the edges of an undecorated window that resizes it.
constexpr double kResizeBand = 6.0;
// Indexed by GdkWindowEdge, from 0 for north-west to 7 for south-east, so the order has to match
// that enum.
constexpr const char* kEdgeCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                        "e-resize",  "sw-resize", "s-resize",  "se-resize"};

WindowController::Status missing() { return std::unexpected(AppError::custom("窗口不存在")); }

// Window managers compare timestamps to stop windows from stealing focus, and a call from the tray
// or a second launch brings no event time. On X11 the server is asked for the present time;
// elsewhere, or before the window has a GdkWindow, the generic value has to do.
guint32 server_time(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

}  // namespace

NativeWindow::~NativeWindow() { destroy(); }

void NativeWindow::create(const config::WindowConfig& settings, const config::Icon& icon, WebKitWebView* view,
                          bool after_reveal) {
  label_ = settings.label;
  resizable_ = settings.resizable;
  decorated_ = settings.decorations;
  on_top_ = settings.always_on_top;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, settings.title.c_str());
  gtk_window_set_default_size(w, settings.width, settings.height);
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, settings.resizable);
  gtk_window_set_decorated(w, settings.decorations);
  gtk_window_set_deletable(w, settings.closable);
  if (settings.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(w, settings.always_on_top);
  // The pixbuf reads the pixels in place, four bytes each, so the size must match exactly: a 32 by
  // 32 icon needs 4096 bytes. Any other size leaves the window without this icon.
  if (!icon.rgba.empty() && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The configuration's pixels live as long as the process.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guint8*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 icon.width, icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  }

  view_ = GTK_WIDGET(view);
  gtk_container_add(GTK_CONTAINER(window_), view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  // These handlers run before the view's own, so one that returns TRUE keeps the event from the
  // page.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);

  if (settings.visible && !after_reveal) {
    gtk_widget_show_all(window_);
    if (settings.focus) (void)set_focus();
  } else {
    gtk_widget_show(view_);
    // A window configured as hidden gets no pending reveal, so reveal() leaves it hidden.
    reveal_pending_ = settings.visible;
    focus_on_reveal_ = settings.focus;
  }
}

void NativeWindow::reveal() {
  // Both the page's first load and the host's timer call this; whichever comes second finds
  // nothing pending.
  if (!window_ || !reveal_pending_) return;
  reveal_pending_ = false;
  gtk_widget_show_all(window_);
  if (focus_on_reveal_) (void)set_focus();
}

void NativeWindow::destroy() {
  forget_press();
  reveal_pending_ = false;
  if (!window_) return;
  // Disconnected first, so that signals sent during the teardown do not reach this object. The
  // view is a child of the window and is destroyed with it.
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

WindowController::Status NativeWindow::show() {
  if (!window_) return missing();
  reveal_pending_ = false;
  // Moved before it is shown, so the window manager gets the old position along with the request
  // to map the window.
  if (hidden_at_) gtk_window_move(GTK_WINDOW(window_), hidden_at_->first, hidden_at_->second);
  hidden_at_.reset();
  gtk_widget_show_all(window_);
  return {};
}

WindowController::Status NativeWindow::hide() {
  if (!window_) return missing();
  reveal_pending_ = false;
  // Hiding an already hidden window must not overwrite the position saved the first time.
  if (gtk_widget_get_visible(window_)) {
    // Shown again, a window would be placed anew; keep it where the user left it.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    hidden_at_ = std::pair{x, y};
  }
  // A hidden view may never get the release, and a press left over could start a drag later.
  forget_press();
  gtk_widget_hide(window_);
  return {};
}

WindowController::Status NativeWindow::set_focus() {
  if (!window_) return missing();
  reveal_pending_ = false;  // presenting shows it
  gtk_window_present_with_time(GTK_WINDOW(window_), server_time(window_));
  return {};
}

WindowController::Status NativeWindow::minimize() {
  if (!window_) return missing();
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

WindowController::Status NativeWindow::unminimize() {
  if (!window_) return missing();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

WindowController::Status NativeWindow::maximize() {
  if (!window_) return missing();
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

WindowController::Status NativeWindow::unmaximize() {
  if (!window_) return missing();
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

WindowController::Status NativeWindow::toggle_maximize() { return is_maximized() ? unmaximize() : maximize(); }

// A close request, from the page's button or the desktop: the host's close handler, else the
// window hides and the process stays.
WindowController::Status NativeWindow::close() {
  if (!window_) return missing();
  if (!close_) return hide();
  close_();
  return {};
}

WindowController::Status NativeWindow::start_dragging() {
  if (!window_) return missing();
  if (!press_) return {};  // the button is up again: nothing to drag
  GdkEventButton* press = &press_->button;
  // The window manager takes the pointer, so the view never sees the release; give it one now,
  // or it would go on selecting text as if the button were held.
  GdkEvent* release = gdk_event_copy(press_);
  release->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(view_, release);
  gdk_event_free(release);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                             static_cast<gint>(press->y_root), press->time);
  forget_press();
  return {};
}

WindowController::Status NativeWindow::set_always_on_top(bool on_top) {
  if (!window_) return missing();
  gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
  // Recorded at once, so is_always_on_top() agrees before the window manager answers; on_state()
  // adjusts it when the manager reports a change.
  on_top_ = on_top;
  return {};
}

bool NativeWindow::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool NativeWindow::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
// Comes from the last window-state event, so it changes when the window manager reports it, not
// when minimize() returns.
bool NativeWindow::is_minimized() const { return window_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
bool NativeWindow::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
bool NativeWindow::is_always_on_top() const { return window_ && on_top_; }

// GTK destroys the window when this signal goes unhandled, so both paths return TRUE. If the
// request handler takes over, close() is not called here.
int NativeWindow::on_delete(GtkWidget*, GdkEvent*, NativeWindow* self) {
  if (self->close_request_ && self->close_request_()) return TRUE;
  (void)self->close();
  return TRUE;  // refused: the window and the process stay
}

int NativeWindow::on_configure(GtkWidget* widget, GdkEvent* event, NativeWindow* self) {
  int w = event->configure.width, h = event->configure.height;
  // Moving the window sends this event too, so only a new size is passed on. GTK counts in logical
  // pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
  if (w != self->last_width_ || h != self->last_height_) {
    self->last_width_ = w;
    self->last_height_ = h;
    int scale = gtk_widget_get_scale_factor(widget);
    if (self->resized_) self->resized_(w * scale, h * scale);
  }
  return FALSE;
}

int NativeWindow::on_state(GtkWidget*, GdkEvent* event, NativeWindow* self) {
  self->state_ = event->window_state.new_window_state;
  // Other state changes, such as minimizing, must not touch the recorded wish; the mask tells
  // whether this bit changed.
  if (event->window_state.changed_mask & GDK_WINDOW_STATE_ABOVE)
    self->on_top_ = event->window_state.new_window_state & GDK_WINDOW_STATE_ABOVE;
  return FALSE;
}

int NativeWindow::edge_at(double x, double y) const {
  if (decorated_ || !resizable_ || is_maximized() || (state_ & GDK_WINDOW_STATE_FULLSCREEN)) return -1;
  int width = gtk_widget_get_allocated_width(view_), height = gtk_widget_get_allocated_height(view_);
  // Sorts the point into a three by three grid. In a view of 800 by 600, x below 6 is column 0 and
  // x from 794 is column 2, so (797, 300) gives row 1, column 2: the east edge. The centre cell
  // gives -1.
  int col = x < kResizeBand ? 0 : (x >= width - kResizeBand ? 2 : 1);
  int row = y < kResizeBand ? 0 : (y >= height - kResizeBand ? 2 : 1);
  // Rows and columns to GdkWindowEdge: NW N NE / W - E / SW S SE.
  static constexpr int kEdges[3][3] = {{GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_EAST},
                                       {GDK_WINDOW_EDGE_WEST, -1, GDK_WINDOW_EDGE_EAST},
                                       {GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_EAST}};
  return kEdges[row][col];
}

int NativeWindow::on_press(GtkWidget*, GdkEvent* event, NativeWindow* self) {
  GdkEventButton* b = &event->button;
  // Double and triple clicks arrive as types of their own and are left to the page.
  if (b->type != GDK_BUTTON_PRESS || b->button != GDK_BUTTON_PRIMARY) return FALSE;
  int edge = self->edge_at(b->x, b->y);
  if (edge >= 0) {
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), static_cast<GdkWindowEdge>(edge), b->button,
                                 static_cast<gint>(b->x_root), static_cast<gint>(b->y_root), b->time);
    // The page does not see a press that starts a resize.
    return TRUE;
  }
  self->forget_press();
  // The event belongs to GTK and ends with the signal, so a copy is kept, replacing any earlier
  // one.
  self->press_ = gdk_event_copy(event);
  return FALSE;
}

int NativeWindow::on_release(GtkWidget*, GdkEvent* event, NativeWindow* self) {
  if (event->button.button == GDK_BUTTON_PRIMARY) self->forget_press();
  return FALSE;
}

int NativeWindow::on_motion(GtkWidget* widget, GdkEvent* event, NativeWindow* self) {
  // While the primary button is held no edge counts, so a text selection dragged into the band
  // still reaches the page.
  int edge = (event->motion.state & GDK_BUTTON1_MASK) ? -1 : self->edge_at(event->motion.x, event->motion.y);
  // The cursor is set only when the edge changes, not on each motion. Leaving the band sets a null
  // cursor, which removes the resize shape.
  if (edge != self->cursor_edge_) {
    self->cursor_edge_ = edge;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkCursor* cursor =
        edge >= 0 ? gdk_cursor_new_from_name(gtk_widget_get_display(widget), kEdgeCursors[edge]) : nullptr;
    if (gdk) gdk_window_set_cursor(gdk, cursor);
    // The GdkWindow holds its own reference to the cursor.
    if (cursor) g_object_unref(cursor);
  }
  // Inside the band the page does not see the pointer, so its own cursor does not win.
  return edge >= 0;
}

void NativeWindow::forget_press() {
  if (press_) gdk_event_free(press_);
  // Cleared so that a repeated call does not free the same event twice, and so that
  // start_dragging() sees no press.
  press_ = nullptr;
}

}  // namespace lorewell::shell::native
