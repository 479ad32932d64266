#pragma once
// Splits a byte stream (TCP or serial) into the packets of its frames.
#include <cstddef>
#include <cstdint>

#include "zk_wire.h"

namespace varnel::sim::zk {

// Requests are small; anything longer is not a request of ours.
constexpr size_t kMaxRequestPayload = 65536 + kHeaderSize;

class FrameReader {
public:
    enum class Result { Packet, NeedMore, Bad };
    // `resync`: on a bad frame skip one byte and look for the next magic
    // (serial lines); otherwise report Bad (TCP: the connection is given up).
    explicit FrameReader(bool resync) : resync_(resync) {}
    void Append(const uint8_t* data, size_t size) { buf_.insert(buf_.end(), data, data + size); }
    Result Next(Bytes& payload);
    void Clear() { buf_.clear(); }

private:
    bool resync_;
    Bytes buf_;
};

}  // namespace varnel::sim::zk
