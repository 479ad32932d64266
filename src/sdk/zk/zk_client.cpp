#include "sdk/zk/zk_client.h"

#include "sdk/zk/zk_client_extra.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "sdk/zk/zk_link_open.h"
#include "sdk/zk/zk_protocol.h"
#include "sdk/zk/zk_settings.h"
#include "sdk/zk/zk_transport.h"

namespace varnel::zk {

namespace {

// Option names of device parameters 1-35 (docs/zk-protocol.md).
constexpr const char* kParamOptions[35] = {
    "AdminCnt",     "DeviceID",     "NewLng",       "IdleMinute",       "LockOn",      "AlarmAttLog",
    "AlarmOpLog",   "AlarmReRec",   "RS232BaudRate", "Parity",          "StopBit",     "DateSeparator",
    "NetworkOn",    "RS232On",      "RS485On",      "VoiceOn",          "MSpeed",      "IdlePower",
    "AutoPowerOff", "AutoPowerOn",  "AutoPowerSuspend", "AutoAlarm1",   "MThreshold",  "EThreshold",
    "VThreshold",   "ShowScore",    "UnlockPerson", "OnlyPINCard",      "HiSpeedNet",  "MustEnroll",
    "TOState",      "TOInput",      "TOMenu",       "DtFmt",            "Must1To1"};

// Byte offsets of status numbers 1-12 in the CMD_GET_FREE_SIZES reply.
constexpr size_t kStatusOffsets[12] = {48, 16, 24, 52, 40, 32, 56, 60, 64, 68, 72, 76};
constexpr int32_t kExitReplyMs = 1000;

bool SplitPort(const std::string& text, std::string& host, int32_t& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = text;
        return !host.empty();
    }
    host = text.substr(0, colon);
    int32_t p = 0;
    if (host.empty() || !ParseInt32(text.substr(colon + 1), p) || p < 1 || p > 65535) return false;
    port = p;
    return true;
}

bool IsDottedIpv4(const std::string& ip) {
    int parts = 0;
    size_t i = 0;
    while (i <= ip.size()) {
        size_t j = i;
        while (j < ip.size() && ip[j] >= '0' && ip[j] <= '9') ++j;
        if (j == i || j - i > 3) return false;
        if (std::stoi(ip.substr(i, j - i)) > 255) return false;
        ++parts;
        if (j == ip.size()) break;
        if (ip[j] != '.') return false;
        i = j + 1;
    }
    return parts == 4;
}

}  // namespace

// A transfer must keep moving data at these rates, counted on what arrived
// (never on the size the terminal announced): a slow link's working
// terminal stays well above them, one that trickles falls behind and fails.
// Serial lines at 9600 baud carry about 960 bytes/s.
constexpr int64_t kTransferFloorNetwork = 8192;  // bytes per second
constexpr int64_t kTransferFloorSerial = 480;

// Failures after which the stream cannot carry another request.
bool LosesStream(int32_t code) {
    return code == err::kNotConnected || code == err::kTimeout || code == err::kBadFrame || code == err::kStopped;
}

struct ZkClient::Impl {
    std::unique_ptr<Transport> transport;
    uint16_t session = 0;
    uint16_t replyNo = 0;
    int32_t lastError = 0;
    int kind = -1;  // -1 not asked yet, 0 LCD, 1 TFT
    bool timeoutsSet = false;
    bool serialLink = false;
    bool disabledByUs = false;  // CMD_DISABLEDEVICE sent by zkDisableDevice and not undone
    // A transfer's stall bound over the per-packet waits: the moment the
    // reply timeout runs out since data last arrived; max: none.
    Clock::time_point operationDeadline = Clock::time_point::max();
    // Asked during a transfer: true ends it (kStopped). Empty: never.
    std::function<bool()> stopCheck;
    NetworkMode mode = NetworkMode::kTcpThenUdp;
    int32_t connectMs = kDefaultConnectTimeoutMs;
    int32_t replyMs = kDefaultReplyTimeoutMs;
    uint32_t commKey = 0;
    std::vector<uint8_t> sendBuffer;
    // Real-time events arriving while a reply is awaited (zk_events.cpp).
    std::function<void(const Packet&)> onEvent;

