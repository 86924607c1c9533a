// A desktop portal whose folder handler is slow to start, for the window
// tests: the session bus starts it when a program asks the portal to open
// something, as GIO does for a folder nothing else handles where portals are
// in use (GTK_USE_PORTAL=1, or a sandbox). Every OpenFile and OpenURI call is
// written down at once (the folder's path, or the URI, one line each) and
// answered only once the release file exists, for 60 s at most. Where
// portals are in use GIO asks them for proxies too (the web view's
// connections, WebKitWebDriver's): those it answers at once, with no proxy.
//
//   slow-portal RELEASE_FILE LOG_FILE

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr char kInterfaces[] = R"(<node>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenURI">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="uri" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="h" name="fd" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr guint kPollMs = 50;
constexpr guint kGiveUpPolls = 60'000 / kPollMs;

struct Portal {
    std::filesystem::path release;
    std::filesystem::path log;
    std::vector<GDBusMethodInvocation*> held{};
    guint polls = 0;
    GMainLoop* loop = nullptr;
};

// What a descriptor passed to OpenFile names.
std::string opened_path(GDBusMethodInvocation* invocation, GVariant* parameters) {
    gint32 index = -1;
    g_variant_get_child(parameters, 1, "h", &index);
    GUnixFDList* fds =
        g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    if (!fds)
        return "<no descriptor>";
    int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd < 0)
        return "<no descriptor>";
    std::error_code ec;
    std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    ::close(fd);
    return ec ? "<unreadable descriptor>" : path.string();
}

void answer_held(Portal& portal) {
    for (GDBusMethodInvocation* invocation : portal.held)
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
    portal.held.clear();
}

gboolean poll_release(gpointer data) {
    auto& portal = *static_cast<Portal*>(data);
    std::error_code ec;
    if (std::filesystem::exists(portal.release, ec) || ++portal.polls >= kGiveUpPolls) {
        answer_held(portal);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data) {
    auto& portal = *static_cast<Portal*>(data);
    if (g_strcmp0(interface, "org.freedesktop.portal.ProxyResolver") == 0) {
        const gchar* direct[] = {"direct://", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
        return;
    }
    std::string opened;
    if (g_strcmp0(method, "OpenFile") == 0) {
        opened = opened_path(invocation, parameters);
    } else {
        const gchar* uri = nullptr;
        g_variant_get_child(parameters, 1, "&s", &uri);
        opened = uri ? uri : "";
    }
    std::ofstream(portal.log, std::ios::app) << opened << std::endl;
    portal.held.push_back(invocation);
    if (portal.held.size() == 1) {
        portal.polls = 0;
        g_timeout_add(kPollMs, poll_release, &portal);
    }
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GError**, gpointer) {
    return g_variant_new_uint32(3);
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface)
        g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", *interface,
                                          &vtable, data, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    g_main_loop_quit(static_cast<Portal*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: slow-portal RELEASE_FILE LOG_FILE\n", stderr);
        return 2;
    }
    Portal portal{.release = argv[1], .log = argv[2]};
    portal.loop = g_main_loop_new(nullptr, FALSE);
    // Started by the bus, the portal speaks on the bus that started it.
    g_bus_own_name(G_BUS_TYPE_STARTER, "org.freedesktop.portal.Desktop",
                   G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, nullptr, on_name_lost, &portal, nullptr);
    g_main_loop_run(portal.loop);
    return 0;
}
