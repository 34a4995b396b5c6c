// A WebSocket feed endpoint on a loopback port for live-feed tests: records
// the upgrade request's headers, every text message and the close frame;
// can refuse upgrades or drop the connection after some messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skerrow::testing {

struct FeedServerOptions {
    // Answer every upgrade with 403.
    bool Refuse = false;
    // Close the TCP connection without a close frame after this many
    // messages of a connection (0: never).
    int DropAfter = 0;
};

class FeedServer {
public:
    explicit FeedServer(FeedServerOptions options = {});
    ~FeedServer();

    // "http://127.0.0.1:<port>/feed"
    std::string URL() const;
    std::vector<std::string> Messages() const;
    // Headers of the last upgrade request, names lower-cased.
    std::map<std::string, std::string> Headers() const;
    int Connections() const;
    // Close code and reason of the last close frame received (0 when none).
    std::pair<std::uint16_t, std::string> LastClose() const;
    // Waits (at most 10 s) until a close frame has been received.
    bool WaitClosed() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace skerrow::testing
