/*
 * Builds, on GTK's thread, the popups a window shows over itself: a file chooser, a colour chooser
 * and a menu of options. Each builder makes the widget and keeps the caller's answer in a heap
 * record tied to a signal, which the signal's destroy notifier frees. When the user answers, it
 * passes `reply` a closure that calls the answer with copied values. Each builder then hands the
 * widget to watchPopupWindows, shows it and returns it. The dialogs destroy themselves on their
 * response and the menu on its deactivate; popUpOptions returns null when the menu could not come
 * up.
 */
#include "os/window/WindowPopups.h"

#include <algorithm>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {
namespace window {

namespace {

// Narrows each GdkRGBA channel (a double from 0 to 1) to ui::Color's float, in the same order:
// red, green, blue, alpha.
ui::Color colorOf(const GdkRGBA& rgba) {
    return ui::Color{static_cast<float>(rgba.red), static_cast<float>(rgba.green), static_cast<float>(rgba.blue),
                     static_cast<float>(rgba.alpha)};
}

}  // namespace

// A modal open dialog that lists local files only. It allows several files only when
// choice.multiple is set.
GtkWidget* makeFileChooser(GtkWindow* over, const FileChoice& choice,
                           std::function<void(const std::vector<std::string>& paths)> answer, const PopupReply& reply) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(choice.title.c_str(), over, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), choice.multiple);
    // The filter is added only when there is a type or a pattern to put in it, so an empty choice
    // adds no filter and any file is listed.
    if (!choice.mimeTypes.empty() || !choice.patterns.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, choice.filterName.c_str());
        for (const std::string& type : choice.mimeTypes) gtk_file_filter_add_mime_type(filter, type.c_str());
        for (const std::string& pattern : choice.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    struct Response {
        std::function<void(const std::vector<std::string>&)> answer;
        PopupReply reply;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* chooser, gint code, gpointer data) {
            auto* r = static_cast<Response*>(data);
            std::vector<std::string> paths;
            // Only accept yields paths; cancel or the window's close button leave `paths` empty,
            // which the answer reads as cancelled.
            if (code == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
                for (GSList* name = names; name; name = name->next) paths.push_back(static_cast<char*>(name->data));
                g_slist_free_full(names, g_free);
            }
            // The answer and paths are copied into the closure by value, because the closure may
            // run after the dialog is destroyed, and destroying it drops this handler and frees
            // `r`.
            std::function<void(const std::vector<std::string>&)> answer = r->answer;
            r->reply([answer, paths] { answer(paths); });
            // Destroyed only after `reply` has the closure, so the answer is on its way before the
            // widget and its records go.
            gtk_widget_destroy(GTK_WIDGET(chooser));
        }),
        new Response{answer, reply}, +[](gpointer data, GClosure*) { delete static_cast<Response*>(data); },
        static_cast<GConnectFlags>(0));
    // What the chooser shows, for whoever follows the run's log (and for the tests that drive the
    // chooser by its keyboard).
    g_signal_connect_data(dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                              engine::log("%s: the file chooser is shown", static_cast<std::string*>(data)->c_str());
                              // FALSE lets the map-event go on to GTK's other handlers, so logging
                              // does not stop the dialog from showing.
                              return FALSE;
                          }),
                          new std::string(choice.logName),
                          +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          static_cast<GConnectFlags>(0));
    // Logs regular files only, so folders that are highlighted while browsing stay out of the log;
    // `name` is null when nothing is selected, and g_free takes null.
    g_signal_connect_data(dialog, "selection-changed", G_CALLBACK(+[](GtkFileChooser* chooser, gpointer data) {
                              gchar* name = gtk_file_chooser_get_filename(chooser);
                              if (name && g_file_test(name, G_FILE_TEST_IS_REGULAR))
                                  engine::log("%s: %s is selected", static_cast<std::string*>(data)->c_str(), name);
                              g_free(name);
                          }),
                          new std::string(choice.logName),
                          +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          static_cast<GConnectFlags>(0));
    watchPopupWindows(dialog);
    gtk_widget_show(dialog);
    return dialog;
}

