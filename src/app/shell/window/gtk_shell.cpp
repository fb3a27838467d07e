/*
 * Work from other threads crosses to the GTK main thread as a heap-allocated callable run from a
 * one-shot GLib source, which is also how the folder picker is shown. A thread that asks for a
 * folder blocks on a future until the picker's response handler fulfils the promise on the main
 * thread, so the main loop must be running and must not be the one waiting. Message dialogs run
 * directly on the calling thread, and the final exit flushes standard output and error before it
 * skips all destructors.
 */
#include "app/shell/window/gtk_shell.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "platform/file_manager.h"

namespace brisvale::app {
namespace {

// G_SOURCE_REMOVE makes this a one-shot source; it is returned even when the work throws, so
// failed work is not run again.
gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::move_only_function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Work posted to the main thread must not end the event loop.
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  std::unique_ptr<std::move_only_function<void()>>(static_cast<std::move_only_function<void()>*>(data));
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

void run_on_main_thread(std::move_only_function<void()> work) {
  // GLib takes the pointer and frees it through delete_posted once the source has run.
  auto owned = std::make_unique<std::move_only_function<void()>>(std::move(work));
  // G_PRIORITY_DEFAULT puts the work on a par with ordinary events instead of behind them at idle
  // priority.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), delete_posted);
}

GtkShell::GtkShell(unsigned task_threads) : runtime_(task_threads) {}

void GtkShell::show_message(std::string_view title, std::string_view text) {
  std::string message(text);
  // The text goes through "%s", so a percent sign in it is shown rather than read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  // Runs a nested main loop and returns only when the dialog is answered, so this belongs on the
  // main thread.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

FolderPick GtkShell::pick_folder(std::string_view title) {
  if (on_main_thread()) return {};  // waiting here would stop the very loop that runs the picker
  auto answer = std::make_shared<std::promise<FolderPick>>();
  auto future = answer->get_future();
  run_on_main_thread([this, answer, title = std::string(title)] {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), main_window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    struct Pending {
      std::shared_ptr<std::promise<FolderPick>> answer;
    };
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs; its
    // state therefore travels in Pending.
    auto on_response = +[](GtkNativeDialog* dialog, gint response, gpointer data) {
      // Takes back ownership of Pending, so the handler can run once only; the unref below drops
      // the chooser with it.
      std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
      FolderPick pick;
      if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        char* path = file ? g_file_get_path(file) : nullptr;
        // An accepted folder without a local path is reported as NotLocal; any other response
        // leaves the pick as default-constructed.
        pick.kind = path ? FolderPickKind::Chosen : FolderPickKind::NotLocal;
        if (path) pick.path = path;
        g_free(path);
        if (file) g_object_unref(file);
      }
      pending->answer->set_value(std::move(pick));
      g_object_unref(dialog);
    };
    g_signal_connect(chooser, "response", G_CALLBACK(on_response),
                     std::make_unique<Pending>(Pending{answer}).release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return future.get();
}

platform::LocationShown GtkShell::open_location(const std::string& uri) {
  return platform::show_location_in_file_manager(uri);
}

void GtkShell::exit_now(int code) {
  // _exit does not flush stdio buffers, so buffered output would be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace brisvale::app
