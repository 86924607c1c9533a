#pragma once

// What every curl handle of the launcher starts from: the process-wide
// initialisation, and the options each easy handle gets.

#include <curl/curl.h>

#include "core/result.h"
#include "http/config.h"
#include "http/http_error.h"

namespace lkl::http {

// curl_global_init, once per process, from whichever thread gets here first.
Result<void, HttpError> ensure_curl_initialised();

// Applies a client's configuration and the safety options every transfer of the
// launcher shares to a raw easy handle: http and https only (also for
// redirects), TLS verification on, at most kMaxRedirects redirects, credentials
// never sent on to another host or port, no signals, no automatic decoding of
// Content-Encoding (a download's bytes are hashed as the server sent them).
// The silence limit and the origin a request with a body or credentials keeps
// to need per-transfer state; Transfer adds them.
Result<void, HttpError> apply_config(CURL* easy, const ClientConfig& config);

}  // namespace lkl::http
