// A small HTTP/1.1 server on a loopback port for client tests: each request
// is handed to a function that returns the answer. One connection at a time,
// one request per connection unless the handler keeps it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skerrow::testing {

struct HttpExchange {
    std::string Method;
    std::string Target;                          // path and query as sent
    std::map<std::string, std::string> Headers;  // names lower-cased
    std::string Body;
};

struct HttpAnswer {
    int Status = 200;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // Hold the connection without answering until the server stops.
    bool Hang = false;

    static HttpAnswer Hanging() {
        HttpAnswer answer;
        answer.Hang = true;
        return answer;
    }
};

class TinyHttpServer {
public:
    explicit TinyHttpServer(std::function<HttpAnswer(const HttpExchange&)> handler);
    ~TinyHttpServer();

    // "http://127.0.0.1:<port>"
    std::string URL() const;
    int Port() const { return port_; }
    std::vector<HttpExchange> Requests() const;

private:
    void serve();

    std::function<HttpAnswer(const HttpExchange&)> handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<HttpExchange> requests_;
    std::thread thread_;
};

}  // namespace skerrow::testing
