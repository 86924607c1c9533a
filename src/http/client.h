#pragma once

#include <memory>

#include "core/result.h"
#include "http/config.h"
#include "http/http_error.h"
#include "http/request.h"
#include "http/response.h"
#include "http/transfer.h"

namespace lkl::http {

// An HTTP client with one configuration, safe to use from many threads at once
// and shared as std::shared_ptr<Client>. Each call blocks its own thread until
// the transfer ends; no lock is held while it waits. Idle connections are kept
// for reuse by later calls.
class Client {
  public:
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientConfig& config() const { return config_; }

    // Sends the request once and reads the whole answer. A body past
    // kLargestBodyInMemory ends the request with HttpErrorKind::body.
    Result<Response, HttpError> send(const Request& request);

    // Sends the request once and hands the answer over piece by piece.
    // Succeeds with the head once the body has been read to its end.
    Result<ResponseHead, HttpError> stream(const Request& request, StreamHandlers handlers);

    // Drives a prepared transfer to its end on the calling thread.
    Result<ResponseHead, HttpError> run(Transfer& transfer);

  private:
    friend Result<std::shared_ptr<Client>, HttpError> make_client(ClientConfig config);
    struct Pool;

    Client(ClientConfig config, std::unique_ptr<Pool> pool);

    ClientConfig config_;
    std::unique_ptr<Pool> pool_;
};

// Fails only when the transport itself cannot initialise.
Result<std::shared_ptr<Client>, HttpError> make_client(ClientConfig config);

}  // namespace lkl::http
