#pragma once

#include <memory>
#include <string>

#include "core/tasks.h"
#include "shell/assets.h"
#include "shell/handlers.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace lkl::shell {

// The page's two local schemes. app: answers from the embedded page, with
// each file's Content-Type and the content security policy; lkl: streams the
// picture files that the picture handler opens, on a few threads of its own.
class SchemeServer {
  public:
    SchemeServer(AssetTable page, std::string content_security_policy);

    // Before the schemes are served.
    void set_picture_handler(PictureHandler handler);

    // Registers both schemes on `web`. WebKit keeps the handlers as long as
    // the context, which may outlive the shell: they hold the server weakly
    // and answer 404 once it is gone.
    static void serve(WebKitWebContext* web, const std::shared_ptr<SchemeServer>& server);

    // Main thread only.
    void answer_page_request(WebKitURISchemeRequest* request) const;
    void answer_picture_request(WebKitURISchemeRequest* request);

  private:
    AssetTable page_;
    std::string content_security_policy_;
    PictureHandler pictures_;
    BlockingPool picture_pool_;
};

}  // namespace lkl::shell
