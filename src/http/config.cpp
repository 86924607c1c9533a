/*
 * Builds the launcher's client configurations; fields a preset leaves alone keep the defaults of
 * ClientConfig.
 */
#include "http/config.h"

namespace lkl::http {

ClientConfig with_user_agent(ClientConfig config) {
    config.user_agent = std::string(kUserAgent);
    return config;
}

ClientConfig api_config() {
    ClientConfig config;
    config.connect_timeout = std::chrono::seconds(5);
    // Bounds a silent connection as well, so no read_idle_timeout is set here.
    config.total_timeout = std::chrono::seconds(10);
    return with_user_agent(std::move(config));
}

ClientConfig download_config() {
    ClientConfig config;
    config.connect_timeout = std::chrono::seconds(10);
    config.read_idle_timeout = std::chrono::seconds(30);
    config.read_idle_bytes = 1024;
    return with_user_agent(std::move(config));
}

}  // namespace lkl::http
