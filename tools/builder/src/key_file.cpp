#include "key_file.h"

#include <cstdint>

#include "core/error.h"
#include "trust/hex.h"

namespace valmorine::builder {
namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view p256_oid = "\x2a\x86\x48\xce\x3d\x03\x01\x07";
constexpr std::string_view ec_public_key_oid = "\x2a\x86\x48\xce\x3d\x02\x01";
constexpr std::size_t coordinate_size = 32;

[[noreturn]] void unreadable() { throw Error("Cle privee illisible"); }

[[noreturn]] void other_curve() {
    throw Error(
        "Cle privee : courbe P-256 requise (cette cle est sur une autre courbe, P-384 par exemple) ; "
        "creer une cle P-256 avec valmorine-builder keygen");
}

struct Element {
    unsigned char tag = 0;
    std::string_view content;
};

// One DER element from the front of `data`, which then starts after it.
Element next_element(std::string_view& data) {
    if (data.size() < 2) unreadable();
    Element element;
    element.tag = static_cast<unsigned char>(data[0]);
    std::size_t length = static_cast<unsigned char>(data[1]);
    std::size_t offset = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 2 || data.size() < 2 + count) unreadable();
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | static_cast<unsigned char>(data[2 + i]);
        }
        offset += count;
    }
    if (data.size() - offset < length) unreadable();
    element.content = data.substr(offset, length);
    data.remove_prefix(offset + length);
    return element;
}

Element expect(std::string_view& data, unsigned char tag) {
    const Element element = next_element(data);
    if (element.tag != tag) unreadable();
    return element;
}

// ECPrivateKey: version 1, d, [0] curve, [1] public point.
KeyPair parse_sec1(std::string_view der) {
    std::string_view outer = der;
    std::string_view body = expect(outer, 0x30).content;
    if (!outer.empty()) unreadable();
    if (expect(body, 0x02).content != std::string_view("\x01", 1)) unreadable();
    std::string_view scalar = expect(body, 0x04).content;
    KeyPair key;
    while (!body.empty()) {
        const Element field = next_element(body);
        std::string_view inner = field.content;
        if (field.tag == 0xA0) {
            if (expect(inner, 0x06).content != p256_oid) other_curve();
        } else if (field.tag == 0xA1) {
            const std::string_view bits = expect(inner, 0x03).content;
            if (bits.size() == 2 + coordinate_size && bits[0] == 0 && (bits[1] == 0x02 || bits[1] == 0x03)) {
                throw Error(
                    "Cle privee : point public compresse ; l'ecrire non compresse avec "
                    "openssl ec -in FICHIER -conv_form uncompressed -out NOUVEAU.pem");
            }
            if (bits.size() != 2 + 2 * coordinate_size || bits[0] != 0 || bits[1] != 0x04) {
                if (bits.size() > 2 + 2 * coordinate_size) other_curve();
                unreadable();
            }
            key.public_point = std::string(bits.substr(2));
        }
    }
    // Checked once the curve is known, so that a longer key is named for its curve.
    if (scalar.empty()) unreadable();
    if (scalar.size() > coordinate_size) other_curve();
    key.private_scalar = std::string(coordinate_size - scalar.size(), '\0') + std::string(scalar);
    if (key.public_point.empty()) throw Error("Cle privee : point public absent du fichier");
    return key;
}

// PrivateKeyInfo: version 0, algorithm (id-ecPublicKey, P-256), ECPrivateKey in an octet string.
KeyPair parse_pkcs8(std::string_view der) {
    std::string_view outer = der;
    std::string_view body = expect(outer, 0x30).content;
    if (!outer.empty()) unreadable();
    if (expect(body, 0x02).content != std::string_view("\x00", 1)) unreadable();
    std::string_view algorithm = expect(body, 0x30).content;
    if (expect(algorithm, 0x06).content != ec_public_key_oid) {
        throw Error(
            "Cle privee : ce n'est pas une cle ECDSA (RSA ou Ed25519 ?) ; creer une cle P-256 avec "
            "valmorine-builder keygen");
    }
    if (expect(algorithm, 0x06).content != p256_oid) other_curve();
    return parse_sec1(expect(body, 0x04).content);
}

std::string der_length(std::size_t length) {
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    return std::string{'\x81', static_cast<char>(length)};
}

std::string der(unsigned char tag, std::string_view content) {
    return std::string(1, static_cast<char>(tag)) + der_length(content.size()) + std::string(content);
}

std::string pem_body(std::string_view pem, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t start = pem.find(begin);
    if (start == std::string_view::npos) return {};
    const std::size_t stop = pem.find(end, start);
    if (stop == std::string_view::npos) unreadable();
    return std::string(pem.substr(start + begin.size(), stop - start - begin.size()));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += base64_alphabet[(group >> 18) & 63];
        text += base64_alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? base64_alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? base64_alphabet[group & 63] : '=';
    }
    return text;
}

std::string base64_decode(std::string_view text) {
    std::string bytes;
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const std::size_t value = base64_alphabet.find(c);
        if (value == std::string_view::npos || padding > 0) unreadable();
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8);
            bytes += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    if (count == 1 || padding > 2 || (count != 0 && count + padding != 4) || (count == 0 && padding != 0)) {
        unreadable();
    }
    if (count == 2) bytes += static_cast<char>(group >> 4);
    if (count == 3) {
        bytes += static_cast<char>(group >> 10);
        bytes += static_cast<char>(group >> 2);
    }
    return bytes;
}

std::string private_key_pem(const KeyPair& key) {
    const std::string body = der(0x02, std::string_view("\x01", 1)) + der(0x04, key.private_scalar) +
                             der(0xA0, der(0x06, p256_oid)) +
                             der(0xA1, der(0x03, std::string("\x00\x04", 2) + key.public_point));
    const std::string encoded = base64_encode(der(0x30, body));
    std::string pem = "-----BEGIN EC PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < encoded.size(); i += 64) pem += encoded.substr(i, 64) + "\n";
    pem += "-----END EC PRIVATE KEY-----\n";
    return pem;
}

KeyPair parse_private_key_pem(std::string_view pem) {
    if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
        pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
        throw Error(
            "Cle privee chiffree par un mot de passe : en ecrire une copie en clair (openssl pkey -in "
            "FICHIER -out CLAIR.pem), lisible par son seul proprietaire et gardee hors de tout serveur public");
    }
    if (const std::string sec1 = pem_body(pem, "EC PRIVATE KEY"); !sec1.empty()) {
        return parse_sec1(base64_decode(sec1));
    }
    if (const std::string pkcs8 = pem_body(pem, "PRIVATE KEY"); !pkcs8.empty()) {
        return parse_pkcs8(base64_decode(pkcs8));
    }
    // The public half, as keygen writes it beside the private key, is the likeliest mix-up.
    std::string_view text = pem;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.size() == 128 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
        throw Error(
            "Cle publique donnee au lieu de la cle privee (128 caracteres hexadecimaux, comme keygen "
            "--public-key-file les ecrit) : donner le fichier PEM de la cle privee, celui de keygen --private-key");
    }
    if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos) {
        throw Error("Cle publique PEM donnee au lieu de la cle privee : donner le fichier PEM de la cle privee");
    }
    unreadable();
}

std::string public_key_text(const KeyPair& key) { return hex_encode(key.public_point); }

}  // namespace valmorine::builder
