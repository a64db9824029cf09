/*
 * Checks an answer's envelope against the expected root name and credentials, one step at a time,
 * and returns at the first fault.
 */
#include "config/OFilekeyAnswer.h"

#include "foundation/VeltDigitalStamps.h"

TAnswerEnvelopeFault CheckAnswerEnvelope(const pugi::xml_node& root, const std::string& rootName,
                                         const std::string& login, const std::string& password, bool withStatus) {
    if (root.name() != rootName) return TAnswerEnvelopeFault::RootName;
    if (!root.child("UserName")) return TAnswerEnvelopeFault::NoUserName;
    if (!root.child("Password")) return TAnswerEnvelopeFault::NoPassword;
    if (withStatus && !root.child("Status")) return TAnswerEnvelopeFault::NoStatus;
    if (withStatus && !root.child("Description")) return TAnswerEnvelopeFault::NoDescription;
    std::string decoded;
    // Strict decoding, so a Password that is not well-formed Base64 is reported on its own rather
    // than as a credential mismatch.
    if (!Base64DecodeStrict(root.child("Password").text().get(), decoded)) {
        return TAnswerEnvelopeFault::PasswordNotDecoded;
    }
    if (root.child("UserName").text().get() != login || decoded != password) {
        return TAnswerEnvelopeFault::WrongCredentials;
    }
    return TAnswerEnvelopeFault::None;
}