    // The attendance log of the last successful zkReadAllPunches.
    std::vector<uint8_t> log;
    RecordLayout layout = RecordLayout::kTft40;
    size_t logCount = 0;
    size_t logNext = 0;

    bool Fail(int32_t code) {
        lastError = code;
        if (LosesStream(code)) Close();
        return false;
    }
    bool Ok() {
        lastError = 0;
        return true;
    }
    void Close() {
        transport.reset();
        session = 0;
        kind = -1;
        disabledByUs = false;
    }
    void LoadTimeouts() {
        if (timeoutsSet) return;
        ReadTimeoutSettings(connectMs, replyMs);
    }

    int32_t SendCommand(uint16_t command, const uint8_t* data, size_t size) {
        if (!transport) return err::kNotConnected;
        replyNo = command == cmd::kConnect ? 0 : static_cast<uint16_t>(replyNo + 1);
        sendBuffer.clear();
        BuildPacket(sendBuffer, transport->Framed(), command, session, replyNo, data, size);
        return transport->Send(sendBuffer);
    }

    // Next packet answering the request just sent; late answers to earlier
    // requests are dropped. With `transfer`, the next packet of that chunk's
    // exchange (ChunkAssembler::Accepts). A transfer's whole deadline, when
    // one is set, bounds every wait inside it.
    int32_t Await(Packet& reply, const ChunkAssembler* transfer = nullptr) {
        const auto deadline = std::min(Clock::now() + std::chrono::milliseconds(replyMs), operationDeadline);
        for (;;) {
            if (int32_t rc = transport->Receive(reply, deadline)) return rc;
            if (reply.command == cmd::kRegEvent) {
                if (onEvent) onEvent(reply);
                if (!transport) return err::kNotConnected;
                continue;
            }
            if (transfer) {
                if (!transfer->Accepts(reply)) continue;
                return 0;
            }
            if (reply.reply != replyNo) continue;
            // Data packets may carry a packet counter where the session id
            // belongs (docs/zk-protocol.md, section 10).
            if (session != 0 && reply.session != session && reply.command != cmd::kData) continue;
            return 0;
        }
    }

    // Sends a request and waits for its reply. Transport failures close the
    // session; the reply code is left to the caller.
    int32_t Request(uint16_t command, const uint8_t* data, size_t size, Packet& reply) {
        if (!transport) return err::kNotConnected;
        int32_t rc = SendCommand(command, data, size);
        if (rc == 0) rc = Await(reply);
        if (rc) Fail(rc);
        return rc;
    }

    bool Simple(uint16_t command, const uint8_t* data = nullptr, size_t size = 0) {
        Packet reply;
        if (int32_t rc = Request(command, data, size, reply)) return Fail(rc);
        if (int32_t rc = ErrorForReply(reply.command)) return Fail(rc);
        return Ok();
    }

    // CMD_CONNECT on a serial line, addressed to the machine number.
    bool ConnectSerial(int32_t machine) {
        session = 0;
        uint8_t data[4];
        PutU32(data, static_cast<uint32_t>(machine));
        Handshake handshake(*transport, commKey, replyMs);
        handshake.Start(data, sizeof data);
        while (handshake.Pending()) handshake.OnReadable();
        if (handshake.stage() != Handshake::Stage::kReady) {
            Close();
            return Fail(handshake.error());
        }
        session = handshake.session();
        replyNo = handshake.replyNo();
        kind = -1;
        return Ok();
    }

