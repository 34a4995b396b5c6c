/*
 * Caches whether to skip TLS certificate checks, read once from the environment.
 */
#include "common/http_settings.h"

#include "common/env.h"

namespace common::http {

bool SkipTLSCertValidation() {
    static const bool skip = LookupEnvBool("SKIP_TLS_CERT_VALIDATION").value_or(false);
    return skip;
}

}  // namespace common::http
