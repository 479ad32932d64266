#pragma once
// Our own client for ZK standalone terminals: the real wire protocol over TCP
// (with a UDP fall-back) or a serial line. The operations carry the names and
// results the rest of the program calls them by; each holds one connection.
#include <cstdint>
#include <memory>
#include <string>

namespace varnel::zk {

class ZkClient {
public:
    // How zkOpenNetwork reaches a terminal: TCP with the UDP fall-back (the
    // default), or one of the two only (a site that knows its terminals).
    enum class NetworkMode { kTcpThenUdp, kTcpOnly, kUdpOnly };

    ZkClient();
    ~ZkClient();
    ZkClient(const ZkClient&) = delete;
    ZkClient& operator=(const ZkClient&) = delete;

    // --- connection ---
    // `ip` may be "a.b.c.d", "host", or either with ":port" (which then wins
    // over `port`). TCP first, UDP when the terminal answers only UDP.
    bool zkOpenNetwork(const std::string& ip, int32_t port);
    // `com` is a port number n (/dev/ttyS(n-1), or /dev/ttyUSB(n-1) when
    // `usb`) or a device path used as it stands.
    bool zkOpenSerial(const std::string& com, int32_t machine, int32_t baud, bool usb = false);
    void zkDisconnect();
    bool zkIsTftDevice(int32_t machine);
    bool zkLastError(int32_t& code);
    bool zkGetSdkVersion(std::string& version);

    // --- records ---
    // True only when the whole log arrived and checked out; false with
    // zkLastError 0 when the log is empty, non-zero on any failure.
    bool zkReadAllPunches(int32_t machine);
    // Next record of the log read by zkReadAllPunches; false = no more.
    bool zkNextPunchText(int32_t machine, std::string& enrollment, int32_t& verify, int32_t& state,
                         int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                         int32_t& second, int32_t& workCode);
    bool zkNextPunch(int32_t machine, int32_t& enrollment, int32_t& verify, int32_t& state, int32_t& year,
                     int32_t& month, int32_t& day, int32_t& hour, int32_t& minute, int32_t& second,
                     int32_t& workCode, int32_t& reserved);
    bool zkClearPunches(int32_t machine);
    // A disabled window: the terminal takes no punch until zkEnableDevice
    // (or the session ends). Inside it zkReadAllPunches and zkClearPunches
    // leave the terminal disabled, so a caller can read, compare and clear
    // with no punch slipping in between.
    bool zkDisableDevice(int32_t machine);
    bool zkEnableDevice(int32_t machine);

    // --- clock ---
    bool zkSetClockFromPC(int32_t machine);

    // --- device ---
    bool zkGetDeviceParam(int32_t machine, int32_t number, int32_t& value);
    bool zkSetDeviceParam(int32_t machine, int32_t number, int32_t value);
    bool zkGetDeviceStatus(int32_t machine, int32_t number, int32_t& value);
    bool zkGetNetworkAddress(int32_t machine, std::string& ip);
    bool zkGetMac(int32_t machine, std::string& mac);
    bool zkGetSerial(int32_t machine, std::string& serial);
    bool zkGetProductCode(int32_t machine, std::string& code);
    bool zkGetFirmwareVersion(int32_t machine, std::string& version);
    bool zkSetNetworkAddress(int32_t machine, const std::string& ip);
    bool zkClearAdmins(int32_t machine);
    bool zkRestart(int32_t machine);

    bool IsConnected() const;

    // Bounded waits, in milliseconds: connecting, and each packet awaited.
    // Without this call they come from [Config] ZkConnectTimeoutMs and
    // ZkReplyTimeoutMs of config.ini when a connection opens (defaults 3000
    // and 5000; docs/zk-protocol.md).
    void SetTimeouts(int32_t connectMs, int32_t replyMs);
    void SetNetworkMode(NetworkMode mode);
    // The terminal's communication key for the next connections, sent with
    // CMD_AUTH when the terminal asks for one; 0 = none. A terminal that
    // wants a key and gets none fails the open with -9, one that refuses the
    // key with -11 (docs/zk-protocol.md).
    void SetCommKey(uint32_t key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The program's single ZK control (the main window's).
ZkClient& ZKS();

}  // namespace varnel::zk
