// A signed document and its signature, written beside their published names with ".next"
// for the caller to check, then published signature first and document last, so that a
// server never serves a document whose signature or objects are not in place. Unpublished
// ".next" files are removed when the publication fails.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "publication_lock.h"
#include "signer.h"

namespace valmorine::builder {

class SignedDocument {
public:
    SignedDocument(const std::filesystem::path& publication, const std::string& name, const std::string& signature_name,
                   std::string_view text, const KeyPair& key);
    ~SignedDocument();
    SignedDocument(const SignedDocument&) = delete;
    SignedDocument& operator=(const SignedDocument&) = delete;

    const std::filesystem::path& document_next() const { return document_next_; }
    const std::filesystem::path& signature_next() const { return signature_next_; }

    // The order and what a kill between the two renames leaves: see interrupted_switch.h.
    // Nothing is switched unless `lock` still holds the folder.
    void publish(const PublicationLock& lock) const;

private:
    std::filesystem::path document_;
    std::filesystem::path signature_;
    std::filesystem::path document_next_;
    std::filesystem::path signature_next_;
};

}  // namespace valmorine::builder
