// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <tl/expected.hpp>

#include <utility>

namespace vurn {

// What went wrong, in the words the user is shown. The caller decides whether
// and where to show it.
struct Error {
    QString message;

    friend bool operator==(const Error &, const Error &) = default;
};

// An operation that can fail gives its value or the error. tl::expected has
// the interface of std::expected, so a later move is a rename.
template <typename T>
using Result = tl::expected<T, Error>;

// Operations that give nothing but success or failure.
using Status = Result<void>;

inline tl::unexpected<Error> failure(QString message)
{
    return tl::unexpected<Error>(Error{std::move(message)});
}

} // namespace vurn