    bool ReadOption(const std::string& name, std::string& value) {
        std::vector<uint8_t> data(name.begin(), name.end());
        data.push_back(0);
        Packet reply;
        if (int32_t rc = Request(cmd::kOptionsRrq, data.data(), data.size(), reply)) return Fail(rc);
        if (int32_t rc = ErrorForReply(reply.command)) return Fail(rc);
        if (!ParseOptionReply(reply, name, value)) return Fail(err::kBadData);
        return Ok();
    }

    bool WriteOption(const std::string& name, const std::string& value) {
        std::string text = name + "=" + value;
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        if (!Simple(cmd::kOptionsWrq, data.data(), data.size())) return false;
        return Simple(cmd::kRefreshOption);
    }

    bool Kind(int& out) {
        if (kind < 0) {
            std::string platform;
            if (!ReadOption("~Platform", platform)) {
                // A terminal without the option is an old (LCD) one; a lost
                // connection is a failure.
                if (!transport) return false;
                kind = 0;
            } else {
                kind = 0;
                for (size_t i = 0; i + 3 <= platform.size(); ++i) {
                    if ((platform[i] | 0x20) == 't' && (platform[i + 1] | 0x20) == 'f' &&
                        (platform[i + 2] | 0x20) == 't')
                        kind = 1;
                }
            }
        }
        out = kind;
        return true;
    }

    // For the life of a transfer: the stall bound, and the operator's stop
    // looked at by every wait.
    class TransferScope {
    public:
        explicit TransferScope(Impl& d) : d_(d), start_(Clock::now()) {
            if (d.stopCheck) d.transport->SetInterrupt(d.stopCheck);
        }
        ~TransferScope() {
            d_.operationDeadline = Clock::time_point::max();
            if (d_.transport) d_.transport->SetInterrupt({});
        }
        TransferScope(const TransferScope&) = delete;
        TransferScope& operator=(const TransferScope&) = delete;
        // `arrived` bytes are in (or a chunk was just asked for): the next
        // data is due within the reply timeout, and the whole transfer may
        // have taken no longer than the reply timeout plus those bytes at
        // the floor rate.
        void Progress(uint64_t arrived) {
            const int64_t floor = d_.serialLink ? kTransferFloorSerial : kTransferFloorNetwork;
            const auto reply = std::chrono::milliseconds(d_.replyMs);
            const auto stall = Clock::now() + reply;
            const auto pace = start_ + reply + std::chrono::milliseconds(static_cast<int64_t>(arrived) * 1000 / floor);
            d_.operationDeadline = std::min(stall, pace);
        }

    private:
        Impl& d_;
        const Clock::time_point start_;
    };

    // Fetches the prepared buffer of CMD_DATA_WRRQ in chunks into `log`. A
    // transfer fails when no data arrives for the reply timeout (packets
    // that carry none, or belong to nothing, do not count) or when what
    // arrived falls behind the floor rate, and ends at once on the
    // operator's stop. The buffer grows with the chunks asked for, so memory
    // follows what arrived, not what was announced.
    int32_t FetchBuffer(uint32_t total) {
        TransferScope scope(*this);
        log.clear();
        ChunkAssembler assembler;
        const uint32_t chunk = transport->ChunkSize();
        for (uint32_t offset = 0; offset < total;) {
            if (stopCheck && stopCheck()) return err::kStopped;
            const uint32_t length = total - offset < chunk ? total - offset : chunk;
            GrowLog(offset + length, total);
            uint8_t ask[8];
            PutU32(ask, offset);
            PutU32(ask + 4, length);
            if (int32_t rc = SendCommand(cmd::kDataRdy, ask, sizeof ask)) return rc;
            scope.Progress(offset);
            assembler.Start(log.data() + offset, length, replyNo);
            for (;;) {
                Packet p;
                const uint32_t before = assembler.received();
                if (int32_t rc = Await(p, &assembler)) return rc;
                const auto step = assembler.Feed(p);
                if (assembler.received() > before) scope.Progress(uint64_t{offset} + assembler.received());
                if (step == ChunkAssembler::Step::kDone) break;
                if (step == ChunkAssembler::Step::kFailed) return assembler.error();
            }
            offset += length;
        }
        return 0;
    }

