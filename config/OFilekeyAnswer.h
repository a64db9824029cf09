#pragma once
// What every answer of the filekey server carries around its content: the root element
// of its kind, the credentials it was asked with ("UserName", and "Password" in Base64),
// and for verify and upload answers also "Status" and "Description". Each caller words
// the faults in its own log lines.
#include <string>

#include <pugixml.hpp>

enum class TAnswerEnvelopeFault {
    None,
    RootName,
    NoUserName,
    NoPassword,
    NoStatus,
    NoDescription,
    PasswordNotDecoded,
    WrongCredentials,
};

// The first fault of the answer's envelope, in the order above; None when it is sound.
TAnswerEnvelopeFault CheckAnswerEnvelope(const pugi::xml_node& root, const std::string& rootName,
                                         const std::string& login, const std::string& password, bool withStatus);
