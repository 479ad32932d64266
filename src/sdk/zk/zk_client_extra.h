#pragma once
// What a ZkClient keeps for the user and event operations.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_name_encoding.h"
#include "sdk/zk/zk_user_records.h"

namespace varnel::zk {

struct ZkClient::Extra {
    std::vector<UserRecord> users;  // the list read last
    NameEncoding names = NameEncoding::kUtf8;  // how its names were read
    size_t nextUser = 0;
    int64_t lastCard = 0;           // card of the user delivered last
    std::optional<uint32_t> cardForNext;  // zkSetCardForNextUser; none: an existing user keeps his
    std::vector<UserRecord> known;  // users as of zkRegisterEvents, for verify events
    std::function<void(const ZkEvent&)> handler;
    std::string enrolling;          // the finger started last
    int32_t enrollingFinger = 0;
};

}  // namespace varnel::zk
