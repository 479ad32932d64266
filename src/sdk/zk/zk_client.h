#pragma once
// Our own client for ZK standalone terminals: the real wire protocol over TCP
// (with a UDP fall-back) or a serial line. The operations carry the names and
// results the rest of the program calls them by; each holds one connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel::zk {

struct Packet;
struct UserRecord;
struct TemplateRecord;

// One real-time event of a terminal, as the program's event handlers take it
// (docs/zk-protocol.md, real-time events).
struct ZkEvent {
    enum class Kind { kCard, kVerify, kAttendance, kNewUser, kEnrollFinger, kFingerScore };
    Kind kind = Kind::kCard;
    int64_t card = 0;         // kCard
    int64_t userId = 0;       // kVerify: enrollment number, -1 not identified
    std::string enrollment;   // kAttendance, kNewUser, kEnrollFinger
    int32_t state = 0, verify = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int32_t workCode = 0;     // kAttendance
    int32_t finger = 0, result = 0, templateSize = 0;  // kEnrollFinger
    int32_t score = 0;        // kFingerScore
};

// What a terminal reports of its counts and capacities (0: not reported).
struct ZkCounts {
    uint32_t users = 0;
    uint32_t records = 0;
    uint32_t userCapacity = 0;
    uint32_t recordCapacity = 0;
};

// Bound of a data set read without a narrower one (64 MiB + 4).
constexpr uint32_t kDataSetLimit = (64u << 20) + 4;

