// A BS_ library that exports eight of the nine functions (no BS_SetTime):
// the loader must refuse it as a whole rather than fail later on one call.
#include <cstdint>

extern "C" {
int32_t BS_InitSDK() { return 0; }
int32_t BS_OpenSocket(const char*, int32_t, int32_t* handle) {
    *handle = 1;
    return 0;
}
int32_t BS_GetDeviceID(int32_t, int32_t* id, int32_t* type) {
    *id = 1;
    *type = 1;
    return 0;
}
int32_t BS_SetDeviceID(int32_t, int32_t, int32_t) { return 0; }
int32_t BS_ReadLogEx(int32_t, int32_t, int32_t, int32_t* count, void*) {
    *count = 0;
    return 0;
}
int32_t BS_ReadNextLogEx(int32_t, int32_t, int32_t, int32_t* count, void*) {
    *count = 0;
    return 0;
}
int32_t BS_DeleteAllLog(int32_t, int32_t, int32_t* deleted) {
    *deleted = 0;
    return 0;
}
int32_t BS_CloseSocket(int32_t) { return 0; }
}
