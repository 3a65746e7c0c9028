/*
 * Tests the file dialogs in two parts. The filter patterns are checked directly, while the dialogs
 * run in a child process on a virtual display, where the test finds the open GTK dialog, presses
 * its buttons and waits for the callback. Requests are answered asynchronously, so each step pumps
 * the main loop until a condition holds.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "shell/native/child_test.hpp"
#include "shell/native/file_dialogs.hpp"
#include "shell/native/gtk_pump.hpp"
#include "shell/native/native_window.hpp"
#include "shell/native/virtual_display.hpp"
#include "support/temp_dir.hpp"

namespace lorewell::shell::native {
namespace {

using testing::pump_until;

TEST(FileDialogs, FilterPatternsMatchEitherCase) {
  EXPECT_EQ(extension_pattern("md"), "*.[mM][dD]");
  EXPECT_EQ(extension_pattern("PDF"), "*.[pP][dD][fF]");
  // The inner dot has no case and stays as it is.
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  // Glob characters are put in brackets so that they match themselves: "*" becomes "[*]" and "]"
  // becomes "[]]".
  EXPECT_EQ(extension_pattern("a*[b]"), "*.[aA][*][[][bB][]]");
}

// Without a desktop portal the native dialog is GTK's own; the test answers it as a user would.
GtkFileChooserDialog* shown_dialog() {
  // Stays null while no chooser is visible, which lets callers poll.
  GtkFileChooserDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_FILE_CHOOSER_DIALOG(l->data);
  // Only the list is owned here, not the windows in it.
  g_list_free(all);
  return found;
}

// Presses the dialog's button for `response`, as a user does.
void press(GtkFileChooserDialog* d, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), response);
  // A failed assertion leaves only this function; the calling test carries on.
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
}

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* l = filters; l; l = l->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
  g_slist_free(filters);
  return names;
}

TEST(DISABLED_FileDialogsChild, AnswersAsTheUserChose) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::TempDir dir;
  std::ofstream(dir / "a.md") << "# a";
  // The upper-case extension checks that a filter given as "md" also offers this file.
  std::ofstream(dir / "b.MD") << "# b";
  NativeWindow parent;
  FileDialogs dialogs(parent);

  // Open, several files, with a filter.
  std::optional<std::vector<std::string>> opened;
  OpenDialogOptions open;
  open.title = "导入 Markdown";
  open.multiple = true;
  open.filters = {{"Markdown", {"md", "markdown"}}};
  open.default_path = dir.path().string();
  // The optional tells "not answered yet" from an answer, which may itself be an empty list.
  dialogs.open(open, [&](std::vector<std::string> paths) { opened = std::move(paths); });
  GtkFileChooserDialog* d = nullptr;
  ASSERT_TRUE(pump_until([&] { return (d = shown_dialog()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "导入 Markdown");
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)));
  EXPECT_EQ(filter_names(GTK_FILE_CHOOSER(d)), (std::vector<std::string>{"Markdown"}));
  // The folder loads in the background (and may preselect its first file); the user picks once
  // it shows.
  std::vector<std::string> picked;
  // Each round clears the selection, selects b.MD again and reads it back, until the chooser
  // reports exactly that one file. A preselected a.md would otherwise be returned as well, since
  // several files are allowed.
  ASSERT_TRUE(pump_until([&] {
    gtk_file_chooser_unselect_all(GTK_FILE_CHOOSER(d));
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), (dir / "b.MD").c_str());
    testing::pump_for(std::chrono::milliseconds(50));
    picked.clear();
    GSList* sel = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* l = sel; l; l = l->next) picked.emplace_back(static_cast<char*>(l->data));
    // Unlike the filter list, the file names belong to the caller and are freed with the list.
    g_slist_free_full(sel, g_free);
    return picked == std::vector<std::string>{(dir / "b.MD").string()};
  }));
  press(d, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return opened.has_value(); }));
  EXPECT_EQ(*opened, (std::vector<std::string>{(dir / "b.MD").string()}));

  // Save: the default path names the folder and the file.
  std::optional<std::optional<std::string>> saved;
  SaveDialogOptions save;
  save.default_path = (dir / "导出.md").string();
  // The outer optional says whether the callback ran, the inner one whether it brought a path.
  dialogs.save(save, [&](std::optional<std::string> path) { saved = std::move(path); });
  ASSERT_TRUE(pump_until([&] { return (d = shown_dialog()) != nullptr; }));
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
  EXPECT_STREQ(name, "导出.md");
  g_free(name);
  // The chooser ignores the button until it has looked at the folder; the user presses again.
  ASSERT_TRUE(pump_until([&] {
    // The dialog is looked up anew each round, as it may be gone after an earlier press while the
    // answer is still awaited.
    if (GtkFileChooserDialog* shown = shown_dialog()) press(shown, GTK_RESPONSE_ACCEPT);
    testing::pump_for(std::chrono::milliseconds(200));
    return saved.has_value();
  }));
  EXPECT_EQ(*saved, (dir / "导出.md").string());

  // A cancel answers nothing.
  std::optional<std::vector<std::string>> cancelled;
  // Default options suffice here, since only the button matters: cancelling must still run the
  // callback, with an empty list.
  dialogs.open({}, [&](std::vector<std::string> paths) { cancelled = std::move(paths); });
  ASSERT_TRUE(pump_until([&] { return (d = shown_dialog()) != nullptr; }));
  press(d, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return cancelled.has_value(); }));
  EXPECT_TRUE(cancelled->empty());
}

TEST(FileDialogs, UnderAVirtualDisplay) {
  // The child test is disabled, so an ordinary run skips it and this one starts it by name.
  EXPECT_TRUE(testing::passes_on_virtual_display("DISABLED_FileDialogsChild.*"));
}

}  // namespace
}  // namespace lorewell::shell::native
