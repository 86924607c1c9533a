#include "shell/schemes.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

#include "core/fence.h"
#include "shell/bridge_message.h"
#include "shell/context.h"
#include "shell/main_queue.h"

namespace lkl::shell {

namespace {

// Threads that open the files of lkl: requests.
constexpr std::size_t picture_threads = 4;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers a request with the body WebKit reads from `stream`; takes the
// caller's reference to the stream.
void finish_with_stream(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                        GInputStream* stream, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        if (name == "Content-Type")
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_with(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                 std::string body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    finish_with_stream(request, status, headers, g_memory_input_stream_new_from_bytes(bytes),
                       static_cast<gint64>(body.size()));
    g_bytes_unref(bytes);
}

// The picture's file goes to WebKit as a stream that it reads piece by piece
// (and closes), so a large picture never sits whole in memory.
void finish_with_picture(WebKitURISchemeRequest* request, app::LocalFileResponse response) {
    if (!response.file) {
        finish_with(request, response.status, response.headers, {});
        return;
    }
    GInputStream* stream = g_unix_input_stream_new(response.file.release(), TRUE);
    finish_with_stream(request, response.status, response.headers, stream,
                       static_cast<gint64>(response.size));
}

using WeakServer = std::weak_ptr<SchemeServer>;

void delete_weak(gpointer data) {
    delete static_cast<WeakServer*>(data);
}

// Both schemes answer each request once. What may throw while a request is
// answered comes before the answer is given or the request handed on, so a
// request that fails is answered here, as not found.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    bool served = fenced("an app: request", false, [&] {
        auto server = static_cast<WeakServer*>(data)->lock();
        if (!server)
            return false;
        server->answer_page_request(request);
        return true;
    });
    if (!served)
        finish_with(request, 404, {}, {});
}

void on_picture_request(WebKitURISchemeRequest* request, gpointer data) {
    bool served = fenced("an lkl: request", false, [&] {
        auto server = static_cast<WeakServer*>(data)->lock();
        if (!server)
            return false;
        server->answer_picture_request(request);
        return true;
    });
    if (!served)
        finish_with_picture(request, app::picture_not_found());
}

}  // namespace

SchemeServer::SchemeServer(AssetTable page, std::string content_security_policy)
    : page_(page),
      content_security_policy_(std::move(content_security_policy)),
      picture_pool_(picture_threads) {}

void SchemeServer::set_picture_handler(PictureHandler handler) {
    pictures_ = std::move(handler);
}

void SchemeServer::serve(WebKitWebContext* web, const std::shared_ptr<SchemeServer>& server) {
    std::string app(app_scheme), pictures(picture_scheme);
    webkit_web_context_register_uri_scheme(web, app.c_str(), on_page_request,
                                           new WeakServer(server), delete_weak);
    webkit_web_context_register_uri_scheme(web, pictures.c_str(), on_picture_request,
                                           new WeakServer(server), delete_weak);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, pictures.c_str());
}

void SchemeServer::answer_page_request(WebKitURISchemeRequest* request) const {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request)
                           ? webkit_uri_scheme_request_get_path(request)
                           : "";
    const Asset* asset = is_app_uri(uri) ? page_.find(path.empty() ? "/" : path) : nullptr;
    if (!asset) {
        finish_with(request, 404, {}, {});
        return;
    }
    auto bytes = asset_bytes(*asset);
    if (!bytes.ok()) {
        g_warning("%s", bytes.error().message.c_str());
        finish_with(request, 404, {}, {});
        return;
    }
    finish_with(request, 200,
                {{"Content-Type", std::string(content_type_for(asset->key))},
                 {"Content-Security-Policy", content_security_policy_}},
                bytes.release_value());
}

void SchemeServer::answer_picture_request(WebKitURISchemeRequest* request) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // WebKit hands the path over still percent-encoded, as the decoding expects.
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (!pictures_) {
        finish_with_picture(request, app::picture_not_found());
        return;
    }
    // Opening a file may wait on the disk, so it happens on the shell's few
    // picture threads; however many pictures the page asks for, no more
    // threads are made.
    picture_pool_.post([request, path = std::move(path), handler = pictures_] {
        auto response = std::make_shared<app::LocalFileResponse>(
            fenced("a picture request", app::picture_not_found(), [&] { return handler(path); }));
        post_to_main([request, response] {
            finish_with_picture(request, std::move(*response));
            g_object_unref(request);
        });
    });
    // Taken once the request is handed on; the answer is given on this
    // thread, after this call.
    g_object_ref(request);
}

}  // namespace lkl::shell
