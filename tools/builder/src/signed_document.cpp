/*
 * Signs a document and writes both as ".next" files beside the live pair, then moves them into
 * place. Construction only prepares the pair, so a caller can read it back and check it before
 * publish(). Destruction removes any ".next" file still there.
 */
#include "signed_document.h"

#include "platform.h"
#include "publication_steps.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

SignedDocument::SignedDocument(const fs::path& publication, const std::string& name, const std::string& signature_name,
                               std::string_view text, const KeyPair& key)
    : document_(publication / name),
      signature_(publication / signature_name),
      document_next_(publication / (name + ".next")),
      signature_next_(publication / (signature_name + ".next")) {
    write_file_durable(document_next_, text);
    write_file_durable(signature_next_, sign_message(text, key));
}

SignedDocument::~SignedDocument() {
    // A destructor cannot report: a leftover ".next" is what repair and the next run remove.
    std::error_code ignored;
    fs::remove(document_next_, ignored);
    fs::remove(signature_next_, ignored);
}

void SignedDocument::publish(const PublicationLock& lock) const {
    lock.require_held();
    // Two files cannot be replaced in one step: until the second call, the new signature stands
    // beside the old document.
    replace_file(signature_next_, signature_);
    reach_step("signature-switched");
    replace_file(document_next_, document_);
}

}  // namespace valmorine::builder
