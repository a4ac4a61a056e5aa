/*
 * Stores the message beside a UTF-8 copy that what() points into.
 */
#include "common/Error.h"

// utf8_ is built from message_, so message_ must stay declared before it.
Error::Error(QString message, std::shared_ptr<const Error> inner)
    : message_(std::move(message)), utf8_(message_.toUtf8()), inner_(std::move(inner)) {}
