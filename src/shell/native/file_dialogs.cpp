/*
 * Builds a GTK native file chooser for each open or save request, gives it filters and a starting
 * place, and shows it without blocking. The caller's callback moves into the response handler,
 * which turns the chosen names into strings, passes them on and lets the dialog go. Nothing is
 * kept here between requests.
 */
#include "shell/native/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "shell/native/native_window.hpp"

namespace lorewell::shell::native {

namespace {

// Extensions come without their dot, because extension_pattern() puts "*." in front. An empty list
// adds no filter.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating filter
  }
}

// Where the dialog starts: a folder opens in it, a file path names the folder and the file.
void place(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  std::filesystem::path p(*path);
  // With the error code, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  // A name to save under need not exist yet, so "/tmp/a.md" opens /tmp with "a.md" filled in.
  // Selecting a file to open needs a real one; if it is missing, just the folder is set.
  if (saving && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (!saving && std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

// GTK hands over both the list and its strings, so each name is copied before it is freed.
std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = files; l; l = l->next) {
    paths.emplace_back(static_cast<char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(files);
  return paths;
}

// Shows the dialog and hands its answer to `answer` once, then lets it go.
template <class F>
void run(GtkFileChooserNative* dialog, F answer) {
  // Showing the dialog returns before the user answers, so the callback must live on the heap. The
  // signal's closure owns it and deletes it when the closure goes.
  auto* handler = new F(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* f = static_cast<F*>(data);
        (*f)(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
        // Drops the reference from the dialog's creation; the parent window holds none. It follows
        // the answer, which still reads the chooser.
        g_object_unref(d);
      }),
      handler, [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

GtkWindow* parent_of(NativeWindow& window) { return window.exists() ? GTK_WINDOW(window.widget()) : nullptr; }

}  // namespace

std::string extension_pattern(std::string_view extension) {
  // Builds the glob byte by byte: "mp3" gives "*.[mM][pP]3". Just ASCII letters get a pair, so
  // UTF-8 bytes pass through whole.
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void FileDialogs::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title ? options.title->c_str() : (options.directory ? "选择文件夹" : "打开");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent_of(parent_), action, "打开", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.directory) add_filters(chooser, options.filters);
  place(chooser, options.default_path, false);
  run(dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
    // Cancelling still calls back, with an empty list.
    done(accepted ? chosen(c) : std::vector<std::string>{});
  });
}

void FileDialogs::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  const char* title = options.title ? options.title->c_str() : "保存";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent_of(parent_), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  place(chooser, options.default_path, true);
  run(dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
    std::optional<std::string> path;
    if (accepted) {
      auto paths = chosen(c);
      // Files without a local path are left out of the list, so even an accepted dialog can end as
      // no path, like a cancelled one.
      if (!paths.empty()) path = std::move(paths.front());
    }
    done(std::move(path));
  });
}

}  // namespace lorewell::shell::native
