// HTTP sessions over TLS connections.
#include "devservice/server/http_session.h"

#include <boost/beast/ssl.hpp>

namespace skerrow::devservice::connection {

// Wraps the accepted socket and the TLS context in a session and starts it; here only the
// temporary shared pointer refers to the session.
void ServeTLS(std::shared_ptr<const Shared> shared, bool fromLoopback, tcp::socket socket, ssl::context& tls) {
    std::make_shared<Session<TLSStream>>(std::move(shared), fromLoopback, std::move(socket), tls)->Run();
}

}  // namespace skerrow::devservice::connection
