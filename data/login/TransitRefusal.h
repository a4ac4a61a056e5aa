// What a failed login means when the link's protection refused it: TLS missing or untrusted,
// or a login method that would give the password away.
#pragma once

#include "common/Error.h"
#include "data/TlsSettings.h"

#include <optional>

struct st_mysql;

namespace clear_text_login {
class Attempt;
}

// The refusal for a failed login on this link, or nothing for any other failure. attempt: the
// login's own methods, when they may have refused it.
std::optional<Error> transitRefusal(st_mysql* mysql, const QString& host, const TlsSettings& tls,
                                    const clear_text_login::Attempt* attempt);
