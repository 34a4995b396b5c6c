// Process-wide settings of every HTTP client of the program.
#pragma once

namespace common::http {

// Whether HTTP clients skip the verification of server certificates: the
// boolean SKIP_TLS_CERT_VALIDATION, read once, on the first call.
bool SkipTLSCertValidation();

}  // namespace common::http
