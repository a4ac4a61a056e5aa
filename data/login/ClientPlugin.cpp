// The glue that puts this program's login methods in the client library as its plugins.
#include "data/login/ClientPlugin.h"

#include "data/ClientLibrary.h"

namespace client_plugin {

namespace {
constexpr int kAuthenticationPlugin = 2;
constexpr unsigned kAuthenticationInterface = 0x0100;
} // namespace

Authentication authentication(const char* name, const char* description,
                              int (*authenticate)(MYSQL_PLUGIN_VIO*, MYSQL*)) {
    Authentication plugin{};
    plugin.type = kAuthenticationPlugin;
    plugin.interface_version = kAuthenticationInterface;
    plugin.name = name;
    plugin.author = "Quorvanta";
    plugin.desc = description;
    plugin.version[0] = 1;
    plugin.license = "Proprietary";
    plugin.authenticate_user = authenticate;
    return plugin;
}

QByteArrayList put(const ClientLibrary& library, std::initializer_list<Authentication*> methods) {
    QByteArrayList taken;
    MYSQL* scratch = library.mysql_init(nullptr);
    if (!scratch)
        return taken;
    for (Authentication* own : methods) {
        auto* plugin = reinterpret_cast<st_mysql_client_plugin*>(own);
        // Already in the library: ours from an earlier load, or its own built in.
        if (library.mysql_client_register_plugin(scratch, plugin) == plugin ||
            library.mysql_client_find_plugin(scratch, own->name, kAuthenticationPlugin) == plugin)
            taken.append(own->name);
    }
    library.mysql_close(scratch);
    return taken;
}

} // namespace client_plugin
