// A runtime client library whose factory knows no IVRClientCore.
#ifdef _WIN32
#define SORBEL_EXPORT __declspec(dllexport)
#else
#define SORBEL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SORBEL_EXPORT void* VRClientCoreFactory(const char*, int* returnCode) {
    if (returnCode) *returnCode = 105;
    return nullptr;
}