    // Room for `needed` bytes: the capacity at most doubles, and never
    // passes the announced size.
    void GrowLog(size_t needed, size_t total) {
        if (needed > log.capacity()) log.reserve(std::min(total, std::max(needed, log.capacity() * 2)));
        log.resize(needed);
    }

    // Reads a data set of at most `limit` bytes (a larger announcement is
    // refused with kTooLarge before anything is allocated).
    int32_t ReadLog(uint16_t readCommand, uint8_t function, uint32_t limit) {
        uint8_t ask[11] = {1, 0, 0, function, 0, 0, 0, 0, 0, 0, 0};
        PutU16(ask + 1, readCommand);
        Packet reply;
        if (int32_t rc = Request(cmd::kDataWrrq, ask, sizeof ask, reply)) return rc;
        BulkAnnouncement announced;
        int32_t rc = ParseBulkAnnouncement(reply, limit, announced);
        if (rc == 0 && announced.inlineData) {
            log.assign(announced.data, announced.data + announced.total);
            return 0;
        }
        if (rc == 0) rc = FetchBuffer(announced.total);
        // A stream cut, garbled or stopped mid-transfer cannot carry another request.
        if (LosesStream(rc)) Close();
        if (transport) {
            // Release the terminal's buffer whatever happened; its answer
            // changes nothing about the data we hold.
            Packet ignored;
            if (SendCommand(cmd::kFreeData, nullptr, 0) == 0) Await(ignored);
        }
        return rc;
    }

    // The next record of the log read last, decoded with its date and time;
    // false when every record has been delivered.
    bool NextRecord(PunchRecord& r, int32_t& verify, int32_t& state, int32_t& year, int32_t& month,
                    int32_t& day, int32_t& hour, int32_t& minute, int32_t& second, int32_t& workCode) {
        if (logNext >= logCount) return false;
        DecodeRecord(layout, log.data() + 4 + logNext * RecordSize(layout), r);
        ++logNext;
        verify = r.verify;
        state = r.state;
        DecodeTime(r.time, year, month, day, hour, minute, second);
        workCode = static_cast<int32_t>(r.workCode);
        return true;
    }
};

ZkClient::ZkClient() : impl_(std::make_unique<Impl>()), extra_(std::make_unique<Extra>()) {
    impl_->onEvent = [this](const Packet& p) { OnEventPacket(p); };
}
ZkClient::~ZkClient() {
    if (impl_->transport) zkDisconnect();
}

void ZkClient::SetTimeouts(int32_t connectMs, int32_t replyMs) {
    impl_->timeoutsSet = true;
    impl_->connectMs = connectMs > 0 ? connectMs : kDefaultConnectTimeoutMs;
    impl_->replyMs = replyMs > 0 ? replyMs : kDefaultReplyTimeoutMs;
}

void ZkClient::SetNetworkMode(NetworkMode mode) { impl_->mode = mode; }

void ZkClient::SetCommKey(uint32_t key) { impl_->commKey = key; }

size_t ZkClient::LogBytes() const { return impl_->log.size(); }

bool ZkClient::IsConnected() const { return impl_->transport != nullptr; }

bool ZkClient::zkOpenNetwork(const std::string& ip, int32_t port) {
    Impl& d = *impl_;
    if (d.transport) zkDisconnect();
    d.LoadTimeouts();
    std::string host;
    if (!SplitPort(ip, host, port) || port < 1 || port > 65535) return d.Fail(err::kInvalidArgument);
    const auto p = static_cast<uint16_t>(port);
    d.serialLink = false;
    d.Close();
    NetworkOpenSettings settings;
    settings.connectMs = d.connectMs;
    settings.replyMs = d.replyMs;
    settings.commKey = d.commKey;
    settings.tcp = d.mode != NetworkMode::kUdpOnly;
    settings.udp = d.mode != NetworkMode::kTcpOnly;
    NetworkLink link;
    if (int32_t rc = OpenNetworkLink(host, p, settings, link)) return d.Fail(rc);
    d.transport = std::move(link.transport);
    d.session = link.session;
    d.replyNo = link.replyNo;
    return d.Ok();
}

