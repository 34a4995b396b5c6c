// HTTP sessions over plain connections.
#include "devservice/server/http_session.h"

namespace skerrow::devservice::connection {

void ServePlain(std::shared_ptr<const Shared> shared, bool fromLoopback, tcp::socket socket) {
    std::make_shared<Session<PlainStream>>(std::move(shared), fromLoopback, std::move(socket))->Run();
}

}  // namespace skerrow::devservice::connection
