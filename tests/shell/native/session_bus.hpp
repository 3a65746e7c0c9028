// A private D-Bus session bus for one test (a real dbus-daemon), and a stand-in for the desktop's
// notification service that speaks its D-Bus interface and records what it was asked to show.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/native/helper_process.hpp"

namespace lorewell::testing {

class PrivateBus {
 public:
  // --nofork keeps the daemon in the process that was started, and --print-address=1 makes it
  // write its address to standard output, where it is read as the first line.
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {}
  const std::string& address() const { return daemon_.first_line(); }

 private:
  HelperProcess daemon_;
};

// A service on the bus: it owns `name`, serves one interface at `object_path` on a thread of its
// own and hands each method call to `on_call`, which answers it.
class FakeBusService {
 public:
  using CallHandler = std::function<void(const std::string& method, GVariant* params, GDBusMethodInvocation*)>;

  FakeBusService(const std::string& bus_address, std::string name, std::string object_path, std::string xml,
                 CallHandler on_call)
      : address_(bus_address),
        name_(std::move(name)),
        path_(std::move(object_path)),
        xml_(std::move(xml)),
        on_call_(std::move(on_call)) {
    // Starts the thread last, when the members run() reads are set, and blocks until run() has
    // finished its setup. A test can therefore start its client as soon as the constructor
    // returns.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_; });
    if (!failure_.empty()) throw std::runtime_error(failure_);
  }
  ~FakeBusService() {
    // Queues the quit on the service's own context instead of calling g_main_loop_quit here. The
    // constructor can return before run() has entered g_main_loop_run, and a direct quit made
    // before that would be lost, leaving join() to wait forever. A queued one is handled once the
    // loop turns.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the handler and the other members until it ends, so it must be joined before
    // they are destroyed. run() itself frees the loop and the context.
    thread_.join();
  }

 private:
  // The C callback GDBus calls for each method; self is the pointer given at registration. It runs
  // on the service's thread, so a handler must lock whatever it shares with the test, and must
  // answer each invocation exactly once.
  static void dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeBusService*>(self)->on_call_(method, params, invocation);
  }

  void run() {
    context_ = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // is the thread's default at registration, and loop_ turns only this one.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    // A connection of its own to the given address, not the process's shared session bus. The
    // message bus flag makes GDBus introduce itself to the daemon, which a bus requires before
    // other calls.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
    // A failed connection leaves info null too, which skips the registration and keeps the first
    // error for failure_.
    GDBusNodeInfo* info = conn ? g_dbus_node_info_new_for_xml(xml_.c_str(), &error) : nullptr;
    if (info) {
      // The two nulls are the property getter and setter: the service offers methods only.
      static const GDBusInterfaceVTable vtable = {dispatch, nullptr, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name finds the object
      // already answering. Only the first interface in the XML is served.
      g_dbus_connection_register_object(conn, path_.c_str(), info->interfaces[0], &vtable, this, nullptr, &error);
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name_.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply) g_variant_unref(reply);
    }
    {
      // Setting ready_ under the mutex also makes context_ and loop_, written earlier on this
      // thread, visible to the constructor's thread and so to the destructor.
      std::lock_guard lock(mutex_);
      if (error) failure_ = error->message;
      ready_ = true;
    }
    cv_.notify_all();
    // Blocks here, serving calls, until the destructor's quit; the clean-up below then runs on
    // this same thread.
    if (!error) g_main_loop_run(loop_);
    g_clear_error(&error);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::string address_, name_, path_, xml_;
  CallHandler on_call_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::string failure_;
};

class FakeNotificationService {
 public:
  // One recorded Notify call. An empty desktop_entry can mean that the hint was missing.
  struct Shown {
    std::string app_name, summary, body;
    bool has_image = false;
    std::string app_icon, desktop_entry;
  };

  explicit FakeNotificationService(const std::string& bus_address)
      : service_(bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                 [this](const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
                   on_call(method, params, invocation);
                 }) {}
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // GDBus checks a call's arguments against these types before the handler runs, so the Notify
  // arguments must stay in step with the format string in on_call.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  void on_call(const std::string& name, GVariant* params, GDBusMethodInvocation* invocation) {
    if (name == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariant *actions, *hints;
      gint32 timeout;
      // The & strings are borrowed from params and must not be freed; the @ values are references
      // of our own, released below.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      // The hint's name depends on the notification protocol version the client assumes.
      GVariant* image = nullptr;
      // Keeps the first key found; the null type accepts a value of any type, since only its
      // presence is recorded.
      for (const char* key : {"image-data", "image_data", "icon_data"})
        if (!image) image = g_variant_lookup_value(hints, key, nullptr);
      std::string entry;
      if (GVariant* e = g_variant_lookup_value(hints, "desktop-entry", G_VARIANT_TYPE_STRING)) {
        entry = g_variant_get_string(e, nullptr);
        g_variant_unref(e);
      }
      {
        // Copies the borrowed strings and records them before the reply is sent, so once the
        // client has its answer shown() already includes the notification.
        std::lock_guard lock(mutex_);
        shown_.push_back({app, summary, body, image != nullptr, icon, entry});
      }
      if (image) g_variant_unref(image);
      g_variant_unref(actions);
      g_variant_unref(hints);
      // Every notification gets the id 1, so ids cannot tell two of them apart.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      // A null value is an empty reply, which fits CloseNotification as it declares no results.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<Shown> shown_;
  FakeBusService service_;  // last: its thread calls into the members above
};

// A file manager that records the items it was asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& bus_address)
      : service_(bus_address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kXml,
                 [this](const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
                   if (method == "ShowItems") {
                     const gchar** uris = nullptr;
                     const gchar* startup = nullptr;
                     // ^a&s allocates only the array and borrows the strings, hence g_free and not
                     // g_strfreev.
                     g_variant_get(params, "(^a&s&s)", &uris, &startup);
                     std::lock_guard lock(mutex_);
                     for (const gchar** u = uris; u && *u; ++u) shown_.emplace_back(*u);
                     g_free(uris);
                   }
                   // ShowFolders is answered as well but leaves no record.
                   g_dbus_method_invocation_return_value(invocation, nullptr);
                 }) {}
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "</interface></node>";

  std::mutex mutex_;
  std::vector<std::string> shown_;
  // Declared last so that it is destroyed first: its thread is joined before the mutex and the
  // list go away.
  FakeBusService service_;
};

// A StatusNotifier watcher that takes every registration, as a desktop's notification area does.
class FakeTrayWatcher {
 public:
  // The empty reply is all a registration needs to succeed; nothing is recorded, so the handler
  // shares no state.
  explicit FakeTrayWatcher(const std::string& bus)
      : service_(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml,
                 [](const std::string&, GVariant*, GDBusMethodInvocation* call) {
                   g_dbus_method_invocation_return_value(call, nullptr);
                 }) {}

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "</interface></node>";
  FakeBusService service_;
};

}  // namespace lorewell::testing