bool ZkClient::zkOpenSerial(const std::string& com, int32_t machine, int32_t baud, bool usb) {
    Impl& d = *impl_;
    if (d.transport) zkDisconnect();
    d.LoadTimeouts();
    std::string path;
    if (com.find('/') != std::string::npos) {
        path = com;
    } else {
        int32_t n = 0;
        if (!ParseInt32(com, n) || n < 1) return d.Fail(err::kInvalidArgument);
        path = (usb ? "/dev/ttyUSB" : "/dev/ttyS") + std::to_string(n - 1);
    }
    if (int32_t rc = OpenSerial(path, baud, d.transport)) return d.Fail(rc);
    d.serialLink = true;
    return d.ConnectSerial(machine);
}

void ZkClient::zkDisconnect() {
    Impl& d = *impl_;
    if (!d.transport) return;
    // The goodbye's answer changes nothing, so it gets a short wait only.
    const int32_t replyMs = d.replyMs;
    d.replyMs = replyMs < kExitReplyMs ? replyMs : kExitReplyMs;
    Packet ignored;
    if (d.SendCommand(cmd::kExit, nullptr, 0) == 0) d.Await(ignored);
    d.replyMs = replyMs;
    d.Close();
}

bool ZkClient::zkIsTftDevice(int32_t) {
    int kind = 0;
    if (!impl_->Kind(kind)) return false;
    return kind == 1;
}

bool ZkClient::zkLastError(int32_t& code) {
    code = impl_->lastError;
    return true;
}

bool ZkClient::zkGetSdkVersion(std::string& version) {
    version = std::string("Varnel ZK client ") + VARNEL_VERSION;
    return true;
}

bool ZkClient::zkReadAllPunches(int32_t) {
    Impl& d = *impl_;
    // Nothing of an earlier or a failed read may be delivered.
    d.log.clear();
    d.log.shrink_to_fit();
    d.logCount = d.logNext = 0;
    if (!d.transport) return d.Fail(err::kNotConnected);
    int kind = 0;
    if (!d.Kind(kind)) return false;
    d.layout = kind == 1 ? RecordLayout::kTft40 : RecordLayout::kLcd16;

    // Inside a caller's disabled window the terminal stays disabled.
    const bool ownWindow = !d.disabledByUs;
    if (ownWindow) d.Simple(cmd::kDisableDevice);
    if (!d.transport) return false;
    // What the terminal holds and can hold, asked while it is disabled: the
    // bound of the transfer, and the count that tells the record size.
    const ZkCounts counts = ReadCounts();
    if (!d.transport) return d.Fail(err::kNotConnected);
    int32_t rc = d.ReadLog(cmd::kAttLogRrq, 0,
                           DataSetLimit(counts.records, counts.recordCapacity, kMaxTerminalRecords, 40));
    // The record size follows the records' bytes and the count; the
    // platform name decides only where those leave it open
    // (docs/zk-protocol.md, records).
    if (rc == 0 && d.log.size() > 4) {
        const size_t size = ChooseEntrySize(d.log.size() - 4, counts.records, 16, 40, kind == 1);
        if (size != 0) d.layout = size == 40 ? RecordLayout::kTft40 : RecordLayout::kLcd16;
    }
    if (ownWindow && d.transport) {
        const int32_t keep = d.lastError;
        d.Simple(cmd::kEnableDevice);
        d.lastError = keep;
    }
    size_t count = 0;
    if (rc == 0) rc = CheckLogBuffer(d.log.data(), d.log.size(), d.layout, count);
    if (rc) {
        d.log.clear();
        d.log.shrink_to_fit();
        return d.Fail(rc);
    }
    if (count == 0) {
        d.log.clear();
        d.lastError = err::kNone;
        return false;
    }
    d.logCount = count;
    return d.Ok();
}

