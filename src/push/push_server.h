#pragma once
// The HTTP side of the receiver: cpp-httplib parses the requests; this file
// adds what a server facing terminals on the Internet needs and the library
// leaves out — a deadline on each whole request (a client that trickles its
// headers or body a byte at a time is cut off), a bounded number of requests
// served and waiting at once (beyond that: 503 at once), and a body bound —
// then hands each request to the PushReceiver.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace varnel::push {

class PushReceiver;

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 8081;                 // 0: any free port (tests)
    int workers = 8;                 // requests served at once
    int maxWaiting = 512;            // accepted connections waiting for a worker
    int requestSeconds = 30;         // whole request, headers and body, from accept
    int idleSeconds = 10;            // silence within a request
    size_t maxBodyBytes = 1024 * 1024;
};

// "ADDR:PORT", "ADDR" (port 8081) or ":PORT" (loopback) into the settings;
// false when it is none of those.
bool ParseListen(const std::string& text, ServerSettings& s);

class PushServer {
public:
    PushServer(ServerSettings settings, PushReceiver& receiver);
    ~PushServer();
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    // Binds the address; false with `error` when it cannot.
    bool Bind(std::string& error);
    int Port() const { return port_; }
    // Serves until Stop (from another thread or a signal watcher).
    void Run();
    void Stop();

    // Connections refused with 503 because every worker and waiting place was taken.
    uint64_t Refused() const;

private:
    class Http;
    ServerSettings settings_;
    PushReceiver& receiver_;
    std::unique_ptr<Http> http_;
    int port_ = 0;
};

}  // namespace varnel::push
