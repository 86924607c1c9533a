#include "http/cancellation.h"

#include <curl/curl.h>

#include <algorithm>

namespace lkl::http {

void Cancellation::cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    for (CURLM* multi : waiting_)
        curl_multi_wakeup(multi);
}

void Cancellation::attach(CURLM* multi) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(multi);
}

void Cancellation::detach(CURLM* multi) {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiting_.begin(), waiting_.end(), multi);
    if (it != waiting_.end())
        waiting_.erase(it);
}

}  // namespace lkl::http
