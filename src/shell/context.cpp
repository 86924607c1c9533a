/*
 * Assembles the shell's start-up context and its content security policy, on a worker thread when
 * asked. The worker and its caller share one ThreadJob: the caller fills in the tables, the worker
 * leaves a context or a failure text, and the join separates the two.
 */
#include "shell/context.h"

#include <pthread.h>

#include <optional>

#include "core/fence.h"

namespace lkl::shell {

std::string content_security_policy() {
    return "default-src 'self'; "
           "img-src 'self' data: blob: lkl: " +
           std::string(picture_origin) +
           "; "
           "style-src 'self' 'unsafe-inline'; "
           "font-src 'self'; "
           "connect-src ipc: " +
           std::string(app_origin);
}

AppContext build_context(AssetTable page, AssetTable icons) {
    AppContext context;
    context.content_security_policy = content_security_policy();
    context.page = page;
    // Points at the entry behind the table's span, not into the local copy, so it outlives this
    // call.
    context.icon = icons.find("/icon.png");
    return context;
}

namespace {

struct ThreadJob {
    AssetTable page;
    AssetTable icons;
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context_thread(void* argument) {
    auto* job = static_cast<ThreadJob*>(argument);
    // An exception must not leave a pthread entry function. The inner catch turns a failed build
    // into a message; the outer fence covers the rest.
    fenced("the application context's thread", [&] {
        auto built = catching([&] { return build_context(job->page, job->icons); });
        if (built.ok())
            job->context = built.release_value();
        else
            job->failure = built.error().message;
    });
    return nullptr;
}

}  // namespace

Result<AppContext, ContextFailure> build_context_on_thread(AssetTable page, AssetTable icons) {
    // Lives on this stack frame while the worker holds its address, so every path after a
    // successful start must join before returning.
    ThreadJob job{page, icons, std::nullopt, {}};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return ContextFailure{ContextThreadFailed{}};
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attributes, context_thread_stack) == 0 &&
                   pthread_create(&thread, &attributes, build_context_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return ContextFailure{ContextThreadFailed{}};
    pthread_join(thread, nullptr);
    // Safe to read without a lock, because the join has finished the worker's writes.
    if (!job.context)
        return ContextFailure{ContextBuildFailed{job.failure}};
    return std::move(*job.context);
}

}  // namespace lkl::shell
