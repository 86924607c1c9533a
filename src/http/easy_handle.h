#pragma once

// The curl side of a Transfer, seen only by the sources of src/http that make
// and drive transfers; everything else knows transfers through http/transfer.h.

#include <curl/curl.h>

#include <cstddef>

#include "http/transfer.h"

namespace lkl::http {

struct Transfer::Easy {
    CURL* handle = nullptr;
    curl_slist* header_list = nullptr;
    // Bytes sent when expired() last looked: a slow upload is not silence.
    curl_off_t last_upload = 0;

    Easy() = default;
    ~Easy();
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    // The transfer a handle belongs to (CURLOPT_PRIVATE).
    static Transfer& owner(CURL* handle);

    // Records the outcome, given curl's result for the transfer, once its
    // handle has left the multi handle.
    static void end(Transfer& transfer, CURLcode code);

    // curl's callbacks; `self` is the Transfer.
    static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int on_connected(void* self, char*, char*, int, int);
};

}  // namespace lkl::http