bool ZkClient::zkNextPunchText(int32_t, std::string& enrollment, int32_t& verify, int32_t& state,
                               int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                               int32_t& second, int32_t& workCode) {
    PunchRecord r;
    if (!impl_->NextRecord(r, verify, state, year, month, day, hour, minute, second, workCode)) return false;
    enrollment = r.text;
    return true;
}

bool ZkClient::zkNextPunch(int32_t, int32_t& enrollment, int32_t& verify, int32_t& state, int32_t& year,
                           int32_t& month, int32_t& day, int32_t& hour, int32_t& minute, int32_t& second,
                           int32_t& workCode, int32_t& reserved) {
    PunchRecord r;
    if (!impl_->NextRecord(r, verify, state, year, month, day, hour, minute, second, workCode)) return false;
    enrollment = r.number;
    reserved = r.reserved;
    return true;
}

bool ZkClient::zkClearPunches(int32_t) {
    Impl& d = *impl_;
    const bool ownWindow = !d.disabledByUs;
    if (ownWindow) d.Simple(cmd::kDisableDevice);
    if (!d.transport) return false;
    const bool ok = d.Simple(cmd::kClearAttLog);
    if (ownWindow && d.transport) {
        const int32_t keep = d.lastError;
        d.Simple(cmd::kEnableDevice);
        d.lastError = keep;
    }
    return ok;
}

bool ZkClient::zkDisableDevice(int32_t) {
    Impl& d = *impl_;
    if (!d.Simple(cmd::kDisableDevice)) return false;
    d.disabledByUs = true;
    return true;
}

bool ZkClient::zkEnableDevice(int32_t) {
    Impl& d = *impl_;
    d.disabledByUs = false;
    return d.Simple(cmd::kEnableDevice);
}

bool ZkClient::zkSetClockFromPC(int32_t) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) || local.tm_year + 1900 < 2000) return impl_->Fail(err::kInvalidArgument);
    uint8_t data[4];
    PutU32(data, EncodeTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                            local.tm_sec));
    return impl_->Simple(cmd::kSetTime, data, sizeof data);
}

bool ZkClient::zkGetDeviceParam(int32_t, int32_t number, int32_t& value) {
    Impl& d = *impl_;
    if (number < 1 || number > 35) return d.Fail(err::kInvalidArgument);
    std::string text;
    if (!d.ReadOption(kParamOptions[number - 1], text)) return false;
    int32_t v = 0;
    if (!ParseInt32(text, v)) return d.Fail(err::kBadData);
    value = v;
    return true;
}

bool ZkClient::zkSetDeviceParam(int32_t, int32_t number, int32_t value) {
    Impl& d = *impl_;
    if (number < 1 || number > 35) return d.Fail(err::kInvalidArgument);
    return d.WriteOption(kParamOptions[number - 1], std::to_string(value));
}

bool ZkClient::zkGetDeviceStatus(int32_t, int32_t number, int32_t& value) {
    Impl& d = *impl_;
    if (number < 1 || number > 12) return d.Fail(err::kInvalidArgument);
    Packet reply;
    if (int32_t rc = d.Request(cmd::kGetFreeSizes, nullptr, 0, reply)) return d.Fail(rc);
    if (int32_t rc = ErrorForReply(reply.command)) return d.Fail(rc);
    const size_t offset = kStatusOffsets[number - 1];
    if (reply.size < offset + 4) return d.Fail(err::kBadData);
    value = static_cast<int32_t>(GetU32(reply.data + offset));
    return d.Ok();
}

