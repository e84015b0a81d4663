// The tray icon on libayatana-appindicator3 (StatusNotifierItem, or its XEmbed fallback). GTK
// runs on the thread that made it; the shell's loop dispatches GLib's work there.
#include "app/shell/tray_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "common/logger.h"

namespace sorbel::app::shell {

// The menu items' handlers receive this State's address, so it must outlive the menu; the
// destructor destroys the menu before the State goes.
struct TrayIcon::State {
    Actions actions;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
};

namespace {

// Called by GTK on the thread that made the icon, when "Show" is chosen or on a middle click.
void onShow(GtkMenuItem*, gpointer data) {
    auto* state = static_cast<TrayIcon::State*>(data);
    if (state->actions.show) state->actions.show();
}

void onExit(GtkMenuItem*, gpointer data) {
    auto* state = static_cast<TrayIcon::State*>(data);
    if (state->actions.exit) state->actions.exit();
}

// Asks the session bus whether any process owns the StatusNotifierWatcher name. No bus, a failed
// call or a reply after 1000 ms all count as absent.
bool statusNotifierWatcherPresent() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean has = FALSE;
        // The reply's gboolean is copied into a C++ bool before the reply is released.
        g_variant_get(reply, "(b)", &has);
        owned = has;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
}

// An XEmbed tray owns the selection named after the screen number, for example
// "_NET_SYSTEM_TRAY_S0" for screen 0. Displays that are not X11 report no tray.
bool xembedTrayPresent() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    Atom selection = XInternAtom(x, name.c_str(), False);
    return XGetSelectionOwner(x, selection) != None;
}

// Handles waiting GTK and D-Bus work without blocking.
void pump() {
    // Runs at most 100 non-blocking iterations, so a steady stream of ready sources cannot hold up
    // the destructor.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::create(Actions actions) {
    // Fails without a usable display; create then returns empty.
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->actions = std::move(actions);

    state->menu = gtk_menu_new();
    // Takes the floating reference, so the menu stays alive until the destructor's unref.
    g_object_ref_sink(state->menu);
    GtkWidget* show = gtk_menu_item_new_with_label("Show");
    GtkWidget* exit = gtk_menu_item_new_with_label("Exit");
    // state.get() remains valid after the State is moved into the TrayIcon, because moving a
    // unique_ptr leaves the object where it is.
    g_signal_connect(show, "activate", G_CALLBACK(onShow), state.get());
    g_signal_connect(exit, "activate", G_CALLBACK(onExit), state.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), exit);
    gtk_widget_show_all(state->menu);

    state->indicator =
        app_indicator_new("Sorbel", "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(state->indicator, "Sorbel");
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    // A tray has no double click here; the middle click stands in for it.
    app_indicator_set_secondary_activate_target(state->indicator, show);
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(state)));
}

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}

TrayIcon::~TrayIcon() {
    // Made passive before the last reference is dropped, so the host takes the icon off.
    app_indicator_set_status(state_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(state_->indicator);
    gtk_widget_destroy(state_->menu);
    g_object_unref(state_->menu);
    // The host hears of it now, not at some later turn of a loop that may not come.
    pump();
}

// Reports a tray if either protocol has a host; the D-Bus check may block for up to a second.
bool TrayIcon::hostPresent() const { return statusNotifierWatcherPresent() || xembedTrayPresent(); }

}  // namespace sorbel::app::shell
