// A self-signed certificate made at start, so the service can speak HTTPS on
// loopback without any files: clients either skip verification or trust the
// certificate's PEM text.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace skerrow::devservice {

struct TLSCertificate {
    std::string CertificatePEM;
    std::string PrivateKeyPEM;  // PKCS#8
};

// An EC P-256 key and a certificate for it, valid from an hour ago for 30
// days, naming the hosts as subject alternative names (IP addresses as IP
// entries, everything else as DNS names) and the first one as common name.
common::Result<TLSCertificate> MakeSelfSignedCertificate(const std::vector<std::string>& hosts);

}  // namespace skerrow::devservice
