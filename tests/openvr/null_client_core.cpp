// A runtime client library whose factory knows no IVRClientCore.
extern "C" __attribute__((visibility("default"))) void* VRClientCoreFactory(const char*, int* returnCode) {
    if (returnCode) *returnCode = 105;
    return nullptr;
}
