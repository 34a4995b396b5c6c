// A plain client socket on a server's loopback port, speaking raw HTTP/1.1.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace skerrow::devservice {

class Connection {
public:
    explicit Connection(const std::string& baseURL) {
        const auto port = std::stoi(baseURL.substr(baseURL.rfind(':') + 1));
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
        // A test that waits for an answer that never comes fails instead of hanging.
        const timeval limit{.tv_sec = 30, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd_); }

    void Send(std::string_view text) const {
        while (!text.empty()) {
            const auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // One whole answer (its Content-Length bytes of body included); empty
    // when the server closed the connection before (or sent nothing for 30 seconds).
    std::string Receive() {
        while (true) {
            const auto headerEnd = pending_.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const auto lengthAt = pending_.find("Content-Length: ");
                const std::size_t length = lengthAt < headerEnd ? std::stoul(pending_.substr(lengthAt + 16)) : 0;
                if (pending_.size() >= headerEnd + 4 + length) {
                    std::string answer = pending_.substr(0, headerEnd + 4 + length);
                    pending_.erase(0, answer.size());
                    return answer;
                }
            }
            char buffer[4096];
            const auto n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace skerrow::devservice
