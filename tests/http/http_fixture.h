#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/client.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::http::testing {

// A sandbox, one loopback server and a client with short limits, so that a test
// that goes wrong ends in well under a second instead of hanging.
class HttpTest : public ::testing::Test {
  protected:
    static ClientConfig short_config() {
        ClientConfig config;
        config.connect_timeout = std::chrono::seconds(2);
        config.total_timeout = std::chrono::seconds(20);
        return with_user_agent(std::move(config));
    }

    static std::shared_ptr<Client> make(ClientConfig config) {
        auto client = make_client(std::move(config));
        EXPECT_TRUE(client.ok());
        return client.release_value();
    }

    Result<Response, HttpError> get(const std::string& path) {
        return client->send(Request{.url = server.url(path)});
    }

    test::Sandbox sandbox;
    test::LoopbackServer server;
    std::shared_ptr<Client> client = make(short_config());
};

// The error as it reaches the page: "network", the expected text, not from the
// backend, and no trace of the address that was asked for.
inline void expect_network_error(const HttpError& error, std::string_view text,
                                 const std::string& url) {
    Error converted = error_from_http(error);
    EXPECT_EQ(converted.code(), "network");
    EXPECT_EQ(converted.message, text);
    EXPECT_FALSE(converted.backend());
    EXPECT_EQ(converted.message.find("127.0.0.1"), std::string::npos);
    if (!url.empty()) {
        EXPECT_EQ(converted.message.find(url), std::string::npos);
        EXPECT_EQ(error.detail.find(url), std::string::npos) << error.detail;
    }
    EXPECT_EQ(error.detail.find("127.0.0.1"), std::string::npos) << error.detail;
}

}  // namespace lkl::http::testing
