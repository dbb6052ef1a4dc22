// Stand-ins for the network and the digest, which the Windows test build
// leaves out: each fails, so nothing can pass for a real transfer or digest.

#include "platform/http_client.h"

#include <openssl/evp.h>

extern "C" void curl_easy_cleanup(CURL*) {}

extern "C" const EVP_MD* EVP_md5(void) { return nullptr; }

extern "C" int EVP_Digest(const void*, std::size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*)
{
    return 0;
}

namespace tarnwick {

HttpResponse httpGet(const std::string&)
{
    HttpResponse failed;
    failed.error = "no network in the Windows test build";
    return failed;
}

std::string requestNonce() { return "0"; }

} // namespace tarnwick