bool ZkClient::zkGetNetworkAddress(int32_t, std::string& ip) { return impl_->ReadOption("IPAddress", ip); }
bool ZkClient::zkGetMac(int32_t, std::string& mac) { return impl_->ReadOption("MAC", mac); }
bool ZkClient::zkGetSerial(int32_t, std::string& serial) { return impl_->ReadOption("~SerialNumber", serial); }
bool ZkClient::zkGetProductCode(int32_t, std::string& code) { return impl_->ReadOption("~DeviceName", code); }

bool ZkClient::zkGetFirmwareVersion(int32_t, std::string& version) {
    Impl& d = *impl_;
    Packet reply;
    if (int32_t rc = d.Request(cmd::kGetVersion, nullptr, 0, reply)) return d.Fail(rc);
    if (int32_t rc = ErrorForReply(reply.command)) return d.Fail(rc);
    size_t n = 0;
    while (n < reply.size && n < 255 && reply.data[n] != 0) ++n;
    version.assign(reinterpret_cast<const char*>(reply.data), n);
    return d.Ok();
}

bool ZkClient::zkSetNetworkAddress(int32_t, const std::string& ip) {
    // Only a plain address may go into the option text: anything else could
    // smuggle a second setting or cut the packet short.
    if (!IsDottedIpv4(ip)) return impl_->Fail(err::kInvalidArgument);
    return impl_->WriteOption("IPAddress", ip);
}

bool ZkClient::zkClearAdmins(int32_t) { return impl_->Simple(cmd::kClearAdmin); }

bool ZkClient::zkRestart(int32_t) {
    Impl& d = *impl_;
    if (!d.transport) return d.Fail(err::kNotConnected);
    // Some terminals acknowledge and then go; others just go. Either way the
    // command was taken; only a refusal in words is a failure.
    const int32_t replyMs = d.replyMs;
    d.replyMs = replyMs < kExitReplyMs ? replyMs : kExitReplyMs;
    Packet reply;
    int32_t rc = d.SendCommand(cmd::kRestart, nullptr, 0);
    if (rc == 0) {
        rc = d.Await(reply);
        if (rc == 0) {
            rc = ErrorForReply(reply.command);
        } else if (rc == err::kNotConnected || rc == err::kTimeout) {
            rc = 0;
        }
    }
    d.replyMs = replyMs;
    d.Close();
    if (rc) return d.Fail(rc);
    return d.Ok();
}

int32_t ZkClient::Exchange(uint16_t command, const std::vector<uint8_t>& data, uint16_t& replyCode,
                           std::vector<uint8_t>* replyData) {
    Packet reply;
    if (int32_t rc = impl_->Request(command, data.data(), data.size(), reply)) return rc;
    replyCode = reply.command;
    if (replyData) replyData->assign(reply.data, reply.data + reply.size);
    return 0;
}

int32_t ZkClient::ExchangeForBuffer(uint16_t command, const std::vector<uint8_t>& data, uint32_t limit,
                                    uint16_t& replyCode, std::vector<uint8_t>& out) {
    Impl& d = *impl_;
    out.clear();
    Packet reply;
    if (int32_t rc = d.Request(command, data.data(), data.size(), reply)) return rc;
    replyCode = reply.command;
    if (reply.command != cmd::kPrepareData) {
        out.assign(reply.data, reply.data + reply.size);
        return 0;
    }
    if (reply.size < 4) return d.Fail(err::kBadData), err::kBadData;
    const uint32_t total = GetU32(reply.data);
    if (total > limit) return d.Fail(err::kTooLarge), err::kTooLarge;
    // Bounded as every transfer is: by stalls and the floor rate, ended by
    // the operator's stop; memory follows what arrived.
    Impl::TransferScope scope(d);
    scope.Progress(0);
    for (;;) {
        Packet p;
        if (d.stopCheck && d.stopCheck()) {
            out.clear();
            return d.Fail(err::kStopped), err::kStopped;
        }
        if (int32_t rc = d.Await(p)) {
            out.clear();
            return d.Fail(rc), rc;
        }
        if (p.command == cmd::kData) {
            if (p.size > total - out.size()) {
                out.clear();
                return d.Fail(err::kBadData), err::kBadData;
            }
            out.insert(out.end(), p.data, p.data + p.size);
            scope.Progress(out.size());
            continue;
        }
        replyCode = p.command;
        if (p.command == ack::kOk && out.size() != total) {
            out.clear();
            return d.Fail(err::kBadData), err::kBadData;
        }
        return 0;
    }
}