// Clients share no state: each holds its own sockets, buffers and settings,
// so separate clients may work at once on separate threads. One client is
// used by one thread at a time.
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
    // over `port`). TCP first; UDP joins when TCP is refused or has not
    // answered within a head start, and the first link to answer is kept. A
    // dead terminal costs at most the connect plus the reply timeout
    // (docs/zk-protocol.md, transports and timeouts).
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

    // --- users (zk_users.cpp) ---
    // Reads the terminal's user list (both record forms); false with
    // zkLastError 0 when the terminal holds no users.
    bool zkReadAllUsers(int32_t machine);
    // Next user of the list read last; false = no more.
    bool zkNextUserText(int32_t machine, std::string& enrollment, std::string& name, std::string& password,
                        int32_t& privilege, bool& enabled);
    bool zkNextUser(int32_t machine, int32_t& enrollment, std::string& name, std::string& password,
                    int32_t& privilege, bool& enabled);
    // Card of the user delivered last by zkNextUser(Text); 0 = none.
    int64_t zkUserCardNumber(int32_t reserved);
    // The card the next zkSetUserInfo(Text) gives its user; false when the
    // text is no card number (digits, 32-bit).
    bool zkSetCardForNextUser(const std::string& card);
    // Adds or replaces a user. Privilege 0 user, 3 manager (others as given).
    bool zkSetUserInfoText(int32_t machine, const std::string& enrollment, const std::string& name,
                           const std::string& password, int32_t privilege, bool enabled);
    bool zkSetUserInfo(int32_t machine, int32_t enrollment, const std::string& name,
                       const std::string& password, int32_t privilege, bool enabled);
    bool zkDeleteUserText(int32_t machine, const std::string& enrollment, int32_t backup);
    bool zkDeleteUser(int32_t machine, int32_t enrollment, int32_t machine2, int32_t backup);

    // --- fingerprint templates (zk_template_ops.cpp, docs/zk-protocol.md §15) ---
    // The fingerprint algorithm version ("~ZKFPVersion"): templates move only
    // between terminals of one version.
    bool zkGetFingerVersion(std::string& version);
    // Every user and every template, in one disabled window; false with
    // zkLastError set on any failure (an empty terminal is true, both empty).
    bool ReadUsersAndTemplates(std::vector<UserRecord>& users, std::vector<TemplateRecord>& templates);
    // The templates of one user (CMD_USERTEMP_RRQ per finger); false with
    // -4 when the terminal holds no such user.
    bool ReadUserTemplates(const std::string& enrollment, std::vector<TemplateRecord>& out);
    // One user entry as given (its serial number chosen by the caller, from
    // the list read last); CMD_REFRESHDATA is the caller's.
    bool WriteUserRecord(const UserRecord& user);
    // Uploads one template for the user of `t.serial` and checks the
    // terminal's checksum of what arrived before it is stored.
    bool WriteTemplate(const TemplateRecord& t);
    // Deletes finger `finger` (0-9) of a user; -4 when there is no such user.
    bool DeleteFinger(const std::string& enrollment, int32_t finger);
    bool RefreshData();

    // --- real-time events and enrollment (zk_events.cpp) ---
    // Events are handed to this function on the thread that talks to the
    // client (during zkWaitEvents and during any other operation).
    void SetEventHandler(std::function<void(const ZkEvent&)> handler);
    bool zkRegisterEvents(int32_t machine, int32_t mask);
    // Waits up to `ms` for events; false when the connection is lost.
    bool zkWaitEvents(int32_t ms);
    // Asks the terminal to capture finger `finger` (0-9) of `enrollment`.
    bool zkStartEnrollText(const std::string& enrollment, int32_t finger, int32_t flag);

    // --- daylight saving (zk_dst.cpp) ---
    // Both moments are MMDDhhmm texts (eight digits).
    bool zkReadDaylightSaving(int32_t machine, int16_t support, std::string& start, std::string& end);
    bool zkSetDaylightSaving(int32_t machine, int32_t support, const std::string& start, const std::string& end);

    // --- technician settings and function keys (zk_tech.cpp) ---
    bool zkSendTechSettingA(int32_t machine, int32_t value);
    bool zkSendTechSettingB(int32_t value);
    // `times`: seven "hh:mm;" entries, one per weekday from Sunday.
    bool zkSetShortcutKey(int32_t key, int32_t function, int32_t state, const std::string& label,
                          int32_t autoSwitch, const std::string& times);
    bool zkSendTechSettingEnd(int32_t machine, bool flag);

    // --- work codes (zk_workcodes.cpp): text forms for "TFT", number forms for "LCD" ---
    bool zkGetWorkCodeText(int32_t code, std::string& text);
    bool zkGetWorkCode(int32_t code, int32_t& number);
    bool zkSetWorkCodeText(int32_t code, const std::string& text);
    bool zkSetWorkCode(int32_t code, int32_t number);
    bool zkDeleteWorkCodeTft(int32_t code);
    bool zkDeleteWorkCode(int32_t code);
    bool zkClearWorkCodesTft();
    bool zkClearWorkCodes();

    bool IsConnected() const;
    // Bytes held by the log of the last zkReadAllPunches.
    size_t LogBytes() const;
    // True for a TFT terminal, false for LCD; nullopt-like false return when
    // the question could not be asked (connection lost).
    bool AskKind(bool& tft);

    // Building blocks of the operations kept in their own source files.
    // Sends `command` and waits for its reply; 0 with the reply's code and
    // data, or a transport error (the session is then closed).
    int32_t Exchange(uint16_t command, const std::vector<uint8_t>& data, uint16_t& replyCode,
                     std::vector<uint8_t>* replyData = nullptr);
    // Reads the data set named inside CMD_DATA_WRRQ (read command, function
    // byte) into `out`, at most `limit` bytes; 0 or an error code.
    int32_t ReadDataSet(uint16_t readCommand, uint8_t function, std::vector<uint8_t>& out,
                        uint32_t limit = kDataSetLimit);
    // The user data set's bound for a terminal reporting `counts`.
    static uint32_t UserSetLimit(const ZkCounts& counts);
    // Asked during every transfer (a log or data set read): true ends it at
    // once with -12, and the session closes. The download runs hand it the
    // operator's stop.
    void SetStopCheck(std::function<bool()> stop);
    // The counts and capacities of the terminal's status (one
    // CMD_GET_FREE_SIZES); zeros for what it does not report. zkLastError
    // stays; a lost connection shows in IsConnected().
    ZkCounts ReadCounts();
    // Sends `command` and reads an answer that may come as a buffer:
    // CMD_PREPARE_DATA with its size, CMD_DATA packets, CMD_ACK_OK (into
    // `out`, `replyCode` CMD_ACK_OK), or one plain reply (its code, `out`
    // its data). At most `limit` bytes.
    int32_t ExchangeForBuffer(uint16_t command, const std::vector<uint8_t>& data, uint32_t limit,
                              uint16_t& replyCode, std::vector<uint8_t>& out);
    bool SetError(int32_t code);  // false, with zkLastError = code
    bool SetOk();                 // true, with zkLastError = 0
    // Reads packets for `ms`, handing events on; 0, or the transport error
    // that closed the session.
    int32_t WaitForPackets(int32_t ms);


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

    struct Extra;  // user list and event state (zk_client_extra.h)

private:
    void OnEventPacket(const Packet& p);
    void SendEventAck(const Packet& p);

    // Plumbing for the operations kept in files of their own.
    bool ReadOption(const std::string& name, std::string& value);
    // CMD_OPTIONS_WRQ name=value, then CMD_REFRESHOPTION.
    bool WriteOption(const std::string& name, const std::string& value);
    bool Refuse(int32_t code);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Extra> extra_;
};

// The program's single ZK control (the main window's).
ZkClient& ZKS();

}  // namespace varnel::zk
