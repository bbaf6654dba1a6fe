// Trusts the test CA inside the Wine prefix of the build, so that HTTPS tests can reach a
// local server whose certificate it signed. Argument: the CA certificate in PEM.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: trust_test_ca <ca.crt>\n", stderr);
        return 2;
    }
    std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    if (!in) {
        std::fputs("cannot read the CA certificate\n", stderr);
        return 1;
    }
    const std::string text = pem.str();
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        std::fprintf(stderr, "not a PEM certificate (%lu)\n", GetLastError());
        return 1;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
        std::fprintf(stderr, "not a PEM certificate (%lu)\n", GetLastError());
        return 1;
    }
    if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
        std::fprintf(stderr, "CertAddEncodedCertificateToSystemStoreW failed (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
