#include "sdk/zk/zk_error_words.h"

#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

std::string ErrorWords(int32_t code) {
    const char* words = nullptr;
    switch (code) {
        case err::kNone: words = "ללא שגיאה"; break;
        case err::kNotConnected: words = "אין חיבור לשעון"; break;
        case err::kTimeout: words = "השעון לא ענה בזמן"; break;
        case err::kBadFrame: words = "תשובה פגומה מהשעון"; break;
        case err::kRefused: words = "השעון סירב"; break;
        case err::kBadData: words = "נתונים שגויים מהשעון"; break;
        case err::kTooLarge: words = "נתונים גדולים מדי"; break;
        case err::kUnsupported: words = "השעון אינו מכיר את הפקודה"; break;
        case err::kInvalidArgument: words = "ערך לא תקין"; break;
        case err::kUnauthorized: words = "השעון דורש מפתח תקשורת"; break;
        case err::kOpenFailed: words = "לא ניתן לפתוח חיבור"; break;
        case err::kKeyRefused: words = "השעון דחה את מפתח התקשורת"; break;
        case err::kStopped: words = "ההעברה הופסקה לבקשת המשתמש"; break;
        default: return "שגיאה " + std::to_string(code);
    }
    return std::string(words) + " (" + std::to_string(code) + ")";
}

}  // namespace varnel::zk
