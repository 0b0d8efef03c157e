#pragma once

// Protection of stored secrets: authenticated encryption under the device's key, which is made at
// installation. The protected form is one line of base64. Both functions answer 1 on success and 0
// on failure, a result that does not fit included.

int VKLIBCryptSzEncrypt(const char* plain, char* buffer, int size);
// An empty text stands for "no secret yet" and gives an empty text.
int VKLIBCryptSzDecrypt(const char* stored, char* buffer, int size);
