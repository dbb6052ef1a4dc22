#pragma once
// Just enough of OpenSSL's digest declarations; the Windows test build
// computes no digest.

#include <cstddef>

#define EVP_MAX_MD_SIZE 64
typedef struct evp_md_st EVP_MD;
typedef struct engine_st ENGINE;

extern "C" const EVP_MD* EVP_md5(void);
extern "C" int EVP_Digest(const void* data, std::size_t count, unsigned char* md, unsigned int* size,
                          const EVP_MD* type, ENGINE* impl);