GtkWidget* makeColorChooser(GtkWindow* over, const std::string& title, const ui::Color& initial,
                            std::function<void(bool chosen, const ui::Color& color)> answer, const PopupReply& reply) {
    GtkWidget* dialog = gtk_color_chooser_dialog_new(title.c_str(), over);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), initial.alpha < 1.0f);
    const GdkRGBA shown{initial.red, initial.green, initial.blue, initial.alpha};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &shown);
    struct Response {
        std::function<void(bool, const ui::Color&)> answer;
        PopupReply reply;
        ui::Color initial;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* chooser, gint code, gpointer data) {
            auto* r = static_cast<Response*>(data);
            GdkRGBA rgba{};
            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
            // Only OK counts as chosen. Cancel or a close hands back the initial colour with
            // chosen false, e.g. answer(false, initial) and not the colour left in the chooser.
            const bool chosen = code == GTK_RESPONSE_OK;
            const ui::Color color = chosen ? colorOf(rgba) : r->initial;
            std::function<void(bool, const ui::Color&)> answer = r->answer;
            r->reply([answer, chosen, color] { answer(chosen, color); });
            gtk_widget_destroy(GTK_WIDGET(chooser));
        }),
        new Response{answer, reply, initial}, +[](gpointer data, GClosure*) { delete static_cast<Response*>(data); },
        static_cast<GConnectFlags>(0));
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         engine::log("window: the colour chooser is shown");
                         return FALSE;
                     }),
                     nullptr);
    watchPopupWindows(dialog);
    gtk_widget_show(dialog);
    return dialog;
}

// One menu item per option. Disabled options and group labels are greyed out, and a group label is
// never the highlighted item. Each item's Pick record holds its own index, so the answer gets the
// index from `options`.
GtkWidget* popUpOptions(GtkWidget* window, const ui::Rect& rect, const std::vector<ui::PageOption>& options,
                        std::function<void(int index)> answer, const PopupReply& reply) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* selected = nullptr;
    struct Pick {
        std::function<void(int)> answer;
        PopupReply reply;
        int index;
    };
    for (size_t i = 0; i < options.size(); ++i) {
        const ui::PageOption& option = options[i];
        // The options of a group stand in from its label.
        const std::string label = (option.groupChild ? "    " : "") + option.label;
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        gtk_widget_set_sensitive(item, option.enabled && !option.groupLabel);
        // When several options are marked selected, the last one wins.
        if (option.selected && !option.groupLabel) selected = item;
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  auto* pick = static_cast<Pick*>(data);
                                  std::function<void(int)> answer = pick->answer;
                                  const int index = pick->index;
                                  // The menu is not destroyed here; its deactivate handler does
                                  // that for every way of closing.
                                  pick->reply([answer, index] { answer(index); });
                              }),
                              new Pick{answer, reply, static_cast<int>(i)},
                              +[](gpointer data, GClosure*) { delete static_cast<Pick*>(data); },
                              static_cast<GConnectFlags>(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Closed (an option picked, a click elsewhere, Escape): it goes once the pick, which comes right
    // after, is told.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         // The destruction waits for an idle turn because deactivate comes before
                         // the picked item's activate; destroying now would lose the pick. The ref
                         // keeps `shell` alive until the idle runs, and g_object_unref drops it
                         // afterwards.
                         g_idle_add_full(
                             G_PRIORITY_DEFAULT_IDLE,
                             +[](gpointer data) -> gboolean {
                                 // Unless it went meanwhile (with its toplevel, which another
                                 // program may destroy).
                                 if (gtk_widget_get_parent(GTK_WIDGET(data))) gtk_widget_destroy(GTK_WIDGET(data));
                                 return G_SOURCE_REMOVE;
                             },
                             g_object_ref(shell), g_object_unref);
                     }),
                     nullptr);
    g_signal_connect(menu, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         engine::log("window: the list of options is shown");
                         return FALSE;
                     }),
                     nullptr);
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
    gtk_widget_show_all(menu);
    watchPopupWindows(menu);
    // The rect's floats are truncated to ints, with a width and height of at least 1 pixel: {10.7,
    // 20.2, 0.5, 0} becomes {10, 20, 1, 1}.
    const GdkRectangle under{static_cast<int>(rect.x), static_cast<int>(rect.y),
                             std::max(1, static_cast<int>(rect.width)), std::max(1, static_cast<int>(rect.height))};
    // The menu is at least as wide as the rect; -1 leaves its height to its items.
    gtk_widget_set_size_request(menu, under.width, -1);
    // What brought the list up (a click or a key on the page) reached the page, not GTK: the
    // pointer's step stands for it, now.
    GdkEvent* trigger = gdk_event_new(GDK_MOTION_NOTIFY);
    trigger->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    trigger->motion.time = GDK_CURRENT_TIME;
    // Giving the event the seat's pointer tells the popup which device to grab, and
    // GDK_CURRENT_TIME lets the grab take place now.
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window))));
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(window), &under, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    // A popup that could not grab leaves the menu hidden, so its visibility tells whether it came
    // up.
    if (!gtk_widget_get_visible(menu)) {
        // It could not take the pointer and keyboard (another program holds them).
        engine::log("window: the list of options cannot be shown: another program holds the pointer");
        gtk_widget_destroy(menu);
        return nullptr;
    }
    // Highlighting is done after the popup, with the menu shown; with no selected option, no item
    // is highlighted.
    if (selected) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), selected);
    return menu;
}

}  // namespace window
}  // namespace os
}  // namespace engine
