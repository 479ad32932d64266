#include "zk_frames.h"

#include <algorithm>
#include <cstring>

namespace varnel::sim::zk {

FrameReader::Result FrameReader::Next(Bytes& payload) {
    for (;;) {
        if (resync_) {
            // Drop noise before the next magic; keep a partial magic at the end.
            size_t at = 0;
            while (at < buf_.size() && buf_[at] != kMagic[0]) ++at;
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (buf_.size() < kFramePrefixSize) {
            if (!resync_ && !buf_.empty() &&
                std::memcmp(buf_.data(), kMagic, std::min<size_t>(buf_.size(), 4)) != 0)
                return Result::Bad;
            return Result::NeedMore;
        }
        const uint32_t len = Get32(buf_.data() + 4);
        if (std::memcmp(buf_.data(), kMagic, 4) != 0 || len < kHeaderSize || len > kMaxRequestPayload) {
            if (!resync_) return Result::Bad;
            buf_.erase(buf_.begin());
            continue;
        }
        if (buf_.size() < kFramePrefixSize + len) return Result::NeedMore;
        payload.assign(buf_.begin() + kFramePrefixSize, buf_.begin() + kFramePrefixSize + len);
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(kFramePrefixSize + len));
        return Result::Packet;
    }
}

}  // namespace varnel::sim::zk
