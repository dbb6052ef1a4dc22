#pragma once
// Just enough of libcurl's declarations for the headers that name it; the
// Windows test build makes no transfer.

typedef struct Curl_easy CURL;
typedef enum { CURLE_OK = 0, CURLE_FAILED_INIT = 2 } CURLcode;
#define CURL_ERROR_SIZE 256

extern "C" void curl_easy_cleanup(CURL* handle);