int32_t ZkClient::ReadDataSet(uint16_t readCommand, uint8_t function, std::vector<uint8_t>& out, uint32_t limit) {
    Impl& d = *impl_;
    out.clear();
    if (!d.transport) return err::kNotConnected;
    // The punch log of the last zkReadAllPunches stays as it was.
    std::vector<uint8_t> keep;
    keep.swap(d.log);
    const int32_t rc = d.ReadLog(readCommand, function, limit);
    out.swap(d.log);
    d.log.swap(keep);
    if (rc) out.clear();
    return rc;
}

ZkCounts ZkClient::ReadCounts() {
    Impl& d = *impl_;
    ZkCounts counts;
    const int32_t keep = d.lastError;
    Packet reply;
    if (d.transport && d.Request(cmd::kGetFreeSizes, nullptr, 0, reply) == 0 && reply.command == ack::kOk) {
        auto at = [&](size_t offset) { return reply.size >= offset + 4 ? GetU32(reply.data + offset) : 0u; };
        counts.users = at(16);
        counts.records = at(32);
        counts.userCapacity = at(60);
        counts.recordCapacity = at(64);
    }
    d.lastError = keep;
    return counts;
}

uint32_t ZkClient::UserSetLimit(const ZkCounts& counts) {
    return DataSetLimit(counts.users, counts.userCapacity, kMaxTerminalUsers, 72);
}

void ZkClient::SetStopCheck(std::function<bool()> stop) { impl_->stopCheck = std::move(stop); }

bool ZkClient::SetError(int32_t code) { return impl_->Fail(code); }
bool ZkClient::SetOk() { return impl_->Ok(); }

bool ZkClient::AskKind(bool& tft) {
    int kind = 0;
    if (!impl_->transport) return impl_->Fail(err::kNotConnected);
    if (!impl_->Kind(kind)) return false;
    tft = kind == 1;
    return true;
}

int32_t ZkClient::WaitForPackets(int32_t ms) {
    Impl& d = *impl_;
    if (!d.transport) return err::kNotConnected;
    const auto until = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    for (;;) {
        const int32_t w = d.transport->WaitForData(until);
        if (w == err::kTimeout) return 0;
        if (w) return d.Fail(w), w;
        // Something arrived: read the whole packet within the reply timeout.
        Packet p;
        const auto deadline = Clock::now() + std::chrono::milliseconds(d.replyMs);
        if (int32_t rc = d.transport->Receive(p, deadline)) return d.Fail(rc), rc;
        if (p.command == cmd::kRegEvent) OnEventPacket(p);
        if (!d.transport) return err::kNotConnected;
        if (Clock::now() >= until) return 0;
    }
}

void ZkClient::SendEventAck(const Packet& p) {
    Impl& d = *impl_;
    if (!d.transport) return;
    // The answer to an event carries our session and the event's reply number.
    std::vector<uint8_t> ack;
    BuildPacket(ack, d.transport->Framed(), ack::kOk, d.session, p.reply, nullptr, 0);
    if (int32_t rc = d.transport->Send(ack)) d.Fail(rc);
}

bool ZkClient::ReadOption(const std::string& name, std::string& value) { return impl_->ReadOption(name, value); }
bool ZkClient::WriteOption(const std::string& name, const std::string& value) {
    return impl_->WriteOption(name, value);
}
bool ZkClient::Refuse(int32_t code) { return impl_->Fail(code); }

ZkClient& ZKS() {
    static ZkClient client;
    return client;
}

}  // namespace varnel::zk
