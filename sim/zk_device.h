#pragma once
// The simulated ZK terminal: its state behind one lock, the answers it gives
// to each command, and the per-session conversation that applies the fault
// options. Shared by the TCP, UDP and serial listeners.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zk_events.h"
#include "zk_faults.h"
#include "zk_pacing.h"
#include "zk_state.h"
#include "zk_wire.h"

namespace varnel::sim::zk {

enum class Link { Tcp, Udp, Serial };

// One client's session with the terminal.
struct Session {
    bool open = false;
    bool authorized = false;  // a terminal with a communication key: after CMD_AUTH
    uint16_t id = 0;
    size_t dataPacketBytes = 0;  // pacing: data bytes per CMD_DATA packet (0: by link)
    bool sessionCounter = false; // pacing: CMD_DATA packets count 0, 1, 2 ... in the session field
    std::shared_ptr<const Bytes> buffer;  // prepared by CMD_DATA_WRRQ, released by CMD_FREE_DATA
    int64_t packetsSent = 0;
    int64_t bytesSent = 0;
    int64_t chunksAsked = 0;
    std::shared_ptr<EventSink> sink;  // where events for this session go (none: serial)
};

// Largest chunk a client may ask with CMD_DATA_RDY, and the largest buffer
// sent at once in a CMD_DATA answer to CMD_DATA_WRRQ.
constexpr uint32_t kMaxChunk = 65472;
constexpr size_t kDirectLimit = 1024;
// Data bytes per CMD_DATA packet over UDP (one packet over TCP and serial).
constexpr size_t kUdpDataPacket = 1024;

class ZkDevice {
public:
    explicit ZkDevice(std::string statePath) : path_(std::move(statePath)) {}
    bool Load(std::string& error);
    // Writes the state file (also done after every change a client makes).
    void Save();

    struct Answer {
        std::vector<Bytes> packets;  // payloads, header included
        bool closeLink = false;      // end the session after sending
    };
    Answer Handle(Session& s, const Header& h, const uint8_t* data, size_t size, Link link);

    int32_t MachineNumber();
    // A state without a "serial" gets `serial` (then kept in the state file).
    void DefaultSerial(const std::string& serial);
    // A terminal gone from the network (the gone_at_command fault): from
    // then on every connection is dropped.
    void SetGone() { gone_ = true; }
    bool Gone() const { return gone_; }

    // A person punching at the terminal (varnel-sim's stdin control): the
    // punch joins the log at the terminal's clock time, or, while a client
    // has the terminal disabled, waits until it is enabled again, as a real
    // terminal makes a person wait. "" or the reason it cannot be made.
    std::string MakePunch(const std::string& user, int state, int verify);
    // A session ended (CMD_EXIT, connection gone, restart): a terminal it
    // left disabled comes back, with the punches that waited.
    void SessionEnded(uint16_t session);
    // Sessions open now over each link: opened by CMD_CONNECT, closed by
    // CMD_EXIT, a closed connection, a forgotten UDP peer (the "sessions"
    // control word).
    void CountSession(Link link, int change) { openSessions_[static_cast<int>(link)] += change; }
    int OpenSessions(Link link) const { return openSessions_[static_cast<int>(link)]; }
    // The listener stops: waiting punches land, the state is written.
    void Shutdown();
    // A fingerprint identification ("unknown": not identified) and a card
    // swipe at the terminal: their events to the sessions that registered,
    // and for a known person a punch. "" or the reason it cannot be done.
    std::string PlayFinger(const std::string& user);
    std::string PlayCard(uint32_t card);
    // Stops sending events and the enrollment steps (before the listeners close).
    void StopEvents() { events_.Stop(); }

    // The record buffer a transfer sends: u32 records size, then the records
    // in the layout of the display kind.
    static Bytes EncodeLog(const ZkState& state);
    // The user list of a TFT terminal: u32 size, then 72-byte entries.
    static Bytes EncodeUsers(const ZkState& state);
    static constexpr size_t kUserEntry = 72;
    static constexpr size_t kLcdUserEntry = 28;

private:
    void SaveLocked();
    void EnableLocked();
    // Adds a punch to the log, writes the state file, sends its event; mu_ held.
    void LandPunchLocked(Punch p);
    void StartEnrollLocked(Session& s, const std::string& user, int finger);
    Bytes OptionValue(const std::string& name, bool& found);
    bool WriteOption(const std::string& name, const std::string& value);

    std::mutex mu_;
    std::atomic<bool> gone_{false};
    ZkState state_;
    std::string path_;
    uint16_t nextSession_ = 0;
    uint16_t disabledBy_ = 0;           // session that disabled the terminal; 0 enabled
    std::vector<Punch> waiting_;       // punched while disabled
    size_t enrollsStarted_ = 0;  // which entry of enroll.results the next finger takes
    EventHub events_;
    std::atomic<int> openSessions_[3] = {};
};

// Applies the fault options around the device for one session.
class ZkConversation {
public:
    using Writer = std::function<bool(const uint8_t*, size_t)>;
    ZkConversation(ZkDevice& device, const ZkFaults& faults, Link link, const std::atomic<bool>& stopping)
        : device_(device), faults_(FaultsOn(faults, link)), link_(link), stopping_(stopping) {}

    // Handles one received packet (no frame prefix). Returns false when the
    // session must end (close the TCP connection, forget the UDP peer).
    bool OnPacket(const uint8_t* payload, size_t size, const Writer& write);
    ~ZkConversation();
    ZkConversation(const ZkConversation&) = delete;
    ZkConversation& operator=(const ZkConversation&) = delete;
    void Reset();
    // Where events for this session go (TCP and UDP sessions).
    void SetEventSink(std::shared_ptr<EventSink> sink) { session_.sink = std::move(sink); }
    bool Open() const { return session_.open; }
    // The listener's pacing (lives as long as the listener); none: fast.
    void SetPacing(const ZkPacing* pacing) { pacing_ = pacing; }

private:
    // The listener's faults, or none when they are meant for the other link.
    static const ZkFaults& FaultsOn(const ZkFaults& faults, Link link);
    bool Emit(Bytes packet, bool corrupt, bool trailingByte, const Writer& write);
    bool Send(const Bytes& wire, const Writer& write);
    bool Drip(const Bytes& dataPacket, const Writer& write);
    void Delay();
    void PauseUs(int us);

    ZkDevice& device_;
    const ZkFaults& faults_;
    Link link_;
    const std::atomic<bool>& stopping_;
    const ZkPacing* pacing_ = nullptr;
    Session session_;
};

}  // namespace varnel::sim::zk
